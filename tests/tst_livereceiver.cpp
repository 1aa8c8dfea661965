// SPDX-License-Identifier: MIT
// The receiver on real sockets, bound to 127.0.0.1 and sent to there alone: what it tells the
// player, what it tells the journal, how it reads a flood, and a second receiver refused.
#include "live/LiveReceiver.h"
#include "support/LivePackets.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <chrono>

using livetest::Art;
using livetest::E131;
using namespace std::chrono_literals;

// Runs live::LiveReceiver inside a Qt Test program: a test starts a receiver, writes E1.31 or
// Art-Net datagrams to its port, and lets the event loop run until the receiver's signals or
// status() show the outcome. Signals are recorded by spies or lambdas connected before start(), so
// nothing told early is missed. The QTRY waits both run the event loop and bound the time, which
// is why sending alone makes no progress on the receiving side. The receivers use the same fixed
// ports, so one must be gone before the next test can start its own.
Q_DECLARE_METATYPE(std::optional<pattern::FrameBytes>)
Q_DECLARE_METATYPE(live::OnLoss)

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

// The second number of each Port is where the tests place their first level: levelsAt(1, ...) for
// E1.31 and levelsAt(4, ...) for Art-Net. Change one and the other must follow.
live::LiveReceiver::Options onLoopback()
{
    live::LiveReceiver::Options options;
    options.e131 = live::Port {1, 1};
    options.artnet = live::Port {0, 4};
    options.address = kLoopback;
    return options;
}

void sendTo(QUdpSocket &socket, const QByteArray &datagram, std::uint16_t port)
{
    // A failed QCOMPARE returns from this helper only; the calling test is marked as failed but
    // goes on to its next line.
    QCOMPARE(socket.writeDatagram(datagram, kLoopback, port), qint64(datagram.size()));
}

// Only the sequence and the three levels vary between packets; the source's name, CID and priority
// stay at E131's defaults, which the journal test expects word for word.
E131 levels(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t sequence)
{
    E131 packet;
    packet.sequence = sequence;
    packet.data = livetest::levelsAt(1, a, b, c);
    return packet;
}

// Whether the receiver has told that the last source ended.
bool saidNoSource(const QSignalSpy &notices)
{
    // Looks at every notice since the spy was made, so it stays true after the first loss and
    // cannot tell a second one.
    return std::any_of(notices.begin(), notices.end(), [](const QList<QVariant> &notice) {
        return notice.at(0).toString().startsWith(QStringLiteral("live: no source sends"));
    });
}

std::optional<pattern::FrameBytes> shownLast(const QSignalSpy &spy)
{
    // The spy must hold at least one call, so callers wait for its size first. An empty optional
    // is a real result here: it is what the Pattern rows expect after the loss.
    return spy.last().at(0).value<std::optional<pattern::FrameBytes>>();
}

} // namespace

class tst_LiveReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheLevelsThenWhatTheLossAsks_data();
    void showsTheLevelsThenWhatTheLossAsks();
    void takesArtNet();
    void tellsTheJournalOnceASource();
    void tellsAChangedStatusOnceItIsWhole();
    void readsAFloodInTurns();
    void newestLevelsWinAtMostOnceIn2Ms();
    void secondReceiverOnTheAddressIsRefused();
};

void tst_LiveReceiver::initTestCase()
{
    // Spies and test data carry these types inside QVariant, so Qt has to know them before the
    // first spy is made.
    qRegisterMetaType<std::optional<pattern::FrameBytes>>();
    qRegisterMetaType<live::SourceChange>();
}

