// SPDX-License-Identifier: MIT
// lamp-play as a Home Assistant light over MQTT, against a real broker (mosquitto) with
// mosquitto_pub and mosquitto_sub as the other side, and the lamp on a pseudo-terminal.
#include "mqtt/BrokerAddress.h"
#include "mqtt/LightSchema.h"
#include "playback/OutputLevels.h"
#include "support/Broker.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/StableName.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The names here hang together: startPlayer() passes kName as --mqtt-name, and the topics carry
// the same name, with slashes in the command, state and status topics and with underscores in the
// discovery topic. A change of kName alone would leave the tests publishing to a topic that
// lamp-play does not listen on.
const QString kName = QStringLiteral("box");
const QString kSet = QStringLiteral("lamp-play/box/set");
const QString kState = QStringLiteral("lamp-play/box/state");
const QString kStatus = QStringLiteral("lamp-play/box/status");
const QString kDiscovery = QStringLiteral("homeassistant/light/lamp_play_box/config");

// One frame of 5 ms whose three bytes are value.
QByteArray steady(int value)
{
    // Base two without leading zeros, so 200 becomes "11001000" and 7 becomes "111". The three
    // channels get the same line, which is why frame(value) is the frame to wait for.
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return "@5\n" + channel + channel + channel;
}

QByteArray frame(int value)
{
    // Above 127 the char is negative where char is signed, so 200 is held as -56. Comparing bytes
    // for equality is unaffected, but code that orders or subtracts levels has to cast them to
    // quint8 first, as fadeProblem() does.
    return QByteArray(3, char(value));
}

// The frame of `bytes` as lamp-play sends it at Home Assistant's brightness `level`.
QByteArray lit(const pattern::FrameBytes &bytes, int level)
{
    // The expected bytes come from playback::OutputLevels rather than from a table, so the tests
    // check that the right level and colour reach the lamp and do not depend on the shape of its
    // curve. The scale is turned into percent: 255 gives 100, 51 gives 20, and 128 gives about
    // 50.2.
    playback::OutputLevels levels;
    levels.setBrightness(level * 100.0 / 255);
    const pattern::FrameBytes out = levels.apply(bytes);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

QByteArray dimmed(int value, int level)
{
    // A grey frame, like those that steady() plays. The casts are needed because a braced list
    // does not accept an int that would be narrowed.
    return lit({quint8(value), quint8(value), quint8(value)}, level);
}

// Whether `wire` is whole frames, each of them `shown`.
bool onlyFrames(const QByteArray &wire, const QByteArray &shown)
{
    // A piece of a frame left at the end counts as a failure, since the loop compares whole
    // frames. Empty bytes pass, so a caller that needs frames to have been there must establish
    // that separately.
    if (wire.size() % pattern::kChannels != 0)
        return false;
    for (qsizetype from = 0; from < wire.size(); from += pattern::kChannels)
        if (wire.mid(from, pattern::kChannels) != shown)
            return false;
    return true;
}

// A fade of a second shows a few hundred levels; a handful shows it is one, even on a machine
// too busy to write them all.
constexpr int kFewestLevelsBetween = 3;

// What is wrong with the frames on the line up to the first `end` (counted from it, so that
// they are whole frames) as a fade from `start`: a channel outside the two, or going back, or
// too few frames with every changing channel strictly between; empty if nothing.
QString fadeProblem(const QByteArray &wire, const QByteArray &start, const QByteArray &end)
{
    // The end frame is looked for at any byte offset, and the frames before it are then counted
    // back from there. With three channels and the end found at byte 7, the loop starts at 7 % 3 =
    // 1 and reads the frames at 1 and 4; the single byte in front is skipped as the tail of a cut
    // frame.
    const qsizetype at = wire.indexOf(end);
    if (at < 0)
        return QStringLiteral("the end frame never came");
    int between = 0;
    // The first frame is compared with the start itself, so a fade that begins by moving away from
    // its target is caught as well.
    QByteArray last = start;
    for (qsizetype from = at % pattern::kChannels; from < at; from += pattern::kChannels) {
        const QByteArray shown = wire.mid(from, pattern::kChannels);
        bool inside = true;
        for (qsizetype c = 0; c < pattern::kChannels; ++c) {
            // Through quint8, because a plain char would read 200 as -56 and turn the order of the
            // levels round.
            const int first = quint8(start[c]);
            const int target = quint8(end[c]);
            const int level = quint8(shown[c]);
            // The product is negative just when a channel steps against its direction. On the way
            // from 200 to 0, a 125 after a 120 gives (-200) * 5 and is reported, while a repeated
            // 120 gives 0 and passes, since a level may be held for several frames. A channel
            // whose start and target are equal may not move, because the two bounds are then the
            // same number.
            if (level < std::min(first, target) || level > std::max(first, target)
                || (target - first) * (level - quint8(last[c])) < 0)
                return QStringLiteral("frame %1 after %2, on the way from %3 to %4")
                    .arg(QString::fromLatin1(shown.toHex()), QString::fromLatin1(last.toHex()),
                        QString::fromLatin1(start.toHex()), QString::fromLatin1(end.toHex()));
            // A channel that has nothing to change does not keep a frame from counting. From dark
            // to pure green, red and blue stay 0 throughout, and the frame counts as soon as green
            // is strictly between its two ends.
            inside = inside && (first == target || (level != first && level != target));
        }
        between += inside ? 1 : 0;
        last = shown;
    }
    // This is what tells a fade from a jump. A lamp that went straight from 200 to 0 passes the
    // checks in the loop, but leaves the count at 0 and is reported here.
    if (between < kFewestLevelsBetween)
        return QStringLiteral("%1 frames between %2 and %3")
            .arg(between)
            .arg(QString::fromLatin1(start.toHex()), QString::fromLatin1(end.toHex()));
    return {};
}

// lamp-play, stopped in order at the end of the test that started it.
struct Player : LampPlay
{
    // Runs also when a failed QVERIFY returns early from a test. The tests declare the player
    // after the broker, so it is destroyed first and can still reach the broker while it shuts
    // down. A test that has already ended the process skips the body.
    ~Player()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            finish();
        }
    }
};

// Whether lamp-play says it is connected to the broker; what it said otherwise, if not.
bool connected(LampPlay &play)
{
    if (play.waitForMessage("MQTT: connected"))
        return true;
    // A plain QVERIFY on this function would show only that it was false, so what lamp-play wrote
    // is put into the test's log here.
    qWarning("lamp-play said: %s", play.errors.constData());
    return false;
}

QJsonObject json(const QByteArray &message)
{
    // Empty or broken JSON gives an empty object, whose values read as "", 0 or false. A test can
    // therefore poll a topic that holds nothing yet: the comparison fails and is tried again.
    return QJsonDocument::fromJson(message).object();
}

// The most memory the process has held so far, in bytes; -1 if it cannot be read.
qint64 peakMemory(qint64 pid)
{
    // The kernel's high-water mark of resident memory does not go down when memory is freed, so a
    // copy that lived only for a moment still shows in a later reading.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong() * 1024;
    // Reached when the status has no such line. In a line that is there, the six characters of
    // "VmHWM:" are cut off and the first word of the rest is taken as kB, so "2048 kB" becomes
    // 2097152 bytes.
    return -1;
}

// A broker of MQTT 3.1.1 alone, as older ones are: a connect of another protocol it refuses
// as 3.1.1 does, or hangs up on; one of 3.1.1 it takes, and sends that client `messages` on
// the command topic once told to.
class OldBroker
{
public:
    // The thread starts here, before there is a port to accept on, and waits in serve() until
    // listen() lets it go on. The messages are fixed from the start, so the thread reads them
    // without a lock.
    OldBroker(bool hangUp, QByteArrayList messages)
        : listener(::socket(AF_INET, SOCK_STREAM, 0))
        , hangUp(hangUp)
        , messages(std::move(messages))
        , thread([this](const std::stop_token &stop) { serve(stop); })
    { }
    // The thread has to be joined before the descriptors are closed, since serve() polls and
    // writes to them. Its waits are cut into steps of 100 ms so that it notices the stop request.
    // This also works for a broker that was never told to listen.
    ~OldBroker()
    {
        thread.request_stop();
        thread.join();
        for (const int client : clients)
            ::close(client);
        ::close(listener);
    }
    bool listen()
    {
        // The port is left at 0, which makes the system choose a free one; getsockname() then
        // writes the chosen one back into the address. That is why url() is of use only after this
        // has returned true.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        port = ntohs(address.sin_port);
        // Released only once the socket listens, so the thread does not poll it any earlier.
        listening.release();
        return true;
    }
    // Each call lets one accepted client have the messages. It may come before that client has
    // connected: the semaphore keeps the permit, and a client that is refused does not use it up.
    void sendMessages() { go.release(); }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }
    // The protocol level of each connect so far: 4 is 3.1.1, 5 is MQTT 5.
    QList<int> levels() const
    {
        // The thread appends to the list while a test may be reading it, so a copy is returned
        // under the lock.
        const QMutexLocker lock(&mutex);
        return seen;
    }

