// SPDX-License-Identifier: MIT
// The lamp session on pseudo-terminals: the life of playing on a lamp that the window and
// lamp-play share, from the all-off bytes at the open to those at the close, through new lists,
// a device missing at the start and one lost while it plays, the commands on it (pause, resume,
// stop, the output levels and the status), and play locked to a wall clock of the test's own.
#include "pattern/PatternScan.h"
#include "session/LampSession.h"
#include "support/Playing.h"
#include "support/Pty.h"
#include "support/StableName.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <thread>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using WallTime = WallClock::Time;

namespace {

pattern::FrameRecords framesOf(const QByteArray &text)
{
    return pattern::scan(text).frames;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

// Frames of 2 ms whose three bytes are 1, 2 and 3.
const QByteArray kFast = "@2\n1\n1\n1\n\n@2\n10\n10\n10\n\n@2\n11\n11\n11\n";
// Five frames of 200 ms; frame k sends k, k, k.
const QByteArray kCountingFrames = "@200\n1\n1\n1\n\n@200\n10\n10\n10\n\n@200\n11\n11\n11\n\n"
                                   "@200\n100\n100\n100\n\n@200\n101\n101\n101\n";

// Plays until more than a few frames have reached the line; false if none came.
bool framesArrive(Pty &pty)
{
    QByteArray wire;
    const QDeadlineTimer deadline(5s);
    while (wire.size() <= 30 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        wire += pty.read(1ms, 50ms);
    }
    return wire.size() > 30;
}

// One frame of `duration` ms whose three bytes are value.
QByteArray frameOf(int value, int duration)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return '@' + QByteArray::number(duration) + '\n' + channel + channel + channel + '\n';
}

// The three bytes of a frame whose bytes are all value.
QByteArray threeOf(int value)
{
    return QByteArray(3, char(value));
}

// What a tick sends for a frame of value at the session's levels.
QByteArray sentFor(LampSession &session, Pty &pty, int value)
{
    session.load(framesOf(frameOf(value, 10)));
    session.tick();
    return pty.read(1ms, 1s);
}

// Placed on the clock: a long frame, a short one a step of 500 ms can jump over, a long one.
const QByteArray kAroundAShortFrame = frameOf(1, 60000) + frameOf(2, 300) + frameOf(3, 60000);
constexpr milliseconds kAroundCycle {120300};
// 2023-11-14 22:13:20 UTC.
const playback::CycleEpoch kEpoch {std::chrono::seconds(1'700'000'000)};

// When, on the wall clock, this far into a pass some passes after kEpoch.
WallTime atInto(std::chrono::nanoseconds into, int passes = 3)
{
    return WallTime(kEpoch) + passes * kAroundCycle + into;
}

// The frames told as shown, by number.
QList<qsizetype> numbers(const QSignalSpy &shown)
{
    QList<qsizetype> frames;
    for (const QList<QVariant> &signal : shown)
        frames += signal.constFirst().value<qsizetype>();
    return frames;
}

// A session on a pseudo-terminal, locked to a test clock that stands at `now` (and placed in
// `turn` when given), opened: the all-off bytes of opening are still on the line.
struct OnTheClock
{
    explicit OnTheClock(WallTime now, std::optional<playback::Turn> turn = std::nullopt)
        : clock(now), session(pty.slavePath(), nullptr), shown(&session, &LampSession::frameShown)
    {
        session.setClockLock(kEpoch, &clock);
        session.setTurn(turn);
        session.open();
    }

    Pty pty;
    TestClock clock;
    LampSession session;
    QSignalSpy shown;
};

} // namespace

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void openAndCloseSwitchTheLampsOff_data();
    void openAndCloseSwitchTheLampsOff();
    void destroyedWhileOpenSwitchesOff();
    void playStartsAtFrameOneAfterTheIntervalInForce_data();
    void playStartsAtFrameOneAfterTheIntervalInForce();
    void playReplacesTheListFromFrameOne();
    void rewindKeepsTheListFromFrameOne();
    void ticksTellTheFrameShown();
    void cycleLimitHoldsTheLastFrameThenTells();
    void missingDeviceIsWaitedFor();
    void lostDeviceIsPlayedOnWhenBack();
    void pauseHoldsTheFrame();
    void resumePlaysTheRestOfTheFrameThenTheNext();
    void aLoadWhilePausedStaysPaused();
    void stopSwitchesOffUntilPlayedAgain_data();
    void stopSwitchesOffUntilPlayedAgain();
    void defaultLevelsSendTheFilesBytes_data();
    void defaultLevelsSendTheFilesBytes();
    void levelsFollowTheFormula_data();
    void levelsFollowTheFormula();
    void allOffStaysZeroAtAnyLevel();
    void levelsApplyFromTheNextFrameWritten();
    void aDeviceBackGetsTheFrameAtTheNewLevel();
    void invalidLevelsAreRefused_data();
    void invalidLevelsAreRefused();
    void statusTellsWhatPlays();
    void statusDecodesNothing_data();
    void statusDecodesNothing();
    void clockLockJoinsTheFrameDueNow_data();
    void clockLockJoinsTheFrameDueNow();
    void aTimingGivenWithTheListPlacesIt();
    void aStepOfTheClockPlacesAtOnce_data();
    void aStepOfTheClockPlacesAtOnce();
    void aTurnIsPlacedInTheListsCycle_data();
    void aTurnIsPlacedInTheListsCycle();
    void resumeJoinsTheFrameDueNow();
    void aDeviceBackJoinsTheFrameDueNow();
    void aStallPlacesAgain();
};

void tst_Session::openAndCloseSwitchTheLampsOff_data()
{
    QTest::addColumn<bool>("play");
    QTest::newRow("nothing-played") << false;
    QTest::newRow("while-playing") << true;
}

void tst_Session::openAndCloseSwitchTheLampsOff()
{
    QFETCH(bool, play);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    QSignalSpy changes(&session, &LampSession::linkChanged);
    QCOMPARE(session.open(), LampLink::State::Open);
    QVERIFY(session.lineOpen());
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
    if (play) {
        session.play(framesOf(kFast));
        session.setFrameInterval(FrameTimer::kMinInterval);
        QVERIFY(framesArrive(pty));
    }

    session.close();
    QVERIFY(!session.lineOpen());
    QVERIFY(!(session.playState() == LampSession::PlayState::Playing));
    QTest::qWait(20); // no tick may follow the all-off bytes
    const QByteArray tail = pty.read();
    QCOMPARE(tail.right(3), QByteArray(3, '\0'));
    QCOMPARE(tail.size() % 3, 0);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).value<LampLink::State>(), LampLink::State::Open);
    QCOMPARE(changes.at(1).at(0).value<LampLink::State>(), LampLink::State::Closed);
}

