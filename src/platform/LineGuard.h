// SPDX-License-Identifier: MIT
// Leaves the serial line on a whole frame with the lamps off whatever ends the program: a crash
// or a kill that no handler sees included.
#pragma once

#include <QString>

#include <memory>
#include <sys/types.h>

// The serial control reports every open, every byte the driver takes and every close to the
// guard. Two parties act on a record of that, kept in memory shared with a small guardian
// process:
// - a handler of the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes through the
//   open descriptor, then lets the signal take its course (core dump and exit status kept);
// - the guardian, forked at start, waits for the program's end. If the program ended without
//   closing the port (SIGKILL, the out-of-memory killer), it opens the device by name with the
//   line settings the program used and writes there.
// Either writes zero bytes: first those that complete a frame cut short, then one frame of
// zeros, the lamps' all-off bytes. After a normal close nobody writes anything.
class LineGuard
{
public:
    // Starts the guardian and installs the crash handler, for frames of `frameSize` bytes. One
    // per program, made before any thread that might crash exists. Null when the system refuses
    // (no process or memory left): the program then runs unguarded, as before.
    static std::unique_ptr<LineGuard> start(int frameSize);
    // The program ends normally: the guardian stands down and is waited for.
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    // The port is open on descriptor fd, with its line settings applied.
    void opened(int fd, const QString &device);
    // The driver has taken `total` bytes since the port was opened.
    void sentTotal(quint64 total);
    // The descriptor was closed after a fault: the lamp may still be lit, and the guardian tries
    // the device's name once more at the end.
    void lost();
    // The port was closed after its all-off bytes: nothing is owed.
    void closed();

    pid_t guardianPid() const { return guardian; }

    struct Record; // in shared memory

private:
    LineGuard(Record *record, int endOfProgram, pid_t guardian);

    Record *record;
    int endOfProgram; // the pipe's write end: the guardian sees its end when the program ends
    pid_t guardian;
};
