// SPDX-License-Identifier: MIT
// Fades: the crossfade's levels and the moments its bytes change, on times the test gives, and
// the session's fades, crossfades, colours and flashes as the bytes on a pseudo-terminal show them.
#include "pattern/PatternScan.h"
#include "playback/Fades.h"
#include "playback/OutputLevels.h"
#include "session/LampSession.h"
#include "support/Pty.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <set>

using namespace std::chrono_literals;
using playback::Crossfade;
using Clock = Crossfade::Clock;

Q_DECLARE_METATYPE(playback::Levels)

namespace {

const Clock::time_point kStart = Clock::time_point(1h);

playback::Levels all(double level)
{
    return {level, level, level};
}

// Every byte change of a crossfade from its start to its end, as nextChange() finds them: the
// moment and the bytes from then on.
struct Change
{
    Clock::duration at;
    pattern::FrameBytes bytes;
};

std::vector<Change> changesOf(const Crossfade &fade, Clock::duration length)
{
    std::vector<Change> changes;
    Clock::time_point now = kStart;
    pattern::FrameBytes shown = fade.bytesAt(now);
    // Bounded: a byte changes at most 255 times a channel.
    for (int guard = 0; guard < 4 * 256; ++guard) {
        const std::optional<Clock::time_point> next = fade.nextChange(now);
        if (!next)
            break;
        if (*next <= now && *next != kStart + length)
            break; // no progress: the count of changes shows it
        now = *next;
        const pattern::FrameBytes bytes = fade.bytesAt(now);
        if (bytes != shown)
            changes.push_back({now - kStart, bytes});
        shown = bytes;
    }
    return changes;
}

pattern::FrameRecords framesOf(const QByteArray &text)
{
    return pattern::scan(text).frames;
}

// One frame of `duration` ms whose three bytes are `value`.
QByteArray frameOf(int value, int duration)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return '@' + QByteArray::number(duration) + '\n' + channel + channel + channel + '\n';
}

// The frames on a line, three bytes each.
std::vector<pattern::FrameBytes> framesIn(const QByteArray &wire)
{
    std::vector<pattern::FrameBytes> frames;
    for (qsizetype at = 0; at + 3 <= wire.size(); at += 3)
        frames.push_back(
            {std::uint8_t(wire[at]), std::uint8_t(wire[at + 1]), std::uint8_t(wire[at + 2])});
    return frames;
}

// A session on a pseudo-terminal, open, its all-off bytes read.
struct OnAPty
{
    OnAPty() : session(pty.slavePath(), nullptr)
    {
        session.open();
        opening = pty.read(20ms, 2s);
    }

    // The frames that reach the line while the event loop runs, until `done` holds for them
    // (or 20 s, far beyond any fade here, have passed).
    std::vector<pattern::FrameBytes> framesUntil(
        const std::function<bool(const std::vector<pattern::FrameBytes> &)> &done)
    {
        const QDeadlineTimer deadline(20s);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            wire += pty.read(1ms, 5ms);
            std::vector<pattern::FrameBytes> frames = framesIn(wire);
            if (done(frames))
                return frames;
        }
        return framesIn(wire);
    }
    // Until a frame of `bytes` has come.
    std::vector<pattern::FrameBytes> framesUntilOne(const pattern::FrameBytes &bytes)
    {
        return framesUntil([&](const std::vector<pattern::FrameBytes> &frames) {
            return !frames.empty() && frames.back() == bytes;
        });
    }
    // Whether the frames that came end with `bytes`.
    bool cameTo(const pattern::FrameBytes &bytes)
    {
        const std::vector<pattern::FrameBytes> frames = framesUntilOne(bytes);
        return !frames.empty() && frames.back() == bytes;
    }

    Pty pty;
    LampSession session;
    QByteArray opening;
    QByteArray wire;
};

constexpr pattern::FrameBytes kOff {};

pattern::FrameBytes same(int level)
{
    return {std::uint8_t(level), std::uint8_t(level), std::uint8_t(level)};
}

// Each frame's bytes the same a channel, and from one frame to the next they only fall (or,
// rising, only rise).
bool monotonic(const std::vector<pattern::FrameBytes> &frames, bool rising)
{
    for (size_t k = 1; k < frames.size(); ++k) {
        const int before = frames[k - 1][0];
        const int now = frames[k][0];
        if (frames[k][1] != now || frames[k][2] != now)
            return false;
        if (rising ? now < before : now > before)
            return false;
    }
    return true;
}

} // namespace