void tst_Session::destroyedWhileOpenSwitchesOff()
{
    Pty pty;
    {
        LampSession session(pty.slavePath(), nullptr);
        session.open();
        session.play(framesOf(kFast));
        session.tick();
    }
    QCOMPARE(pty.read(), QByteArray("\0\0\0\x01\x01\x01\0\0\0", 9));
}

void tst_Session::playStartsAtFrameOneAfterTheIntervalInForce_data()
{
    QTest::addColumn<int>("framesBefore"); // frames of a list before, shown by hand
    QTest::addColumn<bool>("playingBefore"); // that list still plays on the timer
    QTest::addColumn<milliseconds>("interval"); // the one in force at the new list
    // Before any frame, the timer's own first interval.
    QTest::newRow("first-list") << 0 << false << FrameTimer::kInitialInterval;
    // After frames, the duration of the frame shown last: a new list does not reset it.
    QTest::newRow("after-a-frame-of-120-ms") << 1 << false << 120ms;
    QTest::newRow("after-a-frame-of-90-ms") << 2 << false << 90ms;
    // A list that plays: the schedule starts afresh, its next tick does not play the new list.
    QTest::newRow("while-a-list-plays") << 2 << true << 400ms;
}

void tst_Session::playStartsAtFrameOneAfterTheIntervalInForce()
{
    QFETCH(int, framesBefore);
    QFETCH(bool, playingBefore);
    QFETCH(milliseconds, interval);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    QVERIFY(!(session.playState() == LampSession::PlayState::Playing)); // off until the first list
    QCOMPARE(session.frameNumber(), 0);
    if (framesBefore > 0) {
        session.load(framesOf("@120\n1\n1\n1\n\n@90\n10\n10\n10\n\n@400\n11\n11\n11\n"));
        for (int tick = 0; tick < framesBefore; ++tick)
            session.tick();
    }
    if (playingBefore) {
        session.start();
        QSignalSpy before(&session, &LampSession::frameShown);
        QVERIFY(before.wait());
        QCOMPARE(session.frameInterval(), interval);
        // The new list comes early in frame 3, the next tick of the old one 360 ms away.
        QTest::qWait(40);
    }
    pty.read(1ms, 1ms);

    QElapsedTimer sincePlay;
    QList<qsizetype> shown;
    qint64 firstAfter = -1; // when the first tick of the new list played, since play()
    connect(&session, &LampSession::frameShown, this, [&](qsizetype n) {
        if (shown.isEmpty())
            firstAfter = sincePlay.elapsed();
        shown += n;
    });
    sincePlay.start();
    session.play(framesOf("@40\n111\n0\n0\n\n@40\n0\n111\n0\n"));
    QVERIFY((session.playState() == LampSession::PlayState::Playing));
    QCOMPARE(session.frameInterval(), interval);
    QCOMPARE(session.frameNumber(), 1);
    QTRY_VERIFY(!shown.isEmpty());
    qInfo("first frame %lld ms after play() with %lld ms in force", firstAfter,
        static_cast<long long>(interval.count()));
    // A lower bound only: a timer never fires early, but a busy machine may make it late.
    QVERIFY2(firstAfter >= interval.count(), qPrintable(QString::number(firstAfter)));
    QCOMPARE(shown.constFirst(), 1);
    QCOMPARE(pty.read().left(3), bytes({7, 0, 0}));
    session.close();
}

void tst_Session::playReplacesTheListFromFrameOne()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    session.play(framesOf("@10\n1\n1\n1\n\n@10\n10\n10\n10\n"));
    session.halt(); // ticks by hand
    session.tick();
    session.play(framesOf("@10\n111\n0\n0\n\n@10\n0\n111\n0\n"));
    QCOMPARE(session.frames().size(), 2);
    QCOMPARE(session.frameNumber(), 1);
    session.halt();
    session.tick();
    session.tick();
    QCOMPARE(pty.read(), bytes({1, 1, 1, 7, 0, 0, 0, 7, 0}));
    session.close();
}

void tst_Session::rewindKeepsTheListFromFrameOne()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    session.play(framesOf("@10\n1\n1\n1\n\n@10\n10\n10\n10\n\n@10\n11\n11\n11\n"));
    session.halt();
    session.tick();
    session.tick();
    session.rewind();
    QVERIFY(!(session.playState() == LampSession::PlayState::Playing)); // until start()
    session.start();
    QVERIFY((session.playState() == LampSession::PlayState::Playing));
    session.halt();
    session.tick();
    QCOMPARE(pty.read(), bytes({1, 1, 1, 2, 2, 2, 1, 1, 1}));
    session.close();
}

