// SPDX-License-Identifier: MIT
// The control socket: the request parser as a table, and lamp-play steered through its socket
// on a pseudo-terminal by real socket clients: the commands' bytes on the line, the errors,
// the limits on clients and lines, the rules for the socket file, and the events.
#include "control/ControlProtocol.h"
#include "control/ControlServer.h"
#include "pattern/PatternFormat.h"
#include "platform/FrameTimer.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/Ramp.h"
#include "support/StableName.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A pattern whose channels are binary, one value for all three channels of each frame.
QByteArray frames(std::initializer_list<std::pair<int, int>> durationAndValue)
{
    // One record is the duration, three equal channel lines and an empty line: {20, 0x0f} becomes
    // "@20\n1111\n1111\n1111\n\n".
    QByteArray text;
    for (const auto &[duration, value] : durationAndValue) {
        // Base 2 without leading zeros: 0x0f is written "1111" and 0xf0 "11110000".
        const QByteArray channel = QByteArray::number(value, 2) + '\n';
        text += '@' + QByteArray::number(duration) + '\n' + channel + channel + channel + '\n';
    }
    return text;
}

// One frame as it appears on the line, one byte for each channel. The tests add several together
// to ask for frames in a row.
QByteArray bytes(int value)
{
    return QByteArray(3, char(value));
}

// One frame held for 10 s, with these levels: within a fade no frame of the pattern's own comes.
QByteArray held(const Frame &levels)
{
    QByteArray text = "@10000\n";
    for (const std::uint8_t level : levels)
        text += QByteArray::number(level, 2) + '\n';
    return text;
}

// Full on in frames of 200 ms: after a stop, a resume's first frame comes that long after it.
QByteArray fullIn200Ms()
{
    return "@200\n11111111\n11111111\n11111111\n";
}
// Its frames that come during a fade of a second, each written at its time, moved or not.
constexpr int kFramesInASecond = 6;

// A fade of a second shows a good part of the 255 levels; a cut shows none.
constexpr int kFewestSteps = 8;
const Frame kDark {0, 0, 0};
const Frame kFull {255, 255, 255};
const Frame kRed {255, 0, 0};
const Frame kBlue {0, 0, 255};

// A client of the socket as lamp-ctl is one: a line out, a line back.
struct Client
{
    bool connectTo(const QString &path)
    {
        socket.connectToServer(path);
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray &line) { socket.write(line + '\n'); }
    // The next line from the player, or an empty object when none comes.
    QJsonObject next(std::chrono::milliseconds limit = 5s)
    {
        const QDeadlineTimer deadline(limit);
        while (!socket.canReadLine() && !deadline.hasExpired()
            && socket.state() == QLocalSocket::ConnectedState)
            socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        if (!socket.canReadLine())
            return {};
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    // The reply to a request, events before it passed over.
    QJsonObject ask(const QByteArray &line)
    {
        send(line);
        for (;;) {
            QJsonObject got = next();
            if (got.isEmpty() || !got.contains(QLatin1StringView("event")))
                return got;
        }
    }
    bool closedByPlayer()
    {
        const QDeadlineTimer deadline(5s);
        while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
            socket.waitForReadyRead(50);
        return socket.state() != QLocalSocket::ConnectedState;
    }

    QLocalSocket socket;
};

// lamp-play on a pseudo-terminal with a control socket in a folder of the test's own.
struct Player
{
    // Starts the player with `more` between the control option and the pattern file. It does not
    // wait for the first frame: the test does that with play.waitFor().
    explicit Player(const QByteArray &pattern, const QStringList &more = {})
        : file(fixtures.write(pattern)), socket(fixtures.filePath(QStringLiteral("control")))
    {
        // Kept for the test to check, since QVERIFY in a constructor could only leave the
        // constructor, not the test.
        started = play.start(
            QStringList {QStringLiteral("--control"), socket} + more + QStringList {file});
    }
    ~Player()
    {
        // A test may have ended the player itself. The process id is then 0, and kill() with 0
        // would signal the test's own process group.
        if (play.process.state() != QProcess::NotRunning) {
            ::kill(pid_t(play.process.processId()), SIGTERM);
            play.finish();
        }
    }
    // Declared first: file and socket are initialised from it, and members are built in the order
    // of declaration. Destruction runs the other way, so the process object goes before the
    // folder.
    Fixtures fixtures;
    QString file;
    QString socket;
    LampPlay play;
    bool started = false;
};

// A socket file that nobody listens on: bound, then closed.
bool makeStaleSocket(const QString &path)
{
    // Leaves what a killed player would leave. Closing the descriptor does not remove the file
    // that bind() made, and a connection to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so the path copied in without its terminator still ends in a zero byte. The path has
    // to be shorter than sun_path for that.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The descriptors this process holds.
qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// Sends a line with these descriptors in one sendmsg, as lamp-ctl does.
bool sendWith(int fd, const QByteArray &line, const std::vector<int> &descriptors)
{
    iovec data {const_cast<char *>(line.constData()), size_t(line.size())};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr *part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(part), descriptors.data(), sizeof(int) * descriptors.size());
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) == line.size();
}

} // namespace

class TestControl : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void aBitsLampTakesNoLevels_data();
    void aBitsLampTakesNoLevels();
    void playAnother();
    void statusAfterALargePlayMeasuresNothing();
    void aNewPatternDoesNotWaitForTheOldFrame_data();
    void aNewPatternDoesNotWaitForTheOldFrame();
    void aReloadKeepsAStopOrAPause_data();
    void aReloadKeepsAStopOrAPause();
    void aDeviceThatAppearsGetsWhatAStartGives_data();
    void aDeviceThatAppearsGetsWhatAStartGives();
    void refused_data();
    void refused();
    void stopFades_data();
    void stopFades();
    void crossfades_data();
    void crossfades();
    void colourHoldsUntilAPlay_data();
    void colourHoldsUntilAPlay();
    void fadesInAfterAStop_data();
    void fadesInAfterAStop();
    void brightnessFades_data();
    void brightnessFades();
    void eventsTellAFadeEnded_data();
    void eventsTellAFadeEnded();
    void longLine();
    void tooManyClients();
    void refusalsCounted_data();
    void refusalsCounted();
    void clientThatNeverReads();
    void socketFile();
    void controlGroup_data();
    void controlGroup();
    void startUpErrors_data();
    void startUpErrors();
    void staleSocketReplaced();
    void defaultSocket_data();
    void defaultSocket();
    void events();
    void frameEvents();
    void openFilesHandedOver_data();
    void openFilesHandedOver();
    void ticksBetweenRequests_data();
    void ticksBetweenRequests();
};

void TestControl::commands_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("before"); // on the line before the request
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("after"); // on the line after the reply; empty: none
    QTest::addColumn<bool>("silent"); // then nothing more
    QTest::addColumn<QString>("member"); // of the reply
    QTest::addColumn<QJsonValue>("value");

    // Two frames of 20 ms with different bytes, so a look at the line tells which one was written.
    // One cycle is 40 ms, which the status-cycle row expects.
    const QByteArray blink = frames({{20, 0x0f}, {20, 0xf0}});
    // A pause writes no bytes of its own: the expected `after` is empty, and the line then has to
    // stay quiet.
    QTest::newRow("pause-holds-the-frame")
        << blink << bytes(0xf0) << QByteArray(R"({"command": "pause"})") << QByteArray() << true
        << "state" << QJsonValue("paused");
    QTest::newRow("toggle-pauses") << blink << bytes(0xf0) << QByteArray(R"({"command": "toggle"})")
                                   << QByteArray() << true << "state" << QJsonValue("paused");
    // Stop differs from pause on the line: it writes one frame of zeros, and then nothing more.
    QTest::newRow("stop-all-off") << blink << bytes(0xf0) << QByteArray(R"({"command": "stop"})")
                                  << bytes(0) << true << "state" << QJsonValue("stopped");
    // Resume on a player that is not paused is no error; playback goes on with the next frame.
    QTest::newRow("resume-plays-on")
        << blink << bytes(0xf0) << QByteArray(R"({"command": "resume"})") << bytes(0x0f) << false
        << "state" << QJsonValue("playing");
    // Half of 255 is 127.5, which goes out as 128. The pattern has one frame, so the changed value
    // shows when that frame is written again.
    QTest::newRow("brightness-50") << frames({{20, 255}}) << bytes(255)
                                   << QByteArray(R"({"command": "brightness", "value": 50})")
                                   << bytes(128) << false << "brightness" << QJsonValue(50);
    // With gamma 2, 128 becomes 255 * (128 / 255)^2 = 64.25, written as 64. An input of 255 would
    // stay 255 and show nothing.
    QTest::newRow("gamma-2") << frames({{20, 128}}) << bytes(128)
                             << QByteArray(R"({"command": "gamma", "value": 2})") << bytes(64)
                             << false << "gamma" << QJsonValue(2);
    // Asked while frame 2 shows, the item alone plays again from frame 1 rather than on to 3.
    const QByteArray three = frames({{50, 1}, {1000, 2}, {1000, 3}});
    // Frame 2 lasts a second, which leaves time for the request to arrive while it shows. Seeing
    // frame 1 next, and not 3, proves the restart.
    QTest::newRow("next-on-one-item") << three << bytes(2) << QByteArray(R"({"command": "next"})")
                                      << bytes(1) << false << "item" << QJsonValue(1);
    QTest::newRow("previous-on-one-item")
        << three << bytes(2) << QByteArray(R"({"command": "previous"})") << bytes(1) << false
        << "items" << QJsonValue(1);
    QTest::newRow("status-frames") << blink << bytes(0xf0) << QByteArray(R"({"command": "status"})")
                                   << bytes(0x0f) << false << "frames" << QJsonValue(2);
    // Neither bytes to come nor silence are asked for, so the row checks just the reply, and that
    // the line holds whole frames.
    QTest::newRow("status-link") << blink << bytes(0xf0) << QByteArray(R"({"command": "status"})")
                                 << QByteArray() << false << "link" << QJsonValue("open");
    QTest::newRow("status-cycle") << blink << bytes(0xf0) << QByteArray(R"({"command": "status"})")
                                  << QByteArray() << false << "cycle_ms" << QJsonValue(40);
}

