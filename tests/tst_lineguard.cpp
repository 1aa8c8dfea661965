// SPDX-License-Identifier: MIT
// The line guard: however a process ends after writing part of a frame, the line gets the zeros
// that complete the frame, then one frame of zeros, and nothing else; after a normal close,
// nothing. Each case is a child process that the test forks and ends.
#include "platform/LineGuard.h"
#include "platform/SerialLine.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/StableName.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kFrameSize = 3;
constexpr uid_t kNobody = 65534;

// Waits (bounded) until `flag` is set; false when it is not.
bool waitFor(const std::atomic<int> &flag, std::chrono::milliseconds bound)
{
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flag)
            return true;
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000
            >= bound.count())
            return false;
        const timespec pause {0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
}

// What the child's calls that write to its port do besides writing, set up in the child alone.
// Static storage: the crash handler writes too.
struct OnTheLine
{
    pid_t pid = 0; // the child's, so that its guardian's writes pass untouched
    int fd = -1;
    // Cut a call short: the driver takes `take` bytes of call number `skip` (from 0), and the
    // program is killed on the way back, before any instruction of its own.
    int skip = -1;
    long take = 0;
    // Two threads meet: the main thread, inside its write, has the crash raised on the other
    // thread, and lets the crash handler write first if it will; a handler that does write waits
    // for the main thread's write to be on the line too.
    pid_t mainThread = 0;
    int crashCall = -1; // written to raise the crash
    std::atomic<int> crashBegan {0}, handlerWrote {0}, mainWrote {0};
};
OnTheLine line;

bool watched(int fd)
{
    return line.pid != 0 && line.pid == ::getpid() && fd == line.fd;
}

template<typename Call>
ssize_t onTheLine(int fd, std::size_t size, Call call)
{
    if (!watched(fd))
        return call(size);
    if (line.skip >= 0 && line.skip-- == 0) {
        const ssize_t n = call(std::min<std::size_t>(size, std::size_t(line.take)));
        (void)::raise(SIGKILL);
        return n;
    }
    if (line.mainThread == ::gettid() && line.crashCall >= 0) {
        const char go = 1;
        ::syscall(SYS_write, std::exchange(line.crashCall, -1), &go, 1);
        waitFor(line.crashBegan, 5s);
        // Bounded: a handler that waits for this write never writes before it.
        waitFor(line.handlerWrote, 200ms);
        const ssize_t n = call(size);
        line.mainWrote = 1;
        return n;
    }
    if (line.crashBegan && line.mainThread != ::gettid()) {
        const ssize_t n = call(size);
        line.handlerWrote = 1;
        waitFor(line.mainWrote, 1s);
        return n;
    }
    return call(size);
}

} // namespace

// The program's code that this test links writes through these, and so does the test's: each
// makes the kernel's call itself.
extern "C" ssize_t write(int fd, const void *bytes, size_t size)
{
    return onTheLine(
        fd, size, [&](std::size_t count) { return ::syscall(SYS_write, fd, bytes, count); });
}

extern "C" ssize_t sendfile(int out, int in, off_t *offset, size_t size)
{
    return onTheLine(out, size,
        [&](std::size_t count) { return ::syscall(SYS_sendfile, out, in, offset, count); });
}

