// SPDX-License-Identifier: MIT
// The media controls as the desktop uses them: the built programs (the window, and lamp-play with
// --mpris) on a pseudo-terminal and a session bus of the test's own, steered by the real
// playerctl; and the window itself, for what only it shows (its path box, its title, being
// raised).
#include "mpris/LocalPath.h"
#include "support/ClientRun.h"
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
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kWindow = QStringLiteral("lamp-player");
const QString kHeadless = QStringLiteral("lamp-play");
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.lamp_player");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

// Three frames of 30 ms, 01 01 01, 02 02 02, 03 03 03: 90 ms a cycle.
const QByteArray kFirst = "# first\n@30\n1\n1\n1\n\n@30\n10\n10\n10\n\n@30\n11\n11\n11\n";
// The three bytes of a frame are equal in these patterns, so a cycle of kFirst reads 01 01 01 02
// 02 02 03 03 03, and three 01 bytes in a row mark the start of a cycle.
const QByteArray kFirstFrame = "\x01\x01\x01";
// One frame of 40 ms, 07 07 07.
const QByteArray kSecond = "@40\n111\n111\n111\n";
// A channel is written in binary, so 111 is 7. No frame of kFirst holds a 7, so these bytes on the
// line prove that the second file plays.
const QByteArray kSecondFrame = "\x07\x07\x07";
// Built from a count and a byte: a QByteArray made from a plain C string would stop at its first
// zero and be empty.
const QByteArray kAllOff(3, '\0');

using Answer = ClientAnswer;

// The name playerctl knows a program by, and the one it has on the bus.
QString playerName(const QString &program)
{
    return QString(program).replace(u'-', u'_');
}
QString serviceName(const QString &program)
{
    return "org.mpris.MediaPlayer2." + playerName(program);
}

// A built program on a pseudo-terminal, with no display of its own: the window, or lamp-play
// serving the media controls (with no control socket: the runtime folder is the bus's, which
// every lamp-play of the test would share).
struct Program : LampPlayer
{
    Program(const QProcessEnvironment &environment, const QStringList &arguments,
        const QString &program = kWindow)
        : LampPlayer(environment,
            program == kWindow ? arguments : QStringList {"--no-control", "--mpris"} + arguments,
            program == kWindow ? QStringLiteral(LAMP_PLAYER) : QStringLiteral(LAMP_PLAY))
    { }
};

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
    void quitSwitchesTheLampsOff_data();
    void quitSwitchesTheLampsOff();
    void otherUsersCannotSteer_data();
    void otherUsersCannotSteer();
    void withoutControlsTheWindowPlays_data();
    void withoutControlsTheWindowPlays();

    void lampPlayStepsThroughAList();
    void lampPlayOfOneFileHasNoSteps();
    void lampPlayWithoutTheBusEnds_data();
    void lampPlayWithoutTheBusEnds();

    void windowShowsWhatTheControlsDo();
    void raiseShowsTheWindow();

private:
    Answer playerctl(
        const QStringList &arguments, const QString &player = QStringLiteral("lamp_player"))
    {
        return runClient(bus->environment(), QStringLiteral("playerctl"),
            QStringList {"-p", player} + arguments);
    }
    // Starts the program on `files` (options among them) and waits for its first frame and its
    // name on the bus.
    bool startPlayer(std::unique_ptr<Program> &player, const QStringList &files,
        const QString &program = kWindow);
    // The test's own connection to its bus.
    QDBusConnection connection() const { return QDBusConnection::sessionBus(); }
    // A property of the player's interface, as a panel reads it; invalid when not answered.
    QVariant playerProperty(const QString &program, const QString &property)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(serviceName(program), kPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.mpris.MediaPlayer2.Player") << property;
        const QDBusMessage reply = connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // Shared by the tests, so each must leave kName free: startPlayer would take a name still held
    // by an earlier owner for that of its new program.
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<Fixtures> files;
    QString first;
    QString second;
};