void TestControl::commands()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, after);
    QFETCH(bool, silent);
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);

    Player player(pattern);
    QVERIFY(player.started);
    QVERIFY2(player.play.waitFor(before), player.play.wire.toHex().constData());
    // The check has told what it found, and measured the cycle that a status tells.
    QVERIFY(player.play.waitForMessage("loaded "));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    const QJsonObject reply = client.ask(request);
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(member), value);
    QCOMPARE(reply.value(QLatin1StringView("file")).toString(), player.file);
    QCOMPARE(reply.value(QLatin1StringView("device")).toString(), player.play.pty.slavePath());
    if (!after.isEmpty()) {
        const qsizetype replied = player.play.wire.size();
        QVERIFY2(player.play.waitFor(after), player.play.wire.toHex().constData());
        QVERIFY2(!player.play.wire.mid(replied).startsWith(bytes(3)),
            player.play.wire.toHex().constData());
    }
    if (silent) {
        // What was on its way when the reply left arrives; then nothing more.
        player.play.wire += player.play.pty.read(300ms, 3s);
        QVERIFY(player.play.wire.endsWith(after.isEmpty() ? before : after));
        QCOMPARE(player.play.pty.read(500ms, 1s).toHex(), QByteArray());
    }
    QVERIFY(player.play.wire.size() % 3 == 0);
}

void TestControl::aBitsLampTakesNoLevels_data()
{
    QTest::addColumn<QStringList>("kind"); // lamp-play's --lamp-kind, if any
    QTest::addColumn<bool>("onCommandLine"); // else over the socket
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal"); // empty: taken
    // The file's two frames, 0x0f and 0xf0, on the line after it.
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    const QStringList bits {"--lamp-kind", "bits"};
    const QString needs = QStringLiteral(
        "needs a levels lamp: this one is --lamp-kind bits, eight on/off lamps a channel");
    const QString brightness = "the brightness " + needs;
    const QString gamma = "the gamma " + needs;
    for (const bool onCommandLine : {true, false}) {
        const auto row = [onCommandLine](const char *name) -> QTestData & {
            return QTest::addRow("%s-%s", onCommandLine ? "command-line" : "socket", name);
        };
        row("bits-brightness") << bits << onCommandLine << "brightness"
                               << "50" << brightness << 0x0f << 0xf0;
        row("bits-brightness-0") << bits << onCommandLine << "brightness"
                                 << "0" << brightness << 0x0f << 0xf0;
        row("bits-gamma") << bits << onCommandLine << "gamma"
                          << "2.2" << gamma << 0x0f << 0xf0;
        // The defaults change nothing, so a bits lamp takes them.
        row("bits-brightness-default") << bits << onCommandLine << "brightness"
                                       << "100" << QString() << 0x0f << 0xf0;
        row("bits-gamma-default") << bits << onCommandLine << "gamma"
                                  << "1" << QString() << 0x0f << 0xf0;
        row("levels-brightness") << QStringList {"--lamp-kind", "levels"} << onCommandLine
                                 << "brightness"
                                 << "50" << QString() << 8 << 120;
        row("default-kind-gamma") << QStringList() << onCommandLine << "gamma"
                                  << "2.2" << QString() << 1 << 223;
    }
}

void TestControl::aBitsLampTakesNoLevels()
{
    QFETCH(QStringList, kind);
    QFETCH(bool, onCommandLine);
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    QFETCH(int, low);
    QFETCH(int, high);
    const QStringList level {"--" + setting, value};
    Player player(frames({{20, 0x0f}, {20, 0xf0}}), kind + (onCommandLine ? level : QStringList()));
    QVERIFY(player.started);
    if (onCommandLine && !refusal.isEmpty()) {
        QVERIFY(player.play.finish());
        QCOMPARE(player.play.process.exitCode(), 2);
        QVERIFY2(
            player.play.errors.startsWith(("lamp-play: --" + setting + ": " + refusal).toUtf8()),
            player.play.errors.constData());
        QCOMPARE(player.play.wire, QByteArray()); // the port was never opened
        return;
    }
    QVERIFY(player.play.waitFor(bytes(onCommandLine ? low : 0x0f)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    if (!onCommandLine) {
        const QJsonObject reply = client.ask(
            R"({"command": ")" + setting.toUtf8() + R"(", "value": )" + value.toUtf8() + "}");
        QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(refusal.isEmpty()));
        QCOMPARE(reply.value(QLatin1StringView("error")).toString(), refusal);
    }
    const QJsonObject status = client.ask(R"({"command": "status"})");
    QCOMPARE(status.value(QLatin1StringView("lamp_kind")).toString(),
        kind.value(1, QStringLiteral("levels")));
    // Refused, the level stays the default; taken, it is the one asked for.
    QCOMPARE(status.value(setting).toDouble(),
        refusal.isEmpty()         ? value.toDouble()
            : setting == u"gamma" ? 1.0
                                  : 100.0);
    // Every frame from here on has its bytes as the levels in force make them.
    const qsizetype asked = player.play.wire.size();
    QVERIFY2(player.play.waitFor(bytes(high) + bytes(low) + bytes(high)),
        player.play.wire.toHex().constData());
    const QByteArray after = player.play.wire.mid(asked);
    QCOMPARE(after.count(char(low)) + after.count(char(high)), after.size());
}

void TestControl::playAnother()
{
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    // None of these bytes occur in the first pattern, so finding them in a row proves that the new
    // file plays from its start to its end.
    const QString other = player.fixtures.write(frames({{20, 0x33}, {20, 0x44}, {20, 0x55}}));
    // Subscribes before the play request is sent, or its status event could come too early to be
    // seen.
    Client watcher;
    QVERIFY(watcher.connectTo(player.socket));
    QCOMPARE(watcher.ask(R"({"command": "subscribe"})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    // Answered once the file plays, with its status.
    client.send(R"({"command": "play", "id": "p", "file": ")" + other.toUtf8() + R"("})");
    // next() rather than ask(): this client has not subscribed, so the first line it gets has to
    // be the reply itself.
    const QJsonObject reply = client.next();
    QCOMPARE(reply.value(QLatin1StringView("id")), QJsonValue("p"));
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("file")).toString(), other);
    QCOMPARE(reply.value(QLatin1StringView("frames")), QJsonValue(3));
    QCOMPARE(reply.value(QLatin1StringView("state")), QJsonValue("playing"));
    QVERIFY(player.play.waitFor(bytes(0x33) + bytes(0x44) + bytes(0x55)));
    // The event has waited in the watcher's socket meanwhile; reading the line of the
    // pseudo-terminal first does not lose it.
    const QJsonObject event = watcher.next();
    QCOMPARE(event.value(QLatin1StringView("event")), QJsonValue("status"));
    QCOMPARE(event.value(QLatin1StringView("file")).toString(), other);
}

void TestControl::statusAfterALargePlayMeasuresNothing()
{
    // Played from a pattern whose frame lasts 10 s, which the new one does not wait for.
    Player player(frames({{10000, 0x0f}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0x0f)));
    QVERIFY(player.play.waitForMessage("loaded "));
    // 40 MB in 4 million frames: decoding them all takes a good part of a second or more.
    const QString large = player.fixtures.write(frames({{2, 1}}).repeated(4'000'000));
    Client watcher;
    QVERIFY(watcher.connectTo(player.socket));
    QCOMPARE(watcher.ask(R"({"command": "subscribe"})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    client.send(R"({"command": "play", "file": ")" + large.toUtf8() + R"("})");
    const QJsonObject played = client.next(60s);
    QCOMPARE(played.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(played.value(QLatin1StringView("frames")), QJsonValue(4'000'000));
    // The length was measured with the read, on the reading thread: the reply, the watcher's
    // event and a status tell it, and the event loop has decoded nothing for them.
    constexpr qint64 kLength = qint64(2) * 4'000'000;
    QCOMPARE(played.value(QLatin1StringView("cycle_ms")), QJsonValue(kLength));
    QCOMPARE(watcher.next().value(QLatin1StringView("cycle_ms")), QJsonValue(kLength));
    const QJsonObject now = client.ask(R"({"command": "status"})");
    QCOMPARE(now.value(QLatin1StringView("state")), QJsonValue("playing"));
    QCOMPARE(now.value(QLatin1StringView("cycle_ms")), QJsonValue(kLength));
    QCOMPARE(client.ask(R"({"command": "stop"})").value(QLatin1StringView("state")),
        QJsonValue("stopped"));
    QVERIFY(player.play.waitFor(bytes(0)));
}

void TestControl::aNewPatternDoesNotWaitForTheOldFrame_data()
{
    QTest::addColumn<QString>("how"); // what brings the new pattern
    QTest::newRow("play") << "play";
    QTest::newRow("sighup") << "sighup";
    QTest::newRow("watch") << "watch";
}

void TestControl::aNewPatternDoesNotWaitForTheOldFrame()
{
    QFETCH(QString, how);
    // The frame on the lamp lasts a day: what follows it by its duration would never be seen.
    Player player(
        frames({{86'400'000, 0x0f}}), how == u"watch" ? QStringList {"--watch"} : QStringList {});
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0x0f)));
    const QByteArray next = frames({{20, 0x33}, {20, 0x44}});
    if (how == u"play") {
        Client client;
        QVERIFY(client.connectTo(player.socket));
        const QString other = player.fixtures.write(next);
        QCOMPARE(client.ask(R"({"command": "play", "file": ")" + other.toUtf8() + R"("})")
                     .value(QLatin1StringView("ok")),
            QJsonValue(true));
    } else {
        QFile file(player.file);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(next), next.size());
        file.close();
        if (how == u"sighup")
            ::kill(pid_t(player.play.process.processId()), SIGHUP);
    }
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0x33) + bytes(0x44)));
}

