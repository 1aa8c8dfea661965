// SPDX-License-Identifier: MIT
// The window as the user meets it: controls, focus, the banner, the Load File command, playing,
// closing.
#include "support/Fixtures.h"
#include "support/TestWindow.h"
#include "support/UnopenableDevice.h"
#include "ui/PortChooser.h"
#include "ui/StatusLine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void controlsStayWhereTheyArePlaced();
    void tabOrderStartsInTheInfoBox();
    void bannerSaysWhatToDo();
    void bannerNamesAPortThatFailed_data();
    void bannerNamesAPortThatFailed();
    void startAndCloseWithoutLoadWritesSixZeros();
    void destroyedWithoutCloseStillSwitchesOff();
    void infoBoxReadsBackWhatItWasGiven();
    void infoBoxFilledInStepsReadsAsAtOnce_data();
    void infoBoxFilledInStepsReadsAsAtOnce();
    void infoBoxFillYieldsToOtherEvents();
    void infoBoxFillIsReplaced_data();
    void infoBoxFillIsReplaced();
    void infoBoxDeletedMidFill();
    void infoBoxMarksOnlyEntriesFilled();
    void typingStopsTheFill();
    void loadFileShowsAndPlays();
    void typedPathIsReplacedByTheChoice();
    void fileGivenAtStartPlaysAndACancelReloadsIt();
    void sameFileAgainRebuildsAndRestarts();
    void cancelBeforeAnyChoiceWritesNothing();
    void playbackGoesOnWhileTheDialogIsOpen();
    void ticksPlayTheListOnTheWire();
    void emptyListTicksWriteNothing();
    void intervalCarriesOverALoad();
    void fadesOnlyWhenAsked();
    void closingWhileTheDialogIsOpenEndsIt();
    void dialogNeverReadsFilesForTheirType();
    void markFollowsThePlayingFrame();
    void markStaysInViewUntilScrolledAway();
    void markRepaintsOnlyWhatChanged_data();
    void markRepaintsOnlyWhatChanged();
    void markFollowsBackToTheFirstEntry();
    void markWaitsForRoomBeforeTheNextTick_data();
    void markWaitsForRoomBeforeTheNextTick();
    void aCostlyMarkStretchesThePace_data();
    void aCostlyMarkStretchesThePace();
    void utf8CommentsReadRight();
    void typingIntoTheBoxEndsTheMarkUntilTheNextLoad();

    void statusLineLiesUnderTheControls();
    void statusLineSaysTheLink_data();
    void statusLineSaysTheLink();
    void statusLineSaysALostLamp();
    void statusLineFollowsTheFramesAtItsPace();
    void statusLineSaysWhatWasWrongWithTheLoad_data();
    void statusLineSaysWhatWasWrongWithTheLoad();
    void statusLineCarriesTheWarnings_data();
    void statusLineCarriesTheWarnings();
    void missingFileIsToldOnStderr();
    void portChooserListsStableNamesFirst();
    void choosingAPortMovesTheLamp_data();
    void choosingAPortMovesTheLamp();
    void portChosenLastOpensAtStart_data();
    void portChosenLastOpensAtStart();
    void kindChosenIsKept_data();
    void kindChosenIsKept();

private:
    std::unique_ptr<Fixtures> files;
};

namespace {

const QByteArray kPattern = "# two frames\n@20\n11111111\n0\n1\n\n@20\n0\n11111111\n10\n";

// A pattern of frames with spacer lines; each frame's lines are written as given.
QByteArray frames(const QList<QByteArrayList> &list)
{
    QByteArray text;
    for (const QByteArrayList &frame : list)
        text += frame.join('\n') + "\n\n";
    return text;
}

StatusLine *statusLine(frmMain &w)
{
    return w.findChild<StatusLine *>(QStringLiteral("statusLine"));
}

PortChooser *portChooser(frmMain &w)
{
    return w.findChild<PortChooser *>(QStringLiteral("portChooser"));
}

// A window on `device` whose port chooser offers `ports` and keeps its choice in `settings`.
std::unique_ptr<frmMain> windowOn(
    const QString &device, const QList<platform::PortEntry> &ports, QSettings *settings)
{
    frmMain::Platform platform;
    platform.dialog = std::make_unique<ScriptedDialog>();
    platform.port1Device = device;
    platform.ports = [ports] { return ports; };
    platform.settings = settings;
    return std::make_unique<frmMain>(std::move(platform));
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

} // namespace

void tst_MainWindow::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_MainWindow::controlsStayWhereTheyArePlaced()
{
    TestWindow t;
    frmMain &w = *t.window;
    QCOMPARE(w.windowTitle(), "lamp-player – " + t.pty.slavePath()); // the device it plays on
    QCOMPARE(frmMainAccess::cmdLoad(w).text(), QStringLiteral("Load File"));
    // 15 twips to the pixel: 60,60 4515x315 and 4620,60 975x315.
    QCOMPARE(frmMainAccess::txtPath(w).geometry(), QRect(4, 4, 301, 21));
    QCOMPARE(frmMainAccess::cmdLoad(w).geometry(), QRect(308, 4, 65, 21));
    const QRect info = frmMainAccess::txtInfo(w).geometry();
    QCOMPARE(info.left(), 4);
    QCOMPARE(info.top(), 4 + 21 + 4);
    QCOMPARE(info.right(), frmMainAccess::cmdLoad(w).geometry().right());
    QVERIFY(w.rect().contains(info.adjusted(-4, -4, 4, 4)));

    w.resize(800, 600);
    QCOMPARE(frmMainAccess::txtPath(w).geometry(), QRect(4, 4, 301, 21));
    QCOMPARE(frmMainAccess::txtInfo(w).geometry(), info);
}

void tst_MainWindow::tabOrderStartsInTheInfoBox()
{
    TestWindow t;
    frmMain &w = *t.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), &frmMainAccess::txtInfo(w));

    const QString before = frmMainAccess::info(w);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &frmMainAccess::cmdLoad(w));
    QCOMPARE(frmMainAccess::info(w), before); // Tab moved on, it typed nothing
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &frmMainAccess::txtPath(w));
}

void tst_MainWindow::bannerSaysWhatToDo()
{
    TestWindow t;
    const QString banner = frmMainAccess::info(*t.window);
    QVERIFY2(banner.contains("Load File"), qPrintable(banner));
    QVERIFY2(banner.contains(t.pty.slavePath()), qPrintable(banner));
    QVERIFY2(!banner.contains("could not be opened"), qPrintable(banner));
}

void tst_MainWindow::bannerNamesAPortThatFailed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no-such-device") << "missing";
    QTest::newRow("permission-denied") << "denied";
    QTest::newRow("held-by-another-program") << "held";
}

void tst_MainWindow::bannerNamesAPortThatFailed()
{
    QFETCH(QString, kind);
    if (kind == u"denied" && ::geteuid() == 0)
        QSKIP("root opens devices whatever their permissions");
    UnopenableDevice unopenable;
    QVERIFY(unopenable.make(kind));
    const QString device = unopenable.path;
    Pty &pty = unopenable.pty;

    frmMain window({std::make_unique<ScriptedDialog>(), device});
    const MSComm &port = frmMainAccess::port(window);
    QVERIFY(!port.PortOpen());
    // The banner tells the user which device it was and why.
    const QString banner = frmMainAccess::info(window);
    QVERIFY2(banner.contains(device), qPrintable(banner));
    QVERIFY2(banner.contains(port.errorString()), qPrintable(banner));
    QCOMPARE(banner.contains("dialout"), kind == u"denied");
    frmMainAccess::close(window);
    QCOMPARE(pty.read(20ms), QByteArray());
}

