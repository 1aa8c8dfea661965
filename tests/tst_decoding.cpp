// SPDX-License-Identifier: MIT
// Frame decoding: channel values, durations, the three bytes of a record, and the notes.
#include "playback/FrameDecoding.h"
#include "support/Records.h"

#include <QTest>

using playback::DecodeNote;
using playback::DecodeNotes;

// Checks the decoding of pattern text at two levels: a single channel field goes straight to
// channelValue, while headers and whole records go through decode. Each data row pairs an input
// with the expected number and the expected notes, so a value that is clamped or zeroed without
// its note fails just as a wrong number does. The metatype declaration has to precede the tests,
// because Qt Test stores the notes in typed table columns.
Q_DECLARE_METATYPE(DecodeNotes)

using records::record;

// Qt Test runs each slot as a test and first calls the slot of the same name ending in _data for
// its rows, so the two names must stay paired.
class tst_Decoding : public QObject
{
    Q_OBJECT

private slots:
    void channelValue_data();
    void channelValue();
    void duration_data();
    void duration();
    void recordBytes_data();
    void recordBytes();
};

void tst_Decoding::channelValue_data()
{
    QTest::addColumn<QString>("bite");
    QTest::addColumn<int>("value");
    QTest::addColumn<DecodeNotes>("notes");
    const DecodeNotes none;
    QTest::newRow("eight-ones") << "11111111" << 255 << none;
    QTest::newRow("eight-zeros") << "00000000" << 0 << none;
    QTest::newRow("ends-set") << "10000001" << 129 << none;
    QTest::newRow("lone-one") << "1" << 1 << none;
    // An empty field counts as zero and earns no note, unlike a field with a letter in it.
    QTest::newRow("empty") << "" << 0 << none;
    QTest::newRow("leading-zeros") << "00000101" << 5 << none;
    QTest::newRow("short-line") << "101" << 5 << none;
    // Digits above 1 are still weighted by place: 1 * 2 + 2 = 4 here, and 9 * 2 + 9 = 27 in the
    // next row.
    QTest::newRow("digit-two-last") << "12" << 4 << DecodeNotes(DecodeNote::NonBinaryDigit);
    QTest::newRow("nines") << "99" << 27 << DecodeNotes(DecodeNote::NonBinaryDigit);
    QTest::newRow("letter") << "1a" << 0 << DecodeNotes(DecodeNote::NotDigits);
    // The letter wins over the digit 2 before it: the value drops to 0 and NotDigits stands alone,
    // without NonBinaryDigit.
    QTest::newRow("digit-two-then-letter") << "2a" << 0 << DecodeNotes(DecodeNote::NotDigits);
    QTest::newRow("space") << " 1" << 0 << DecodeNotes(DecodeNote::NotDigits);
    QTest::newRow("sign") << "-1" << 0 << DecodeNotes(DecodeNote::NotDigits);
    // Values above a byte pass through here without a note; the limit of 255 and AboveByte show up
    // in the decode rows of recordBytes_data.
    QTest::newRow("above-255") << "111111111" << 511 << none;
    QTest::newRow("fifteen-ones") << QString(15, u'1') << 32767 << none;
    // Fifteen ones reach 32767 exactly; sixteen would be 65535, so the value stays at that
    // ceiling.
    QTest::newRow("sixteen-ones-saturate") << QString(16, u'1') << 32767 << none;
    QTest::newRow("two-to-fifteen-saturates") << "1" + QString(15, u'0') << 32767 << none;
    // Length alone does not saturate: 201 characters with a single one at the end still make 1.
    QTest::newRow("long-zeros-then-one") << QString(200, u'0') + "1" << 1 << none;
    QTest::newRow("very-long-line") << "1" + QString(5000, u'0') << 32767 << none;
    // The letter comes long after the value has saturated, so scanning may not stop at the ceiling
    // or the field would wrongly count as a number.
    QTest::newRow("very-long-line-with-letter")
        << QString(5000, u'1') + "x" << 0 << DecodeNotes(DecodeNote::NotDigits);
}

void tst_Decoding::channelValue()
{
    QFETCH(QString, bite);
    QFETCH(int, value);
    QFETCH(DecodeNotes, notes);
    // Starts with no notes set, so the rows that expect none also prove that nothing was added.
    DecodeNotes found;
    QCOMPARE(int(playback::channelValue(bite, &found)), value);
    QCOMPARE(found, notes);
}

