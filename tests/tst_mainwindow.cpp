// SPDX-License-Identifier: MIT
// The window as the user meets it: controls, focus, the Load File command, closing.
#include "support/Fixtures.h"
#include "support/TestWindow.h"

#include <QApplication>
#include <QFile>
#include <QTest>

using namespace std::chrono_literals;

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void controlsStayWhereTheyArePlaced();
    void tabOrderStartsInTheInfoBox();
    void bannerSaysWhatToDo();
    void infoBoxReadsBackWhatItWasGiven();
    void loadFileShowsAndPlays();
    void typedPathIsReplacedByTheChoice();
    void sameFileAgainRebuildsAndRestarts();
    void cancelBeforeAnyChoiceWritesNothing();
    void playbackGoesOnWhileTheDialogIsOpen();
    void closingWhilePlayingEndsWithAllOff();

private:
    std::unique_ptr<Fixtures> files;
};

namespace {

const QByteArray kPattern = "# two frames\n@20\n11111111\n0\n1\n\n@20\n0\n11111111\n10\n";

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
    QCOMPARE(w.windowTitle(), QStringLiteral("lamp-player"));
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

void tst_MainWindow::closingWhilePlayingEndsWithAllOff()
{
    TestWindow t;
    QVERIFY(t.playFast(files->write("@2\n1\n1\n1\n")));
    frmMainAccess::close(*t.window);
    QTest::qWait(20); // no tick may follow the all-off bytes
    const QByteArray tail = t.pty.read();
    QVERIFY(tail.size() >= 3);
    QCOMPARE(tail.right(3), QByteArray(3, '\0'));
    QCOMPARE(tail.size() % 3, 0);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