void tst_MainWindow::startAndCloseWithoutLoadWritesSixZeros()
{
    TestWindow t;
    const MSComm &port = frmMainAccess::port(*t.window);
    QVERIFY(port.PortOpen());
    // Port 1 on the lamp's line; nothing is received.
    QCOMPARE(port.CommPort(), qint16(1));
    QCOMPARE(port.Settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(port.InputLen(), qint16(0));
    QCOMPARE(port.RThreshold(), qint16(3));
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));

    frmMainAccess::close(*t.window);
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));
    QVERIFY(!port.PortOpen());
}

void tst_MainWindow::destroyedWithoutCloseStillSwitchesOff()
{
    TestWindow t;
    t.window.reset();
    QCOMPARE(t.pty.read(), QByteArray(6, '\0'));
}

void tst_MainWindow::infoBoxReadsBackWhatItWasGiven()
{
    // Enough entries to span several of the document's blocks, with the characters that the
    // box shows differently or that plain-text export would change.
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += (i % 2) ? QStringLiteral("# comment %1 \u00a0\u00ff").arg(i)
                        : QStringLiteral("@%1\b1\b0\b\b").arg(i);
        text += QStringLiteral("\r\n");
    }
    InfoBox box;
    box.setText(text);
    QCOMPARE(box.Text(), text);
    const QStringList shown = box.toPlainText().split(u'\n');
    QCOMPARE(shown.size(), 100);
    const QChar bar = InfoBox::kSeparatorSymbol;
    QCOMPARE(shown[98], QStringList({"@98", "1", "0", "", ""}).join(bar));
}

namespace {

// A pattern of `count` frames, each after a comment, with comments in UTF-8 and entries longer
// than the box shows among them.
QByteArray manyEntries(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += (i % 10 == 0) ? "# Gr\xc3\xbcn " : "# frame ";
        text += QByteArray::number(i) + "\n@20\n11111111\n0\n" + QByteArray::number(i % 256)
            + "\n\n";
        if (i % 500 == 0)
            text += "# " + QByteArray(5000, 'x') + "\n@5\n" + QByteArray(6000, '1') + "\n1\n1\n\n";
    }
    return text;
}

std::shared_ptr<const pattern::Pattern> scanned(const QByteArray &content)
{
    return std::make_shared<const pattern::Pattern>(pattern::scan(content));
}

// What the box shows for `content` filled at once.
struct AtOnce
{
    explicit AtOnce(const QByteArray &content)
    {
        const pattern::Pattern pattern = pattern::scan(content);
        InfoBox box;
        box.setEntries(pattern::InfoEntries(pattern));
        text = box.Text();
        shown = box.toPlainText();
    }
    QString text;
    QString shown;
};

// The entries a box holds so far.
qsizetype entriesIn(const InfoBox &box)
{
    return box.Text().count(pattern::kEntryEnd);
}

constexpr std::chrono::microseconds kTinyBudget {1};
constexpr int kManyFrames = 1500;

} // namespace

void tst_MainWindow::infoBoxFilledInStepsReadsAsAtOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("budgetMicroseconds");
    QTest::addColumn<bool>("severalParts");

    QTest::newRow("empty") << QByteArray() << 100 << false;
    QTest::newRow("small") << kPattern << 4000 << false;
    QTest::newRow("utf8-and-long-entries") << "# Gr\xc3\xbcn\n# Gr\xfcn\n# " + QByteArray(5000, 'x')
            + "\n@5\n" + QByteArray(6000, '1')
            + "\n1\n1\n" << 4000 << false;
    QTest::newRow("large-1us") << manyEntries(kManyFrames) << 1 << true;
    QTest::newRow("large-100us") << manyEntries(3000) << 100 << true;
}

void tst_MainWindow::infoBoxFilledInStepsReadsAsAtOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(int, budgetMicroseconds);
    QFETCH(bool, severalParts);

    const AtOnce expected(content);
    InfoBox box;
    QSignalSpy filled(&box, &InfoBox::filled);
    // The box keeps the pattern alive: nothing else holds it.
    box.fillInSteps(scanned(content), std::chrono::microseconds(budgetMicroseconds));
    QVERIFY(box.isFilling());
    QCOMPARE(filled.count(), 0);
    // A small pattern fits in the first part, a large one does not.
    QCOMPARE(box.Text() == expected.text, !severalParts);
    QVERIFY(filled.wait());
    QCOMPARE(filled.count(), 1);
    QVERIFY(!box.isFilling());
    QCOMPARE(box.Text(), expected.text);
    QCOMPARE(box.toPlainText(), expected.shown);
}

void tst_MainWindow::infoBoxFillYieldsToOtherEvents()
{
    const QByteArray content = manyEntries(kManyFrames);
    const QString whole = AtOnce(content).text;
    InfoBox box;
    QSignalSpy filled(&box, &InfoBox::filled);
    box.fillInSteps(scanned(content), kTinyBudget);
    bool ran = false;
    QString textThen;
    QTimer::singleShot(0, &box, [&] {
        ran = filled.isEmpty();
        textThen = box.Text();
    });
    // And a timer, as the lamp's frames, runs again and again between the parts.
    int ticks = 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    connect(&frames, &QTimer::timeout, &box, [&] {
        if (filled.isEmpty())
            ++ticks;
    });
    frames.start(0);
    QVERIFY(filled.wait());
    QVERIFY(ran);
    // What was there then is the start of the whole, and only that.
    QVERIFY(!textThen.isEmpty());
    QVERIFY(textThen.size() < whole.size());
    QVERIFY(whole.startsWith(textThen));
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    QCOMPARE(box.Text(), whole);
}

void tst_MainWindow::infoBoxFillIsReplaced_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("set-text") << QStringLiteral("set-text");
    QTest::newRow("set-entries") << QStringLiteral("set-entries");
    QTest::newRow("fill-in-steps") << QStringLiteral("fill-in-steps");
}

void tst_MainWindow::infoBoxFillIsReplaced()
{
    QFETCH(QString, by);
    const QByteArray content = manyEntries(kManyFrames);
    InfoBox box;
    QSignalSpy filled(&box, &InfoBox::filled);
    box.fillInSteps(scanned(content), kTinyBudget);
    const qsizetype firstPart = entriesIn(box);
    QTRY_VERIFY(entriesIn(box) > firstPart); // a few parts in
    QVERIFY(box.isFilling());

    const QByteArray other = "# other\n@5\n1\n1\n1\n";
    const QString replaced = AtOnce(other).text;
    const pattern::Pattern otherPattern = pattern::scan(other);
    if (by == u"set-text")
        box.setText(replaced);
    else if (by == u"set-entries")
        box.setEntries(pattern::InfoEntries(otherPattern));
    else
        box.fillInSteps(scanned(other), kTinyBudget);
    QCOMPARE(box.Text(), replaced);
    QCOMPARE(box.isFilling(), by == u"fill-in-steps");

    // Every part takes at least a few entries: the old fill would be over within as many turns
    // of the event loop as it has entries.
    const qsizetype entries = AtOnce(content).text.count(pattern::kEntryEnd);
    qsizetype turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, &box, [&] { ++turns; });
    turn.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(turns > entries + 10, 60'000);
    QCOMPARE(filled.count(), by == u"fill-in-steps" ? 1 : 0);
    QVERIFY(!box.isFilling());
    QCOMPARE(box.Text(), replaced);
}

