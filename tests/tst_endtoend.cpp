// SPDX-License-Identifier: MIT
// The built program, run as a user runs it: on a pseudo-terminal, stopped by a signal.
#include "support/Processes.h"
#include "support/Pty.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void anyEndSwitchesLampsOff_data();
    void anyEndSwitchesLampsOff();
    void stopOutlastsASignalStorm_data();
    void stopOutlastsASignalStorm();
    void aLogNobodyReadsChangesNothing();
    void tooFewDescriptorsIsAStartUpError_data();
    void tooFewDescriptorsIsAStartUpError();
    void commandLineWithoutADisplay_data();
    void commandLineWithoutADisplay();
    void fileOnTheCommandLinePlays();
    void fileBeyondTheMemoryChangesNothing_data();
    void fileBeyondTheMemoryChangesNothing();
};

void tst_EndToEnd::anyEndSwitchesLampsOff_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<QString>("to"); // whom the signal is sent
    // The stop signals close the window: status 0.
    QTest::newRow("sigterm") << SIGTERM << true << "player";
    QTest::newRow("sigint") << SIGINT << true << "player";
    QTest::newRow("sighup") << SIGHUP << true << "player";
    // A crash keeps its signal; SIGKILL leaves it to the guardian, which is in no group of the
    // window's, and is replaced when it was killed first.
    QTest::newRow("sigsegv") << SIGSEGV << false << "player";
    QTest::newRow("sigabrt") << SIGABRT << false << "player";
    QTest::newRow("sigkill") << SIGKILL << false << "player";
    QTest::newRow("sigkill-process-group") << SIGKILL << false << "group";
    QTest::newRow("guardian-killed-then-sigkill") << SIGKILL << false << "guardian-first";
}

void tst_EndToEnd::anyEndSwitchesLampsOff()
{
    QFETCH(int, signal);
    QFETCH(bool, stops);
    QFETCH(QString, to);
    Pty pty;
    QVERIFY(pty.isValid());

    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.setChildProcessModifier([] {
        ::setpgid(0, 0); // a group of its own, as a shell's job is
        const rlimit noCore {0, 0}; // the crash is the test's, its core dump of no use
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    player.start(LAMP_PLAYER, {"--port", pty.slavePath()});
    QVERIFY(player.waitForStarted(10000));

    QByteArray start;
    for (int i = 0; i < 100 && start.size() < 3; ++i)
        start += pty.read(100ms, 100ms);
    QCOMPARE(start, QByteArray(3, '\0'));
    const pid_t pid = pid_t(player.processId());
    QList<qint64> guardians = processes::children(pid);
    QCOMPARE(guardians.size(), 1);
    qint64 guardian = guardians[0];
    if (to == u"guardian-first") {
        ::kill(pid_t(guardian), SIGKILL);
        QTRY_VERIFY(processes::statFields(guardian).isEmpty()); // reaped
        QTRY_COMPARE((guardians = processes::children(pid)).size(), 1);
        QVERIFY(guardians[0] != guardian);
        guardian = guardians[0];
    }

    ::kill(to == u"group" ? -pid : pid, signal);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), stops ? QProcess::NormalExit : QProcess::CrashExit);
    QCOMPARE(player.exitCode(), stops ? 0 : signal);
    // The all-off bytes, and nothing after them.
    QCOMPARE(pty.read(300ms), QByteArray(3, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(processes::ended(guardian), 5000);
}

void tst_EndToEnd::stopOutlastsASignalStorm_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("sighup") << SIGHUP;
    QTest::newRow("sigterm") << SIGTERM;
}

void tst_EndToEnd::stopOutlastsASignalStorm()
{
    QFETCH(int, signal);
    Pty pty;
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(LAMP_PLAYER,
        {"--port", pty.slavePath(), QStringLiteral(LAMP_TEST_DATA "/three-frames.txt")});
    QVERIFY(player.waitForStarted(10000));
    QByteArray wire;
    for (int i = 0; i < 100 && wire.size() < 3 + 9; ++i)
        wire += pty.read(100ms, 100ms);
    QVERIFY(wire.size() >= 3 + 9);

    // Stop signals a millisecond apart: the first closes the window, the others come while it
    // ends, and after.
    for (int i = 0; i < 200 && player.state() == QProcess::Running; ++i) {
        ::kill(pid_t(player.processId()), signal);
        ::usleep(1000);
    }
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    wire += pty.read(300ms);
    QCOMPARE(wire.size() % 3, 0);
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
}

void tst_EndToEnd::aLogNobodyReadsChangesNothing()
{
    // With no runtime folder named, the toolkit warns on stderr at start: a pipe whose reader
    // went away.
    int log[2];
    QVERIFY(::pipe2(log, O_CLOEXEC) == 0);
    Pty pty;
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    player.setProcessEnvironment(environment);
    player.setChildProcessModifier([&log] { ::dup2(log[1], STDERR_FILENO); });
    player.start(LAMP_PLAYER,
        {"--port", pty.slavePath(), QStringLiteral(LAMP_TEST_DATA "/three-frames.txt")});
    QVERIFY(player.waitForStarted(10000));
    ::close(log[0]);
    ::close(log[1]);
    QByteArray wire;
    for (int i = 0; i < 100 && wire.size() < 3 + 9; ++i)
        wire += pty.read(100ms, 100ms);
    QVERIFY(wire.size() >= 3 + 9);
    ::kill(pid_t(player.processId()), SIGTERM);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    wire += pty.read(300ms);
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
}

void tst_EndToEnd::tooFewDescriptorsIsAStartUpError_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("plays");
    // Too few for the toolkit's event loop once the port is open: it aborted the window.
    QTest::newRow("limit-9") << 9 << false;
    QTest::newRow("limit-32") << 32 << false;
    QTest::newRow("limit-64") << 64 << true;
}

