// SPDX-License-Identifier: MIT
// The cycle placed on the wall clock: where a pass stands at a given time, and which frame is due
// there with how much of its time left.
#include "pattern/PatternScan.h"
#include "playback/CyclePlacement.h"
#include "playback/FramePlayer.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace std::chrono_literals;
using playback::CycleEpoch;
using playback::CyclePoint;
using playback::WallTime;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

constexpr qint64 kMost = std::numeric_limits<qint64>::max();
constexpr qint64 kLeast = std::numeric_limits<qint64>::min();
constexpr qint64 kMs = 1'000'000; // nanoseconds
// 2023-11-14 22:13:20 UTC, in milliseconds.
constexpr qint64 kEpoch = 1'700'000'000'000;

// A pattern of frames with these durations in milliseconds, frame k's bytes all k.
pattern::FrameRecords framesOf(const QList<int> &durations, int lineLength = 1)
{
    QByteArray text;
    for (qsizetype k = 0; k < durations.size(); ++k) {
        const QByteArray value = QByteArray::number((k + 1) % 256, 2);
        const QByteArray line
            = QByteArray(std::max<qsizetype>(0, lineLength - value.size()), '0') + value + '\n';
        text += '@' + QByteArray::number(durations[k]) + '\n' + line + line + line + '\n';
    }
    return pattern::scan(text).frames;
}

} // namespace

class tst_CyclePlacement : public QObject
{
    Q_OBJECT

private slots:
    void pointInThePass_data();
    void pointInThePass();
    void frameDueAndItsTimeLeft_data();
    void frameDueAndItsTimeLeft();
    void aKnownCycleLengthIsKept();
    void moveToChangesTheNextFrameOnly();
    void listCycleGivesEachItemItsTurn_data();
    void listCycleGivesEachItemItsTurn();
    void aTurnSaysWhereItStands_data();
    void aTurnSaysWhereItStands();
    void passLengthIsTheDurationsAsPlayed();
    void aTimingMeasuredElsewherePlacesAsOneMeasuredHere();
    void aGivenTimingIsTaken();
};

