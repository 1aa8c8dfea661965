// SPDX-License-Identifier: MIT
#include "platform/LineGuard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

// The count of bytes the driver took must survive a kill that comes on the way back from a
// write, between the driver taking part of a frame and any instruction of ours: counted after
// the call, the count would miss those bytes, and the zeros would end the stream off the frame's
// boundary, every later frame shifted. So the kernel keeps the count itself. A write copies its
// bytes into a buffer file (a memfd) and sends them from there with sendfile(), whose offset into
// that file lies in the record: the kernel advances it by what the driver took before the call
// returns, a kill or not. The offset starts at the write's origin in the file; the count is the
// one before the write plus how far the offset moved. A count has two slots, switched by one store
// before each write, so that a reader never sees one half-updated. Where sendfile() cannot reach
// the device, or no buffer file could be made, a plain write() is counted after its return, and a
// kill at that point can still leave the zeros off the boundary.
struct LineGuard::Record
{
    struct Count
    {
        std::atomic<quint64> base {0}; // bytes before this write
        std::atomic<off_t> origin {0};
        alignas(std::atomic_ref<off_t>::required_alignment) off_t cursor = 0; // the kernel's
    };
    int frameSize = 0;
    int buffer = -1; // the buffer file: zeros up to kDataAt, then the bytes of the latest write
    std::atomic<int> direct {0}; // 1 while sendfile() reaches the open port
    std::atomic<int> owed {0}; // 1 while a frame of ours may be lit on the lamp
    std::atomic<int> fd {-1}; // the open port, or -1
    Count counts[2];
    std::atomic<int> current {0}; // the slot that holds the count
    std::atomic<quint64> end {0}; // the stream's last byte once ending began, else 0
    // A crash handler is ending the stream: nobody else writes any more.
    std::atomic<int> stopped {0};
    std::atomic<pid_t> writer {0}; // the thread inside a write to the port, or 0
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<quint64>::is_always_lock_free);
static_assert(std::atomic<off_t>::is_always_lock_free);
static_assert(std::atomic_ref<off_t>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<LineGuard::Record *>::is_always_lock_free);

