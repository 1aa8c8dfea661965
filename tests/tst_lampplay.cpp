// SPDX-License-Identifier: MIT
// lamp-play, the player with no window, run as a service runs it: its bytes against the
// window's, its stop and reload signals, --watch, --loops, and its start-up errors.
#include "platform/SerialLocks.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/LockFolders.h"
#include "support/Processes.h"
#include "support/RefusedOpens.h"
#include "support/StableName.h"
#include "support/TestWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// Channel lines the value rules change, so that both players must apply the same ones.
const QByteArray kPattern = "# the same rules\n@5\n11111111\n12\n1x\n\n@5.9\n111111111\n0\n101\n\n"
                            "@0\n\n10\n11\n";
const QByteArray kOnes = "@5\n1\n1\n1\n";
const QByteArray kTwos = "@5\n10\n10\n10\n";

void replace(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class tst_LampPlay : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void playsTheSameBytesAsTheWindow();
    void anyEndSwitchesLampsOff_data();
    void anyEndSwitchesLampsOff();
    void waitsForAMissingPort();
    void resumesOnARepluggedPort();
    void reloads_data();
    void reloads();
    void failedReloadKeepsPlaying();
    void warnsAsTheCheckerDoes();
    void reloadBeyondTheMemoryKeepsPlaying();
    void startUpErrorsWriteNothing_data();
    void startUpErrorsWriteNothing();
    void refusedOpensAreToldForWhatTheyAre_data();
    void refusedOpensAreToldForWhatTheyAre();
    void lockFoldersAreThoseQtUses_data();
    void lockFoldersAreThoseQtUses();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_LampPlay::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_LampPlay::playsTheSameBytesAsTheWindow()
{
    const QString path = files->write(kPattern);
    LampPlay play;
    QVERIFY(play.start({"--loops", "2", path}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);

    // The window, ticked by hand through the same two passes.
    TestWindow t;
    t.load(path);
    frmMainAccess::timer(*t.window).setEnabled(false);
    for (qsizetype tick = 0; tick < 2 * frmMainAccess::strFrames(*t.window).size(); ++tick)
        frmMainAccess::tick(*t.window);
    frmMainAccess::close(*t.window);
    const QByteArray window = t.pty.read();

    QCOMPARE(play.wire, window);
    QCOMPARE(play.wire.size(), 3 + 2 * 3 * 3 + 3);
    QVERIFY2(play.errors.contains("3 frames, 1 comment"), play.errors.constData());
}

void tst_LampPlay::anyEndSwitchesLampsOff_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stops");
    // The stop signals: lamp-play switches the lamps off and ends with status 0.
    QTest::newRow("sigterm") << SIGTERM << true;
    QTest::newRow("sigint") << SIGINT << true;
    // A crash: its handler does it, and the crash keeps its signal.
    QTest::newRow("sigsegv") << SIGSEGV << false;
    QTest::newRow("sigabrt") << SIGABRT << false;
    // No handler sees SIGKILL: the guardian does it.
    QTest::newRow("sigkill") << SIGKILL << false;
}

void tst_LampPlay::anyEndSwitchesLampsOff()
{
    QFETCH(int, signal);
    QFETCH(bool, stops);
    LampPlay play;
    play.process.setChildProcessModifier([] {
        const rlimit noCore {0, 0}; // the crash is the test's, its core dump of no use
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    QVERIFY(play.start({files->write(kOnes)}));
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    const QList<qint64> guardians = processes::children(play.process.processId());
    QCOMPARE(guardians.size(), 1);

    QElapsedTimer sent;
    sent.start();
    ::kill(pid_t(play.process.processId()), signal);
    QVERIFY(play.waitFor(QByteArray("\x01\0\0\0", 4), 5s));
    qInfo("all-off bytes on the line %lld ms after %s", sent.elapsed(), strsignal(signal));
    QVERIFY(play.finish());
    if (stops) {
        QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(play.process.exitCode(), 0);
        QVERIFY2(play.errors.contains("lamps off"), play.errors.constData());
    } else {
        QCOMPARE(play.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(play.process.exitCode(), signal);
    }

    // The all-off bytes at start, whole frames, the all-off bytes at the end, and nothing after.
    play.wire += play.pty.read(300ms);
    QCOMPARE(play.wire.size() % 3, 0);
    QVERIFY(play.wire.startsWith(QByteArray(3, '\0')));
    QCOMPARE(play.wire.count('\0'), 6);
    QVERIFY(play.wire.endsWith(QByteArray("\x01\0\0\0", 4)));
    // And no guardian is left behind.
    QTRY_VERIFY_WITH_TIMEOUT(processes::ended(guardians[0]), 5000);
}

void tst_LampPlay::waitsForAMissingPort()
{
    StableName name;
    QVERIFY(name.isValid());
    LampPlay play;
    QVERIFY(play.start({"--port", name.path(), files->write(kOnes)}));
    QVERIFY(play.waitForMessage("waiting for " + QFile::encodeName(name.path())));

    // Waiting spans several tries and costs next to nothing: a busy loop would use it all.
    const qint64 before = processes::cpuTicks(play.process.processId());
    QTest::qWait(1500);
    const qint64 used = processes::cpuTicks(play.process.processId()) - before;
    qInfo("CPU while waiting: %lld of %ld clock ticks", used, 3 * ::sysconf(_SC_CLK_TCK) / 2);
    QVERIFY2(used < ::sysconf(_SC_CLK_TCK) / 2, qPrintable(QString::number(used)));

    // Plugged in: set up as at start, all-off first, then the frames.
    QVERIFY(name.pointAt(play.pty.slavePath()));
    QVERIFY(play.waitFor(QByteArray("\0\0\0\x01\x01\x01", 6)));
    QVERIFY(play.wire.startsWith(QByteArray(3, '\0')));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("appeared"), play.errors.constData());
}

void tst_LampPlay::resumesOnARepluggedPort()
{
    // Frames whose three bytes are equal and differ from frame to frame.
    const QString path = files->write("@100\n1\n1\n1\n\n@100\n10\n10\n10\n\n@100\n11\n11\n11\n");
    StableName name;
    LampPlay play;
    QVERIFY(name.pointAt(play.pty.slavePath()));
    QVERIFY(play.start({"--port", name.path(), path}));
    QVERIFY(play.waitFor("\x02\x02\x02"));

    play.pty.closeMaster(); // unplugged
    name.remove();
    QVERIFY2(play.waitForMessage("lost"), play.errors.constData());
    Pty replugged;
    QTest::qWait(300);
    QElapsedTimer plugged;
    plugged.start();
    QVERIFY(name.pointAt(replugged.slavePath()));
    QByteArray wire;
    const QDeadlineTimer deadline(10s);
    while (wire.size() < 3 && !deadline.hasExpired())
        wire += replugged.read(5ms, 50ms);
    qInfo("first frame %lld ms after the device was back", plugged.elapsed());
    QVERIFY(play.waitForMessage("is back"));
    wire += replugged.read(350ms, 2s);
    play.process.terminate();
    QVERIFY(play.finish());
    wire += replugged.read();

    // The frame due at once, no all-off in between, whole frames, then the all-off bytes.
    QVERIFY(wire.size() >= 9);
    QVERIFY(wire[0] != '\0');
    QCOMPARE(wire.size() % 3, 0);
    for (qsizetype i = 0; i < wire.size(); i += 3)
        QVERIFY(wire[i] == wire[i + 1] && wire[i] == wire[i + 2]);
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
    // One line when it went, one when it came back, however many tries came between.
    QCOMPARE(play.errors.count(" lost ("), 1);
    QCOMPARE(play.errors.count("is back: playing on"), 1);
}

void tst_LampPlay::reloads_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("sighup") << "sighup";
    QTest::newRow("watch-written-in-place") << "write";
    QTest::newRow("watch-renamed-over") << "rename";
}

void tst_LampPlay::reloads()
{
    QFETCH(QString, how);
    const QString path = files->write("pattern.txt", kOnes);
    LampPlay play;
    QVERIFY(play.start(how == u"sighup" ? QStringList {path} : QStringList {"--watch", path}));
    QVERIFY(play.waitFor("\x01\x01\x01"));

    if (how == u"rename") {
        const QString fresh = files->write("pattern.txt.new", kTwos);
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData())
            == 0);
    } else {
        replace(path, kTwos);
    }
    if (how == u"sighup")
        ::kill(pid_t(play.process.processId()), SIGHUP);
    QVERIFY(play.waitFor("\x02\x02\x02"));

    // Watching goes on after the first change, renamed over or not.
    if (how != u"sighup") {
        replace(path, kOnes);
        QVERIFY(play.waitFor("\x02\x02\x02\x01\x01\x01"));
    }
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    // Whole frames only, from the first byte to the all-off bytes.
    QCOMPARE(play.wire.size() % 3, 0);
    QVERIFY2(play.errors.contains("reloading"), play.errors.constData());
}