void tst_EndToEnd::tooFewDescriptorsIsAStartUpError()
{
    QFETCH(int, limit);
    QFETCH(bool, plays);
    Pty pty;
    QProcess player;
    player.setChildProcessModifier([limit] {
        const rlimit descriptors {rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
        // Only stdin, stdout and stderr reach the window, whatever the test holds open.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    });
    player.start(LAMP_PLAYER,
        {"--port", pty.slavePath(), QStringLiteral(LAMP_TEST_DATA "/three-frames.txt")});
    QVERIFY(player.waitForStarted(10000));
    QByteArray wire;
    if (plays) {
        for (int i = 0; i < 100 && wire.size() < 3 + 9; ++i)
            wire += pty.read(100ms, 100ms);
        QVERIFY(wire.size() >= 3 + 9);
        ::kill(pid_t(player.processId()), SIGTERM);
    }
    QVERIFY(player.waitForFinished(10000));
    wire += pty.read(300ms);
    const QByteArray errors = player.readAllStandardError();
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), plays ? 0 : 1);
    if (plays) {
        QVERIFY(wire.endsWith(QByteArray(3, '\0')));
    } else {
        QVERIFY2(errors.contains("lamp-player: cannot start: too few file descriptors"),
            errors.constData());
        QCOMPARE(wire, QByteArray());
    }
}

void tst_EndToEnd::commandLineWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stdoutHas");
    QTest::addColumn<QByteArray>("stderrHas");
    QTest::newRow("help") << QStringList {"--help"} << 0 << QByteArray("--port") << QByteArray();
    QTest::newRow("version") << QStringList {"--version"} << 0 << QByteArray("lamp-player 1.")
                             << QByteArray();
    QTest::newRow("list-ports") << QStringList {"--list-ports"} << 0 << QByteArray()
                                << QByteArray();
    QTest::newRow("no-display") << QStringList {} << 1 << QByteArray()
                                << QByteArray("lamp-play plays a pattern without one");
    QTest::newRow("bad-option") << QStringList {"--fast"} << 2 << QByteArray()
                                << QByteArray("Usage:");
    // The fades are lamp-play's options, read the same way; the window starts dark with no
    // pattern and takes no --fade-in.
    QTest::newRow("fades-taken") << QStringList {"--fade-out", "2000", "--crossfade", "3600000"}
                                 << 1 << QByteArray()
                                 << QByteArray("lamp-play plays a pattern without one");
    QTest::newRow("fade-out-over-2-s")
        << QStringList {"--fade-out", "2500"} << 2 << QByteArray()
        << QByteArray("lamp-player: --fade-out: a fade lasts from 0 to 2000 ms: 2500");
    QTest::newRow("crossfade-not-a-number")
        << QStringList {"--crossfade", "slow"} << 2 << QByteArray()
        << QByteArray("--crossfade takes a number of milliseconds, not \"slow\"");
    QTest::newRow("no-fade-in") << QStringList {"--fade-in", "500"} << 2 << QByteArray()
                                << QByteArray("Unknown option 'fade-in'");
}

