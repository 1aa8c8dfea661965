// SPDX-License-Identifier: MIT
// lamp-play driven live as a lighting designer drives it: the built program on a
// pseudo-terminal, a real E1.31 and Art-Net sender that we did not write (the npm packages sacn
// and artnet, through tests/live-sender/send.js) and, for what no real sender sends, packets of
// the tests' own builder; every socket on 127.0.0.1.
#include "live/LivePacket.h"
#include "support/Broker.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/LivePackets.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <memory>

using livetest::Art;
using livetest::E131;
using namespace std::chrono_literals;

namespace {

// Two frames no live level of the tests has, so the pattern is told apart on the wire.
const QByteArray kPattern
    = "@5\n00010001\n00010001\n00010001\n\n@5\n00100010\n00100010\n00100010\n";
const QByteArray kPatternFrame1("\x11\x11\x11", 3);
const QByteArray kPatternFrame2("\x22\x22\x22", 3);
const QByteArray kDark(3, '\0');
const QHostAddress kLoopback(QHostAddress::LocalHost);

QByteArray frame(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const std::array<char, 3> bytes {char(a), char(b), char(c)};
    return QByteArray(bytes.data(), bytes.size());
}

// The real sender, steered one JSON command a line; each answered when sent.
struct RealSender
{
    QProcess node;
    QByteArray out;

    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (program.isEmpty()) {
            qWarning("no node: scripts/install-deps.sh installs it");
            return false;
        }
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(program, {QStringLiteral(LAMP_LIVE_SENDER "/send.js")});
        return node.waitForStarted(10000);
    }

    // Sends the command and waits for its answer line.
    bool send(const QByteArray &command, const QByteArray &answer)
    {
        node.write(command + '\n');
        const QDeadlineTimer deadline(30s);
        while (!out.contains(answer + '\n') && !deadline.hasExpired()) {
            if (out.contains("error "))
                return false;
            node.waitForReadyRead(50);
            out += node.readAllStandardOutput();
        }
        return out.contains(answer + '\n');
    }

    ~RealSender()
    {
        node.closeWriteChannel();
        if (!node.waitForFinished(10000))
            node.kill();
        node.waitForFinished(5000);
    }
};

QByteArray e131Command(
    const char *id, int universe, int priority, const QByteArray &levels, int address = 1)
{
    QByteArray list;
    for (char level : levels)
        list += (list.isEmpty() ? "" : ",") + QByteArray::number(std::uint8_t(level));
    return QByteArray("{\"id\":\"") + id + "\",\"e131\":{\"universe\":"
        + QByteArray::number(universe) + ",\"priority\":" + QByteArray::number(priority)
        + ",\"name\":\"console " + id + "\"},\"address\":" + QByteArray::number(address)
        + ",\"levels\":[" + list + "],\"hz\":44}";
}

QByteArray artnetCommand(const char *id, int universe, const QByteArray &levels, int address = 1)
{
    QByteArray list;
    for (char level : levels)
        list += (list.isEmpty() ? "" : ",") + QByteArray::number(std::uint8_t(level));
    return QByteArray("{\"id\":\"") + id + "\",\"artnet\":{\"universe\":"
        + QByteArray::number(universe) + "},\"address\":" + QByteArray::number(address)
        + ",\"levels\":[" + list + "],\"refresh\":100}";
}

QByteArray stopCommand(const char *id)
{
    return QByteArray("{\"id\":\"") + id + "\",\"stop\":true}";
}

// lamp-play listening on 127.0.0.1, and what it wrote, read frame by frame.
struct LivePlay
{
    Fixtures files;
    LampPlay play;
    qsizetype seen = 0; // the frames read so far by waitForFrame

    bool start(const QStringList &options)
    {
        return play.start(QStringList {"--no-state", "--live-address", "127.0.0.1"}
            + (options.contains(QStringLiteral("--control")) ? QStringList()
                                                             : QStringList {"--no-control"})
            + options + QStringList {files.write(kPattern)});
    }

    // What was written last, for a message.
    QByteArray lastWritten() const { return play.wire.right(60).toHex(' '); }

    // Waits until the lamp shows `bytes` in a frame after those seen; true then.
    bool waitForFrame(const QByteArray &bytes, std::chrono::milliseconds limit = 20s)
    {
        const QDeadlineTimer deadline(limit);
        for (;;) {
            for (; (seen + 1) * 3 <= play.wire.size(); ++seen) {
                if (play.wire.mid(seen * 3, 3) == bytes) {
                    ++seen;
                    return true;
                }
            }
            if (deadline.hasExpired())
                return false;
            play.wire += play.pty.read(2ms, 100ms);
        }
    }

