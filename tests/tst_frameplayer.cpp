// SPDX-License-Identifier: MIT
// The frame player: which frame each tick shows, and what it asks of the timer and the lamp.
#include "pattern/PatternScan.h"
#include "playback/FramePlayer.h"
#include "support/Records.h"

#include <QSignalSpy>
#include <QTest>

using pattern::FrameBytes;
using std::chrono::milliseconds;

namespace {

// A frame whose first channel is `channel` and whose others are off.
QString record(const QString &header, const QString &channel)
{
    return records::record(header, channel, "0", "0");
}

// The records the scan makes of a pattern text holding these frames, with spacer lines.
pattern::FrameRecords frames(const QStringList &records)
{
    QString text;
    for (QString record : records)
        text += record.replace(pattern::kSeparator, pattern::kLineFeed) + pattern::kLineFeed;
    return pattern::scan(text.toLatin1()).frames;
}

// Everything the player asked for, in the order it asked.
struct Requests
{
    explicit Requests(playback::FramePlayer &player)
    {
        QObject::connect(
            &player, &playback::FramePlayer::intervalDue, [this](milliseconds interval) {
                log += QStringLiteral("wait %1;").arg(interval.count());
            });
        QObject::connect(&player, &playback::FramePlayer::bytesDue, [this](const FrameBytes &b) {
            log += QStringLiteral("bytes %1 %2 %3;").arg(b[0]).arg(b[1]).arg(b[2]);
        });
    }
    QString log;
};

} // namespace

class tst_FramePlayer : public QObject
{
    Q_OBJECT

private slots:
    void ticksLoopOverTheList();
    void oneFrameShowsEveryTick();
    void emptyListTicksAskForNothing();
    void loadStartsTheNewListAtFrameOne();
    void rewindKeepsTheList();
    void showAsksForTheIntervalFirst();
    void showOutsideTheListAsksForNothing_data();
    void showOutsideTheListAsksForNothing();
    void longFramesAreDecodedOnce();
    void cycleLengthIsTheDurationsAsPlayed();
};

void tst_FramePlayer::ticksLoopOverTheList()
{
    playback::FramePlayer player;
    Requests asked(player);
    player.load(frames({record("@10", "1"), record("@20", "10"), record("@30", "11")}));
    QCOMPARE(player.frameNumber(), 1);

    QList<qsizetype> numbers;
    for (int tick = 0; tick < 7; ++tick) {
        player.tick();
        numbers += player.frameNumber();
    }
    QCOMPARE(numbers, (QList<qsizetype> {2, 3, 1, 2, 3, 1, 2}));
    QCOMPARE(player.cycles(), 2);
    const QString cycle = "wait 10;bytes 1 0 0;wait 20;bytes 2 0 0;wait 30;bytes 3 0 0;";
    QCOMPARE(asked.log, cycle + cycle + "wait 10;bytes 1 0 0;");
}

void tst_FramePlayer::oneFrameShowsEveryTick()
{
    playback::FramePlayer player;
    Requests asked(player);
    player.load(frames({record("@40", "101")}));
    for (int tick = 0; tick < 3; ++tick) {
        player.tick();
        QCOMPARE(player.frameNumber(), 1);
    }
    QCOMPARE(asked.log, QString("wait 40;bytes 5 0 0;").repeated(3));
}

void tst_FramePlayer::emptyListTicksAskForNothing()
{
    playback::FramePlayer player;
    Requests asked(player);
    player.tick(); // before any load
    QCOMPARE(player.frameNumber(), 0);

    player.load(frames({}));
    player.tick();
    player.tick();
    QCOMPARE(player.frameNumber(), 1);
    QCOMPARE(asked.log, QString());
}

void tst_FramePlayer::loadStartsTheNewListAtFrameOne()
{
    playback::FramePlayer player;
    Requests asked(player);
    player.load(frames({record("@10", "1"), record("@10", "10")}));
    player.tick();
    player.load(frames({record("@15", "111"), record("@25", "0")}));
    player.tick();
    QCOMPARE(asked.log, QString("wait 10;bytes 1 0 0;wait 15;bytes 7 0 0;"));
    QCOMPARE(player.frames().size(), 2);
}

