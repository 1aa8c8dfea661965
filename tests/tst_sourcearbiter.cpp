// SPDX-License-Identifier: MIT
// Which source drives the lamp: histories of packets on a clock of the test's own, each step
// checked against the lamp's three channels it leaves, and what the journal and the status are
// told.
#include "live/SourceArbiter.h"
#include "support/LivePackets.h"

#include <QTest>

#include <chrono>

using livetest::Art;
using livetest::E131;
using namespace std::chrono_literals;

namespace {

// One step of a history: a datagram from a sender at a time (none: only a look at the clock),
// and the channels expected after it ("none", three bytes, or empty for no check).
struct Step
{
    // Times in a history run forward, since they are the only clock the arbiter is given.
    int at = 0; // ms
    QByteArray datagram;
    QString from;
    QByteArray expect;
};
using History = QList<Step>;

// Counts from the clock's epoch, so at(0) equals a default TimePoint and a timeout of seconds is
// tested without waiting.
live::TimePoint at(int ms)
{
    return live::TimePoint {} + std::chrono::milliseconds(ms);
}

// The sender's address tells Art-Net sources apart; E1.31 sources are told apart by their CID, so
// several consoles can share kHostA.
const QString kHostA = QStringLiteral("127.0.0.1");
const QString kHostB = QStringLiteral("127.0.0.2");

// The id goes into the last CID byte and into the name, so a different id is a different source to
// the arbiter. The levels start at address 1; rows for a lamp elsewhere replace `data` afterwards.
E131 console(std::uint8_t id, int priority, std::uint8_t a, std::uint8_t b, std::uint8_t c,
    std::uint8_t sequence = 0)
{
    E131 packet;
    packet.cid[15] = id;
    packet.name = "console " + QByteArray::number(id);
    packet.priority = priority;
    packet.sequence = sequence;
    packet.data = livetest::levelsAt(1, a, b, c);
    return packet;
}

// Later packets of the same id need a sequence that moves forward, or the arbiter drops them as
// late; the default 0 suits a source's first packet.
QByteArray send(std::uint8_t id, int priority, std::uint8_t a, std::uint8_t b, std::uint8_t c,
    std::uint8_t sequence = 0)
{
    return console(id, priority, a, b, c, sequence).bytes();
}

// The length is passed along because levels may be 0, and a plain C string would end at the first
// zero byte.
QByteArray levels(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const std::array<char, 3> bytes {char(a), char(b), char(c)};
    return QByteArray(bytes.data(), bytes.size());
}

// Four bytes long, so it cannot equal the three bytes of any real output.
const QByteArray kNone = "none";

QByteArray shown(const std::optional<pattern::FrameBytes> &bytes)
{
    if (!bytes)
        return kNone;
    return levels((*bytes)[0], (*bytes)[1], (*bytes)[2]);
}

// Leaves the Art-Net port unset. The address counts from 1, as levelsAt() does.
live::SourceArbiter::Options e131On(int universe, int address = 1)
{
    live::SourceArbiter::Options options;
    options.e131 = live::Port {universe, address};
    return options;
}

} // namespace

// QTest keeps table columns as meta-types, and the macro specialises a Qt template, so it stands
// outside the anonymous namespace.
Q_DECLARE_METATYPE(History)
Q_DECLARE_METATYPE(live::SourceArbiter::Options)

class tst_SourceArbiter : public QObject
{
    Q_OBJECT

private slots:
    void drivesTheLampByTheRules_data();
    void drivesTheLampByTheRules();
    void tellsABeginningAndAnEndOnce_data();
    void tellsABeginningAndAnEndOnce();
    void statusNamesTheSourcesDriving();
    void boundsTheSourcesItTellsApart();
    void expiresOnTheOldestSource();
};