void tst_MainWindow::infoBoxDeletedMidFill()
{
    auto box = std::make_unique<InfoBox>();
    box->show();
    box->fillInSteps(scanned(manyEntries(kManyFrames)), kTinyBudget);
    const qsizetype firstPart = entriesIn(*box);
    QTRY_VERIFY(entriesIn(*box) > firstPart);
    box.reset();
    // The next part would have been due at the next turn: a few turns go by without it.
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&] { ++turns; });
    turn.start(0);
    QTRY_VERIFY(turns > 100);
}

void tst_MainWindow::infoBoxMarksOnlyEntriesFilled()
{
    const QByteArray content = manyEntries(kManyFrames);
    const QStringList entries = AtOnce(content).shown.split(u'\n');
    InfoBox box;
    box.resize(300, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QSignalSpy filled(&box, &InfoBox::filled);
    box.fillInSteps(scanned(content), kTinyBudget);
    // An entry not there yet marks nothing.
    box.markEntry(entries.size() - 1);
    QVERIFY(box.extraSelections().isEmpty());
    // Nor does the last entry there: the entries after it in its line of the document are yet to
    // come.
    const qsizetype last = entriesIn(box) - 1;
    box.markEntry(last);
    QVERIFY(box.extraSelections().isEmpty());
    QVERIFY(filled.wait());
    // Once filled, it is marked, and only it.
    const auto marked = [&box] {
        const QList<QTextEdit::ExtraSelection> marks = box.extraSelections();
        return marks.size() == 1 ? marks.constFirst().cursor.selectedText() : QString();
    };
    box.markEntry(last);
    QTRY_COMPARE(marked(), entries.at(last));
    // The last entry, in view (a mark follows the playing frame only a few lines at a time).
    box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
    box.markEntry(entries.size() - 1);
    QTRY_COMPARE(marked(), entries.constLast());
}

void tst_MainWindow::typingStopsTheFill()
{
    InfoBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QSignalSpy filled(&box, &InfoBox::filled);
    box.fillInSteps(scanned(manyEntries(kManyFrames)), kTinyBudget);
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&box, "typed");
    QVERIFY(!box.isFilling());
    const QString typed = box.toPlainText();
    QVERIFY(typed.startsWith(u"typed# Gr"));
    // The rest of the entries never come, and nothing is marked.
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, &box, [&] { ++turns; });
    turn.start(0);
    QTRY_VERIFY(turns > 1000);
    QCOMPARE(filled.count(), 0);
    QCOMPARE(box.toPlainText(), typed);
    box.markEntry(0);
    QVERIFY(box.extraSelections().isEmpty());
}

void tst_MainWindow::loadFileShowsAndPlays()
{
    TestWindow t;
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));
    t.load(files->write(kPattern));

    const QChar sep(8);
    const QString r1 = QStringList {"@20", "11111111", "0", "1", ""}.join(sep);
    const QString r2 = QStringList {"@20", "0", "11111111", "10", ""}.join(sep);
    QCOMPARE(frmMainAccess::info(*t.window), "# two frames\r\n" + r1 + "\r\n" + r2 + "\r\n");
    // On screen, one entry a line and the separators visible.
    const QString shown = frmMainAccess::txtInfo(*t.window).toPlainText();
    QCOMPARE(shown.split(u'\n').size(), 3);
    QCOMPARE(shown.count(InfoBox::kSeparatorSymbol), 8);

    // The frame timer plays it: frame 1 after the initial interval, then frame 2.
    QByteArray wire;
    for (int i = 0; i < 100 && wire.size() < 6; ++i) {
        QTest::qWait(20);
        wire += t.pty.read(1ms, 100ms);
    }
    QCOMPARE(wire.left(6), QByteArray("\xff\x00\x01\x00\xff\x02", 6));
}

void tst_MainWindow::typedPathIsReplacedByTheChoice()
{
    TestWindow t;
    frmMainAccess::txtPath(*t.window).setFocus();
    QTest::keyClicks(&frmMainAccess::txtPath(*t.window), "/typed/by/the/user");
    const QString path = files->write(kPattern);
    t.load(path);
    QCOMPARE(frmMainAccess::txtPath(*t.window).text(), path);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 2);
}

void tst_MainWindow::fileGivenAtStartPlaysAndACancelReloadsIt()
{
    TestWindow t;
    t.pty.read();
    const QString path = files->write(kPattern);
    t.window->playFile(path);
    QCOMPARE(frmMainAccess::txtPath(*t.window).text(), path);
    QCOMPARE(t.dialog->FileName(), path);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 2);
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), QByteArray("\xff\x00\x01", 3));

    // A cancel in the dialog then loads the same file again, as after a choice.
    frmMainAccess::txtInfo(*t.window).setPlainText("typed over");
    t.dialog->answer(std::nullopt);
    frmMainAccess::cmdLoad(*t.window).click();
    QCOMPARE(frmMainAccess::txtPath(*t.window).text(), path);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    QVERIFY(frmMainAccess::info(*t.window).startsWith("# two frames"));
}

void tst_MainWindow::sameFileAgainRebuildsAndRestarts()
{
    TestWindow t;
    const QString path = files->write(kPattern);
    t.load(path);
    frmMainAccess::tick(*t.window);
    const QString info = frmMainAccess::info(*t.window);
    frmMainAccess::txtInfo(*t.window).setPlainText("typed over");

    t.dialog->answer(std::nullopt); // the same choice: the dialog still holds it
    frmMainAccess::cmdLoad(*t.window).click();
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    QCOMPARE(t.dialog->shown, 2);
}

void tst_MainWindow::cancelBeforeAnyChoiceWritesNothing()
{
    TestWindow t;
    t.pty.read();
    const QString banner = frmMainAccess::info(*t.window);
    t.dialog->answer(std::nullopt);
    frmMainAccess::cmdLoad(*t.window).click();

    QCOMPARE(frmMainAccess::txtPath(*t.window).text(), QString());
    QCOMPARE(frmMainAccess::info(*t.window), banner);
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), QByteArray());
}

void tst_MainWindow::playbackGoesOnWhileTheDialogIsOpen()
{
    TestWindow t;
    QVERIFY(t.playFast(files->write("@2\n1\n1\n1\n")));

    QByteArray duringDialog;
    t.dialog->whileOpen([&] {
        QTest::qWait(100);
        duringDialog = t.pty.read(1ms, 50ms);
    });
    t.dialog->answer(std::nullopt);
    frmMainAccess::cmdLoad(*t.window).click();
    QVERIFY(!duringDialog.isEmpty());
    QCOMPARE(duringDialog, QByteArray(duringDialog.size(), '\x01'));
}