void tst_Session::ticksTellTheFrameShown()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    QSignalSpy shown(&session, &LampSession::frameShown);
    session.tick(); // no list yet: nothing shown, nothing told
    session.load(framesOf("# none\n"));
    session.tick();
    QCOMPARE(shown.count(), 0);

    session.load(framesOf("@10\n1\n1\n1\n\n@10\n10\n10\n10\n"));
    for (int tick = 0; tick < 3; ++tick)
        session.tick();
    session.show(2); // by number: what plays does not move, and nothing is told
    QCOMPARE(shown.count(), 3);
    QList<qsizetype> frames;
    for (const QList<QVariant> &signal : std::as_const(shown))
        frames += signal.constFirst().value<qsizetype>();
    QCOMPARE(frames, (QList<qsizetype> {1, 2, 1}));
    QCOMPARE(session.frameNumber(), 2);
    session.close();
}

void tst_Session::cycleLimitHoldsTheLastFrameThenTells()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    session.setCycleLimit(2);
    QSignalSpy played(&session, &LampSession::cyclesPlayed);
    session.load(framesOf("@10\n1\n1\n1\n\n@10\n10\n10\n10\n"));
    for (int tick = 0; tick < 4; ++tick)
        session.tick();
    QCOMPARE(played.count(), 0);
    // The tick after the last frame's duration starts no third pass.
    session.tick();
    QCOMPARE(played.count(), 1);
    QCOMPARE(pty.read(), bytes({1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}));
    session.close();
}

void tst_Session::missingDeviceIsWaitedFor()
{
    StableName name; // leads nowhere yet
    Pty pty;
    LampSession session(name.path(), nullptr);
    QSignalSpy changes(&session, &LampSession::linkChanged);
    QCOMPARE(session.open(), LampLink::State::Missing);
    QCOMPARE(session.status().link, LampLink::State::Missing);
    session.play(framesOf("@2\n1\n1\n1\n"));

    // Waiting plays on, answers events and costs next to nothing.
    const double share = playing::cpuShareWhileRunning(1000ms);
    qInfo("CPU share while waiting for a missing device: %.1f %%", share * 100);
    QVERIFY2(share < 0.5, qPrintable(QString::number(share)));
    // Still waiting: every try so far found nothing, and nothing was queued for the device.
    QCOMPARE(session.link().state(), LampLink::State::Missing);
    QVERIFY(!session.lineOpen());

    // It appears: set up as at start (all-off first), then the frames.
    QVERIFY(name.pointAt(pty.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(session.link().state(), LampLink::State::Open, 5000);
    QByteArray wire;
    QTRY_VERIFY((wire += pty.read(1ms, 20ms)).size() >= 9);
    QVERIFY(wire.startsWith(QByteArray("\0\0\0\x01\x01\x01", 6)));
    session.close();
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.at(0).at(0).value<LampLink::State>(), LampLink::State::Missing);
    QCOMPARE(changes.at(1).at(0).value<LampLink::State>(), LampLink::State::Open);
}

void tst_Session::lostDeviceIsPlayedOnWhenBack()
{
    StableName name;
    auto before = std::make_unique<Pty>();
    QVERIFY(name.pointAt(before->slavePath()));
    LampSession session(name.path(), nullptr);
    QCOMPARE(session.open(), LampLink::State::Open);
    session.play(framesOf(kCountingFrames));
    qsizetype shownLast = 0;
    connect(&session, &LampSession::frameShown, this, [&shownLast](qsizetype n) { shownLast = n; });
    QByteArray wire;
    QTRY_VERIFY((wire += before->read(1ms, 20ms)).size() >= 9);

    before.reset(); // the cable is pulled, and the device's name goes with it
    name.remove();
    QTRY_COMPARE(session.link().state(), LampLink::State::Lost);
    // Still playing, in time, to nobody, and without spinning: a busy loop would use it all.
    const qsizetype frame = session.frameNumber();
    const double share = playing::cpuShareWhileRunning(500ms);
    qInfo("CPU share while the device was lost: %.1f %%", share * 100);
    QVERIFY2(share < 0.5, qPrintable(QString::number(share)));
    QVERIFY(session.frameNumber() != frame);

    // Plugged in again under a new device: each frame that arrives is the one due then, starting
    // with the one playing when it came back.
    Pty after;
    QElapsedTimer plugged;
    plugged.start();
    QVERIFY(name.pointAt(after.slavePath()));
    wire.clear();
    qint64 firstFrame = -1;
    const QDeadlineTimer deadline(10s);
    while (wire.size() < qsizetype {5} * 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray got = after.read(1ms, 20ms);
        if (got.isEmpty())
            continue;
        if (firstFrame < 0)
            firstFrame = plugged.elapsed();
        wire += got;
        QCOMPARE(int(wire.back()), int(shownLast));
    }
    qInfo("first frame %lld ms after the device was back", firstFrame);
    QVERIFY(wire.size() >= qsizetype {5} * 3);
    QVERIFY(playing::wholeEqualFrames(wire));
    QVERIFY(wire[0] != '\0'); // no all-off in between
    QCOMPARE(session.link().state(), LampLink::State::Open);

    session.close();
    wire += after.read();
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
}

void tst_Session::pauseHoldsTheFrame()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    session.setFrameInterval(FrameTimer::kMinInterval);
    session.play(framesOf(frameOf(1, 20) + frameOf(2, 20) + frameOf(3, 20)));
    QSignalSpy shown(&session, &LampSession::frameShown);
    QTRY_VERIFY(shown.count() >= 2);
    session.pause();
    const qsizetype ticks = shown.count();
    const qsizetype held = shown.constLast().constFirst().value<qsizetype>();
    const QByteArray before = pty.read(20ms, 1s);
    QVERIFY(before.endsWith(threeOf(int(held))));

    // Ten frames' time and more: not a byte, not a tick, and the frame stays the one shown.
    QTest::qWait(250);
    QCOMPARE(pty.read(1ms, 1ms), QByteArray());
    QCOMPARE(shown.count(), ticks);
    const LampSession::Status status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Paused);
    QCOMPARE(status.frame, held);
    QVERIFY(!(session.playState() == LampSession::PlayState::Playing));
    session.pause(); // a second pause changes nothing
    QCOMPARE(session.status().state, LampSession::PlayState::Paused);
    session.close();
    QCOMPARE(pty.read(), threeOf(0));
}