void tst_LampPlay::failedReloadKeepsPlaying()
{
    const QString path = files->write("pattern.txt", kOnes);
    LampPlay play;
    QVERIFY(play.start({path}));
    QVERIFY(play.waitFor("\x01\x01\x01"));
    replace(path, "# no frames any more\n");
    ::kill(pid_t(play.process.processId()), SIGHUP);
    QTest::qWait(100);
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QVERIFY2(play.errors.contains("cannot reload"), play.errors.constData());
    QVERIFY(!play.wire.contains('\x02'));
}

void tst_LampPlay::warnsAsTheCheckerDoes()
{
    // 25 frames, each with an empty first channel line: 25 warnings, of which 20 are printed.
    const QString path = files->write(QByteArray("@2\n\n1\n1\n\n").repeated(25));
    LampPlay play;
    QVERIFY(play.start({"--loops", "1", path}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    const QByteArray first = QFile::encodeName(path) + ":2: warning: channel 1 of frame 1 is empty";
    QVERIFY2(play.errors.contains(first), play.errors.constData());
    QCOMPARE(play.errors.count(": warning: "), 20);
    QVERIFY2(play.errors.contains("5 more warnings"), play.errors.constData());
}

void tst_LampPlay::reloadBeyondTheMemoryKeepsPlaying()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    const QString path = files->write("pattern.txt", kOnes);
    LampPlay play;
    play.addressSpace = qint64(1) << 28;
    QVERIFY(play.start({path}));
    QVERIFY(play.waitFor("\x01\x01\x01"));

    // 100 MB of frames: loading them needs more than the quarter gigabyte lamp-play may use.
    QByteArray big;
    big.reserve(100'000'100);
    while (big.size() < 100'000'000)
        big += "# a frame\n@20\n10\n10\n10\n\n";
    replace(path, big);
    big = {};
    ::kill(pid_t(play.process.processId()), SIGHUP);
    QTest::qWait(500);
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("too large for the memory left"), play.errors.constData());
    QVERIFY(!play.wire.contains('\x02'));
}