void TestControl::aReloadKeepsAStopOrAPause_data()
{
    QTest::addColumn<QByteArray>("command"); // stop or pause
    QTest::addColumn<bool>("during"); // the command comes while a large file is being read
    QTest::addColumn<bool>("watch"); // the reload is --watch's, not a SIGHUP's
    QTest::newRow("stop-during-a-slow-reload") << QByteArray("stop") << true << false;
    QTest::newRow("pause-during-a-slow-reload") << QByteArray("pause") << true << false;
    QTest::newRow("stop-then-sighup") << QByteArray("stop") << false << false;
    QTest::newRow("stop-then-watch-save") << QByteArray("stop") << false << true;
    QTest::newRow("pause-then-sighup") << QByteArray("pause") << false << false;
    QTest::newRow("pause-then-watch-save") << QByteArray("pause") << false << true;
}

void TestControl::aReloadKeepsAStopOrAPause()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, during);
    QFETCH(bool, watch);
    const bool stop = command == "stop";
    Player player(
        frames({{20, 1}}), watch ? QStringList {QStringLiteral("--watch")} : QStringList());
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(1)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    // The new pattern, renamed over the one that plays in one step; 60 MB of it takes a second
    // or more to read.
    const QByteArray next = frames({{20, 2}, {20, 4}});
    const QString written = player.fixtures.write(
        QStringLiteral("next.txt"), during ? next.repeated(2'000'000) : next);
    const auto reload = [&] {
        QVERIFY(std::rename(QFile::encodeName(written).constData(),
                    QFile::encodeName(player.file).constData())
            == 0);
        if (!watch)
            ::kill(pid_t(player.play.process.processId()), SIGHUP);
    };
    if (during)
        reload();
    const QJsonObject held = client.ask(R"({"command": ")" + command + R"("})");
    QCOMPARE(held.value(QLatin1StringView("state")), QJsonValue(stop ? "stopped" : "paused"));
    if (!during)
        reload();
    QVERIFY2(player.play.waitForMessage("reloading", 60s), player.play.errors.constData());

    // The new pattern is loaded, and the lamp stays as the command left it: dark, or holding the
    // frame it showed. What was on its way when the reply left arrives; then nothing more.
    player.play.wire += player.play.pty.read(300ms, 3s);
    QVERIFY2(player.play.wire.endsWith(bytes(stop ? 0 : 1)), player.play.wire.toHex().constData());
    QVERIFY2(!player.play.wire.contains('\x02'), player.play.wire.toHex().constData());
    QCOMPARE(player.play.pty.read(500ms, 1s).toHex(), QByteArray());
    const QJsonObject now = client.ask(R"({"command": "status"})");
    QCOMPARE(now.value(QLatin1StringView("state")), QJsonValue(stop ? "stopped" : "paused"));
    QCOMPARE(now.value(QLatin1StringView("frames")), QJsonValue(during ? 4'000'000 : 2));

    // Resumed, the new pattern plays from its frame 1 (after a pause, once the held frame has
    // had the rest of its time).
    const qsizetype resumed = player.play.wire.size();
    QCOMPARE(client.ask(R"({"command": "resume"})").value(QLatin1StringView("state")),
        QJsonValue("playing"));
    QVERIFY(player.play.waitFor(bytes(2) + bytes(4)));
    QVERIFY2(
        player.play.wire.mid(resumed).startsWith(bytes(2)), player.play.wire.toHex().constData());
}

void TestControl::aDeviceThatAppearsGetsWhatAStartGives_data()
{
    QTest::addColumn<bool>("sync");
    QTest::addColumn<QByteArray>("wire"); // from the device's first byte on
    // All-off, then frame 1 the start's interval later and frame 2 after it: not frame 2 at once,
    // where the schedule had got to while nobody saw it.
    QTest::newRow("from-frame-1") << false << bytes(0) + bytes(1) + bytes(2);
    // On the clock, all-off and then the frame due now, once.
    QTest::newRow("on-the-clock-the-frame-due") << true << bytes(0) + bytes(2);
}

void TestControl::aDeviceThatAppearsGetsWhatAStartGives()
{
    QFETCH(bool, sync);
    QFETCH(QByteArray, wire);
    StableName name; // leads nowhere yet
    QVERIFY(name.isValid());
    QStringList more {QStringLiteral("--port"), name.path()};
    // A second into the cycle: frame 2 is due, for a minute.
    if (sync)
        more += {QStringLiteral("--sync"), QStringLiteral("--epoch"),
            QString::number(QDateTime::currentSecsSinceEpoch() - 1)};
    Player player(frames({{200, 1}, {60000, 2}}), more);
    QVERIFY(player.started);
    QVERIFY(player.play.waitForMessage("waiting for"));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    // The frames play on to nobody, until frame 2 is the one on the lamp.
    QTRY_COMPARE_WITH_TIMEOUT(
        client.ask(R"({"command": "status"})").value(QLatin1StringView("frame")), QJsonValue(2),
        10000);

    QVERIFY(name.pointAt(player.play.pty.slavePath()));
    QVERIFY2(player.play.waitFor(wire), player.play.wire.toHex().constData());
    player.play.wire += player.play.pty.read(500ms, 2s);
    QCOMPARE(player.play.wire.toHex(), wire.toHex());
    QVERIFY(player.play.waitForMessage("appeared"));
}

void TestControl::refused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("error");

    QTest::newRow("bad-json") << QByteArray("{\"command\": ") << "not JSON";
    QTest::newRow("not-an-object") << QByteArray("[1, 2]") << "JSON object";
    QTest::newRow("unknown-command")
        << QByteArray(R"({"command": "explode", "id": 5})") << "unknown command";
    QTest::newRow("wrong-type") << QByteArray(R"({"command": "brightness", "value": "x", "id": 5})")
                                << "is a number";
    QTest::newRow("out-of-range") << QByteArray(R"({"command": "gamma", "value": 9, "id": 5})")
                                  << "from 0.1 to 5.0";
    QTest::newRow("unplayable-file")
        << QByteArray(R"({"command": "play", "file": "/nonexistent/pattern.txt", "id": 5})") << "";
    // A fade out of range or of another type, or one asked of a command that cannot fade, is no
    // stop, no dimming, no colour.
    QTest::newRow("stop-fade-negative")
        << QByteArray(R"({"command": "stop", "fade_ms": -1, "id": 5})")
        << "a fade lasts from 0 to 3600000 ms: -1";
    QTest::newRow("stop-fade-over-an-hour")
        << QByteArray(R"({"command": "stop", "fade_ms": 3600001})") << "3600001";
    QTest::newRow("stop-fade-a-string")
        << QByteArray(R"({"command": "stop", "fade_ms": "1000"})") << "is a number of milliseconds";
    QTest::newRow("brightness-fade-a-list")
        << QByteArray(R"({"command": "brightness", "value": 10, "fade_ms": [1]})")
        << "is a number of milliseconds";
    QTest::newRow("pause-with-a-fade")
        << QByteArray(R"({"command": "pause", "fade_ms": 500})") << "not with pause";
    QTest::newRow("color-above-255")
        << QByteArray(R"({"command": "color", "r": 256, "g": 0, "b": 0})") << "from 0 to 255";
    QTest::newRow("color-without-blue")
        << QByteArray(R"({"command": "color", "r": 1, "g": 2, "id": 5})") << "\"b\" is not one";
    QTest::newRow("color-fade-negative")
        << QByteArray(R"({"command": "color", "r": 1, "g": 2, "b": 3, "fade_ms": -2})") << "-2";
}