void tst_MainWindow::ticksPlayTheListOnTheWire()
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

    // Showing a frame by its number writes it and leaves the frame number alone.
    frmMainAccess::ShowFrame(*t.window, 3);
    QCOMPARE(t.pty.read(), bytes({3, 0, 0}));
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), milliseconds(30));
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);
}

void tst_MainWindow::emptyListTicksWriteNothing()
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

// The levels of the frames that came, three bytes each the same.
QList<int> levelsOf(const QByteArray &wire)
{
    QList<int> levels;
    for (qsizetype at = 0; at + 3 <= wire.size(); at += 3)
        levels += std::uint8_t(wire[at]);
    return levels;
}

// With --crossfade a load fades from the frame held into the new pattern; with --fade-out the
// close fades to the all-off bytes before the port closes. Without them both are cuts, which the
// other tests here hold to.
void tst_MainWindow::fadesOnlyWhenAsked()
{
    Pty pty;
    auto scripted = std::make_unique<ScriptedDialog>();
    ScriptedDialog *dialog = scripted.get();
    frmMain::Platform platform;
    platform.dialog = std::move(scripted);
    platform.port1Device = pty.slavePath();
    platform.transitions = {.fadeOut = 300ms, .crossfade = 300ms};
    frmMain window(std::move(platform));
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
    const auto readUntil = [&pty](const std::function<bool(const QByteArray &)> &done) {
        QByteArray wire;
        const QDeadlineTimer deadline(20s);
        while (!done(wire) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            wire += pty.read(1ms, 5ms);
        }
        return wire;
    };
    dialog->answer(files->write(frames({{"@50", "11111111", "11111111", "11111111"}})));
    frmMainAccess::cmdLoad(window).click();
    QVERIFY(readUntil([](const QByteArray &wire) {
        return wire.size() >= 6;
    }).startsWith(QByteArray(6, char(255))));

    dialog->answer(files->write(frames({{"@50", "1100100", "1100100", "1100100"}})));
    frmMainAccess::cmdLoad(window).click();
    const QList<int> crossfade = levelsOf(
        readUntil([](const QByteArray &wire) { return wire.endsWith(QByteArray(6, char(100))); }));
    QVERIFY2(std::count_if(crossfade.begin(), crossfade.end(),
                 [](int level) { return level > 100 && level < 255; })
            > 10,
        qPrintable(QStringLiteral("%1 levels").arg(crossfade.size())));
    QVERIFY(std::is_sorted(crossfade.rbegin(), crossfade.rend()));

    frmMainAccess::close(window);
    const MSComm &port = frmMainAccess::port(window);
    const QByteArray closing
        = readUntil([&port](const QByteArray &) { return !port.PortOpen(); }) + pty.read(20ms);
    const QList<int> fadeOut = levelsOf(closing);
    QVERIFY2(fadeOut.size() > 10, qPrintable(QStringLiteral("%1 levels").arg(fadeOut.size())));
    QVERIFY(std::is_sorted(fadeOut.rbegin(), fadeOut.rend()));
    // The fade's last level, then the close's all-off bytes, as every close ends.
    QCOMPARE(fadeOut.count(0), 2);
    QCOMPARE(fadeOut.mid(fadeOut.size() - 2), (QList<int> {0, 0}));
}

void tst_MainWindow::intervalCarriesOverALoad()
{
    TestWindow t;
    t.load(files->write(frames({{"@40", "1", "1", "1"}, {"@70", "1", "1", "1"}})));
    // Nothing shown yet: the first frame comes one initial interval after the load.
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), FrameTimer::kInitialInterval);
    frmMainAccess::tick(*t.window);
    frmMainAccess::tick(*t.window);
    t.load(files->write(frames({{"@15", "1", "1", "1"}})));
    // After a later load, the wait is the duration of the frame shown last.
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), milliseconds(70));
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
}

void tst_MainWindow::closingWhileTheDialogIsOpenEndsIt()
{
    // The real dialog, closed by a stop signal's close while it waits for the user.
    Pty pty;
    auto owned = std::make_unique<FileOpenDialog>();
    FileOpenDialog *dialog = owned.get();
    frmMain window({std::move(owned), pty.slavePath()});
    window.playFile(files->write(kPattern));
    frmMainAccess::timer(window).setInterval(FrameTimer::kMinInterval);
    bool wasShown = false;
    bool stillShown = false;
    QTimer::singleShot(300, &window, [&] {
        wasShown = dialog->dialog() && dialog->dialog()->isVisible();
        frmMainAccess::close(window);
        // Had the close left the dialog open, end it here, so that the test ends and fails.
        QTimer::singleShot(1000, dialog->dialog(), [&] {
            stillShown = dialog->dialog()->isVisible();
            dialog->dialog()->reject();
        });
    });
    frmMainAccess::cmdLoad(window).click(); // returns once the dialog is closed
    QVERIFY(wasShown);
    QVERIFY(!stillShown);
    QVERIFY(!frmMainAccess::port(window).PortOpen());
    QVERIFY(!frmMainAccess::timer(window).Enabled());
    QTest::qWait(50); // no frame may follow
    const QByteArray wire = pty.read();
    QCOMPARE(wire.size() % 3, 0);
    QCOMPARE(wire.right(3), QByteArray(3, '\0'));
}

void tst_MainWindow::dialogNeverReadsFilesForTheirType()
{
    // The icons and types come from the file's kind alone: a FIFO with no writer (which a read
    // would wait on) is a file, a folder a folder; and the dialog takes them from this provider.
    const QString fifo = files->filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const PlainFileIcons icons;
    QCOMPARE(icons.type(QFileInfo(fifo)), QFileDialog::tr("File"));
    QCOMPARE(icons.type(QFileInfo(files->path())), QFileDialog::tr("Folder"));
    QVERIFY(!icons.icon(QFileInfo(fifo)).isNull());

    FileOpenDialog dialog;
    QTimer::singleShot(0, [&dialog] { dialog.dismiss(); });
    dialog.ShowOpen();
    QVERIFY(dialog.dialog());
    QVERIFY(dynamic_cast<const PlainFileIcons *>(dialog.dialog()->iconProvider()));
    QVERIFY(dialog.dialog()->testOption(QFileDialog::DontUseNativeDialog));
}

void tst_MainWindow::markFollowsThePlayingFrame()
{
    TestWindow t;
    t.load(files->write(kPattern));
    frmMainAccess::tick(*t.window);
    QTest::qWait(100);
    QVERIFY(frmMainAccess::txtInfo(*t.window).extraSelections().isEmpty()); // hidden: no mark
    t.window->show();
    frmMainAccess::timer(*t.window).setEnabled(false); // ticks by hand
    InfoBox &box = frmMainAccess::txtInfo(*t.window);
    const QString text = box.toPlainText();
    QTextCursor selection(box.document());
    selection.setPosition(2);
    selection.setPosition(9, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);

    // The marked entry is the frame whose bytes went out last.
    const QStringList shown = text.split(u'\n');
    for (const int frame : {2, 1, 2}) {
        frmMainAccess::tick(*t.window);
        QTRY_COMPARE(box.extraSelections().size(), 1);
        QTRY_COMPARE(box.extraSelections().constFirst().cursor.selectedText(), shown[frame]);
    }
    QCOMPARE(box.toPlainText(), text);
    QCOMPARE(box.textCursor().selectionStart(), 2);
    QCOMPARE(box.textCursor().selectionEnd(), 9);

    // A new load leaves no mark behind until its first frame plays.
    t.load(files->write(kPattern));
    QVERIFY(box.extraSelections().isEmpty());
}