class TestFades : public QObject
{
    Q_OBJECT

private slots:
    void levelsBetween_data();
    void levelsBetween();
    void everyLevelOnceInOrder_data();
    void everyLevelOnceInOrder();
    void aLongFadeWritesOnlyItsLevels();
    void lateStepsShowEveryLevelInOrder_data();
    void lateStepsShowEveryLevelInOrder();
    void heldFadeStaysThenTakesItsTimeLeft();
    void aStartAheadShowsTheFromSideUntilThen();
    void lengthsRefused_data();
    void lengthsRefused();

    void fadeOutEndsInAllOff();
    void fadeInRisesFromAllOff();
    void withoutFadesEveryFrameIsTheTable();
    void aFadeUnderFastFramesAddsNoFrame();
    void pauseHoldsAFadeWhereItIs();
    void aFadeDuringAFadeStartsFromItsLevel();
    void crossfadeMixesTwoPatternsOnTheirOwnSchedules();
    void colourHoldsUntilAPatternIsPlayed_data();
    void colourHoldsUntilAPatternIsPlayed();
    void liveLevelsShowInFrontAndHandBack();
    void flashBlinksThenGoesBack();
    void bitsLampCuts();
    void syncedFadesBeginOnTheClocksGrain();
};

void TestFades::levelsBetween_data()
{
    QTest::addColumn<playback::Levels>("from");
    QTest::addColumn<playback::Levels>("to");
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<int>("atMs");
    QTest::addColumn<int>("expected");

    QTest::newRow("a cut is its end at once") << all(255) << all(0) << 0 << 0 << 0;
    QTest::newRow("at the start, the from side") << all(255) << all(0) << 1000 << 0 << 255;
    QTest::newRow("halfway") << all(200) << all(100) << 1000 << 500 << 150;
    QTest::newRow("at the end, the to side") << all(255) << all(0) << 1000 << 1000 << 0;
    QTest::newRow("past the end") << all(10) << all(20) << 1000 << 5000 << 20;
    QTest::newRow("rounds half up") << all(0) << all(1) << 1000 << 500 << 1;
    QTest::newRow("below half stays") << all(0) << all(1) << 1000 << 499 << 0;
}

void TestFades::levelsBetween()
{
    QFETCH(playback::Levels, from);
    QFETCH(playback::Levels, to);
    QFETCH(int, lengthMs);
    QFETCH(int, atMs);
    QFETCH(int, expected);
    const Crossfade fade(from, to, kStart, std::chrono::milliseconds(lengthMs));
    QCOMPARE(fade.bytesAt(kStart + std::chrono::milliseconds(atMs)), same(expected));
}

void TestFades::everyLevelOnceInOrder_data()
{
    QTest::addColumn<int>("fromByte");
    QTest::addColumn<int>("toByte");
    QTest::addColumn<double>("gamma");
    QTest::addColumn<int>("lengthMs");

    QTest::newRow("255 to 0 in 1 s") << 255 << 0 << 1.0 << 1000;
    QTest::newRow("0 to 255 in 0.75 s") << 0 << 255 << 1.0 << 750;
    QTest::newRow("one level") << 255 << 254 << 1.0 << 1000;
    QTest::newRow("gamma 2.2, 255 to 0") << 255 << 0 << 2.2 << 1000;
    QTest::newRow("gamma 2.2, 128 to 0") << 128 << 0 << 2.2 << 1000;
}

// A fade of one byte at full brightness on a brightness stage from 1 to 0 (or a byte's level
// to another's): each level it passes shows once, in order, at the moment the straight line
// between the two levels crosses its rounding boundary.
void TestFades::everyLevelOnceInOrder()
{
    QFETCH(int, fromByte);
    QFETCH(int, toByte);
    QFETCH(double, gamma);
    QFETCH(int, lengthMs);
    playback::OutputLevels levels;
    QVERIFY(levels.setGamma(gamma).isEmpty());
    const playback::Levels from = levels.levelsAt(same(fromByte), 1);
    const playback::Levels to = levels.levelsAt(same(toByte), 1);
    const auto length = std::chrono::milliseconds(lengthMs);
    const Crossfade fade(from, to, kStart, length);
    const std::vector<Change> changes = changesOf(fade, length);

    const int first = playback::byteOf(from[0]);
    const int last = playback::byteOf(to[0]);
    QCOMPARE(qsizetype(changes.size()), qsizetype(std::abs(last - first)));
    const int way = last > first ? 1 : -1;
    for (size_t k = 0; k < changes.size(); ++k) {
        const int level = first + way * int(k + 1);
        QCOMPARE(changes[k].bytes, same(level));
        // Due where the line reaches the boundary between this level and the one before.
        const double boundary = level - way * 0.5;
        const double x = (boundary - from[0]) / (to[0] - from[0]);
        const double dueMs = std::clamp(x, 0.0, 1.0) * lengthMs;
        const double atMs = std::chrono::duration<double, std::milli>(changes[k].at).count();
        QVERIFY2(std::abs(atMs - dueMs) < 0.01,
            qPrintable(
                QStringLiteral("level %1 at %2 ms, due %3").arg(level).arg(atMs).arg(dueMs)));
    }
}

