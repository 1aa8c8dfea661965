// SPDX-License-Identifier: MIT
// The window's media controls as the desktop uses them: the built program on a pseudo-terminal
// and a session bus of the test's own, steered by the real playerctl; and the window itself, for
// what only it shows (its path box, its title, being raised).
#include "mpris/LocalPath.h"
#include "support/Fixtures.h"
#include "support/LampPlayer.h"
#include "support/Pty.h"
#include "support/ScriptedDialog.h"
#include "support/SessionBus.h"
#include "support/frmMainAccess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.lamp_player");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

// Three frames of 30 ms, 01 01 01, 02 02 02, 03 03 03: 90 ms a cycle.
const QByteArray kFirst = "# first\n@30\n1\n1\n1\n\n@30\n10\n10\n10\n\n@30\n11\n11\n11\n";
const QByteArray kFirstFrame = "\x01\x01\x01";
// One frame of 40 ms, 07 07 07.
const QByteArray kSecond = "@40\n111\n111\n111\n";
const QByteArray kSecondFrame = "\x07\x07\x07";
const QByteArray kAllOff(3, '\0');

// What a client program said and how it ended; status -1 when it did not end in time.
struct Answer
{
    int status = -1;
    QString out;
    QString err;
};

Answer run(
    const QProcessEnvironment &environment, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Answer answer;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return answer;
    }
    answer.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    answer.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return answer;
}

} // namespace

class tst_MediaControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void urisNameLocalFiles_data();
    void urisNameLocalFiles();

    void playerctlSteersThePlaying_data();
    void playerctlSteersThePlaying();
    void openPlaysOnlyAPatternFile_data();
    void openPlaysOnlyAPatternFile();
    void freshWindowIsStopped();
    void changesAreToldNotFrames();
    void takenNameGetsAnInstance();
    void quitSwitchesTheLampsOff();
    void otherUsersCannotSteer();
    void withoutControlsTheWindowPlays_data();
    void withoutControlsTheWindowPlays();

    void windowShowsWhatTheControlsDo();
    void raiseShowsTheWindow();

private:
    Answer playerctl(
        const QStringList &arguments, const QString &player = QStringLiteral("lamp_player"))
    {
        return run(bus->environment(), QStringLiteral("playerctl"),
            QStringList {"-p", player} + arguments);
    }
    // Starts the program on `files` and waits for its first frame and its name on the bus.
    bool startPlayer(std::unique_ptr<LampPlayer> &player, const QStringList &files);
    // The test's own connection to its bus.
    QDBusConnection connection() const { return QDBusConnection::sessionBus(); }

    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<Fixtures> files;
    QString first;
    QString second;
};

void tst_MediaControls::initTestCase()
{
    for (const char *tool : {"dbus-daemon", "playerctl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QString::fromLatin1(tool)
                + QStringLiteral(" is not installed (scripts/install-deps.sh installs what the "
                                 "tests need)")));
    }
    bus = std::make_unique<SessionBus>();
    QVERIFY2(bus->isValid(), "dbus-daemon did not start");
    // This process's session bus, for the windows it makes itself and for its own calls.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toLocal8Bit());
    QVERIFY(connection().isConnected());
    files = std::make_unique<Fixtures>();
    first = files->write(QStringLiteral("first.txt"), kFirst);
    second = files->write(QStringLiteral("second.txt"), kSecond);
}

bool tst_MediaControls::startPlayer(std::unique_ptr<LampPlayer> &player, const QStringList &files)
{
    player = std::make_unique<LampPlayer>(bus->environment(), files);
    if (!player->process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10s);
    while (!connection().interface()->isServiceRegistered(kName) && !deadline.hasExpired())
        QTest::qWait(20);
    return connection().interface()->isServiceRegistered(kName)
        && (files.isEmpty() || player->waitFor(kFirstFrame));
}