void tst_Session::resumePlaysTheRestOfTheFrameThenTheNext()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    constexpr milliseconds kFrame {200};
    session.setFrameInterval(FrameTimer::kMinInterval);
    QList<qsizetype> shown;
    QList<qint64> shownAt; // since the list was played
    QElapsedTimer clock;
    connect(&session, &LampSession::frameShown, this, [&](qsizetype n) {
        shown += n;
        shownAt += clock.elapsed();
    });
    clock.start();
    session.play(framesOf(frameOf(1, 200) + frameOf(2, 200) + frameOf(3, 200) + frameOf(4, 200)));
    QTRY_COMPARE(shown.size(), 2);
    QTest::qWait(50);
    session.pause();
    // Frame 2 was due 2 ms and 200 ms after the play at the earliest: this much of it is left at
    // least (a tick is never early, so a late one only leaves more).
    const qint64 leftAtLeast = 2 + kFrame.count() + kFrame.count() - clock.elapsed();
    QTest::qWait(300); // longer than the frame: the old schedule is over
    QCOMPARE(shown.size(), 2);

    const qint64 resumed = clock.elapsed();
    session.resume();
    QCOMPARE(session.status().state, LampSession::PlayState::Playing);
    QTRY_COMPARE(shown.size(), 4);
    session.halt();
    qInfo("paused with at least %lld ms left; frame 3 %lld ms and frame 4 %lld ms after resume()",
        leftAtLeast, shownAt[2] - resumed, shownAt[3] - resumed);
    // No frame skipped or played twice, and each after its time at the earliest: the rest of
    // frame 2, then all of frame 3 on the new schedule.
    QCOMPARE(shown, (QList<qsizetype> {1, 2, 3, 4}));
    QVERIFY2(shownAt[2] - resumed >= leftAtLeast, qPrintable(QString::number(shownAt[2])));
    QVERIFY2(shownAt[3] - resumed >= leftAtLeast + kFrame.count(),
        qPrintable(QString::number(shownAt[3])));
    QCOMPARE(pty.read(), threeOf(1) + threeOf(2) + threeOf(3) + threeOf(4));
    session.resume(); // not paused, and the frames stand: from frame 1
    QCOMPARE(session.frameNumber(), 1);
    session.close();
}

void tst_Session::aLoadWhilePausedStaysPaused()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    session.setFrameInterval(FrameTimer::kMinInterval);
    QSignalSpy shown(&session, &LampSession::frameShown);
    session.play(framesOf(frameOf(1, 200) + frameOf(2, 200)));
    QTRY_COMPARE(shown.count(), 1);
    session.pause();
    session.load(framesOf(frameOf(10, 200) + frameOf(11, 200)));
    // The lamp holds frame 1 of the list before, and nothing moves.
    QCOMPARE(session.status().state, LampSession::PlayState::Paused);
    QCOMPARE(session.status().frames, 2);
    QTest::qWait(300); // longer than the held frame: its old schedule is over
    QCOMPARE(shown.count(), 1);
    QCOMPARE(pty.read(), threeOf(0) + threeOf(1));
    // The rest of the held frame's time, then the new list from its frame 1.
    session.resume();
    QTRY_VERIFY(shown.count() >= 3);
    session.halt();
    QCOMPARE(shown.at(1).at(0).value<qsizetype>(), 1);
    QCOMPARE(shown.at(2).at(0).value<qsizetype>(), 2);
    QVERIFY(pty.read().startsWith(threeOf(10) + threeOf(11)));
    session.close();
}

void tst_Session::stopSwitchesOffUntilPlayedAgain_data()
{
    QTest::addColumn<QString>("again");
    QTest::addColumn<bool>("paused"); // stopped while paused
    QTest::newRow("resume") << "resume" << false;
    QTest::newRow("play") << "play" << false;
    QTest::newRow("start") << "start" << false;
    QTest::newRow("resume-after-pause") << "resume" << true;
}

void tst_Session::stopSwitchesOffUntilPlayedAgain()
{
    QFETCH(QString, again);
    QFETCH(bool, paused);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    session.setBrightness(50); // all-off is all-off at any level
    session.setFrameInterval(FrameTimer::kMinInterval);
    session.play(framesOf(kFast));
    QVERIFY(framesArrive(pty));
    if (paused)
        session.pause();

    session.stop();
    QByteArray wire = pty.read(20ms, 1s);
    QVERIFY(wire.endsWith(threeOf(0)));
    QCOMPARE(wire.size() % 3, 0);
    QTest::qWait(100); // fifty frames' time: silence
    QCOMPARE(pty.read(1ms, 1ms), QByteArray());
    QVERIFY(session.lineOpen());
    LampSession::Status status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Stopped);
    QCOMPARE(status.frame, 0);
    QCOMPARE(status.link, LampLink::State::Open);

    QSignalSpy shown(&session, &LampSession::frameShown);
    if (again == u"resume")
        session.resume();
    else if (again == u"play")
        session.play(session.frames());
    else
        session.start();
    QTRY_VERIFY(shown.count() >= 2);
    QCOMPARE(shown.at(0).at(0).value<qsizetype>(), 1);
    QCOMPARE(shown.at(1).at(0).value<qsizetype>(), 2);
    wire = pty.read(1ms, 1s);
    QVERIFY(wire.startsWith(threeOf(1) + threeOf(1))); // 1 and 2 at 50 %
    session.close();
}