void TestFades::aLongFadeWritesOnlyItsLevels()
{
    const Crossfade fade(all(255), all(0), kStart, 60s);
    QCOMPARE(qsizetype(changesOf(fade, 60s).size()), 255);
}

void TestFades::lateStepsShowEveryLevelInOrder_data()
{
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("due");
    QTest::addColumn<int>("next");
    QTest::newRow("a level in 3.9 ms: the one after") << 1000 << 200 << 195 << 199;
    QTest::newRow("rising, the same") << 1000 << 10 << 14 << 11;
    QTest::newRow("a level in 2 ms: the one after") << 510 << 100 << 97 << 99;
    QTest::newRow("faster than the wire: the one due") << 200 << 200 << 150 << 150;
    QTest::newRow("the next level is the one due") << 1000 << 200 << 199 << 199;
}

// A step that wakes late, levels having passed meanwhile, writes the next level rather than
// skipping them, where the fade's levels come no faster than the wire takes them.
void TestFades::lateStepsShowEveryLevelInOrder()
{
    QFETCH(int, lengthMs);
    QFETCH(int, shown);
    QFETCH(int, due);
    QFETCH(int, next);
    const Crossfade fade(all(255), all(0), kStart, std::chrono::milliseconds(lengthMs));
    QCOMPARE(fade.inOrder(same(shown), same(due), playback::kFadeStep), same(next));
}

void TestFades::heldFadeStaysThenTakesItsTimeLeft()
{
    Crossfade fade(all(0), all(200), kStart, 1000ms);
    fade.hold(kStart + 250ms);
    QCOMPARE(fade.bytesAt(kStart + 10s), same(50));
    QVERIFY(!fade.nextChange(kStart + 10s));
    QVERIFY(!fade.over(kStart + 10s));
    QCOMPARE(fade.left(kStart + 10s), Clock::duration(750ms));
    fade.go(kStart + 10s);
    QCOMPARE(fade.bytesAt(kStart + 10s + 375ms), same(125));
    QVERIFY(fade.over(kStart + 10s + 750ms));
}

void TestFades::aStartAheadShowsTheFromSideUntilThen()
{
    const Crossfade fade(all(100), all(0), kStart + 70ms, 100ms);
    QCOMPARE(fade.bytesAt(kStart), same(100));
    const std::optional<Clock::time_point> next = fade.nextChange(kStart);
    QVERIFY(next);
    QVERIFY(*next > kStart + 70ms);
    QVERIFY(*next < kStart + 71ms);
    QCOMPARE(fade.left(kStart), Clock::duration(170ms));
}

void TestFades::lengthsRefused_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<bool>("taken");
    QTest::newRow("0") << 0.0 << true;
    QTest::newRow("an hour") << 3'600'000.0 << true;
    QTest::newRow("over an hour") << 3'600'001.0 << false;
    QTest::newRow("negative") << -1.0 << false;
    QTest::newRow("not a number") << std::nan("") << false;
}

void TestFades::lengthsRefused()
{
    QFETCH(double, ms);
    QFETCH(bool, taken);
    QCOMPARE(playback::fadeRefusal(ms).isEmpty(), taken);
}