void tst_MediaControls::urisNameLocalFiles_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("path"); // empty: refused
    QTest::newRow("file") << "file:///tmp/a.txt"
                          << "/tmp/a.txt";
    QTest::newRow("localhost") << "file://localhost/tmp/a.txt"
                               << "/tmp/a.txt";
    QTest::newRow("percent-encoded") << "file:///tmp/a%20b%C3%A9.txt"
                                     << "/tmp/a bé.txt";
    QTest::newRow("typed-by-hand") << "file:///tmp/a b.txt"
                                   << "/tmp/a b.txt";
    QTest::newRow("other-host") << "file://example.org/tmp/a.txt" << QString();
    QTest::newRow("http") << "http://example.org/a.txt" << QString();
    QTest::newRow("relative") << "file:a.txt" << QString();
    QTest::newRow("bare-path") << "/tmp/a.txt" << QString();
    QTest::newRow("nul") << "file:///tmp/a.txt%00.png" << QString();
    QTest::newRow("query") << "file:///tmp/a.txt?x=1" << QString();
    QTest::newRow("fragment") << "file:///tmp/a.txt#1" << QString();
    QTest::newRow("not-a-uri") << "file://[::1" << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("too-long") << "file:///" + QString(mpris::kLongestUri, u'a') << QString();
}

void tst_MediaControls::urisNameLocalFiles()
{
    QFETCH(QString, uri);
    QFETCH(QString, path);
    const mpris::LocalPath file = mpris::localPath(uri);
    QCOMPARE(file.path, path);
    QCOMPARE(file.refusal.isEmpty(), !path.isEmpty());
}

void tst_MediaControls::playerctlSteersThePlaying_data()
{
    // "holds": no byte reaches the line any more; "off": the all-off bytes were the last, and
    // nothing follows; "plays": frames keep coming; "from-first": after the all-off bytes, frame
    // 1 comes first.
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("pause") << QStringList {"pause"} << "Paused"
                           << "holds";
    QTest::newRow("pause-twice") << QStringList {"pause", "pause"} << "Paused"
                                 << "holds";
    QTest::newRow("pause-play") << QStringList {"pause", "play"} << "Playing"
                                << "plays";
    QTest::newRow("play-while-playing") << QStringList {"play"} << "Playing"
                                        << "plays";
    QTest::newRow("play-pause") << QStringList {"play-pause"} << "Paused"
                                << "holds";
    QTest::newRow("play-pause-twice") << QStringList {"play-pause", "play-pause"} << "Playing"
                                      << "plays";
    QTest::newRow("stop") << QStringList {"stop"} << "Stopped"
                          << "off";
    QTest::newRow("pause-stop") << QStringList {"pause", "stop"} << "Stopped"
                                << "off";
    QTest::newRow("stop-play") << QStringList {"stop", "play"} << "Playing"
                               << "from-first";
    QTest::newRow("stop-play-pause") << QStringList {"stop", "play-pause"} << "Playing"
                                     << "from-first";
    // Nothing to skip to, nothing to seek in: they change nothing.
    QTest::newRow("next-previous") << QStringList {"bus:Next", "bus:Previous"} << "Playing"
                                   << "plays";
    QTest::newRow("seek-set-position") << QStringList {"bus:Seek", "bus:SetPosition"} << "Playing"
                                       << "plays";
    QTest::newRow("paused-seek") << QStringList {"pause", "bus:Seek"} << "Paused"
                                 << "holds";
}