void tst_LiveReceiver::showsTheLevelsThenWhatTheLossAsks_data()
{
    QTest::addColumn<live::OnLoss>("onLoss");
    QTest::addColumn<bool>("terminate"); // else silence for the timeout
    // The first levels count as one call. Pattern and Dark add one at the loss, making 2; Hold
    // adds none and stays at 1.
    QTest::addColumn<int>("shows"); // how many times show() is called in all
    QTest::addColumn<std::optional<pattern::FrameBytes>>("last");
    QTest::addColumn<QString>("mode");
    const std::optional<pattern::FrameBytes> lit = pattern::FrameBytes {10, 20, 30};
    QTest::newRow("pattern-terminated")
        << live::OnLoss::Pattern << true << 2 << std::optional<pattern::FrameBytes>() << "pattern";
    QTest::newRow("pattern-timed-out")
        << live::OnLoss::Pattern << false << 2 << std::optional<pattern::FrameBytes>() << "pattern";
    QTest::newRow("hold-terminated") << live::OnLoss::Hold << true << 1 << lit << "held";
    QTest::newRow("hold-timed-out") << live::OnLoss::Hold << false << 1 << lit << "held";
    // Dark expects an optional that holds a frame, FrameBytes {}, where Pattern expects an
    // optional that holds nothing.
    QTest::newRow("dark-terminated")
        << live::OnLoss::Dark << true << 2
        << std::optional<pattern::FrameBytes>(pattern::FrameBytes {}) << "dark";
    QTest::newRow("dark-timed-out")
        << live::OnLoss::Dark << false << 2
        << std::optional<pattern::FrameBytes>(pattern::FrameBytes {}) << "dark";
}

void tst_LiveReceiver::showsTheLevelsThenWhatTheLossAsks()
{
    QFETCH(live::OnLoss, onLoss);
    QFETCH(bool, terminate);
    QFETCH(int, shows);
    QFETCH(std::optional<pattern::FrameBytes>, last);
    QFETCH(QString, mode);
    live::LiveReceiver::Options options = onLoopback();
    options.onLoss = onLoss;
    // Short, so that the rows without a terminating packet lose their source soon; the 10 s waits
    // below are only upper limits.
    options.timeout = 300ms;
    live::LiveReceiver receiver(options);
    QSignalSpy shown(&receiver, &live::LiveReceiver::show);
    QSignalSpy notices(&receiver, &live::LiveReceiver::notice);
    // start() returns an empty string on success and the reason as text on failure.
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    sendTo(sender, levels(10, 20, 30, 0).bytes(), live::kE131Port);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10'000);
    QCOMPARE(
        shownLast(shown), (std::optional<pattern::FrameBytes>(pattern::FrameBytes {10, 20, 30})));
    QCOMPARE(live::modeName(receiver.status().mode), QStringLiteral("live"));
    if (terminate) {
        // The last packet carries levels 0, 0, 0, yet the Hold row still expects 10, 20, 30
        // afterwards: its data must not reach the lamp.
        E131 end = levels(0, 0, 0, 1);
        end.options = E131::kTerminated;
        sendTo(sender, end.bytes(), live::kE131Port);
    }
    // The notice has to come before the count is checked. With Hold the count is already 1, so the
    // next line alone would pass before any loss had happened.
    QTRY_VERIFY_WITH_TIMEOUT(saidNoSource(notices), 10'000);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), shows, 10'000);
    QCOMPARE(shownLast(shown), last);
    QCOMPARE(live::modeName(receiver.status().mode), mode);
    QVERIFY(receiver.status().driving.empty());
    // A source that sends again drives the lamp again, whatever the loss left.
    sendTo(sender, levels(1, 2, 3, 0).bytes(), live::kE131Port);
    // One call more than the row's count, so 3 for Pattern and 2 for Hold. In the terminated rows
    // sequence 0 follows 1, so the ended source's last number must not be held against the new
    // start.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), shows + 1, 10'000);
    QCOMPARE(shownLast(shown), (std::optional<pattern::FrameBytes>(pattern::FrameBytes {1, 2, 3})));
    QCOMPARE(live::modeName(receiver.status().mode), QStringLiteral("live"));
}