void tst_SourceArbiter::drivesTheLampByTheRules_data()
{
    QTest::addColumn<live::SourceArbiter::Options>("options");
    QTest::addColumn<History>("history");
    // Empty leaves the drop counters unchecked. A row that must prove nothing was dropped
    // therefore names a reason and gives the count 0.
    QTest::addColumn<QString>("dropReason");
    QTest::addColumn<int>("dropCount");

    QTest::newRow("one-source")
        << e131On(1)
        << History {{0, send(1, 100, 10, 20, 30), kHostA, levels(10, 20, 30)},
               {40, send(1, 100, 11, 0, 255, 1), kHostA, levels(11, 0, 255)}}
        << QString() << 0;
    // 510 is the highest address that leaves room for three channels in a universe of 512: 510,
    // 511 and 512.
    E131 offset = console(1, 100, 0, 0, 0);
    offset.data = livetest::levelsAt(510, 7, 8, 9);
    QTest::newRow("lamp-at-the-last-address")
        << e131On(1, 510) << History {{0, offset.bytes(), kHostA, levels(7, 8, 9)}} << QString()
        << 0;
    // Only four slots are sent. The lamp at address 3 reads 7 and 8 from slots 3 and 4, and slot
    // 5, which is absent, counts as 0.
    E131 partial = console(1, 100, 0, 0, 0);
    partial.data = "\x05\x06\x07\x08";
    QTest::newRow("universe-sent-in-part")
        << e131On(1, 3) << History {{0, partial.bytes(), kHostA, levels(7, 8, 0)}} << QString()
        << 0;
    // A higher priority replaces the lower one and does not merge with it: the middle channel
    // falls to 0 though source 1 holds 1, and source 1's later 255s stay hidden.
    QTest::newRow("higher-priority-wins-at-once")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {10, send(2, 150, 9, 0, 9), kHostB, levels(9, 0, 9)},
               {20, send(1, 100, 255, 255, 255, 1), kHostA, levels(9, 0, 9)}}
        << QString() << 0;
    // Source 2 was last heard at 10 ms, so with the default timeout of 2500 ms it still holds at
    // 2509 and is gone at 2510. Source 1 keeps sending while it is outranked; without its packets
    // at 1000 and 2000 it would have run out at 2500, and nothing would be left to hand back to.
    QTest::newRow("higher-that-stops-hands-back-after-the-timeout")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {10, send(2, 150, 9, 9, 9), kHostB, levels(9, 9, 9)},
               {1000, send(1, 100, 1, 1, 1, 1), kHostA, levels(9, 9, 9)},
               {2000, send(1, 100, 1, 1, 1, 2), kHostA, levels(9, 9, 9)},
               {2509, {}, {}, levels(9, 9, 9)}, {2510, {}, {}, levels(1, 1, 1)},
               {3000, send(1, 100, 2, 2, 2, 3), kHostA, levels(2, 2, 2)}}
        << QString() << 0;
    // The maximum is taken per channel: 200 and 100 give 200, 0 and 90 give 90, 50 and 60 give 60.
    // When source 1 drops to 0 its old 200 must not linger, so the first channel falls to source
    // 2's 100.
    QTest::newRow("equal-priorities-merged-highest-per-channel")
        << e131On(1)
        << History {{0, send(1, 120, 200, 0, 50), kHostA, levels(200, 0, 50)},
               {5, send(2, 120, 100, 90, 60), kHostB, levels(200, 90, 60)},
               {10, send(1, 120, 0, 0, 0, 1), kHostA, levels(100, 90, 60)}}
        << QString() << 0;
    // One step of priority is enough to be outranked, and the shared host does not make the two
    // consoles one source.
    QTest::newRow("lower-priority-unseen")
        << e131On(1)
        << History {{0, send(1, 150, 1, 2, 3), kHostA, levels(1, 2, 3)},
               {5, send(2, 149, 255, 255, 255), kHostA, levels(1, 2, 3)}}
        << QString() << 0;
    // Priority 0 is a real, lowest priority and not a sign for "no source".
    QTest::newRow("priority-0-drives-alone")
        << e131On(1) << History {{0, send(1, 0, 4, 5, 6), kHostA, levels(4, 5, 6)}} << QString()
        << 0;
    // The 255s make it visible if the levels of an ending packet were ever put on the lamp.
    E131 end = console(1, 100, 255, 255, 255, 1);
    end.options = E131::kTerminated;
    // The repeated end packet must not bring the ended source back.
    QTest::newRow("terminated-ends-at-once")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {10, end.bytes(), kHostA, kNone}, {11, end.bytes(), kHostA, kNone}}
        << QString() << 0;
    // Source 2 is still within its timeout, so its levels return from what was kept at 0 ms, with
    // no new packet needed.
    QTest::newRow("terminated-hands-back-at-once")
        << e131On(1)
        << History {{0, send(2, 50, 3, 3, 3), kHostB, levels(3, 3, 3)},
               {1, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {10, end.bytes(), kHostA, levels(3, 3, 3)}}
        << QString() << 0;
    // Sequence 0 comes right after the end packet's 1 and would be late if the old count were
    // kept; ending a source forgets its sequence.
    QTest::newRow("terminated-source-begins-again")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {10, end.bytes(), kHostA, kNone},
               {20, send(1, 100, 8, 8, 8, 0), kHostA, levels(8, 8, 8)}}
        << QString() << 0;
    // The distance is taken as a signed byte. After 10, the numbers 9, 10 and 247 are at -1, 0 and
    // -19 (247 - 10 = 237, which is 237 - 256) and are dropped; 11 is at +1 and is taken.
    QTest::newRow("late-packet-dropped")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1, 10), kHostA, levels(1, 1, 1)},
               {1, send(1, 100, 2, 2, 2, 9), kHostA, levels(1, 1, 1)},
               {2, send(1, 100, 3, 3, 3, 10), kHostA, levels(1, 1, 1)},
               {3, send(1, 100, 4, 4, 4, 247), kHostA, levels(1, 1, 1)},
               {4, send(1, 100, 5, 5, 5, 11), kHostA, levels(5, 5, 5)}}
        << QStringLiteral("out-of-sequence") << 3;
    // 80 - 100 is -20, just outside the window of late packets, so it is taken as a sender that
    // started over. The reason is named to check that its count stays 0.
    QTest::newRow("sequence-far-behind-is-a-restart")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1, 100), kHostA, levels(1, 1, 1)},
               {1, send(1, 100, 2, 2, 2, 80), kHostA, levels(2, 2, 2)}}
        << QStringLiteral("out-of-sequence") << 0;
    // From 255 to 0 is a step of +1 in a byte, and 255 after 0 is a step of -1, so only the last
    // packet is dropped.
    QTest::newRow("sequence-wraps")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1, 255), kHostA, levels(1, 1, 1)},
               {1, send(1, 100, 2, 2, 2, 0), kHostA, levels(2, 2, 2)},
               {2, send(1, 100, 3, 3, 3, 255), kHostA, levels(2, 2, 2)}}
        << QStringLiteral("out-of-sequence") << 1;
    // At priority 200 it would win if it took part at all.
    E131 preview = console(1, 200, 255, 255, 255);
    preview.options = E131::kPreview;
    QTest::newRow("preview-ignored") << e131On(1)
                                     << History {{0, preview.bytes(), kHostA, kNone},
                                            {1, send(2, 100, 1, 1, 1), kHostB, levels(1, 1, 1)},
                                            {2, preview.bytes(), kHostA, levels(1, 1, 1)}}
                                     << QStringLiteral("preview") << 2;
    E131 other = console(1, 100, 9, 9, 9);
    other.universe = 2;
    QTest::newRow("other-universe-ignored")
        << e131On(1) << History {{0, other.bytes(), kHostA, kNone}}
        << QStringLiteral("other-universe") << 1;
    // An E1.31 packet that arrives with no E1.31 port set counts as one for another universe.
    QTest::newRow("e131-when-listening-for-art-net-only") <<
        [] {
            live::SourceArbiter::Options options;
            options.artnet = live::Port {0, 1};
            return options;
        }() << History {{0, send(1, 100, 9, 9, 9), kHostA, kNone}}
                                                          << QStringLiteral("other-universe") << 1;
    // Both datagrams leave the lamp without a source, but exactly one of them may count under
    // "length".
    QTest::newRow("malformed-counted")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1).left(100), kHostA, kNone},
               {1, QByteArray("garbage"), kHostA, kNone}}
        << QStringLiteral("length") << 1;
    // The end of the timeout is inclusive: an age of 2499 ms still holds, 2500 ms does not.
    QTest::newRow("silent-source-ends-at-the-timeout")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {2499, {}, {}, levels(1, 1, 1)}, {2500, {}, {}, kNone}}
        << QString() << 0;
    auto shortTimeout = e131On(1);
    shortTimeout.timeout = 100ms;
    QTest::newRow("live-timeout-set")
        << shortTimeout
        << History {{0, send(1, 100, 1, 1, 1), kHostA, levels(1, 1, 1)},
               {99, {}, {}, levels(1, 1, 1)}, {100, {}, {}, kNone}}
        << QString() << 0;
    // Were the dropped packet at 2000 to refresh the source, it would last until 4500; its age
    // still counts from the packet at 0.
    QTest::newRow("a-late-packet-keeps-no-source-alive")
        << e131On(1)
        << History {{0, send(1, 100, 1, 1, 1, 5), kHostA, levels(1, 1, 1)},
               {2000, send(1, 100, 1, 1, 1, 4), kHostA, levels(1, 1, 1)}, {2500, {}, {}, kNone}}
        << QStringLiteral("out-of-sequence") << 1;

    live::SourceArbiter::Options art;
    art.artnet = live::Port {0x0102, 2};
    const Art fromArt {0x0102, 0, 14, livetest::levelsAt(2, 10, 0, 30)};
    const Art otherArt {0x0102, 0, 14, livetest::levelsAt(2, 5, 40, 0)};
    // Shares its low byte with 0x0102, so a comparison of the low byte alone would let it through.
    const Art wrongArt {0x0002, 0, 14, livetest::levelsAt(2, 5, 40, 0)};
    // The third packet comes from kHostA again and replaces that sender's levels: max(5, 5),
    // max(40, 40) and max(0, 0) give 5, 40, 0. Taken as a third source, it would leave the first
    // channel at 10.
    QTest::newRow("art-net-senders-by-address-merged")
        << art
        << History {{0, fromArt.bytes(), kHostA, levels(10, 0, 30)},
               {1, otherArt.bytes(), kHostB, levels(10, 40, 30)},
               {2, otherArt.bytes(), kHostA, levels(5, 40, 0)}}
        << QString() << 0;
    QTest::newRow("art-net-other-port-address")
        << art << History {{0, wrongArt.bytes(), kHostA, kNone}} << QStringLiteral("other-universe")
        << 1;
    // Art-Net competes at E1.31's default priority of 100. So 150 replaces it outright in the next
    // row, and 100 merges with it in the one after: 10 over 1, 255 over 0, 30 over 1.
    auto both = e131On(1, 2);
    both.artnet = live::Port {0x0102, 2};
    E131 high = console(1, 150, 0, 0, 0);
    high.data = livetest::levelsAt(2, 1, 1, 1);
    E131 equal = console(2, 100, 0, 0, 0);
    equal.data = livetest::levelsAt(2, 1, 255, 1);
    QTest::newRow("e131-above-default-priority-wins-over-art-net")
        << both
        << History {{0, fromArt.bytes(), kHostA, levels(10, 0, 30)},
               {1, high.bytes(), kHostB, levels(1, 1, 1)}}
        << QString() << 0;
    QTest::newRow("e131-of-default-priority-merges-with-art-net")
        << both
        << History {{0, fromArt.bytes(), kHostA, levels(10, 0, 30)},
               {1, equal.bytes(), kHostB, levels(10, 255, 30)}}
        << QString() << 0;
}