// A skip or failure here keeps the test functions from running, so they can rely on the bus, the
// tools and the two files.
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
    // The first use of the session bus opens the connection this process keeps. It has to come
    // after the address is set, or the test would talk to some other bus from then on.
    QVERIFY(connection().isConnected());
    files = std::make_unique<Fixtures>();
    first = files->write(QStringLiteral("first.txt"), kFirst);
    second = files->write(QStringLiteral("second.txt"), kSecond);
}

bool tst_MediaControls::startPlayer(
    std::unique_ptr<Program> &player, const QStringList &files, const QString &program)
{
    player = std::make_unique<Program>(bus->environment(), files, program);
    if (!player->process.waitForStarted(10000))
        return false;
    const QString name = serviceName(program);
    const QDeadlineTimer deadline(10s);
    while (!connection().interface()->isServiceRegistered(name) && !deadline.hasExpired())
        QTest::qWait(20);
    return connection().interface()->isServiceRegistered(name)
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
    // %C3%A9 is the UTF-8 encoding of é, so decoding has to treat the two bytes as one character.
    QTest::newRow("percent-encoded") << "file:///tmp/a%20b%C3%A9.txt"
                                     << "/tmp/a bé.txt";
    QTest::newRow("typed-by-hand") << "file:///tmp/a b.txt"
                                   << "/tmp/a b.txt";
    QTest::newRow("other-host") << "file://example.org/tmp/a.txt" << QString();
    QTest::newRow("http") << "http://example.org/a.txt" << QString();
    QTest::newRow("relative") << "file:a.txt" << QString();
    QTest::newRow("bare-path") << "/tmp/a.txt" << QString();
    QTest::newRow("nul") << "file:///tmp/a.txt%00.png" << QString();
    // An unencoded ? starts a query and # a fragment, so neither belongs to the path. A file name
    // that holds one has to be written with %3F or %23.
    QTest::newRow("query") << "file:///tmp/a.txt?x=1" << QString();
    QTest::newRow("fragment") << "file:///tmp/a.txt#1" << QString();
    // The bracket opens an IPv6 address and is never closed, so the text does not parse as a URI.
    QTest::newRow("not-a-uri") << "file://[::1" << QString();
    QTest::newRow("empty") << QString() << QString();
    // The prefix alone has 8 characters, so this URI is 8 longer than kLongestUri.
    QTest::newRow("too-long") << "file:///" + QString(mpris::kLongestUri, u'a') << QString();
}

void tst_MediaControls::urisNameLocalFiles()
{
    QFETCH(QString, uri);
    QFETCH(QString, path);
    const mpris::LocalPath file = mpris::localPath(uri);
    QCOMPARE(file.path, path);
    // Exactly one of path and refusal is filled: a refused URI must come with a reason, an
    // accepted one without.
    QCOMPARE(file.refusal.isEmpty(), !path.isEmpty());
}

// Each row of a table of the media controls' is run on the window, with the row's tag, and on
// lamp-play, tagged "lamp-play/" and the row's tag: both programs serve them alike. The table's
// first column is the program's name, "program".
template<typename Rows>
void forBothPrograms(Rows rows)
{
    for (const QString &program : {kWindow, kHeadless}) {
        rows([&program](const char *tag) -> QTestData & {
            QTestData &row = program == kWindow ? QTest::newRow(tag)
                                                : QTest::addRow("%s/%s", qPrintable(program), tag);
            return row << program;
        });
    }
}