void tst_MainWindow::markStaysInViewUntilScrolledAway()
{
    QByteArray many;
    for (int frame = 0; frame < 200; ++frame)
        many += "@5\n1\n1\n1\n\n";
    TestWindow t;
    t.window->show();
    t.load(files->write(many));
    frmMainAccess::timer(*t.window).setEnabled(false);
    InfoBox &box = frmMainAccess::txtInfo(*t.window);
    const auto markInView = [&box] {
        return !box.extraSelections().isEmpty()
            && box.viewport()->rect().intersects(
                box.cursorRect(box.extraSelections().constFirst().cursor));
    };

    for (int tick = 0; tick < 150; ++tick)
        frmMainAccess::tick(*t.window);
    QTRY_VERIFY(markInView());
    QVERIFY(box.verticalScrollBar()->value() > 0);

    // Scrolled back to the top by the user: the mark moves on out of sight.
    box.verticalScrollBar()->setValue(0);
    frmMainAccess::tick(*t.window);
    QTest::qWait(100);
    QCOMPARE(box.verticalScrollBar()->value(), 0);
    QVERIFY(!markInView());
}

namespace {

// What a widget repaints while it is watched.
enum class Bar { Untouched, Slider, Whole };

class PaintSpy : public QObject
{
public:
    explicit PaintSpy(QWidget &widget) { widget.installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

void tst_MainWindow::markRepaintsOnlyWhatChanged_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("userScrolledAway"); // to the end, before the mark moves
    QTest::addColumn<int>("lines"); // of the box redrawn at most
    QTest::addColumn<Bar>("bar");

    QTest::newRow("next-entry-in-view") << 2 << 3 << false << 2 << Bar::Untouched;
    QTest::newRow("far-in-view") << 1 << 6 << false << 2 << Bar::Untouched;
    // The view follows: the lines scrolled in end with the new entry's.
    QTest::newRow("next-entry-below-view") << 40 << 41 << false << 2 << Bar::Slider;
    QTest::newRow("entries-below-view") << 40 << 44 << false << 5 << Bar::Slider;
    QTest::newRow("out-of-view") << 2 << 3 << true << 0 << Bar::Untouched;
    // Back at the top, as when a pattern starts over: the arrows change their look too.
    QTest::newRow("back-to-the-top") << 40 << 0 << false << 20 << Bar::Whole;
}

namespace {

// The box showing `count` entries of one line each, in a small window.
bool showEntries(InfoBox &box, int count)
{
    QString entries;
    for (int entry = 0; entry < count; ++entry)
        entries += QStringLiteral("@5\b1\b1\b1\r\n");
    box.resize(300, 200);
    box.setText(entries);
    box.show();
    return QTest::qWaitForWindowExposed(&box);
}

} // namespace

void tst_MainWindow::markRepaintsOnlyWhatChanged()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, userScrolledAway);
    QFETCH(int, lines);
    QFETCH(Bar, bar);

    InfoBox box;
    QVERIFY(showEntries(box, 200));
    box.markEntry(from);
    if (userScrolledAway)
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
    QTest::qWait(50); // drawn before the spies watch
    const PaintSpy view(*box.viewport());
    const PaintSpy scrollBar(*box.verticalScrollBar());

    box.markEntry(to);
    QTRY_COMPARE(box.extraSelections().size(), 1);
    QTest::qWait(50);
    const QRect line = box.cursorRect(box.extraSelections().constFirst().cursor);
    QCOMPARE(box.viewport()->rect().intersects(line), !userScrolledAway);
    // Each entry here is one line: its old and its new place are all that changed.
    int viewPainted = 0;
    for (const QRect &part : view.painted)
        viewPainted += part.height();
    QVERIFY2(viewPainted <= lines * (box.fontMetrics().lineSpacing() + 4),
        qPrintable(QStringLiteral("%1 pixels high").arg(viewPainted)));
    if (lines == 0)
        QVERIFY(view.painted.isEmpty());
    const int barPainted = scrollBar.painted.boundingRect().height();
    const int barHeight = box.verticalScrollBar()->height();
    if (bar == Bar::Untouched)
        QCOMPARE(barPainted, 0);
    else if (bar == Bar::Whole)
        QCOMPARE(barPainted, barHeight);
    else // where the slider was and is (if it moved a pixel), not the whole bar
        QVERIFY2(barPainted < barHeight / 2,
            qPrintable(QStringLiteral("%1 of %2 pixels").arg(barPainted).arg(barHeight)));
}

void tst_MainWindow::markFollowsBackToTheFirstEntry()
{
    // As when a long pattern starts over: the mark goes from the last entry to the first, many
    // views above.
    constexpr int kEntries = 3000;
    InfoBox box;
    QVERIFY(showEntries(box, kEntries));
    // Each entry is shown as 8 characters and a line break.
    constexpr int kShownLength = 9;
    const auto markedInView = [&box](int entry) {
        if (box.extraSelections().size() != 1)
            return false;
        QTextCursor start(box.document());
        start.setPosition(box.extraSelections().constFirst().cursor.selectionStart());
        return start.position() == entry * kShownLength
            && box.viewport()->rect().intersects(box.cursorRect(start));
    };
    // Followed to the end as it plays, which lays out every block on the way.
    constexpr int kStride = 16;
    for (int entry = 0; entry < kEntries; entry += kStride)
        box.markEntry(entry);
    box.markEntry(kEntries - 1);
    QTRY_VERIFY(markedInView(kEntries - 1));

    box.markEntry(0);
    QTRY_VERIFY(markedInView(0));
    QCOMPARE(box.verticalScrollBar()->value(), 0);
}

void tst_MainWindow::markWaitsForRoomBeforeTheNextTick_data()
{
    QTest::addColumn<int>("markMs"); // what the last mark took to draw
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("fits-in-the-wait") << 0 << true;
    QTest::newRow("longer-than-the-wait") << 60 * 60 * 1000 << false;
}

void tst_MainWindow::markWaitsForRoomBeforeTheNextTick()
{
    QFETCH(int, markMs);
    QFETCH(bool, atOnce);

    // Frames that outlast the mark's pace: each tick may mark its frame at once.
    TestWindow t;
    t.load(files->write(frames({{"@1000", "1", "1", "1"}, {"@1000", "0", "0", "0"}})));
    t.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));
    QTimer &markTimer = frmMainAccess::markTimer(*t.window);
    InfoBox &box = frmMainAccess::txtInfo(*t.window);
    const auto marked = [&box] {
        const QList<QTextEdit::ExtraSelection> marks = box.extraSelections();
        return marks.isEmpty() ? QString() : marks.constFirst().cursor.selectedText();
    };
    frmMainAccess::markPlayingFrame(*t.window);
    frmMainAccess::markCost(*t.window) = std::chrono::milliseconds(markMs);
    const QString next
        = box.toPlainText().split(u'\n').value(frmMainAccess::intFrame(*t.window) - 1);
    QVERIFY(marked() != next);

    frmMainAccess::tick(*t.window);
    QVERIFY(markTimer.isActive());
    // Not begun where the tick after it would have to wait for it, but not given up either.
    QCOMPARE(markTimer.remainingTime() == 0, atOnce);
    frmMainAccess::timer(*t.window).setEnabled(false); // no other tick marks it
    QTRY_COMPARE(marked(), next);
}