    // The frames since frame `from`, from the wire read so far.
    QList<QByteArray> framesSince(qsizetype from) const
    {
        QList<QByteArray> frames;
        for (qsizetype n = from; (n + 1) * 3 <= play.wire.size(); ++n)
            frames << play.wire.mid(n * 3, 3);
        return frames;
    }

    bool says(const QByteArray &text) { return play.waitForMessage(text, 20s); }

    ~LivePlay()
    {
        play.process.terminate();
        play.finish();
    }
};

void sendOwn(const QByteArray &datagram, std::uint16_t port = live::kE131Port)
{
    QUdpSocket socket;
    QCOMPARE(socket.writeDatagram(datagram, kLoopback, port), qint64(datagram.size()));
}

E131 ownPacket(std::uint8_t sequence, const QByteArray &levels, std::uint8_t options = 0)
{
    E131 packet;
    packet.sequence = sequence;
    packet.options = options;
    packet.data = QByteArray(512, '\0');
    packet.data.replace(0, levels.size(), levels);
    return packet;
}

} // namespace

class tst_LivePlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneSourceDrivesTheLamp_data();
    void oneSourceDrivesTheLamp();
    void higherPriorityTakesOverAndHandsBack();
    void equalPrioritiesMerge();
    void theLastSourceEndingDoesWhatWasAsked_data();
    void theLastSourceEndingDoesWhatWasAsked();
    void packetsDroppedShowNothing_data();
    void packetsDroppedShowNothing();
    void aTakenPortStopsTheStart();
    void statusTellsTheSource();
    void mqttAttributesTellTheInput();
    void aSyncedPlayerReturnsOnItsClock();
    void aFloodLeavesThePatternPlaying();
};

void tst_LivePlay::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(LAMP_LIVE_SENDER "/node_modules/sacn/package.json")),
        "the senders are not installed: run scripts/install-deps.sh");
}

void tst_LivePlay::oneSourceDrivesTheLamp_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("shows");
    QTest::addColumn<QByteArray>("began");
    QTest::newRow("e131") << QStringList {"--e131", "1"}
                          << e131Command("a", 1, 100, frame(10, 20, 30)) << frame(10, 20, 30)
                          << QByteArray("live: E1.31 source \"console a\"");
    QTest::newRow("e131-last-address")
        << QStringList {"--e131", "63999:510"} << e131Command("a", 63999, 200, frame(1, 2, 3), 510)
        << frame(1, 2, 3) << QByteArray("universe 63999, priority 200) began");
    QTest::newRow("e131-through-brightness")
        << QStringList {"--e131", "7", "--brightness", "50"}
        << e131Command("a", 7, 100, frame(200, 100, 0)) << frame(100, 50, 0) << QByteArray("began");
    QTest::newRow("artnet") << QStringList {"--artnet", "0"}
                            << artnetCommand("b", 0, frame(40, 50, 60)) << frame(40, 50, 60)
                            << QByteArray("live: Art-Net source 127.0.0.1 (port address 0) began");
    QTest::newRow("artnet-port-address-and-address")
        << QStringList {"--artnet", "258:4"} << artnetCommand("b", 258, frame(7, 8, 9), 4)
        << frame(7, 8, 9) << QByteArray("(port address 258) began");
}

void tst_LivePlay::oneSourceDrivesTheLamp()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, shows);
    QFETCH(QByteArray, began);
    LivePlay live;
    QVERIFY(live.start(options));
    QVERIFY(live.says("live: listening for "));
    QVERIFY(live.waitForFrame(kPatternFrame1));
    RealSender sender;
    QVERIFY(sender.start());
    QVERIFY(sender.send(command, "sent " + command.mid(7, 1)));
    QVERIFY2(live.says(began), live.play.errors.constData());
    QVERIFY2(live.waitForFrame(shows), live.lastWritten().constData());
}