void tst_MediaControls::playerctlSteersThePlaying_data()
{
    // "holds": no byte reaches the line any more; "off": the all-off bytes were the last, and
    // nothing follows; "plays": frames keep coming; "from-first": after the all-off bytes, frame
    // 1 comes first.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    forBothPrograms([](const auto &row) {
        row("pause") << QStringList {"pause"} << "Paused"
                     << "holds";
        row("pause-twice") << QStringList {"pause", "pause"} << "Paused"
                           << "holds";
        row("pause-play") << QStringList {"pause", "play"} << "Playing"
                          << "plays";
        row("play-while-playing") << QStringList {"play"} << "Playing"
                                  << "plays";
        row("play-pause") << QStringList {"play-pause"} << "Paused"
                          << "holds";
        row("play-pause-twice") << QStringList {"play-pause", "play-pause"} << "Playing"
                                << "plays";
        row("stop") << QStringList {"stop"} << "Stopped"
                    << "off";
        row("pause-stop") << QStringList {"pause", "stop"} << "Stopped"
                          << "off";
        row("stop-play") << QStringList {"stop", "play"} << "Playing"
                         << "from-first";
        row("stop-play-pause") << QStringList {"stop", "play-pause"} << "Playing"
                               << "from-first";
        // Nothing to skip to, nothing to seek in: they change nothing.
        row("next-previous") << QStringList {"bus:Next", "bus:Previous"} << "Playing"
                             << "plays";
        row("seek-set-position") << QStringList {"bus:Seek", "bus:SetPosition"} << "Playing"
                                 << "plays";
        row("paused-seek") << QStringList {"pause", "bus:Seek"} << "Paused"
                           << "holds";
        row("paused-next") << QStringList {"pause", "bus:Next"} << "Paused"
                           << "holds";
        row("stopped-previous") << QStringList {"stop", "bus:Previous"} << "Stopped"
                                << "off";
    });
}

void tst_MediaControls::playerctlSteersThePlaying()
{
    QFETCH(QString, program);
    QFETCH(QStringList, commands);
    QFETCH(QString, status);
    QFETCH(QString, line);
    std::unique_ptr<Program> player;
    QVERIFY(startPlayer(player, {first}, program));

    // playerctl's command words, or "bus:Method" for a method playerctl does not send to a player
    // that says it cannot seek or skip, sent by the test itself with the arguments it takes.
    for (const QString &command : std::as_const(commands)) {
        if (command.startsWith(u"bus:")) {
            QDBusMessage call = QDBusMessage::createMethodCall(serviceName(program), kPath,
                QStringLiteral("org.mpris.MediaPlayer2.Player"), command.mid(4));
            if (command == u"bus:Seek")
                call << qlonglong(-1'000'000'000'000);
            else if (command == u"bus:SetPosition")
                call << QVariant::fromValue(QDBusObjectPath("/lamp_player/track/1"))
                     << qlonglong(1000);
            const QDBusMessage reply = connection().call(call);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            continue;
        }
        const Answer answer = playerctl({command}, playerName(program));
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
    QCOMPARE(playerctl({"status"}, playerName(program)).out, status);
    // Still the pattern it started with, whatever the command: one pass is 90 ms.
    QCOMPARE(
        playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}, playerName(program))
            .out,
        QStringLiteral("first.txt 90000"));
    // Nothing came after the answers of a player that holds or is off.
    if (line == u"holds" || line == u"off")
        QCOMPARE(player->during(100ms).toHex(' '), QByteArray());
}

void tst_MediaControls::openPlaysOnlyAPatternFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("uri"); // %1: the fixtures' folder
    QTest::addColumn<bool>("plays");
    QTest::addColumn<bool>("overTheBus"); // sent by the test itself, past playerctl's checks
    forBothPrograms([](const auto &row) {
        row("file") << "file://%1/second.txt" << true << false;
        row("localhost") << "file://localhost%1/second.txt" << true << false;
        row("missing") << "file://%1/none.txt" << false << false;
        row("folder") << "file://%1" << false << false;
        row("no-frames") << "file://%1/comments.txt" << false << false;
        row("http") << "http://localhost/second.txt" << false << false;
        row("relative") << "file:second.txt" << false << false;
        row("nul") << "file://%1/second.txt%00" << false << true;
        row("not-a-uri") << "file://[%1" << false << true;
        row("huge") << "file://%1/" + QString(10'000'000, u'a') << false << true;
    });
}

