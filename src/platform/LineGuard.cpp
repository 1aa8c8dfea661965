// SPDX-License-Identifier: MIT
#include "platform/LineGuard.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Everything the crash handler and the guardian read. Written by the program only; read by the
// guardian only once the program has ended, so plain fields do for what is set at open. The
// counters are atomic because the crash handler may interrupt their update.
struct LineGuard::Record
{
    int frameSize = 0;
    std::atomic<int> owed {0}; // 1 while a frame of ours may be lit on the lamp
    std::atomic<int> fd {-1}; // the open port, or -1
    std::atomic<quint64> sent {0}; // bytes the driver took since the device was opened
    std::atomic<quint64> end {0}; // the stream's last byte once ending began, else 0
    termios line {};
    bool haveLine = false;
    char device[PATH_MAX] = {};
};

namespace {

// The crash handler's only way to the record: a signal handler reaches static storage alone.
std::atomic<LineGuard::Record *> crashRecord {nullptr};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The program's stop signals (and the terminal's quit key) reach the guardian too when they are
// sent to the process group; it ends when the program does, not before.
constexpr int kIgnoredByGuardian[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The zero bytes must be on the line within half a second of the end.
constexpr long kEndingBoundNs = 400'000'000;
constexpr long kBusyPauseNs = 5'000'000;
constexpr std::size_t kAltStackSize = std::size_t(64) * 1024;

// Only async-signal-safe calls from here to the end of finishStream.
timespec deadlineIn(long nanoseconds)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_nsec += nanoseconds;
    now.tv_sec += now.tv_nsec / 1'000'000'000;
    now.tv_nsec %= 1'000'000'000;
    return now;
}

int millisecondsLeft(const timespec &deadline)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left
        = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
    return int(std::clamp(left, 0LL, 1000LL));
}

// Writes the zeros that end the stream on fd: up to the end of the frame cut short, then one
// whole frame. Picks up where an earlier, interrupted ending stopped.
bool finishStream(LineGuard::Record &record, int fd, const timespec &deadline)
{
    const auto frame = quint64(record.frameSize);
    quint64 sent = record.sent;
    quint64 end = record.end;
    if (end == 0) {
        end = (sent + frame - 1) / frame * frame + frame;
        record.end = end;
    }
    static const char zeros[16] = {};
    while (sent < end) {
        const ssize_t n = ::write(fd, zeros, std::min<quint64>(end - sent, sizeof zeros));
        if (n > 0) {
            sent += quint64(n);
            record.sent = sent;
        } else if (n < 0 && errno == EAGAIN && millisecondsLeft(deadline) > 0) {
            pollfd line {fd, POLLOUT, 0};
            ::poll(&line, 1, millisecondsLeft(deadline));
        } else if (n >= 0 || errno != EINTR) {
            return false;
        }
    }
    record.owed = 0;
    return true;
}

void onCrash(int signal)
{
    LineGuard::Record *record = crashRecord;
    if (record && record->owed && record->fd >= 0)
        finishStream(*record, record->fd, deadlineIn(kEndingBoundNs));
    // The handler was reset on entry: the signal now ends the program as it would have, with its
    // core dump and its exit status.
    ::raise(signal);
}

[[noreturn]] void watchOver(LineGuard::Record &record, int endOfProgram)
{
    ::prctl(PR_SET_NAME, "lamp-guardian");
    for (const int signal : kIgnoredByGuardian)
        ::signal(signal, SIG_IGN);
    // Nobody writes to the pipe: it reads its end when the program's last copy of the write end
    // closes, however the program ended.
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(endOfProgram, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }

    if (record.owed && record.device[0] != '\0') {
        const timespec deadline = deadlineIn(kEndingBoundNs);
        // The program's descriptor may still be closing, and it held the device exclusively.
        int fd = -1;
        while ((fd = ::open(record.device, O_WRONLY | O_NOCTTY | O_NONBLOCK)) < 0
            && (errno == EBUSY || errno == EINTR) && millisecondsLeft(deadline) > 0) {
            const timespec pause {0, kBusyPauseNs};
            ::nanosleep(&pause, nullptr);
        }
        if (fd >= 0) {
            if (record.haveLine)
                ::tcsetattr(fd, TCSANOW, &record.line);
            if (finishStream(record, fd, deadline)) {
                // Closing may drop what the driver still holds.
                int queued = 0;
                while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0
                    && millisecondsLeft(deadline) > 0) {
                    const timespec pause {0, 1'000'000};
                    ::nanosleep(&pause, nullptr);
                }
            }
            ::close(fd);
        }
    }
    ::_exit(0);
}

} // namespace

std::unique_ptr<LineGuard> LineGuard::start(int frameSize)
{
    void *shared = ::mmap(
        nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return nullptr;
    auto *record = new (shared) Record;
    record->frameSize = frameSize;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::munmap(shared, sizeof(Record));
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        watchOver(*record, ends[0]);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        ::munmap(shared, sizeof(Record));
        return nullptr;
    }

    // A stack of its own, so that the handler runs even when the crash is a stack overflow.
    void *altStack = ::mmap(
        nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (altStack != MAP_FAILED) {
        stack_t stack {};
        stack.ss_sp = altStack;
        stack.ss_size = kAltStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    crashRecord = record;
    struct sigaction action
    {
    };
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals)
        ::sigaction(signal, &action, nullptr);
    return std::unique_ptr<LineGuard>(new LineGuard(record, ends[1], pid));
}

LineGuard::LineGuard(Record *record, int endOfProgram, pid_t guardian)
    : record(record), endOfProgram(endOfProgram), guardian(guardian)
{ }

LineGuard::~LineGuard()
{
    for (const int signal : kCrashSignals)
        ::signal(signal, SIG_DFL);
    crashRecord = nullptr;
    record->owed = 0; // a normal end: whatever the port's state, the program dealt with it
    ::close(endOfProgram);
    while (::waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) { }
    record->~Record();
    ::munmap(record, sizeof(Record));
}

void LineGuard::opened(int fd, const QString &device)
{
    record->fd = -1;
    const QByteArray path = QFile::encodeName(device);
    const auto length = std::min<std::size_t>(std::size_t(path.size()), PATH_MAX - 1);
    std::copy_n(path.constData(), length, record->device);
    record->device[length] = '\0';
    record->haveLine = ::tcgetattr(fd, &record->line) == 0;
    record->sent = 0;
    record->end = 0;
    record->owed = 1;
    record->fd = fd;
}

void LineGuard::sentTotal(quint64 total)
{
    record->sent = total;
}

void LineGuard::lost()
{
    // A device that comes back under the name starts a new count.
    record->fd = -1;
    record->sent = 0;
    record->end = 0;
}

void LineGuard::closed()
{
    record->owed = 0;
    record->fd = -1;
}