void tst_Session::defaultLevelsSendTheFilesBytes_data()
{
    QTest::addColumn<bool>("changedBack");
    QTest::newRow("defaults") << false;
    QTest::newRow("set-and-set-back") << true;
}

void tst_Session::defaultLevelsSendTheFilesBytes()
{
    QFETCH(bool, changedBack);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    if (changedBack) {
        QVERIFY(session.setBrightness(37).isEmpty());
        QVERIFY(session.setGamma(2.2).isEmpty());
        QVERIFY(session.setBrightness(100).isEmpty());
        QVERIFY(session.setGamma(1.0).isEmpty());
    }
    QByteArray text;
    QByteArray expected;
    for (int value = 0; value <= 255; ++value) {
        text += frameOf(value, 10);
        expected += threeOf(value);
    }
    session.load(framesOf(text));
    for (int value = 0; value <= 255; ++value)
        session.tick();
    QCOMPARE(pty.read(), expected);
    session.close();
}

void tst_Session::levelsFollowTheFormula_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<double>("gamma");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("sent"); // round(255 * P/100 * (value/255)^G)
    QTest::newRow("half-of-255") << 50.0 << 1.0 << 255 << 128; // 127.5, rounded up
    QTest::newRow("half-of-100") << 50.0 << 1.0 << 100 << 50;
    QTest::newRow("quarter-of-100") << 25.0 << 1.0 << 100 << 25;
    QTest::newRow("fraction-of-a-percent") << 37.5 << 1.0 << 200 << 75;
    QTest::newRow("zero-percent") << 0.0 << 1.0 << 255 << 0;
    QTest::newRow("zero-percent-gamma-2.2") << 0.0 << 2.2 << 255 << 0;
    QTest::newRow("full-gamma-2.2-top") << 100.0 << 2.2 << 255 << 255;
    QTest::newRow("full-gamma-2.2-middle") << 100.0 << 2.2 << 128 << 56; // 55.98
    QTest::newRow("full-gamma-2.2-bottom") << 100.0 << 2.2 << 1 << 0; // 0.0013
    QTest::newRow("half-gamma-2.2") << 50.0 << 2.2 << 200 << 75; // 74.71
    QTest::newRow("gamma-0.5") << 100.0 << 0.5 << 64 << 128; // 127.75
    QTest::newRow("gamma-0.1-lifts-1") << 100.0 << 0.1 << 1 << 147; // 146.52
    QTest::newRow("gamma-5") << 100.0 << 5.0 << 254 << 250; // 250.04
    QTest::newRow("both") << 75.0 << 1.8 << 77 << 22; // 22.16
    QTest::newRow("zero-stays-zero-at-gamma-0.1") << 100.0 << 0.1 << 0 << 0;
}

void tst_Session::levelsFollowTheFormula()
{
    QFETCH(double, percent);
    QFETCH(double, gamma);
    QFETCH(int, value);
    QFETCH(int, sent);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    QCOMPARE(session.setBrightness(percent), QString());
    QCOMPARE(session.setGamma(gamma), QString());
    QCOMPARE(sentFor(session, pty, value), threeOf(sent));
    // The list keeps the file's bytes: back at the defaults, the same frame is sent as it reads.
    session.setBrightness(100);
    session.setGamma(1);
    session.rewind();
    session.tick();
    QCOMPARE(pty.read(1ms, 1s), threeOf(value));
    session.close();
}

void tst_Session::allOffStaysZeroAtAnyLevel()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    QCOMPARE(session.setGamma(0.1), QString()); // lifts every byte but 0 to 147 or more
    session.open();
    QCOMPARE(pty.read(), threeOf(0));
    QCOMPARE(sentFor(session, pty, 0), threeOf(0));
    QCOMPARE(sentFor(session, pty, 1), threeOf(147));
    session.stop();
    QCOMPARE(pty.read(), threeOf(0));
    session.close();
    QCOMPARE(pty.read(), threeOf(0));
}

void tst_Session::levelsApplyFromTheNextFrameWritten()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    session.load(framesOf(frameOf(255, 10) + frameOf(100, 10)));
    session.tick();
    session.start();
    session.pause();
    // The frame on the lamp is not written again for a new level.
    QCOMPARE(session.setBrightness(50), QString());
    QCOMPARE(pty.read(20ms, 1s), threeOf(255));
    session.resume();
    session.halt();
    session.tick();
    QCOMPARE(pty.read(), threeOf(50));
    session.close();
}