void tst_LiveReceiver::takesArtNet()
{
    live::LiveReceiver receiver(onLoopback());
    QSignalSpy shown(&receiver, &live::LiveReceiver::show);
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    // Its first number is 1 where onLoopback() asks for 0, so this one must be dropped. It goes
    // first, so that it has been counted by the time the second one's levels are shown.
    sendTo(sender, Art {1, 0, 14, livetest::levelsAt(4, 9, 9, 9)}.bytes(), live::kArtNetPort);
    sendTo(sender, Art {0, 0, 14, livetest::levelsAt(4, 7, 8, 9)}.bytes(), live::kArtNetPort);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10'000);
    QCOMPARE(shownLast(shown), (std::optional<pattern::FrameBytes>(pattern::FrameBytes {7, 8, 9})));
    const live::LiveStatus status = receiver.status();
    QCOMPARE(status.driving.size(), std::size_t(1));
    // An Art-Net source is identified by its sender's address, whereas the E1.31 one is described
    // by its CID.
    QCOMPARE(status.driving[0].id, QStringLiteral("127.0.0.1"));
    QCOMPARE(status.dropped[std::size_t(live::Drop::OtherUniverse)], std::uint64_t(1));
}

void tst_LiveReceiver::tellsTheJournalOnceASource()
{
    live::LiveReceiver::Options options = onLoopback();
    options.timeout = 200ms;
    live::LiveReceiver receiver(options);
    QSignalSpy changes(&receiver, &live::LiveReceiver::sourceChanged);
    QSignalSpy notices(&receiver, &live::LiveReceiver::notice);
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    for (int n = 0; n < 50; ++n)
        sendTo(sender, levels(std::uint8_t(n), 0, 0, std::uint8_t(n)).bytes(), live::kE131Port);
    // Waiting for all 50 shows that none was dropped, so the two changes below stand for the whole
    // run and not for a part of it.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.status().taken, std::uint64_t(50), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(saidNoSource(notices), 10'000);
    QCOMPARE(changes.size(), 2);
    // The first index picks the emission, the second its argument.
    const auto began = changes.at(0).at(0).value<live::SourceChange>();
    const auto ended = changes.at(1).at(0).value<live::SourceChange>();
    QCOMPARE(live::describe(began, options.timeout),
        QStringLiteral("live: E1.31 source \"test console\" (CID "
                       "c1d00000-0000-0000-0000-000000000001, universe 1, priority 100) began"));
    QCOMPARE(live::describe(ended, options.timeout),
        QStringLiteral("live: E1.31 source \"test console\" (CID "
                       "c1d00000-0000-0000-0000-000000000001, universe 1, priority 100) ended: "
                       "nothing for 200 ms"));
}

// Subscribers of the status are told once a turn's changes are all made: the mode with the
// sources, never a source gone while the mode still says live.
void tst_LiveReceiver::tellsAChangedStatusOnceItIsWhole()
{
    live::LiveReceiver receiver(onLoopback());
    QStringList seen;
    // The status is read inside the slot, so each entry is what a subscriber would see at that
    // moment. A signal sent halfway through the loss would leave "live 0" in the list.
    connect(&receiver, &live::LiveReceiver::statusChanged, this, [&] {
        const live::LiveStatus now = receiver.status();
        seen << QStringLiteral("%1 %2").arg(live::modeName(now.mode)).arg(now.driving.size());
    });
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    for (std::uint8_t n = 0; n < 5; ++n)
        sendTo(sender, levels(n, 0, 0, n).bytes(), live::kE131Port);
    // The end is sent only after the five are taken, so that beginning and ending fall in separate
    // turns and are told separately.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.status().taken, std::uint64_t(5), 10'000);
    E131 end = levels(0, 0, 0, 5);
    end.options = E131::kTerminated;
    sendTo(sender, end.bytes(), live::kE131Port);
    // Five packets with changing levels add a single entry, "live 1"; the terminated one adds
    // "pattern 0".
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10'000);
    QCOMPARE(seen, QStringList({QStringLiteral("live 1"), QStringLiteral("pattern 0")}));
}