void TestFades::fadeOutEndsInAllOff()
{
    OnAPty lamp;
    QSignalSpy faded(&lamp.session, &LampSession::fadedOut);
    lamp.session.play(framesOf(frameOf(255, 60000)));
    lamp.session.tick();
    QVERIFY(lamp.cameTo(same(255)));
    lamp.wire.clear();
    lamp.session.stop(400ms);
    // Stopped at once for whoever asks, while the light fades.
    QCOMPARE(lamp.session.playState(), LampSession::PlayState::Stopped);
    QVERIFY(lamp.session.status().fading);
    QCOMPARE(lamp.session.status().fading.value_or(LampSession::Status::Fading {1}).target, 0.0);
    const std::vector<pattern::FrameBytes> frames = lamp.framesUntilOne(kOff);
    QVERIFY(!frames.empty() && frames.back() == kOff);
    QVERIFY(monotonic(frames, false));
    // Levels between, no more frames than levels, and the all-off once.
    QVERIFY(frames.size() > 20);
    QVERIFY(frames.size() <= 256);
    QCOMPARE(std::count(frames.begin(), frames.end(), kOff), 1);
    QTRY_COMPARE(faded.size(), 1);
    QVERIFY(!lamp.session.status().fading);
}

void TestFades::fadeInRisesFromAllOff()
{
    OnAPty lamp;
    lamp.session.setTransitions({.fadeIn = 300ms});
    lamp.session.play(framesOf(frameOf(200, 60000)));
    lamp.session.tick();
    const std::vector<pattern::FrameBytes> frames = lamp.framesUntilOne(same(200));
    QVERIFY(!frames.empty() && frames.back() == same(200));
    QVERIFY(monotonic(frames, true));
    QVERIFY(frames.size() > 10);
    QVERIFY(frames.front()[0] < 50);
}

void TestFades::withoutFadesEveryFrameIsTheTable()
{
    OnAPty lamp;
    QVERIFY(lamp.session.setBrightness(50).isEmpty());
    QVERIFY(lamp.session.setGamma(2.2).isEmpty());
    lamp.session.play(framesOf(frameOf(255, 2) + frameOf(128, 2) + frameOf(1, 2)));
    lamp.session.tick();
    playback::OutputLevels levels;
    QVERIFY(levels.setBrightness(50).isEmpty());
    QVERIFY(levels.setGamma(2.2).isEmpty());
    const std::vector<pattern::FrameBytes> expected
        = {levels.apply(same(255)), levels.apply(same(128)), levels.apply(same(1))};
    const std::vector<pattern::FrameBytes> frames
        = lamp.framesUntil([](const auto &got) { return got.size() >= 9; });
    for (size_t k = 0; k < 9; ++k)
        QCOMPARE(frames[k], expected[k % 3]);
}

// Under frames of 3 ms every change of level rides on the pattern's own frames: a step of the
// fade between two of them would be a frame the wire has no room for.
void TestFades::aFadeUnderFastFramesAddsNoFrame()
{
    OnAPty lamp;
    lamp.session.play(framesOf(frameOf(200, 3) + frameOf(201, 3)));
    lamp.session.tick();
    QVERIFY(lamp.cameTo(same(201)));
    QSignalSpy shown(&lamp.session, &LampSession::frameShown);
    lamp.wire.clear();
    QVERIFY(lamp.session.setBrightness(0, 300ms).isEmpty());
    QVERIFY(lamp.cameTo(kOff));
    const auto frames = framesIn(lamp.wire);
    QVERIFY(frames.size() > 20);
    QVERIFY2(qsizetype(frames.size()) <= shown.size() + 1,
        qPrintable(QStringLiteral("%1 frames for %2 of the pattern's")
                       .arg(frames.size())
                       .arg(shown.size())));
}

void TestFades::pauseHoldsAFadeWhereItIs()
{
    OnAPty lamp;
    lamp.session.play(framesOf(frameOf(255, 60000)));
    lamp.session.tick();
    lamp.framesUntilOne(same(255));
    QVERIFY(lamp.session.setBrightness(0, 2000ms).isEmpty());
    // Somewhere on the way down.
    lamp.framesUntil([](const auto &frames) { return !frames.empty() && frames.back()[0] < 200; });
    lamp.session.pause();
    QVERIFY(lamp.session.status().fading);
    const std::chrono::milliseconds left = lamp.session.status().fading->left;
    // The level it was held at, then nothing however long it is held.
    QTest::qWait(20);
    lamp.pty.read(20ms, 1s);
    lamp.wire.clear();
    QTest::qWait(300);
    QVERIFY(lamp.pty.read(1ms, 5ms).isEmpty());
    QVERIFY(lamp.session.status().fading);
    QCOMPARE(lamp.session.status().fading->left, left);
    lamp.session.resume();
    const std::vector<pattern::FrameBytes> frames = lamp.framesUntilOne(kOff);
    QVERIFY(!frames.empty() && frames.back() == kOff);
    QVERIFY(monotonic(frames, false));
}

