// SPDX-License-Identifier: MIT
// lamp-play, the player with no window, run as a service runs it: its bytes against the
// window's, its stop and reload signals, --watch, --loops, --sync, and its start-up errors.
#include "pattern/PatternFormat.h"
#include "platform/PortList.h"
#include "platform/SerialLocks.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/LockFolders.h"
#include "support/Processes.h"
#include "support/Ramp.h"
#include "support/RefusedOpens.h"
#include "support/StableName.h"
#include "support/TestWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/close_range.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Channel lines the value rules change, so that both players must apply the same ones.
const QByteArray kPattern = "# the same rules\n@5\n11111111\n12\n1x\n\n@5.9\n111111111\n0\n101\n\n"
                            "@0\n\n10\n11\n";
const QByteArray kOnes = "@5\n1\n1\n1\n";
const QByteArray kTwos = "@5\n10\n10\n10\n";
// Full on for 10 s: within a fade no frame of the pattern's own comes.
const QByteArray kFull = "@10000\n11111111\n11111111\n11111111\n";
// A fade of a second or two shows a good part of the 255 levels; a cut shows none.
constexpr int kFewestSteps = 8;

void replace(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// One frame of 5 ms whose three bytes are value.
QByteArray steady(int value)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return "@5\n" + channel + channel + channel;
}

// The folder a watch test plays in, and what its changes keep alive.
struct Scene
{
    QString at(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QList<std::shared_ptr<QFile>> kept; // files held open, as an editor or a backup may
};

using Step = std::function<bool(Scene &)>; // false when it could not be made
using Steps = QList<Step>;

// One change to what the played path names.
struct Change
{
    Step make;
    int plays; // the frame's byte once it is reloaded; 0: nothing playable, what played goes on
};
using Changes = QList<Change>;

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A new file renamed over name, as editors save.
Step savedOver(const QString &name, int value)
{
    return [=](Scene &scene) {
        return write(scene.at(name + ".new"), steady(value))
            && renameOver(scene.at(name + ".new"), scene.at(name));
    };
}

Step writtenInPlace(const QString &name, int value)
{
    return [=](Scene &scene) { return write(scene.at(name), steady(value)); };
}

// 60 MB of `frame` over and over: reading it takes a second or more, far longer than a stop may
// wait.
void writeLarge(const QString &path, const QByteArray &frame)
{
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    const QByteArray chunk = frame.repeated(1'000'000 / frame.size());
    while (big.size() < 60'000'000)
        QCOMPARE(big.write(chunk), chunk.size());
}

} // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Changes)

class tst_LampPlay : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void playsTheSameBytesAsTheWindow();
    void anyEndSwitchesLampsOff_data();
    void anyEndSwitchesLampsOff();
    void guardianKilledAgainAndAgain();
    void stopOutlastsASignalStorm_data();
    void stopOutlastsASignalStorm();
    void aLogNobodyReadsChangesNothing_data();
    void aLogNobodyReadsChangesNothing();
    void tooFewDescriptorsIsAStartUpError_data();
    void tooFewDescriptorsIsAStartUpError();
    void waitsForAMissingPort();
    void waitingNamesThePortsThere_data();
    void waitingNamesThePortsThere();
    void loopsThatNeverReachTheDeviceFail_data();
    void loopsThatNeverReachTheDeviceFail();
    void resumesOnARepluggedPort();
    void reloads_data();
    void reloads();
    void watchFollowsWhatThePathNames_data();
    void watchFollowsWhatThePathNames();
    void watchSaysWhatItCannotWatch();
    void stopGivesUpAReload_data();
    void stopGivesUpAReload();
    void stopDuringTheFirstLoadWritesNothing();
    void reloadsWithoutThreads();
    void failedReloadKeepsPlaying();
    void warnsAsTheCheckerDoes();
    void warnsOfAByteOrderMark();
    void warningsFollowTheFirstFrame();
    void reloadBeyondTheMemoryKeepsPlaying();
    void endlessAndOversizedFilesAreRefused_data();
    void endlessAndOversizedFilesAreRefused();
    void warningsOnEveryFrameAreNotHeld();
    void peakMemoryWithinHalfTheFileAgain_data();
    void peakMemoryWithinHalfTheFileAgain();
    void levelOptionsDimTheBytes_data();
    void levelOptionsDimTheBytes();
    void fadeOptions_data();
    void fadeOptions();
    void startUpErrorsWriteNothing_data();
    void startUpErrorsWriteNothing();
    void aFileDeniedNamesTheUser_data();
    void aFileDeniedNamesTheUser();
    void lampsOffOnce_data();
    void lampsOffOnce();
    void refusedOpensAreToldForWhatTheyAre_data();
    void refusedOpensAreToldForWhatTheyAre();
    void lockFoldersAreThoseQtUses_data();
    void lockFoldersAreThoseQtUses();
    void aLateSyncedPlayerJoinsTheFrameDueNow_data();
    void aLateSyncedPlayerJoinsTheFrameDueNow();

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
    QTest::addColumn<QString>("to"); // whom the signal is sent
    // The stop signals: lamp-play switches the lamps off and ends with status 0.
    QTest::newRow("sigterm") << SIGTERM << true << "player";
    QTest::newRow("sigint") << SIGINT << true << "player";
    // A crash: its handler does it, and the crash keeps its signal.
    QTest::newRow("sigsegv") << SIGSEGV << false << "player";
    QTest::newRow("sigabrt") << SIGABRT << false << "player";
    // No handler sees SIGKILL: the guardian does it, also when the kill is for the whole process
    // group, and when the guardian was killed first (a new one took its place).
    QTest::newRow("sigkill") << SIGKILL << false << "player";
    QTest::newRow("sigkill-process-group") << SIGKILL << false << "group";
    QTest::newRow("sigterm-process-group") << SIGTERM << true << "group";
    QTest::newRow("guardian-killed-then-sigkill") << SIGKILL << false << "guardian-first";
}

