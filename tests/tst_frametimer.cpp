// SPDX-License-Identifier: MIT
// The frame timer's rules: bounds, enabling, disabling, and no burst after a stall. Timing
// precision is the benchmark's business; these tests count ticks, not milliseconds.
#include "platform/FrameTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using std::chrono::milliseconds;

class tst_FrameTimer : public QObject
{
    Q_OBJECT

private slots:
    void startsDisabledAt300();
    void intervalBounds_data();
    void intervalBounds();
    void ticksWhileEnabled();
    void disablingDropsATickAlreadyDue();
    void stallGivesOneTickNotABurst();
    void nextDue_data();
    void nextDue();
    void intervalSetInATickIsKept();
    void waitLeftIsTold();
    void aWaitCutShortIsTakenUpAgain();
};

void tst_FrameTimer::startsDisabledAt300()
{
    FrameTimer timer;
    QVERIFY(!timer.Enabled());
    QCOMPARE(timer.Interval(), milliseconds(300));
}

void tst_FrameTimer::intervalBounds_data()
{
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("kept");
    QTest::newRow("negative") << qint64(-5) << qint64(2);
    QTest::newRow("zero") << qint64(0) << qint64(2);
    QTest::newRow("one") << qint64(1) << qint64(2);
    QTest::newRow("two") << qint64(2) << qint64(2);
    QTest::newRow("ordinary") << qint64(250) << qint64(250);
    QTest::newRow("largest") << qint64(2147483647) << qint64(2147483647);
    QTest::newRow("beyond-largest") << qint64(2147483648) << qint64(2147483647);
    QTest::newRow("far-beyond-largest") << qint64(1'000'000'000'000) << qint64(2147483647);
}

void tst_FrameTimer::intervalBounds()
{
    QFETCH(qint64, requested);
    QFETCH(qint64, kept);
    FrameTimer timer;
    timer.setInterval(milliseconds(requested));
    QCOMPARE(timer.Interval().count(), kept);
}

void tst_FrameTimer::ticksWhileEnabled()
{
    FrameTimer timer;
    QSignalSpy ticks(&timer, &FrameTimer::Timer);
    timer.setInterval(milliseconds(5));
    timer.setEnabled(true);
    QTRY_VERIFY(ticks.count() >= 3);
    timer.setEnabled(false);
    const qsizetype seen = ticks.count();
    QTest::qWait(30);
    QCOMPARE(ticks.count(), seen);
}

void tst_FrameTimer::disablingDropsATickAlreadyDue()
{
    FrameTimer timer;
    QSignalSpy ticks(&timer, &FrameTimer::Timer);
    timer.setInterval(milliseconds(2));
    timer.setEnabled(true);
    // The tick falls due while the event loop is busy, then the timer is switched off before the
    // loop sees it: it must not arrive.
    std::this_thread::sleep_for(milliseconds(20));
    timer.setEnabled(false);
    QTest::qWait(30);
    QCOMPARE(ticks.count(), 0);
}

void tst_FrameTimer::stallGivesOneTickNotABurst()
{
    FrameTimer timer;
    QSignalSpy ticks(&timer, &FrameTimer::Timer);
    QSignalSpy startedOver(&timer, &FrameTimer::startedOver);
    timer.setInterval(milliseconds(400));
    timer.setEnabled(true);
    // Three intervals pass with the event loop blocked: one late tick, then a fresh schedule.
    // (The long interval leaves a busy machine room before a rightful second tick.)
    std::this_thread::sleep_for(milliseconds(1200));
    QTRY_COMPARE(ticks.count(), 1);
    QTest::qWait(50);
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(startedOver.count(), 1); // told, for a player placed on a clock
}