void tst_Session::aDeviceBackGetsTheFrameAtTheNewLevel()
{
    StableName name;
    auto before = std::make_unique<Pty>();
    QVERIFY(name.pointAt(before->slavePath()));
    LampSession session(name.path(), nullptr);
    QCOMPARE(session.open(), LampLink::State::Open);
    session.load(framesOf(frameOf(255, 60000))); // a long frame: the device is back within it
    session.tick();
    QCOMPARE(before->read(), threeOf(0) + threeOf(255));

    before.reset();
    name.remove();
    QTRY_COMPARE(session.link().state(), LampLink::State::Lost);
    QCOMPARE(session.status().link, LampLink::State::Lost);
    QCOMPARE(session.setBrightness(50), QString());
    Pty after;
    QVERIFY(name.pointAt(after.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(session.link().state(), LampLink::State::Open, 5000);
    QCOMPARE(after.read(), threeOf(128));
    session.close();
}

void tst_Session::invalidLevelsAreRefused_data()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    QTest::addColumn<QString>("level");
    QTest::addColumn<double>("value");
    QTest::newRow("brightness-below-0") << "brightness" << -1.0;
    QTest::newRow("brightness-just-below-0") << "brightness" << -0.001;
    QTest::newRow("brightness-above-100") << "brightness" << 100.5;
    QTest::newRow("brightness-nan") << "brightness" << nan;
    QTest::newRow("brightness-infinite") << "brightness" << infinity;
    QTest::newRow("gamma-0") << "gamma" << 0.0;
    QTest::newRow("gamma-below-0.1") << "gamma" << 0.09;
    QTest::newRow("gamma-above-5") << "gamma" << 5.01;
    QTest::newRow("gamma-negative") << "gamma" << -2.2;
    QTest::newRow("gamma-nan") << "gamma" << nan;
    QTest::newRow("gamma-infinite") << "gamma" << infinity;
}

void tst_Session::invalidLevelsAreRefused()
{
    QFETCH(QString, level);
    QFETCH(double, value);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    pty.read();
    QCOMPARE(session.setBrightness(50), QString());
    QCOMPARE(session.setGamma(2.2), QString());

    const QString why
        = level == u"brightness" ? session.setBrightness(value) : session.setGamma(value);
    QVERIFY2(why.contains(level), qPrintable(why));
    const LampSession::Status status = session.status();
    QCOMPARE(status.brightness, 50.0);
    QCOMPARE(status.gamma, 2.2);
    QCOMPARE(sentFor(session, pty, 200), threeOf(75)); // as at 50 % and 2.2
    session.close();
}

void tst_Session::statusTellsWhatPlays()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    LampSession::Status status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Stopped);
    QCOMPARE(status.link, LampLink::State::Closed);
    QCOMPARE(status.device, pty.slavePath());
    QCOMPARE(status.brightness, 100.0);
    QCOMPARE(status.gamma, 1.0);

    session.open();
    session.resume(); // nothing to play yet
    status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Stopped);
    QCOMPARE(status.link, LampLink::State::Open);
    QCOMPARE(status.frames, 0);
    QCOMPARE(status.cycleLength, 0ms);

    // Durations as played: 1 ms is played for 2.
    session.play(framesOf(frameOf(1, 10) + frameOf(2, 20) + frameOf(3, 1)));
    // Asked as known, nothing is measured: 0 until a length measured elsewhere is given.
    QCOMPARE(session.status(LampSession::Cycle::AsKnown).cycleLength, 0ms);
    QCOMPARE(session.status(LampSession::Cycle::AsKnown).frames, 3);
    session.knowCycleLength(32ms);
    QCOMPARE(session.status(LampSession::Cycle::AsKnown).cycleLength, 32ms);
    session.pause();
    session.setBrightness(40);
    session.setGamma(1.5);
    status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Paused);
    QCOMPARE(status.frame, 0); // paused before the first frame
    QCOMPARE(status.frames, 3);
    QCOMPARE(status.cycleLength, 32ms);
    QCOMPARE(status.brightness, 40.0);
    QCOMPARE(status.gamma, 1.5);

    session.resume();
    session.halt();
    for (int tick = 0; tick < 5; ++tick)
        session.tick();
    session.start();
    status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Playing);
    QCOMPARE(status.frame, 2);
    QCOMPARE(status.loops, 1);

    session.stop();
    status = session.status();
    QCOMPARE(status.state, LampSession::PlayState::Stopped);
    QCOMPARE(status.frame, 0);
    QCOMPARE(status.loops, 0);
    QCOMPARE(status.frames, 3);
    session.pause(); // nothing on the lamp to hold
    QCOMPARE(session.status().state, LampSession::PlayState::Stopped);

    session.close();
    QCOMPARE(session.status().link, LampLink::State::Closed);
}

void tst_Session::statusDecodesNothing_data()
{
    QTest::addColumn<std::optional<std::chrono::milliseconds>>("given"); // with the list
    QTest::addColumn<std::optional<std::chrono::milliseconds>>("known"); // measured elsewhere
    QTest::addColumn<LampSession::Cycle>("cycle");
    QTest::addColumn<std::chrono::milliseconds>("told");
    // The frames add up to 32 ms as played (1 ms is played for 2); 99 ms is a length no
    // decoding of them gives.
    using Length = std::optional<std::chrono::milliseconds>;
    QTest::newRow("fresh-list-unknown")
        << Length() << Length() << LampSession::Cycle::AsKnown << 0ms;
    QTest::newRow("given-with-the-list")
        << Length(99ms) << Length() << LampSession::Cycle::AsKnown << 99ms;
    QTest::newRow("known-later") << Length() << Length(99ms) << LampSession::Cycle::AsKnown << 99ms;
    QTest::newRow("measured-when-asked")
        << Length() << Length() << LampSession::Cycle::Measured << 32ms;
    QTest::newRow("measured-is-not-redone")
        << Length(99ms) << Length() << LampSession::Cycle::Measured << 99ms;
}

void tst_Session::statusDecodesNothing()
{
    QFETCH(std::optional<std::chrono::milliseconds>, given);
    QFETCH(std::optional<std::chrono::milliseconds>, known);
    QFETCH(LampSession::Cycle, cycle);
    QFETCH(std::chrono::milliseconds, told);
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    session.open();
    session.play(framesOf(frameOf(1, 10) + frameOf(2, 20) + frameOf(3, 1)),
        given ? std::make_optional(playback::PassTiming {*given, {}}) : std::nullopt);
    // The status a remote asks for on the frames' thread, with no mode named, decodes nothing.
    QCOMPARE(session.status().cycleLength, given.value_or(0ms));
    if (known)
        session.knowCycleLength(*known);
    QCOMPARE(session.status(cycle).cycleLength, told);
    QCOMPARE(session.status().frames, 3);
    session.close();
}