void tst_LampPlay::anyEndSwitchesLampsOff()
{
    QFETCH(int, signal);
    QFETCH(bool, stops);
    QFETCH(QString, to);
    LampPlay play;
    play.inChild = [] {
        ::setpgid(0, 0); // a group of its own, as a shell's job is
        const rlimit noCore {0, 0}; // the crash is the test's, its core dump of no use
        ::setrlimit(RLIMIT_CORE, &noCore);
    };
    QVERIFY(play.start({files->write(kOnes)}));
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    const pid_t pid = pid_t(play.process.processId());
    QList<qint64> guardians = processes::children(pid);
    QCOMPARE(guardians.size(), 1);

    if (to == u"guardian-first") {
        // Noticed at once, said once, reaped, and replaced.
        ::kill(pid_t(guardians[0]), SIGKILL);
        QVERIFY(play.waitForMessage("watches the line"));
        QCOMPARE(play.errors.count("guardian"), 1);
        QTRY_VERIFY(processes::statFields(guardians[0]).isEmpty());
        const QList<qint64> now = processes::children(pid);
        QCOMPARE(now.size(), 1);
        QVERIFY(now[0] != guardians[0]);
        guardians = now;
    }

    QElapsedTimer sent;
    sent.start();
    ::kill(to == u"group" ? -pid : pid, signal);
    QVERIFY(play.waitFor(QByteArray("\x01\0\0\0", 4), 5s));
    qInfo("all-off bytes on the line %lld ms after %s", sent.elapsed(), sigdescr_np(signal));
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

void tst_LampPlay::guardianKilledAgainAndAgain()
{
    LampPlay play;
    QVERIFY(play.start({files->write(kOnes)}));
    QVERIFY(play.waitFor("\x01\x01\x01"));
    const pid_t pid = pid_t(play.process.processId());
    const auto said = [&play](const QByteArray &text) {
        play.errors += play.process.readAllStandardError();
        return play.errors.count(text);
    };
    // Each one is reaped and replaced, a bounded number of times; then one line says what is
    // left.
    int kills = 0;
    for (QList<qint64> now = processes::children(pid); !now.isEmpty() && kills < 10;
         now = processes::children(pid)) {
        ::kill(pid_t(now[0]), SIGKILL);
        ++kills;
        QTRY_COMPARE(said("the guardian (process"), kills);
        QTRY_VERIFY(processes::statFields(now[0]).isEmpty());
    }
    QCOMPARE(kills, 4);
    QCOMPARE(said("playing unguarded"), 1);
    QCOMPARE(said("watches the line"), 3);
    // It plays on, and a stop still switches the lamps off.
    QVERIFY(play.waitFor("\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY(play.wire.endsWith(QByteArray(3, '\0')));
}

void tst_LampPlay::stopOutlastsASignalStorm_data()
{
    QTest::addColumn<int>("storm");
    QTest::addColumn<int>("stop");
    QTest::newRow("sigterm-among-sighups") << SIGHUP << SIGTERM;
    QTest::newRow("sigint-among-sighups") << SIGHUP << SIGINT;
    QTest::newRow("sigterm-among-sigints") << SIGINT << SIGTERM;
}

void tst_LampPlay::stopOutlastsASignalStorm()
{
    QFETCH(int, storm);
    QFETCH(int, stop);
    LampPlay play;
    QVERIFY(play.start({files->write(kOnes)}));
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));

    // Signals a millisecond apart, the stop in the middle: some come in one batch with the stop,
    // some after it, while the player ends.
    const auto pid = pid_t(play.process.processId());
    for (int i = 0; i < 200; ++i) {
        ::kill(pid, i == 100 ? stop : storm);
        ::usleep(1000);
    }
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.errors.count("stopped ("), 1);
    const QByteArray afterStop = play.errors.mid(play.errors.indexOf("stopped ("));
    QVERIFY2(
        !afterStop.contains("reloading") && !afterStop.contains("loaded"), play.errors.constData());
    // The all-off bytes at start and at the end, whole frames between, and nothing after.
    play.wire += play.pty.read(300ms);
    QCOMPARE(play.wire.size() % 3, 0);
    QCOMPARE(play.wire.count('\0'), 6);
    QVERIFY(play.wire.endsWith(QByteArray("\x01\0\0\0", 4)));
}

void tst_LampPlay::aLogNobodyReadsChangesNothing_data()
{
    QTest::addColumn<bool>("readerGone");
    QTest::newRow("reader-gone") << true; // writes fail with EPIPE
    QTest::newRow("reader-asleep") << false; // the pipe fills up
}

void tst_LampPlay::aLogNobodyReadsChangesNothing()
{
    QFETCH(bool, readerGone);
    // 20 warnings and more on each load: a few reloads fill a pipe of one page.
    const QString path = files->write(QByteArray("@5\n1\n1\n1\n# passed over\n").repeated(25));
    int log[2];
    QVERIFY(::pipe2(log, O_CLOEXEC) == 0);
    QVERIFY(::fcntl(log[1], F_SETPIPE_SZ, 4096) >= 0);
    LampPlay play;
    play.inChild = [&log] { ::dup2(log[1], STDERR_FILENO); };
    QVERIFY(play.start({path}));
    ::close(log[1]);
    if (readerGone)
        ::close(log[0]);
    QVERIFY(play.waitFor("\x01\x01\x01"));

    // Each reload says more than the pipe takes; the frames go on after each.
    for (int i = 0; i < 5; ++i) {
        ::kill(pid_t(play.process.processId()), SIGHUP);
        QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    }
    play.process.terminate();
    QVERIFY(play.finish());
    if (!readerGone)
        ::close(log[0]);
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    play.wire += play.pty.read(300ms);
    QCOMPARE(play.wire.size() % 3, 0);
    QVERIFY(play.wire.endsWith(QByteArray("\x01\0\0\0", 4)));
}

void tst_LampPlay::tooFewDescriptorsIsAStartUpError_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("plays");
    // Too few for the stop signals' descriptor once the port is open: a SIGHUP used to kill.
    QTest::newRow("limit-9") << 9 << false;
    QTest::newRow("limit-16") << 16 << false;
    QTest::newRow("limit-32") << 32 << false;
    QTest::newRow("limit-64") << 64 << true;
}