namespace {

// How the child ends after writing.
enum class End { Kill, KillGroup, Segfault, Abort, NormalClose };

struct Case
{
    End end = End::Kill;
    // Re-pointed at a regular file after the open, as a by-id name that now names something
    // else: the guardian must not write there.
    bool nameMoves = false;
    // The system refuses the guardian's process: the crash handler is there all the same.
    bool noProcesses = false;
};

// Leaves the child no process to start, as `prlimit --nproc=0` does; root, whom the limit does
// not bind, becomes nobody first.
void refuseProcesses()
{
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(103);
    const rlimit none {0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
}

// The child: opens the device exclusively (as the serial line does), guards the line, writes
// `bytes`, tells the parent the guardian's process number, then ends as asked. Only system
// calls and the guard: nothing else of the test's Qt state is used.
[[noreturn]] void runChild(const QByteArray &device, const QByteArray &bytes, const Case &what,
    const QByteArray &decoy, int report)
{
    if (what.end == End::KillGroup)
        ::setpgid(0, 0);
    const int fd = ::open(device.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0)
        ::_exit(100);
    if (what.noProcesses)
        refuseProcesses();
    std::unique_ptr<LineGuard> guard = LineGuard::start(kFrameSize);
    if (!guard)
        ::_exit(100);
    guard->opened(fd);
    if (guard->write(fd, bytes.constData(), bytes.size()) != bytes.size())
        ::_exit(101);
    if (what.nameMoves && ::rename(decoy.constData(), device.constData()) != 0)
        ::_exit(104);
    const pid_t guardian = guard->guardianPid();
    ::write(report, &guardian, sizeof guardian);
    const rlimit noCore {0, 0}; // the crash is the test's, its core dump of no use
    ::setrlimit(RLIMIT_CORE, &noCore);
    switch (what.end) {
    case End::Kill:
        (void)::raise(SIGKILL);
        break;
    case End::KillGroup:
        ::kill(0, SIGKILL);
        break;
    case End::Segfault:
        (void)::raise(SIGSEGV);
        break;
    case End::Abort:
        std::abort();
    case End::NormalClose:
        guard->closing();
        ::close(fd);
        guard.reset();
        ::_exit(0);
    }
    ::_exit(102);
}

// For the crash that comes just as the serial line closes its descriptor: a signal handler
// reaches static storage alone.
int closedFd = -1;
int nextFd = -1;

// Runs in place of the line's close of its descriptor: closes it, gives its number to
// another file at once (as another thread's open would), and crashes.
void onClose(int)
{
    ::syscall(SYS_close_range, closedFd, closedFd, 0);
    ::dup2(nextFd, closedFd);
    (void)::raise(SIGSEGV);
}

// Has the kernel send SIGSYS instead of closing descriptor fd.
bool trapClose(int fd)
{
    constexpr auto low = offsetof(seccomp_data, args[0])
        + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(__u32));
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program {std::size(filter), filter};
    struct sigaction action
    {
    };
    action.sa_handler = onClose;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGSYS, &action, nullptr) == 0
        && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Has every write to descriptor fd fail with EIO, as on a device that went away.
bool failWrites(int fd)
{
    constexpr auto low = offsetof(seccomp_data, args[0])
        + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(__u32));
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // A write, or the guard's sendfile(), to fd: the first argument either way.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendfile, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program {std::size(filter), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The descriptor this process opened `device` on last (the test's own is inherited), or -1.
int descriptorOf(const QByteArray &device)
{
    int found = -1;
    for (int fd = 3; fd < 256; ++fd) {
        char target[PATH_MAX] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && device == QByteArray(target, int(n)))
            found = fd;
    }
    return found;
}

// How the serial line comes to close its descriptor.
enum class Closing { Normal, Fault, Destroyed };

// The child for the close order: plays a frame through the serial line and the guard, then
// closes the port as asked, and crashes in the middle of the close.
[[noreturn]] void closeAndCrash(const QByteArray &device, const QByteArray &next, Closing how)
{
    std::unique_ptr<LineGuard> guard = LineGuard::start(kFrameSize);
    auto port = std::make_unique<SerialLine>();
    port->setGuard(guard.get());
    if (!guard || !port->open({QString::fromLocal8Bit(device), QSerialPort::Baud19200}))
        ::_exit(100);
    port->write("\x07\x07\x07");
    closedFd = descriptorOf(device);
    nextFd = ::open(next.constData(), O_WRONLY);
    if (closedFd < 0 || nextFd < 0 || (how == Closing::Fault && !failWrites(closedFd))
        || !trapClose(closedFd))
        ::_exit(101);
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    switch (how) {
    case Closing::Normal:
        port->close();
        break;
    case Closing::Fault:
        port->write("\x01\x01\x01"); // fails as on a device that went away
        break;
    case Closing::Destroyed:
        port.reset();
        break;
    }
    ::_exit(102);
}

// Opens `device` through the serial control and the guard, and plays one frame.
struct Played
{
    std::unique_ptr<LineGuard> guard = LineGuard::start(kFrameSize);
    std::unique_ptr<SerialLine> port = std::make_unique<SerialLine>();