void TestControl::refused()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, error);

    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    const QJsonObject reply = client.ask(request);
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(false));
    QVERIFY2(reply.value(QLatin1StringView("error")).toString().contains(error),
        qPrintable(reply.value(QLatin1StringView("error")).toString()));
    if (request.contains("\"id\""))
        QCOMPARE(reply.value(QLatin1StringView("id")), QJsonValue(5));
    // Playback goes on as it was, and the connection serves on.
    const QJsonObject status = client.ask(R"({"command": "status"})");
    QCOMPARE(status.value(QLatin1StringView("state")), QJsonValue("playing"));
    QCOMPARE(status.value(QLatin1StringView("file")).toString(), player.file);
    QCOMPARE(status.value(QLatin1StringView("brightness")), QJsonValue(100));
    QCOMPARE(status.value(QLatin1StringView("gamma")), QJsonValue(1));
    QVERIFY(!status.contains(QLatin1StringView("fade")));
    QVERIFY(!status.contains(QLatin1StringView("color")));
    player.play.wire.clear();
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0xf0)));
}

void TestControl::stopFades_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("fadeMs"); // the fade-out the stop takes; 0: a cut
    QTest::newRow("fade-ms") << QStringList()
                             << QByteArray(R"({"command": "stop", "fade_ms": 1000})") << 1000;
    QTest::newRow("option") << QStringList {"--fade-out", "1000"}
                            << QByteArray(R"({"command": "stop"})") << 1000;
    QTest::newRow("fade-ms-over-the-option")
        << QStringList {"--fade-out", "100"}
        << QByteArray(R"({"command": "stop", "fade_ms": 1500})") << 1500;
    QTest::newRow("fade-ms-0-is-a-cut") << QStringList {"--fade-out", "2000"}
                                        << QByteArray(R"({"command": "stop", "fade_ms": 0})") << 0;
    // The bound of the end's fade-out is not a stop command's: the player goes on after it.
    QTest::newRow("fade-ms-longer-than-the-end")
        << QStringList() << QByteArray(R"({"command": "stop", "fade_ms": 2500})") << 2500;
    QTest::newRow("none") << QStringList() << QByteArray(R"({"command": "stop"})") << 0;
}

// A stop is told at once, with the fade-out under way, and the lamp goes dark at its end.
void TestControl::stopFades()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(int, fadeMs);
    Player player(held(kFull), options);
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(wireOf(kFull)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    const QJsonObject reply = client.ask(request);
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("state")), QJsonValue("stopped"));
    const QJsonValue fade = reply.value(QLatin1StringView("fade"));
    if (fadeMs > 0) {
        QVERIFY2(fade.isObject(), QJsonDocument(reply).toJson().constData());
        QCOMPARE(fade[QLatin1StringView("target")], QJsonValue(0));
        QCOMPARE(fade[QLatin1StringView("crossfade")], QJsonValue(false));
        const qint64 left = fade[QLatin1StringView("left_ms")].toInteger(-1);
        QVERIFY2(left > 0 && left <= fadeMs, qPrintable(QString::number(left)));
    } else {
        QVERIFY(fade.isUndefined());
    }
    QVERIFY2(player.play.waitFor(wireOf(kDark)), player.play.wire.toHex(' ').constData());
    const QByteArray end = player.play.wire.mid(player.play.wire.lastIndexOf(wireOf(kFull)));
    if (fadeMs > 0)
        QVERIFY2(rampFault(end, kFull, kDark, kFewestSteps).isEmpty(),
            qPrintable(rampFault(end, kFull, kDark, kFewestSteps)));
    else
        QCOMPARE(end.toHex(' '), (wireOf(kFull) + wireOf(kDark)).toHex(' '));
    // The last level rounds to 0 a moment before the fade's end; then the fade is over, the stop
    // holds, and nothing more is written.
    QTRY_VERIFY_WITH_TIMEOUT(
        !client.ask(R"({"command": "status"})").contains(QLatin1StringView("fade")), 10000);
    QCOMPARE(client.ask(R"({"command": "status"})").value(QLatin1StringView("state")),
        QJsonValue("stopped"));
    player.play.wire += player.play.pty.read(100ms, 1s);
    QVERIFY2(player.play.wire.endsWith(wireOf(kDark)), player.play.wire.toHex(' ').constData());
    QCOMPARE(player.play.pty.read(300ms, 1s).toHex(), QByteArray());
}

void TestControl::crossfades_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("command"); // play, next or previous
    QTest::addColumn<QByteArray>("fade"); // the request's fade_ms member, if any
    QTest::addColumn<bool>("crossfades");
    for (const char *command : {"play", "next", "previous"}) {
        const auto row = [command](const char *name) -> QTestData & {
            return QTest::addRow("%s-%s", command, name);
        };
        row("option") << QStringList {"--crossfade", "1000"} << QByteArray(command) << QByteArray()
                      << true;
        row("fade-ms") << QStringList() << QByteArray(command) << QByteArray(R"(, "fade_ms": 1000)")
                       << true;
        row("fade-ms-0-over-the-option")
            << QStringList {"--crossfade", "1000"} << QByteArray(command)
            << QByteArray(R"(, "fade_ms": 0)") << false;
        row("none") << QStringList() << QByteArray(command) << QByteArray() << false;
    }
}

// From one pattern to the next, each channel mixed from the two.
void TestControl::crossfades()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, fade);
    QFETCH(bool, crossfades);
    Fixtures more;
    const QString blue = more.write(held(kBlue));
    const bool play = command == "play";
    // A list of two for a step, blue first; for a play, red alone, and blue asked for.
    Player player(held(kRed), options + (play ? QStringList() : QStringList {blue}));
    QVERIFY(player.started);
    const Frame from = play ? kRed : kBlue;
    const Frame to = play ? kBlue : kRed;
    QVERIFY(player.play.waitFor(wireOf(from)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    const QByteArray file = play ? R"(, "file": ")" + blue.toUtf8() + '"' : QByteArray();
    const QJsonObject reply = client.ask(R"({"command": ")" + command + '"' + file + fade + '}');
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("state")), QJsonValue("playing"));
    const QJsonValue told = reply.value(QLatin1StringView("fade"));
    if (crossfades) {
        QVERIFY2(told.isObject(), QJsonDocument(reply).toJson().constData());
        QCOMPARE(told[QLatin1StringView("crossfade")], QJsonValue(true));
        QCOMPARE(told[QLatin1StringView("target")], QJsonValue(100));
    } else {
        QVERIFY(told.isUndefined());
    }
    const QDeadlineTimer deadline(10s);
    while (frameIndex(player.play.wire, to) < 0 && !deadline.hasExpired())
        player.play.waitFor(wireOf(to), 1s);
    const QByteArray wire = player.play.wire;
    const qsizetype arrived = frameIndex(wire, to);
    QVERIFY2(arrived >= 0, wire.toHex(' ').constData());
    const qsizetype left = frameIndex(wire.left(arrived), from, true);
    QVERIFY2(left >= 0, wire.toHex(' ').constData());
    const QByteArray change = wire.mid(left, arrived + 3 - left);
    if (!crossfades) {
        QCOMPARE(change.toHex(' '), (wireOf(from) + wireOf(to)).toHex(' '));
        return;
    }
    QVERIFY2(rampFault(change, from, to, kFewestSteps).isEmpty(),
        qPrintable(rampFault(change, from, to, kFewestSteps)));
    // Both at once, not one out and then the other in.
    bool mixed = false;
    for (qsizetype n = 0; n + 3 <= change.size(); n += 3)
        mixed = mixed || (change[n] != 0 && change[n + 2] != 0);
    QVERIFY2(mixed, change.toHex(' ').constData());
}

void TestControl::colourHoldsUntilAPlay_data()
{
    QTest::addColumn<QByteArray>("before"); // a request before the colour, if any
    QTest::addColumn<QByteArray>("fade"); // the colour's fade_ms member, if any
    QTest::newRow("playing") << QByteArray() << QByteArray();
    // A dark lamp lights with it; a held frame gives way to it.
    QTest::newRow("stopped") << QByteArray(R"({"command": "stop"})") << QByteArray();
    QTest::newRow("paused") << QByteArray(R"({"command": "pause"})") << QByteArray();
    QTest::newRow("faded-to") << QByteArray() << QByteArray(R"(, "fade_ms": 500)");
}

