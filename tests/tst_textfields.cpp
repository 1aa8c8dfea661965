// SPDX-License-Identifier: MIT
// Field access on a text cut at a delimiter.
#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

#include <QTest>

// Checks countFields and getField together from one table: a row holds a text, a delimiter, the
// expected number of fields, and one field number with its expected content. Qt Test runs fields()
// once per row of fields_data(). Field numbers start at 1, and an empty text has no fields.
class tst_TextFields : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
};

void tst_TextFields::fields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delim");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<qsizetype>("n");
    QTest::addColumn<QString>("field");

    const QString lf(pattern::kLineFeed);
    const QString sep(pattern::kSeparator);
    // Values are streamed in column order and must match the column types, so the numbers are
    // wrapped in qsizetype; a bare int would not match.
    QTest::newRow("empty-text-has-no-field")
        << QString() << lf << qsizetype(0) << qsizetype(1) << QString();
    QTest::newRow("no-delimiter-is-whole-text")
        << "abc" << lf << qsizetype(1) << qsizetype(1) << "abc";
    QTest::newRow("trailing-delimiter-adds-empty-field")
        << "a\n"
        << lf << qsizetype(2) << qsizetype(2) << QString();
    QTest::newRow("leading-delimiter-empty-first")
        << "@250"
        << "@" << qsizetype(2) << qsizetype(1) << QString();
    QTest::newRow("header-duration-is-field-2") << "@250@note"
                                                << "@" << qsizetype(3) << qsizetype(2) << "250";
    QTest::newRow("neighbours-give-empty-field")
        << "a\n\nb" << lf << qsizetype(3) << qsizetype(2) << QString();
    QTest::newRow("last-field") << "a\n\nb" << lf << qsizetype(3) << qsizetype(3) << "b";
    // Four separators give five fields, because the last one closes the record and leaves an empty
    // field after it.
    QTest::newRow("record-channel-line") << "@1" + sep + "101" + sep + "0" + sep + "1" + sep << sep
                                         << qsizetype(5) << qsizetype(2) << "101";
    QTest::newRow("record-ends-with-empty-field")
        << "@1" + sep + "101" + sep + "0" + sep + "1" + sep << sep << qsizetype(5) << qsizetype(5)
        << QString();
    QTest::newRow("beyond-last-is-empty")
        << "a\nb" << lf << qsizetype(2) << qsizetype(3) << QString();
    QTest::newRow("zero-is-empty") << "a\nb" << lf << qsizetype(2) << qsizetype(0) << QString();
    QTest::newRow("negative-is-empty")
        << "a\nb" << lf << qsizetype(2) << qsizetype(-1) << QString();
    QTest::newRow("empty-delimiter-cuts-nothing")
        << "a\nb" << QString() << qsizetype(1) << qsizetype(1) << "a\nb";
    QTest::newRow("delimiter-ignores-case") << "aXbxc"
                                            << "x" << qsizetype(3) << qsizetype(2) << "b";
    // Matches at 0 and 2 leave "", "" and "a"; overlapping matches at 0, 1, 2 and 3 would give a
    // different count.
    QTest::newRow("long-delimiter-not-overlapping") << "aaaaa"
                                                    << "aa" << qsizetype(3) << qsizetype(3) << "a";
}

void tst_TextFields::fields()
{
    QFETCH(QString, text);
    QFETCH(QString, delim);
    QFETCH(qsizetype, count);
    QFETCH(qsizetype, n);
    QFETCH(QString, field);

    QCOMPARE(pattern::countFields(text, delim), count);
    // A null and an empty QString compare equal, so rows expecting QString() don't tell a missing
    // field from an empty one.
    QCOMPARE(pattern::getField(text, delim, n).toString(), field);
}

// Creates no application object, so tests added here can't rely on one.
QTEST_APPLESS_MAIN(tst_TextFields)
#include "tst_textfields.moc"