void tst_MainWindow::aCostlyMarkStretchesThePace_data()
{
    QTest::addColumn<int>("markUs"); // the processor time the last mark took
    QTest::addColumn<int>("paceMs"); // from one mark to the next

    QTest::newRow("cheap") << 100 << 33;
    QTest::newRow("whole-view") << 2000 << 200;
    QTest::newRow("very-slow") << 60 * 1000 * 1000 << 500;
}

void tst_MainWindow::aCostlyMarkStretchesThePace()
{
    QFETCH(int, markUs);
    QFETCH(int, paceMs);

    // Frames shorter than any pace: the next mark waits for the pace, then for a tick after it.
    TestWindow t;
    t.load(files->write(frames({{"@20", "1", "1", "1"}, {"@20", "0", "0", "0"}})));
    frmMainAccess::timer(*t.window).setEnabled(false); // ticks by hand
    QTimer &markTimer = frmMainAccess::markTimer(*t.window);
    QElapsedTimer took;
    took.start();
    frmMainAccess::markPlayingFrame(*t.window);
    frmMainAccess::markCpu(*t.window) = std::chrono::microseconds(markUs);
    frmMainAccess::tick(*t.window);
    const qint64 between = took.elapsed();
    QVERIFY(markTimer.isActive());
    // What it was set to wait (a coarse timer's remaining time is rounded): the pace less what
    // has passed since the mark, plus the frame's 20 ms.
    const int wait = markTimer.interval();
    QVERIFY2(
        wait <= paceMs + 20 && wait >= paceMs + 20 - between, qPrintable(QString::number(wait)));
}

void tst_MainWindow::utf8CommentsReadRight()
{
    TestWindow t;
    const QByteArray content = "# Gr\xc3\xbcn in UTF-8\n# Gr\xfcn in Latin-1\n# \xc3 alone\n"
                               "@5\n1\n1\n1\n";
    t.load(files->write(content));
    const QStringList shown = frmMainAccess::txtInfo(*t.window).toPlainText().split(u'\n');
    QCOMPARE(shown.mid(0, 3),
        (QStringList {
            "# Grün in UTF-8", "# Grün in Latin-1", QString::fromLatin1("# \xc3 alone")}));
    // Only the display changes: the info text, the pattern text and the wire keep the bytes.
    QCOMPARE(frmMainAccess::info(*t.window).split("\r\n").constFirst(),
        QString::fromLatin1("# Gr\xc3\xbcn in UTF-8"));
    QCOMPARE(frmMainAccess::strData(*t.window), QString::fromLatin1(content));
}

void tst_MainWindow::typingIntoTheBoxEndsTheMarkUntilTheNextLoad()
{
    TestWindow t;
    t.window->show();
    const QString path = files->write(kPattern + "\n# Gr\xc3\xbcn\n");
    t.load(path);
    frmMainAccess::timer(*t.window).setEnabled(false); // ticks by hand
    InfoBox &box = frmMainAccess::txtInfo(*t.window);
    const QString loaded = frmMainAccess::info(*t.window);
    QTimer &markTimer = frmMainAccess::markTimer(*t.window);
    const auto tickAndSettle = [&] {
        frmMainAccess::tick(*t.window);
        QTRY_VERIFY(!markTimer.isActive());
    };
    tickAndSettle();
    QCOMPARE(box.extraSelections().size(), 1);

    // A line typed above the entries: each entry's old place now holds the one before it.
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&box, "typed");
    QTest::keyClick(&box, Qt::Key_Return);
    for (int tick = 0; tick < 3; ++tick) {
        tickAndSettle();
        QVERIFY(box.extraSelections().isEmpty());
    }
    // The text as shown: which line was decoded from UTF-8 is no longer known.
    QCOMPARE(frmMainAccess::info(*t.window),
        "typed\r\n" + QString(loaded).replace(QString::fromLatin1("Gr\xc3\xbcn"), "Grün"));

    // Everything replaced: no entry is where it was, the decoded comment's included.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&box, "gone");
    tickAndSettle();
    QVERIFY(box.extraSelections().isEmpty());
    QCOMPARE(frmMainAccess::info(*t.window), QStringLiteral("gone\r\n"));

    // A load sets the entries again, and the playing frame is marked again.
    t.load(path);
    frmMainAccess::timer(*t.window).setEnabled(false);
    tickAndSettle();
    QCOMPARE(box.extraSelections().size(), 1);
    QCOMPARE(frmMainAccess::info(*t.window), loaded);
}

void tst_MainWindow::statusLineLiesUnderTheControls()
{
    TestWindow t;
    frmMain &w = *t.window;
    const StatusLine *line = statusLine(w);
    const PortChooser *chooser = portChooser(w);
    QVERIFY(line && chooser);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The window is the controls' 377 x 333 and two rows as high as the path box, each with its
    // margin: the status line, and the lamp's choosers.
    QCOMPARE(w.size(), QSize(377, 333 + 2 * (21 + 4)));
    const QRect info = frmMainAccess::txtInfo(w).geometry();
    for (const QWidget *part :
        {static_cast<const QWidget *>(line), static_cast<const QWidget *>(chooser)}) {
        const QRect at(part->mapTo(&w, QPoint(0, 0)), part->size());
        QVERIFY2(at.top() > info.bottom(), qPrintable(QString::number(at.top())));
        QVERIFY2(w.rect().contains(at),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(at.x())
                           .arg(at.y())
                           .arg(at.width())
                           .arg(at.height())));
    }
    QVERIFY(line->isReadOnly());

    // A wider window shows more of the line; the controls stay as they are.
    const int width = line->width();
    w.resize(800, 600);
    QTRY_COMPARE(line->width(), width + 800 - 377);
    QCOMPARE(frmMainAccess::txtInfo(w).geometry(), info);

    // Tab goes round the three controls alone.
    for (QWidget *next : {static_cast<QWidget *>(&frmMainAccess::cmdLoad(w)),
             static_cast<QWidget *>(&frmMainAccess::txtPath(w)),
             static_cast<QWidget *>(&frmMainAccess::txtInfo(w))}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_MainWindow::statusLineSaysTheLink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says"); // %1 the device, %2 the line's reason
    QTest::newRow("open") << "open"
                          << "open on %1";
    QTest::newRow("no-such-device") << "missing"
                                    << "waiting for %1 (%2)";
    QTest::newRow("permission-denied") << "denied"
                                       << "%1 could not be opened: %2";
    QTest::newRow("held-by-another-program") << "held"
                                             << "%1 could not be opened: %2";
}

