// SPDX-License-Identifier: MIT
// The status members of lamp-play's replies and events, as a line for people.
#pragma once

#include <QJsonObject>
#include <QString>

// "playing chaser.txt (item 2 of 3), frame 4 of 12, loop 17, brightness 100 %, /dev/ttyUSB0
// open": the parts that say nothing (one item, no frame on the lamp, the file's own levels'
// gamma) are left out.
QString statusLine(const QJsonObject &status);

// What in a reply is not as lamp-play sends it: every status member of its type (and a refusal's
// error a text), or empty when all is. A reply that is not is no answer to print.
QString replyProblem(const QJsonObject &reply);
// The same for an event: a status event's members, a frame event's frame.
QString eventProblem(const QJsonObject &event);

// One line for an event: a status event as statusLine(), a frame event as "frame K".
QString eventLine(const QJsonObject &event);