void tst_MediaControls::playerctlSteersThePlaying()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, status);
    QFETCH(QString, line);
    std::unique_ptr<LampPlayer> player;
    QVERIFY(startPlayer(player, {first}));

    // playerctl's command words, or "bus:Method" for a method playerctl does not send to a player
    // that says it cannot seek or skip, sent by the test itself with the arguments it takes.
    for (const QString &command : std::as_const(commands)) {
        if (command.startsWith(u"bus:")) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                kName, kPath, QStringLiteral("org.mpris.MediaPlayer2.Player"), command.mid(4));
            if (command == u"bus:Seek")
                call << qlonglong(-1'000'000'000'000);
            else if (command == u"bus:SetPosition")
                call << QVariant::fromValue(QDBusObjectPath("/lamp_player/track/1"))
                     << qlonglong(1000);
            const QDBusMessage reply = connection().call(call);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            continue;
        }
        const Answer answer = playerctl({command});
        QVERIFY2(answer.status == 0, qPrintable(command + QStringLiteral(": ") + answer.err));
    }
    // A frame on its way when the command came still arrives: then the line is what it tells.
    player->during(100ms);
    if (line == u"from-first") {
        const qsizetype off = player->wire.lastIndexOf(kAllOff);
        QVERIFY(off >= 0);
        QVERIFY(player->waitFor(kFirstFrame, off + 3));
        QCOMPARE(player->wire.mid(off + 3, 3), kFirstFrame);
    } else if (line == u"plays") {
        QVERIFY(player->during(300ms).size() >= qsizetype {3} * 3);
    } else {
        if (line == u"off")
            QVERIFY2(player->wire.endsWith(kAllOff), player->wire.right(12).toHex(' ').constData());
        QCOMPARE(player->during(500ms).toHex(' '), QByteArray());
    }
    QCOMPARE(player->wire.size() % 3, 0); // every frame whole
    QCOMPARE(playerctl({"status"}).out, status);
}

void tst_MediaControls::openPlaysOnlyAPatternFile_data()
{
    QTest::addColumn<QString>("uri"); // %1: the fixtures' folder
    QTest::addColumn<bool>("plays");
    QTest::addColumn<bool>("overTheBus"); // sent by the test itself, past playerctl's checks
    QTest::newRow("file") << "file://%1/second.txt" << true << false;
    QTest::newRow("localhost") << "file://localhost%1/second.txt" << true << false;
    QTest::newRow("missing") << "file://%1/none.txt" << false << false;
    QTest::newRow("folder") << "file://%1" << false << false;
    QTest::newRow("no-frames") << "file://%1/comments.txt" << false << false;
    QTest::newRow("http") << "http://localhost/second.txt" << false << false;
    QTest::newRow("relative") << "file:second.txt" << false << false;
    QTest::newRow("nul") << "file://%1/second.txt%00" << false << true;
    QTest::newRow("not-a-uri") << "file://[%1" << false << true;
    QTest::newRow("huge") << "file://%1/" + QString(10'000'000, u'a') << false << true;
}

void tst_MediaControls::openPlaysOnlyAPatternFile()
{
    QFETCH(QString, uri);
    QFETCH(bool, plays);
    QFETCH(bool, overTheBus);
    files->write(QStringLiteral("comments.txt"), "# only a comment\n");
    if (uri.contains(u"%1"))
        uri = uri.arg(files->path());
    std::unique_ptr<LampPlayer> player;
    QVERIFY(startPlayer(player, {first}));

    bool taken = false;
    if (overTheBus) {
        QDBusMessage call = QDBusMessage::createMethodCall(kName, kPath,
            QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"));
        call << uri;
        const QDBusMessage reply = connection().call(call, QDBus::Block, 30000);
        taken = reply.type() == QDBusMessage::ReplyMessage;
        if (!taken)
            QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    } else {
        taken = playerctl({"open", uri}).status == 0;
    }
    QCOMPARE(taken, plays);

    const QString shown
        = plays ? QStringLiteral("second.txt 40000") : QStringLiteral("first.txt 90000");
    QCOMPARE(playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}).out, shown);
    QCOMPARE(playerctl({"status"}).out, QStringLiteral("Playing"));
    const qsizetype from = player->wire.size();
    QVERIFY(player->waitFor(plays ? kSecondFrame : kFirstFrame, from));
    if (!plays) {
        player->during(200ms);
        QVERIFY(!player->wire.contains(kSecondFrame));
    }
}

void tst_MediaControls::freshWindowIsStopped()
{
    std::unique_ptr<LampPlayer> player;
    QVERIFY(startPlayer(player, {}));
    QCOMPARE(playerctl({"status"}).out, QStringLiteral("Stopped"));
    QCOMPARE(playerctl({"metadata", "mpris:trackid"}).out,
        QStringLiteral("'/org/mpris/MediaPlayer2/TrackList/NoTrack'"));
    // Nothing to play yet: play plays nothing.
    QCOMPARE(playerctl({"play"}).status, 0);
    QCOMPARE(playerctl({"status"}).out, QStringLiteral("Stopped"));
    QCOMPARE(player->during(300ms), QByteArray(kAllOff)); // the opening all-off bytes alone
    QCOMPARE(playerctl({"open", QUrl::fromLocalFile(first).toString()}).status, 0);
    QCOMPARE(playerctl({"status"}).out, QStringLiteral("Playing"));
    QVERIFY(player->waitFor(kFirstFrame));
}