void tst_FrameTimer::nextDue_data()
{
    // Times in milliseconds from the tick that was due last.
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("due");
    QTest::addColumn<bool>("startedOver");
    QTest::newRow("on-time") << qint64(20) << qint64(0) << qint64(20) << false;
    QTest::newRow("late-tick-keeps-the-schedule")
        << qint64(20) << qint64(15) << qint64(20) << false;
    QTest::newRow("exactly-due") << qint64(20) << qint64(20) << qint64(20) << false;
    QTest::newRow("missed-ticks-caught-up") << qint64(2) << qint64(50) << qint64(2) << false;
    QTest::newRow("at-the-catch-up-limit") << qint64(20) << qint64(120) << qint64(20) << false;
    QTest::newRow("beyond-the-limit-starts-over")
        << qint64(20) << qint64(121) << qint64(141) << true;
    QTest::newRow("suspended-machine") << qint64(250) << qint64(60'000) << qint64(60'250) << true;
}

void tst_FrameTimer::nextDue()
{
    QFETCH(qint64, interval);
    QFETCH(qint64, now);
    QFETCH(qint64, due);
    QFETCH(bool, startedOver);
    const FrameTimer::Clock::time_point previous {std::chrono::hours(1)};
    const FrameTimer::Due next
        = FrameTimer::nextDue(previous, milliseconds(interval), previous + milliseconds(now));
    QCOMPARE((next.at - previous) / milliseconds(1), due);
    QCOMPARE(next.startedOver, startedOver);
}

void tst_FrameTimer::intervalSetInATickIsKept()
{
    FrameTimer timer;
    QList<milliseconds> seen;
    connect(&timer, &FrameTimer::Timer, &timer, [&] {
        seen += timer.Interval();
        timer.setInterval(milliseconds(3 + seen.size()));
        if (seen.size() == 3)
            timer.setEnabled(false);
    });
    timer.setInterval(milliseconds(2));
    timer.setEnabled(true);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen, (QList<milliseconds> {milliseconds(2), milliseconds(4), milliseconds(5)}));
    QCOMPARE(timer.Interval(), milliseconds(6));
    QVERIFY(!timer.Enabled());
}

void tst_FrameTimer::waitLeftIsTold()
{
    FrameTimer timer;
    QCOMPARE(timer.untilDue(), FrameTimer::Clock::duration::zero()); // off: nothing to wait for
    timer.setInterval(milliseconds(2000));
    timer.setEnabled(true);
    QTest::qWait(20);
    const FrameTimer::Clock::duration left = timer.untilDue();
    QVERIFY(left > FrameTimer::Clock::duration::zero());
    QVERIFY(left < milliseconds(2000));
    // Inside a tick, the wait left is that for the next one, not the tick's own, which is over.
    FrameTimer fast;
    FrameTimer::Clock::duration inTick {};
    connect(&fast, &FrameTimer::Timer, &fast, [&] {
        inTick = fast.untilDue();
        fast.setEnabled(false);
    });
    fast.setInterval(milliseconds(50));
    fast.setEnabled(true);
    QTRY_VERIFY(!fast.Enabled());
    QVERIFY(inTick > FrameTimer::Clock::duration::zero());
    QVERIFY(inTick <= milliseconds(50));
    timer.setEnabled(false);
    QCOMPARE(timer.untilDue(), FrameTimer::Clock::duration::zero());
}

void tst_FrameTimer::aWaitCutShortIsTakenUpAgain()
{
    FrameTimer timer;
    QList<qint64> ticks; // since startIn()
    QElapsedTimer clock;
    connect(&timer, &FrameTimer::Timer, &timer, [&] {
        ticks += clock.elapsed();
        if (ticks.size() == 3)
            timer.setEnabled(false);
    });
    timer.setInterval(milliseconds(100));
    clock.start();
    timer.startIn(milliseconds(30));
    QVERIFY(timer.Enabled());
    QTRY_COMPARE(ticks.size(), 3);
    qInfo("ticks %lld, %lld and %lld ms after startIn(30 ms) at 100 ms", ticks[0], ticks[1],
        ticks[2]);
    // Lower bounds only (a tick is never early): the first after the wait given, the others on
    // the schedule from there.
    QVERIFY(ticks[0] >= 30);
    QVERIFY(ticks[1] >= 130);
    QVERIFY(ticks[2] >= 230);
}

QTEST_GUILESS_MAIN(tst_FrameTimer)
#include "tst_frametimer.moc"