void tst_MediaControls::openPlaysOnlyAPatternFile()
{
    QFETCH(QString, program);
    QFETCH(QString, uri);
    QFETCH(bool, plays);
    QFETCH(bool, overTheBus);
    files->write(QStringLiteral("comments.txt"), "# only a comment\n");
    if (uri.contains(u"%1"))
        uri = uri.arg(files->path());
    std::unique_ptr<Program> player;
    QVERIFY(startPlayer(player, {first}, program));

    bool taken = false;
    if (overTheBus) {
        QDBusMessage call = QDBusMessage::createMethodCall(serviceName(program), kPath,
            QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"));
        call << uri;
        const QDBusMessage reply = connection().call(call, QDBus::Block, 30000);
        taken = reply.type() == QDBusMessage::ReplyMessage;
        if (!taken)
            QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    } else {
        taken = playerctl({"open", uri}, playerName(program)).status == 0;
    }
    QCOMPARE(taken, plays);

    // Answered once the file plays: what the bus shows is the new pattern's at once.
    const QString shown
        = plays ? QStringLiteral("second.txt 40000") : QStringLiteral("first.txt 90000");
    QCOMPARE(
        playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}, playerName(program))
            .out,
        shown);
    QCOMPARE(playerctl({"status"}, playerName(program)).out, QStringLiteral("Playing"));
    const qsizetype from = player->wire.size();
    QVERIFY(player->waitFor(plays ? kSecondFrame : kFirstFrame, from));
    if (!plays) {
        player->during(200ms);
        QVERIFY(!player->wire.contains(kSecondFrame));
    }
}

void tst_MediaControls::freshWindowIsStopped()
{
    std::unique_ptr<Program> player;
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
    std::unique_ptr<Program> player;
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
    Program player(bus->environment(), {first});
    QVERIFY(player.process.waitForStarted(10000));
    const QString instance
        = QStringLiteral("lamp_player.instance%1").arg(player.process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(
        connection().interface()->isServiceRegistered("org.mpris.MediaPlayer2." + instance), 10000);
    QVERIFY(player.waitFor(kFirstFrame));
    QCOMPARE(playerctl({"pause"}, instance).status, 0);
    QCOMPARE(playerctl({"status"}, instance).out, QStringLiteral("Paused"));
}

void tst_MediaControls::quitSwitchesTheLampsOff_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("paused");
    forBothPrograms([](const auto &row) {
        row("playing") << false;
        row("paused") << true;
    });
}