private:
    // Clients are served one after the other. For a player that tries MQTT 5 first, the first turn
    // records 5 and ends the connection, and the second records 4, accepts, waits for
    // sendMessages() and writes the messages. After the connect nothing more is read from a
    // client, so a subscription is not answered and the messages go out regardless of it.
    void serve(const std::stop_token &stop)
    {
        while (!listening.tryAcquire(1, 100))
            if (stop.stop_requested())
                return;
        // Refused connections count towards the limit too, so a player that kept reconnecting
        // without end would find nobody accepting after the tenth.
        while (!stop.stop_requested() && clients.size() < kMostClients) {
            pollfd p {listener, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            // Kept open until the destructor, so a client that has been given its messages does
            // not see the connection close while the test is still looking at the lamp.
            clients.push_back(client);
            const int level = connectLevel(client, stop);
            {
                const QMutexLocker lock(&mutex);
                seen += level;
            }
            // A client that sent no complete connect comes here too, with -1.
            if (level != 4) {
                // The length is given because the packet holds a zero byte, at which QByteArray
                // would otherwise end the text. When hanging up, nothing is sent, and the client
                // sees only the connection closing.
                if (!hangUp)
                    send(client, QByteArray("\x20\x02\x00\x01", 4), stop); // unacceptable protocol
                ::shutdown(client, SHUT_RDWR);
                continue;
            }
            send(client, QByteArray("\x20\x02\x00\x00", 4), stop); // taken
            // Waits in short steps, so that a test which ends without calling sendMessages() can
            // still stop the thread.
            while (!go.tryAcquire(1, 100))
                if (stop.stop_requested())
                    return;
            for (const QByteArray &message : messages)
                send(client, publish(message), stop);
        }
    }
    // The protocol level of the connect that comes on `client`, -1 if none.
    static int connectLevel(int client, const std::stop_token &stop)
    {
        // The bytes are gathered over several reads, because a connect may arrive in pieces. With
        // 50 waits of 100 ms, a silent client is given up after about five seconds.
        QByteArray got;
        for (int k = 0; k < 50 && !stop.stop_requested(); ++k) {
            pollfd p {client, POLLIN, 0};
            char buffer[512];
            const ssize_t n
                = ::poll(&p, 1, 100) == 1 ? ::recv(client, buffer, sizeof buffer, 0) : 0;
            // Neither a wait that ran out nor a failed read adds anything; the negative result of
            // recv() must not be used as a length.
            got += QByteArray(buffer, n > 0 ? n : 0);
            // The fixed header, the remaining length, then "\0\4MQTT" and the level.
            qsizetype at = 1;
            // The remaining length takes one to four bytes, and a set top bit means that another
            // follows. The loop stops on the last of them, from where the level is seven bytes on:
            // two for the length of the name, four for "MQTT", then the level itself. With a
            // length of one byte that is index 8.
            while (at < got.size() && (got[at] & 0x80))
                ++at;
            if (got.size() > at + 7)
                return got[at + 7];
        }
        return -1;
    }
    // Builds an MQTT 3.1.1 publish with quality of service 0, which has no packet identifier, so
    // the payload follows the topic directly. It is not marked as retained.
    static QByteArray publish(const QByteArray &payload)
    {
        const QByteArray topic = kSet.toUtf8();
        QByteArray packet("\x30", 1);
        // The length goes out seven bits at a time, lowest first, with the top bit set while more
        // follow. For {"state": "OFF"} it is 2 + 17 + 16 = 35, a single byte. For a payload of 32
        // MiB it is 33554451, written as 93 80 80 10 in hexadecimal.
        for (qsizetype left = 2 + topic.size() + payload.size(); left > 0; left /= 128)
            packet += char((left % 128) | (left >= 128 ? 0x80 : 0));
        // The topic's length is two bytes, high byte first, and it counts UTF-8 bytes rather than
        // characters.
        packet += char(topic.size() >> 8);
        packet += char(topic.size() & 0xff);
        return packet + topic + payload;
    }
    static void send(int client, const QByteArray &data, const std::stop_token &stop)
    {
        // A socket may take only part of the data, so the loop goes on from what was sent.
        for (qsizetype sent = 0; sent < data.size() && !stop.stop_requested();) {
            pollfd p {client, POLLOUT, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end
            // the whole test program. With it the call fails, and the rest of the data is dropped.
            const ssize_t n
                = ::send(client, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    static constexpr size_t kMostClients = 10;
    const int listener;
    const bool hangUp;
    const QByteArrayList messages;
    quint16 port = 0;
    // Released once by listen(), and holds the thread back until then.
    QSemaphore listening;
    QSemaphore go;
    std::vector<int> clients; // the thread's
    // Mutable, so that the const levels() can lock it. It guards only the list of levels below;
    // the descriptors are the thread's until it has been joined.
    mutable QMutex mutex;
    QList<int> seen;
    std::jthread thread; // last: it uses all the above
};

} // namespace

// A test here publishes on kSet as Home Assistant would and then looks in three places: the bytes
// on the lamp's line (play.wire), the topics the broker retains, and what lamp-play wrote
// (play.errors). The bytes pile up in play.wire, so a test clears it before the command whose
// effect it measures; otherwise frames from earlier would be counted too. Functions whose names
// end in _data supply the rows for the test of the same name.
class tst_Mqtt : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each of its rows, so no row sees
    // files that another one changed.
    void init();

    void discoveryDescribesTheLight();
    void aBitsLampOffersNoBrightness();
    void commandsDriveTheLamp_data();
    void commandsDriveTheLamp();
    void badMessagesChangeNothing_data();
    void badMessagesChangeNothing();
    void transitionsFadeOnTheLamp_data();
    void transitionsFadeOnTheLamp();
    void anOnDuringAFadeOutFadesBackFromThere();
    void aFlashBlinksThenReturns_data();
    void aFlashBlinksThenReturns();
    void aColourHoldsUntilAnEffectPlays();
    void keysNotTakenAreToldOnlyToDebug_data();
    void keysNotTakenAreToldOnlyToDebug();
    void anEffectThatWillNotPlayIsToldOnce();
    void brokerLostAndBackNeverTouchesPlayback();
    void brokerNotThereAtStartIsWaitedFor();
    void anOldBrokerIsSpokenTo_data();
    void anOldBrokerIsSpokenTo();
    void aMessageOverTheLimitIsNeverCopied_data();
    void aMessageOverTheLimitIsNeverCopied();
    void somethingElseOnThePortIsLeft();
    void passwords_data();
    void passwords();
    void tls_data();
    void tls();
    void theLongestNamesAreTaken_data();
    void theLongestNamesAreTaken();
    void badSettingsAreRefused_data();
    void badSettingsAreRefused();
    void offlineWhenGone_data();
    void offlineWhenGone();
    void offlineWhileTheLampIsGone();
    void forgetLeavesNothingRetained();
    void forgetWithoutABrokerEnds();

private:
    // lamp-play on the pty with the patterns folder, playing a.txt, on `broker`.
    bool startPlayer(Player &play, const Broker &broker, const QStringList &more = {});
    // The same once `broker` is started, until the player says it is connected.
    bool startConnected(Player &play, Broker &broker);

    // Replaced by init(), so the paths below belong to the current row only.
    std::unique_ptr<Fixtures> files;
    QString a; // steady 200
    QString outside; // a pattern outside the folder, reached by a link in it
};

void tst_Mqtt::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
    QVERIFY(QDir(files->path()).mkdir(QStringLiteral("patterns")));
    // This pattern is the one most tests start with, so frame(200) on the line means that
    // lamp-play is playing, and any other level comes from a command.
    a = files->write(QStringLiteral("patterns/a.txt"), steady(200));
    files->write(QStringLiteral("patterns/b.txt"), steady(100));
    // Neither this file nor the link below may turn up among the effects. The link leads to a
    // pattern that would play, so only the place it leads to can be the reason for leaving it out.
    files->write(QStringLiteral("patterns/notes.md"), "not a pattern");
    outside = files->write(QStringLiteral("secret.txt"), steady(7));
    QVERIFY(QFile::link(outside, files->filePath(QStringLiteral("patterns/link.txt"))));
}

bool tst_Mqtt::startConnected(Player &play, Broker &broker)
{
    // The order matters and && keeps it: the broker runs before the player looks for it, and a
    // step that fails ends the chain, so nobody waits for a message that cannot come.
    return broker.start() && startPlayer(play, broker) && connected(play);
}

// The broker need not be running yet, since only its URL is used here;
// brokerNotThereAtStartIsWaitedFor() relies on that. The extra options go before the pattern,
// which stays the last argument.
bool tst_Mqtt::startPlayer(Player &play, const Broker &broker, const QStringList &more)
{
    return play.start(QStringList {"--mqtt", broker.url(), "--mqtt-name", kName, "--patterns",
                          files->filePath(QStringLiteral("patterns"))}
        + more + QStringList {a});
}

void tst_Mqtt::discoveryDescribesTheLight()
{
    // It has the suffix of a pattern, so it is looked at, but there is nothing in it to play. The
    // test expects it to be missing from the effects and to be named in the messages.
    files->write(QStringLiteral("patterns/no-frames.txt"), "# only a comment\n");
    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));

    const QJsonObject config = json(broker.retained(kDiscovery));
    QCOMPARE(config.value("schema").toString(), "json");
    QCOMPARE(config.value("command_topic").toString(), kSet);
    QCOMPARE(config.value("state_topic").toString(), kState);
    QCOMPARE(config.value("availability_topic").toString(), kStatus);
    QCOMPARE(config.value("payload_available").toString(), "online");
    QCOMPARE(config.value("payload_not_available").toString(), "offline");
    QCOMPARE(config.value("brightness").toBool(), true);
    QCOMPARE(config.value("brightness_scale").toInt(), 255);
    QCOMPARE(config.value("effect").toBool(), true);
    QCOMPARE(config.value("supported_color_modes").toArray(), QJsonArray({"rgb"}));
    QCOMPARE(config.value("transition").toBool(), true);
    QCOMPARE(config.value("flash").toBool(), true);
    // The lengths Home Assistant then sends a short and a long flash as.
    QCOMPARE(config.value("flash_time_short").toInt(), 2);
    QCOMPARE(config.value("flash_time_long").toInt(), 10);
    // Only the pattern files of the folder itself that play: not the link that leads out of
    // it, nor the file with no frame.
    QCOMPARE(config.value("effect_list").toArray(), QJsonArray({"a", "b"}));
    QVERIFY(play.errors.contains("not offered as an effect: "));
    QVERIFY(play.errors.contains("no-frames.txt: "));
    // The same identifier as in the discovery topic, with underscores where the other topics have
    // slashes.
    QCOMPARE(config.value("unique_id").toString(), "lamp_play_box");
    QCOMPARE(config.value("device").toObject().value("identifiers").toArray(),
        QJsonArray({"lamp_play_box"}));
    QVERIFY(play.errors.contains("link.txt leads out of"));

    QCOMPARE(broker.retained(kStatus), "online");
    const QJsonObject state = json(broker.retained(kState));
    QCOMPARE(state.value("state").toString(), "ON");
    QCOMPARE(state.value("brightness").toInt(), 255);
    QCOMPARE(state.value("effect").toString(), "a");
    QCOMPARE(state.value("color_mode").toString(), "rgb");
    // No colour asked yet: Home Assistant's colour wheel shows white.
    QCOMPARE(state.value("color").toObject(), QJsonObject({{"r", 255}, {"g", 255}, {"b", 255}}));
}