void tst_LampPlay::tooFewDescriptorsIsAStartUpError()
{
    QFETCH(int, limit);
    QFETCH(bool, plays);
    LampPlay play;
    play.inChild = [limit] {
        const rlimit descriptors {rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
        // Only stdin, stdout and stderr reach lamp-play, whatever the test holds open.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    };
    QVERIFY(play.start({files->write(kOnes)}));
    if (!plays) {
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(play.process.exitCode(), 1);
        QVERIFY2(play.errors.contains("lamp-play: cannot start: too few file descriptors"),
            play.errors.constData());
        QCOMPARE(play.wire, QByteArray());
        return;
    }
    QVERIFY(play.waitFor("\x01\x01\x01"));
    ::kill(pid_t(play.process.processId()), SIGHUP);
    QVERIFY(play.waitForMessage("reloading"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY(play.wire.endsWith(QByteArray("\x01\0\0\0", 4)));
}

void tst_LampPlay::waitsForAMissingPort()
{
    StableName name;
    QVERIFY(name.isValid());
    LampPlay play;
    QVERIFY(play.start({"--port", name.path(), files->write(kOnes)}));
    QVERIFY(play.waitForMessage("waiting for " + QFile::encodeName(name.path())));

    // Plugged in: said once, and played on.
    QVERIFY(name.pointAt(play.pty.slavePath()));
    QVERIFY(play.waitFor("\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("appeared"), play.errors.constData());
}

void tst_LampPlay::waitingNamesThePortsThere_data()
{
    QTest::addColumn<QString>("port"); // "stable": a stable name that leads nowhere yet
    QTest::addColumn<QString>("waitsFor"); // likewise
    const QString bare = QStringLiteral("ttyLampTest%1").arg(QCoreApplication::applicationPid());
    QTest::newRow("bare-name-is-in-dev") << bare << "/dev/" + bare;
    QTest::newRow("stable-name") << "stable"
                                 << "stable";
}

void tst_LampPlay::waitingNamesThePortsThere()
{
    QFETCH(QString, port);
    QFETCH(QString, waitsFor);
    StableName name;
    QVERIFY(name.isValid());
    if (port == u"stable")
        port = waitsFor = name.path();
    LampPlay play;
    QVERIFY(play.start({"--port", port, files->write(kOnes)}));
    QVERIFY2(play.waitForMessage("waiting for " + QFile::encodeName(waitsFor) + " ("),
        play.errors.constData());
    QVERIFY(play.waitForMessage("\n"));
    // This system's ports, as --list-ports finds them, or that there are none.
    const QByteArray line = play.errors.mid(play.errors.indexOf("waiting for "));
    const QString ports = platform::portsHere(platform::serialPorts());
    QVERIFY2(line.left(line.indexOf('\n')).endsWith(ports.toUtf8()), line.constData());
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
}

void tst_LampPlay::loopsThatNeverReachTheDeviceFail_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QString>("loops");
    QTest::addColumn<bool>("appears"); // the device, while the first frame plays
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("never-there-once")
        << kOnes << "1" << false << 1 << QByteArray("never appeared: the pattern played once");
    QTest::newRow("never-there-three-times")
        << kOnes << "3" << false << 1 << QByteArray("never appeared: the pattern played 3 times");
    QTest::newRow("appeared-on-the-way") << QByteArray("@4000\n1\n1\n1\n") << "1" << true << 0
                                         << QByteArray("stopped (played once), lamps off");
}

void tst_LampPlay::loopsThatNeverReachTheDeviceFail()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QString, loops);
    QFETCH(bool, appears);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    StableName name; // leads nowhere yet
    LampPlay play;
    QVERIFY(play.start({"--port", name.path(), "--loops", loops, files->write(pattern)}));
    if (appears) {
        QVERIFY(play.waitForMessage("waiting for"));
        QVERIFY(name.pointAt(play.pty.slavePath()));
    }
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(play.errors.contains(says), play.errors.constData());
    QCOMPARE(play.process.exitCode(), status);
    QCOMPARE(play.errors.contains("stopped ("), appears);
    QCOMPARE(play.wire.isEmpty(), !appears);
}

void tst_LampPlay::resumesOnARepluggedPort()
{
    // Three frames of 100 ms: the second on the wire shows that it plays.
    const QString path = files->write("@100\n1\n1\n1\n\n@100\n10\n10\n10\n\n@100\n11\n11\n11\n");
    StableName name;
    LampPlay play;
    QVERIFY(name.pointAt(play.pty.slavePath()));
    QVERIFY(play.start({"--port", name.path(), path}));
    QVERIFY(play.waitFor("\x02\x02\x02"));
    const QList<qint64> guardians = processes::children(play.process.processId());
    QCOMPARE(guardians.size(), 1);
    // The guardian holds the device the player has open, and nothing of it once it is lost.
    const auto guardianHolds = [&guardians](const QString &device) {
        const QStringList open = processes::openFiles(guardians[0]);
        return std::any_of(open.begin(), open.end(), [&device](const QString &file) {
            return file == device
                || file.startsWith(device + QStringLiteral(" (")); // " (deleted)" once gone
        });
    };
    QVERIFY(guardianHolds(play.pty.slavePath()));

    play.pty.closeMaster(); // unplugged
    name.remove();
    QVERIFY2(play.waitForMessage("lost"), play.errors.constData());
    QVERIFY(!guardianHolds(play.pty.slavePath()));
    Pty replugged;
    QVERIFY(name.pointAt(replugged.slavePath()));
    QByteArray wire;
    QTRY_VERIFY_WITH_TIMEOUT(!(wire += replugged.read(5ms, 50ms)).isEmpty(), 10000);
    QVERIFY(play.waitForMessage("is back"));
    QTRY_VERIFY(guardianHolds(replugged.slavePath()));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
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

void tst_LampPlay::watchFollowsWhatThePathNames_data()
{
    QTest::addColumn<QString>("played"); // in the scene's folder
    QTest::addColumn<Steps>("setUp"); // makes what it names at first, playing 1
    QTest::addColumn<Changes>("changes");

    const Steps aFile {writtenInPlace("pattern.txt", 1)};
    QTest::newRow("written-in-place")
        << "pattern.txt" << aFile
        << Changes {{writtenInPlace("pattern.txt", 2), 2}, {writtenInPlace("pattern.txt", 3), 3}};

    // The old file lives on: its watch tells of no end.
    const auto keptOpen = [](int value) {
        return [value](Scene &scene) {
            auto old = std::make_shared<QFile>(scene.at("pattern.txt"));
            scene.kept.append(old);
            return old->open(QIODevice::ReadOnly) && savedOver("pattern.txt", value)(scene);
        };
    };
    QTest::newRow("renamed-over-while-open")
        << "pattern.txt" << aFile << Changes {{keptOpen(2), 2}, {keptOpen(3), 3}};
    const auto keptLinked = [](int value) {
        return [value](Scene &scene) {
            return ::link(QFile::encodeName(scene.at("pattern.txt")).constData(),
                       QFile::encodeName(scene.at(QStringLiteral("backup-%1").arg(value)))
                           .constData())
                == 0
                && savedOver("pattern.txt", value)(scene);
        };
    };
    QTest::newRow("renamed-over-while-hard-linked")
        << "pattern.txt" << aFile << Changes {{keptLinked(2), 2}, {keptLinked(3), 3}};

    const auto toDevZero = [](Scene &scene) {
        return QFile::link("/dev/zero", scene.at("zero"))
            && renameOver(scene.at("zero"), scene.at("pattern.txt"));
    };
    QTest::newRow("symlink-to-dev-zero-and-back")
        << "pattern.txt" << aFile
        << Changes {{toDevZero, 0}, {savedOver("pattern.txt", 2), 2},
               {writtenInPlace("pattern.txt", 3), 3}};

    const auto linkTo = [](const QString &target) {
        return [target](Scene &scene) {
            return QProcess::execute("ln", {"-sfn", target, scene.at("current")}) == 0;
        };
    };
    QTest::newRow("re-pointed-link-then-new-target-edited")
        << "current"
        << Steps {writtenInPlace("one.txt", 1), linkTo("one.txt"), writtenInPlace("two.txt", 2)}
        << Changes {{linkTo("two.txt"), 2}, {writtenInPlace("two.txt", 3), 3}};

    const auto madeAgain = [](Scene &scene) {
        if (!QDir(scene.at("sub")).removeRecursively())
            return false;
        QTest::qWait(500); // longer than the settle time: the watch must have seen it gone
        return QDir(scene.dir.path()).mkdir("sub") && write(scene.at("sub/pattern.txt"), steady(2));
    };
    QTest::newRow("folder-removed-and-made-again")
        << "sub/pattern.txt"
        << Steps {[](Scene &scene) { return QDir(scene.dir.path()).mkdir("sub"); },
               writtenInPlace("sub/pattern.txt", 1)}
        << Changes {{madeAgain, 2}, {writtenInPlace("sub/pattern.txt", 3), 3}};

    // A link to a folder on the way, as a deployment's "current" release.
    const auto folder = [](const QString &name) {
        return [name](Scene &scene) { return QDir(scene.dir.path()).mkdir(name); };
    };
    QTest::newRow("folder-link-re-pointed-then-new-target-edited")
        << "current/pattern.txt"
        << Steps {folder("a"), folder("b"), writtenInPlace("a/pattern.txt", 1),
               writtenInPlace("b/pattern.txt", 2), linkTo("a")}
        << Changes {{linkTo("b"), 2}, {writtenInPlace("b/pattern.txt", 3), 3}};
}

void tst_LampPlay::watchFollowsWhatThePathNames()
{
    QFETCH(QString, played);
    QFETCH(Steps, setUp);
    QFETCH(Changes, changes);
    Scene scene;
    QVERIFY(scene.dir.isValid());
    for (const Step &step : setUp)
        QVERIFY(step(scene));
    LampPlay play;
    QVERIFY(play.start({"--watch", scene.at(played)}));
    QVERIFY(play.waitFor("\x01\x01\x01"));

    qsizetype refused = 0;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QVERIFY2(changes[i].make(scene), qPrintable(QStringLiteral("change %1").arg(i + 1)));
        if (changes[i].plays == 0) {
            QVERIFY2(play.waitForMessage("cannot reload", 10s, ++refused), play.errors.constData());
            QVERIFY(play.waitFor("\x01\x01\x01")); // what played goes on
        } else {
            QVERIFY2(play.waitFor(QByteArray(3, char(changes[i].plays))),
                qPrintable(QStringLiteral("change %1: %2").arg(i + 1).arg(play.errors)));
        }
    }
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.wire.size() % 3, 0);
    QVERIFY2(!play.errors.contains("cannot watch"), play.errors.constData());
}

void tst_LampPlay::watchSaysWhatItCannotWatch()
{
    if (::geteuid() == 0)
        QSKIP("root may watch every folder: run as a normal user to see a watch refused");
    Scene scene;
    QVERIFY(QDir(scene.dir.path()).mkdir("locked"));
    QVERIFY(write(scene.at("locked/pattern.txt"), steady(1)));
    // Its entries can be used but not read, and a watch needs to read them.
    const QByteArray locked = QFile::encodeName(scene.at("locked"));
    QVERIFY(::chmod(locked.constData(), 0300) == 0);
    LampPlay play;
    QVERIFY(play.start({"--watch", scene.at("locked/pattern.txt")}));
    QVERIFY(play.waitFor("\x01\x01\x01"));
    QVERIFY2(play.waitForMessage("cannot watch "), play.errors.constData());
    QVERIFY2(play.errors.contains(locked + ": Permission denied"), play.errors.constData());

    // Once the file is gone, only the folder's watch would tell of a new one: the slower check
    // finds it.
    QVERIFY(QFile::remove(scene.at("locked/pattern.txt")));
    QVERIFY2(play.waitForMessage("cannot reload"), play.errors.constData());
    QVERIFY(write(scene.at("locked/pattern.txt"), steady(2)));
    QVERIFY(play.waitFor("\x02\x02\x02"));
    // Once it may, it watches the whole way again, and says so.
    QVERIFY(::chmod(locked.constData(), 0700) == 0);
    QVERIFY2(play.waitForMessage("for changes again"), play.errors.constData());
    QVERIFY(savedOver("locked/pattern.txt", 3)(scene));
    QVERIFY(play.waitFor("\x03\x03\x03"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.errors.count("cannot watch "), 1);
}

void tst_LampPlay::stopGivesUpAReload_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("frames") << QByteArray("# a frame\n@20\n10\n10\n10\n\n");
    QTest::newRow("a-warning-on-each-frame") << QByteArray("@20\n\n10\n10\n\n");
}

void tst_LampPlay::stopGivesUpAReload()
{
    QFETCH(QByteArray, frame);
    const QString path = files->write("pattern.txt", kOnes);
    LampPlay play;
    QVERIFY(play.start({path}));
    QVERIFY(play.waitFor("\x01\x01\x01"));

    writeLarge(path + ".new", frame);
    QVERIFY(
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData())
        == 0);
    ::kill(pid_t(play.process.processId()), SIGHUP);
    // What was loaded plays on while the file is read.
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    // The reload was given up: never said, never played.
    QCOMPARE(play.errors.count("loaded "), 1);
    QVERIFY2(!play.errors.contains("reloading"), play.errors.constData());
    play.wire += play.pty.read(300ms);
    QVERIFY(!play.wire.contains('\x02'));
    QVERIFY(play.wire.endsWith(QByteArray("\x01\0\0\0", 4)));
}

void tst_LampPlay::stopDuringTheFirstLoadWritesNothing()
{
    const QString path = files->path() + "/large.txt";
    writeLarge(path, "# a frame\n@20\n10\n10\n10\n\n");
    LampPlay play;
    QVERIFY(play.start({path}));
    // The guardian is started once the stop signals are held for the event loop, before the
    // file is read.
    QTRY_COMPARE_WITH_TIMEOUT(processes::children(play.process.processId()).size(), 1, 10000);
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("stopped (SIGTERM) before playing"), play.errors.constData());
    QVERIFY2(!play.errors.contains("loaded"), play.errors.constData());
    QCOMPARE(play.wire, QByteArray());
}