void TestFades::aFadeDuringAFadeStartsFromItsLevel()
{
    OnAPty lamp;
    lamp.session.play(framesOf(frameOf(255, 60000)));
    lamp.session.tick();
    lamp.framesUntilOne(same(255));
    QVERIFY(lamp.session.setBrightness(0, 1000ms).isEmpty());
    lamp.framesUntil([](const auto &frames) { return !frames.empty() && frames.back()[0] < 150; });
    QVERIFY(lamp.session.setBrightness(100, 300ms).isEmpty());
    const std::vector<pattern::FrameBytes> frames = lamp.framesUntilOne(same(255));
    // Down, then up from where it was: no frame jumps.
    for (size_t k = 1; k < frames.size(); ++k)
        QVERIFY2(std::abs(frames[k][0] - frames[k - 1][0]) <= 32,
            qPrintable(QStringLiteral("%1 then %2").arg(frames[k - 1][0]).arg(frames[k][0])));
}

void TestFades::crossfadeMixesTwoPatternsOnTheirOwnSchedules()
{
    OnAPty lamp;
    // The one left alternates 200 and 100 every 7 ms, the new one 0 and 40 every 3 ms.
    lamp.session.play(framesOf(frameOf(200, 7) + frameOf(100, 7)));
    lamp.session.tick();
    lamp.framesUntilOne(same(100));
    lamp.wire.clear();
    lamp.session.load(framesOf(frameOf(0, 3) + frameOf(40, 3)), std::nullopt, 600ms);
    lamp.session.start();
    lamp.session.tick();
    QVERIFY(lamp.session.status().fading);
    QVERIFY(lamp.session.status().fading->crossfade);
    const std::vector<pattern::FrameBytes> frames
        = lamp.framesUntil([&lamp](const auto &) { return !lamp.session.status().fading; });
    // The new pattern's own bytes, alone, once it is over.
    lamp.wire.clear();
    const std::vector<pattern::FrameBytes> after
        = lamp.framesUntil([](const auto &got) { return got.size() >= 40; });
    std::set<int> mixed;
    for (const pattern::FrameBytes &frame : frames)
        if (frame[0] != 0 && frame[0] != 40 && frame[0] != 100 && frame[0] != 200)
            mixed.insert(frame[0]);
    QVERIFY2(mixed.size() > 10, "levels between the two patterns' own");
    for (size_t k = after.size() - 20; k < after.size(); ++k)
        QVERIFY(after[k] == same(0) || after[k] == same(40));
}

void TestFades::colourHoldsUntilAPatternIsPlayed_data()
{
    QTest::addColumn<int>("crossfadeMs");
    QTest::newRow("cuts") << 0;
    QTest::newRow("crossfades") << 200;
}

void TestFades::colourHoldsUntilAPatternIsPlayed()
{
    QFETCH(int, crossfadeMs);
    OnAPty lamp;
    lamp.session.setTransitions({.crossfade = std::chrono::milliseconds(crossfadeMs)});
    lamp.session.play(framesOf(frameOf(10, 2) + frameOf(20, 2)));
    lamp.session.tick();
    lamp.framesUntilOne(same(20));
    lamp.session.hold(pattern::FrameBytes {255, 0, 128});
    lamp.framesUntilOne({255, 0, 128});
    QCOMPARE(lamp.session.status().colour, std::optional(pattern::FrameBytes {255, 0, 128}));
    // The pattern plays on beneath it and writes nothing.
    const qsizetype shown = lamp.session.frameOnLamp();
    QTRY_VERIFY(lamp.session.frameOnLamp() != shown);
    lamp.wire.clear();
    QTest::qWait(50);
    QVERIFY(lamp.pty.read(1ms, 5ms).isEmpty());
    // A reload of the same list leaves the colour; a pattern played ends it.
    lamp.session.load(framesOf(frameOf(10, 2) + frameOf(20, 2)));
    lamp.session.start();
    QTest::qWait(50);
    QVERIFY(lamp.pty.read(1ms, 5ms).isEmpty());
    lamp.session.load(framesOf(frameOf(30, 60000)), std::nullopt, std::nullopt, true);
    lamp.session.start();
    lamp.session.tick();
    QVERIFY(lamp.cameTo(same(30)));
    QVERIFY(!lamp.session.status().colour);
}