void tst_LivePlay::higherPriorityTakesOverAndHandsBack()
{
    LivePlay live;
    QVERIFY(live.start({"--e131", "1", "--live-timeout", "500"}));
    QVERIFY(live.says("live: listening for "));
    RealSender sender;
    QVERIFY(sender.start());
    QVERIFY(sender.send(e131Command("a", 1, 100, frame(1, 1, 1)), "sent a"));
    QVERIFY(live.waitForFrame(frame(1, 1, 1)));
    QVERIFY(sender.send(e131Command("b", 1, 150, frame(9, 9, 9)), "sent b"));
    QVERIFY(live.waitForFrame(frame(9, 9, 9)));
    // The lower one goes on sending, and is not seen while the higher one sends.
    QVERIFY(sender.send(e131Command("a", 1, 100, frame(2, 2, 2)), "sent a"));
    QVERIFY(sender.send(stopCommand("b"), "stopped b"));
    QVERIFY(live.says("live: E1.31 source \"console b\""));
    QVERIFY(live.says("ended: nothing for 500 ms"));
    const qsizetype handedBack = live.seen;
    QVERIFY(live.waitForFrame(frame(2, 2, 2)));
    QVERIFY(!live.framesSince(handedBack).contains(frame(1, 1, 1)));
    QVERIFY(!live.framesSince(handedBack).contains(kPatternFrame1));
}

void tst_LivePlay::equalPrioritiesMerge()
{
    LivePlay live;
    QVERIFY(live.start({"--e131", "1"}));
    QVERIFY(live.says("live: listening for "));
    RealSender sender;
    QVERIFY(sender.start());
    QVERIFY(sender.send(e131Command("a", 1, 120, frame(200, 0, 50)), "sent a"));
    QVERIFY(sender.send(e131Command("b", 1, 120, frame(100, 90, 60)), "sent b"));
    QVERIFY(live.waitForFrame(frame(200, 90, 60)));
}

void tst_LivePlay::theLastSourceEndingDoesWhatWasAsked_data()
{
    QTest::addColumn<QString>("onLoss");
    QTest::addColumn<bool>("terminate"); // with the stream-terminated bit, else silence
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<QByteArray>("then"); // the frame that follows; empty: none
    for (const bool terminate : {false, true}) {
        const char *how = terminate ? "terminated" : "timed-out";
        QTest::addRow("pattern-%s", how)
            << "pattern" << terminate << QByteArray("the pattern plays again") << kPatternFrame1;
        QTest::addRow("hold-%s", how)
            << "hold" << terminate << QByteArray("holding the last levels") << QByteArray();
        QTest::addRow("dark-%s", how)
            << "dark" << terminate << QByteArray("the lamps are dark") << kDark;
    }
}

void tst_LivePlay::theLastSourceEndingDoesWhatWasAsked()
{
    QFETCH(QString, onLoss);
    QFETCH(bool, terminate);
    QFETCH(QByteArray, says);
    QFETCH(QByteArray, then);
    LivePlay live;
    QVERIFY(live.start({"--e131", "1", "--live-timeout", "500", "--on-loss", onLoss}));
    QVERIFY(live.says("live: listening for "));
    if (terminate) {
        // The real sender has no way to end its stream: the tests' own packets do it.
        sendOwn(ownPacket(0, frame(30, 40, 50)).bytes());
        QVERIFY(live.waitForFrame(frame(30, 40, 50)));
        for (std::uint8_t n = 1; n <= 3; ++n) // three, as a sender ends a stream
            sendOwn(ownPacket(n, frame(0, 0, 0), E131::kTerminated).bytes());
        QVERIFY(live.says("ended: stream terminated"));
    } else {
        RealSender sender;
        QVERIFY(sender.start());
        QVERIFY(sender.send(e131Command("a", 1, 100, frame(30, 40, 50)), "sent a"));
        QVERIFY(live.waitForFrame(frame(30, 40, 50)));
        QVERIFY(sender.send(stopCommand("a"), "stopped a"));
        QVERIFY(live.says("ended: nothing for 500 ms"));
    }
    QVERIFY(live.says("live: no source sends; " + says));
    const qsizetype ended = live.seen;
    if (!then.isEmpty())
        QVERIFY2(live.waitForFrame(then), live.lastWritten().constData());
    // Neither hold nor dark gives the lamp back to the pattern: over ten of its frames' time
    // nothing of it shows.
    if (onLoss != QLatin1StringView("pattern")) {
        live.play.wire += live.play.pty.read(1s, 1s);
        const QList<QByteArray> after = live.framesSince(ended);
        QVERIFY(!after.contains(kPatternFrame1) && !after.contains(kPatternFrame2));
    }
}