void tst_LampPlay::reloadsWithoutThreads()
{
    if (::geteuid() == 0)
        QSKIP("root is not bound by a limit on processes; run as a normal user");
    const QString path = files->write("pattern.txt", kOnes);
    LampPlay play;
    play.inChild = [] {
        const rlimit one {1, 1}; // no guardian, no thread
        ::setrlimit(RLIMIT_NPROC, &one);
    };
    QVERIFY(play.start({path}));
    QVERIFY(play.waitFor("\x01\x01\x01"));
    replace(path, kTwos);
    ::kill(pid_t(play.process.processId()), SIGHUP);
    QVERIFY(play.waitFor("\x02\x02\x02"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("no thread to read"), play.errors.constData());
    QVERIFY(play.wire.endsWith(QByteArray("\x02\0\0\0", 4)));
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

void tst_LampPlay::warnsOfAByteOrderMark()
{
    // The format's rule holds: the first frame is lost to the mark, and lamp-play says so.
    const QString path = QStringLiteral(LAMP_TEST_DATA "/byte-order-mark.txt");
    LampPlay play;
    QVERIFY(play.start({"--loops", "1", path}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.wire, QByteArray("\x00\x00\x00\x00\xff\x00\x00\x00\x00", 9));
    const QByteArray warning = QFile::encodeName(path)
        + ":1: warning: frame lost: the file starts with a byte-order mark";
    QVERIFY2(play.errors.contains(warning), play.errors.constData());
}

void tst_LampPlay::warningsFollowTheFirstFrame()
{
    // The messages go to the lamp's own line, so that one stream holds them and the frames in
    // the order they were written: the port opened, the first frame, and then what the check
    // found, which the first frame does not wait for.
    const QString path = files->write(QByteArray("@20\n\n10101010\n11111111\n\n").repeated(3));
    LampPlay play;
    const QByteArray line = QFile::encodeName(play.pty.slavePath());
    play.inChild = [line] {
        const int messages = ::open(line.constData(), O_WRONLY | O_NOCTTY);
        if (messages >= 0)
            ::dup2(messages, STDERR_FILENO);
    };
    QVERIFY(play.start({"--loops", "1", path}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    const QByteArray &wire = play.wire;
    const QByteArray shown = QByteArray(wire).replace('\0', '.');
    const qsizetype opened = wire.indexOf("lamp-play: playing on ");
    const qsizetype frame = wire.indexOf(QByteArray("\x00\xaa\xff", 3));
    const qsizetype loaded = wire.indexOf("lamp-play: loaded ");
    const qsizetype warning = wire.indexOf(": warning: channel 1 of frame 1 is empty");
    const qsizetype stopped = wire.indexOf("lamp-play: stopped (played once)");
    QVERIFY2(opened >= 0 && frame > opened, shown.constData());
    QVERIFY2(loaded > frame && warning > loaded && stopped > warning, shown.constData());
}

void tst_LampPlay::warningsOnEveryFrameAreNotHeld()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    // 40 MB with a warning on each of its 1.3 million frames, against a quarter of a gigabyte of
    // address space: the warnings' texts held at once would take a dozen times the file.
    const QByteArray frame = "@1\n11111111\n00000000\n10101010\n\n";
    const qsizetype frames = 40'000'000 / frame.size();
    const QString path = files->write("warnings.txt", frame.repeated(frames));
    LampPlay play;
    play.addressSpace = qint64(1) << 28;
    QVERIFY(play.start({path}));
    QVERIFY2(play.waitForMessage("lamp-check"), play.errors.constData());
    QVERIFY(play.waitFor("\xff\x00\xaa"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.errors.count(": warning: "), 20);
    QVERIFY2(play.errors.contains(QByteArray::number(frames - 20) + " more warnings"),
        play.errors.constData());
}

void tst_LampPlay::peakMemoryWithinHalfTheFileAgain_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("short-frames") << QByteArray("@20\n1\n0\n1\n\n");
    QTest::newRow("a-warning-on-every-frame") << QByteArray("@1\n11111111\n00000000\n10101010\n\n");
}

void tst_LampPlay::peakMemoryWithinHalfTheFileAgain()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's own memory would be measured");
#endif
    // The peak of what lamp-play holds (VmHWM, resident memory, which other programs do not
    // change) once it has loaded 40 MB of these frames, above its peak for one of them: the
    // text is the file, and everything kept per frame must take less than half of it again.
    QFETCH(QByteArray, frame);
    const auto peakKb = [](const QString &path) -> qint64 {
        LampPlay play;
        if (!play.start({path}))
            return -1;
        const bool loaded = play.waitForMessage("loaded", std::chrono::seconds(60));
        const qint64 kb = processes::statusKb("VmHWM", play.process.processId());
        play.process.terminate();
        return loaded && play.finish() && play.process.exitCode() == 0 ? kb : -1;
    };
    const qint64 one = peakKb(files->write("one.txt", frame));
    const QByteArray content = frame.repeated(40'000'000 / frame.size());
    const qint64 all = peakKb(files->write("all.txt", content));
    QVERIFY(one > 0 && all > 0);
    const double times = double(all - one) * 1024 / double(content.size());
    QVERIFY2(times < 1.5,
        qPrintable(QStringLiteral("%1 kB above %2 kB: %3 times the file")
                       .arg(all - one)
                       .arg(one)
                       .arg(times)));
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

    // A frame and 40 MB that read well, but with a note of the scan on each of 13 million lines
    // (a mark after a blank): the scan needs more than the quarter gigabyte lamp-play may use.
    const QByteArray line = " #\n";
    replace(path, "@20\n10\n10\n10\n\n" + line.repeated(40'000'000 / line.size()));
    ::kill(pid_t(play.process.processId()), SIGHUP);
    QVERIFY(play.waitForMessage("too large for the memory left"));
    QVERIFY(play.waitFor("\x01\x01\x01\x01\x01\x01"));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY2(play.errors.contains("too large for the memory left"), play.errors.constData());
    QVERIFY(!play.wire.contains('\x02'));
}

void tst_LampPlay::endlessAndOversizedFilesAreRefused_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("message");
    const QByteArray endless = "did not end within the largest pattern (256 MB)";
    const QByteArray oversized = "larger than the largest pattern (256 MB)";
    // Each way a pattern file reaches a program with no window: lamp-play's command line, an
    // item of a playlist, the control socket, and lamp-check.
    for (const char *reader : {"lamp-play", "playlist-item", "control", "lamp-check"}) {
        QTest::addRow("%s-endless", reader) << reader << "endless" << endless;
        QTest::addRow("%s-oversized", reader) << reader << "oversized" << oversized;
    }
    // And a playlist itself, named .m3u.
    QTest::newRow("playlist-endless")
        << "playlist"
        << "endless" << QByteArray("did not end within the largest playlist (16 MB)");
    QTest::newRow("playlist-oversized")
        << "playlist"
        << "oversized" << QByteArray("larger than the largest playlist (16 MB)");
}

void tst_LampPlay::endlessAndOversizedFilesAreRefused()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    QFETCH(QString, reader);
    QFETCH(QString, source);
    QFETCH(QByteArray, message);
    // A regular file that says it is empty and never ends (each process reads its own), or a
    // sparse one a byte longer than a pattern (or a playlist) may be.
    const QString name = reader == u"playlist" ? "file.m3u" : "file.txt";
    const QString path = files->filePath(name);
    if (source == u"endless") {
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    } else {
        files->write(name, {});
        const qint64 length = reader == u"playlist" ? (qint64(16) << 20) : pattern::kLargestPattern;
        QVERIFY(::truncate(QFile::encodeName(path).constData(), length + 1) == 0);
    }
    // Four times the largest pattern: what the reader holds is bounded well below, while a read
    // to the file's end ran out of it.
    const qint64 cap = qint64(4) * pattern::kLargestPattern;

    if (reader == u"lamp-check") {
        QProcess check;
        const rlimit limit {rlim_t(cap), rlim_t(cap)};
        check.setChildProcessModifier([limit] { ::setrlimit(RLIMIT_AS, &limit); });
        check.start(QStringLiteral(LAMP_CHECK), {path});
        QVERIFY(check.waitForFinished(60000));
        const QByteArray errors = check.readAllStandardError();
        QCOMPARE(check.exitCode(), 2);
        QVERIFY2(errors.contains(message), errors.constData());
        return;
    }

    LampPlay play;
    play.addressSpace = cap;
    if (reader == u"control") {
        // The file asked for over the socket; what plays goes on.
        const QString socket = files->filePath("control");
        QVERIFY(play.start({"--control", socket, files->write("ones.txt", kOnes)}));
        QVERIFY(play.waitFor("\x01\x01\x01"));
        QProcess ctl;
        ctl.start(QStringLiteral(LAMP_CTL), {"--socket", socket, "play", path});
        QVERIFY(ctl.waitForFinished(60000));
        const QByteArray refusal = ctl.readAllStandardError();
        QVERIFY(ctl.exitCode() != 0);
        QVERIFY2(refusal.contains(message), refusal.constData());
        play.wire.clear();
        QVERIFY(play.waitFor("\x01\x01\x01"));
        play.process.terminate();
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 0);
        return;
    }
    const QString named
        = reader == u"playlist-item" ? files->write("list.m3u", path.toUtf8() + '\n') : path;
    QVERIFY(play.start({named}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 1);
    QVERIFY2(play.errors.contains(message), play.errors.constData());
    QCOMPARE(play.wire.count('\0'), play.wire.size()); // nothing lit
}

void tst_LampPlay::levelOptionsDimTheBytes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("value"); // in the file
    QTest::addColumn<int>("sent"); // round(255 * P/100 * (value/255)^G)
    QTest::newRow("brightness-50") << QStringList {"--brightness", "50"} << 255 << 128;
    QTest::newRow("brightness-0") << QStringList {"--brightness", "0"} << 255 << 0;
    QTest::newRow("brightness-fraction") << QStringList {"--brightness", "37.5"} << 200 << 75;
    QTest::newRow("gamma-2.2") << QStringList {"--gamma", "2.2"} << 128 << 56;
    QTest::newRow("both") << QStringList {"--brightness", "50", "--gamma", "2.2"} << 200 << 75;
    QTest::newRow("defaults-named")
        << QStringList {"--brightness", "100", "--gamma", "1"} << 201 << 201;
    QTest::newRow("none") << QStringList {} << 201 << 201;
}