// A colour is a steady frame on the lamp, under the levels, until a pattern is played again.
void TestControl::colourHoldsUntilAPlay()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, fade);
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0xf0)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    if (!before.isEmpty())
        QCOMPARE(client.ask(before).value(QLatin1StringView("ok")), QJsonValue(true));
    const QJsonObject reply
        = client.ask(R"({"command": "color", "r": 10, "g": 20, "b": 30)" + fade + '}');
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("state")), QJsonValue("playing"));
    QCOMPARE(reply.value(QLatin1StringView("color")),
        QJsonValue(QJsonObject {{"r", 10}, {"g", 20}, {"b", 30}}));
    const Frame colour {10, 20, 30};
    QVERIFY2(player.play.waitFor(wireOf(colour)), player.play.wire.toHex(' ').constData());
    // Held: the pattern's frames, 20 ms each, plays on beneath it and shows no more.
    QByteArray after = player.play.pty.read(500ms, 1s);
    QCOMPARE(after.size() % 3, 0);
    QCOMPARE(after.count(wireOf(colour)) * 3, after.size());
    // Under the levels, as a pattern's bytes are.
    QCOMPARE(client.ask(R"({"command": "brightness", "value": 50})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    QVERIFY2(player.play.waitFor(wireOf({5, 10, 15})), player.play.wire.toHex(' ').constData());
    const QJsonObject played
        = client.ask(R"({"command": "play", "file": ")" + player.file.toUtf8() + R"("})");
    QCOMPARE(played.value(QLatin1StringView("ok")), QJsonValue(true));
    QVERIFY(!played.contains(QLatin1StringView("color")));
    QVERIFY2(player.play.waitFor(bytes(8) + bytes(0x78) + bytes(8)),
        player.play.wire.toHex(' ').constData());
}

void TestControl::longLine()
{
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    // A second client, connected before the long line is sent, to show that closing the talker
    // leaves the others alone.
    Client other;
    QVERIFY(other.connectTo(player.socket));
    Client talker;
    QVERIFY(talker.connectTo(player.socket));
    // Written without a newline, past send(). The player has to refuse for the length reached, as
    // the end of this line never comes.
    talker.socket.write(QByteArray(ControlServer::kLongestLine + 10, 'x'));
    const QJsonObject reply = talker.next();
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(false));
    // The order matters: the reason is sent first and the connection closed after it, so a client
    // can learn why.
    QVERIFY(talker.closedByPlayer());
    QCOMPARE(
        other.ask(R"({"command": "status"})").value(QLatin1StringView("ok")), QJsonValue(true));
    player.play.wire.clear();
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0xf0)));
}

void TestControl::tooManyClients()
{
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    std::vector<std::unique_ptr<Client>> clients;
    for (int n = 0; n < ControlServer::kMostClients; ++n) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(player.socket));
        // Answered, so the player has taken it before the next one comes.
        QCOMPARE(clients.back()->ask(R"({"command": "status"})").value(QLatin1StringView("ok")),
            QJsonValue(true));
    }
    Client refused;
    QVERIFY(refused.connectTo(player.socket));
    const QJsonObject told = refused.next();
    QCOMPARE(told.value(QLatin1StringView("ok")), QJsonValue(false));
    QVERIFY(told.value(QLatin1StringView("error")).toString().contains("16"));
    QVERIFY(refused.closedByPlayer());
    // One leaves, and a newcomer takes its slot at once, even when the player meets both in one
    // turn of its event loop (as on a busy machine): it is stopped while they come and go.
    const auto pid = pid_t(player.play.process.processId());
    ::kill(pid, SIGSTOP);
    siginfo_t state {};
    const bool stopped = ::waitid(P_PID, id_t(pid), &state, WSTOPPED | WEXITED | WNOWAIT) == 0
        && state.si_code == CLD_STOPPED;
    clients.erase(clients.begin());
    Client newcomer;
    const bool connected = newcomer.connectTo(player.socket);
    ::kill(pid, SIGCONT);
    QVERIFY(stopped);
    QVERIFY(connected);
    QCOMPARE(
        newcomer.ask(R"({"command": "status"})").value(QLatin1StringView("ok")), QJsonValue(true));
    // The slot is taken again: the next one is refused.
    Client late;
    QVERIFY(late.connectTo(player.socket));
    QCOMPARE(late.next().value(QLatin1StringView("ok")), QJsonValue(false));
    QVERIFY(late.closedByPlayer());
    QCOMPARE(clients.back()->ask(R"({"command": "status"})").value(QLatin1StringView("ok")),
        QJsonValue(true));
}

void TestControl::refusalsCounted_data()
{
    QTest::addColumn<int>("held"); // clients that stay connected
    QTest::addColumn<QByteArray>("sent"); // by each client turned away
    QTest::addColumn<QByteArray>("told"); // in the notice

    QTest::newRow("too-many-clients")
        << ControlServer::kMostClients << QByteArray() << QByteArray("refused: 16 clients already");
    QTest::newRow("line-too-long") << 0 << QByteArray(ControlServer::kLongestLine + 10, 'x')
                                   << QByteArray("closed: a line over");
}

void TestControl::refusalsCounted()
{
    QFETCH(int, held);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, told);

    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    std::vector<std::unique_ptr<Client>> clients;
    for (int n = 0; n < held; ++n) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(player.socket));
        QCOMPARE(clients.back()->ask(R"({"command": "status"})").value(QLatin1StringView("ok")),
            QJsonValue(true));
    }
    constexpr int kTurnedAway = 50;
    for (int n = 0; n < kTurnedAway; ++n) {
        Client client;
        QVERIFY(client.connectTo(player.socket));
        client.socket.write(sent);
        QCOMPARE(client.next().value(QLatin1StringView("ok")), QJsonValue(false));
        QVERIFY(client.closedByPlayer());
    }
    // The first is told at once, the others in one line at the end of the interval.
    QVERIFY2(player.play.waitForMessage(QByteArray::number(kTurnedAway - 1) + " more like it", 30s),
        player.play.errors.constData());
    QCOMPARE(player.play.errors.count(told), 2);
    // The player serves on.
    clients.clear();
    Client after;
    QVERIFY(after.connectTo(player.socket));
    QCOMPARE(
        after.ask(R"({"command": "status"})").value(QLatin1StringView("ok")), QJsonValue(true));
    player.play.wire.clear();
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0xf0)));
}

void TestControl::clientThatNeverReads()
{
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    // A raw socket that asks and asks and never reads the replies.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Filled by hand because QLocalSocket would read the replies into its own buffer, and the
    // player would not see a client that leaves them lying.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(player.socket);
    std::memcpy(address.sun_path, name.constData(), name.size());
    // For a Unix socket connect() does not stay in progress, so 0 is the right answer even on a
    // non-blocking descriptor.
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QByteArray requests;
    // 30000 lines of 22 bytes are 660000 bytes of requests. A status reply is longer than its
    // request, so the unread replies grow faster than what is sent.
    for (int n = 0; n < 30000; ++n)
        requests += "{\"command\": \"status\"}\n";
    qsizetype sent = 0;
    // Bounds the loop in case the player neither reads on nor hangs up.
    const QDeadlineTimer deadline(20s);
    while (sent < requests.size() && !deadline.hasExpired()) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // The player has closed its end, which is what the test is after; the message checked
        // below confirms it.
        if (p.revents & (POLLERR | POLLHUP))
            break;
        const ssize_t n = ::write(fd, requests.constData() + sent, requests.size() - sent);
        // EAGAIN only means that there is no room now; the loop goes back to poll().
        if (n < 0 && errno != EAGAIN)
            break; // dropped
        // A failed write returns -1 and must not move the position back.
        sent += std::max<ssize_t>(n, 0);
    }
    // The player's own message decides, however the loop ended: by a hang-up, with everything
    // sent, or at the deadline.
    QVERIFY2(player.play.waitForMessage("dropped"), player.play.errors.constData());
    ::close(fd);
    // The loss of one client must cost the others nothing: a new one is served, and both frames
    // still appear on the line.
    Client other;
    QVERIFY(other.connectTo(player.socket));
    QCOMPARE(other.ask(R"({"command": "status"})").value(QLatin1StringView("state")),
        QJsonValue("playing"));
    player.play.wire.clear();
    QVERIFY(player.play.waitFor(bytes(0x0f) + bytes(0xf0)));
}

