// SPDX-License-Identifier: MIT
// The scan of a pattern text: frame records, the info text, the text kept, and the notes.
#include "pattern/PatternScan.h"
#include "support/Records.h"

#include <QTest>

#include <algorithm>

using pattern::Note;
using pattern::NoteKind;

using records::entries;
using records::record;

// Feeds byte arrays to pattern::scan and checks what comes back, with no file or window involved.
// Rows for scan() give the expected frames and info text, and the function then checks that the
// parts of the result agree: kept text, comment count, each frame's entry index and its header
// line. Rows for notes() fix which lines are reported and in what order. Rows for positions()
// exercise pattern::Positions alone, with steps chosen to be small, large, zero or wider than 32
// bits.
class tst_PatternScan : public QObject
{
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void notes_data();
    void notes();
    void positions_data();
    void positions();
};

// The rules these rows pin down: a line starting with @ opens a frame and takes the next three
// lines whatever they hold, and the line after those is passed over. Elsewhere a line starting
// with # is a comment and other lines are ignored.
void tst_PatternScan::scan_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("info");

    const QString r1 = record("@250", "11111111", "00000000", "10000000");
    const QString r2 = record("@100", "1", "0", "1");
    const QByteArray spaced = "# first\n@250\n11111111\n00000000\n10000000\n\n"
                              "@100\n1\n0\n1\n\n# last\n";
    QTest::newRow("comments-and-spaced-frames")
        << spaced << QStringList {r1, r2} << entries({"# first", r1, r2, "# last"});
    QByteArray crlf = spaced;
    // Every LF in the copy becomes CR LF while the expected values stay the same, since carriage
    // returns are dropped.
    crlf.replace("\n", "\r\n");
    QTest::newRow("crlf-same-as-lf")
        << crlf << QStringList {r1, r2} << entries({"# first", r1, r2, "# last"});

    // The second header stands where the spacer belongs and is passed over; its channel lines are
    // then ordinary lines, so the third frame is found again.
    QTest::newRow("packed-frames-lose-every-second")
        << QByteArray("@1\na\nb\nc\n@2\nd\ne\nf\n@3\ng\nh\ni\n")
        << QStringList {record("@1", "a", "b", "c"), record("@3", "g", "h", "i")}
        << entries({record("@1", "a", "b", "c"), record("@3", "g", "h", "i")});
    QTest::newRow("comment-right-after-frame-lost")
        << QByteArray("@1\n1\n1\n1\n# lost\n# shown\n") << QStringList {record("@1", "1", "1", "1")}
        << entries({record("@1", "1", "1", "1"), "# shown"});
    // Only a line feed ends a line. With the carriage return gone nothing parts the two comments,
    // and they become one entry.
    QTest::newRow("lone-cr-joins-lines")
        << QByteArray("# a\r# b\n") << QStringList {} << entries({"# a# b"});
    QTest::newRow("only-carriage-returns") << QByteArray("\r\r\r\r") << QStringList {} << QString();
    QTest::newRow("empty-file") << QByteArray() << QStringList {} << QString();
    QTest::newRow("leading-space-ignored")
        << QByteArray(" # not a comment\n @1\n1\n1\n1\n") << QStringList {} << QString();
    // These three lines belong to the frame before their first character matters, so neither mark
    // starts anything.
    QTest::newRow("channel-lines-taken-unchanged")
        << QByteArray("@1\n#x\n@y\n#z\n") << QStringList {record("@1", "#x", "@y", "#z")}
        << entries({record("@1", "#x", "@y", "#z")});
    QTest::newRow("header-keeps-text-after-second-at")
        << QByteArray("@250@slow part\n1\n1\n1\n")
        << QStringList {record("@250@slow part", "1", "1", "1")}
        << entries({record("@250@slow part", "1", "1", "1")});
    // Only one line follows @5. The frame is kept all the same, with its second and third channels
    // empty.
    QTest::newRow("header-in-last-lines-gets-empty-channels")
        << QByteArray("# c\n@5\n1") << QStringList {record("@5", "1", "", "")}
        << entries({"# c", record("@5", "1", "", "")});
    QTest::newRow("header-on-last-line")
        << QByteArray("@7") << QStringList {record("@7", "", "", "")}
        << entries({record("@7", "", "", "")});

    // The literal is split after \x00 because a hex escape swallows the hex digits that follow it:
    // the e of "end" would otherwise become part of the escape.
    static constexpr char kHigh[] = "# \xff\xe9\x80\xa0\x00"
                                    "end\n@1\n\x01\x08\n1\n1\n";
    const QByteArray high(kHigh, sizeof kHigh - 1); // the NUL inside counts, the final one not
    // The length is passed because the text contains a NUL: 2 characters for the mark and space, 5
    // escaped bytes and 3 letters make 10.
    const QString comment = QString::fromLatin1(QByteArrayView("# \xff\xe9\x80\xa0\x00"
                                                               "end",
        10));
    const QString odd = QString::fromLatin1("\x01\x08");
    // Frames near and far apart, over several blocks of the starts kept in full.
    QByteArray spread;
    QStringList spreadFrames;
    QStringList spreadEntries;
    for (int i = 0; i < 70; ++i) {
        // True for i = 4, 13, 22 and so on up to 67, which gives eight comments of 255 to 318
        // characters.
        if (i % 9 == 4) {
            const QString comment = "#" + QString(250 + i, u'c');
            spread += comment.toLatin1() + '\n';
            spreadEntries.append(comment);
        }
        // Every seventh frame gets a long channel. A frame then fills 309 or 310 bytes with its
        // spacer, against 10 or 11 for a short one, so the steps between starts fall on both sides
        // of 255.
        const QString channel = QString(i % 7 == 0 ? 300 : 1, u'1');
        const QString header = QStringLiteral("@%1").arg(i + 2);
        // The empty line at the end is the spacer; without it the comment or header that follows
        // would be passed over.
        spread += (header + "\n" + channel + "\n0\n0\n\n").toLatin1();
        spreadFrames.append(record(header, channel, "0", "0"));
        spreadEntries.append(spreadFrames.last());
    }
    QTest::newRow("frames-near-and-far-apart") << spread << spreadFrames << entries(spreadEntries);

    QTest::newRow("bytes-128-255-and-nul-kept") << high << QStringList {record("@1", odd, "1", "1")}
                                                << entries({comment, record("@1", odd, "1", "1")});
}