void tst_EndToEnd::commandLineWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, stdoutHas);
    QFETCH(QByteArray, stderrHas);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess player;
    player.setProcessEnvironment(environment);
    player.start(LAMP_PLAYER, arguments);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit); // no abort
    QCOMPARE(player.exitCode(), status);
    const QByteArray out = player.readAllStandardOutput();
    const QByteArray err = player.readAllStandardError();
    QVERIFY2(out.contains(stdoutHas), out.constData());
    QVERIFY2(err.contains(stderrHas), err.constData());
    if (status == 1)
        QCOMPARE(err.count('\n'), 1);
}

void tst_EndToEnd::fileOnTheCommandLinePlays()
{
    Pty pty;
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(LAMP_PLAYER,
        {"--port", pty.slavePath(), QStringLiteral(LAMP_TEST_DATA "/three-frames.txt")});
    QVERIFY(player.waitForStarted(10000));
    QByteArray wire;
    for (int i = 0; i < 100 && wire.size() < 3 + 9; ++i)
        wire += pty.read(100ms, 100ms);
    ::kill(pid_t(player.processId()), SIGTERM);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(wire.left(12), QByteArray("\0\0\0\xff\0\x01\0\x02\x03\x05\x08\0", 12));
}

void tst_EndToEnd::fileBeyondTheMemoryChangesNothing_data()
{
    QTest::addColumn<int>("fileMb");
    QTest::addColumn<int>("capMb"); // the window's address space
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("mayPlay"); // else the file is refused
    // 100 MB of frames, a comment each, loaded at start. Half a gigabyte is not enough. A
    // gigabyte is about what the load takes: the window either plays the file or refuses it,
    // and it never crashes (it did, in the toolkit's threads, when the load left them nothing).
    QTest::newRow("100-mb-in-512-mb") << 100 << 512 << 1 << false;
    QTest::newRow("100-mb-in-1-gb") << 100 << 1024 << 3 << true;
    // A cap the window starts under, but that may not leave the toolkit its margin after any
    // load: a file of one frame is refused then, and that must be said as well.
    QTest::newRow("one-frame-in-170-mb") << 0 << 170 << 1 << true;
}

void tst_EndToEnd::fileBeyondTheMemoryChangesNothing()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    QFETCH(int, fileMb);
    QFETCH(int, capMb);
    QFETCH(int, runs);
    QFETCH(bool, mayPlay);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray frame = "# a frame\n@20\n10\n10\n10\n\n";
        const QByteArray chunk = frame.repeated(1'000'000 / frame.size());
        QVERIFY(file.write(frame) == frame.size());
        while (file.size() < qint64(fileMb) * 1'000'000)
            QVERIFY(file.write(chunk) == chunk.size());
    }
    for (int run = 0; run < runs; ++run) {
        Pty pty;
        QProcess player;
        const rlimit limit {rlim_t(capMb) << 20, rlim_t(capMb) << 20};
        player.setChildProcessModifier([limit] {
            ::setrlimit(RLIMIT_AS, &limit);
            const rlimit noCore {0, 0}; // a crash is the test's failure, its core dump of no use
            ::setrlimit(RLIMIT_CORE, &noCore);
        });
        player.start(LAMP_PLAYER, {"--port", pty.slavePath(), path});
        QVERIFY(player.waitForStarted(10000));
        // The lamps off at start, then frames once the load is done, or nothing if it is refused.
        QByteArray wire;
        for (int i = 0; i < 100 && wire.size() < 3; ++i)
            wire += pty.read(100ms, 100ms);
        const auto running = [&player] { return !player.waitForFinished(1); };
        for (int i = 0; i < 150 && wire.size() <= 3 && running(); ++i)
            wire += pty.read(100ms, 100ms);
        wire += pty.read(300ms);
        QVERIFY2(running(), "the window ended by itself");

        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(10000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        wire += pty.read();
        const QByteArray errors = player.readAllStandardError();
        qInfo("run %d: %s", run + 1, wire.size() > 6 ? "played" : "refused");
        QCOMPARE(wire.size() % 3, 0);
        QVERIFY(wire.startsWith(QByteArray(3, '\0')));
        QVERIFY(wire.endsWith(QByteArray(3, '\0')));
        // Played, the file's frames are its bytes (2, 2, 2); refused, nothing but the lamps off
        // at start and at the end.
        if (wire.size() > 6 && mayPlay) {
            QCOMPARE(wire.mid(3, 3), QByteArray(3, '\x02'));
        } else {
            QCOMPARE(wire, QByteArray(6, '\0'));
            // Refused, and the user is told why.
            QVERIFY2(errors.contains(path.toLocal8Bit() + " does not fit in the memory left"),
                errors.constData());
        }
    }
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