void TestControl::socketFile()
{
    std::optional<Player> player(std::in_place, frames({{20, 0x0f}}));
    QVERIFY(player->started);
    QVERIFY(player->play.waitFor(bytes(0x0f)));
    // The word struct is needed because stat is also the name of a function. The braces zero the
    // structure.
    struct stat info
    {
    };
    // lstat() and not stat(), so a symbolic link at this path would be seen as a link and fail the
    // next check.
    QCOMPARE(::lstat(QFile::encodeName(player->socket).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The mask drops the file type and keeps the special bits. With 0660 the owner and the group
    // can connect, others cannot: on Linux that takes write permission on the socket.
    QCOMPARE(info.st_mode & 07777, mode_t(0660));
    QCOMPARE(info.st_gid, ::getegid());
    // Nothing of the making is left in the folder.
    QCOMPARE(QDir(player->fixtures.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)
                 .size(),
        2);
    // A clean end removes it.
    const QString socket = player->socket;
    ::kill(pid_t(player->play.process.processId()), SIGTERM);
    // SIGTERM counts as an ordinary end: the player leaves by itself with code 0, and so gets to
    // remove its socket.
    QVERIFY(player->play.finish());
    QCOMPARE(player->play.process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
}

// The second row needs a group that the test's user is in besides the effective one, for an
// ordinary user may hand a file to such a group. What it finds depends on the machine.
void TestControl::controlGroup_data()
{
    QTest::addColumn<gid_t>("gid");
    QTest::newRow("own-group") << ::getegid();
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    // getgroups() gives -1 on failure, and max() turns that into an empty range. A group without a
    // name is passed over, because the option takes a name.
    const gid_t *other = std::find_if(groups, groups + std::max(count, 0),
        [](gid_t gid) { return gid != ::getegid() && ::getgrgid(gid); });
    // gid_t(-1) stands for no such group; controlGroup() then skips the row, so it still shows in
    // the results.
    QTest::newRow("supplementary-group")
        << (other != groups + std::max(count, 0) ? *other : gid_t(-1));
}

void TestControl::controlGroup()
{
    QFETCH(gid_t, gid);
    if (gid == gid_t(-1))
        QSKIP("the test's user is in no group besides its own");
    const QString name = QString::fromLocal8Bit(::getgrgid(gid)->gr_name);
    // Same start as in the other tests, with the group's name added; the mode has to stay 0660
    // while the group changes.
    Player player(frames({{20, 0x0f}}), {QStringLiteral("--control-group"), name});
    QVERIFY(player.started);
    QVERIFY2(player.play.waitFor(bytes(0x0f)), player.play.errors.constData());
    struct stat info
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(player.socket).constData(), &info), 0);
    QCOMPARE(info.st_gid, gid);
    QCOMPARE(info.st_mode & 07777, mode_t(0660));
    // The permissions alone do not prove that the socket works, so a client asks through it too.
    Client client;
    QVERIFY(client.connectTo(player.socket));
    QCOMPARE(
        client.ask(R"({"command": "status"})").value(QLatin1StringView("ok")), QJsonValue(true));
}

namespace {
// What stands in the way when the player wants to make its socket: a group it cannot use,
// something else at the path, or no folder to put it in.
enum class Occupant { NoSuchGroup, NotMyGroup, RegularFile, Folder, Listener, NoFolder };
}

void TestControl::startUpErrors_data()
{
    QTest::addColumn<Occupant>("occupant");
    // Part of the single line that the player writes to its error output.
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no-such-group") << Occupant::NoSuchGroup << QByteArray("no group named");
    QTest::newRow("group-not-mine")
        << Occupant::NotMyGroup << QByteArray("cannot give it the group");
    QTest::newRow("regular-file") << Occupant::RegularFile << QByteArray("not a socket");
    QTest::newRow("folder") << Occupant::Folder << QByteArray("not a socket");
    QTest::newRow("live-socket") << Occupant::Listener << QByteArray("another player listens");
    QTest::newRow("no-folder") << Occupant::NoFolder << QByteArray("cannot listen on");
}

void TestControl::startUpErrors()
{
    QFETCH(Occupant, occupant);
    QFETCH(QByteArray, message);

    Fixtures fixtures;
    QString socket = fixtures.filePath(QStringLiteral("control"));
    QStringList more;
    // Lives outside the switch, since it has to go on listening while the player runs and while
    // the path is checked afterwards.
    QLocalServer listener;
    switch (occupant) {
    case Occupant::NoSuchGroup:
        more = {QStringLiteral("--control-group"), QStringLiteral("lamp-play-no-such-group")};
        break;
    case Occupant::NotMyGroup: {
        // The case needs a group that the user may not give a file. Group 0 serves for that,
        // unless the user is root or belongs to it; then the row is skipped.
        if (::geteuid() == 0)
            QSKIP("root may give a file any group");
        const group *root = ::getgrgid(0);
        QVERIFY(root);
        gid_t groups[256];
        const int count = ::getgroups(256, groups);
        if (std::find(groups, groups + std::max(count, 0), gid_t(0)) != groups + std::max(count, 0))
            QSKIP("the test's user is in group 0");
        more = {QStringLiteral("--control-group"), QString::fromLocal8Bit(root->gr_name)};
        break;
    }
    case Occupant::RegularFile:
        fixtures.write(QStringLiteral("control"), "keep me\n");
        break;
    case Occupant::Folder:
        QVERIFY(QDir(fixtures.path()).mkdir(QStringLiteral("control")));
        break;
    case Occupant::Listener:
        QVERIFY(listener.listen(socket));
        break;
    case Occupant::NoFolder:
        // The folder "missing" is not made here, and the count at the end shows that the player
        // does not make it either.
        socket = fixtures.filePath(QStringLiteral("missing/control"));
        break;
    }
    // A playable pattern, so that the control socket is the one thing left to fail.
    const QString file = fixtures.write(frames({{20, 0x0f}}));
    LampPlay play;
    QVERIFY(
        play.start(QStringList {QStringLiteral("--control"), socket} + more + QStringList {file}));
    QVERIFY(play.finish());
    // A normal exit with code 1 tells a refusal from a crash.
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 1);
    QVERIFY2(play.errors.contains(message), play.errors.constData());
    // One newline: the user gets a single message, with no second error following from the first.
    QCOMPARE(play.errors.count('\n'), 1);
    QCOMPARE(play.wire.toHex(), QByteArray()); // the port was never touched
    // What was there is as it was; nothing was made.
    switch (occupant) {
    case Occupant::RegularFile: {
        // A player that cleared the path before binding would have lost this text.
        QFile kept(socket);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me\n"));
        break;
    }
    case Occupant::Folder:
        QVERIFY(QFileInfo(socket).isDir());
        break;
    case Occupant::Listener: {
        // Connecting shows that the path still leads to a live listener. The wait is needed
        // because the listener takes the connection in the test's own event loop.
        Client client;
        QVERIFY(client.connectTo(socket));
        QTRY_VERIFY(listener.hasPendingConnections());
        break;
    }
    case Occupant::NoSuchGroup:
    case Occupant::NotMyGroup:
    case Occupant::NoFolder:
        QVERIFY(!QFileInfo::exists(socket));
        break;
    }
    // The pattern file is always there. The regular file, the folder and the listener's socket
    // make a second entry; the other three cases must leave nothing beside it, hidden files
    // included.
    QCOMPARE(QDir(fixtures.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)
                 .size(),
        occupant == Occupant::NoFolder || occupant == Occupant::NoSuchGroup
                || occupant == Occupant::NotMyGroup
            ? 1
            : 2);
}

void TestControl::staleSocketReplaced()
{
    Fixtures fixtures;
    const QString socket = fixtures.filePath(QStringLiteral("control"));
    // The file exists but refuses connections. That is what sets it apart from the live listener
    // in startUpErrors(), which must not be replaced.
    QVERIFY(makeStaleSocket(socket));
    const QString file = fixtures.write(frames({{20, 0x0f}, {20, 0xf0}}));
    LampPlay play;
    QVERIFY(play.start({QStringLiteral("--control"), socket, file}));
    QVERIFY(play.waitFor(bytes(0xf0)));
    Client client;
    QVERIFY(client.connectTo(socket));
    QCOMPARE(
        client.ask(R"({"command": "status"})").value(QLatin1StringView("ok")), QJsonValue(true));

    // A second player is turned away from the first one's socket, and writes nothing.
    LampPlay second;
    // The same path again, this time with a player behind it: now it has to be left alone.
    QVERIFY(second.start({QStringLiteral("--control"), socket, file}));
    QVERIFY(second.finish());
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY2(second.errors.contains("another player listens"), second.errors.constData());
    QCOMPARE(second.wire.toHex(), QByteArray());
    // The first client's connection has outlived the second player's attempt, and playback has not
    // stopped.
    QCOMPARE(client.ask(R"({"command": "status"})").value(QLatin1StringView("state")),
        QJsonValue("playing"));
    ::kill(pid_t(play.process.processId()), SIGTERM);
    QVERIFY(play.finish());
    QVERIFY(!QFileInfo::exists(socket));
}

namespace {
enum class Runtime { Unset, Folder, Missing };
}

void TestControl::defaultSocket_data()
{
    QTest::addColumn<Runtime>("runtimeDir"); // what XDG_RUNTIME_DIR names
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("listens"); // at $XDG_RUNTIME_DIR/lamp-play.sock
    QTest::addColumn<QByteArray>("said"); // the one line about it; empty: none
    QTest::newRow("runtime-dir") << Runtime::Folder << QStringList() << true << QByteArray();
    QTest::newRow("runtime-dir-no-control")
        << Runtime::Folder << QStringList {"--no-control"} << false << QByteArray();
    QTest::newRow("no-runtime-dir")
        << Runtime::Unset << QStringList() << false
        << QByteArray("no control socket: XDG_RUNTIME_DIR is not set; --control PATH makes one");
    QTest::newRow("no-runtime-dir-no-control")
        << Runtime::Unset << QStringList {"--no-control"} << false << QByteArray();
    // As after su: the variable names a folder this user cannot make the socket in.
    QTest::newRow("runtime-dir-unusable")
        << Runtime::Missing << QStringList() << false
        << QByteArray("; playing without a control socket (--control PATH makes one elsewhere, "
                      "--no-control goes without)");
}