void TestFades::liveLevelsShowInFrontAndHandBack()
{
    OnAPty lamp;
    lamp.session.play(framesOf(frameOf(30, 60000)));
    lamp.session.tick();
    QVERIFY(lamp.cameTo(same(30)));
    lamp.session.hold(same(40));
    QVERIFY(lamp.cameTo(same(40)));
    lamp.wire.clear();
    // Faster than the wire takes them: the newest when there is room.
    for (int level = 100; level < 200; ++level)
        lamp.session.showLive(same(level));
    QVERIFY(lamp.cameTo(same(199)));
    QVERIFY(framesIn(lamp.wire).size() <= 3);
    QVERIFY(framesIn(lamp.wire).front()[0] >= 100);
    // A colour asked for meanwhile waits beneath; the end shows it.
    lamp.session.hold(same(50));
    lamp.session.showLive(std::nullopt);
    QVERIFY(lamp.cameTo(same(50)));
    // A stop holds: live levels do not light a dark lamp.
    lamp.session.stop();
    QVERIFY(lamp.cameTo(kOff));
    lamp.wire.clear();
    lamp.session.showLive(same(120));
    QTest::qWait(50);
    QVERIFY(lamp.pty.read(1ms, 5ms).isEmpty());
}

void TestFades::flashBlinksThenGoesBack()
{
    OnAPty lamp;
    lamp.session.play(framesOf(frameOf(30, 60000)));
    lamp.session.tick();
    lamp.framesUntilOne(same(30));
    lamp.wire.clear();
    lamp.session.flash(1200ms);
    // Full, off, full (half a second each, the last cut short), then the pattern's frame.
    const std::vector<pattern::FrameBytes> frames
        = lamp.framesUntil([](const auto &got) { return got.size() >= 4; });
    QCOMPARE(frames.size(), size_t(4));
    QCOMPARE(frames[0], same(255));
    QCOMPARE(frames[1], kOff);
    QCOMPARE(frames[2], same(255));
    QCOMPARE(frames[3], same(30));
}

void TestFades::bitsLampCuts()
{
    OnAPty lamp;
    lamp.session.setLampKind(playback::LampKind::Bits);
    lamp.session.setTransitions({.fadeIn = 500ms, .fadeOut = 500ms, .crossfade = 500ms});
    lamp.session.play(framesOf(frameOf(0b1010'0101, 60000)));
    lamp.session.tick();
    QCOMPARE(framesIn(lamp.pty.read(20ms, 2s)), std::vector {same(0b1010'0101)});
    lamp.session.stop();
    QCOMPARE(framesIn(lamp.pty.read(20ms, 2s)), std::vector {kOff});
}

void TestFades::syncedFadesBeginOnTheClocksGrain()
{
    // Two players on one clock, told 80 ms apart (the clock says so): their fades end together.
    const playback::CycleEpoch epoch {std::chrono::seconds(1'700'000'000)};
    TestClock clock(WallClock::Time(epoch) + 10ms);
    OnAPty first;
    OnAPty second;
    for (OnAPty *lamp : {&first, &second}) {
        lamp->session.setClockLock(epoch, &clock);
        lamp->session.play(framesOf(frameOf(255, 60000)));
        lamp->framesUntilOne(same(255));
    }
    QVERIFY(first.session.setBrightness(0, 1000ms).isEmpty());
    QVERIFY(first.session.status().fading);
    const auto firstEnds = clock.now() + first.session.status().fading->left;
    clock.moveTo(WallClock::Time(epoch) + 90ms);
    QVERIFY(second.session.setBrightness(0, 1000ms).isEmpty());
    QVERIFY(second.session.status().fading);
    const auto secondEnds = clock.now() + second.session.status().fading->left;
    // Without the grain they would end 80 ms apart.
    QVERIFY2(std::chrono::abs(firstEnds - secondEnds) < 40ms,
        qPrintable(
            QStringLiteral("%1 ms apart")
                .arg(std::chrono::duration<double, std::milli>(firstEnds - secondEnds).count())));
    QVERIFY(firstEnds - (WallClock::Time(epoch) + 10ms) > 1000ms);
}

QTEST_GUILESS_MAIN(TestFades)
#include "tst_fades.moc"