void tst_MainWindow::statusLineSaysTheLink()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    if (kind == u"denied" && ::geteuid() == 0)
        QSKIP("root opens devices whatever their permissions");
    UnopenableDevice device;
    QVERIFY(kind == u"open" ? device.pty.isValid() : device.make(kind));
    const QString path = kind == u"open" ? device.pty.slavePath() : device.path;

    const std::unique_ptr<frmMain> w = windowOn(path, {}, nullptr);
    StatusLine *line = statusLine(*w);
    QVERIFY(line);
    const QString expected
        = QString(says)
              .replace(QStringLiteral("%1"), path)
              .replace(QStringLiteral("%2"), frmMainAccess::port(*w).errorString());
    QVERIFY2(line->text().startsWith(expected), qPrintable(line->text() + " / " + expected));
    QVERIFY2(line->text().contains("no pattern loaded"), qPrintable(line->text()));
    // All of it can be read, however narrow the line.
    QCOMPARE(line->toolTip(), line->text());
}

void tst_MainWindow::statusLineSaysALostLamp()
{
    TestWindow t;
    frmMain &w = *t.window;
    t.load(files->write(kPattern));
    QTRY_VERIFY_WITH_TIMEOUT(frmMainAccess::session(w).frameOnLamp() > 0, 10000);
    t.pty.closeMaster(); // unplugged while it plays
    QTRY_COMPARE_WITH_TIMEOUT(frmMainAccess::linkState(w), LampLink::State::Lost, 10000);
    const QString expected = QStringLiteral("%1 lost (%2), retrying")
                                 .arg(t.pty.slavePath(), frmMainAccess::port(w).errorString());
    QVERIFY2(statusLine(w)->text().startsWith(expected), qPrintable(statusLine(w)->text()));
}

void tst_MainWindow::statusLineFollowsTheFramesAtItsPace()
{
    TestWindow t;
    frmMain &w = *t.window;
    StatusLine *line = statusLine(w);
    QVERIFY(line);
    // Frames that outlast the test: only the ticks it makes show them.
    t.load(files->write(frames({{"@600000", "1", "1", "1"}, {"@600000", "0", "0", "0"}})));
    QCOMPARE(line->text(), "open on " + t.pty.slavePath() + " · frame 1 of 2 next");

    // A run of ticks on the frames' thread leaves the line alone until the pace has passed...
    const QSignalSpy changes(line, &QLineEdit::textChanged);
    for (int i = 0; i < 102; ++i)
        frmMainAccess::tick(w);
    QCOMPARE(changes.count(), 0);
    // ... and then shows the frame on the lamp, once.
    QTRY_COMPARE_WITH_TIMEOUT(
        line->text(), "open on " + t.pty.slavePath() + " · frame 2 of 2", 10000);
    QCOMPARE(changes.count(), 1);

    // A pause and a stop are said at once.
    w.player().pause();
    QCOMPARE(line->text(), "open on " + t.pty.slavePath() + " · frame 2 of 2, paused");
    w.player().stopLamps();
    QCOMPARE(line->text(), "open on " + t.pty.slavePath() + " · stopped, 2 frames");
}

void tst_MainWindow::statusLineSaysWhatWasWrongWithTheLoad_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says"); // %1 the path
    QTest::newRow("missing") << "missing"
                             << "%1: no such file";
    QTest::newRow("a-folder") << "folder"
                              << "%1: not a file";
    QTest::newRow("no-frames") << "no-frames"
                               << "%1 holds no frames";
    QTest::newRow("unreadable") << "unreadable"
                                << "%1 cannot be read: ";
}

void tst_MainWindow::statusLineSaysWhatWasWrongWithTheLoad()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    if (kind == u"unreadable" && ::geteuid() == 0)
        QSKIP("root reads files whatever their permissions");
    QString path = files->filePath("missing.txt");
    if (kind == u"folder")
        path = files->path();
    else if (kind == u"no-frames")
        path = files->write("# a comment and nothing to play\n");
    else if (kind == u"unreadable")
        path = files->write(kPattern);
    if (kind == u"unreadable")
        QVERIFY(QFile::setPermissions(path, {}));

    TestWindow t;
    frmMain &w = *t.window;
    StatusLine *line = statusLine(w);
    QVERIFY(line);
    const QString banner = frmMainAccess::info(w);
    t.load(path);
    const QString problem = says.arg(path);
    QVERIFY2(line->text().contains(problem), qPrintable(line->text()));
    QCOMPARE(line->toolTip(), line->text());
    // A missing file leaves the info box as it was.
    if (kind == u"missing" || kind == u"folder")
        QCOMPARE(frmMainAccess::info(w), banner);

    // A load that plays clears it.
    t.load(files->write(kPattern));
    QVERIFY2(!line->text().contains(path), qPrintable(line->text()));
    QVERIFY2(line->text().contains("frame 1 of 2 next"), qPrintable(line->text()));
}

void tst_MainWindow::statusLineCarriesTheWarnings_data()
{
    QTest::addColumn<bool>("remote"); // loaded by a remote through the player, not by the window
    QTest::newRow("the-window's-load") << false;
    QTest::newRow("a-remote's-play") << true;
}

void tst_MainWindow::statusLineCarriesTheWarnings()
{
    QFETCH(bool, remote);
    // A trailing blank makes the channel play as 0: lamp-check warns, and so does the window.
    const QString path = files->write("@20\n11111111 \n0\n1\n\n@20\n1\n1\n1\n");
    TestWindow t;
    StatusLine *line = statusLine(*t.window);
    QVERIFY(line);
    if (remote)
        t.window->player().playFiles({path}, [](const QString &) {});
    else
        t.load(path);
    QTRY_VERIFY2(line->text().contains(path + ": 1 warning: line 2: channel 1 of frame 1"),
        qPrintable(line->text()));
    QVERIFY2(line->text().contains("ends in a blank"), qPrintable(line->text()));
    QCOMPARE(line->toolTip(), line->text());
    // A pattern without warnings clears them.
    t.load(files->write(kPattern));
    QVERIFY2(!line->text().contains("warning"), qPrintable(line->text()));
}

void tst_MainWindow::missingFileIsToldOnStderr()
{
    TestWindow t;
    const QString missing = files->filePath("no-such-pattern.txt");
    QTemporaryFile said;
    QVERIFY(said.open());
    const int stderrCopy = ::dup(STDERR_FILENO);
    QVERIFY(stderrCopy >= 0 && ::dup2(said.handle(), STDERR_FILENO) == STDERR_FILENO);
    t.window->playFile(missing); // as the file argument is played
    ::dup2(stderrCopy, STDERR_FILENO);
    ::close(stderrCopy);
    QFile written(said.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), "lamp-player: " + missing.toLocal8Bit() + ": no such file\n");
}

void tst_MainWindow::portChooserListsStableNamesFirst()
{
    Pty first;
    Pty second;
    QVERIFY(first.isValid() && second.isValid());
    const QString stable = files->filePath("usb-Lamp_Controller-if00-port0");
    QVERIFY(QFile::link(second.slavePath(), stable));
    const QList<platform::PortEntry> ports {
        {first.slavePath(), {}, "first", {}, {}, {}},
        {second.slavePath(), {stable}, "second", {}, {}, {}},
    };
    const std::unique_ptr<frmMain> w = windowOn(first.slavePath(), ports, nullptr);
    PortChooser *chooser = portChooser(*w);
    QVERIFY(chooser);
    QCOMPARE(chooser->currentText(), first.slavePath()); // the port in use
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    chooser->showPopup();
    QStringList listed;
    for (int i = 0; i < chooser->count(); ++i)
        listed.append(chooser->itemText(i));
    QCOMPARE(listed, QStringList({stable, first.slavePath(), second.slavePath()}));
    QCOMPARE(chooser->itemData(0, Qt::ToolTipRole).toString(), platform::describe(ports[1]));
    QCOMPARE(chooser->currentText(), first.slavePath()); // listing chose nothing
    chooser->hidePopup();
}