void tst_Session::clockLockJoinsTheFrameDueNow_data()
{
    QTest::addColumn<WallTime>("now");
    QTest::addColumn<qsizetype>("frame");
    QTest::addColumn<std::chrono::nanoseconds>("left");
    QTest::newRow("at-the-epoch") << WallTime(kEpoch) << qsizetype(1) << nanoseconds(60s);
    QTest::newRow("into-frame-1") << atInto(12345ms) << qsizetype(1) << nanoseconds(47655ms);
    QTest::newRow("start-of-frame-2") << atInto(60s) << qsizetype(2) << nanoseconds(300ms);
    QTest::newRow("a-nanosecond-before-frame-3")
        << atInto(60300ms - 1ns) << qsizetype(2) << nanoseconds(1ns);
    QTest::newRow("into-frame-3") << atInto(70300ms + 7ns) << qsizetype(3)
                                  << nanoseconds(50s - 7ns);
    QTest::newRow("before-the-epoch") << WallTime(kEpoch) - 1s << qsizetype(3) << nanoseconds(1s);
    QTest::newRow("passes-later") << atInto(60100ms, 10000) << qsizetype(2) << nanoseconds(200ms);
}

void tst_Session::clockLockJoinsTheFrameDueNow()
{
    QFETCH(WallTime, now);
    QFETCH(qsizetype, frame);
    QFETCH(std::chrono::nanoseconds, left);
    OnTheClock on(now);
    on.session.play(framesOf(kAroundAShortFrame));
    // At once, not one interval later.
    QCOMPARE(numbers(on.shown), QList<qsizetype> {frame});
    QCOMPARE(on.session.status().frame, frame);
    QCOMPARE(on.session.frameNumber(), frame % 3 + 1);
    QCOMPARE(on.session.status().state, LampSession::PlayState::Playing);
    QCOMPARE(on.pty.read(), threeOf(0) + threeOf(int(frame)));
    // For the rest of its time: never more than that is left of it.
    const auto until = on.session.untilNextFrame();
    QVERIFY2(until <= left, qPrintable(QString::number(until.count())));
    QCOMPARE(on.session.frameInterval(), frame == 2 ? 300ms : 60000ms);
    on.session.close();
}

// The pass's timing handed over with the list (measured where it was read) is what the clock's
// placement goes by: the session does not decode the list for it. The timing here says frame 65
// of a hundred 10 ms frames starts 5 s into a pass of 6 s, which no decoding of them gives.
void tst_Session::aTimingGivenWithTheListPlacesIt()
{
    QByteArray hundred;
    for (int n = 1; n <= 100; ++n)
        hundred += frameOf(n, 10);
    OnTheClock on(WallTime(kEpoch) + 3 * 6000ms + 5000ms);
    on.session.play(framesOf(hundred), playback::PassTiming {6000ms, {0ms, 5000ms}});
    QCOMPARE(numbers(on.shown), QList<qsizetype> {65});
    QCOMPARE(on.pty.read(), threeOf(0) + threeOf(65));
    on.session.close();
}

void tst_Session::aStepOfTheClockPlacesAtOnce_data()
{
    QTest::addColumn<WallTime>("before");
    QTest::addColumn<std::chrono::nanoseconds>("step");
    QTest::addColumn<QList<qsizetype>>("atOnce"); // told before the event loop runs again
    QTest::addColumn<QList<qsizetype>>("then"); // and then on the timer
    // 100 ms before frame 2: the step jumps over it.
    QTest::newRow("ahead-500-ms") << atInto(59900ms) << nanoseconds(500ms)
                                  << QList<qsizetype> {1, 3} << QList<qsizetype> {};
    // 50 ms into frame 3: back to the last 50 ms of frame 1, then frame 2 and 3 in their time.
    QTest::newRow("back-500-ms") << atInto(60350ms) << nanoseconds(-500ms)
                                 << QList<qsizetype> {3, 1} << QList<qsizetype> {2, 3};
    QTest::newRow("back-over-the-epoch") << atInto(200ms, 0) << nanoseconds(-500ms)
                                         << QList<qsizetype> {1, 3} << QList<qsizetype> {};
    QTest::newRow("ahead-within-the-frame")
        << atInto(10s) << nanoseconds(500ms) << QList<qsizetype> {1, 1} << QList<qsizetype> {};
}

void tst_Session::aStepOfTheClockPlacesAtOnce()
{
    QFETCH(WallTime, before);
    QFETCH(std::chrono::nanoseconds, step);
    QFETCH(QList<qsizetype>, atOnce);
    QFETCH(QList<qsizetype>, then);
    OnTheClock on(before);
    on.pty.read();
    on.session.play(framesOf(kAroundAShortFrame));
    on.clock.step(step);
    QCOMPARE(numbers(on.shown), atOnce);
    if (!then.isEmpty())
        QTRY_COMPARE(numbers(on.shown), atOnce + then);
    QByteArray wire;
    for (const qsizetype n : atOnce + then)
        wire += threeOf(int(n));
    QCOMPARE(on.pty.read(), wire);
    on.session.close();
}

// kAroundAShortFrame as one item of a list: two passes from 1000 s into a pass of 2000 s.
const playback::Turn kTurn {1000s, kAroundCycle, 2, 2000s};