void tst_Mqtt::aBitsLampOffersNoBrightness()
{
    Broker broker;
    Player play;
    QVERIFY(broker.start());
    QVERIFY(startPlayer(play, broker, {"--lamp-kind", "bits"}));
    QVERIFY(connected(play));

    const QJsonObject config = json(broker.retained(kDiscovery));
    // Asks for the key itself, because a missing key and one that is false or 0 would read the
    // same through value(). On failure the whole discovery message is printed.
    QVERIFY2(!config.contains("brightness"), broker.retained(kDiscovery).constData());
    QVERIFY(!config.contains("brightness_scale"));
    QCOMPARE(config.value("supported_color_modes").toArray(), QJsonArray({"onoff"}));
    QCOMPARE(config.value("effect").toBool(), true);
    // It blinks on and off, but has no levels to fade through.
    QCOMPARE(config.value("flash").toBool(), true);
    QVERIFY(!config.contains("transition"));
    // Polled, as the state may reach the broker after lamp-play has said that it is connected. The
    // fields below are then read from one message.
    QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), "ON");
    const QJsonObject state = json(broker.retained(kState));
    QVERIFY(!state.contains("brightness"));
    QVERIFY(!state.contains("color"));
    QCOMPARE(state.value("color_mode").toString(), "onoff");

    // A brightness is refused whole, with the reason; the effect with it is not served either.
    QVERIFY(play.waitFor(frame(200)));
    QVERIFY(broker.publish(kSet, R"({"brightness": 128, "effect": "b"})"));
    QVERIFY(play.waitForMessage("the brightness needs a levels lamp"));
    QVERIFY(broker.publish(kSet, R"({"state": "OFF"})"));
    QVERIFY(play.waitFor(frame(0)));
    // The bytes were not cleared in this test, so this covers the line from the start: only dark
    // frames and frames of 200 were on it. Had the effect in the refused message been served,
    // there would be bytes of 100.
    QCOMPARE(play.wire.count(char(0)) + play.wire.count(char(200)), play.wire.size());
}

void tst_Mqtt::commandsDriveTheLamp_data()
{
    // Served in order, one message each, so a row can first bring the lamp into a state and then
    // test the command that follows.
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("bytes"); // the frame on the line after the last command
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("effect");

    QTest::newRow("off-is-all-off")
        << QByteArrayList {R"({"state": "OFF"})"} << frame(0) << "OFF" << 255 << "a";
    QTest::newRow("on-after-off-plays-again")
        << QByteArrayList {R"({"state": "OFF"})", R"({"state": "ON"})"} << frame(200) << "ON" << 255
        << "a";
    QTest::newRow("brightness") << QByteArrayList {R"({"brightness": 128})"} << dimmed(200, 128)
                                << "ON" << 128 << "a";
    // Brightness 0 is not the same as off: the lamp is dark, but the state stays "ON" and the
    // effect stays named.
    QTest::newRow("brightness-zero")
        << QByteArrayList {R"({"brightness": 0})"} << frame(0) << "ON" << 0 << "a";
    QTest::newRow("on-with-brightness-after-off")
        << QByteArrayList {R"({"state": "OFF"})", R"({"state": "ON", "brightness": 51})"}
        << dimmed(200, 51) << "ON" << 51 << "a";
    QTest::newRow("effect") << QByteArrayList {R"({"effect": "b"})"} << frame(100) << "ON" << 255
                            << "b";
    QTest::newRow("effect-after-off")
        << QByteArrayList {R"({"state": "OFF"})", R"({"state": "ON", "effect": "b"})"} << frame(100)
        << "ON" << 255 << "b";
    // While the light is off its state still carries the brightness asked last, 64 here, although
    // the bytes on the line are 0.
    QTest::newRow("off-keeps-the-brightness")
        << QByteArrayList {R"({"brightness": 64})", R"({"state": "OFF"})"} << frame(0) << "OFF"
        << 64 << "a";
    QTest::newRow("on-with-transition")
        << QByteArrayList {R"({"state": "OFF"})", R"({"state": "ON", "transition": 2})"}
        << frame(200) << "ON" << 255 << "a";
    QTest::newRow("off-with-transition")
        << QByteArrayList {R"({"state": "OFF", "transition": 0.5})"} << frame(0) << "OFF" << 255
        << "a";
    // Keys that Home Assistant may send and lamp-play does not take leave the rest served.
    QTest::newRow("brightness-with-a-key-not-taken")
        << QByteArrayList {R"({"state": "ON", "brightness": 128, "color_temp": 300})"}
        << dimmed(200, 128) << "ON" << 128 << "a";
    QTest::newRow("effect-with-keys-of-any-value")
        << QByteArrayList {R"({"effect": "b", "color_temp": {"k": [1]}, "white_value": null})"}
        << frame(100) << "ON" << 255 << "b";
}

void tst_Mqtt::commandsDriveTheLamp()
{
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, state);
    QFETCH(int, brightness);
    QFETCH(QString, effect);

    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    // The pattern has to be on the lamp before the first command; otherwise a dark frame from the
    // start could be taken for the answer to an "OFF".
    QVERIFY(play.waitFor(frame(200)));
    for (const QByteArray &command : commands)
        QVERIFY(broker.publish(kSet, command));
    QVERIFY(play.waitFor(bytes));
    // Only an "OFF" can be checked this way, since its frame is made of zeros and another byte
    // would show at once. If nothing more is sent at all, both numbers are 0 and the check holds
    // as well.
    if (state == u"OFF") { // and nothing more
        play.wire.clear();
        play.wire += play.pty.read(200ms, 500ms);
        QCOMPARE(play.wire.count(char(0)), play.wire.size());
    }
    // The lamp and the broker are reached by separate ways, so the state may arrive after the
    // frame. Once it has, the brightness and the effect are taken from a single message.
    QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), state);
    const QJsonObject reported = json(broker.retained(kState));
    QCOMPARE(reported.value("brightness").toInt(), brightness);
    QCOMPARE(reported.value("effect").toString(), effect);
    QVERIFY2(!play.errors.contains("refused"), play.errors.constData());
}