void tst_LivePlay::packetsDroppedShowNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<QByteArray>>("first"); // own packets that show, in order
    QTest::addColumn<QList<QByteArray>>("dropped"); // own packets that must not show
    QTest::addColumn<QByteArray>("real"); // a real sender's command that must not show, or none
    QTest::addColumn<QByteArray>("good"); // own packet, shown after them
    QTest::addColumn<QByteArray>("goodShows");
    const QStringList e131 {"--e131", "1"};
    QTest::newRow("out-of-sequence")
        << e131 << QList<QByteArray> {ownPacket(10, frame(1, 1, 1)).bytes()}
        << QList<QByteArray> {ownPacket(9, frame(2, 2, 2)).bytes(),
               ownPacket(10, frame(2, 2, 2)).bytes(), ownPacket(250, frame(2, 2, 2)).bytes()}
        << QByteArray() << ownPacket(11, frame(3, 3, 3)).bytes() << frame(3, 3, 3);
    QTest::newRow("preview")
        << e131 << QList<QByteArray> {}
        << QList<QByteArray> {ownPacket(0, frame(2, 2, 2), E131::kPreview).bytes()} << QByteArray()
        << ownPacket(1, frame(3, 3, 3)).bytes() << frame(3, 3, 3);
    E131 otherUniverse = ownPacket(0, frame(2, 2, 2));
    otherUniverse.universe = 2;
    QTest::newRow("wrong-universe")
        << e131 << QList<QByteArray> {} << QList<QByteArray> {otherUniverse.bytes()}
        << e131Command("a", 2, 200, frame(2, 2, 2)) << ownPacket(1, frame(3, 3, 3)).bytes()
        << frame(3, 3, 3);
    const QByteArray full = ownPacket(0, frame(2, 2, 2)).bytes();
    QTest::newRow("malformed") << e131 << QList<QByteArray> {}
                               << QList<QByteArray> {full.left(200), full + "x",
                                      QByteArray(full).replace(117, 1, "\x01"),
                                      QByteArray(700, '\xff'), QByteArray()}
                               << QByteArray() << ownPacket(1, frame(3, 3, 3)).bytes()
                               << frame(3, 3, 3);
    QTest::newRow("artnet-wrong-port-address")
        << QStringList {"--artnet", "1"} << QList<QByteArray> {} << QList<QByteArray> {}
        << artnetCommand("b", 2, frame(2, 2, 2)) << Art {1, 0, 14, frame(3, 3, 3)}.bytes()
        << frame(3, 3, 3);
}

void tst_LivePlay::packetsDroppedShowNothing()
{
    QFETCH(QStringList, options);
    QFETCH(QList<QByteArray>, first);
    QFETCH(QList<QByteArray>, dropped);
    QFETCH(QByteArray, real);
    QFETCH(QByteArray, good);
    QFETCH(QByteArray, goodShows);
    const std::uint16_t port = options.constFirst() == QLatin1StringView("--artnet")
        ? live::kArtNetPort
        : live::kE131Port;
    LivePlay live;
    QVERIFY(live.start(options));
    QVERIFY(live.says("live: listening for "));
    for (const QByteArray &datagram : first) {
        sendOwn(datagram, port);
        QVERIFY(live.waitForFrame(datagram.right(512).left(3)));
    }
    const qsizetype before = live.seen;
    for (const QByteArray &datagram : dropped)
        sendOwn(datagram, port);
    std::unique_ptr<RealSender> sender;
    if (!real.isEmpty()) {
        sender = std::make_unique<RealSender>();
        QVERIFY(sender->start());
        QVERIFY(sender->send(real, "sent " + real.mid(7, 1)));
    }
    sendOwn(good, port);
    QVERIFY(live.waitForFrame(goodShows));
    QVERIFY(!live.framesSince(before).contains(frame(2, 2, 2)));
}

void tst_LivePlay::aTakenPortStopsTheStart()
{
    QUdpSocket taken;
    QVERIFY(taken.bind(kLoopback, live::kE131Port, QAbstractSocket::DontShareAddress));
    LivePlay live;
    QVERIFY(live.start({"--e131", "1"}));
    QVERIFY(live.play.finish());
    QCOMPARE(live.play.process.exitCode(), 1);
    QVERIFY2(live.play.errors.contains("cannot listen for E1.31 on 127.0.0.1 port 5568: "),
        live.play.errors.constData());
    QCOMPARE(live.play.wire, QByteArray());
}