void tst_Decoding::duration_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<DecodeNotes>("notes");
    const qint64 shortest = playback::kShortestFrame.count();
    const qint64 longest = playback::kLongestFrame.count();
    const DecodeNotes none;
    const DecodeNotes below(DecodeNote::BelowShortest);
    QTest::newRow("plain") << "@250" << qint64(250) << none;
    QTest::newRow("text-after-second-at") << "@120@slow" << qint64(120) << none;
    QTest::newRow("fraction-rounded-down")
        << "@250.9" << qint64(250) << DecodeNotes(DecodeNote::Fraction);
    QTest::newRow("zero-fraction-is-whole") << "@250.00" << qint64(250) << none;
    QTest::newRow("leading-blanks") << "@  \t40" << qint64(40) << none;
    QTest::newRow("plus-sign") << "@+40" << qint64(40) << none;
    QTest::newRow("trailing-text") << "@40ms" << qint64(40) << none;
    // The literal 2 pins the lower bound, which the rows using the constant would not notice if it
    // moved.
    QTest::newRow("two-is-the-shortest") << "@2" << qint64(2) << none;
    QTest::newRow("one-plays-at-shortest") << "@1" << shortest << below;
    QTest::newRow("zero-plays-at-shortest") << "@0" << shortest << below;
    // Rounding down gives 0, which is then raised to the shortest frame, so both notes are due.
    QTest::newRow("fraction-below-one") << "@.5" << shortest << (below | DecodeNote::Fraction);
    QTest::newRow("negative-plays-at-shortest") << "@-5" << shortest << below;
    QTest::newRow("not-a-number") << "@fast" << shortest << DecodeNotes(DecodeNote::NotANumber);
    QTest::newRow("nothing-after-at") << "@" << shortest << DecodeNotes(DecodeNote::NotANumber);
    QTest::newRow("sign-alone") << "@-" << shortest << DecodeNotes(DecodeNote::NotANumber);
    QTest::newRow("infinity-is-a-word")
        << "@inf" << shortest << DecodeNotes(DecodeNote::NotANumber);
    QTest::newRow("largest-interval") << "@2147483647" << longest << none;
    // One past the largest accepted interval: the frame still plays at the longest duration, but
    // now with a note.
    QTest::newRow("beyond-32-bits")
        << "@2147483648" << longest << DecodeNotes(DecodeNote::AboveLongest);
    QTest::newRow("huge-number") << "@" + QString(40, u'9') << longest
                                 << DecodeNotes(DecodeNote::AboveLongest);
}

void tst_Decoding::duration()
{
    QFETCH(QString, header);
    QFETCH(qint64, interval);
    QFETCH(DecodeNotes, notes);
    // The channels are held at "1", so a difference between rows can come only from the header.
    const playback::Frame frame = playback::decode(record({header, "1", "1", "1"}));
    QCOMPARE(frame.duration.count(), interval);
    QCOMPARE(frame.durationNotes, notes);
    // A header that cannot be read must leave the channel bytes untouched.
    QCOMPARE(frame.bytes, (pattern::FrameBytes {1, 1, 1}));
}

void tst_Decoding::recordBytes_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<QList<DecodeNotes>>("notes");
    const DecodeNotes none;
    QTest::newRow("file-order") << record({"@250", "11111111", "00000000", "10000000"})
                                << QList<int> {255, 0, 128}
                                << QList<DecodeNotes> {none, none, none};
    // Notes are kept per channel: two bad fields become 0 while the third still decodes to 1.
    QTest::newRow("letters-play-as-zero")
        << record({"@5", "1x1", "abc", "1"}) << QList<int> {0, 0, 1}
        << QList<DecodeNotes> {DecodeNote::NotDigits, DecodeNote::NotDigits, none};
    // The fields are worth 511, 32767 and 2 * 255 = 510, each cut to 255; the last also keeps its
    // note about the digit 2.
    QTest::newRow("above-255-plays-as-255")
        << record({"@5", "111111111", QString(20, u'1'), "22222222"}) << QList<int> {255, 255, 255}
        << QList<DecodeNotes> {DecodeNote::AboveByte, DecodeNote::AboveByte,
               DecodeNote::NonBinaryDigit | DecodeNote::AboveByte};
    QTest::newRow("missing-fields-are-empty")
        << QStringLiteral("@5") << QList<int> {0, 0, 0} << QList<DecodeNotes> {none, none, none};
    // A separator in the header shifts the fields read: the header's rest becomes channel 1.
    QTest::newRow("separator-in-header-shifts-fields")
        << record({"@5\b11", "1", "10", "11"}) << QList<int> {3, 1, 2}
        << QList<DecodeNotes> {none, none, none};
}

void tst_Decoding::recordBytes()
{
    QFETCH(QString, record);
    QFETCH(QList<int>, bytes);
    QFETCH(QList<DecodeNotes>, notes);
    const playback::Frame frame = playback::decode(record);
    // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
    QCOMPARE((QList<int> {frame.bytes[0], frame.bytes[1], frame.bytes[2]}), bytes);
    QCOMPARE(
        (QList<DecodeNotes> {frame.channelNotes[0], frame.channelNotes[1], frame.channelNotes[2]}),
        notes);
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(tst_Decoding)
#include "tst_decoding.moc"
