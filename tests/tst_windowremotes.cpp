// SPDX-License-Identifier: MIT
// The window's remotes as their users reach them: the built lamp-player on a pseudo-terminal,
// steered over its control socket by the real lamp-ctl, and as a Home Assistant light over a
// mosquitto broker of the test's own.
#include "support/Broker.h"
#include "support/ClientRun.h"
#include "support/Fixtures.h"
#include "support/LampPlayer.h"
#include "support/Ramp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Three frames of 5 ms, 01 01 01, 02 02 02, 03 03 03: many of them pass while lamp-ctl starts.
const QByteArray kFirst = "@5\n1\n1\n1\n\n@5\n10\n10\n10\n\n@5\n11\n11\n11\n";
const QByteArray kFirstCycle = "\x01\x01\x01\x02\x02\x02\x03\x03\x03";
// One frame of 5 ms, 07 07 07.
const QByteArray kSecond = "@5\n111\n111\n111\n";
const QByteArray kSecondFrame = "\x07\x07\x07";
const QByteArray kAllOff(3, '\0');
constexpr qsizetype kFrameBytes = 3;

const QString kSet = QStringLiteral("lamp-play/window/set");
const QString kState = QStringLiteral("lamp-play/window/state");
const QString kStatus = QStringLiteral("lamp-play/window/status");

using Answer = ClientAnswer;

QJsonObject json(const QByteArray &message)
{
    return QJsonDocument::fromJson(message).object();
}

// The index of the first frame that starts at or after `from`: every frame is three bytes, from
// the first byte the program wrote.
qsizetype frameStart(qsizetype from)
{
    return (from + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
}

// Whether every frame on the wire from index `from` on is the all-off frame.
bool onlyAllOff(const QByteArray &wire, qsizetype from)
{
    const QByteArray rest = wire.sliced(std::min(from, wire.size()));
    return rest.count(char(0)) == rest.size();
}

} // namespace

class tst_WindowRemotes : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void controlSteersTheWindow_data();
    void controlSteersTheWindow();
    void badRemotesEndTheStart_data();
    void badRemotesEndTheStart();
    void mqttSteersTheWindow();
    void closingSwitchesOffAndLetsGo_data();
    void closingSwitchesOffAndLetsGo();
    void fadeOptionsReachTheWindow();

private:
    // The window's environment: no session bus (the media controls stay off the user's), no
    // runtime folder.
    QProcessEnvironment environment() const;
    Answer ctl(const QStringList &arguments) const;
    // Starts the window on `first` with --control and waits for its first cycle on the line.
    bool startControlled(std::unique_ptr<LampPlayer> &window, const QStringList &more = {});
    // Waits for the first frame starting at or after index `from` of the wire that is (or, with
    // `lit`, is not) all-off: its index, or -1 if none comes within 10 s.
    static qsizetype frameAfter(LampPlayer &window, qsizetype from, bool lit);
    // Starts `broker` if mosquitto is installed; false with `why` set if it is not or did not.
    static bool startBroker(Broker &broker, QString &why);

    std::unique_ptr<Fixtures> files;
    QString first;
    QString second;
    QString empty;
    QString socket;
};

void tst_WindowRemotes::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
    first = files->write(QStringLiteral("first.txt"), kFirst);
    second = files->write(QStringLiteral("second.txt"), kSecond);
    empty = files->write(QStringLiteral("empty.txt"), "# a comment and no frame\n");
    socket = files->filePath(QStringLiteral("control"));
}

QProcessEnvironment tst_WindowRemotes::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        "unix:path=" + files->filePath(QStringLiteral("no-bus")));
    return environment;
}

Answer tst_WindowRemotes::ctl(const QStringList &arguments) const
{
    return runClient(QProcessEnvironment::systemEnvironment(), QStringLiteral(LAMP_CTL),
        QStringList {"--socket", socket} + arguments, std::chrono::seconds(30));
}