void tst_MediaControls::changesAreToldNotFrames()
{
    std::unique_ptr<LampPlayer> player;
    QVERIFY(startPlayer(player, {first}));
    // What the window tells the bus, as a panel's media widget hears it.
    QProcess monitor;
    monitor.setProcessEnvironment(bus->environment());
    monitor.start(QStringLiteral("dbus-monitor"),
        {"--session",
            "type='signal',interface='org.freedesktop.DBus.Properties',"
            "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"});
    QVERIFY(monitor.waitForStarted(10000));
    QByteArray heard;
    const auto hear = [&] {
        monitor.waitForReadyRead(100);
        heard += monitor.readAllStandardOutput();
        return heard;
    };
    const auto told = [&] { return hear().count("member=PropertiesChanged"); };
    QTRY_VERIFY_WITH_TIMEOUT(hear().contains("NameAcquired"), 5000); // it listens
    const qsizetype from = player->wire.size();
    QVERIFY(player->waitFor(kFirstFrame, from)); // a cycle and more of frames...
    QVERIFY(player->waitFor(kFirstFrame, player->wire.size()));
    QCOMPARE(told(), 0); // ...and nothing said of them
    QCOMPARE(playerctl({"pause"}).status, 0);
    QTRY_COMPARE(told(), 1);
    QVERIFY(heard.contains("\"Paused\""));
    QCOMPARE(playerctl({"pause"}).status, 0); // no change: nothing to tell
    QCOMPARE(playerctl({"play"}).status, 0);
    QTRY_COMPARE(told(), 2);
    QCOMPARE(playerctl({"open", QUrl::fromLocalFile(second).toString()}).status, 0);
    QTRY_COMPARE(told(), 3); // the new pattern's metadata
    QVERIFY(heard.contains("second.txt"));
    player->during(300ms);
    QCOMPARE(told(), 3);
    monitor.kill();
    monitor.waitForFinished(5000);
}

void tst_MediaControls::takenNameGetsAnInstance()
{
    // Another program holds the name: the window takes its own instance's.
    QDBusConnection other = QDBusConnection::connectToBus(bus->address(), QStringLiteral("other"));
    QVERIFY(other.registerService(kName));
    // Let go whatever the outcome: the later tests need the name free.
    const auto letGo = qScopeGuard([&other] {
        other.unregisterService(kName);
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    });
    LampPlayer player(bus->environment(), {first});
    QVERIFY(player.process.waitForStarted(10000));
    const QString instance
        = QStringLiteral("lamp_player.instance%1").arg(player.process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(
        connection().interface()->isServiceRegistered("org.mpris.MediaPlayer2." + instance), 10000);
    QVERIFY(player.waitFor(kFirstFrame));
    QCOMPARE(playerctl({"pause"}, instance).status, 0);
    QCOMPARE(playerctl({"status"}, instance).out, QStringLiteral("Paused"));
}

void tst_MediaControls::quitSwitchesTheLampsOff()
{
    std::unique_ptr<LampPlayer> player;
    QVERIFY(startPlayer(player, {first}));
    const QDBusMessage reply = connection().call(QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(player->process.waitForFinished(10000));
    QCOMPARE(player->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player->process.exitCode(), 0);
    player->during(100ms);
    QVERIFY(player->wire.endsWith(kAllOff));
}

void tst_MediaControls::otherUsersCannotSteer()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to call as another user");
    // A bus that lets every user in: the window still takes commands from its own user alone.
    SessionBus open(SessionBus::Policy::AnyUser);
    QVERIFY(open.isValid());
    LampPlayer player(open.environment(), {first});
    QVERIFY(player.waitFor(kFirstFrame));
    QProcessEnvironment environment = open.environment();
    const auto asNobody = [&](const QString &command) {
        return run(environment, QStringLiteral("setpriv"),
            {"--reuid=65534", "--regid=65534", "--clear-groups", "playerctl", "-p", "lamp_player",
                command});
    };
    QTRY_COMPARE_WITH_TIMEOUT(asNobody("status").out, QStringLiteral("Playing"), 10000);
    const Answer refused = asNobody("pause");
    QVERIFY(refused.status != 0);
    QVERIFY2(refused.err.contains("AccessDenied"), qPrintable(refused.err));
    QCOMPARE(run(environment, "playerctl", {"-p", "lamp_player", "status"}).out, "Playing");
    QVERIFY(player.during(200ms).size() >= 3);
}

void tst_MediaControls::withoutControlsTheWindowPlays_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::newRow("no-bus") << false;
    QTest::newRow("bus-refuses-the-name") << true;
}

