// SPDX-License-Identifier: MIT
// What lamp-check and lamp-play tell a pattern's author: one small file per trap of the format,
// with the exact findings and the summary.
#include "playback/Findings.h"

#include <QTest>

namespace {

constexpr qsizetype kAll = 1000; // more than any of these patterns has

// The line number goes in first and the text last, so a per cent sign in a finding's text is never
// taken for a place marker.
QString format(const playback::Finding &finding)
{
    return QStringLiteral("%1: %2").arg(finding.line).arg(finding.text);
}

} // namespace

// Each test scans bytes held in memory and compares what the report says of them, with no files,
// device or state shared between tests. The two tests with a _data slot run once per row of it.
// Wording, line numbers and order of the findings are all compared exactly, so a reworded message
// in the report has to be changed here too.
class tst_Findings : public QObject
{
    Q_OBJECT

private slots:
    void traps_data();
    void traps();
    void cycleIsTheDurationsAsPlayed();
    void keepsTheFirstAndCountsAll_data();
    void keepsTheFirstAndCountsAll();
};

// Each row holds a pattern, its findings in the order the report must give them, and the summary.
// Lines count from 1. A row lists everything that may be said: a further finding fails it as
// surely as a missing one.
void tst_Findings::traps_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("findings"); // "LINE: TEXT"
    QTest::addColumn<QString>("summary");

    QTest::newRow("clean") << QByteArray("# fine\n@250\n11111111\n0\n1\n\n@250\n0\n0\n0\n")
                           << QStringList {} << "2 frames, 1 comment, one cycle 0.500 s";
    QTest::newRow("comment-on-the-spacer-line")
        << QByteArray("@100\n1\n1\n1\n# lost\n")
        << QStringList {"5: comment lost: the player skips the line after the channel lines of "
                        "frame 1; put an empty line before the comment"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    QTest::newRow("packed-frames")
        << QByteArray("@100\n1\n1\n1\n@100\n0\n0\n0\n")
        << QStringList {"5: frame lost: this header stands on the line after the channel lines "
                        "of frame 1, which the player skips (frames packed without spacer lines "
                        "lose every second frame); put an empty line before it"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    // Digits are weighed in base 2 even when they are not binary: 12 is 1 × 2 + 2 = 4. Nine ones
    // make 511, which is held at 255, while a single letter turns the whole line into 0.
    QTest::newRow("channel-values")
        << QByteArray("@100\n12\n1x\n111111111\n")
        << QStringList {"2: channel 1 of frame 1 has digits other than 0 and 1: it plays as 4; "
                        "write it in binary",
               "3: channel 2 of frame 1 has characters other than digits: it plays as 0; write "
               "it with the digits 0 and 1",
               "4: channel 3 of frame 1 is worth 511, above 255: it plays as 255; use at most "
               "eight binary digits"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    // A white channel's line where the format skips a line: played as before, but said.
    QTest::newRow("fourth-channel-line")
        << QByteArray("@100\n1\n1\n1\n10110001\n\n@100\n0\n0\n0\n")
        << QStringList {"5: a fourth channel line; this lamp has three: the line is skipped, and "
                        "frame 1 plays the three above it; remove the line"}
        << "2 frames, 0 comments, one cycle 0.200 s";
    // Only digits look like a channel line: blanks, text or a channel line with a trailing blank
    // on the skipped line are the spacer they seem.
    QTest::newRow("skipped-lines-that-are-no-channel-lines")
        << QByteArray("@100\n1\n1\n1\n \n@100\n1\n1\n1\nend\n@100\n1\n1\n1\n1 \n") << QStringList {}
        << "3 frames, 0 comments, one cycle 0.300 s";
    // A trailing blank or tab has a message of its own, since it can't be seen in an editor; a
    // leading blank gets the general one for characters that are not digits. All three channels
    // play as 0.
    QTest::newRow("blanks-around-channel-values")
        << QByteArray("@100\n11111111 \n 1\n1\t\n")
        << QStringList {"2: channel 1 of frame 1 ends in a blank, which is not a digit: the blank "
                        "makes the line play as 0; remove it",
               "3: channel 2 of frame 1 has characters other than digits: it plays as 0; write "
               "it with the digits 0 and 1",
               "4: channel 3 of frame 1 ends in a blank, which is not a digit: the blank makes "
               "the line play as 0; remove it"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    // An empty line among the channel lines is not passed over: it takes channel 2's place, and
    // the 1 below it stays channel 3.
    QTest::newRow("empty-channel-line")
        << QByteArray("@100\n1\n\n1\n")
        << QStringList {"3: channel 2 of frame 1 is empty: it plays as 0; write 00000000"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    // One frame for each way a duration can be off. The cycle adds them up as played, not as
    // written: 2 + 2 + 2 + 40 + 2147483647 + 30 = 2147483723 ms, a sum that no longer fits in 32
    // signed bits.
    QTest::newRow("durations")
        << QByteArray("@fast\n1\n1\n1\n\n@-5\n1\n1\n1\n\n@1\n1\n1\n1\n\n@40.7\n1\n1\n1\n\n"
                      "@99999999999\n1\n1\n1\n\n@30@slow\n1\n1\n1\n")
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each message is split in two lines
        << QStringList {"1: the duration of frame 1, \"fast\", is not a number: it plays for 2 ms; "
                        "write the milliseconds after the @",
               "6: the duration of frame 2, -5, is zero or negative: it plays for 2 ms, the "
               "shortest frame; write 2 or more",
               "11: the duration of frame 3, 1 ms, is under 2 ms: it plays for 2 ms, the "
               "shortest frame (its bytes take 1.6 ms on the line); write 2 or more",
               "16: the duration of frame 4, 40.7, has a fraction: it plays for 40 ms, rounded "
               "down; write whole milliseconds",
               "21: the duration of frame 5 is beyond the timer's limit: it plays for "
               "2147483647 ms (about 24.8 days); write a smaller number",
               "26: the header of frame 6 has text after a second @: the player ignores it and "
               "plays 30 ms; remove it, or make it a comment"}
        << "6 frames, 0 comments, one cycle 2147483.723 s";
    // The file ends after one channel line, yet the frame still counts and plays. The finding
    // stands on the header's line, 2, because the missing lines have no number.
    QTest::newRow("header-near-the-end")
        << QByteArray("# c\n@100\n1")
        << QStringList {"2: frame 1 has fewer than three channel lines before the end of the "
                        "file: the missing channels play as 0; add them"}
        << "1 frame, 1 comment, one cycle 0.100 s";
    QTest::newRow("indented-marks")
        << QByteArray("  # c\n\t@100\n")
        << QStringList {"1: the line starts with blanks, so the player ignores it; remove the "
                        "blanks if it is meant as a comment or a frame header",
               "1: no frame: the player plays nothing and leaves the lamp as it was; add a line "
               "that starts with @ and the duration, and three channel lines under it",
               "2: the line starts with blanks, so the player ignores it; remove the blanks if "
               "it is meant as a comment or a frame header"}
        << "0 frames, 0 comments, one cycle 0.000 s";
    // The two marks end up in one line for the player, hence 1 comment in the summary and not 2.
    QTest::newRow("lone-carriage-return")
        << QByteArray("# a\r# b\n@100\n1\n1\n1\n")
        << QStringList {"1: a carriage return without a line feed: the player joins this line and "
                        "the next into one; end the line with a line feed"}
        << "1 frame, 1 comment, one cycle 0.100 s";
    QTest::newRow("separator-in-a-line")
        << QByteArray("@100\n1\b1\n1\n1\n")
        << QStringList {"2: a backspace character (code 8) in this line shifts the lines the "
                        "player reads for frame 1; remove it"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    // The hex escapes end at the @ because it is no hex digit; a letter from a to f there would be
    // read into the last one. Only the second frame is left to play, so the cycle is 100 ms.
    QTest::newRow("byte-order-mark-before-a-header")
        << QByteArray("\xef\xbb\xbf@100\n1\n1\n1\n\n@100\n0\n0\n0\n")
        << QStringList {"1: frame lost: the file starts with a byte-order mark (the bytes EF BB BF "
                        "that editors write for \"UTF-8 with BOM\"), which the player reads as "
                        "the line's first characters, so the line is not a frame header and its "
                        "frame never plays; save the file as UTF-8 without BOM"}
        << "1 frame, 0 comments, one cycle 0.100 s";
    QTest::newRow("byte-order-mark-before-a-comment")
        << QByteArray("\xef\xbb\xbf# title\n@100\n1\n1\n1\n")
        << QStringList {"1: comment lost: the file starts with a byte-order mark (the bytes EF BB "
                        "BF that editors write for \"UTF-8 with BOM\"), which the player reads "
                        "as the line's first characters, so the line is not a comment; save the "
                        "file as UTF-8 without BOM"}
        << "1 frame, 0 comments, one cycle 0.100 s";
}

void tst_Findings::traps()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, findings);
    QFETCH(QString, summary);
    QStringList handed;
    // Findings come out by two ways, the list in the report and the function called for each one.
    // The limit is above any row's number, so both must hold the same here.
    const playback::Report checked = playback::report(pattern::scan(content), kAll,
        [&handed](const playback::Finding &finding) { handed += format(finding); });
    QStringList got;
    for (const playback::Finding &finding : checked.findings)
        got += format(finding);
    QCOMPARE(got, findings);
    QCOMPARE(handed, findings);
    QCOMPARE(checked.count, findings.size());
    QCOMPARE(checked.summary, summary);
}

void tst_Findings::cycleIsTheDurationsAsPlayed()
{
    // 250 ms, 0.5 and "fast" at the floor of 2 ms, 40.9 rounded down: 294 ms.
    const QByteArray frames = "@250\n1\n1\n1\n\n@0.5\n1\n1\n1\n\n@fast\n1\n1\n1\n\n"
                              "@40.9@x\n1\n1\n1\n";
    const playback::Report checked = playback::report(pattern::scan(frames), kAll);
    QVERIFY(checked.summary.endsWith("one cycle 0.294 s"));
    // The length is also kept as a number, so it is checked apart from the text made from it.
    QCOMPARE(checked.cycleLength, std::chrono::milliseconds(294));
    QVERIFY(playback::report(pattern::scan(""), kAll).summary.endsWith("one cycle 0.000 s"));
}

void tst_Findings::keepsTheFirstAndCountsAll_data()
{
    QTest::addColumn<qsizetype>("kept");
    // The casts are needed: a value's type must be exactly that of its column, and a plain 0 is an
    // int.
    QTest::newRow("none") << qsizetype(0);
    QTest::newRow("one") << qsizetype(1);
    QTest::newRow("some") << qsizetype(7);
    QTest::newRow("more-than-there-are") << kAll;
}

// The limit may shorten only the list in the report. A run without a limit in effect gives the
// full list, and the limited run over the same scan is measured against it.
void tst_Findings::keepsTheFirstAndCountsAll()
{
    QFETCH(qsizetype, kept);
    // Per frame a note of the scan (an indented mark) between two findings of the decoding (a
    // short duration on the header, an empty channel line): 30 findings in all.
    const pattern::Pattern p = pattern::scan(QByteArray("@1\n  #\n\n1\n\n").repeated(10));
    QStringList all;
    const playback::Report full = playback::report(p, kAll);
    for (const playback::Finding &finding : full.findings)
        all += format(finding);
    // Guards the comparisons below: if the pattern gave fewer findings, the limits might cut
    // nothing and the test would prove little.
    QCOMPARE(all.size(), 30);

    QStringList handed;
    const playback::Report checked = playback::report(
        p, kept, [&handed](const playback::Finding &finding) { handed += format(finding); });
    QStringList got;
    for (const playback::Finding &finding : checked.findings)
        got += format(finding);
    // A length beyond the end of the list gives the whole list and 0 gives an empty one, so this
    // one line serves every row.
    QCOMPARE(got, all.mid(0, kept));
    // The function is handed every finding, even when none is kept.
    QCOMPARE(handed, all);
    QCOMPARE(checked.count, all.size());
    QCOMPARE(checked.summary, full.summary);
}

// Runs without an application object, as no test here needs an event loop.
QTEST_APPLESS_MAIN(tst_Findings)
#include "tst_findings.moc"