void TestControl::defaultSocket()
{
    QFETCH(Runtime, runtimeDir);
    QFETCH(QStringList, arguments);
    QFETCH(bool, listens);
    QFETCH(QByteArray, said);

    Fixtures fixtures;
    const QString file = fixtures.write(frames({{20, 0x0f}, {20, 0xf0}}));
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    LampPlay play;
    if (runtimeDir == Runtime::Folder)
        play.variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    else if (runtimeDir == Runtime::Missing)
        play.variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.filePath("gone"));
    QVERIFY(play.start(arguments + QStringList {file}));
    QVERIFY(play.waitFor(bytes(0xf0)));
    const QString socket = runtime.filePath(QStringLiteral("lamp-play.sock"));
    QCOMPARE(QFileInfo::exists(socket), listens);
    if (listens) {
        Client client;
        QVERIFY(client.connectTo(socket));
        QCOMPARE(client.ask(R"({"command": "status"})").value(QLatin1StringView("file")).toString(),
            file);
    }
    QCOMPARE(QDir(runtime.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)
                 .size(),
        listens ? 1 : 0);
    ::kill(pid_t(play.process.processId()), SIGTERM);
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    const qsizetype lines = play.errors.count("control socket");
    if (said.isEmpty()) {
        QVERIFY2(lines == 0, play.errors.constData());
    } else {
        QVERIFY2(play.errors.count(said) == 1 && lines == 1, play.errors.constData());
        if (runtimeDir == Runtime::Missing)
            QVERIFY2(play.errors.contains("lamp-play: cannot listen on "
                         + QFile::encodeName(runtime.filePath("gone/lamp-play.sock")) + ": "),
                play.errors.constData());
    }
}

// One client subscribes and another gives the commands, so what the watcher reads was sent for the
// change and is not a reply to a request of its own.
void TestControl::events()
{
    Player player(frames({{20, 0x0f}, {20, 0xf0}}));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    Client watcher;
    QVERIFY(watcher.connectTo(player.socket));
    QCOMPARE(watcher.ask(R"({"command": "subscribe", "id": 1})").value(QLatin1StringView("id")),
        QJsonValue(1));
    Client other;
    QVERIFY(other.connectTo(player.socket));
    QCOMPARE(other.ask(R"({"command": "pause"})").value(QLatin1StringView("ok")), QJsonValue(true));
    // The event may have come before or after the other client's reply; it waits in the watcher's
    // socket until it is read here.
    QJsonObject event = watcher.next();
    QCOMPARE(event.value(QLatin1StringView("event")), QJsonValue("status"));
    QCOMPARE(event.value(QLatin1StringView("state")), QJsonValue("paused"));
    QCOMPARE(other.ask(R"({"command": "brightness", "value": 30})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    event = watcher.next();
    QCOMPARE(event.value(QLatin1StringView("brightness")), QJsonValue(30));
    // A refused command changes nothing, and tells nothing.
    QCOMPARE(other.ask(R"({"command": "gamma", "value": 0})").value(QLatin1StringView("ok")),
        QJsonValue(false));
    // An empty object means that nothing came within 300 ms.
    QCOMPARE(watcher.next(300ms), QJsonObject());
    // Only those who subscribed hear of changes; no frame events without "frames".
    QCOMPARE(
        other.ask(R"({"command": "resume"})").value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(watcher.next().value(QLatin1StringView("state")), QJsonValue("playing"));
    // At 20 ms a frame about 15 frames pass in this time, none of which may cause an event for a
    // subscriber without "frames".
    QCOMPARE(watcher.next(300ms), QJsonObject());
    QCOMPARE(other.socket.bytesAvailable(), 0);
}

void TestControl::frameEvents()
{
    // 2 ms frames, far more than 30 a second.
    QByteArray pattern;
    // 100 frames of 2 ms make a cycle of 200 ms, so the second measured below covers about five
    // rounds, some 500 frames.
    for (int n = 0; n < 100; ++n)
        pattern += frames({{2, n % 2 ? 0x0f : 0xf0}});
    Player player(pattern);
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(bytes(0xf0)));
    Client watcher;
    QVERIFY(watcher.connectTo(player.socket));
    QCOMPARE(
        watcher.ask(R"({"command": "subscribe", "frames": true})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    // Frames and events have to be counted over about the same time, so what was written before
    // the subscription is dropped.
    player.play.wire.clear();
    qsizetype events = 0;
    const QDeadlineTimer deadline(1s);
    while (!deadline.hasExpired()) {
        // Both sides are read in turn with short limits. If the pseudo-terminal were left unread
        // its buffer could fill up and hold back the player.
        player.play.wire += player.play.pty.read(1ms, 5ms);
        const QJsonObject event = watcher.next(5ms);
        if (event.isEmpty())
            continue;
        // Nothing changes the status during this second, so no status event may be among these.
        QCOMPARE(event.value(QLatin1StringView("event")), QJsonValue("frame"));
        const qint64 frame = event.value(QLatin1StringView("frame")).toInteger();
        // Frames are numbered from 1, so 0 is out of range and 100 is the last.
        QVERIFY(frame >= 1 && frame <= 100);
        ++events;
    }
    // Collects the frames that were still on their way when the second ended.
    player.play.wire += player.play.pty.read(1ms, 100ms);
    const qsizetype shown = player.play.wire.size() / 3;
    // Without this check no events at all would pass for very good coalescing. The next one asks
    // for fewer than a quarter: with 500 frames shown, at most 124 events.
    QVERIFY2(events >= 1, "no frame event");
    // Coalesced: far fewer events than frames.
    QVERIFY2(events * 4 < shown,
        qPrintable(QStringLiteral("%1 events for %2 frames").arg(events).arg(shown)));
}

void TestControl::openFilesHandedOver_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("handed"); // descriptors sent with the line
    QTest::addColumn<int>("taken"); // open files the request carries to the player; -1: none
    QTest::addColumn<QString>("error"); // of the reply; empty: the player answers
    QTest::addColumn<bool>("dropped");

    const QByteArray two = R"({"command":"play","files":["/a.txt","/b.txt"],"opened":true})";
    QTest::newRow("one-file") << QByteArray(R"({"command":"play","file":"/a.txt","opened":true})")
                              << 1 << 1 << "" << false;
    QTest::newRow("two-files") << two << 2 << 2 << "" << false;
    QTest::newRow("fewer-than-named")
        << two << 1 << -1 << "2 open files named, 1 handed over" << false;
    QTest::newRow("with-a-status")
        << QByteArray(R"({"command":"status"})") << 2 << -1 << "" << false;
    QTest::newRow("more-than-a-play-takes")
        << two << control::kMostOpenFiles + 1 << -1 << "" << true;
    QTest::newRow("opened-not-a-bool")
        << QByteArray(R"({"command":"play","file":"/a.txt","opened":1})") << 1 << -1
        << "\"opened\" is true or false" << false;
}

// Descriptors sent with a line on the real socket reach the player as open files, read from
// their start; however the request ends (refused, passed over, dropped, the client gone), every
// descriptor the server took is closed.
void TestControl::openFilesHandedOver()
{
    QFETCH(QByteArray, line);
    QFETCH(int, handed);
    QFETCH(int, taken);
    QFETCH(QString, error);
    QFETCH(bool, dropped);

    Fixtures fixtures;
    const QByteArray content = frames({{20, 0x0f}});
    const QString file = fixtures.write(content);
    std::vector<std::shared_ptr<const platform::OpenFile>> received;
    int played = 0;
    ControlServer server([&](const control::Request &request, const ControlServer::Reply &reply) {
        if (request.command == control::Command::Play) {
            ++played;
            received = request.openFiles;
        }
        reply(control::okReply(request.id, {}));
    });
    QSignalSpy notices(&server, &ControlServer::notice);
    QCOMPARE(server.listen(fixtures.filePath(QStringLiteral("control")), {}), QString());
    const qsizetype before = openDescriptors();

    std::vector<int> descriptors;
    for (int n = 0; n < handed; ++n) {
        descriptors.push_back(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(descriptors.back() >= 0);
        // Where lamp-ctl's offset stands does not matter: the file is read from its start.
        QCOMPARE(::lseek(descriptors.back(), 5, SEEK_SET), off_t(5));
    }
    Client client;
    QVERIFY(client.connectTo(fixtures.filePath(QStringLiteral("control"))));
    QVERIFY(sendWith(int(client.socket.socketDescriptor()), line + '\n', descriptors));
    for (const int fd : descriptors)
        ::close(fd);
    // The server runs in this thread: the waits turn the event loop.
    if (dropped) {
        QTRY_COMPARE(client.socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().first().toString().contains("more than 16 open files"),
            qPrintable(notices.first().first().toString()));
    } else {
        QTRY_VERIFY(client.socket.canReadLine());
        const QJsonObject reply = QJsonDocument::fromJson(client.socket.readLine()).object();
        QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(error.isEmpty()));
        QVERIFY2(reply.value(QLatin1StringView("error")).toString().contains(error),
            qPrintable(reply.value(QLatin1StringView("error")).toString()));
    }
    QCOMPARE(played, taken < 0 ? 0 : 1);
    QCOMPARE(qsizetype(received.size()), qsizetype(std::max(taken, 0)));
    for (const auto &open : received) {
        QCOMPARE(platform::readWholeFile(*open, {pattern::kLargestPattern, {}}),
            std::optional<QByteArray>(content));
        QCOMPARE(platform::readWholeFile(*open, {pattern::kLargestPattern, {}}),
            std::optional<QByteArray>(content)); // again
    }
    received.clear();
    client.socket.disconnectFromServer();
    QTRY_COMPARE(openDescriptors(), before);
}

void TestControl::ticksBetweenRequests_data()
{
    QTest::addColumn<int>("clients");
    QTest::newRow("one-client") << 1;
    QTest::newRow("four-clients") << 4;
}

void TestControl::ticksBetweenRequests()
{
    QFETCH(int, clients);

    // The frames' timer on the server's event loop, as in lamp-play, and requests that each
    // cost more than a turn's budget, sent faster than they are served.
    FrameTimer timer;
    timer.setInterval(FrameTimer::kMinInterval);
    int servedWhileDue = 0; // since the last tick
    int mostWhileDue = 0;
    int ticks = 0;
    connect(&timer, &FrameTimer::Timer, this, [&] {
        mostWhileDue = std::max(mostWhileDue, servedWhileDue);
        servedWhileDue = 0;
        ++ticks;
    });
    int served = 0;
    ControlServer server([&](const control::Request &, const ControlServer::Reply &reply) {
        if (timer.untilDue() == FrameTimer::Clock::duration::zero())
            ++servedWhileDue;
        const auto busyUntil = std::chrono::steady_clock::now() + 10 * ControlServer::kServeBudget;
        while (std::chrono::steady_clock::now() < busyUntil) { }
        ++served;
        reply("{}\n");
    });
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("control"));
    QCOMPARE(server.listen(socket, {}), QString());
    timer.setEnabled(true);

    constexpr int kRequests = 40;
    std::vector<std::unique_ptr<Client>> senders;
    for (int n = 0; n < clients; ++n) {
        senders.push_back(std::make_unique<Client>());
        QVERIFY(senders.back()->connectTo(socket));
        QByteArray requests;
        for (int k = 0; k < kRequests; ++k)
            requests += R"({"command": "status"})"
                        "\n";
        senders.back()->socket.write(requests);
    }
    QTRY_COMPARE_WITH_TIMEOUT(served, clients * kRequests, 60000);
    QVERIFY(ticks > 0);
    // A tick that comes due waits for the request being served, and at most one more.
    QVERIFY2(mostWhileDue <= 1, qPrintable(QString::number(mostWhileDue)));
}

void TestControl::fadesInAfterAStop_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request"); // FILE: the pattern's path
    QTest::addColumn<bool>("fadesIn");
    const QStringList fadeIn {"--fade-in", "1000"};
    QTest::newRow("resume-option") << fadeIn << QByteArray(R"({"command": "resume"})") << true;
    QTest::newRow("resume-fade-ms")
        << QStringList() << QByteArray(R"({"command": "resume", "fade_ms": 1000})") << true;
    QTest::newRow("resume-fade-ms-0-over-the-option")
        << fadeIn << QByteArray(R"({"command": "resume", "fade_ms": 0})") << false;
    QTest::newRow("play-option") << fadeIn << QByteArray(R"({"command": "play", "file": "FILE"})")
                                 << true;
    QTest::newRow("play-fade-ms") << QStringList()
                                  << QByteArray(
                                         R"({"command": "play", "file": "FILE", "fade_ms": 1000})")
                                  << true;
    QTest::newRow("color-fade-ms")
        << QStringList()
        << QByteArray(R"({"command": "color", "r": 255, "g": 255, "b": 255, "fade_ms": 1000})")
        << true;
    QTest::newRow("resume-none") << QStringList() << QByteArray(R"({"command": "resume"})")
                                 << false;
}

// What lights a stopped lamp fades it in from all-off.
void TestControl::fadesInAfterAStop()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(bool, fadesIn);
    Player player(fullIn200Ms(), options);
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(wireOf(kFull)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    QCOMPARE(client.ask(R"({"command": "stop"})").value(QLatin1StringView("state")),
        QJsonValue("stopped"));
    QVERIFY(player.play.waitFor(wireOf(kDark)));
    const qsizetype stopped = player.play.wire.size();
    request.replace("FILE", player.file.toUtf8());
    const QJsonObject reply = client.ask(request);
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("state")), QJsonValue("playing"));
    const QDeadlineTimer deadline(10s);
    while (frameIndex(player.play.wire.mid(stopped), kFull) < 0 && !deadline.hasExpired())
        player.play.waitFor(wireOf(kFull), 1s);
    const QByteArray lit = player.play.wire.mid(stopped - 3);
    const qsizetype full = frameIndex(lit, kFull);
    QVERIFY2(full > 0, lit.toHex(' ').constData());
    const QByteArray rise = lit.left(full + 3);
    if (fadesIn)
        QVERIFY2(rampFault(rise, kDark, kFull, kFewestSteps, kFramesInASecond).isEmpty(),
            qPrintable(rampFault(rise, kDark, kFull, kFewestSteps, kFramesInASecond)));
    else
        QCOMPARE(rise.toHex(' '), (wireOf(kDark) + wireOf(kFull)).toHex(' '));
}