void tst_LiveReceiver::readsAFloodInTurns()
{
    live::LiveReceiver receiver(onLoopback());
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    // Small ones, so that the socket's buffer holds them all before the first is read.
    constexpr int kFlood = 4 * live::LiveReceiver::kMostDatagramsATurn;
    // No event loop runs during this loop, so the datagrams pile up in the socket until the wait
    // below.
    for (int n = 0; n < kFlood; ++n)
        sendTo(sender, QByteArray("garbage"), live::kE131Port);
    // A timer of the event loop's, as the frames' timer is, sees the flood read part by part.
    QList<std::uint64_t> seen;
    QTimer tick;
    // With interval 0 the timer fires whenever the event loop comes round, which lets it sample
    // the count between two reads.
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, this,
        [&] { seen << receiver.status().dropped[std::size_t(live::Drop::Unknown)]; });
    tick.start();
    QTRY_COMPARE_WITH_TIMEOUT(
        receiver.status().dropped[std::size_t(live::Drop::Unknown)], std::uint64_t(kFlood), 10'000);
    tick.stop();
    const bool partly = std::any_of(seen.begin(), seen.end(),
        [](std::uint64_t read) { return read > 0 && read < std::uint64_t(kFlood); });
    // Without a sample strictly between 0 and kFlood, the timer never got its chance while the
    // flood was being read.
    QVERIFY2(partly, "the whole flood was read in one turn");
    // With a limit of N a turn, the samples may be 0, N, 2N, 3N or 4N; anything else means a turn
    // stopped early or ran over.
    for (std::uint64_t read : seen)
        QVERIFY(read % live::LiveReceiver::kMostDatagramsATurn == 0 || read == kFlood);
}

void tst_LiveReceiver::newestLevelsWinAtMostOnceIn2Ms()
{
    live::LiveReceiver receiver(onLoopback());
    QList<std::chrono::steady_clock::time_point> times;
    QList<std::optional<pattern::FrameBytes>> values;
    connect(
        &receiver, &live::LiveReceiver::show, this, [&](std::optional<pattern::FrameBytes> bytes) {
            // The time is taken as show() is delivered, so the gaps checked below are those the
            // player would see.
            times << std::chrono::steady_clock::now();
            values << bytes;
        });
    QCOMPARE(receiver.start(), QString());
    QUdpSocket sender;
    // 200 fits in the byte that holds both level and sequence. Past 255 the values would repeat,
    // and the last one would no longer be unmistakable.
    for (int n = 1; n <= 200; ++n) {
        sendTo(sender, levels(std::uint8_t(n), 0, 0, std::uint8_t(n)).bytes(), live::kE131Port);
        if (n % 20 == 0)
            QTest::qWait(1); // some in each turn, some apart
    }
    const std::optional<pattern::FrameBytes> newest = pattern::FrameBytes {200, 0, 0};
    // Intermediate levels may be skipped, but the last ones sent must arrive and be the last
    // shown.
    QTRY_VERIFY_WITH_TIMEOUT(!values.isEmpty() && values.last() == newest, 10'000);
    // Fewer calls than packets proves that levels arriving close together were merged.
    QVERIFY(values.size() < 200);
    for (qsizetype i = 1; i < times.size(); ++i)
        QVERIFY(times[i] - times[i - 1] >= live::LiveReceiver::kLeastInterval);
}

void tst_LiveReceiver::secondReceiverOnTheAddressIsRefused()
{
    // Stays alive to the end of the test, as it has to hold the port while the second one tries.
    live::LiveReceiver first(onLoopback());
    QCOMPARE(first.start(), QString());
    live::LiveReceiver second(onLoopback());
    const QString why = second.start();
    // Only the beginning is compared, since the text after the colon is the reason, which this
    // test leaves open.
    QVERIFY2(why.startsWith(QStringLiteral("cannot listen for E1.31 on 127.0.0.1 port 5568: ")),
        qPrintable(why));
}

// Creates a QCoreApplication, which gives the sockets and timers their event loop without needing
// a display.
QTEST_GUILESS_MAIN(tst_LiveReceiver)
#include "tst_livereceiver.moc"