bool tst_WindowRemotes::startControlled(
    std::unique_ptr<LampPlayer> &window, const QStringList &more)
{
    window = std::make_unique<LampPlayer>(
        environment(), QStringList {"--control", socket} + more + QStringList {first});
    return window->process.waitForStarted(10000) && window->waitFor(kFirstCycle);
}

qsizetype tst_WindowRemotes::frameAfter(LampPlayer &window, qsizetype from, bool lit)
{
    const QDeadlineTimer deadline(10s);
    for (qsizetype at = frameStart(from); !deadline.hasExpired();) {
        for (; at + kFrameBytes <= window.wire.size(); at += kFrameBytes) {
            if ((window.wire.sliced(at, kFrameBytes) != kAllOff) == lit)
                return at;
        }
        window.wire += window.pty.read(2ms, 100ms);
    }
    return -1;
}

bool tst_WindowRemotes::startBroker(Broker &broker, QString &why)
{
    // Debian puts the broker in /usr/sbin, which a normal user's PATH leaves out.
    const QStringList sbin {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
    for (const char *tool : {"mosquitto", "mosquitto_pub", "mosquitto_sub"}) {
        const QString name = QString::fromLatin1(tool);
        if (QStandardPaths::findExecutable(name).isEmpty()
            && QStandardPaths::findExecutable(name, sbin).isEmpty()) {
            why = QString::fromLatin1(tool)
                + QStringLiteral(" is not installed (scripts/install-deps.sh installs what the "
                                 "tests need)");
            return false;
        }
    }
    if (!broker.start()) {
        why = QStringLiteral("mosquitto did not start: ")
            + QString::fromLocal8Bit(broker.process.readAll());
        return false;
    }
    return true;
}

void tst_WindowRemotes::controlSteersTheWindow_data()
{
    // Each command is lamp-ctl's arguments, %second, %empty and %missing standing for the files;
    // all but the last must be done. What the line does after the last: "first" plays a whole
    // cycle of first.txt, "second" plays second.txt's frame, "holds" sends nothing more, "off"
    // ends on the all-off bytes with nothing after them.
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("exit"); // the last command's
    QTest::addColumn<QString>("reason"); // in the last command's message; empty: none
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("status"); // how lamp-ctl status then begins

    QTest::newRow("play-other") << QStringList {"play %second"} << 0 << QString() << "second"
                                << "playing second.txt";
    QTest::newRow("pause") << QStringList {"pause"} << 0 << QString() << "holds"
                           << "paused first.txt";
    QTest::newRow("pause-resume") << QStringList {"pause", "resume"} << 0 << QString() << "first"
                                  << "playing first.txt";
    QTest::newRow("stop") << QStringList {"stop"} << 0 << QString() << "off"
                          << "stopped";
    QTest::newRow("stop-play-other")
        << QStringList {"stop", "play %second"} << 0 << QString() << "second"
        << "playing second.txt";
    // lamp-ctl opens the file to hand it over: a missing one is refused before it is asked for.
    QTest::newRow("play-missing") << QStringList {"play %missing"} << 1 << "no such file"
                                  << "first"
                                  << "playing first.txt";
    // The window reads what it is handed, and refuses a file with no frame to play.
    QTest::newRow("play-no-frames") << QStringList {"play %empty"} << 1 << "holds no frame"
                                    << "first"
                                    << "playing first.txt";
    // A play refused leaves the user's pause or stop as it was.
    QTest::newRow("pause-play-no-frames")
        << QStringList {"pause", "play %empty"} << 1 << "holds no frame"
        << "holds"
        << "paused first.txt";
    QTest::newRow("stop-play-no-frames")
        << QStringList {"stop", "play %empty"} << 1 << "holds no frame"
        << "off"
        << "stopped";
}

void tst_WindowRemotes::controlSteersTheWindow()
{
    QFETCH(QStringList, commands);
    QFETCH(int, exit);
    QFETCH(QString, reason);
    QFETCH(QString, line);
    QFETCH(QString, status);

    std::unique_ptr<LampPlayer> window;
    QVERIFY(startControlled(window));
    const Answer playing = ctl({"status"});
    QCOMPARE(playing.status, 0);
    QVERIFY2(playing.out.startsWith(u"playing first.txt"), qPrintable(playing.out));

    Answer last;
    for (qsizetype k = 0; k < commands.size(); ++k) {
        QString command = commands[k];
        command.replace(QStringLiteral("%second"), second)
            .replace(QStringLiteral("%empty"), empty)
            .replace(QStringLiteral("%missing"), files->filePath(QStringLiteral("missing.txt")));
        last = ctl(command.split(u' '));
        if (k + 1 < commands.size())
            QCOMPARE(last.status, 0);
    }
    QCOMPARE(last.status, exit);
    if (reason.isEmpty())
        QCOMPARE(last.err, QString());
    else
        QVERIFY2(
            last.err.startsWith(u"lamp-ctl: ") && last.err.contains(reason), qPrintable(last.err));
    const qsizetype from = window->wire.size();

    if (line == u"first") {
        QVERIFY(window->waitFor(kFirstCycle, from));
    } else if (line == u"second") {
        QVERIFY(window->waitFor(kSecondFrame, from));
    } else if (line == u"holds") {
        // The bytes on their way when the pause came, then none: the status answers in between
        // take the window's event loop round while many frames would have passed.
        window->wire += window->pty.read(20ms, 1s);
        const qsizetype held = window->wire.size();
        const Answer before = ctl({"status"});
        window->wire += window->pty.read(2ms, 100ms);
        const Answer after = ctl({"status"});
        window->wire += window->pty.read(2ms, 100ms);
        QCOMPARE(window->wire.sliced(held).toHex(' '), QByteArray());
        QCOMPARE(after.out, before.out); // the same frame and loop
        QCOMPARE(window->wire.size() % kFrameBytes, 0);
    } else if (line == u"off") {
        // The all-off frame ends what the line carries, after the frames on their way.
        const qsizetype off = frameAfter(*window, from, false);
        QVERIFY(off >= 0);
        QCOMPARE(ctl({"status"}).status, 0);
        window->wire += window->pty.read(2ms, 100ms);
        QVERIFY2(onlyAllOff(window->wire, off), window->wire.sliced(off).toHex(' ').constData());
        QCOMPARE(window->wire.size() % kFrameBytes, 0);
    }
    const Answer now = ctl({"status"});
    QCOMPARE(now.status, 0);
    QVERIFY2(now.out.startsWith(status), qPrintable(now.out));
}

void tst_WindowRemotes::badRemotesEndTheStart_data()
{
    // "untouched": the port was never opened; "off": it was, and carried the all-off bytes alone.
    QTest::addColumn<QStringList>("arguments"); // after the pattern file
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    QTest::newRow("control-without-path")
        << QStringList {"--control"} << 2 << "Missing value after '--control'"
        << "untouched";
    QTest::newRow("control-empty-path")
        << QStringList {"--control", ""} << 2 << "--control takes a path"
        << "untouched";
    QTest::newRow("mqtt-other-scheme")
        << QStringList {"--mqtt", "http://127.0.0.1"} << 2 << "mqtt:// or mqtts://"
        << "untouched";
    QTest::newRow("mqtt-no-host") << QStringList {"--mqtt", "mqtt://"} << 2 << "no host"
                                  << "untouched";
    QTest::newRow("mqtt-password-in-url")
        << QStringList {"--mqtt", "mqtt://lamp:pw@127.0.0.1"} << 2 << "--mqtt-password-file"
        << "untouched";
    QTest::newRow("mqtt-ca-without-tls")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "/etc/hostname"} << 2
        << "mqtts://"
        << "untouched";
    QTest::newRow("control-in-missing-folder")
        << QStringList {"--control", "%folder/nowhere/control"} << 1 << "cannot listen on"
        << "off";
}