void tst_LivePlay::statusTellsTheSource()
{
    LivePlay live;
    const QString socket = live.files.path() + QStringLiteral("/control");
    QVERIFY(live.start({"--e131", "1", "--live-timeout", "500", "--control", socket}));
    QVERIFY(live.says("live: listening for "));
    const auto status = [&socket] {
        QProcess ctl;
        ctl.start(QStringLiteral(LAMP_CTL), {"--socket", socket, "status"});
        ctl.waitForFinished(10000);
        return ctl.readAllStandardOutput();
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        status().contains(", live: pattern, no source sends, 0 packets taken, 0 dropped\n"), 20000);
    RealSender sender;
    QVERIFY(sender.start());
    QVERIFY(sender.send(e131Command("a", 1, 100, frame(1, 2, 3)), "sent a"));
    QVERIFY(live.says("live: E1.31 source \"console a\""));
    const QByteArray source = ", live from \"console a\" (E1.31 universe 1, priority 100, CID "
                              "6c616d70-2d74-6573-742d-610000000000, ";
    QByteArray now = status();
    QVERIFY2(now.contains(source) && now.contains(" packets/s), "), now.constData());
    QVERIFY(sender.send(e131Command("b", 1, 20, frame(1, 2, 3)), "sent b"));
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(" packets/s) of 2 sources, "), 20000);
    QVERIFY(sender.send(stopCommand("a"), "stopped a"));
    QVERIFY(sender.send(stopCommand("b"), "stopped b"));
    QVERIFY(live.says("live: no source sends; the pattern plays again"));
    now = status();
    QVERIFY2(now.contains(", live: pattern, no source sends, "), now.constData());
    // What a console sends wrong is counted, and told.
    sendOwn(QByteArray("garbage"));
    sendOwn(ownPacket(0, frame(1, 1, 1), E131::kPreview).bytes());
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(" packets taken, 2 dropped\n"), 20000);
}

// Hostile input: a flood of every kind of bad datagram neither stops the pattern's frames nor
// ends the player, and each one that reached it is counted.
// Home Assistant shows the light's attributes: what drives it, and from which source.
void tst_LivePlay::mqttAttributesTellTheInput()
{
    Broker broker;
    QVERIFY(broker.start());
    LivePlay live;
    QVERIFY(live.start(
        {"--e131", "1", "--live-timeout", "500", "--mqtt", broker.url(), "--mqtt-name", "live"}));
    QVERIFY(live.says("live: listening for "));
    const auto input = [&broker] {
        return QJsonDocument::fromJson(broker.retained(QStringLiteral("lamp-play/live/attributes")))
            .object()
            .value("input")
            .toObject();
    };
    QTRY_COMPARE_WITH_TIMEOUT(input().value("mode").toString(), QStringLiteral("pattern"), 20000);
    RealSender sender;
    QVERIFY(sender.start());
    QVERIFY(sender.send(e131Command("a", 1, 100, frame(1, 2, 3)), "sent a"));
    QTRY_COMPARE_WITH_TIMEOUT(input().value("mode").toString(), QStringLiteral("live"), 20000);
    const QJsonObject driving = input();
    QCOMPARE(driving.value("protocol").toString(), QStringLiteral("e1.31"));
    QCOMPARE(driving.value("source").toString(), QStringLiteral("console a"));
    QCOMPARE(driving.value("universe").toInt(), 1);
    QCOMPARE(driving.value("priority").toInt(), 100);
    QVERIFY(sender.send(stopCommand("a"), "stopped a"));
    QTRY_COMPARE_WITH_TIMEOUT(input().value("mode").toString(), QStringLiteral("pattern"), 20000);
    QVERIFY(!input().contains("source"));
}

// The frames' first bytes on a line, from frame `from`.
QList<int> valuesFrom(const QByteArray &wire, qsizetype from)
{
    QList<int> values;
    for (qsizetype n = from; (n + 1) * 3 <= wire.size(); ++n)
        values += std::uint8_t(wire[n * 3]);
    return values;
}