void TestControl::brightnessFades_data()
{
    QTest::addColumn<QByteArray>("fade"); // the request's fade_ms member, if any
    QTest::addColumn<bool>("fades");
    QTest::newRow("fade-ms") << QByteArray(R"(, "fade_ms": 1000)") << true;
    QTest::newRow("fade-ms-0") << QByteArray(R"(, "fade_ms": 0)") << false;
    // The fade options are for what starts and stops, and between patterns: a level set alone
    // is a cut, as it always was.
    QTest::newRow("none") << QByteArray() << false;
}

void TestControl::brightnessFades()
{
    QFETCH(QByteArray, fade);
    QFETCH(bool, fades);
    // Frames of 200 ms: a level set alone reaches the lamp with the next frame.
    Player player(fullIn200Ms(), {"--fade-in", "1000", "--crossfade", "1000"});
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(wireOf(kFull)));
    Client client;
    QVERIFY(client.connectTo(player.socket));
    const QJsonObject reply = client.ask(R"({"command": "brightness", "value": 20)" + fade + '}');
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QCOMPARE(reply.value(QLatin1StringView("brightness")), QJsonValue(20));
    const Frame dimmed {51, 51, 51};
    QCOMPARE(reply.value(QLatin1StringView("fade")).isObject(), fades);
    if (fades)
        QCOMPARE(
            reply.value(QLatin1StringView("fade"))[QLatin1StringView("target")], QJsonValue(20));
    QVERIFY2(player.play.waitFor(wireOf(dimmed)), player.play.wire.toHex(' ').constData());
    const QByteArray wire = player.play.wire;
    const QByteArray change = wire.mid(frameIndex(wire, kFull, true));
    if (fades)
        QVERIFY2(rampFault(change, kFull, dimmed, kFewestSteps, kFramesInASecond).isEmpty(),
            qPrintable(rampFault(change, kFull, dimmed, kFewestSteps, kFramesInASecond)));
    else
        QCOMPARE(change.toHex(' '), (wireOf(kFull) + wireOf(dimmed)).toHex(' '));
}

void TestControl::eventsTellAFadeEnded_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("state"); // during the fade and after it
    QTest::newRow("stop") << QByteArray(R"({"command": "stop", "fade_ms": 300})") << "stopped";
    QTest::newRow("brightness") << QByteArray(
        R"({"command": "brightness", "value": 20, "fade_ms": 300})")
                                << "playing";
    QTest::newRow("color") << QByteArray(
        R"({"command": "color", "r": 1, "g": 2, "b": 3, "fade_ms": 300})")
                           << "playing";
}

// A subscriber that was told of a fade under way is told when it is over: otherwise what it
// shows (lamp-ctl watch) says "fading" for ever.
void TestControl::eventsTellAFadeEnded()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, state);
    Player player(held(kFull));
    QVERIFY(player.started);
    QVERIFY(player.play.waitFor(wireOf(kFull)));
    Client watcher;
    QVERIFY(watcher.connectTo(player.socket));
    QCOMPARE(watcher.ask(R"({"command": "subscribe"})").value(QLatin1StringView("ok")),
        QJsonValue(true));
    Client other;
    QVERIFY(other.connectTo(player.socket));
    QCOMPARE(other.ask(request).value(QLatin1StringView("ok")), QJsonValue(true));
    const QJsonObject during = watcher.next();
    QCOMPARE(during.value(QLatin1StringView("state")).toString(), state);
    QVERIFY2(
        during.contains(QLatin1StringView("fade")), QJsonDocument(during).toJson().constData());
    const QJsonObject after = watcher.next(10s);
    QVERIFY2(!after.isEmpty(), "no status event once the fade was over");
    QCOMPARE(after.value(QLatin1StringView("state")).toString(), state);
    QVERIFY2(!after.contains(QLatin1StringView("fade")), QJsonDocument(after).toJson().constData());
}

// A core application is enough: the test needs an event loop for its sockets but no display. The
// moc file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