void tst_PatternScan::scan()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, frames);
    QFETCH(QString, info);

    const pattern::Pattern p = pattern::scan(content);
    QCOMPARE(p.frames.toList(), frames);
    QCOMPARE(pattern::infoText(p), info);
    // Latin-1 turns each byte into one character, so NULs and bytes above 127 take part in the
    // comparison.
    QCOMPARE(QString::fromLatin1(p.text), QString::fromLatin1(content).remove(QChar(13)));

    // The split numbers the entries from zero, as frameEntries does. In the first row "# first" is
    // 0, the frames are 1 and 2, and "# last" is 3. An empty info text gives one empty entry,
    // which does not count as a comment.
    const QStringList shown = info.split(pattern::kEntryEnd.toString());
    QCOMPARE(p.commentStarts.size(),
        std::count_if(shown.cbegin(), shown.cend(),
            [](const QString &entry) { return entry.startsWith(pattern::kCommentMark); }));
    // Each frame is the info text's entry noted for it, and its header stands on the line noted.
    QCOMPARE(p.frameEntries.size(), p.frames.size());
    const QStringList lines = QString::fromLatin1(p.text).split(pattern::kLineFeed);
    // Hands out header lines one by one in frame order, so the loop must call next() exactly once
    // for each frame.
    pattern::HeaderLines headers(p);
    for (qsizetype i = 0; i < p.frames.size(); ++i) {
        // value() gives an empty string for an index out of range, so a wrong index fails the
        // comparison instead of stopping the program.
        QCOMPARE(shown.value(p.frameEntries.at(i)), p.frames.at(i));
        QVERIFY(!headers.atEnd());
        // Header lines count from one, the list from zero. The separator is added so that the
        // whole header must match; otherwise a line "@1" would pass for the frame "@10".
        QVERIFY(p.frames.at(i).startsWith(lines.value(headers.next() - 1) + pattern::kSeparator));
    }
    QVERIFY(headers.atEnd());
}