void tst_Mqtt::badMessagesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("not-json") << QByteArray("{\"state\": ");
    QTest::newRow("plain-word") << QByteArray("OFF");
    // The length is given because the fourth part of these bytes holds a zero, where the text
    // would otherwise be cut.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01\n\x1b[2J", 9);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray(R"([{"state": "OFF"}])");
    QTest::newRow("empty-object") << QByteArray("{}");
    // Keys not taken are left out, and then nothing is asked; nor by a transition alone.
    QTest::newRow("only-keys-not-taken") << QByteArray(R"({"color_temp": 300})");
    QTest::newRow("transition-alone") << QByteArray(R"({"transition": 2})");
    QTest::newRow("state-lower-case") << QByteArray(R"({"state": "off"})");
    QTest::newRow("state-number") << QByteArray(R"({"state": 0})");
    QTest::newRow("brightness-too-high") << QByteArray(R"({"brightness": 256})");
    QTest::newRow("brightness-negative") << QByteArray(R"({"brightness": -1})");
    QTest::newRow("brightness-fraction") << QByteArray(R"({"brightness": 12.5})");
    QTest::newRow("brightness-text") << QByteArray(R"({"brightness": "12"})");
    // Correct JSON, but beyond the range of a double, which ends near 1.8e308.
    QTest::newRow("brightness-huge") << QByteArray(R"({"brightness": 1e400})");
    QTest::newRow("effect-unknown") << QByteArray(R"({"effect": "c"})");
    QTest::newRow("effect-not-a-text") << QByteArray(R"({"effect": ["a"]})");
    // init() writes secret.txt exactly one folder up, so a name that was simply joined to the
    // folder's path would find a pattern that plays.
    QTest::newRow("effect-up-the-tree") << QByteArray(R"({"effect": "../secret"})");
    QTest::newRow("effect-absolute") << QByteArray(R"({"effect": "/etc/passwd"})");
    // The file is there, but it is offered as "b"; an effect is known by the name offered, not by
    // its file.
    QTest::newRow("effect-with-suffix") << QByteArray(R"({"effect": "b.txt"})");
    QTest::newRow("effect-link-out-of-the-folder") << QByteArray(R"({"effect": "link"})");
    // The backslashes are doubled, so the message holds JSON escapes and is valid. The line break
    // and the escape character come into being only when lamp-play has parsed it, which is when
    // they could get into a log line.
    QTest::newRow("effect-control-characters")
        << QByteArray("{\"effect\": \"x\\n\\u001b[2Jlamp-play: stopped\"}");
    // A good part does not carry a bad one: the message is refused whole.
    QTest::newRow("off-with-bad-brightness")
        << QByteArray(R"({"state": "OFF", "brightness": 999})");
    QTest::newRow("effect-with-bad-state") << QByteArray(R"({"effect": "b", "state": "MAYBE"})");
    QTest::newRow("transition-with-bad-brightness")
        << QByteArray(R"({"state": "OFF", "transition": 2, "brightness": "dim"})");
    QTest::newRow("off-with-bad-transition")
        << QByteArray(R"({"state": "OFF", "transition": "slow"})");
    QTest::newRow("off-with-negative-transition")
        << QByteArray(R"({"state": "OFF", "transition": -1})");
    // 7200 seconds are two hours. As in the rows around it, the "OFF" is good in itself, so a lamp
    // that went dark would show that half a message had been served.
    QTest::newRow("off-with-transition-over-an-hour")
        << QByteArray(R"({"state": "OFF", "transition": 7200})");
    QTest::newRow("off-with-bad-flash") << QByteArray(R"({"state": "OFF", "flash": "forever"})");
    QTest::newRow("colour-incomplete") << QByteArray(R"({"color": {"r": 255}})");
    QTest::newRow("colour-out-of-range") << QByteArray(R"({"color": {"r": 300, "g": 0, "b": 0}})");
    QTest::newRow("colour-with-bad-transition")
        << QByteArray(R"({"color": {"r": 0, "g": 0, "b": 0}, "transition": true})");
    // Well formed apart from its size. The raw string ends just after the quote that opens the
    // effect's name, and the last piece closes the name and the object.
    QTest::newRow("too-large") << QByteArray(R"({"effect": ")" + QByteArray(5000, 'x') + "\"}");
}

void tst_Mqtt::badMessagesChangeNothing()
{
    QFETCH(QByteArray, payload);

    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));
    // Taken before the bad messages, as the measure for the whole state afterwards.
    const QByteArray before = broker.retained(kState);
    play.wire.clear();

    // Three times, then a good command: messages are served in order, so once the good one has
    // been, the bad ones have.
    for (int k = 0; k < 3; ++k)
        QVERIFY(broker.publish(kSet, payload));
    // One step below full, so that the good command changes a single key and gives a frame that
    // can be told from the one playing.
    QVERIFY(broker.publish(kSet, R"({"brightness": 254})"));
    QVERIFY(play.waitFor(dimmed(200, 254)));
    // What came before the good command's frame is what the lamp showed while the bad messages
    // were being handled.
    const QByteArray beforeGood = play.wire.left(play.wire.indexOf(dimmed(200, 254)));
    QCOMPARE(beforeGood.count(char(200)), beforeGood.size()); // the frame played on, unchanged
    QVERIFY(play.waitForMessage("refused a message"));
    // The result is not looked at. The call gives a second or third refusal the time to show up
    // before they are counted.
    play.waitForMessage("\n", 200ms, 1000);
    QCOMPARE(play.errors.count("refused a message"), 1); // logged once, not three times
    // What the sender wrote reaches the journal as one line of printable text.
    QCOMPARE(play.errors.count('\x1b'), 0);
    QVERIFY(!play.errors.contains("\nlamp-play: stopped"));

    // The state before with just the good command's key replaced. Comparing whole objects also
    // catches a change in a key that this test does not name.
    QJsonObject expected = json(before);
    expected.insert("brightness", 254);
    QTRY_COMPARE(json(broker.retained(kState)), expected);
}

void tst_Mqtt::transitionsFadeOnTheLamp_data()
{
    // A row gives both ends of the fade, because fadeProblem() needs the start as well as the end
    // to judge the direction of each channel.
    QTest::addColumn<QByteArray>("before"); // a command served first; empty: none
    QTest::addColumn<QByteArray>("start"); // the frame on the lamp then
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("end"); // the frame the fade ends at
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("effect"); // empty: null

    // Home Assistant's own payloads, from light.turn_on and light.turn_off.
    QTest::newRow("on-fades-in") << QByteArray(R"({"state":"OFF"})") << frame(0)
                                 << QByteArray(R"({"state":"ON","transition":2})") << frame(200)
                                 << "ON" << 255 << "a";
    QTest::newRow("off-fades-out")
        << QByteArray() << frame(200) << QByteArray(R"({"state":"OFF","transition":1})") << frame(0)
        << "OFF" << 255 << "a";
    QTest::newRow("off-fades-out-in-a-fraction")
        << QByteArray() << frame(200) << QByteArray(R"({"state":"OFF","transition":0.5})")
        << frame(0) << "OFF" << 255 << "a";
    QTest::newRow("brightness-fades-down")
        << QByteArray() << frame(200) << QByteArray(R"({"brightness":51,"transition":1})")
        << dimmed(200, 51) << "ON" << 51 << "a";
    // The first command has no transition; it only puts the lamp at 51, so that there is something
    // to rise from.
    QTest::newRow("brightness-fades-up")
        << QByteArray(R"({"brightness":51})") << dimmed(200, 51)
        << QByteArray(R"({"state":"ON","brightness":255,"transition":1})") << frame(200) << "ON"
        << 255 << "a";
    QTest::newRow("effect-crossfades")
        << QByteArray() << frame(200) << QByteArray(R"({"state":"ON","effect":"b","transition":1})")
        << frame(100) << "ON" << 255 << "b";
    QTest::newRow("effect-fades-in-from-off")
        << QByteArray(R"({"state":"OFF"})") << frame(0)
        << QByteArray(R"({"state":"ON","effect":"b","transition":1})") << frame(100) << "ON" << 255
        << "b";
    QTest::newRow("colour-fades-in-from-off")
        << QByteArray(R"({"state":"OFF"})") << frame(0)
        << QByteArray(R"({"state":"ON","color":{"r":0,"g":255,"b":0},"transition":1})")
        << lit({0, 255, 0}, 255) << "ON" << 255 << "";
    // Colour and brightness have to arrive as one fade. If one of them jumped first, a channel
    // could leave the range between the two frames, or too few levels would lie between them.
    QTest::newRow("colour-and-brightness-fade-together")
        << QByteArray() << frame(200)
        << QByteArray(
               R"({"state":"ON","color":{"r":255,"g":0,"b":0},"brightness":128,"transition":1})")
        << lit({255, 0, 0}, 128) << "ON" << 128 << "";
}

