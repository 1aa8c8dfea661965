// SPDX-License-Identifier: MIT
// Leaves the serial line on a whole frame with the lamps off whatever ends the program: a crash
// or a kill that no handler sees included.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <sys/types.h>

// The serial control reports every open and every close to the guard, and writes through it, so
// that the bytes the driver takes are counted. Two parties act on a record of that, kept in
// memory shared with a small guardian process:
// - a handler of the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes through the
//   open descriptor, then lets the signal take its course (core dump and exit status kept);
// - the guardian, forked at start into a session of its own (a kill of the program's process
//   group or session does not reach it), holds a copy of the open descriptor, handed over on a
//   socket pair at each open and given back before each close. If the program ended without
//   closing the port (SIGKILL, the out-of-memory killer), it writes through that copy: the very
//   device the program had open, whoever else holds it and whatever its name now points at.
// Either writes zero bytes: first those that complete a frame cut short, then one frame of
// zeros, the lamps' all-off bytes. After a normal close nobody writes anything.
//
// The crash handler runs on a stack of its own only on the thread that started the guard (the
// main thread): a stack overflow on another thread kills the program without it, and the
// guardian then does its part. A crash on any thread first stops the writes of every other one
// (a write under way is finished first), so that the zeros come last and on a frame's boundary.
class LineGuard final : public QObject
{
    Q_OBJECT

public:
    // Installs the crash handler and starts the guardian, for frames of `frameSize` bytes. One
    // per program, made on the main thread once the application object exists (the guardian's
    // end is watched on the event loop). Null only when there is no memory left for the record;
    // when the system refuses a process, the crash handler still works (guardianPid() < 0).
    static std::unique_ptr<LineGuard> start(int frameSize);
    // The program ends normally: the guardian stands down and is waited for.
    ~LineGuard() override;
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    // The port is open on descriptor fd, with its line settings applied.
    void opened(int fd);
    // Writes up to `count` bytes to the open descriptor fd as write() does (non-blocking, the
    // count taken or -1 with errno), and counts what the driver took, even when the program is
    // killed on the way back from the call. Async-signal-safe; while a crash is being handled,
    // waits (bounded) for the end it brings, then fails with EAGAIN.
    qint64 write(int fd, const char *bytes, qint64 count);
    // The descriptor is about to be closed after its all-off bytes (nothing is owed), or after a
    // fault (nothing can be sent any more). Called before the close: the guardian lets go of its
    // copy, so the device is closed when the program closes it, and nobody writes to whatever is
    // opened next under the same number. Waits a short while for the guardian to say it let go;
    // a guardian that says so later is heard on the event loop, one that does not say so within
    // the bound of an answer is ended there.
    void closing();

    // The guardian watching now; -1 when none could be started.
    pid_t guardianPid() const { return guardian; }
    // What is left unguarded when start() gave `guard` (null, or with no guardian), in one line.
    static QString unguarded(const LineGuard *guard);

    struct Record; // in shared memory

signals:
    // Something the user should know about the guard, in one line: the guardian ended and was
    // replaced, or could not be.
    void notice(const QString &text);

private:
    explicit LineGuard(Record *record);
    // Forks a guardian and hands it the open descriptor; false when the system refuses.
    bool startGuardian();
    // Sends the guardian one command, with a descriptor or none.
    bool tell(char command, int fd);
    // The guardian hung up (it is ending), or does not answer (it is ended here); another one is
    // started, within bounds.
    void guardianGone(bool hungUp);
    void replaceGuardian();
    // Reads the guardian's answers that have come; false when it hung up.
    bool takeAnswers();

    Record *record;
    pid_t guardian = -1;
    int channel = -1; // our end of the socket pair; the guardian sees its end when we end
    QSocketNotifier *hangUp = nullptr; // the guardian's end of the channel closed; a child
    QElapsedTimer guardianAge;
    int quickEnds = 0; // guardians that ended, or could not start, one after the other
    QTimer retry;
    int releasesDue = 0; // releases the guardian has not answered yet
    QTimer answerBound; // runs while one is due
};
