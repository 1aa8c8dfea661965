// SPDX-License-Identifier: MIT
// The programs' messages on stderr, written so that a log nobody reads can neither end nor stall
// a program that is playing.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// First thing in main(). Ignores SIGPIPE for the whole process, so that a write to a pipe whose
// reader went away fails with EPIPE instead of killing the program with the lamps lit and its
// lock file left; and sends Qt's own messages through writeMessage.
void setUpMessages();

// A control character: C0, DEL or C1.
bool isControl(QChar c);

// `text` as a terminal or the journal may be given it: each control character (C0, DEL and C1) is
// shown as an escape (\n, \r, \t, otherwise \x and two hexadecimal digits), everything else
// as it is. A file's name, a device's, a reason that quotes them, anything another user or a
// sender chose, could otherwise set a terminal's title, clear its screen or fake a line.
QString printable(const QString &text);

// Writes one line (its line feed included) to stderr if stderr takes it at once, or drops it: a
// pipe that nobody reads any more fills up, and a blocking write would stop the frames for ever.
// A line longer than a pipe takes in one piece is cut there, so that it is never half written.
void writeMessage(QByteArray line);

} // namespace platform
