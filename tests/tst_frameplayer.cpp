// SPDX-License-Identifier: MIT
// Channel values and the frame player's ticks: the interval set, the bytes on the line.
#include "support/Fixtures.h"
#include "support/TestWindow.h"

#include <QFile>
#include <QTest>

using std::chrono::milliseconds;

class tst_FramePlayer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void channelValue_data();
    void channelValue();
    void ticksLoopOverTheList();
    void oneFrameShowsEveryTick();
    void frameBytesInFileOrder();
    void duration_data();
    void duration();
    void everyFrameWritesThreeBytes_data();
    void everyFrameWritesThreeBytes();
    void emptyListTicksChangeNothing();
    void loadWhilePlayingRestartsNewList();
    void intervalCarriesOverALoad();

private:
    std::unique_ptr<Fixtures> files;
};

namespace {

// A pattern of frames with spacer lines; each frame's channels are written as given.
QByteArray frames(const QList<QByteArrayList> &list)
{
    QByteArray text;
    for (const QByteArrayList &frame : list)
        text += frame.join('\n') + "\n\n";
    return text;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

} // namespace

void tst_FramePlayer::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_FramePlayer::channelValue_data()
{
    QTest::addColumn<QString>("bite");
    QTest::addColumn<int>("value");
    QTest::newRow("eight-ones") << "11111111" << 255;
    QTest::newRow("eight-zeros") << "00000000" << 0;
    QTest::newRow("ends-set") << "10000001" << 129;
    QTest::newRow("lone-one") << "1" << 1;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("leading-zeros") << "00000101" << 5;
    QTest::newRow("short-line") << "101" << 5;
    QTest::newRow("digit-two-last") << "12" << 4;
    QTest::newRow("nines") << "99" << 27;
    QTest::newRow("letter") << "1a" << 0;
    QTest::newRow("space") << " 1" << 0;
    QTest::newRow("sign") << "-1" << 0;
    QTest::newRow("above-255") << "111111111" << 511;
    QTest::newRow("fifteen-ones") << QString(15, u'1') << 32767;
    QTest::newRow("sixteen-ones-saturate") << QString(16, u'1') << 32767;
    QTest::newRow("two-to-fifteen-saturates") << "1" + QString(15, u'0') << 32767;
    QTest::newRow("long-zeros-then-one") << QString(200, u'0') + "1" << 1;
    QTest::newRow("very-long-line") << "1" + QString(5000, u'0') << 32767;
    QTest::newRow("very-long-line-with-letter") << QString(5000, u'1') + "x" << 0;
}

void tst_FramePlayer::channelValue()
{
    QFETCH(QString, bite);
    QFETCH(int, value);
    QCOMPARE(int(frmMain::conv_bin_dec(bite)), value);
}

void tst_FramePlayer::ticksLoopOverTheList()
{
    TestWindow t;
    t.pty.read();
    t.load(files->write(
        frames({{"@10", "1", "0", "0"}, {"@20", "10", "0", "0"}, {"@30", "11", "0", "0"}})));

    QByteArray expected;
    QList<milliseconds> intervals;
    for (int tick = 0; tick < 7; ++tick) {
        frmMainAccess::tick(*t.window);
        intervals += frmMainAccess::timer(*t.window).Interval();
        expected += bytes({tick % 3 + 1, 0, 0});
    }
    QCOMPARE(t.pty.read(), expected);
    QCOMPARE(intervals,
        (QList<milliseconds> {milliseconds(10), milliseconds(20), milliseconds(30),
            milliseconds(10), milliseconds(20), milliseconds(30), milliseconds(10)}));
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);
}

void tst_FramePlayer::oneFrameShowsEveryTick()
{
    TestWindow t;
    t.pty.read();
    t.load(files->write(frames({{"@40", "101", "1", "11"}})));
    for (int tick = 0; tick < 3; ++tick) {
        frmMainAccess::tick(*t.window);
        QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    }
    QCOMPARE(t.pty.read(), bytes({5, 1, 3, 5, 1, 3, 5, 1, 3}));
}

void tst_FramePlayer::frameBytesInFileOrder()
{
    TestWindow t;
    t.pty.read();
    t.load(files->write(frames({{"@250", "11111111", "00000000", "10000000"}})));
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), bytes({255, 0, 128}));
}