void tst_Mqtt::transitionsFadeOnTheLamp()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, end);
    QFETCH(QString, state);
    QFETCH(int, brightness);
    QFETCH(QString, effect);

    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));
    if (!before.isEmpty()) {
        QVERIFY(broker.publish(kSet, before));
        QVERIFY(play.waitFor(start));
    }
    // From here on the bytes begin at the start frame, as fadeProblem() expects. Frames from
    // before the first command would count as levels outside the fade.
    play.wire.clear();
    QVERIFY(broker.publish(kSet, command));
    QVERIFY(play.waitFor(end));
    const QString problem = fadeProblem(play.wire, start, end);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (state == u"OFF") { // and nothing more
        play.wire.clear();
        play.wire += play.pty.read(200ms, 500ms);
        QCOMPARE(play.wire.count(char(0)), play.wire.size());
    }
    QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), state);
    const QJsonObject reported = json(broker.retained(kState));
    QCOMPARE(reported.value("brightness").toInt(), brightness);
    QCOMPARE(reported.value("effect").toString(), effect);
    // toString() gives "" for a null as well as for an empty text, so the comparison above cannot
    // tell them apart. While a colour is held, the effect has to be null.
    QCOMPARE(reported.value("effect").isNull(), effect.isEmpty());
    QVERIFY2(!play.errors.contains("refused"), play.errors.constData());
}

void tst_Mqtt::anOnDuringAFadeOutFadesBackFromThere()
{
    // Below 128, so it fits a signed char too; the comparisons go through quint8 all the same,
    // because the levels above it do not.
    constexpr char kHalfway = char(120);
    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));
    play.wire.clear();
    QVERIFY(broker.publish(kSet, R"({"state":"OFF","transition":4})"));
    // Home Assistant's user changes their mind halfway down.
    const QDeadlineTimer deadline(10s);
    // Reads in small pieces, so that the "ON" is sent soon after the level has been passed. One
    // long read could let the fade run on to the bottom, and then there would be nothing to turn
    // back from.
    while (!deadline.hasExpired()
        && std::none_of(play.wire.cbegin(), play.wire.cend(),
            [&](char level) { return quint8(level) <= quint8(kHalfway); }))
        play.wire += play.pty.read(2ms, 100ms);
    QVERIFY(broker.publish(kSet, R"({"state":"ON","transition":1})"));
    QVERIFY(play.waitFor(frame(200)));
    // Down from 200 to where it turned, then up from there: never off, never a jump.
    const qsizetype halfway = std::find_if(play.wire.cbegin(), play.wire.cend(), [&](char level) {
        return quint8(level) <= quint8(kHalfway);
    }) - play.wire.cbegin();
    // The search for 200 starts at the halfway point, because the frames before the fade are 200
    // too and would be found first. The path then ends just before the lamp is back at full.
    const QByteArray path = play.wire.left(play.wire.indexOf(frame(200), halfway));
    QCOMPARE(path.size() % pattern::kChannels, 0);
    const qsizetype turned = std::min_element(path.cbegin(), path.cend(), [](char a, char b) {
        return quint8(a) < quint8(b);
    }) - path.cbegin();
    // The lowest byte may be in any channel, so its position is rounded down to the start of its
    // frame: with three channels, byte 304 belongs to the frame at 303. That frame is taken as the
    // turning point.
    const QByteArray low = path.mid(turned - turned % pattern::kChannels, pattern::kChannels);
    QVERIFY2(quint8(low[0]) > 0 && quint8(low[0]) <= quint8(kHalfway), low.toHex().constData());
    // The way down, ending with the turning frame, so that fadeProblem() finds its end there.
    const QByteArray down = path.left(turned - turned % pattern::kChannels) + low;
    QString problem = fadeProblem(down, frame(200), low);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The second half begins at the turning frame itself, which is why one frame is taken off the
    // length of the first. Joining the two at one frame means that a jump at the turn would show
    // up in one of them.
    problem = fadeProblem(play.wire.mid(down.size() - pattern::kChannels), low, frame(200));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), "ON");
}

void tst_Mqtt::aFlashBlinksThenReturns_data()
{
    QTest::addColumn<QByteArray>("before"); // a command served first; empty: none
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("state"); // after the flash, as before it

    QTest::newRow("short-while-playing")
        << QByteArray() << QByteArray(R"({"state":"ON","flash":"short"})") << "ON";
    QTest::newRow("in-seconds-as-home-assistant-sends-it")
        << QByteArray() << QByteArray(R"({"state":"ON","flash":2})") << "ON";
    // Home Assistant sends "ON" with every flash: a dark lamp blinks and is dark again.
    QTest::newRow("of-a-dark-lamp") << QByteArray(R"({"state":"OFF"})")
                                    << QByteArray(R"({"state":"ON","flash":"short"})") << "OFF";
}

void tst_Mqtt::aFlashBlinksThenReturns()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, command);
    QFETCH(QString, state);

    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));
    if (!before.isEmpty()) {
        QVERIFY(broker.publish(kSet, before));
        QVERIFY(play.waitFor(frame(0)));
        // Waits until the broker holds "OFF" as well. The state is read once more at the end
        // without polling, and a late message from this command must not be what decides that
        // check.
        QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), state);
    }
    play.wire.clear();
    QVERIFY(broker.publish(kSet, command));
    // Two seconds at 1 Hz: full, off, full, off.
    for (const int level : {255, 0, 255, 0})
        QVERIFY(play.waitFor(frame(level)));
    // The flash is measured from its first full frame, so frames of the pattern from before the
    // command are not part of it.
    const qsizetype blinks = play.wire.indexOf(frame(255));
    if (state == u"ON") {
        QVERIFY(play.waitFor(frame(200)));
        // Up to the first frame of the pattern again. Only full and dark bytes may lie between, so
        // the pattern does not show through in the dark halves.
        const QByteArray flash
            = play.wire.mid(blinks, play.wire.indexOf(frame(200), blinks) - blinks);
        QCOMPARE(flash.count(char(0)) + flash.count(char(255)), flash.size());
    } else { // dark again, and nothing more
        play.wire.clear();
        // Longer than one blink of a second, so a flash that went on would show a full frame in
        // this time.
        play.wire += play.pty.read(1500ms, 1500ms);
        QCOMPARE(play.wire.count(char(0)), play.wire.size());
    }
    QCOMPARE(json(broker.retained(kState)).value("state").toString(), state);
    if (state == u"OFF") { // the off holds until an on
        QVERIFY(broker.publish(kSet, R"({"state":"ON"})"));
        QVERIFY(play.waitFor(frame(200)));
    }
    QVERIFY2(!play.errors.contains("refused"), play.errors.constData());
}

void tst_Mqtt::aColourHoldsUntilAnEffectPlays()
{
    const QJsonObject red {{"r", 255}, {"g", 0}, {"b", 0}};
    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));

    QVERIFY(broker.publish(kSet, R"({"state":"ON","color":{"r":255,"g":0,"b":0}})"));
    QVERIFY(play.waitFor(lit({255, 0, 0}, 255)));
    QTRY_COMPARE(json(broker.retained(kState)).value("color").toObject(), red);
    QJsonObject reported = json(broker.retained(kState));
    QCOMPARE(reported.value("color_mode").toString(), "rgb");
    QCOMPARE(reported.value("state").toString(), "ON");
    QVERIFY(reported.value("effect").isNull()); // no effect shows while the colour is held

    // The pattern plays on beneath it, but the lamp shows the colour: at another brightness too.
    play.wire.clear();
    QVERIFY(broker.publish(kSet, R"({"brightness":128})"));
    const QByteArray dimRed = lit({255, 0, 0}, 128);
    QVERIFY(play.waitFor(dimRed));
    // The frames between the command and its effect. Had the pattern come through while the
    // brightness changed, there would be a frame of 200 here.
    QByteArray before = play.wire.left(play.wire.indexOf(dimRed));
    QVERIFY2(onlyFrames(before, lit({255, 0, 0}, 255)), before.toHex().constData());

    // Until an effect plays.
    play.wire.clear();
    QVERIFY(broker.publish(kSet, R"({"effect":"b"})"));
    QVERIFY(play.waitFor(dimmed(100, 128)));
    before = play.wire.left(play.wire.indexOf(dimmed(100, 128)));
    QVERIFY2(onlyFrames(before, dimRed), before.toHex().constData());
    QTRY_COMPARE(json(broker.retained(kState)).value("effect").toString(), "b");
    reported = json(broker.retained(kState));
    QCOMPARE(reported.value("brightness").toInt(), 128);
    QCOMPARE(reported.value("color").toObject(), red); // the wheel keeps the colour asked last

    // A colour with an effect would give way to it at once: the effect plays, and the colour
    // never shows.
    play.wire.clear();
    QVERIFY(broker.publish(kSet, R"({"effect":"a","color":{"r":0,"g":0,"b":255}})"));
    QVERIFY(play.waitFor(dimmed(200, 128)));
    // Checks that the lamp went from the one effect straight to the other. A blue frame in between
    // would be neither.
    before = play.wire.left(play.wire.indexOf(dimmed(200, 128)));
    QVERIFY2(onlyFrames(before, dimmed(100, 128)), before.toHex().constData());
    QTRY_COMPARE(json(broker.retained(kState)).value("effect").toString(), "a");
    // Still red: a colour that was not shown is not reported as the last one asked either.
    QCOMPARE(json(broker.retained(kState)).value("color").toObject(), red);
    QVERIFY2(!play.errors.contains("refused"), play.errors.constData());
}