void tst_MediaControls::withoutControlsTheWindowPlays()
{
    QFETCH(bool, busThere);
    SessionBus refusing(SessionBus::Policy::RefusesMediaPlayers);
    QVERIFY(refusing.isValid());
    QProcessEnvironment environment = refusing.environment();
    if (!busThere)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            "unix:path=" + files->filePath(QStringLiteral("no-bus")));
    LampPlayer player(environment, {first});
    QVERIFY(player.waitFor(kFirstFrame));
    QVERIFY(player.waitFor(kFirstFrame, player.wire.size())); // round the cycle again
    QVERIFY(player.waitForMessage("no media controls"));
    player.process.terminate();
    QVERIFY(player.process.waitForFinished(10000));
    player.errors += player.process.readAllStandardError();
    QCOMPARE(player.errors.count('\n'), 1);
    QCOMPARE(player.process.exitCode(), 0);
}

void tst_MediaControls::windowShowsWhatTheControlsDo()
{
    Pty pty;
    frmMain window(
        frmMain::Platform {std::make_unique<ScriptedDialog>(), pty.slavePath(), nullptr, 0, true});
    const QString linkTitle = "lamp-player – " + pty.slavePath();
    QCOMPARE(window.windowTitle(), linkTitle); // as before: nobody has steered it
    QProcess client;
    client.setProcessEnvironment(bus->environment());
    // playerctl runs while this process's event loop answers it.
    const auto steer = [&](const QStringList &arguments) {
        client.start(QStringLiteral("playerctl"), QStringList {"-p", "lamp_player"} + arguments);
        const QDeadlineTimer deadline(10s);
        while (client.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        return client.state() == QProcess::NotRunning && client.exitCode() == 0;
    };
    QVERIFY(steer({"open", QUrl::fromLocalFile(first).toString()}));
    QCOMPARE(frmMainAccess::txtPath(window).text(), first);
    QCOMPARE(window.windowTitle(), linkTitle);
    QVERIFY(steer({"pause"}));
    QCOMPARE(window.windowTitle(), linkTitle + " – paused");
    QVERIFY(steer({"stop"}));
    QCOMPARE(window.windowTitle(), linkTitle + " – stopped");
    QVERIFY(steer({"play"}));
    QCOMPARE(window.windowTitle(), linkTitle);
    // A file that does not play changes nothing, the path box included.
    QVERIFY(!steer({"open", QUrl::fromLocalFile(files->filePath("none.txt")).toString()}));
    QCOMPARE(frmMainAccess::txtPath(window).text(), first);
}

void tst_MediaControls::raiseShowsTheWindow()
{
    Pty pty;
    frmMain window(
        frmMain::Platform {std::make_unique<ScriptedDialog>(), pty.slavePath(), nullptr, 0, true});
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    QDBusPendingCallWatcher raised(connection().asyncCall(QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"))));
    QTRY_VERIFY_WITH_TIMEOUT(raised.isFinished(), 10000);
    QVERIFY(!raised.isError());
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

QTEST_MAIN(tst_MediaControls)
#include "tst_mediacontrols.moc"