// With --sync the pattern comes back on the clock: at the frame a synced player without the
// live input shows then, though this one started two frames later and was live meanwhile.
void tst_LivePlay::aSyncedPlayerReturnsOnItsClock()
{
    Fixtures files;
    QByteArray text; // five frames of a second, each frame's bytes its number
    for (int value = 1; value <= 5; ++value) {
        const QByteArray channel = QByteArray::number(value, 2) + '\n';
        text += "@1000\n" + channel + channel + channel + '\n';
    }
    const QString path = files.write(text);
    const QStringList synced {"--no-state", "--no-control", "--sync", "--epoch", "1700000000"};
    LampPlay reference;
    QVERIFY(reference.start(synced + QStringList {path}));
    QVERIFY(reference.waitFor(frame(1, 1, 1), 20s));
    QVERIFY(reference.waitFor(frame(2, 2, 2) + frame(3, 3, 3), 20s));
    LampPlay live;
    QVERIFY(live.start(synced + QStringList {"--live-address", "127.0.0.1", "--e131", "1", path}));
    QVERIFY(live.waitForMessage("live: listening for ", 20s));
    sendOwn(ownPacket(0, frame(200, 200, 200)).bytes());
    QVERIFY(live.waitFor(frame(200, 200, 200), 20s));
    // Live over more than one of the pattern's frames, whose schedule goes on beneath.
    QVERIFY(reference.waitFor(frame(5, 5, 5), 20s));
    reference.wire += reference.pty.read(2ms, 20ms);
    const qsizetype before = reference.wire.size() / 3 - 1; // the frame the reference shows
    for (std::uint8_t n = 1; n <= 3; ++n)
        sendOwn(ownPacket(n, frame(0, 0, 0), E131::kTerminated).bytes());
    QVERIFY(live.waitForMessage("live: no source sends; ", 20s));
    const QDeadlineTimer deadline(20s);
    const qsizetype ended = live.wire.size() / 3;
    while (valuesFrom(live.wire, ended).isEmpty() && !deadline.hasExpired()) {
        live.wire += live.pty.read(1ms, 5ms);
        reference.wire += reference.pty.read(1ms, 1ms);
    }
    reference.wire += reference.pty.read(2ms, 20ms);
    const QList<int> back = valuesFrom(live.wire, ended);
    QVERIFY(!back.isEmpty());
    // The frame the reference showed as the live player came back, or, at the boundary it was
    // crossing, the next one.
    QList<int> due = valuesFrom(reference.wire, before);
    due += due.constLast() % 5 + 1;
    QVERIFY2(due.contains(back.constFirst()),
        qPrintable(QStringLiteral("back at %1; the reference showed %2")
                       .arg(back.constFirst())
                       .arg(QString::fromLatin1(reference.wire.mid(before * 3).toHex()))));
    for (LampPlay *play : {&reference, &live}) {
        play->process.terminate();
        QVERIFY(play->finish());
    }
}

void tst_LivePlay::aFloodLeavesThePatternPlaying()
{
    LivePlay live;
    const QString socket = live.files.path() + QStringLiteral("/control");
    QVERIFY(live.start({"--e131", "1", "--artnet", "0", "--control", socket}));
    QVERIFY(live.says("live: listening for Art-Net"));
    QVERIFY(live.waitForFrame(kPatternFrame1));
    const QByteArray good = ownPacket(0, frame(1, 1, 1)).bytes();
    E131 other = ownPacket(0, frame(2, 2, 2));
    other.universe = 9;
    const QList<QByteArray> bad {QByteArray(), QByteArray(1, 'A'), good.left(125), good + "x",
        QByteArray(good).replace(40, 4, QByteArray(4, '\xff')), other.bytes(),
        QByteArray(2000, 'x'), Art {5, 0, 14, frame(2, 2, 2)}.bytes(),
        Art {0, 0, 13, frame(2, 2, 2)}.bytes()};
    QUdpSocket sender;
    constexpr int kRounds = 2000;
    for (int n = 0; n < kRounds; ++n) {
        for (const QByteArray &datagram : bad) {
            const std::uint16_t port
                = datagram.startsWith("Art-Net") ? live::kArtNetPort : live::kE131Port;
            sender.writeDatagram(datagram, kLoopback, port);
        }
    }
    // The pattern plays on through it and after it.
    QVERIFY(live.waitForFrame(kPatternFrame2));
    QVERIFY(live.waitForFrame(kPatternFrame1));
    QCOMPARE(live.play.process.state(), QProcess::Running);
    QProcess ctl;
    ctl.start(QStringLiteral(LAMP_CTL), {"--socket", socket, "status"});
    QVERIFY(ctl.waitForFinished(10000));
    const QByteArray line = ctl.readAllStandardOutput();
    QVERIFY2(
        line.contains(", live: pattern, no source sends, 0 packets taken, "), line.constData());
    QVERIFY(!live.framesSince(0).contains(frame(2, 2, 2)));
}

QTEST_GUILESS_MAIN(tst_LivePlay)
#include "tst_liveplay.moc"