void tst_Mqtt::keysNotTakenAreToldOnlyToDebug_data()
{
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES
    QTest::addColumn<bool>("told");

    QTest::newRow("debug-asked-for") << "lamp-play.mqtt.debug=true" << true;
    QTest::newRow("by-default") << QString() << false;
}

void tst_Mqtt::keysNotTakenAreToldOnlyToDebug()
{
    QFETCH(QString, rules);
    QFETCH(bool, told);

    Broker broker;
    Player play;
    // Has to be set before the start, since it becomes part of the environment of the new process.
    play.variables.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    QVERIFY(startConnected(play, broker));
    QVERIFY(play.waitFor(frame(200)));
    QVERIFY(broker.publish(kSet, R"({"state": "OFF", "white_value": 3, "color_temp": 300})"));
    QVERIFY(play.waitFor(frame(0)));
    // The result is left out on purpose: in the row without debug messages this text is not
    // expected, and the call then only gives it a second to appear. The keys are told in
    // alphabetical order, although the command sends white_value first.
    play.waitForMessage("color_temp white_value", 1s);
    QCOMPARE(play.errors.contains("lamp-play.mqtt: ignored in a command on lamp-play/box/set, "
                                  "not taken: color_temp white_value"),
        told);
    QVERIFY2(!play.errors.contains("refused"), play.errors.constData());
}

void tst_Mqtt::anEffectThatWillNotPlayIsToldOnce()
{
    // It played when the effects were offered; it has lost its frames since.
    files->write(QStringLiteral("patterns/empty.txt"), steady(50));
    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    // Written after the effects were offered, so the name is still known and the command gets as
    // far as loading the file. An unknown name would be refused for another reason, which
    // badMessagesChangeNothing() covers.
    files->write(QStringLiteral("patterns/empty.txt"), "# no frames\n");
    QVERIFY(play.waitFor(frame(200)));
    play.wire.clear(); // the all-off bytes of the start
    for (int k = 0; k < 3; ++k)
        QVERIFY(broker.publish(kSet, R"({"effect": "empty"})"));
    QVERIFY(play.waitForMessage("cannot play effect empty"));
    // Asked once more after the message has been seen, and followed by a good effect. Messages are
    // served in order, so when b plays this request has been dealt with, and the count below
    // includes it.
    QVERIFY(broker.publish(kSet, R"({"effect": "empty"})"));
    QVERIFY(broker.publish(kSet, R"({"effect": "b"})"));
    QVERIFY(play.waitFor(frame(100)));
    const QByteArray beforeB = play.wire.left(play.wire.indexOf(frame(100)));
    QCOMPARE(beforeB.count(char(200)), beforeB.size()); // what played went on meanwhile
    play.waitForMessage("\n", 200ms, 1000);
    QCOMPARE(play.errors.count("cannot play effect empty"), 1);
    QTRY_COMPARE(json(broker.retained(kState)).value("effect").toString(), "b");
}

void tst_Mqtt::brokerLostAndBackNeverTouchesPlayback()
{
    // Two frames that take turns, because with a single steady frame a player that kept repeating
    // its last frame would look the same as one that plays on.
    const QString alternating
        = files->write(QStringLiteral("patterns/c.txt"), steady(1) + "\n" + steady(2));
    Broker broker;
    QVERIFY(broker.start());
    Player play;
    QVERIFY(play.start({"--mqtt", broker.url(), "--mqtt-name", kName, "--patterns",
        files->filePath(QStringLiteral("patterns")), alternating}));
    QVERIFY(connected(play));
    QVERIFY(play.waitFor(frame(1) + frame(2)));

    broker.stop();
    QVERIFY(play.waitForMessage("MQTT: lost"));
    // Frames keep coming while the broker is away, through the tries to reach it again.
    for (int k = 0; k < 3; ++k) {
        // Cleared in each round, so the frames found are new ones and not those from before the
        // broker went away.
        play.wire.clear();
        QVERIFY(play.waitFor(frame(1) + frame(2) + frame(1) + frame(2)));
        QTest::qWait(500);
    }
    QVERIFY(broker.start()); // on the same port; it kept no retained message
    QVERIFY(play.waitForMessage("is back", 10s));
    QCOMPARE(play.errors.count("MQTT: lost"), 1); // once each, not once per try
    QCOMPARE(play.errors.count("is back"), 1);
    // Everything retained is there again, and commands work again.
    QCOMPARE(json(broker.retained(kDiscovery)).value("schema").toString(), "json");
    QCOMPARE(broker.retained(kStatus), "online");
    // Shows that the command topic was subscribed to again, which the retained messages alone
    // would not prove.
    QVERIFY(broker.publish(kSet, R"({"state": "OFF"})"));
    QVERIFY(play.waitFor(frame(0)));
    QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), "OFF");
}

void tst_Mqtt::brokerNotThereAtStartIsWaitedFor()
{
    Broker broker; // not started yet
    Player play;
    QVERIFY(startPlayer(play, broker));
    QVERIFY(play.waitForMessage("MQTT: cannot reach"));
    QVERIFY(play.waitFor(frame(200))); // it plays meanwhile
    QVERIFY(broker.start());
    QVERIFY(play.waitForMessage("MQTT: connected", 10s));
    // The message comes once, however many tries failed until the broker was there.
    QCOMPARE(play.errors.count("MQTT: cannot reach"), 1);
    QVERIFY(broker.publish(kSet, R"({"effect": "b"})"));
    QVERIFY(play.waitFor(frame(100)));
}

void tst_Mqtt::anOldBrokerIsSpokenTo_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("refuses-mqtt-5") << false;
    QTest::newRow("hangs-up-on-mqtt-5") << true;
}

void tst_Mqtt::anOldBrokerIsSpokenTo()
{
    QFETCH(bool, hangUp);

    // One byte over the limit, the smallest message that has to be refused. It is sent twice, so
    // the count at the end shows that the refusal is logged once, and the "OFF" after it shows
    // that the connection is still served.
    const QByteArray tooLarge(mqtt::light::kLargestCommand + 1, 'x');
    OldBroker broker(hangUp, {tooLarge, tooLarge, R"({"state": "OFF"})"});
    QVERIFY(broker.listen());
    broker.sendMessages();
    Player play;
    QVERIFY(play.start({"--mqtt", broker.url(), "--mqtt-name", kName, a}));
    QVERIFY(connected(play));
    QVERIFY(play.waitFor(frame(0)));
    // Exactly two connects: the level that is refused, then the older one. A third entry would
    // mean that the player had lost the connection or tried again.
    QCOMPARE(broker.levels(), QList<int>({5, 4})); // MQTT 5 first, then 3.1.1 at once
    play.waitForMessage("\n", 200ms, 1000);
    QVERIFY2(!play.errors.contains("cannot reach"), play.errors.constData());
    // Refused by its size, once.
    QCOMPARE(play.errors.count(QByteArray::number(tooLarge.size()) + " bytes"), 1);
}

void tst_Mqtt::aMessageOverTheLimitIsNeverCopied_data()
{
    QTest::addColumn<bool>("old"); // a broker of 3.1.1 (OldBroker), else mosquitto
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<double>("copies"); // how many of it the player may hold at most

    // Asked for no packet that large, mosquitto sends none.
    QTest::newRow("mqtt-5") << false << qsizetype(64) * 1024 * 1024 << 0.25;
    // libmosquitto holds the packet and its payload; lamp-play copies neither.
    QTest::newRow("mqtt-3.1.1") << true << qsizetype(32) * 1024 * 1024 << 2.5;
}