void tst_MediaControls::quitSwitchesTheLampsOff()
{
    QFETCH(QString, program);
    QFETCH(bool, paused);
    std::unique_ptr<Program> player;
    QVERIFY(startPlayer(player, {first}, program));
    if (paused) // a held frame is switched off too
        QCOMPARE(playerctl({"pause"}, playerName(program)).status, 0);
    // playerctl has no command for it: the test sends it as a panel's close button does.
    const QDBusMessage reply
        = connection().call(QDBusMessage::createMethodCall(serviceName(program), kPath,
            QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(player->process.waitForFinished(10000));
    QCOMPARE(player->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player->process.exitCode(), 0);
    player->during(100ms);
    QVERIFY2(player->wire.endsWith(kAllOff), player->wire.right(12).toHex(' ').constData());
    QVERIFY(!connection().interface()->isServiceRegistered(serviceName(program)));
}

void tst_MediaControls::otherUsersCannotSteer_data()
{
    QTest::addColumn<QString>("program");
    forBothPrograms([](const auto &row) { row("nobody"); });
}

void tst_MediaControls::otherUsersCannotSteer()
{
    QFETCH(QString, program);
    if (::geteuid() != 0)
        QSKIP("needs root, to call as another user");
    // A bus that lets every user in: the player still takes commands from its own user alone.
    SessionBus open(SessionBus::Policy::AnyUser);
    QVERIFY(open.isValid());
    Program player(open.environment(), {first}, program);
    QVERIFY(player.waitFor(kFirstFrame));
    QProcessEnvironment environment = open.environment();
    const auto asNobody = [&](const QStringList &command) {
        return runClient(environment, QStringLiteral("setpriv"),
            QStringList {"--reuid=65534", "--regid=65534", "--clear-groups", "playerctl", "-p",
                playerName(program)}
                + command);
    };
    QTRY_COMPARE_WITH_TIMEOUT(asNobody({"status"}).out, QStringLiteral("Playing"), 10000);
    for (const QStringList &command : {QStringList {"pause"}, QStringList {"stop"},
             QStringList {"open", QUrl::fromLocalFile(second).toString()}}) {
        const Answer refused = asNobody(command);
        QVERIFY2(refused.status != 0, qPrintable(command.join(u' ')));
        QVERIFY2(refused.err.contains("AccessDenied"),
            qPrintable(command.join(u' ') + ": " + refused.err));
    }
    QCOMPARE(
        runClient(environment, "playerctl", {"-p", playerName(program), "status"}).out, "Playing");
    QVERIFY(player.during(200ms).size() >= 3);
    QVERIFY(!player.wire.contains(kSecondFrame));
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
    Program player(environment, {first});
    QVERIFY(player.waitFor(kFirstFrame));
    QVERIFY(player.waitFor(kFirstFrame, player.wire.size())); // round the cycle again
    QVERIFY(player.waitForMessage("no media controls"));
    player.process.terminate();
    QVERIFY(player.process.waitForFinished(10000));
    player.errors += player.process.readAllStandardError();
    QCOMPARE(player.errors.count('\n'), 1);
    QCOMPARE(player.process.exitCode(), 0);
}

void tst_MediaControls::lampPlayStepsThroughAList()
{
    // What lamp-play tells the bus from its start on, as a panel's media widget hears it.
    QProcess monitor;
    monitor.setProcessEnvironment(bus->environment());
    monitor.start(QStringLiteral("dbus-monitor"),
        {"--session",
            "type='signal',interface='org.freedesktop.DBus.Properties',"
            "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"});
    QVERIFY(monitor.waitForStarted(10000));
    const auto stopMonitor = qScopeGuard([&monitor] {
        monitor.kill();
        monitor.waitForFinished(5000);
    });
    QByteArray heard;
    const auto hear = [&] {
        monitor.waitForReadyRead(100);
        heard += monitor.readAllStandardOutput();
        return heard;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hear().contains("NameAcquired"), 10000);

    // Each item for as many passes as the test takes: only next and previous change it.
    std::unique_ptr<Program> player;
    QVERIFY(startPlayer(player, {"--loops", "1000000", first, second}, kHeadless));
    const QString name = playerName(kHeadless);
    QCOMPARE(playerProperty(kHeadless, QStringLiteral("CanGoNext")), QVariant(true));
    QCOMPARE(playerProperty(kHeadless, QStringLiteral("CanGoPrevious")), QVariant(true));
    // Told once the list plays: a panel shows its buttons then.
    static const QRegularExpression told(
        QStringLiteral("\"CanGoNext\"\\s*variant\\s*boolean true"));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(hear()).contains(told), 10000);
    const auto metadata = [&] {
        return playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}, name).out;
    };
    QCOMPARE(metadata(), QStringLiteral("first.txt 90000"));

    QCOMPARE(playerctl({"next"}, name).status, 0);
    qsizetype from = player->wire.size();
    QVERIFY(player->waitFor(kSecondFrame, from));
    const qsizetype stepped = player->wire.indexOf(kSecondFrame, from);
    QCOMPARE(metadata(), QStringLiteral("second.txt 40000"));
    player->during(200ms);
    // The second item's frames alone (07 07 07).
    QVERIFY2(player->wire.mid(stepped).count('\x07') == player->wire.size() - stepped,
        player->wire.mid(stepped).toHex(' ').constData());

    QCOMPARE(playerctl({"previous"}, name).status, 0);
    from = player->wire.size();
    QVERIFY(player->waitFor(kFirstFrame, from));
    QCOMPARE(metadata(), QStringLiteral("first.txt 90000"));
    QCOMPARE(playerctl({"status"}, name).out, QStringLiteral("Playing"));
    QCOMPARE(player->wire.size() % 3, 0);
}