void tst_LampPlay::startUpErrorsWriteNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing-file") << QStringList {"missing.txt"} << 1 << "no such file";
    QTest::newRow("folder") << QStringList {"."} << 1 << "not a normal file";
    QTest::newRow("no-frames") << QStringList {"comments.txt"} << 1 << "holds no frame";
    QTest::newRow("no-file-named") << QStringList {} << 2 << "Usage:";
    QTest::newRow("two-files") << QStringList {"ones.txt", "ones.txt"} << 2 << "Usage:";
    QTest::newRow("unknown-option") << QStringList {"--fast", "ones.txt"} << 2 << "Usage:";
    QTest::newRow("loops-zero") << QStringList {"--loops", "0", "ones.txt"} << 2 << "--loops";
    QTest::newRow("port-not-a-terminal")
        << QStringList {"--port", "./ones.txt", "ones.txt"} << 1 << "not a terminal";
}

void tst_LampPlay::startUpErrorsWriteNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    files->write("ones.txt", kOnes);
    files->write("comments.txt", "# only a comment\n");

    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    QVERIFY(play.start(arguments));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), status);
    QVERIFY2(play.errors.contains(says.toUtf8()), play.errors.constData());
    QVERIFY2(play.errors.startsWith("lamp-play: "), play.errors.constData());
    QCOMPARE(play.wire, QByteArray());
}