void tst_CyclePlacement::pointInThePass_data()
{
    QTest::addColumn<qint64>("now"); // ns since the Unix epoch
    QTest::addColumn<qint64>("epoch"); // ms since the Unix epoch
    QTest::addColumn<qint64>("cycle"); // ms
    QTest::addColumn<qint64>("into"); // ms
    QTest::addColumn<qint64>("past"); // ns
    const qint64 at = kEpoch * kMs;
    QTest::newRow("unix-epoch") << qint64(0) << qint64(0) << qint64(1000) << qint64(0) << qint64(0);
    QTest::newRow("at-the-epoch") << at << kEpoch << qint64(750) << qint64(0) << qint64(0);
    QTest::newRow("a-nanosecond-in") << at + 1 << kEpoch << qint64(750) << qint64(0) << qint64(1);
    QTest::newRow("a-nanosecond-before-the-pass-ends")
        << at + 750 * kMs - 1 << kEpoch << qint64(750) << qint64(749) << kMs - 1;
    QTest::newRow("the-next-pass")
        << at + 750 * kMs << kEpoch << qint64(750) << qint64(0) << qint64(0);
    QTest::newRow("passes-later") << at + (1000 * 750 + 321) * kMs + 5 << kEpoch << qint64(750)
                                  << qint64(321) << qint64(5);
    QTest::newRow("a-frame-boundary")
        << at + 20 * kMs << kEpoch << qint64(60) << qint64(20) << qint64(0);
    QTest::newRow("a-nanosecond-before-the-epoch")
        << at - 1 << kEpoch << qint64(750) << qint64(749) << kMs - 1;
    QTest::newRow("a-pass-and-a-quarter-before-the-epoch")
        << at - 1250 * kMs << kEpoch << qint64(1000) << qint64(750) << qint64(0);
    QTest::newRow("before-1970") << qint64(-1) << qint64(0) << qint64(1000) << qint64(999)
                                 << kMs - 1;
    QTest::newRow("epoch-in-the-future-by-less-than-a-pass")
        << at << kEpoch + 300 << qint64(1000) << qint64(700) << qint64(0);
    // A list of one shortest frame.
    QTest::newRow("one-frame-of-2-ms")
        << at + 5 * kMs + 3 << kEpoch << qint64(2) << qint64(1) << qint64(3);
    // Longer than 64 bits of nanoseconds hold: counted in milliseconds.
    QTest::newRow("cycle-of-4000-longest-frames")
        << at + 7 << kEpoch << qint64(4000) * 2'147'483'647 << qint64(0) << qint64(7);
    QTest::newRow("longest-cycle") << qint64(1'798'070'400'500'000'000) << qint64(0) << kMost
                                   << qint64(1'798'070'400'500) << qint64(0);
    // The largest epoch lamp-play takes (9999-12-31 23:59:59 UTC), from 2026: before it.
    QTest::newRow("largest-epoch")
        << qint64(1'798'070'400'123'456'789) << qint64(253'402'300'799'000) << qint64(60300)
        << qint64(41623) << qint64(456'789);
    // The ends of the types, where a plain difference would overflow (worked out in exact
    // integers).
    QTest::newRow("latest-reading-earliest-epoch")
        << kMost << kLeast << qint64(1'000'003) << qint64(42164) << qint64(775'807);
    QTest::newRow("earliest-reading-latest-epoch")
        << kLeast << kMost << qint64(7) << qint64(3) << qint64(224'192);
}

void tst_CyclePlacement::pointInThePass()
{
    QFETCH(qint64, now);
    QFETCH(qint64, epoch);
    QFETCH(qint64, cycle);
    QFETCH(qint64, into);
    QFETCH(qint64, past);
    const CyclePoint point = playback::cyclePoint(
        WallTime(nanoseconds(now)), CycleEpoch(milliseconds(epoch)), milliseconds(cycle));
    QCOMPARE(point.into.count(), into);
    QCOMPARE(point.past.count(), past);
}

void tst_CyclePlacement::frameDueAndItsTimeLeft_data()
{
    QTest::addColumn<QList<int>>("durations");
    QTest::addColumn<int>("lineLength"); // of the channel lines
    QTest::addColumn<qint64>("into");
    QTest::addColumn<qint64>("past");
    QTest::addColumn<qsizetype>("frame");
    QTest::addColumn<qint64>("left"); // ns
    const QList<int> three {10, 20, 30};
    QTest::newRow("start-of-the-pass")
        << three << 1 << qint64(0) << qint64(0) << qsizetype(1) << 10 * kMs;
    QTest::newRow("a-nanosecond-before-frame-2")
        << three << 1 << qint64(9) << kMs - 1 << qsizetype(1) << qint64(1);
    QTest::newRow("start-of-frame-2")
        << three << 1 << qint64(10) << qint64(0) << qsizetype(2) << 20 * kMs;
    QTest::newRow("inside-frame-2")
        << three << 1 << qint64(29) << kMs / 2 << qsizetype(2) << kMs / 2;
    QTest::newRow("start-of-the-last-frame")
        << three << 1 << qint64(30) << qint64(0) << qsizetype(3) << 30 * kMs;
    QTest::newRow("a-nanosecond-before-the-pass-ends")
        << three << 1 << qint64(59) << kMs - 1 << qsizetype(3) << qint64(1);
    QTest::newRow("one-frame") << QList<int> {5} << 1 << qint64(4) << qint64(1) << qsizetype(1)
                               << kMs - 1;
    // Durations as played: under 2 ms plays for 2.
    QTest::newRow("durations-as-played")
        << QList<int> {1, 0, 7} << 1 << qint64(4) << qint64(0) << qsizetype(3) << 7 * kMs;
    // Far into a list longer than the player's steps between kept starts.
    const QList<int> many(200, 10);
    QTest::newRow("frame-64-ends") << many << 1 << qint64(639) << qint64(0) << qsizetype(64) << kMs;
    QTest::newRow("frame-65-starts")
        << many << 1 << qint64(640) << qint64(0) << qsizetype(65) << 10 * kMs;
    QTest::newRow("frame-129") << many << 1 << qint64(1283) << qint64(0) << qsizetype(129)
                               << 7 * kMs;
    QTest::newRow("last-of-200") << many << 1 << qint64(1999) << kMs / 2 << qsizetype(200)
                                 << kMs / 2;
    // Frames whose lines are long are held decoded once shown.
    QTest::newRow("long-lines") << QList<int>(100, 20) << 400 << qint64(1990) << qint64(0)
                                << qsizetype(100) << 10 * kMs;
    QTest::newRow("longest-frames")
        << QList<int>(70, 2'147'483'647) << 1 << qint64(2'147'483'647) * 66 + 5 << qint64(0)
        << qsizetype(67) << (2'147'483'647 - 5) * kMs;
}

void tst_CyclePlacement::frameDueAndItsTimeLeft()
{
    QFETCH(QList<int>, durations);
    QFETCH(int, lineLength);
    QFETCH(qint64, into);
    QFETCH(qint64, past);
    QFETCH(qsizetype, frame);
    QFETCH(qint64, left);
    playback::FramePlayer player;
    player.load(framesOf(durations, lineLength));
    // Asked again and again, as a player placing itself is: the same answer each time.
    for (int ask = 0; ask < 3; ++ask) {
        const playback::FramePlayer::Due due = player.due({milliseconds(into), nanoseconds(past)});
        QCOMPARE(due.frame, frame);
        QCOMPARE(due.left.count(), left);
    }
    // It names the frame that a tick then shows.
    QSignalSpy bytes(&player, &playback::FramePlayer::bytesDue);
    player.moveTo(frame);
    player.tick();
    QCOMPARE(bytes.count(), 1);
    QCOMPARE(int(bytes.at(0).at(0).value<pattern::FrameBytes>()[0]), int(frame % 256));
}

void tst_CyclePlacement::aKnownCycleLengthIsKept()
{
    playback::FramePlayer player;
    QCOMPARE(player.due({}).frame, 0); // no list: no frame
    player.load(framesOf({10, 20, 30}), playback::PassTiming {60ms, {}});
    QCOMPARE(player.due({30ms, 0ns}).frame, 3);
    QCOMPARE(player.cycleLength(), 60ms);
    player.load(framesOf({10, 20, 30}));
    QCOMPARE(player.cycleLength(), 60ms);
    QCOMPARE(player.due({5ms, 0ns}).left, 5ms);
    // A length given that the frames do not add up to: past their end, the last frame, with
    // nothing left (for the timer to move on at once), however far past.
    player.load(framesOf({10, 20, 30}), playback::PassTiming {100ms, {}});
    QCOMPARE(player.due({80ms, 5ns}).frame, 3);
    QCOMPARE(player.due({80ms, 5ns}).left, 0ns);
    player.load(framesOf({10, 20, 30}), playback::PassTiming {milliseconds(kMost / 2), {}});
    QCOMPARE(player.due({milliseconds(kMost / 4), 0ns}).left, 0ns);
    player.load({});
    QCOMPARE(player.due({}).frame, 0);
}

void tst_CyclePlacement::moveToChangesTheNextFrameOnly()
{
    playback::FramePlayer player;
    player.load(framesOf({10, 20, 30}));
    player.tick();
    player.tick();
    player.tick();
    QCOMPARE(player.cycles(), 1);
    player.moveTo(3);
    QCOMPARE(player.frameNumber(), 3);
    QCOMPARE(player.cycles(), 1);
    player.moveTo(0); // no frame 0 or 4: nothing moves
    player.moveTo(4);
    QCOMPARE(player.frameNumber(), 3);
    player.tick();
    QCOMPARE(player.frameNumber(), 1);
    QCOMPARE(player.cycles(), 2);
}

Q_DECLARE_METATYPE(std::vector<milliseconds>)

void tst_CyclePlacement::listCycleGivesEachItemItsTurn_data()
{
    QTest::addColumn<std::vector<milliseconds>>("lengths"); // of the items' passes
    QTest::addColumn<qsizetype>("passes"); // of each item in its turn
    QTest::addColumn<qint64>("into"); // ms into a pass over the list
    QTest::addColumn<qint64>("cycle"); // ms, -1: none can be made
    QTest::addColumn<qsizetype>("item"); // due at `into`
    QTest::addColumn<qsizetype>("after"); // the item with a turn after it
    const std::vector<milliseconds> three {100ms, 200ms, 300ms};
    QTest::newRow("first") << three << qsizetype(1) << qint64(0) << qint64(600) << qsizetype(0)
                           << qsizetype(1);
    QTest::newRow("first-ends") << three << qsizetype(1) << qint64(99) << qint64(600)
                                << qsizetype(0) << qsizetype(1);
    QTest::newRow("second-begins")
        << three << qsizetype(1) << qint64(100) << qint64(600) << qsizetype(1) << qsizetype(2);
    QTest::newRow("last-wraps") << three << qsizetype(1) << qint64(599) << qint64(600)
                                << qsizetype(2) << qsizetype(0);
    QTest::newRow("passes-each") << three << qsizetype(3) << qint64(299) << qint64(1800)
                                 << qsizetype(0) << qsizetype(1);
    QTest::newRow("passes-each-second")
        << three << qsizetype(3) << qint64(300) << qint64(1800) << qsizetype(1) << qsizetype(2);
    // An item of length 0 (one that cannot be played) has no turn and is never due.
    const std::vector<milliseconds> gaps {0ms, 100ms, 0ms, 0ms, 50ms, 0ms};
    QTest::newRow("no-turn-first")
        << gaps << qsizetype(1) << qint64(0) << qint64(150) << qsizetype(1) << qsizetype(4);
    QTest::newRow("no-turn-between")
        << gaps << qsizetype(1) << qint64(100) << qint64(150) << qsizetype(4) << qsizetype(1);
    QTest::newRow("no-turn-last") << gaps << qsizetype(1) << qint64(149) << qint64(150)
                                  << qsizetype(4) << qsizetype(1);
    QTest::newRow("one-turn") << std::vector<milliseconds> {0ms, 70ms} << qsizetype(1) << qint64(5)
                              << qint64(70) << qsizetype(1) << qsizetype(1);
    QTest::newRow("no-turn-at-all") << std::vector<milliseconds> {0ms, 0ms} << qsizetype(1)
                                    << qint64(0) << qint64(0) << qsizetype(-1) << qsizetype(-1);
    // More than milliseconds can count: no clock could place it.
    QTest::newRow("too-long") << std::vector<milliseconds> {milliseconds(kMost / 2), 1ms}
                              << qsizetype(2) << qint64(0) << qint64(-1) << qsizetype(0)
                              << qsizetype(0);
    QTest::newRow("too-long-summed")
        << std::vector<milliseconds> {milliseconds(kMost / 2), milliseconds(kMost / 2), 2ms}
        << qsizetype(1) << qint64(0) << qint64(-1) << qsizetype(0) << qsizetype(0);
}

void tst_CyclePlacement::listCycleGivesEachItemItsTurn()
{
    QFETCH(std::vector<milliseconds>, lengths);
    QFETCH(qsizetype, passes);
    QFETCH(qint64, into);
    QFETCH(qint64, cycle);
    QFETCH(qsizetype, item);
    QFETCH(qsizetype, after);
    const std::optional<playback::ListCycle> list = playback::ListCycle::make(lengths, passes);
    QCOMPARE(list.has_value(), cycle >= 0);
    if (!list)
        return;
    QCOMPARE(list->length().count(), cycle);
    QCOMPARE(list->itemAt(milliseconds(into)), item);
    QCOMPARE(list->after(item < 0 ? 0 : item), after);
    // Each turn is where the item is due, and only there; the turns fill the pass end to end.
    milliseconds covered {0};
    for (qsizetype i = 0; i < qsizetype(lengths.size()); ++i) {
        const std::optional<playback::Turn> turn = list->turn(i);
        QCOMPARE(turn.has_value(), lengths[size_t(i)] > 0ms);
        if (!turn)
            continue;
        QCOMPARE(turn->offset, covered);
        QCOMPARE(turn->period, list->length());
        covered += turn->length * turn->passes;
        QCOMPARE(list->itemAt(turn->offset), i);
        QCOMPARE(list->itemAt(covered - 1ms), i);
    }
    QCOMPARE(covered, list->length());
}

void tst_CyclePlacement::aTurnSaysWhereItStands_data()
{
    // Two passes of 300 ms from 1000 ms into a pass of 2000 ms.
    QTest::addColumn<qint64>("into"); // ms into the pass over the list
    QTest::addColumn<qint64>("past"); // ns past it
    QTest::addColumn<qsizetype>("pass"); // -1: not its turn
    QTest::addColumn<qint64>("inPass"); // ms into the item's pass
    QTest::addColumn<qint64>("until"); // ns until the turn begins again
    QTest::newRow("begins") << qint64(1000) << qint64(0) << qsizetype(0) << qint64(0) << 2000 * kMs;
    QTest::newRow("second-pass") << qint64(1450) << qint64(0) << qsizetype(1) << qint64(150)
                                 << qint64(1550) * kMs;
    QTest::newRow("last-millisecond")
        << qint64(1599) << kMs - 1 << qsizetype(1) << qint64(299) << qint64(1400) * kMs + 1;
    QTest::newRow("ended") << qint64(1600) << qint64(0) << qsizetype(-1) << qint64(0)
                           << qint64(1400) * kMs;
    QTest::newRow("before") << qint64(999) << kMs / 2 << qsizetype(-1) << qint64(0) << kMs / 2;
    QTest::newRow("start-of-the-list")
        << qint64(0) << qint64(0) << qsizetype(-1) << qint64(0) << qint64(1000) * kMs;
}

void tst_CyclePlacement::aTurnSaysWhereItStands()
{
    QFETCH(qint64, into);
    QFETCH(qint64, past);
    QFETCH(qsizetype, pass);
    QFETCH(qint64, inPass);
    QFETCH(qint64, until);
    const playback::Turn turn {1000ms, 300ms, 2, 2000ms};
    const std::optional<playback::TurnPoint> at = turn.at(milliseconds(into));
    QCOMPARE(at.has_value(), pass >= 0);
    if (at) {
        QCOMPARE(at->pass, pass);
        QCOMPARE(at->into.count(), inPass);
    }
    QCOMPARE(turn.until({milliseconds(into), nanoseconds(past)}).count(), until);
}

void tst_CyclePlacement::passLengthIsTheDurationsAsPlayed()
{
    playback::FramePlayer player;
    for (const QList<int> &durations : {QList<int> {10, 20, 30}, QList<int> {1, 0, 7},
             QList<int>(300, 2'147'483'647), QList<int> {}}) {
        const pattern::FrameRecords frames = framesOf(durations);
        player.load(frames);
        QCOMPARE(playback::passLength(frames), player.cycleLength());
    }
    QCOMPARE(playback::passLength(framesOf({1, 0, 7})), 11ms);
    std::stop_source stop;
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(pattern::Abandoned,
        playback::passLength(framesOf(QList<int>(10'000, 5)), stop.get_token()));
}

// The timing a reading thread measures places every point as the player's own measuring does.
void tst_CyclePlacement::aTimingMeasuredElsewherePlacesAsOneMeasuredHere()
{
    QList<int> many;
    for (int n = 0; n < 1000; ++n)
        many += 1 + n % 7;
    for (const QList<int> &durations : {QList<int> {10, 20, 30}, QList<int> {1, 0, 7}, many}) {
        const pattern::FrameRecords frames = framesOf(durations);
        const playback::PassTiming timing = playback::passTiming(frames);
        QCOMPARE(timing.length, playback::passLength(frames));
        QCOMPARE(qsizetype(timing.starts.size()),
            (frames.size() + playback::PassTiming::kStartsEvery - 1)
                / playback::PassTiming::kStartsEvery);
        playback::FramePlayer measuring;
        measuring.load(frames);
        playback::FramePlayer given;
        given.load(frames, timing);
        for (milliseconds at {0}; at < timing.length; at += 3ms) {
            const playback::CyclePoint point {at, 0ns};
            QCOMPARE(given.due(point).frame, measuring.due(point).frame);
            QCOMPARE(given.due(point).left, measuring.due(point).left);
        }
    }
    std::stop_source stop;
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(pattern::Abandoned,
        playback::passTiming(framesOf(QList<int>(10'000, 5)), stop.get_token()));
}

// A timing handed over with the list is what placements go by: the list is not decoded again for
// them on the thread that plays it. Here the timing says frame 65 starts at 5 s, which no decoding
// of a hundred 10 ms frames gives.
void tst_CyclePlacement::aGivenTimingIsTaken()
{
    const pattern::FrameRecords frames = framesOf(QList<int>(100, 10));
    playback::FramePlayer player;
    player.load(frames, playback::PassTiming {6000ms, {0ms, 5000ms}});
    QCOMPARE(player.cycleLength(), 6000ms);
    QCOMPARE(player.due({5000ms, 0ns}).frame, 65);
    QCOMPARE(player.due({5005ms, 0ns}).left, 5ms);
    // Without one, it measures: 5 s is past the 1 s the frames last.
    player.load(frames);
    QCOMPARE(player.due({5000ms, 0ns}).frame, 100);
}

QTEST_GUILESS_MAIN(tst_CyclePlacement)
#include "tst_cycleplacement.moc"