// Replays a row on a fresh arbiter. The output is checked after each step that expects something,
// the drop counter once at the end, for the whole history.
void tst_SourceArbiter::drivesTheLampByTheRules()
{
    QFETCH(live::SourceArbiter::Options, options);
    QFETCH(History, history);
    QFETCH(QString, dropReason);
    QFETCH(int, dropCount);
    live::SourceArbiter arbiter(options);
    for (const Step &step : history) {
        // With no datagram only time passes, which is how silence reaches the arbiter.
        if (step.datagram.isEmpty())
            arbiter.expire(at(step.at));
        else
            arbiter.take(live::parse(step.datagram), step.from, at(step.at));
        if (!step.expect.isEmpty())
            QVERIFY2(shown(arbiter.output()) == step.expect,
                qPrintable(QStringLiteral("at %1 ms: %2, not %3")
                               .arg(step.at)
                               .arg(QString::fromLatin1(shown(arbiter.output()).toHex(' ')),
                                   QString::fromLatin1(step.expect.toHex(' ')))));
    }
    if (!dropReason.isEmpty()) {
        // A Drop's value is its index in drops(), so the row's name is turned into that index by
        // counting up from 0 until dropName() gives the same name.
        int index = 0;
        while (live::dropName(live::Drop(index)) != dropReason)
            ++index;
        QCOMPARE(arbiter.drops()[std::size_t(index)], std::uint64_t(dropCount));
    }
}