namespace {

// The crash handler's only way to the record: a signal handler reaches static storage alone.
std::atomic<LineGuard::Record *> crashRecord {nullptr};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The guardian ends when the program does, not before, whoever signals it.
constexpr int kIgnoredByGuardian[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The zero bytes must be on the line within half a second of the end.
constexpr long kEndingBoundNs = 400'000'000;
constexpr std::size_t kAltStackSize = std::size_t(64) * 1024;

// What the program tells the guardian, one byte a message.
constexpr char kHold = 'H'; // with a descriptor: the port that is open now
constexpr char kRelease = 'R'; // close your copy and say so: the program is about to close it
constexpr char kReady = 'S'; // the guardian's first word: out of the program's session
// A guardian answers at once; one that does not is stopped, so it cannot keep the device open.
constexpr int kAnswerBoundMs = 500;
// A guardian that ended sooner than this after its start counts as one that could not be kept.
constexpr auto kSteadyLife = 10s;
constexpr int kRestarts = 3;
constexpr auto kRestartPause = 1s;
constexpr long kReapPauseNs = 1'000'000;
// A close waits this long for the guardian to say it let go, so that the device is normally
// closed when the close returns; a later answer is awaited on the event loop.
constexpr int kReleaseWaitMs = 50;

// The buffer file: the zeros of an ending are sent from its start, a write's bytes from kDataAt.
constexpr off_t kDataAt = 64;
constexpr std::size_t kMostAtOnce = 4096; // bytes one write copies through the buffer file
// A writer stopped by a crash handler waits this long at most for the end the handler brings
// (it comes well before); the handler waits for a write under way within its own bound.
constexpr long kStoppedPauseNs = 100'000;
constexpr long kStoppedWaitNs = 2 * kEndingBoundNs;

// Only async-signal-safe calls from here to the end of watchOver: the crash handler runs them,
// and the guardian may be forked from a program whose other threads hold locks.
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

quint64 sentOn(LineGuard::Record &record)
{
    LineGuard::Record::Count &count = record.counts[record.current];
    return count.base + quint64(std::atomic_ref(count.cursor).load() - count.origin);
}

// Puts up to `size` bytes (zeros for null `bytes`) on fd as write() does, and counts them in the
// record. `buffer` is the buffer file, or -1 to write directly. Runs on one thread at a time.
ssize_t put(LineGuard::Record &record, int fd, int buffer, const char *bytes, std::size_t size)
{
    LineGuard::Record::Count &count = record.counts[1 - record.current];
    const off_t origin = bytes ? kDataAt : 0;
    size = std::min<std::size_t>(size, bytes ? kMostAtOnce : std::size_t(kDataAt));
    count.base = sentOn(record);
    count.origin = origin;
    std::atomic_ref(count.cursor).store(origin);
    record.current = 1 - record.current;
    if (buffer >= 0 && record.direct
        && (!bytes || ::pwrite(buffer, bytes, size, origin) == ssize_t(size))) {
        const ssize_t n = ::sendfile(fd, buffer, &count.cursor, size);
        if (n >= 0 || errno != EINVAL)
            return n;
        record.direct = 0; // this device takes no sendfile()
    }
    static const char zeros[kDataAt] = {};
    const ssize_t n = ::write(fd, bytes ? bytes : zeros, size);
    if (n > 0)
        std::atomic_ref(count.cursor).store(origin + n);
    return n;
}

// Writes the zeros that end the stream on fd: up to the end of the frame cut short, then one
// whole frame. Picks up where an earlier, interrupted ending stopped.
bool finishStream(LineGuard::Record &record, int fd, int buffer, const timespec &deadline)
{
    const auto frame = quint64(record.frameSize);
    quint64 sent = sentOn(record);
    quint64 end = record.end;
    if (end == 0) {
        end = (sent + frame - 1) / frame * frame + frame;
        record.end = end;
    }
    while (sent < end) {
        const ssize_t n = put(record, fd, buffer, nullptr, end - sent);
        if (n > 0) {
            sent += quint64(n);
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

// Keeps every other thread from writing, and takes the line once a write under way has
// finished. False when that write does not finish in time: the handler then leaves the ending to
// the guardian, which starts once every thread is gone.
bool stopWriters(LineGuard::Record &record, const timespec &deadline)
{
    record.stopped = 1;
    const pid_t self = ::gettid();
    for (;;) {
        pid_t writer = 0;
        // A crash inside our own write: that write will not go on.
        if (record.writer.compare_exchange_strong(writer, self) || writer == self)
            return true;
        if (millisecondsLeft(deadline) == 0)
            return false;
        const timespec pause {0, kStoppedPauseNs};
        ::nanosleep(&pause, nullptr);
    }
}

void onCrash(int signal)
{
    LineGuard::Record *record = crashRecord;
    if (record && record->owed && record->fd >= 0) {
        const timespec deadline = deadlineIn(kEndingBoundNs);
        if (stopWriters(*record, deadline))
            finishStream(*record, record->fd, record->buffer, deadline);
    }
    // The handler was reset on entry: the signal now ends the program as it would have, with its
    // core dump and its exit status; if it could not be raised there is nothing left to do.
    (void)::raise(signal);
}

// A guardian forked later inherits every descriptor of the program, the open port among them: it
// must hold the port only through what it is handed, so that it lets go when told.
void closeAllBut(int keep)
{
    if ((keep <= 3 || ::close_range(3, unsigned(keep - 1), 0) == 0)
        && ::close_range(unsigned(keep + 1), ~0U, 0) == 0)
        return;
    rlimit open {};
    ::getrlimit(RLIMIT_NOFILE, &open);
    const int last
        = open.rlim_cur == RLIM_INFINITY ? INT_MAX : int(std::min<rlim_t>(open.rlim_cur, INT_MAX));
    for (int fd = 3; fd < last; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

// The descriptor a message carries, or -1.
int carried(msghdr &message)
{
    int fd = -1;
    for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int each = -1;
            std::memcpy(&each, CMSG_DATA(part) + i * sizeof(int), sizeof each);
            if (fd < 0)
                fd = each;
            else
                ::close(each);
        }
    }
    return fd;
}

[[noreturn]] void watchOver(LineGuard::Record &record, int channel)
{
    // Out of the program's process group and session: a kill of the whole group (a shell's job
    // control, `kill -- -PGID`) or a hang-up of its terminal must leave the guardian to do its
    // part. (A service manager that kills by control group takes it along: the unit switches the
    // lamps off after that.)
    ::setsid();
    ::prctl(PR_SET_NAME, "lamp-guardian");
    closeAllBut(channel);
    ::fcntl(channel, F_SETFL, 0);
    struct sigaction action
    {
    };
    sigemptyset(&action.sa_mask);
    // The program's crash handler would write through a descriptor number of the program's.
    action.sa_handler = SIG_DFL;
    for (const int signal : kCrashSignals)
        ::sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (const int signal : kIgnoredByGuardian)
        ::sigaction(signal, &action, nullptr);

    // Only the program holds the other end (a socket pair has no name anybody could reach), and
    // its end closes, however the program ended, when the program does.
    ::send(channel, &kReady, 1, MSG_NOSIGNAL);
    int held = -1;
    for (;;) {
        char command = 0;
        iovec part {&command, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(channel, &message, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const int fd = carried(message);
        if (command == kHold && fd >= 0) {
            if (held >= 0)
                ::close(held);
            held = fd;
            continue;
        }
        if (fd >= 0)
            ::close(fd);
        if (command == kRelease) {
            if (held >= 0)
                ::close(held);
            held = -1;
            ::send(channel, &kRelease, 1, MSG_NOSIGNAL);
        }
    }

    if (record.owed && held >= 0) {
        const timespec deadline = deadlineIn(kEndingBoundNs);
        // The program's buffer file is not ours: a plain write, counted by nobody after us.
        if (finishStream(record, held, -1, deadline)) {
            // Closing may drop what the driver still holds.
            int queued = 0;
            while (::ioctl(held, TIOCOUTQ, &queued) == 0 && queued > 0
                && millisecondsLeft(deadline) > 0) {
                const timespec pause {0, 1'000'000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
    // The program opened the line in exclusive mode. On a pseudo-terminal whose other end stays
    // open (a virtual lamp) that would outlive it, and its restart, as any program but root's,
    // could not open the line again.
    if (held >= 0)
        ::ioctl(held, TIOCNXCL);
    ::_exit(0);
}

void installCrashHandler(LineGuard::Record *record)
{
    // A stack of its own, so that the handler runs even when the crash is a stack overflow. It
    // serves this thread alone: each thread has its own alternate stack, or none.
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
}

// sigdescr_np, not strsignal: the guardian is waited for on whichever thread closes the line, and
// strsignal may write a shared buffer.
QString signalName(int signal)
{
    const char *name = ::sigdescr_np(signal);
    return name ? QString::fromLocal8Bit(name) : QStringLiteral("unknown signal");
}

QString howItEnded(int status)
{
    if (WIFSIGNALED(status))
        return QCoreApplication::translate("LineGuard", "was killed by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(signalName(WTERMSIG(status)));
    if (WIFEXITED(status))
        return QCoreApplication::translate("LineGuard", "ended with status %1")
            .arg(WEXITSTATUS(status));
    return QCoreApplication::translate("LineGuard", "stopped answering");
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
    // Without one, writes are counted after they return (see Record).
    record->buffer = ::memfd_create("lamp-line", MFD_CLOEXEC);
    if (record->buffer >= 0 && ::ftruncate(record->buffer, kDataAt) != 0)
        ::close(std::exchange(record->buffer, -1));
    // The crash handler needs no process: it is there even when the guardian cannot be.
    installCrashHandler(record);
    std::unique_ptr<LineGuard> guard(new LineGuard(record));
    guard->startGuardian();
    return guard;
}

QString LineGuard::unguarded(const LineGuard *guard)
{
    if (!guard)
        return tr("cannot guard the line (no memory left): a crash or a kill would leave the "
                  "lamps as they are");
    return tr("cannot start the guardian (no process or descriptor left): a kill would leave the "
              "lamps as "
              "they are; a crash still switches them off");
}

LineGuard::LineGuard(Record *record) : record(record), retry(this), answerBound(this)
{
    retry.setSingleShot(true);
    retry.setInterval(kRestartPause);
    connect(&retry, &QTimer::timeout, this, &LineGuard::replaceGuardian);
    answerBound.setSingleShot(true);
    answerBound.setInterval(kAnswerBoundMs);
    // One that does not let go in time is stopped, so that it cannot keep the device open.
    connect(&answerBound, &QTimer::timeout, this, [this] { guardianGone(false); });
}

LineGuard::~LineGuard()
{
    for (const int signal : kCrashSignals)
        (void)::signal(signal, SIG_DFL); // a valid signal and handler: it cannot fail
    crashRecord = nullptr;
    record->owed = 0; // a normal end: whatever the port's state, the program dealt with it
    delete hangUp;
    if (channel >= 0)
        ::close(channel);
    // The guardian ends as soon as it reads the end; one that cannot (stopped) is ended.
    const QDeadlineTimer deadline(std::chrono::milliseconds {kAnswerBoundMs});
    while (guardian > 0 && ::waitpid(guardian, nullptr, WNOHANG) == 0) {
        if (deadline.hasExpired())
            ::kill(guardian, SIGKILL);
        const timespec pause {0, kReapPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    if (record->buffer >= 0)
        ::close(record->buffer);
    record->~Record();
    ::munmap(record, sizeof(Record));
}

bool LineGuard::startGuardian()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0)
        watchOver(*record, ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    // Until its first word the guardian shares the program's process group: a kill of the
    // group would take it along.
    pollfd ready {ends[0], POLLIN, 0};
    char word = 0;
    while (::poll(&ready, 1, kAnswerBoundMs) < 0 && errno == EINTR) { }
    if (!(ready.revents & POLLIN) || ::recv(ends[0], &word, 1, MSG_DONTWAIT) != 1
        || word != kReady) {
        ::close(ends[0]);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        errno = ETIMEDOUT;
        return false;
    }
    guardian = pid;
    channel = ends[0];
    guardianAge.start();
    hangUp = new QSocketNotifier(channel, QSocketNotifier::Read, this);
    connect(hangUp, &QSocketNotifier::activated, this, [this] {
        if (!takeAnswers())
            guardianGone(true);
    });
    if (const int fd = record->fd; fd >= 0)
        tell(kHold, fd);
    return true;
}

bool LineGuard::tell(char command, int fd)
{
    iovec part {&command, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *descriptor = CMSG_FIRSTHDR(&message);
        descriptor->cmsg_level = SOL_SOCKET;
        descriptor->cmsg_type = SCM_RIGHTS;
        descriptor->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(descriptor), &fd, sizeof fd);
    }
    ssize_t n = 0;
    while ((n = ::sendmsg(channel, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) { }
    return n == 1;
}

void LineGuard::opened(int fd)
{
    record->fd = -1;
    for (Record::Count &count : record->counts) {
        count.base = 0;
        count.origin = 0;
        std::atomic_ref(count.cursor).store(0);
    }
    record->end = 0;
    record->direct = 1;
    record->owed = 1;
    record->fd = fd;
    // Should the program die before the guardian has read this, the message and its descriptor
    // wait for it on the channel.
    if (guardian > 0 && !tell(kHold, fd))
        guardianGone(errno == EPIPE || errno == ECONNRESET);
}

qint64 LineGuard::write(int fd, const char *bytes, qint64 count)
{
    // Taken before the check, as the crash handler stops writers before it takes the line: one of
    // the two sees the other.
    pid_t none = 0;
    const bool taken = record->writer.compare_exchange_strong(none, ::gettid());
    if (!taken || record->stopped) {
        if (taken)
            record->writer = 0;
        const timespec until = deadlineIn(kStoppedWaitNs);
        while (millisecondsLeft(until) > 0) {
            const timespec pause {0, kStoppedPauseNs};
            ::nanosleep(&pause, nullptr);
        }
        errno = EAGAIN;
        return -1;
    }
    const ssize_t n = put(*record, fd, record->buffer, bytes, std::size_t(count));
    const int error = errno;
    record->writer = 0;
    errno = error;
    return n;
}

void LineGuard::closing()
{
    record->owed = 0;
    record->fd = -1;
    if (guardian <= 0)
        return;
    if (!tell(kRelease, -1)) {
        guardianGone(errno == EPIPE || errno == ECONNRESET);
        return;
    }
    // The channel keeps the order: whatever the program sends next, the guardian lets go first.
    // Waiting for its word only makes the device closed when the close returns; a guardian that
    // is slow (stopped, or the machine busy) must not hold up the event loop for the whole
    // bound of an answer.
    if (releasesDue++ == 0)
        answerBound.start();
    const QDeadlineTimer deadline(std::chrono::milliseconds {kReleaseWaitMs});
    while (releasesDue > 0 && !deadline.hasExpired()) {
        pollfd answer {channel, POLLIN, 0};
        if (::poll(&answer, 1, int(deadline.remainingTime())) < 0 && errno != EINTR)
            break;
        if (!takeAnswers()) {
            guardianGone(true);
            return;
        }
    }
}

bool LineGuard::takeAnswers()
{
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(channel, &answer, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN;
        if (n == 0)
            return false;
        // The guardian only ever answers a release.
        if (answer != kRelease || releasesDue == 0)
            continue;
        if (--releasesDue == 0)
            answerBound.stop();
        else
            answerBound.start(); // the next one is given its own time
    }
}

void LineGuard::guardianGone(bool hungUp)
{
    const pid_t gone = std::exchange(guardian, -1);
    releasesDue = 0;
    answerBound.stop();
    // This may run inside the notifier's own signal.
    hangUp->setEnabled(false);
    std::exchange(hangUp, nullptr)->deleteLater();
    ::close(std::exchange(channel, -1));
    // A guardian that hung up is ending: it is reaped at once. One that is there but does not
    // answer is ended here (ours to end: its number is nobody else's until it is reaped), so
    // that it cannot keep the device open.
    int status = 0;
    const bool reaped = !hungUp && ::waitpid(gone, &status, WNOHANG) == gone;
    QString how;
    if (!hungUp && !reaped) {
        ::kill(gone, SIGKILL);
        how = tr("stopped answering and was ended");
    }
    if (!reaped) {
        while (::waitpid(gone, &status, 0) < 0 && errno == EINTR) { }
    }
    if (how.isEmpty())
        how = howItEnded(status);

    if (guardianAge.elapsed() >= std::chrono::milliseconds(kSteadyLife).count())
        quickEnds = 0;
    if (++quickEnds > kRestarts) {
        emit notice(tr("the guardian (process %1) %2, %3 times in a row: playing unguarded, a "
                       "kill would leave the lamps as they are")
                        .arg(gone)
                        .arg(how)
                        .arg(quickEnds));
        return;
    }
    if (startGuardian()) {
        emit notice(tr("the guardian (process %1) %2; a new one (process %3) watches the line")
                        .arg(gone)
                        .arg(how)
                        .arg(guardian));
        return;
    }
    const QString why = qt_error_string(errno);
    emit notice(tr("the guardian (process %1) %2, and no new one can be started now (%3); "
                   "trying again")
                    .arg(gone)
                    .arg(how)
                    .arg(why));
    retry.start();
}

void LineGuard::replaceGuardian()
{
    if (startGuardian()) {
        emit notice(tr("a new guardian (process %1) watches the line").arg(guardian));
        return;
    }
    if (++quickEnds > kRestarts) {
        const QString why = qt_error_string(errno);
        emit notice(tr("no guardian can be started (%1): playing unguarded, a kill would leave "
                       "the lamps as they are")
                        .arg(why));
        return;
    }
    retry.start();
}