void tst_Session::aTurnIsPlacedInTheListsCycle_data()
{
    QTest::addColumn<nanoseconds>("into"); // a pass over the list, some passes after kEpoch
    QTest::addColumn<QList<qsizetype>>("atOnce"); // frames told as shown at once
    QTest::addColumn<qsizetype>("loops"); // the turn's passes before the point
    QTest::addColumn<bool>("over"); // told cyclesPlayed: it is not its turn
    QTest::addColumn<QList<qsizetype>>("then"); // frames shown on the timer soon after
    QTest::newRow("first-pass") << nanoseconds(1012345ms) << QList<qsizetype> {1} << qsizetype(0)
                                << false << QList<qsizetype> {};
    QTest::newRow("second-pass") << nanoseconds(1000s + kAroundCycle + 60100ms)
                                 << QList<qsizetype> {2} << qsizetype(1) << false
                                 << QList<qsizetype> {3};
    QTest::newRow("before-the-turn")
        << nanoseconds(990s) << QList<qsizetype> {} << qsizetype(0) << true << QList<qsizetype> {};
    QTest::newRow("after-the-turn")
        << nanoseconds(1000s + 2 * kAroundCycle + 5s) << QList<qsizetype> {} << qsizetype(0) << true
        << QList<qsizetype> {};
    // Its frame 1 as the turn begins: the item before has just ended by its own timer.
    QTest::newRow("turn-about-to-begin") << nanoseconds(1000s - 50ms) << QList<qsizetype> {}
                                         << qsizetype(0) << false << QList<qsizetype> {1};
}

void tst_Session::aTurnIsPlacedInTheListsCycle()
{
    QFETCH(nanoseconds, into);
    QFETCH(QList<qsizetype>, atOnce);
    QFETCH(qsizetype, loops);
    QFETCH(bool, over);
    QFETCH(QList<qsizetype>, then);
    OnTheClock on(WallTime(kEpoch) + 7 * kTurn.period + into, kTurn);
    on.pty.read();
    QSignalSpy played(&on.session, &LampSession::cyclesPlayed);
    on.session.play(framesOf(kAroundAShortFrame));
    QCOMPARE(numbers(on.shown), atOnce);
    QCOMPARE(played.size(), over ? 1 : 0);
    QCOMPARE(on.session.status().loops, loops);
    QCOMPARE(on.session.status().state, LampSession::PlayState::Playing);
    if (!then.isEmpty()) {
        // On the frame timer, from where the placement put it.
        QTRY_COMPARE_WITH_TIMEOUT(numbers(on.shown), atOnce + then, 5000);
    }
    QByteArray wire;
    for (const qsizetype n : atOnce + then)
        wire += threeOf(int(n));
    QCOMPARE(on.pty.read(), wire);
    on.session.close();
}

void tst_Session::resumeJoinsTheFrameDueNow()
{
    OnTheClock on(atInto(10s));
    on.pty.read();
    on.session.play(framesOf(kAroundAShortFrame));
    on.session.pause();
    // Paused, the lamp holds its frame whatever the clock does.
    on.clock.step(50s + 100ms);
    QCOMPARE(on.session.status().state, LampSession::PlayState::Paused);
    on.clock.moveTo(atInto(60100ms));
    on.session.resume();
    QCOMPARE(numbers(on.shown), (QList<qsizetype> {1, 2}));
    QVERIFY(on.session.untilNextFrame() <= 200ms);
    QTRY_COMPARE(numbers(on.shown), (QList<qsizetype> {1, 2, 3}));
    // Stopped, a resume plays the list again: from the frame due now, not from frame 1.
    on.session.stop();
    on.clock.moveTo(atInto(60200ms));
    on.session.resume();
    QCOMPARE(numbers(on.shown), (QList<qsizetype> {1, 2, 3, 2}));
    QCOMPARE(on.pty.read(), threeOf(1) + threeOf(2) + threeOf(3) + threeOf(0) + threeOf(2));
    on.session.close();
}

void tst_Session::aDeviceBackJoinsTheFrameDueNow()
{
    StableName name;
    auto before = std::make_unique<Pty>();
    QVERIFY(name.pointAt(before->slavePath()));
    TestClock clock(atInto(10s));
    LampSession session(name.path(), nullptr);
    session.setClockLock(kEpoch, &clock);
    QCOMPARE(session.open(), LampLink::State::Open);
    QSignalSpy shown(&session, &LampSession::frameShown);
    session.play(framesOf(kAroundAShortFrame));
    QCOMPARE(before->read(), threeOf(0) + threeOf(1));

    before.reset();
    name.remove();
    QTRY_COMPARE(session.link().state(), LampLink::State::Lost);
    // Out for a while, and the clock moved on with no step: the timer alone would still hold
    // frame 1 for most of a minute.
    clock.moveTo(atInto(70300ms));
    Pty after;
    QVERIFY(name.pointAt(after.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(numbers(shown), (QList<qsizetype> {1, 3}), 5000);
    // The frame held while out first (as without the clock), then the one due now; no all-off.
    QCOMPARE(after.read(), threeOf(1) + threeOf(3));
    QVERIFY(session.untilNextFrame() <= 50s);
    session.close();
}

void tst_Session::aStallPlacesAgain()
{
    // Thirty frames of 20 ms, then one of a minute; the clock stands in frame 3.
    QByteArray text;
    for (int value = 1; value <= 30; ++value)
        text += frameOf(value, 20);
    text += frameOf(31, 60000);
    OnTheClock on(WallTime(kEpoch) + 50ms);
    on.session.play(framesOf(text));
    QTRY_VERIFY(on.shown.count() >= 2);
    // The event loop is held up for many frames: the timer gives its schedule up, and the frames
    // are placed on the clock again, which still stands in frame 3.
    std::this_thread::sleep_for(300ms);
    QTRY_VERIFY(numbers(on.shown).lastIndexOf(3) > 0);
    QCOMPARE(numbers(on.shown).constFirst(), 3);
    on.session.close();
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