void tst_SourceArbiter::tellsABeginningAndAnEndOnce_data()
{
    QTest::addColumn<bool>("terminate");
    QTest::addColumn<QString>("why");
    QTest::newRow("timed-out") << false << QStringLiteral("timed-out");
    QTest::newRow("terminated") << true << QStringLiteral("terminated");
}

// A hundred packets, each followed by a look at the clock, must yield a single beginning, and the
// source's end a single end with the right reason.
void tst_SourceArbiter::tellsABeginningAndAnEndOnce()
{
    QFETCH(bool, terminate);
    QFETCH(QString, why);
    live::SourceArbiter arbiter(e131On(1));
    QStringList told;
    // Flattens each change into one line of text, so one comparison at the end catches extra,
    // absent, misordered and wrongly explained changes alike.
    const auto tell = [&told](const std::vector<live::SourceChange> &changes) {
        for (const live::SourceChange &change : changes) {
            const bool began = change.kind == live::SourceChange::Kind::Began;
            const QString reason = change.why == live::SourceChange::Why::Terminated
                ? QStringLiteral("terminated")
                : change.why == live::SourceChange::Why::TimedOut ? QStringLiteral("timed-out")
                                                                  : QStringLiteral("first");
            told << (began ? QStringLiteral("began ") : QStringLiteral("ended "))
                    + change.source.name + u' ' + reason;
        }
    };
    // Advances by 23 ms a packet and stands at 2300 after the loop, past the last packet at 2277.
    int ms = 0;
    for (int n = 0; n < 100; ++n, ms += 23) {
        tell(arbiter.take(live::parse(send(1, 100, 1, 2, 3, std::uint8_t(n))), kHostA, at(ms)));
        tell(arbiter.expire(at(ms)));
    }
    if (terminate) {
        // Sequence 100 follows the loop's last, 99, so the end is not dropped as late. Of the
        // three identical packets the first ends the source; the other two must tell nothing.
        E131 end = console(1, 100, 0, 0, 0, 100);
        end.options = E131::kTerminated;
        for (int n = 0; n < 3; ++n)
            tell(arbiter.take(live::parse(end.bytes()), kHostA, at(ms + n)));
    }
    // Far beyond the timeout. It ends a source that merely fell silent, and must not report a
    // second end for one already terminated.
    tell(arbiter.expire(at(ms + 10'000)));
    QCOMPARE(told,
        QStringList(
            {QStringLiteral("began console 1 first"), QStringLiteral("ended console 1 ") + why}));
}

// Two sources share the top priority and both drive; the third, at 20, is counted as a source but
// is not among those driving.
void tst_SourceArbiter::statusNamesTheSourcesDriving()
{
    live::SourceArbiter arbiter(e131On(7));
    E131 a = console(1, 130, 1, 1, 1);
    a.universe = 7;
    E131 b = console(2, 130, 1, 1, 1);
    b.universe = 7;
    E131 low = console(3, 20, 1, 1, 1);
    low.universe = 7;
    // 44 packets a second from each, as a console refreshes, for three seconds.
    for (int n = 0; n < 132; ++n) {
        // Multiplying before dividing keeps the rate true: the times run 0, 22, 45 and reach 1000
        // at n = 44. A fixed step of 22 ms would give about 45.5 packets a second, outside the
        // range checked below.
        const int ms = n * 1000 / 44;
        a.sequence = b.sequence = low.sequence = std::uint8_t(n);
        arbiter.take(live::parse(a.bytes()), kHostA, at(ms));
        arbiter.take(live::parse(b.bytes()), kHostB, at(ms + 1));
        arbiter.take(live::parse(low.bytes()), kHostB, at(ms + 2));
    }
    QCOMPARE(arbiter.sourceCount(), 3);
    const std::vector<live::SourceStatus> driving = arbiter.driving();
    QCOMPARE(driving.size(), std::size_t(2));
    QCOMPARE(driving[0].name, QStringLiteral("console 1"));
    // The last byte is the id that console() put in the CID.
    QCOMPARE(driving[0].id, QStringLiteral("c1d00000-0000-0000-0000-000000000001"));
    QCOMPARE(driving[0].universe, 7);
    QCOMPARE(driving[0].priority, 130);
    QVERIFY2(driving[0].packetsPerSecond >= 43 && driving[0].packetsPerSecond <= 45,
        qPrintable(QString::number(driving[0].packetsPerSecond)));
    QCOMPARE(driving[1].name, QStringLiteral("console 2"));
    // Packets of the outranked source count as taken too: 3 * 132 = 396.
    QCOMPARE(arbiter.taken(), std::uint64_t(3 * 132));
}

// Each id is first heard one millisecond after the one before, so the sources also run out one by
// one.
void tst_SourceArbiter::boundsTheSourcesItTellsApart()
{
    live::SourceArbiter arbiter(e131On(1));
    for (int id = 0; id < live::kMostSources + 5; ++id)
        arbiter.take(live::parse(send(std::uint8_t(id), 100, 1, 1, 1)), kHostA, at(id));
    QCOMPARE(arbiter.sourceCount(), live::kMostSources);
    // The five ids beyond the limit are refused and counted, and displace no source already held.
    QCOMPARE(arbiter.drops()[std::size_t(live::Drop::TooManySources)], std::uint64_t(5));
    // Room again once one ends: a source of the first is gone at the timeout.
    arbiter.take(live::parse(send(200, 100, 2, 2, 2)), kHostA, at(2500));
    // At 2500 only id 0, heard at 0, has run out; id 1 lasts until 2501. take() must clear it
    // before looking for room, so one leaves, one enters and the count is unchanged.
    QCOMPARE(arbiter.sourceCount(), live::kMostSources);
    const std::vector<live::SourceStatus> driving = arbiter.driving();
    QVERIFY(std::any_of(driving.begin(), driving.end(),
        [](const live::SourceStatus &s) { return s.name == QStringLiteral("console 200"); }));
}

void tst_SourceArbiter::expiresOnTheOldestSource()
{
    live::SourceArbiter arbiter(e131On(1));
    // With no source there is nothing to wait for, so no time is given.
    QVERIFY(!arbiter.nextExpiry());
    arbiter.take(live::parse(send(1, 100, 1, 1, 1)), kHostA, at(100));
    arbiter.take(live::parse(send(2, 100, 1, 1, 1)), kHostA, at(300));
    // The source heard at 100 runs out first: 100 + 2500.
    QCOMPARE(arbiter.nextExpiry(), at(2600));
    // Expiring at exactly the time given must end that source, or a caller that waits for
    // nextExpiry() would be given the same moment again. The next is 300 + 2500.
    arbiter.expire(at(2600));
    QCOMPARE(arbiter.nextExpiry(), at(2800));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include that follows
// is there because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(tst_SourceArbiter)
#include "tst_sourcearbiter.moc"