void tst_Mqtt::aMessageOverTheLimitIsNeverCopied()
{
    QFETCH(bool, old);
    QFETCH(qsizetype, size);
    QFETCH(double, copies);

    const QByteArray huge(size, 'x');
    const QByteArray off = R"({"state": "OFF"})";
    // Both brokers are created, but a row starts only one of them.
    Broker broker;
    OldBroker oldBroker(false, {huge, off});
    Player play;
    if (old) {
        QVERIFY(oldBroker.listen());
        QVERIFY(play.start({"--mqtt", oldBroker.url(), "--mqtt-name", kName, a}));
        QVERIFY(connected(play));
    } else {
        QVERIFY(startConnected(play, broker));
    }
    QVERIFY(play.waitFor(frame(200)));
    // Measured while the pattern plays, so the memory needed for starting up and connecting is
    // already in the mark and only the growth from here on is compared.
    const qint64 before = peakMemory(play.process.processId());
    QVERIFY(before > 0);
    if (old) {
        oldBroker.sendMessages();
    } else {
        QVERIFY(broker.publish(kSet, huge));
        QVERIFY(broker.publish(kSet, off));
    }
    QVERIFY(play.waitFor(frame(0))); // served after the large one
    const qint64 grown = peakMemory(play.process.processId()) - before;
    // For 3.1.1 the limit is 2.5 * 32 = 80 MB: the two copies of libmosquitto come to 64 MB, and a
    // third would make 96 and fail. For MQTT 5 it is a quarter of 64, so 16 MB, which a single
    // copy would exceed.
    QVERIFY2(grown < qint64(copies * double(size)),
        qPrintable(QStringLiteral("grew by %1 MB").arg(grown >> 20)));
    // The small command could also have been served after a reconnect, so a connection lost over
    // the large message is ruled out here.
    QVERIFY2(!play.errors.contains("MQTT: lost"), play.errors.constData());
}

void tst_Mqtt::somethingElseOnThePortIsLeft()
{
    // A listener that takes connections and never says a word, as a program that is no broker.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    // accept() is not called. The system completes connections for a listening socket by itself,
    // so the player does get connected and then waits for an answer that does not come.
    QCOMPARE(::listen(listener, 4), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    Player play;
    QVERIFY(
        play.start({"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(ntohs(address.sin_port)),
            "--mqtt-name", kName, a}));
    QVERIFY(play.waitForMessage("no answer from a broker", 30s));
    QVERIFY(play.waitFor(frame(200))); // it plays on
    ::close(listener);
}

void tst_Mqtt::passwords_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password"); // the file's content; empty: no file
    QTest::addColumn<QFile::Permissions>("mode"); // the file's
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("warned"); // that the file is open to others

    const QString user = QString::fromLatin1(Broker::kUser);
    // With the line break that an editor or echo leaves at the end of a file. It is not part of
    // the password, and neither is the CRLF in the row after next.
    const QByteArray right = QByteArray(Broker::kPassword) + '\n';
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("right-password") << user << right << owner << true << false;
    QTest::newRow("right-password-crlf") << user << QByteArray(Broker::kPassword) + "\r\n"
                                         << owner << true << false;
    QTest::newRow("owner-read-only")
        << user << right << QFile::Permissions(QFile::ReadOwner) << true << false;
    // Used all the same, with a word.
    QTest::newRow("readable-by-all")
        << user << right << (owner | QFile::ReadGroup | QFile::ReadOther) << true << true;
    QTest::newRow("readable-by-the-group")
        << user << right << (owner | QFile::ReadGroup) << true << true;
    QTest::newRow("writable-by-others")
        << user << right << (owner | QFile::WriteOther) << true << true;
    QTest::newRow("wrong-password") << user << QByteArray("guess\n") << owner << false << false;
    QTest::newRow("no-password") << user << QByteArray() << owner << false << false;
    QTest::newRow("anonymous") << QString() << QByteArray() << owner << false << false;
}

void tst_Mqtt::passwords()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QFile::Permissions, mode);
    QFETCH(bool, taken);
    QFETCH(bool, warned);

    Broker broker(Broker::Security::Passwords);
    QVERIFY(broker.start());
    // The user goes into the URL and the password into a file of its own. An empty user leaves out
    // the "@" too, for a client without a name.
    QStringList arguments {"--mqtt",
        QStringLiteral("mqtt://%1%2:%3")
            .arg(user.isEmpty() ? QString() : user + u'@', QStringLiteral("127.0.0.1"))
            .arg(broker.port),
        "--mqtt-name", kName};
    const QString file = files->filePath(QStringLiteral("password"));
    if (!password.isEmpty()) {
        files->write(QStringLiteral("password"), password);
        // Set after writing, so the mode is exactly the row's and does not depend on the umask.
        QVERIFY(QFile::setPermissions(file, mode));
        arguments += {"--mqtt-password-file", file};
    }
    Player play;
    QVERIFY(play.start(arguments + QStringList {a}));
    if (taken) {
        QVERIFY(connected(play));
        QVERIFY(broker.publish(kSet, R"({"state": "OFF"})"));
        QVERIFY(play.waitFor(frame(0)));
    } else {
        QVERIFY2(play.waitForMessage("refused the connection"), play.errors.constData());
        QVERIFY(play.waitFor(frame(200))); // it plays on
    }
    QVERIFY(!play.errors.contains(Broker::kPassword)); // never logged
    QVERIFY(!play.errors.contains("guess"));
    struct stat status
    {
    };
    // Reads the mode back from the file to build the text that is expected: the nine permission
    // bits in octal, filled up to four digits, so "640" becomes "0640".
    const QByteArray shown = ::stat(QFile::encodeName(file).constData(), &status) == 0
        ? QByteArray::number(status.st_mode & 0777, 8).rightJustified(4, '0')
        : QByteArray("none");
    const QByteArray warning
        = "permissions " + shown + " for " + QFile::encodeName(file) + " are too open";
    QCOMPARE(play.errors.count(warning), warned ? 1 : 0);
    // Counted a second time without the path and the mode, so that a warning with a wrong mode, or
    // about another file, does not go unnoticed.
    QCOMPARE(play.errors.count("too open"), warned ? 1 : 0);
}

void tst_Mqtt::tls_data()
{
    QTest::addColumn<bool>("withCa"); // --mqtt-ca the test's authority; else the system's store
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");

    QTest::newRow("authority-given") << true << "localhost" << true;
    // The system's store does not know the test's authority.
    QTest::newRow("system-store") << false << "localhost" << false;
    // The certificate is for localhost, not for the address.
    QTest::newRow("other-host-name") << true << "127.0.0.1" << false;
}

void tst_Mqtt::tls()
{
    QFETCH(bool, withCa);
    QFETCH(QString, host);
    QFETCH(bool, taken);

    Broker broker(Broker::Security::Tls);
    QVERIFY(broker.start());
    // The host in the URL is also the name that the certificate is checked against, which is why
    // it is a column of its own.
    QStringList arguments {
        "--mqtt", QStringLiteral("mqtts://%1:%2").arg(host).arg(broker.port), "--mqtt-name", kName};
    if (withCa)
        arguments += {"--mqtt-ca", broker.caFile()};
    Player play;
    QVERIFY(play.start(arguments + QStringList {a}));
    if (taken) {
        QVERIFY(connected(play));
        QVERIFY(broker.publish(kSet, R"({"state": "OFF"})"));
        QVERIFY(play.waitFor(frame(0)));
        QTRY_COMPARE(json(broker.retained(kState)).value("state").toString(), "OFF");
    } else {
        QVERIFY(play.waitForMessage("MQTT: cannot reach"));
        QVERIFY(play.waitFor(frame(200))); // it plays on
        // A broker that fails the check must not be reported as connected at any point, not even
        // before the failure is told.
        QVERIFY(!play.errors.contains("MQTT: connected"));
    }
}

void tst_Mqtt::theLongestNamesAreTaken_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("letters") << QString(mqtt::kLongestTopicLevel, u'n');
    // This character takes three bytes in UTF-8, so a name of the same number of characters makes
    // topics almost three times as long. A limit counted in bytes would show here.
    QTest::newRow("three-bytes-each") << QString(mqtt::kLongestTopicLevel, QChar(0x5149));
}

void tst_Mqtt::theLongestNamesAreTaken()
{
    QFETCH(QString, name);

    Broker broker;
    QVERIFY(broker.start());
    Player play;
    QVERIFY(play.start({"--mqtt", broker.url(), "--mqtt-name", name, a}));
    QVERIFY(connected(play));
    // A command on the full-length topic shows that the name was also subscribed to as it stands,
    // without being cut.
    QVERIFY(broker.publish(QStringLiteral("lamp-play/%1/set").arg(name), R"({"state": "OFF"})"));
    QVERIFY(play.waitFor(frame(0)));
}