    explicit Played(const QByteArray &device)
    {
        port->setGuard(guard.get());
        if (!guard || !port->open({QString::fromLocal8Bit(device), QSerialPort::Baud19200}))
            ::_exit(100);
        port->write("\x07\x07\x07");
        line.fd = descriptorOf(device);
        if (line.fd < 0)
            ::_exit(101);
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
};

// The child for a kill on the way back from a write that the driver took part of: after a
// frame, two more in one write, then a crash if asked; call number `skip` on the port (the two
// frames, or the crash handler's zeros) is cut after `take` bytes by the kill.
[[noreturn]] void cutByAKill(const QByteArray &device, int skip, int take, bool crash)
{
    Played played(device);
    line.skip = skip;
    line.take = take;
    line.pid = ::getpid();
    played.port->write("\x08\x08\x08\x09\x09\x09");
    if (crash)
        (void)::raise(SIGSEGV);
    ::_exit(102);
}

// The guard's crash handler, which the test's own runs after noting that the crash began.
void (*guardsHandler)(int) = nullptr;

void noteTheCrash(int signal)
{
    line.crashBegan = 1;
    guardsHandler(signal);
}

// The child for a crash on another thread while the main thread writes: the crash comes while
// the main thread is inside its write of the second frame; a third frame follows.
[[noreturn]] void crashOnAnotherThread(const QByteArray &device)
{
    Played played(device);
    int call[2];
    pthread_t crasher {};
    if (::pipe(call) != 0
        || ::pthread_create(
               &crasher, nullptr,
               [](void *end) -> void * {
                   char go = 0;
                   if (::read(*static_cast<int *>(end), &go, 1) == 1)
                       (void)::raise(SIGSEGV);
                   return nullptr;
               },
               &call[0])
            != 0)
        ::_exit(103);
    struct sigaction guards
    {
    };
    ::sigaction(SIGSEGV, nullptr, &guards);
    guardsHandler = guards.sa_handler;
    struct sigaction told = guards;
    told.sa_handler = noteTheCrash;
    ::sigaction(SIGSEGV, &told, nullptr);
    line.mainThread = ::gettid();
    line.crashCall = call[1];
    line.pid = ::getpid();
    played.port->write("\x08\x08\x08");
    played.port->write("\x09\x09\x09");
    // Plays on, until the crash ends the program.
    const std::atomic<int> never {0};
    waitFor(never, 5s);
    ::_exit(102);
}

// Reads the line until `expected` is there, then a while longer: anything more is a fault.
QByteArray wireUntil(Pty &pty, qsizetype expected)
{
    QByteArray wire;
    const QDeadlineTimer deadline(5s);
    while (wire.size() < expected && !deadline.hasExpired())
        wire += pty.read(2ms, 100ms);
    return wire + pty.read(200ms);
}

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Closing)

class tst_LineGuard : public QObject
{
    Q_OBJECT

private slots:
    void endingCompletesTheFrameThenSwitchesOff_data();
    void endingCompletesTheFrameThenSwitchesOff();
    void crashWhileClosingWritesNothing_data();
    void crashWhileClosingWritesNothing();
    void killAfterAPartialWriteEndsOnTheBoundary_data();
    void killAfterAPartialWriteEndsOnTheBoundary();
    void crashOnAnotherThreadStopsItsWrites();
    void closeDoesNotWaitOutAStoppedGuardian_data();
    void closeDoesNotWaitOutAStoppedGuardian();
};

void tst_LineGuard::endingCompletesTheFrameThenSwitchesOff_data()
{
    QTest::addColumn<Case>("what");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("signal"); // 0: a normal exit
    const QByteArray cut("\x07\x07\x07\x08", 4); // a whole frame and a third of the next
    const QByteArray whole("\x07\x07\x07", 3);
    // SIGKILL: no handler runs; the guardian writes through its copy of the descriptor, though
    // the device is held exclusively and the test holds it too.
    QTest::newRow("killed-mid-frame") << Case {End::Kill} << cut << QByteArray(5, '\0') << SIGKILL;
    QTest::newRow("killed-between-frames")
        << Case {End::Kill} << whole << QByteArray(3, '\0') << SIGKILL;
    // The whole process group killed at once: the guardian is not in it.
    QTest::newRow("group-killed-mid-frame")
        << Case {End::KillGroup} << cut << QByteArray(5, '\0') << SIGKILL;
    // The name leads elsewhere by now: the device that was open gets the zeros, not the name.
    QTest::newRow("killed-after-the-name-moved")
        << Case {End::Kill, true} << cut << QByteArray(5, '\0') << SIGKILL;
    // A crash: the handler writes through the open descriptor, then the signal takes its course.
    QTest::newRow("segfault-mid-frame")
        << Case {End::Segfault} << cut << QByteArray(5, '\0') << SIGSEGV;
    QTest::newRow("abort-mid-frame") << Case {End::Abort} << cut << QByteArray(5, '\0') << SIGABRT;
    // No guardian could start: the handler alone.
    QTest::newRow("segfault-with-no-guardian")
        << Case {End::Segfault, false, true} << cut << QByteArray(5, '\0') << SIGSEGV;
    // The program closed the port itself: nobody adds a byte.
    QTest::newRow("normal-close") << Case {End::NormalClose} << whole << QByteArray() << 0;
}

