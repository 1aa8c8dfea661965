// SPDX-License-Identifier: MIT
// The line guard: however a process ends after writing part of a frame, the line gets the zeros
// that complete the frame, then one frame of zeros, and nothing else; after a normal close,
// nothing. Each case is a child process that the test forks and ends.
#include "platform/LineGuard.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kFrameSize = 3;

// How the child ends after writing.
enum class End { Kill, Segfault, Abort, NormalClose };

// The child: guards the line, writes `bytes` to the device, tells the parent the guardian's
// process number, then ends as asked. Only system calls: nothing of the test's Qt state is used.
[[noreturn]] void runChild(const QByteArray &device, const QByteArray &bytes, End end, int report)
{
    std::unique_ptr<LineGuard> guard = LineGuard::start(kFrameSize);
    const int fd = ::open(device.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!guard || fd < 0)
        ::_exit(100);
    // A crash is the handler's to deal with: the guardian gets a name that leads nowhere, so that
    // it cannot stand in for a handler that failed.
    const bool crash = end == End::Segfault || end == End::Abort;
    guard->opened(fd, crash ? QStringLiteral("/nonexistent/tty") : QString::fromLocal8Bit(device));
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        ::_exit(101);
    guard->sentTotal(quint64(bytes.size()));
    const pid_t guardian = guard->guardianPid();
    ::write(report, &guardian, sizeof guardian);
    const rlimit noCore {0, 0}; // the crash is the test's, its core dump of no use
    ::setrlimit(RLIMIT_CORE, &noCore);
    switch (end) {
    case End::Kill:
        ::raise(SIGKILL);
        break;
    case End::Segfault:
        ::raise(SIGSEGV);
        break;
    case End::Abort:
        std::abort();
    case End::NormalClose:
        guard->closed();
        ::close(fd);
        guard.reset();
        ::_exit(0);
    }
    ::_exit(102);
}

} // namespace

Q_DECLARE_METATYPE(End)

class tst_LineGuard : public QObject
{
    Q_OBJECT

private slots:
    void endingCompletesTheFrameThenSwitchesOff_data();
    void endingCompletesTheFrameThenSwitchesOff();
};

void tst_LineGuard::endingCompletesTheFrameThenSwitchesOff_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("signal"); // 0: a normal exit
    const QByteArray cut("\x07\x07\x07\x08", 4); // a whole frame and a third of the next
    const QByteArray whole("\x07\x07\x07", 3);
    // SIGKILL: no handler runs; the guardian opens the device by name.
    QTest::newRow("killed-mid-frame") << End::Kill << cut << QByteArray(5, '\0') << SIGKILL;
    QTest::newRow("killed-between-frames") << End::Kill << whole << QByteArray(3, '\0') << SIGKILL;
    // A crash: the handler writes through the open descriptor, then the signal takes its course.
    QTest::newRow("segfault-mid-frame") << End::Segfault << cut << QByteArray(5, '\0') << SIGSEGV;
    QTest::newRow("abort-mid-frame") << End::Abort << cut << QByteArray(5, '\0') << SIGABRT;
    // The program closed the port itself: nobody adds a byte.
    QTest::newRow("normal-close") << End::NormalClose << whole << QByteArray() << 0;
}

void tst_LineGuard::endingCompletesTheFrameThenSwitchesOff()
{
    QFETCH(End, end);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, after);
    QFETCH(int, signal);

    Pty pty;
    QVERIFY(pty.isValid());
    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        runChild(QFile::encodeName(pty.slavePath()), written, end, report[1]);
    }
    ::close(report[1]);
    pid_t guardian = 0;
    const bool reported = ::read(report[0], &guardian, sizeof guardian) == sizeof guardian;
    ::close(report[0]);

    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    const auto endedAt = std::chrono::steady_clock::now();
    QVERIFY(reported);
    if (signal == 0) {
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    } else {
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);
    }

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

    // No guardian outlives its ending.
    QTRY_VERIFY_WITH_TIMEOUT(processes::ended(guardian), 5000);
}

QTEST_GUILESS_MAIN(tst_LineGuard)
#include "tst_lineguard.moc"