void tst_LampPlay::refusedOpensAreToldForWhatTheyAre_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("thereAtStart");
    QTest::addColumn<QString>("says"); // %1: the port, %2: the other player's process
    // A port the system refuses is told as such, with what to check, not as one in use.
    QTest::newRow("not-permitted-at-start")
        << "not-permitted" << true
        << "cannot open %1: operation not permitted: the system refuses this device";
    // Another player has it by another name (a by-id link and the device's own name): kept out,
    // root too, and told who has it. Waited for, every try is refused: said once, and the wait
    // goes on.
    QTest::newRow("in-use-by-another-player-at-start")
        << "in-use" << true
        << "cannot open %1: in use by lamp-play (process %2), which has the same device open";
    QTest::newRow("in-use-by-another-player-when-it-appears")
        << "in-use" << false
        << "%1 is there, but every try to open it is refused: in use by lamp-play (process %2)";
}

void tst_LampPlay::refusedOpensAreToldForWhatTheyAre()
{
    QFETCH(QString, refusal);
    QFETCH(bool, thereAtStart);
    QFETCH(QString, says);
    if (refusal == u"not-permitted" && !refusedOpens::available())
        QSKIP("no seccomp filter for this machine's calls here");
    StableName name;
    QVERIFY(name.isValid());
    LampPlay play;
    if (thereAtStart)
        QVERIFY(name.pointAt(play.pty.slavePath()));
    if (refusal == u"not-permitted") {
        play.inChild = [] {
            if (!refusedOpens::refuse())
                ::_exit(refusedOpens::kNoFilter);
        };
    }
    // The other player has the device by its own name, so no lock file is shared.
    QProcess first;
    if (refusal == u"in-use") {
        first.start(QStringLiteral(LAMP_PLAY),
            {"--port", play.pty.slavePath(), files->write("ones.txt", kOnes)});
        QVERIFY(first.waitForStarted());
        QVERIFY(play.waitFor("\x01\x01\x01"));
    }
    QVERIFY(play.start({"--port", name.path(), files->write("twos.txt", kTwos)}));
    QString expected = says.arg(name.path());
    if (expected.contains(u"%2"))
        expected = expected.arg(first.processId());
    const QByteArray told = expected.toUtf8();
    if (thereAtStart) {
        QVERIFY(play.finish());
        if (play.process.exitCode() == refusedOpens::kNoFilter && play.errors.isEmpty())
            QSKIP("no seccomp filter can be set up here");
        QCOMPARE(play.process.exitCode(), 1);
        QVERIFY2(play.errors.contains(told), play.errors.constData());
        if (refusal == u"not-permitted") {
            QVERIFY2(play.errors.contains("DeviceAllow="), play.errors.constData());
            QVERIFY2(!play.errors.contains("in use"), play.errors.constData());
        }
    } else {
        QVERIFY2(play.waitForMessage("waiting for"), play.errors.constData());
        QVERIFY(name.pointAt(play.pty.slavePath()));
        QVERIFY2(play.waitForMessage(told), play.errors.constData());
        // Two more tries at the slowest pace are refused too, and told no more.
        QTest::qWait(4500);
        QCOMPARE(play.process.state(), QProcess::Running);
        play.process.terminate();
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 0);
        QCOMPARE(play.errors.count("refused"), 1);
    }
    if (refusal == u"in-use") {
        first.terminate();
        QVERIFY(first.waitForFinished());
    }
    play.wire += play.pty.read();
    QVERIFY2(!play.wire.contains('\x02'), "the second player reached the lamp");
}

namespace {

// Qt Serial Port's folders for lock files, in its order (Qt 6, Unix); the last is the temporary
// folder, here the one given.
QStringList qtLockFolders(const QString &temporary)
{
    return {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
        "/var/lock/lockdev", "/run/lock", temporary};
}

} // namespace