void tst_MainWindow::choosingAPortMovesTheLamp_data()
{
    QTest::addColumn<QString>("how"); // "list": picked from the list; "typed": typed and Return
    QTest::addColumn<LampSession::PlayState>("state");
    QTest::newRow("playing-from-the-list") << "list" << LampSession::PlayState::Playing;
    QTest::newRow("playing-typed") << "typed" << LampSession::PlayState::Playing;
    QTest::newRow("paused") << "list" << LampSession::PlayState::Paused;
    QTest::newRow("stopped") << "list" << LampSession::PlayState::Stopped;
}

void tst_MainWindow::choosingAPortMovesTheLamp()
{
    QFETCH(QString, how);
    QFETCH(LampSession::PlayState, state);
    Pty first;
    Pty second;
    QVERIFY(first.isValid() && second.isValid());
    QSettings settings(files->filePath("lamp-player.conf"), QSettings::IniFormat);
    const std::unique_ptr<frmMain> w = windowOn(first.slavePath(),
        {{first.slavePath(), {}, {}, {}, {}, {}}, {second.slavePath(), {}, {}, {}, {}, {}}},
        &settings);
    frmMain &window = *w;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    window.playFile(files->write(kPattern));
    QTRY_VERIFY_WITH_TIMEOUT(frmMainAccess::session(window).frameOnLamp() > 0, 10000);
    if (state == LampSession::PlayState::Paused)
        window.player().pause();
    else if (state == LampSession::PlayState::Stopped)
        window.player().stopLamps();
    QCOMPARE(frmMainAccess::session(window).playState(), state);
    QByteArray wire = first.read(1ms, 50ms);

    PortChooser *chooser = portChooser(window);
    QVERIFY(chooser);
    if (how == u"list") {
        chooser->showPopup();
        QTRY_VERIFY(chooser->view()->isVisible());
        const int index = chooser->findText(second.slavePath());
        QVERIFY(index >= 0);
        chooser->view()->setCurrentIndex(chooser->model()->index(index, 0));
        QTest::keyClick(chooser->view(), Qt::Key_Return);
    } else {
        chooser->setFocus();
        chooser->lineEdit()->selectAll();
        QTest::keyClicks(chooser->lineEdit(), second.slavePath());
        QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
    }
    QCOMPARE(frmMainAccess::port(window).deviceName(), second.slavePath());

    // The first lamp is switched off and left: nothing follows its all-off bytes.
    wire += first.read(100ms);
    QVERIFY2(wire.endsWith(QByteArray(3, '\0')), wire.toHex().constData());
    QCOMPARE(wire.size() % 3, 0);
    // The second is set up as at start, and plays only if the frames did.
    QByteArray moved;
    if (state == LampSession::PlayState::Playing) {
        QTRY_VERIFY_WITH_TIMEOUT((moved += second.read(1ms, 20ms)).size() > 3 + 3, 10000);
    } else {
        moved = second.read(300ms);
        QCOMPARE(moved, QByteArray(3, '\0'));
    }
    QCOMPARE(moved.left(3), QByteArray(3, '\0'));
    QCOMPARE(first.read(100ms), QByteArray());
    QCOMPARE(frmMainAccess::session(window).playState(), state);

    QVERIFY2(statusLine(window)->text().startsWith("open on " + second.slavePath()),
        qPrintable(statusLine(window)->text()));
    QVERIFY(window.windowTitle().contains(second.slavePath()));
    QCOMPARE(settings.value("port").toString(), second.slavePath());
}

void tst_MainWindow::portChosenLastOpensAtStart_data()
{
    QTest::addColumn<bool>("portGiven"); // --port names the first pty
    QTest::newRow("chosen-last") << false;
    QTest::newRow("port-option-wins") << true;
}

void tst_MainWindow::portChosenLastOpensAtStart()
{
    QFETCH(bool, portGiven);
    Pty first;
    Pty chosen;
    QVERIFY(first.isValid() && chosen.isValid());
    QSettings settings(files->filePath("lamp-player.conf"), QSettings::IniFormat);
    settings.setValue("port", chosen.slavePath());

    const std::unique_ptr<frmMain> w
        = windowOn(portGiven ? first.slavePath() : QString(), {}, &settings);
    const Pty &opened = portGiven ? first : chosen;
    const Pty &passed = portGiven ? chosen : first;
    QCOMPARE(frmMainAccess::port(*w).deviceName(), opened.slavePath());
    QCOMPARE(const_cast<Pty &>(opened).read(100ms), QByteArray(3, '\0'));
    QCOMPARE(const_cast<Pty &>(passed).read(20ms), QByteArray());
    QCOMPARE(portChooser(*w)->currentText(), opened.slavePath());
}

void tst_MainWindow::kindChosenIsKept_data()
{
    QTest::addColumn<std::optional<playback::LampKind>>("given"); // --lamp-kind at the restart
    QTest::addColumn<playback::LampKind>("kind"); // the restarted window's
    QTest::newRow("kept") << std::optional<playback::LampKind>() << playback::LampKind::Bits;
    QTest::newRow("the-option-wins") << std::optional<playback::LampKind>(
        playback::LampKind::Levels) << playback::LampKind::Levels;
}

void tst_MainWindow::kindChosenIsKept()
{
    QFETCH(std::optional<playback::LampKind>, given);
    QFETCH(playback::LampKind, kind);
    Pty pty;
    QVERIFY(pty.isValid());
    QSettings settings(files->filePath("lamp-player.conf"), QSettings::IniFormat);
    {
        std::unique_ptr<frmMain> w = windowOn(pty.slavePath(), {}, &settings);
        auto *chooser = w->findChild<QComboBox *>(QStringLiteral("kindChooser"));
        QVERIFY(chooser);
        QCOMPARE(chooser->currentText(), QStringLiteral("levels"));
        // By keyboard, as a user picks it: the box's focus, then the next item.
        chooser->setFocus();
        QTest::keyClick(chooser, Qt::Key_Down);
        QCOMPARE(chooser->currentText(), QStringLiteral("bits"));
        QCOMPARE(frmMainAccess::session(*w).lampKind(), playback::LampKind::Bits);
        // A bits lamp takes no levels, from any remote.
        QVERIFY(!w->player().setBrightness(50).isEmpty());
    }
    QCOMPARE(settings.value("lamp-kind").toString(), QStringLiteral("bits"));

    frmMain::Platform platform;
    platform.dialog = std::make_unique<ScriptedDialog>();
    platform.port1Device = pty.slavePath();
    platform.settings = &settings;
    platform.lampKind = given;
    frmMain again(std::move(platform));
    QCOMPARE(frmMainAccess::session(again).lampKind(), kind);
    QCOMPARE(again.findChild<QComboBox *>(QStringLiteral("kindChooser"))->currentText(),
        playback::nameOf(kind));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