void tst_LampPlay::levelOptionsDimTheBytes()
{
    QFETCH(QStringList, options);
    QFETCH(int, value);
    QFETCH(int, sent);
    LampPlay play;
    QVERIFY(play.start(options + QStringList {"--loops", "2", files->write(steady(value))}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    // The all-off bytes at the open and at the end stay zero at any level.
    const QByteArray frame(3, char(sent));
    QCOMPARE(play.wire, QByteArray(3, '\0') + frame + frame + QByteArray(3, '\0'));
}

void tst_LampPlay::fadeOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("signal"); // that ends it
    QTest::addColumn<bool>("fadesIn"); // from the all-off bytes at the open
    QTest::addColumn<bool>("fadesOut"); // to the all-off bytes at the end
    QTest::newRow("none-cuts") << QStringList {} << SIGTERM << false << false;
    QTest::newRow("fade-in-at-the-start")
        << QStringList {"--fade-in", "1000"} << SIGTERM << true << false;
    QTest::newRow("fade-out-at-sigterm")
        << QStringList {"--fade-out", "1000"} << SIGTERM << false << true;
    QTest::newRow("longest-fade-out-at-sigint")
        << QStringList {"--fade-out", "2000"} << SIGINT << false << true;
    QTest::newRow("both") << QStringList {"--fade-in", "500", "--fade-out", "500"} << SIGTERM
                          << true << true;
    // A crossfade is between patterns: one alone starts and ends as without it.
    QTest::newRow("crossfade-alone-cuts")
        << QStringList {"--crossfade", "1000"} << SIGTERM << false << false;
    QTest::newRow("zero-is-a-cut")
        << QStringList {"--fade-in", "0", "--fade-out", "0"} << SIGTERM << false << false;
    // A crash's all-off bytes (the crash handler's, the guardian's) never wait for a fade.
    QTest::newRow("no-fade-out-at-a-crash")
        << QStringList {"--fade-out", "2000"} << SIGABRT << false << false;
}

void tst_LampPlay::fadeOptions()
{
    QFETCH(QStringList, options);
    QFETCH(int, signal);
    QFETCH(bool, fadesIn);
    QFETCH(bool, fadesOut);
    LampPlay play;
    play.inChild = [] {
        const rlimit noCore {0, 0}; // a crash is the test's, its core dump of no use
        ::setrlimit(RLIMIT_CORE, &noCore);
    };
    QVERIFY(play.start(options + QStringList {files->write(kFull)}));
    const Frame dark {0, 0, 0};
    const Frame full {255, 255, 255};
    QVERIFY2(play.waitFor(wireOf(full)), play.wire.toHex(' ').constData());
    const QByteArray start = play.wire.left(play.wire.indexOf(wireOf(full)) + 3);
    if (fadesIn)
        QVERIFY2(rampFault(start, dark, full, kFewestSteps).isEmpty(),
            qPrintable(rampFault(start, dark, full, kFewestSteps)));
    else
        QCOMPARE(start.toHex(' '), (wireOf(dark) + wireOf(full)).toHex(' '));

    ::kill(pid_t(play.process.processId()), signal);
    QVERIFY(play.finish());
    if (signal == SIGABRT) {
        QCOMPARE(play.process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(play.process.exitCode(), 0);
        QVERIFY2(play.errors.contains("lamps off"), play.errors.constData());
    }
    play.wire += play.pty.read(300ms);
    const QByteArray end = play.wire.mid(play.wire.lastIndexOf(wireOf(full)));
    if (fadesOut)
        QVERIFY2(rampFault(end, full, dark, kFewestSteps).isEmpty(),
            qPrintable(rampFault(end, full, dark, kFewestSteps)));
    else
        QCOMPARE(end.toHex(' '), (wireOf(full) + wireOf(dark)).toHex(' '));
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
    // Two files make a list; one that nothing in can be played is refused the same way.
    QTest::newRow("two-files-none-playable")
        << QStringList {"missing.txt", "comments.txt"} << 1 << "none of its 2 items can be played";
    QTest::newRow("unknown-option") << QStringList {"--fast", "ones.txt"} << 2 << "Usage:";
    QTest::newRow("loops-zero") << QStringList {"--loops", "0", "ones.txt"} << 2 << "--loops";
    // A value out of range is named as given, beside the limit it passes: one just past it does
    // not read as the limit itself.
    const QString brightness = "--brightness: the brightness is a percentage from 0 to 100: ";
    const QString gamma = "--gamma: the gamma is a number from 0.1 to 5.0: ";
    QTest::newRow("brightness-above-100")
        << QStringList {"--brightness", "150", "ones.txt"} << 2 << brightness + "150 is above 100";
    QTest::newRow("brightness-just-above-100") << QStringList {"--brightness", "100.0000001",
        "ones.txt"} << 2 << brightness + "100.0000001 is above 100";
    QTest::newRow("brightness-negative")
        << QStringList {"--brightness", "-1", "ones.txt"} << 2 << brightness + "-1 is below 0";
    QTest::newRow("brightness-just-below-0") << QStringList {"--brightness", "-0.001", "ones.txt"}
                                             << 2 << brightness + "-0.001 is below 0";
    QTest::newRow("brightness-nan") << QStringList {"--brightness", "nan", "ones.txt"} << 2
                                    << brightness + "nan is not a number";
    QTest::newRow("brightness-with-percent-sign")
        << QStringList {"--brightness", "50%", "ones.txt"} << 2 << "--brightness takes a number";
    QTest::newRow("brightness-empty")
        << QStringList {"--brightness", "", "ones.txt"} << 2 << "--brightness takes a number";
    QTest::newRow("gamma-below-0.1")
        << QStringList {"--gamma", "0.05", "ones.txt"} << 2 << gamma + "0.05 is below 0.1";
    QTest::newRow("gamma-just-below-0.1") << QStringList {"--gamma", "0.09999999", "ones.txt"} << 2
                                          << gamma + "0.09999999 is below 0.1";
    QTest::newRow("gamma-above-5")
        << QStringList {"--gamma", "5.5", "ones.txt"} << 2 << gamma + "5.5 is above 5.0";
    QTest::newRow("gamma-just-above-5") << QStringList {"--gamma", "5.0000001", "ones.txt"} << 2
                                        << gamma + "5.0000001 is above 5.0";
    QTest::newRow("gamma-infinite")
        << QStringList {"--gamma", "inf", "ones.txt"} << 2 << gamma + "inf is above 5.0";
    QTest::newRow("gamma-not-a-number")
        << QStringList {"--gamma", "bright", "ones.txt"} << 2 << "--gamma takes a number";
    QTest::newRow("gamma-without-value") << QStringList {"ones.txt", "--gamma"} << 2 << "Usage:";
    QTest::newRow("epoch-without-sync")
        << QStringList {"--epoch", "1700000000", "ones.txt"} << 2 << "--epoch needs --sync";
    QTest::newRow("sync-with-a-value") << QStringList {"--sync=1", "ones.txt"} << 2 << "Usage:";
    QTest::newRow("epoch-without-value")
        << QStringList {"ones.txt", "--sync", "--epoch"} << 2 << "Usage:";
    // The passes of a list are not placed on the clock: refused rather than played out of step.
    const QString epochRange = "--epoch takes whole seconds of Unix time from 0 to 253402300799";
    for (const char *epoch : {"-1", "+5", "1.5", "1e9", "", " 5", "253402300800",
             "99999999999999999999", "2027-01-01", "0x10"})
        QTest::newRow(qPrintable(QStringLiteral("epoch-%1").arg(QString::fromLatin1(epoch))))
            << QStringList {"--sync", "--epoch", QString::fromLatin1(epoch), "ones.txt"} << 2
            << epochRange;
    // A stop at the end waits for its fade-out: it is held to 2 s, the other fades to an hour.
    const QString lasts = QStringLiteral(": a fade lasts from 0 to %1 ms: ");
    QTest::newRow("fade-out-just-over-2-s") << QStringList {"--fade-out", "2001", "ones.txt"} << 2
                                            << "--fade-out" + lasts.arg(2000) + "2001";
    QTest::newRow("fade-out-negative") << QStringList {"--fade-out", "-1", "ones.txt"} << 2
                                       << "--fade-out" + lasts.arg(2000) + "-1";
    QTest::newRow("fade-in-over-an-hour") << QStringList {"--fade-in", "3600001", "ones.txt"} << 2
                                          << "--fade-in" + lasts.arg(3600000) + "3600001";
    QTest::newRow("crossfade-just-over-an-hour") << QStringList {"--crossfade", "3600000.5",
        "ones.txt"} << 2 << "--crossfade" + lasts.arg(3600000) + "3600000.5";
    QTest::newRow("crossfade-nan") << QStringList {"--crossfade", "nan", "ones.txt"} << 2
                                   << "--crossfade" + lasts.arg(3600000) + "not a number";
    QTest::newRow("fade-in-with-a-unit") << QStringList {"--fade-in", "750ms", "ones.txt"} << 2
                                         << "--fade-in takes a number of milliseconds, not "
                                            "\"750ms\"";
    QTest::newRow("fade-out-without-value")
        << QStringList {"ones.txt", "--fade-out"} << 2 << "Usage:";
    QTest::newRow("port-not-a-terminal")
        << QStringList {"--port", "./ones.txt", "ones.txt"} << 1 << "not a terminal";
    // The live input's options, each refused before anything listens or is written.
    const QString e131 = "--e131 takes UNIVERSE[:ADDRESS], the universe from 1 to 63999 and the "
                         "lamp's first channel from 1 to 510, not \"%1\"";
    for (const char *given : {"0", "64000", "1:0", "1:511", "one", "+1", "1:", ":5", "1:2:3", " 1",
             "1.5", "", "0x10", "99999999999"})
        QTest::newRow(qPrintable(QStringLiteral("e131-%1").arg(QString::fromLatin1(given))))
            << QStringList {"--e131", QString::fromLatin1(given), "ones.txt"} << 2
            << e131.arg(QString::fromLatin1(given));
    const QString artnet = "--artnet takes UNIVERSE[:ADDRESS], the universe from 0 to 32767 and "
                           "the lamp's first channel from 1 to 510, not \"%1\"";
    for (const char *given : {"32768", "-1", "0:511", "net"})
        QTest::newRow(qPrintable(QStringLiteral("artnet-%1").arg(QString::fromLatin1(given))))
            << QStringList {"--artnet", QString::fromLatin1(given), "ones.txt"} << 2
            << artnet.arg(QString::fromLatin1(given));
    QTest::newRow("e131-twice") << QStringList {"--e131", "1", "--e131", "2", "ones.txt"} << 2
                                << "--e131 is given once";
    for (const char *option : {"--live-address", "--live-timeout", "--on-loss"})
        QTest::newRow(qPrintable(QStringLiteral("%1-alone").arg(QString::fromLatin1(option + 2))))
            << QStringList {QString::fromLatin1(option), "1", "ones.txt"} << 2
            << QStringLiteral("%1 needs --e131 or --artnet").arg(QString::fromLatin1(option));
    const QString timeout = "--live-timeout takes whole milliseconds from 100 to 3600000, not ";
    for (const char *given : {"99", "3600001", "2.5s", "-5", ""})
        QTest::newRow(qPrintable(QStringLiteral("live-timeout-%1").arg(QString::fromLatin1(given))))
            << QStringList {"--e131", "1", "--live-timeout", QString::fromLatin1(given), "ones.txt"}
            << 2 << timeout + '"' + QString::fromLatin1(given) + '"';
    for (const char *given : {"localhost", "239.255.0.1", "127.0.0.1:5568", ""})
        QTest::newRow(qPrintable(QStringLiteral("live-address-%1").arg(QString::fromLatin1(given))))
            << QStringList {"--artnet", "0", "--live-address", QString::fromLatin1(given),
                   "ones.txt"}
            << 2
            << QStringLiteral("--live-address takes an IP address of this box, not \"%1\"")
                   .arg(QString::fromLatin1(given));
    QTest::newRow("on-loss-off") << QStringList {"--e131", "1", "--on-loss", "off", "ones.txt"} << 2
                                 << "--on-loss takes pattern, hold or dark, not \"off\"";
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

void tst_LampPlay::aFileDeniedNamesTheUser_data()
{
    QTest::addColumn<QString>("locked"); // made unreachable
    QTest::addColumn<int>("mode");
    // A folder it may not search (a home, /root): the file cannot even be looked up.
    QTest::newRow("private-folder") << "private" << 0;
    QTest::newRow("file-unreadable") << "private/ones.txt" << 0200;
}

// A service runs as a user of its own: a pattern denied to it says so, with the way out, rather
// than "cannot be looked up" or a bare "Permission denied".
void tst_LampPlay::aFileDeniedNamesTheUser()
{
    QFETCH(QString, locked);
    QFETCH(int, mode);
    if (::geteuid() == 0)
        QSKIP("root may read every file: run as a normal user to see one denied");
    QVERIFY(QDir(files->path()).mkdir("private"));
    const QString path = files->write("private/ones.txt", kOnes);
    const QByteArray lockedPath = QFile::encodeName(QDir(files->path()).filePath(locked));
    QVERIFY(::chmod(lockedPath.constData(), mode) == 0);
    LampPlay play;
    QVERIFY(play.start({path}));
    QVERIFY(play.finish());
    QVERIFY(::chmod(lockedPath.constData(), 0700) == 0); // for the fixture's removal
    QCOMPARE(play.process.exitCode(), 1);
    const QByteArray says = QStringLiteral("%1: permission denied: lamp-play runs as user %2, who "
                                           "may not read it; make the file readable by all")
                                .arg(path)
                                .arg(::geteuid())
                                .toUtf8();
    QVERIFY2(play.errors.contains(says), play.errors.constData());
    QVERIFY2(play.errors.contains("such as /srv or /usr/local/share"), play.errors.constData());
    QCOMPARE(play.wire, QByteArray());
}

void tst_LampPlay::lampsOffOnce_data()
{
    QTest::addColumn<QString>("port"); // the port, or "player" for one a player has
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("free-port") << QString() << QStringList {} << 0 << QByteArray("lamps off on");
    // Never a second writer on a player's lamp: its frames would interleave with ours.
    QTest::newRow("port-a-player-has")
        << "player" << QStringList {} << 1 << QByteArray("cannot switch the lamps off on");
    // Once, at once: a device that is not there is not waited for.
    QTest::newRow("missing-port") << "/nonexistent/lamp" << QStringList {} << 1
                                  << QByteArray("cannot switch the lamps off on /nonexistent/lamp");
    QTest::newRow("with-a-pattern")
        << QString() << QStringList {"ones.txt"} << 2 << QByteArray("takes no pattern file");
}

void tst_LampPlay::lampsOffOnce()
{
    QFETCH(QString, port);
    QFETCH(QStringList, more);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    Pty pty;
    QVERIFY(pty.isValid());
    LampPlay player;
    if (port == u"player") {
        QVERIFY(player.start({files->write(kOnes)}));
        QVERIFY(player.waitFor("\x01\x01\x01"));
        port = player.pty.slavePath();
    }
    QProcess off;
    off.setWorkingDirectory(files->path());
    off.start(QStringLiteral(LAMP_PLAY),
        QStringList {"--lamps-off", "--port", port.isEmpty() ? pty.slavePath() : port} + more);
    QVERIFY(off.waitForFinished(10000));
    QCOMPARE(off.exitStatus(), QProcess::NormalExit);
    QCOMPARE(off.exitCode(), status);
    const QByteArray errors = off.readAllStandardError();
    QVERIFY2(errors.contains(says), errors.constData());
    // The all-off bytes, once, when it could; else nothing.
    QCOMPARE(pty.read(300ms), status == 0 ? QByteArray(3, '\0') : QByteArray());

    if (player.process.state() == QProcess::Running) {
        // The player played on undisturbed: its all-off at start, then its frames alone.
        player.process.terminate();
        QVERIFY(player.finish());
        QCOMPARE(player.process.exitCode(), 0);
        QCOMPARE(player.wire.size() % 3, 0);
        QCOMPARE(player.wire.count('\0'), 6);
    }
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
    // Another program, not a player, has it by the device's own name: its lock file is found
    // under that name.
    QTest::newRow("lock-file-under-the-devices-own-name")
        << "lock-file" << true
        << "cannot open %1: in use by sleep (process %2), which holds the lock file ";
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
    const QString lock = platform::serialLockFile(play.pty.slavePath());
    if (refusal == u"lock-file") {
        first.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(first.waitForStarted());
        QFile file(lock);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            QSKIP("the lock folder cannot be written here");
        file.write(QByteArray::number(first.processId()).rightJustified(10, ' ') + '\n');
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
    if (refusal == u"lock-file") {
        QVERIFY(QFile::exists(lock));
        QFile::remove(lock);
        first.kill();
        first.waitForFinished();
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

// The frames a player showed, by value, from byte `from` of its line on.
QList<int> framesFrom(const QByteArray &wire, qsizetype from)
{
    QList<int> values;
    for (qsizetype at = from - from % 3; at + 3 <= wire.size(); at += 3)
        values += int(wire[at]);
    return values;
}

void tst_LampPlay::aLateSyncedPlayerJoinsTheFrameDueNow_data()
{
    QTest::addColumn<int>("split"); // the frames of the list's first file; 0: one file
    QTest::newRow("one-file") << 0;
    // The list's cycle is its two files' passes, one after the other.
    QTest::newRow("playlist") << 3;
}

void tst_LampPlay::aLateSyncedPlayerJoinsTheFrameDueNow()
{
    QFETCH(int, split);
    // Five frames of a second, each frame's bytes its number: a start-up takes far less.
    QByteArray opening;
    QByteArray closing;
    for (int value = 1; value <= 5; ++value) {
        const QByteArray channel = QByteArray::number(value, 2) + '\n';
        (split == 0 || value <= split ? opening : closing)
            += "@1000\n" + channel + channel + channel + '\n';
    }
    QString path = files->write(opening);
    if (split > 0)
        path = files->write("show.m3u",
            QFileInfo(path).fileName().toUtf8() + '\n'
                + QFileInfo(files->write(closing)).fileName().toUtf8() + '\n');
    const QStringList arguments {"--sync", "--epoch", "1700000000", path};
    LampPlay first;
    QVERIFY(first.start(arguments));
    // The second starts as the first begins frame 2, far from frame 1 either way.
    QVERIFY(first.waitFor(QByteArray(3, '\x01') + QByteArray(3, '\x02'), 15s));
    const qsizetype firstFrom = first.wire.size() - 3;
    LampPlay late;
    QVERIFY(late.start(arguments));
    const QDeadlineTimer deadline(10s);
    while (late.wire.size() < 6 && !deadline.hasExpired()) {
        late.wire += late.pty.read(1ms, 2ms);
        first.wire += first.pty.read(1ms, 1ms);
    }
    QCOMPARE(late.wire.left(3), QByteArray(3, '\0'));
    QVERIFY(late.wire.size() >= 6);
    // Due at some moment while it started: a frame the first showed meanwhile, or, at the
    // boundary the first was just crossing, the next one.
    QList<int> due = framesFrom(first.wire, firstFrom);
    due += due.constLast() % 5 + 1;
    const int joined = int(quint8(late.wire[3]));
    QVERIFY2(due.contains(joined),
        qPrintable(QStringLiteral("joined at %1; the first showed %2")
                       .arg(joined)
                       .arg(QString::fromLatin1(first.wire.mid(firstFrom).toHex()))));
    for (LampPlay *play : {&first, &late}) {
        play->process.terminate();
        QVERIFY(play->finish());
        QCOMPARE(play->process.exitCode(), 0);
        QVERIFY(play->wire.endsWith(QByteArray(3, '\0')));
    }
}

QTEST_MAIN(tst_LampPlay)
#include "tst_lampplay.moc"