void tst_FramePlayer::duration_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("interval");
    const qint64 floor = FrameTimer::kMinInterval.count();
    const qint64 ceiling = FrameTimer::kMaxInterval.count();
    QTest::newRow("plain") << QByteArray("@250") << qint64(250);
    QTest::newRow("text-after-second-at") << QByteArray("@120@slow") << qint64(120);
    QTest::newRow("fraction-rounded-down") << QByteArray("@250.9") << qint64(250);
    QTest::newRow("leading-blanks") << QByteArray("@  \t40") << qint64(40);
    QTest::newRow("plus-sign") << QByteArray("@+40") << qint64(40);
    QTest::newRow("trailing-text") << QByteArray("@40ms") << qint64(40);
    QTest::newRow("two-is-the-floor") << QByteArray("@2") << qint64(2);
    QTest::newRow("one-plays-at-floor") << QByteArray("@1") << floor;
    QTest::newRow("zero-plays-at-floor") << QByteArray("@0") << floor;
    QTest::newRow("fraction-below-one") << QByteArray("@.5") << floor;
    QTest::newRow("negative-plays-at-floor") << QByteArray("@-5") << floor;
    QTest::newRow("not-a-number") << QByteArray("@fast") << floor;
    QTest::newRow("nothing-after-at") << QByteArray("@") << floor;
    QTest::newRow("infinity-is-a-word") << QByteArray("@inf") << floor;
    QTest::newRow("largest-interval") << QByteArray("@2147483647") << ceiling;
    QTest::newRow("beyond-32-bits") << QByteArray("@2147483648") << ceiling;
    QTest::newRow("huge-number") << QByteArray("@" + QByteArray(40, '9')) << ceiling;
}

void tst_FramePlayer::duration()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, interval);
    TestWindow t;
    t.pty.read();
    t.load(files->write(frames({{header, "1", "1", "1"}})));
    frmMainAccess::tick(*t.window);
    QCOMPARE(frmMainAccess::timer(*t.window).Interval().count(), interval);
    QCOMPARE(t.pty.read(), bytes({1, 1, 1}));
}

void tst_FramePlayer::everyFrameWritesThreeBytes_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("letters-play-as-zero")
        << frames({{"@5", "1x1", "abc", "1"}}) << bytes({0, 0, 1});
    QTest::newRow("above-255-plays-as-255")
        << frames({{"@5", "111111111", QByteArray(20, '1'), "100000000"}})
        << bytes({255, 255, 255});
    QTest::newRow("missing-channel-lines") << QByteArray("@5\n1") << bytes({1, 0, 0});
    // A backspace in the header shifts the fields the player reads: still three bytes.
    QTest::newRow("separator-in-header")
        << frames({{"@5\b11", "1", "10", "11"}}) << bytes({3, 1, 2});
}

void tst_FramePlayer::everyFrameWritesThreeBytes()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, wire);
    TestWindow t;
    t.pty.read();
    t.load(files->write(pattern));
    frmMainAccess::tick(*t.window);
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), wire + wire);
}

void tst_FramePlayer::emptyListTicksChangeNothing()
{
    TestWindow t;
    t.pty.read();
    frmMainAccess::tick(*t.window); // before any load
    QCOMPARE(frmMainAccess::intFrame(*t.window), 0);

    t.load(files->write("# no frames here\n"));
    frmMainAccess::tick(*t.window);
    frmMainAccess::tick(*t.window);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), FrameTimer::kInitialInterval);
    QCOMPARE(t.pty.read(), QByteArray());
}

void tst_FramePlayer::loadWhilePlayingRestartsNewList()
{
    TestWindow t;
    t.pty.read();
    t.load(files->write(frames({{"@10", "1", "1", "1"}, {"@10", "10", "10", "10"}})));
    frmMainAccess::tick(*t.window);
    t.load(files->write(frames({{"@10", "111", "0", "0"}, {"@10", "0", "111", "0"}})));
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), bytes({1, 1, 1, 7, 0, 0}));
}

void tst_FramePlayer::intervalCarriesOverALoad()
{
    TestWindow t;
    const QString first = files->write(frames({{"@40", "1", "1", "1"}, {"@70", "1", "1", "1"}}));
    t.load(first);
    // Nothing shown yet: the first frame comes one initial interval after the load.
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), FrameTimer::kInitialInterval);
    frmMainAccess::tick(*t.window);
    frmMainAccess::tick(*t.window);
    t.load(files->write(frames({{"@15", "1", "1", "1"}})));
    // After a later load, the wait is the duration of the frame shown last.
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), milliseconds(70));
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
}

QTEST_MAIN(tst_FramePlayer)
#include "tst_frameplayer.moc"