void tst_Mqtt::badSettingsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("password-in-url")
        << QStringList {"--mqtt", "mqtt://lamp:pw@127.0.0.1"} << QByteArray("--mqtt-password-file");
    // The colon alone counts as giving a password, even with nothing after it.
    QTest::newRow("empty-password-in-url")
        << QStringList {"--mqtt", "mqtt://lamp:@127.0.0.1"} << QByteArray("holds a password");
    QTest::newRow("other-scheme") << QStringList {"--mqtt", "http://127.0.0.1"}
                                  << QByteArray("mqtt:// or mqtts://");
    QTest::newRow("no-host") << QStringList {"--mqtt", "mqtt://"} << QByteArray("no host");
    QTest::newRow("no-scheme-address")
        << QStringList {"--mqtt", "127.0.0.1:1883"}
        << QByteArray("\"127.0.0.1:1883\" is no broker's URL: write mqtt://HOST:PORT");
    // A URL parser may take "localhost" for the scheme here, so the address without a scheme needs
    // a row for a name as well as one for a number.
    QTest::newRow("no-scheme-name")
        << QStringList {"--mqtt", "localhost:1883"} << QByteArray("write mqtt://HOST:PORT");
    QTest::newRow("no-scheme-host")
        << QStringList {"--mqtt", "localhost"} << QByteArray("write mqtt://HOST:PORT");
    QTest::newRow("path") << QStringList {"--mqtt", "mqtt://127.0.0.1/x"}
                          << QByteArray("nothing after the port");
    QTest::newRow("name-with-wildcard") << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-name",
        "a+b"} << QByteArray("--mqtt-name");
    QTest::newRow("name-with-level") << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-name",
        "a/b"} << QByteArray("--mqtt-name");
    QTest::newRow("name-with-hash") << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-name",
        "#"} << QByteArray("--mqtt-name");
    // More than the 65535 bytes that an MQTT string can hold, so such a topic could not even be
    // sent.
    QTest::newRow("name-too-long")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-name", QString(70000, u'n')}
        << QByteArray("--mqtt-name: the name has 70000 characters; it has at most 256");
    // Characters, not bytes: each of these is three in UTF-8.
    QTest::newRow("name-too-long-in-characters")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-name", QString(257, QChar(0x5149))}
        << QByteArray("the name has 257 characters");
    QTest::newRow("password-file-missing")
        << QStringList {"--mqtt", "mqtt://u@127.0.0.1", "--mqtt-password-file", "/nonexistent/pw"}
        << QByteArray("cannot read");
    QTest::newRow("password-without-user")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-password-file", "/etc/hostname"}
        << QByteArray("needs a user");
    QTest::newRow("ca-without-tls") << QStringList {"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca",
        "/etc/hostname"} << QByteArray("mqtts://");
    QTest::newRow("ca-file-missing") << QStringList {"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca",
        "/nonexistent/ca.crt"} << QByteArray("--mqtt-ca: cannot read /nonexistent/ca.crt");
    QTest::newRow("patterns-not-a-folder") << QStringList {"--mqtt", "mqtt://127.0.0.1",
        "--patterns", "/nonexistent"} << QByteArray("not a folder");
}

void tst_Mqtt::badSettingsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);

    Player play;
    // A pattern that plays is added to each row, so the settings are the only thing left to
    // refuse.
    QVERIFY(play.start(arguments + QStringList {a}));
    QVERIFY(play.finish());
    // Wrong settings end with 2, unlike a broker that cannot be reached, for which --mqtt-forget
    // ends with 1.
    QCOMPARE(play.process.exitCode(), 2);
    QVERIFY2(play.errors.contains(message), play.errors.constData());
    QVERIFY(play.wire.isEmpty()); // the port was never touched
    // The message about a password in the URL must not repeat the URL with the password in it.
    QVERIFY(!play.errors.contains("pw@"));
}

void tst_Mqtt::offlineWhenGone_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("stopped") << SIGTERM; // says so itself
    QTest::newRow("killed") << SIGKILL; // the broker sends its last will
}

void tst_Mqtt::offlineWhenGone()
{
    QFETCH(int, signal);

    Broker broker;
    Player play;
    QVERIFY(startConnected(play, broker));
    // "online" has to be there first; otherwise an "offline" found at the end would not show that
    // the player's going caused it.
    QCOMPARE(broker.retained(kStatus), "online");
    ::kill(pid_t(play.process.processId()), signal);
    QVERIFY(play.finish());
    QTRY_COMPARE(broker.retained(kStatus), "offline");
}

// Home Assistant shows the light unavailable while the USB lamp is unplugged, and why.
void tst_Mqtt::offlineWhileTheLampIsGone()
{
    const QString attributes = QStringLiteral("lamp-play/box/attributes");
    // A name for the lamp that outlives the terminal behind it. It can be taken away and pointed
    // at another one, as a device's stable name behaves when the device is plugged in again.
    StableName name;
    Broker broker;
    Player play;
    QVERIFY(name.pointAt(play.pty.slavePath()));
    QVERIFY(broker.start());
    QVERIFY(startPlayer(play, broker, {"--port", name.path()}));
    QVERIFY(connected(play));
    QCOMPARE(
        json(broker.retained(kDiscovery)).value("json_attributes_topic").toString(), attributes);
    QTRY_COMPARE(broker.retained(kStatus), "online");
    QCOMPARE(json(broker.retained(attributes)),
        QJsonObject({{"device", name.path()}, {"link", "open"}}));

    play.pty.closeMaster(); // unplugged
    name.remove();
    QVERIFY2(play.waitForMessage("lost"), play.errors.constData());
    QTRY_COMPARE(broker.retained(kStatus), "offline");
    // Read without polling, so this counts on the attributes being at the broker no later than the
    // "offline" that was waited for above.
    const QJsonObject lost = json(broker.retained(attributes));
    QCOMPARE(lost.value("link").toString(), "lost");
    QVERIFY(!lost.value("reason").toString().isEmpty());

    Pty replugged;
    // The new terminal has another path; only the name stays the same. The player can come back
    // only by opening the name again.
    QVERIFY(name.pointAt(replugged.slavePath()));
    QVERIFY(play.waitForMessage("is back"));
    QTRY_COMPARE(broker.retained(kStatus), "online");
    QCOMPARE(json(broker.retained(attributes)).value("link"), "open");
}

// lamp-play --mqtt-forget, as a purge runs it: status and messages once it ended.
struct Forget
{
    // The constructor runs the program to its end, so a finished object can be const and its
    // results read at once. If the time runs out, ended stays false, and the tests check that
    // before the exit code.
    explicit Forget(const Broker &broker)
    {
        process.start(QStringLiteral(LAMP_PLAY),
            {"--mqtt-forget", "--mqtt", broker.url(), "--mqtt-name", kName});
        // Far past its own bound of 5 s, for a machine with every core busy.
        ended = process.waitForFinished(60000);
        said = process.readAllStandardError();
    }
    QProcess process;
    bool ended = false;
    QByteArray said;
};

// A purged light leaves Home Assistant nothing to show: a fresh subscriber finds none of its
// retained messages.
void tst_Mqtt::forgetLeavesNothingRetained()
{
    const QStringList topics {
        kDiscovery, kState, kStatus, QStringLiteral("lamp-play/box/attributes")};
    Broker broker;
    {
        // In a block of its own, so the player is gone before the clearing starts and cannot
        // retain anything again.
        Player play;
        QVERIFY(startConnected(play, broker));
        // Each topic has to hold something first. Without this, a topic that was never written
        // would pass the check for emptiness at the end.
        for (const QString &topic : topics)
            QTRY_VERIFY2(!broker.retained(topic).isEmpty(), qPrintable(topic));
        // Killed, so that its one word left is the will, which the broker has sent once it
        // retains "offline": nothing of the player's comes after the clearing.
        ::kill(pid_t(play.process.processId()), SIGKILL);
        QVERIFY(play.finish());
    }
    // The will has to be at the broker before the clearing; arriving later, it would put the
    // status back after it had been emptied.
    QTRY_COMPARE(broker.retained(kStatus), "offline");

    const Forget forget(broker);
    QVERIFY(forget.ended);
    QCOMPARE(forget.process.exitStatus(), QProcess::NormalExit);
    // The exit code is checked with the program's own messages at hand, so that a failure shows
    // why the clearing did not work.
    QVERIFY2(forget.process.exitCode() == 0, forget.said.constData());
    for (const QString &topic : topics)
        QVERIFY2(
            broker.retained(topic).isEmpty(), qPrintable(topic + ": " + broker.retained(topic)));
}

// No broker: a purge must not hang on it, and is told why nothing was cleared.
void tst_Mqtt::forgetWithoutABrokerEnds()
{
    const Broker broker; // never started: nothing listens on its port
    const Forget forget(broker);
    QVERIFY(forget.ended);
    // Ending is not enough: the exit code tells the caller that the retained messages are still
    // there.
    QCOMPARE(forget.process.exitCode(), 1);
    QVERIFY2(forget.said.contains("cannot clear box on 127.0.0.1:"), forget.said.constData());
}

// Without a graphical application, so the tests also run where there is no display; the processes
// need only the core event loop. The generated file below is included because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Mqtt)
#include "tst_mqtt.moc"