void tst_WindowRemotes::badRemotesEndTheStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QFETCH(QString, line);

    arguments.replaceInStrings(QStringLiteral("%folder"), files->path());
    LampPlayer window(environment(), QStringList {first} + arguments);
    QVERIFY(window.process.waitForStarted(10000));
    QVERIFY(window.finish());
    QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.process.exitCode(), exit);
    QVERIFY2(window.errors.contains(message.toLocal8Bit()), window.errors.constData());
    if (exit == 2)
        QVERIFY2(window.errors.contains("Usage: "), window.errors.constData());
    QVERIFY(!window.errors.contains("pw@"));
    if (line == u"untouched") {
        QCOMPARE(window.wire.toHex(' '), QByteArray());
    } else {
        QVERIFY(window.wire.startsWith(kAllOff)); // the port was opened: nothing of the file played
        QVERIFY2(onlyAllOff(window.wire, 0), window.wire.toHex(' ').constData());
        QCOMPARE(window.wire.size() % kFrameBytes, 0);
    }
}

void tst_WindowRemotes::mqttSteersTheWindow()
{
    Broker broker;
    if (QString why; !startBroker(broker, why))
        QSKIP(qPrintable(why));
    const QString patterns = files->filePath(QStringLiteral("patterns"));
    QVERIFY(QDir(files->path()).mkdir(QStringLiteral("patterns")));
    // One frame of 5 ms, 200 on every channel.
    const QString a
        = files->write(QStringLiteral("patterns/a.txt"), "@5\n11001000\n11001000\n11001000\n");
    LampPlayer window(environment(),
        {"--mqtt", broker.url(), "--mqtt-name", "window", "--patterns", patterns, a});
    QVERIFY(window.process.waitForStarted(10000));
    QVERIFY2(window.waitForMessage("MQTT: connected"), window.errors.constData());
    QVERIFY(window.waitFor(QByteArray(3, char(200))));
    QTRY_COMPARE_WITH_TIMEOUT(broker.retained(kStatus), QByteArray("online"), 10000);
    QJsonObject state = json(broker.retained(kState));
    QCOMPARE(state.value("state").toString(), "ON");
    QCOMPARE(state.value("brightness").toInt(), 255);
    QCOMPARE(state.value("effect").toString(), "a");

    qsizetype from = window.wire.size();
    QVERIFY(broker.publish(kSet, R"({"state": "OFF"})"));
    const qsizetype off = frameAfter(window, from, false);
    QVERIFY(off >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        json(broker.retained(kState)).value("state").toString(), QStringLiteral("OFF"), 10000);
    window.wire += window.pty.read(2ms, 100ms);
    QVERIFY2(onlyAllOff(window.wire, off), window.wire.sliced(off).toHex(' ').constData());

    from = window.wire.size();
    QVERIFY(broker.publish(kSet, R"({"state": "ON", "brightness": 128})"));
    const qsizetype lit = frameAfter(window, from, true);
    QVERIFY(lit >= 0);
    const QByteArray dimmed = window.wire.sliced(lit, kFrameBytes);
    // About half of 200 on every channel: 128 of 255 is 50.2 %.
    const int half = int(std::lround(200 * 128 / 255.0));
    for (const char channel : dimmed)
        QVERIFY2(std::abs(quint8(channel) - half) <= 2, dimmed.toHex(' ').constData());
    QCOMPARE(dimmed, QByteArray(3, dimmed[0]));
    QTRY_COMPARE_WITH_TIMEOUT(
        json(broker.retained(kState)).value("state").toString(), QStringLiteral("ON"), 10000);
    state = json(broker.retained(kState));
    QCOMPARE(state.value("brightness").toInt(), 128);
    QCOMPARE(state.value("effect").toString(), "a");
    QVERIFY2(!window.errors.contains("refused"), window.errors.constData());
}

