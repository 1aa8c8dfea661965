// SPDX-License-Identifier: MIT
// The programs' messages: what a name or a sender's text may hold reaches a terminal or the
// journal shown, not obeyed.
#include "platform/Messages.h"

#include <QTest>

class tst_Messages : public QObject
{
    Q_OBJECT

private slots:
    void controlCharactersAreShownEscaped_data();
    void controlCharactersAreShownEscaped();
};

void tst_Messages::controlCharactersAreShownEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // What a file's name can do to a terminal: set its title, clear it, move back over a line,
    // fake a line of its own, ring.
    QTest::newRow("title-set") << QStringLiteral("\x1b]0;title\x07.txt")
                               << QStringLiteral("\\x1b]0;title\\x07.txt");
    QTest::newRow("screen-cleared")
        << QStringLiteral("a\x1b[2J\x1b[H.txt") << QStringLiteral("a\\x1b[2J\\x1b[H.txt");
    QTest::newRow("carriage-return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
    QTest::newRow("line-faked") << QStringLiteral("a.txt\nlamp-play: stopped")
                                << QStringLiteral("a.txt\\nlamp-play: stopped");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
    QTest::newRow("bell") << QStringLiteral("\a") << QStringLiteral("\\x07");
    QTest::newRow("nul") << QString(QChar(u'\0')) << QStringLiteral("\\x00");
    QTest::newRow("delete") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    // C1: the one-character CSI that some terminals take as ESC [, and the range's ends.
    QTest::newRow("c1-csi") << QStringLiteral("\u009b2J") << QStringLiteral("\\x9b2J");
    QTest::newRow("c1-first") << QStringLiteral("\u0080") << QStringLiteral("\\x80");
    QTest::newRow("c1-last") << QStringLiteral("\u009f") << QStringLiteral("\\x9f");
    // Text is left as it is, up to the edges of the controls and beyond ASCII.
    QTest::newRow("space-and-tilde") << QStringLiteral(" ~") << QStringLiteral(" ~");
    QTest::newRow("no-break-space") << QStringLiteral("a\u00a0b") << QStringLiteral("a\u00a0b");
    QTest::newRow("plain-utf-8-name") << QString::fromUtf8("Lichterkette \xe2\x80\x93 K\xc3\xbc"
                                                           "che \xf0\x9f\x8e\x84.txt")
                                      << QString::fromUtf8("Lichterkette \xe2\x80\x93 K\xc3\xbc"
                                                           "che \xf0\x9f\x8e\x84.txt");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\b");
    QTest::newRow("empty") << QString() << QString();
}

void tst_Messages::controlCharactersAreShownEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(platform::printable(text), shown);
}

QTEST_GUILESS_MAIN(tst_Messages)
#include "tst_messages.moc"
