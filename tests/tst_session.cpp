// SPDX-License-Identifier: MIT
// The lamp session on pseudo-terminals: the life of playing on a lamp that the window and
// lamp-play share, from the all-off bytes at the open to those at the close, through new lists,
// a device missing at the start and one lost while it plays.
#include "pattern/PatternScan.h"
#include "session/LampSession.h"
#include "support/Playing.h"
#include "support/Pty.h"
#include "support/StableName.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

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
    QVERIFY(session.port().PortOpen());
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
    if (play) {
        session.play(framesOf(kFast));
        session.timer().setInterval(FrameTimer::kMinInterval);
        QVERIFY(framesArrive(pty));
    }

    session.close();
    QVERIFY(!session.port().PortOpen());
    QVERIFY(!session.timer().Enabled());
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
    QVERIFY(!session.timer().Enabled()); // off until the first list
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
        QCOMPARE(session.timer().Interval(), interval);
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
    QVERIFY(session.timer().Enabled());
    QCOMPARE(session.timer().Interval(), interval);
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
    QVERIFY(!session.timer().Enabled()); // until start()
    session.start();
    QVERIFY(session.timer().Enabled());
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
    session.play(framesOf("@2\n1\n1\n1\n"));

    // Waiting plays on, answers events and costs next to nothing.
    const double share = playing::cpuShareWhileRunning(1000ms);
    qInfo("CPU share while waiting for a missing device: %.1f %%", share * 100);
    QVERIFY2(share < 0.5, qPrintable(QString::number(share)));
    // Still waiting: every try so far found nothing, and nothing was queued for the device.
    QCOMPARE(session.link().state(), LampLink::State::Missing);
    QCOMPARE(session.port().OutBufferCount(), 0);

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
    while (wire.size() < 5 * 3 && !deadline.hasExpired()) {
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
    QVERIFY(wire.size() >= 5 * 3);
    QVERIFY(playing::wholeEqualFrames(wire));
    QVERIFY(wire[0] != '\0'); // no all-off in between
    QCOMPARE(session.link().state(), LampLink::State::Open);

    session.close();
    wire += after.read();
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