void tst_LineGuard::endingCompletesTheFrameThenSwitchesOff()
{
    QFETCH(Case, what);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, after);
    QFETCH(int, signal);

    Pty pty;
    QVERIFY(pty.isValid());
    StableName name;
    QVERIFY(name.pointAt(pty.slavePath()));
    // A file of the user's that the name may come to point at.
    const QByteArray kept = "the user's own file";
    const QString decoyFile = name.dir.filePath(QStringLiteral("notes.txt"));
    const QString decoyName = name.dir.filePath(QStringLiteral("moved"));
    {
        QFile file(decoyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kept), kept.size());
    }
    QVERIFY(QFile::link(decoyFile, decoyName));

    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        runChild(
            QFile::encodeName(name.path()), written, what, QFile::encodeName(decoyName), report[1]);
    }
    ::close(report[1]);
    pid_t guardian = 0;
    const bool reported = ::read(report[0], &guardian, sizeof guardian) == sizeof guardian;
    ::close(report[0]);

    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    const auto endedAt = std::chrono::steady_clock::now();
    QVERIFY2(reported, qPrintable(QString::number(WEXITSTATUS(status))));
    if (signal == 0) {
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    } else {
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);
    }
    QCOMPARE(guardian < 0, what.noProcesses);

    // Read until the zeros are there (or, for a normal close, until the line is quiet).
    QByteArray wire;
    const QByteArray expected = written + after;
    const QDeadlineTimer deadline(5s);
    while (wire.size() < expected.size() && !deadline.hasExpired())
        wire += pty.read(2ms, 100ms);
    const auto arrived = std::chrono::steady_clock::now();
    wire += pty.read(200ms); // anything more would be a fault
    QCOMPARE(wire, expected);
    if (!after.isEmpty())
        qInfo("zeros on the line %.0f ms after the end",
            std::chrono::duration<double, std::milli>(arrived - endedAt).count());

    // No guardian outlives its ending, nor writes anywhere else.
    if (guardian > 0)
        QTRY_VERIFY_WITH_TIMEOUT(processes::ended(guardian), 5000);
    QFile file(decoyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kept);
}

void tst_LineGuard::crashWhileClosingWritesNothing_data()
{
    QTest::addColumn<Closing>("how");
    QTest::newRow("normal-close") << Closing::Normal;
    QTest::newRow("closed-by-a-fault") << Closing::Fault;
    QTest::newRow("destroyed-open") << Closing::Destroyed;
}

void tst_LineGuard::crashWhileClosingWritesNothing()
{
    QFETCH(Closing, how);
    Pty pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString next = dir.filePath(QStringLiteral("opened-next"));
    {
        QFile file(next);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        closeAndCrash(QFile::encodeName(pty.slavePath()), QFile::encodeName(next), how);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The crash left the child's lock file; an open finds it stale and removes it, so that no
    // later user of this pseudo-terminal's name is kept out by it.
    {
        QSerialPort cleaner(pty.slavePath());
        QVERIFY2(cleaner.open(QIODevice::WriteOnly), qPrintable(cleaner.errorString()));
    }
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), SIGSEGV);

    // The frame, and nothing once the close has begun,
    // neither on the line nor in the file that took the descriptor's number.
    const QByteArray frame("\x07\x07\x07", 3);
    QCOMPARE(pty.read(300ms), frame);
    QFile file(next);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray());
}

void tst_LineGuard::killAfterAPartialWriteEndsOnTheBoundary_data()
{
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("take");
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QByteArray>("after"); // on the line after the first frame
    const QByteArray two("\x08\x08\x08\x09\x09\x09", 6);
    for (int take = 1; take < two.size(); ++take) {
        const int owed = (kFrameSize - take % kFrameSize) % kFrameSize + kFrameSize;
        QTest::addRow("killed-after-%d-of-6", take)
            << 0 << take << false << two.left(take) + QByteArray(owed, '\0');
    }
    // The crash handler's own zeros cut short: the guardian goes on where they stopped.
    QTest::newRow("crash-killed-after-1-zero") << 1 << 1 << true << two + QByteArray(3, '\0');
    QTest::newRow("crash-killed-after-2-zeros") << 1 << 2 << true << two + QByteArray(3, '\0');
}