void tst_LampPlay::lockFoldersAreThoseQtUses_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("folder"); // where another program holds the port, in Qt's list
    QTest::addColumn<QString>("says"); // %1: Qt's first folder, %2: the holder's one
    // Nothing holds the port: each is told for what it is, not as "in use".
    QTest::newRow("every-lock-folder-read-only")
        << "all-read-only" << -1 << "no folder for its lock file can be written (";
    QTest::newRow("lock-folder-full") << "first-full" << -1 << "the lock folder %1 is full";
    // With the folders before it read-only, Qt takes its lock in each folder of its list in turn
    // (those this machine has), and another program's lock there is found and kept.
    const QStringList folders = qtLockFolders(QStringLiteral("$TMPDIR"));
    QStringList seen;
    for (int i = 0; i < folders.size(); ++i) {
        const QFileInfo info(folders[i]);
        const bool temporary = i == folders.size() - 1;
        if (!temporary
            && (!info.isDir() || !info.isWritable() || seen.contains(info.canonicalFilePath())))
            continue;
        seen += info.canonicalFilePath();
        QTest::addRow("another-programs-lock-in-%s", qPrintable(folders[i]))
            << "held" << i << "in use by sleep (process %3), which holds the lock file %2/";
    }
}

void tst_LampPlay::lockFoldersAreThoseQtUses()
{
    QFETCH(QString, change);
    QFETCH(int, folder);
    QFETCH(QString, says);
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QStringList qtFolders = qtLockFolders(temporary.path());
    LampPlay play;
    const QString lock = platform::serialLockFile(play.pty.slavePath());
    const QString first = QFileInfo(lock).path();
    QVERIFY2(qtFolders.contains(first), qPrintable(first));

    QList<lockFolders::Folder> changed;
    const auto add = [&changed](const QString &path, lockFolders::Change how) {
        if (const auto each = lockFolders::folder(path, how))
            changed += *each;
    };
    QString target;
    if (change == u"all-read-only") {
        for (const QString &each : qtFolders)
            add(each, lockFolders::Change::ReadOnly);
    } else if (change == u"first-full") {
        add(first, lockFolders::Change::Full);
    } else {
        target = qtFolders[folder];
        const QString real = QFileInfo(target).canonicalFilePath();
        for (const QString &each : qtFolders.mid(0, folder))
            if (QFileInfo(each).canonicalFilePath() != real)
                add(each, lockFolders::Change::ReadOnly);
        add(target, lockFolders::Change::Writable); // it may lie in one made read-only
    }
    play.inChild = lockFolders::inChild(changed);

    QProcess holder;
    QString held;
    if (!target.isEmpty()) {
        holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        held = target + u'/' + QFileInfo(lock).fileName();
        QFile file(held);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(held));
        file.write(QByteArray::number(holder.processId()).rightJustified(10, ' ') + '\n');
    }
    // lamp-play's temporary folder, the last of Qt's list.
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const bool started = play.start({files->write(kOnes)});
    qputenv("TMPDIR", savedTemporary);
    const bool ended = started && play.finish();
    const bool heldKept = held.isEmpty() || QFile::exists(held);
    if (!held.isEmpty())
        QFile::remove(held);
    const qint64 holderProcess = holder.processId();
    holder.kill();
    holder.waitForFinished();
    QVERIFY(ended);
    if (play.process.exitCode() == lockFolders::kNoNamespace && play.errors.isEmpty())
        QSKIP("no mount namespace can be made here (a user namespace, for a normal user)");

    QCOMPARE(play.process.exitCode(), 1);
    const QString expected = QString(says)
                                 .replace(QStringLiteral("%1"), first)
                                 .replace(QStringLiteral("%2"), target)
                                 .replace(QStringLiteral("%3"), QString::number(holderProcess));
    QVERIFY2(play.errors.contains(expected.toUtf8()), play.errors.constData());
    QVERIFY2(!play.errors.contains("in use by another program"), play.errors.constData());
    QVERIFY(heldKept);
    QCOMPARE(play.wire, QByteArray());
}

QTEST_MAIN(tst_LampPlay)
#include "tst_lampplay.moc"