void tst_MediaControls::lampPlayOfOneFileHasNoSteps()
{
    std::unique_ptr<Program> player;
    QVERIFY(startPlayer(player, {first}, kHeadless));
    const QString name = playerName(kHeadless);
    QCOMPARE(playerProperty(kHeadless, QStringLiteral("CanGoNext")), QVariant(false));
    QCOMPARE(playerProperty(kHeadless, QStringLiteral("CanGoPrevious")), QVariant(false));
    // A player that cannot go next is not sent Next.
    QVERIFY(playerctl({"next"}, name).status != 0);
    QCOMPARE(playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:trackid}}"}, name).out,
        QStringLiteral("first.txt '/lamp_player/track/1'"));
    QCOMPARE(playerctl({"status"}, name).out, QStringLiteral("Playing"));
    QVERIFY(player->during(300ms).size() >= qsizetype {3} * 3);
}

void tst_MediaControls::lampPlayWithoutTheBusEnds_data()
{
    QTest::addColumn<QString>("bus");
    QTest::newRow("no-socket") << "no-socket";
    // With no address, a client looks for the bus in the runtime folder, and then would start
    // one for the X display: there is neither.
    QTest::newRow("no-address") << "no-address";
    QTest::newRow("bus-refuses-the-name") << "refuses";
}

void tst_MediaControls::lampPlayWithoutTheBusEnds()
{
    QFETCH(QString, bus);
    SessionBus refusing(SessionBus::Policy::RefusesMediaPlayers);
    QVERIFY(refusing.isValid());
    QProcessEnvironment environment = refusing.environment();
    if (bus == u"no-socket") {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            "unix:path=" + files->filePath(QStringLiteral("no-bus")));
    } else if (bus == u"no-address") {
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QString runtime = files->filePath(QStringLiteral("runtime-without-bus"));
        QVERIFY(QDir().mkpath(runtime));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    Program player(environment, {first}, kHeadless);
    QVERIFY(player.process.waitForFinished(10000));
    player.errors += player.process.readAllStandardError();
    QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.process.exitCode(), 1);
    QVERIFY2(player.errors.contains("lamp-play: no media controls"), player.errors.constData());
    // In plain words, and no bus of its own started to find out.
    if (bus == u"no-address")
        QVERIFY2(player.errors.contains("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"),
            player.errors.constData());
    // Ended before the port is touched, as a control socket that cannot listen ends it.
    QCOMPARE(player.during(100ms).toHex(' '), QByteArray());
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
        // Polling with qWait keeps the event loop turning. Blocking until playerctl ends would
        // leave its call unanswered, since the window that has to answer lives in this process.
        client.start(QStringLiteral("playerctl"), QStringList {"-p", "lamp_player"} + arguments);
        const QDeadlineTimer deadline(10s);
        while (client.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        return client.state() == QProcess::NotRunning && client.exitCode() == 0;
    };
    QVERIFY(steer({"open", QUrl::fromLocalFile(first).toString()}));
    // The path box follows a file opened over the bus just as if it had been chosen in the window.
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
    // Sent without blocking, so that the event loop goes on running for the window, which lives in
    // this process, while the reply is awaited.
    QDBusPendingCallWatcher raised(connection().asyncCall(QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"))));
    QTRY_VERIFY_WITH_TIMEOUT(raised.isFinished(), 10000);
    QVERIFY(!raised.isError());
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

// Makes the application object with GUI support that the windows of the last two tests need.
QTEST_MAIN(tst_MediaControls)
#include "tst_mediacontrols.moc"