void tst_LineGuard::killAfterAPartialWriteEndsOnTheBoundary()
{
    QFETCH(int, skip);
    QFETCH(int, take);
    QFETCH(bool, crash);
    QFETCH(QByteArray, after);
    Pty pty;
    QVERIFY(pty.isValid());
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        cutByAKill(QFile::encodeName(pty.slavePath()), skip, take, crash);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), SIGKILL);

    const QByteArray expected = QByteArray("\x07\x07\x07", 3) + after;
    QCOMPARE(wireUntil(pty, expected.size()).toHex(' '), expected.toHex(' '));
}

void tst_LineGuard::crashOnAnotherThreadStopsItsWrites()
{
    Pty pty;
    QVERIFY(pty.isValid());
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        crashOnAnotherThread(QFile::encodeName(pty.slavePath()));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The write under way when the crash came, then the zeros, and nothing after them.
    const QByteArray expected("\x07\x07\x07\x08\x08\x08\0\0\0", 9);
    QCOMPARE(wireUntil(pty, expected.size()).toHex(' '), expected.toHex(' '));
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), SIGSEGV);
}

void tst_LineGuard::closeDoesNotWaitOutAStoppedGuardian_data()
{
    QTest::addColumn<bool>("resumed"); // the guardian goes on once the close has returned
    QTest::newRow("stays-stopped") << false;
    QTest::newRow("answers-late") << true;
}

void tst_LineGuard::closeDoesNotWaitOutAStoppedGuardian()
{
    QFETCH(bool, resumed);
    Pty pty;
    QVERIFY(pty.isValid());
    const std::unique_ptr<LineGuard> guard = LineGuard::start(kFrameSize);
    QVERIFY(guard);
    const pid_t guardian = guard->guardianPid();
    QVERIFY(guardian > 0);
    SerialLine port;
    port.setGuard(guard.get());
    QVERIFY(port.open({pty.slavePath(), QSerialPort::Baud19200}));
    const auto holdsThePort
        = [&] { return processes::openFiles(guardian).contains(pty.slavePath()); };
    QTRY_VERIFY(holdsThePort());
    QCOMPARE(::kill(guardian, SIGSTOP), 0);
    QTRY_COMPARE(processes::statFields(guardian).value(0), QByteArray("T"));

    QSignalSpy notices(guard.get(), &LineGuard::notice);
    int noticesWhenTheEventRan = -1;
    QMetaObject::invokeMethod(
        this, [&] { noticesWhenTheEventRan = int(notices.count()); }, Qt::QueuedConnection);
    QElapsedTimer closing;
    closing.start();
    port.close();
    qInfo("the close took %.1f ms with the guardian stopped", double(closing.nsecsElapsed()) / 1e6);
    // The close returned before the guardian was found not to answer, and the event loop runs
    // before that.
    QCOMPARE(notices.count(), 0);
    QCOMPARE(guard->guardianPid(), guardian);
    QTRY_COMPARE(noticesWhenTheEventRan, 0);

    if (resumed) {
        QCOMPARE(::kill(guardian, SIGCONT), 0);
        QTRY_VERIFY(!holdsThePort());
        // Its answer was heard: it is not ended when the bound passes.
        QVERIFY(!notices.wait(1000));
        QCOMPARE(guard->guardianPid(), guardian);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 10000);
        QVERIFY(processes::ended(guardian));
        QVERIFY(guard->guardianPid() > 0);
        QVERIFY(guard->guardianPid() != guardian);
    }
    // The line is open again, guarded, and a guardian that answers is waited for.
    QVERIFY(port.open({pty.slavePath(), QSerialPort::Baud19200}));
    QTRY_VERIFY(processes::openFiles(guard->guardianPid()).contains(pty.slavePath()));
    closing.start();
    port.close();
    QVERIFY(!port.isOpen());
    qInfo(
        "the close took %.2f ms with the guardian answering", double(closing.nsecsElapsed()) / 1e6);
    QTRY_VERIFY(!processes::openFiles(guard->guardianPid()).contains(pty.slavePath()));
    QCOMPARE(notices.count(), resumed ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_LineGuard)
#include "tst_lineguard.moc"