void tst_PatternScan::notes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<Note>>("notes");

    QTest::newRow("spaced-frames-have-none")
        << QByteArray("# a\n@1\n1\n1\n1\n\n@2\n0\n0\n0\n") << QList<Note> {};
    QTest::newRow("comment-on-the-spacer-line") << QByteArray("# a\n@1\n1\n1\n1\n# lost\n")
                                                << QList<Note> {{6, NoteKind::SkippedComment, 1}};
    QTest::newRow("packed-frames") << QByteArray("@1\na\nb\nc\n@2\nd\ne\nf\n@3\ng\nh\ni\n")
                                   << QList<Note> {{5, NoteKind::SkippedHeader, 1}};
    QTest::newRow("header-two-lines-before-the-end")
        << QByteArray("@1\n1\n1\n1\n\n@5\n1") << QList<Note> {{6, NoteKind::MissingChannels, 2}};
    // The empty line after a final line feed is a line: here it is the third channel line.
    QTest::newRow("final-line-feed-adds-a-line") << QByteArray("@5\n1\n1\n") << QList<Note> {};
    // The text has three lines, counting the empty one after the last line feed, and a frame needs
    // four.
    QTest::newRow("final-line-feed-not-enough")
        << QByteArray("@5\n1\n") << QList<Note> {{1, NoteKind::MissingChannels, 1}};
    QTest::newRow("three-channel-lines-at-the-end-are-enough")
        << QByteArray("@5\n1\n1\n1") << QList<Note> {};
    QTest::newRow("indented-marks")
        << QByteArray("  # c\n\t@5\n 1\n")
        << QList<Note> {{1, NoteKind::IndentedMark}, {2, NoteKind::IndentedMark}};
    QTest::newRow("separator-in-header-and-channel")
        << QByteArray("# \b fine in a comment\n@5\b1\n1\n1\b0\n1\n")
        << QList<Note> {{2, NoteKind::SeparatorInLine, 1}, {4, NoteKind::SeparatorInLine, 1}};
    QTest::newRow("missing-channels-noted-at-the-header")
        << QByteArray("@5\n1\b0\n1")
        << QList<Note> {{1, NoteKind::MissingChannels, 1}, {2, NoteKind::SeparatorInLine, 1}};
    // A byte-order mark is three characters of the first line: noted only where it hides a mark.
    QTest::newRow("byte-order-mark-before-a-comment") << QByteArray(
        "\xef\xbb\xbf# c\n@5\n1\n1\n1\n") << QList<Note> {{1, NoteKind::CommentAfterByteOrderMark}};
    QTest::newRow("byte-order-mark-before-a-header") << QByteArray(
        "\xef\xbb\xbf@5\n1\n1\n1\n") << QList<Note> {{1, NoteKind::HeaderAfterByteOrderMark}};
    QTest::newRow("byte-order-mark-before-a-plain-line")
        << QByteArray("\xef\xbb\xbf\n@5\n1\n1\n1\n") << QList<Note> {};
    QTest::newRow("byte-order-mark-after-the-start")
        << QByteArray("\n\xef\xbb\xbf@5\n1\n1\n1\n") << QList<Note> {};
    // Lines are counted after the carriage returns are gone: CR LF ends one line, a lone CR
    // ends none. The notes come in line order whichever pass found them.
    QTest::newRow("lone-carriage-returns")
        << QByteArray("# a\r\n# b\r# c\r\n  #d\r\r\ne\r\rf\r")
        << QList<Note> {{2, NoteKind::LoneCarriageReturn}, {3, NoteKind::IndentedMark},
               {4, NoteKind::LoneCarriageReturn}};
}

void tst_PatternScan::notes()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<Note>, notes);
    // Whole lists are compared, so a note too many or in the wrong order fails as well.
    QCOMPARE(pattern::scan(content).notes, notes);
}

void tst_PatternScan::positions_data()
{
    QTest::addColumn<QList<qsizetype>>("starts");

    // Each row: the starts as the steps between them, from a first start.
    const auto stepping = [](qsizetype first, const QList<qsizetype> &steps, int times) {
        // Yields one start more than the steps taken: {31} repeated 100 times gives 101 starts,
        // from 0 to 3100.
        QList<qsizetype> starts {first};
        for (int t = 0; t < times; ++t)
            for (const qsizetype step : steps)
                starts.append(starts.last() + step);
        return starts;
    };
    QTest::newRow("one") << QList<qsizetype> {0};
    QTest::newRow("dense-frames-over-blocks") << stepping(0, {31}, 100);
    QTest::newRow("entries-one-or-two-apart") << stepping(0, {1, 2, 1, 1}, 30);
    // The first round runs 7, 261, 516, 772, 772, 773, 1773: steps just below, at and above the
    // largest value of a byte, and one start that repeats.
    QTest::newRow("steps-around-a-byte") << stepping(7, {254, 255, 256, 0, 1, 1000}, 20);
    QTest::newRow("far-steps-in-runs") << stepping(0, {300, 300, 300, 300, 300, 2, 2, 2, 2}, 15);
    // Frames 1, 32 (a block's first), 63...
    QList<qsizetype> farThenNear(31, 5);
    // The list holds 31 steps of 5 until its first becomes 1000, so a round covers 1000 + 30 * 5 =
    // 1150. Counted from zero, the far steps follow starts 0, 31, 62 and 93.
    farThenNear[0] = 1000;
    QTest::newRow("far-steps-at-and-after-block-starts") << stepping(0, farThenNear, 4);
    // A text larger than 32 bits can count (the positions alone, no text that large).
    QTest::newRow("beyond-32-bits")
        << stepping(qsizetype(5) << 32, {31, qsizetype(1) << 32, 31, 31, 200}, 20);
}

void tst_PatternScan::positions()
{
    QFETCH(QList<qsizetype>, starts);
    // All starts are appended before any is read back, so an append that disturbed an earlier
    // position would show. The rows never let a start fall below the one before it.
    pattern::Positions kept;
    for (const qsizetype start : starts)
        kept.append(start);
    QCOMPARE(kept.size(), starts.size());
    for (qsizetype i = 0; i < starts.size(); ++i)
        QCOMPARE(kept.at(i), starts.at(i));
}

// Creates no application object, as scanning bytes needs neither an event loop nor a window.
QTEST_APPLESS_MAIN(tst_PatternScan)
#include "tst_patternscan.moc"