void tst_WindowRemotes::closingSwitchesOffAndLetsGo_data()
{
    QTest::addColumn<bool>("mqtt"); // also a light on a broker, which is then told it is offline
    QTest::newRow("control") << false;
    QTest::newRow("control-and-mqtt") << true;
}

void tst_WindowRemotes::closingSwitchesOffAndLetsGo()
{
    QFETCH(bool, mqtt);

    Broker broker;
    QStringList more;
    if (mqtt) {
        if (QString why; !startBroker(broker, why))
            QSKIP(qPrintable(why));
        more = QStringList {"--mqtt", broker.url(), "--mqtt-name", "window"};
    }
    std::unique_ptr<LampPlayer> window;
    QVERIFY(startControlled(window, more));
    if (mqtt) {
        QVERIFY2(window->waitForMessage("MQTT: connected"), window->errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(broker.retained(kStatus), QByteArray("online"), 10000);
    }
    QVERIFY(QFileInfo(socket).exists());
    QCOMPARE(ctl({"status"}).status, 0);

    window->process.terminate();
    QVERIFY(window->finish());
    QCOMPARE(window->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window->process.exitCode(), 0);
    QVERIFY2(window->wire.endsWith(kAllOff), window->wire.right(12).toHex(' ').constData());
    QCOMPARE(window->wire.size() % kFrameBytes, 0);
    // Started as outside a login session (no runtime folder): nothing of the toolkit's taking
    // a folder of its own instead.
    QVERIFY2(!window->errors.contains("XDG_RUNTIME_DIR"), window->errors.constData());
    QVERIFY(!QFileInfo::exists(socket));
    QCOMPARE(ctl({"status"}).status, 3); // no player there
    if (mqtt)
        QTRY_COMPARE_WITH_TIMEOUT(broker.retained(kStatus), QByteArray("offline"), 10000);
}

// --crossfade and --fade-out as the window's command line gives them: a remote's play mixes the
// two patterns, and the end takes the lamp down level by level before the port closes.
void tst_WindowRemotes::fadeOptionsReachTheWindow()
{
    // Frames of 10 s: within a fade no frame of the pattern's own comes.
    const QString red = files->write(QStringLiteral("red.txt"), "@10000\n11111111\n0\n0\n");
    const QString blue = files->write(QStringLiteral("blue.txt"), "@10000\n0\n0\n11111111\n");
    const Frame redFrame {255, 0, 0};
    const Frame blueFrame {0, 0, 255};
    LampPlayer window(
        environment(), {"--control", socket, "--crossfade", "1000", "--fade-out", "1000", red});
    QVERIFY(window.process.waitForStarted(10000));
    QVERIFY2(window.waitFor(wireOf(redFrame)), window.wire.toHex(' ').constData());
    const Answer played = ctl({"play", blue});
    QVERIFY2(played.status == 0, qPrintable(played.err));
    const QDeadlineTimer deadline(10s);
    while (frameIndex(window.wire, blueFrame) < 0 && !deadline.hasExpired())
        window.wire += window.pty.read(2ms, 100ms);
    const qsizetype arrived = frameIndex(window.wire, blueFrame);
    QVERIFY2(arrived > 0, window.wire.toHex(' ').constData());
    const QByteArray change
        = window.wire.mid(frameIndex(window.wire.left(arrived), redFrame, true));
    const QByteArray crossfade = change.left(change.indexOf(wireOf(blueFrame)) + 3);
    QVERIFY2(rampFault(crossfade, redFrame, blueFrame, 8).isEmpty(),
        qPrintable(rampFault(crossfade, redFrame, blueFrame, 8)));

    window.process.terminate();
    QVERIFY2(window.finish(), qPrintable(window.errors + window.wire.right(60).toHex(' ')));
    QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.process.exitCode(), 0);
    const QByteArray end = window.wire.mid(frameIndex(window.wire, blueFrame, true));
    QVERIFY2(rampFault(end, blueFrame, {0, 0, 0}, 8).isEmpty(),
        qPrintable(rampFault(end, blueFrame, {0, 0, 0}, 8)));
}

QTEST_GUILESS_MAIN(tst_WindowRemotes)
#include "tst_windowremotes.moc"