void tst_FramePlayer::rewindKeepsTheList()
{
    playback::FramePlayer player;
    const QStringList list {record("@10", "1"), record("@20", "10"), record("@30", "11")};
    player.load(frames(list));
    player.tick();
    player.tick();
    player.tick();
    QCOMPARE(player.cycles(), 1);
    player.rewind();
    QCOMPARE(player.frameNumber(), 1);
    QCOMPARE(player.cycles(), 0);
    QCOMPARE(player.frames().toList(), list);
}

void tst_FramePlayer::showAsksForTheIntervalFirst()
{
    playback::FramePlayer player;
    Requests asked(player);
    player.load(frames({record("@10", "1"), record("@20", "10")}));
    player.show(2);
    QCOMPARE(asked.log, QString("wait 20;bytes 2 0 0;"));
    QCOMPARE(player.frameNumber(), 1); // showing is not moving on
}

void tst_FramePlayer::showOutsideTheListAsksForNothing_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<qsizetype>("n");
    const QStringList two {record("@10", "1"), record("@20", "10")};
    QTest::newRow("zero") << two << qsizetype(0);
    QTest::newRow("negative") << two << qsizetype(-1);
    QTest::newRow("one-past-the-end") << two << qsizetype(3);
    QTest::newRow("far-past-the-end") << two << (qsizetype(1) << 40);
    QTest::newRow("empty-list") << QStringList {} << qsizetype(1);
}

void tst_FramePlayer::showOutsideTheListAsksForNothing()
{
    QFETCH(QStringList, list);
    QFETCH(qsizetype, n);
    playback::FramePlayer player;
    Requests asked(player);
    player.show(n); // before any load
    player.load(frames(list));
    player.show(n);
    QCOMPARE(asked.log, QString());
    QCOMPARE(player.decodedFrames(), 0);
    QCOMPARE(player.frameNumber(), 1);
    // The list is as it was: its frames still show.
    player.tick();
    QCOMPARE(asked.log, list.isEmpty() ? QString() : QString("wait 10;bytes 1 0 0;"));
}

void tst_FramePlayer::longFramesAreDecodedOnce()
{
    // A header a megabyte long costs its frame one decoding, not one a tick; a short frame is
    // decoded as it is shown, and holds nothing.
    playback::FramePlayer player;
    Requests asked(player);
    const QString padding(1 << 20, u' ');
    player.load(frames({record("@10" + padding, "1"), record("@20", "10")}));
    for (int tick = 0; tick < 100; ++tick)
        player.tick();
    QCOMPARE(player.decodedFrames(), 1);
    QVERIFY(asked.log.endsWith("wait 20;bytes 2 0 0;"));
    QCOMPARE(asked.log.count("wait 10;bytes 1 0 0;"), 50);
    QCOMPARE(asked.log.count("wait 20;bytes 2 0 0;"), 50);

    // A new list is decoded anew: nothing held of the old one plays.
    player.load(frames({record("@30" + padding, "11"), record("@40", "100")}));
    QCOMPARE(player.decodedFrames(), 0);
    player.tick();
    player.tick();
    QCOMPARE(player.decodedFrames(), 1);
    QVERIFY(asked.log.endsWith("wait 30;bytes 3 0 0;wait 40;bytes 4 0 0;"));
}

void tst_FramePlayer::cycleLengthIsTheDurationsAsPlayed()
{
    playback::FramePlayer player;
    QCOMPARE(player.cycleLength(), milliseconds(0));
    // 1 ms plays for 2.
    player.load(frames({record("@10", "1"), record("@1", "10"), record("@20", "11")}));
    player.tick();
    QCOMPARE(player.cycleLength(), milliseconds(32));

    // Known from the loader's own decoding: its word is taken, the frames are not decoded for it.
    player.load(frames({record("@10", "1"), record("@20", "10")}),
        playback::PassTiming {milliseconds(99), {}});
    QCOMPARE(player.cycleLength(), milliseconds(99));
    player.load(frames({record("@40", "1")})); // a new list is measured anew
    QCOMPARE(player.cycleLength(), milliseconds(40));
}

QTEST_APPLESS_MAIN(tst_FramePlayer)
#include "tst_frameplayer.moc"
