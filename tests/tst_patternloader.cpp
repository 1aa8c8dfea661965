// SPDX-License-Identifier: MIT
// The pattern loader: frame records, the info box, and the existence test.
#include "support/Fixtures.h"
#include "support/TestWindow.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QChar kSep(8);

QString record(const QString &header, const QString &c1, const QString &c2, const QString &c3)
{
    return header + kSep + c1 + kSep + c2 + kSep + c3 + kSep;
}

// The info box's text for these entries: each followed by CR LF.
QString entries(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace

class tst_PatternLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void scan_data();
    void scan();
    void loadEndsPlayingFromFrameOne();
    void missingFileKeepsWhatWasLoaded_data();
    void missingFileKeepsWhatWasLoaded();
    void unreadableFileChangesNothing_data();
    void unreadableFileChangesNothing();
    void sameFileTwiceShowsItOnce();
    void fileExists_data();
    void fileExists();
    void examplesLoad_data();
    void examplesLoad();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_PatternLoader::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_PatternLoader::scan_data()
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
    QTest::newRow("lone-cr-joins-lines")
        << QByteArray("# a\r# b\n") << QStringList {} << entries({"# a# b"});
    QTest::newRow("only-carriage-returns") << QByteArray("\r\r\r\r") << QStringList {} << QString();
    QTest::newRow("empty-file") << QByteArray() << QStringList {} << QString();
    QTest::newRow("leading-space-ignored")
        << QByteArray(" # not a comment\n @1\n1\n1\n1\n") << QStringList {} << QString();
    QTest::newRow("channel-lines-taken-unchanged")
        << QByteArray("@1\n#x\n@y\n#z\n") << QStringList {record("@1", "#x", "@y", "#z")}
        << entries({record("@1", "#x", "@y", "#z")});
    QTest::newRow("header-keeps-text-after-second-at")
        << QByteArray("@250@slow part\n1\n1\n1\n")
        << QStringList {record("@250@slow part", "1", "1", "1")}
        << entries({record("@250@slow part", "1", "1", "1")});
    QTest::newRow("header-in-last-lines-gets-empty-channels")
        << QByteArray("# c\n@5\n1") << QStringList {record("@5", "1", "", "")}
        << entries({"# c", record("@5", "1", "", "")});
    QTest::newRow("header-on-last-line")
        << QByteArray("@7") << QStringList {record("@7", "", "", "")}
        << entries({record("@7", "", "", "")});

    static constexpr char kHigh[] = "# \xff\xe9\x80\xa0\x00"
                                    "end\n@1\n\x01\x08\n1\n1\n";
    const QByteArray high(kHigh, sizeof kHigh - 1); // the NUL inside counts, the final one not
    const QString comment = QString::fromLatin1(QByteArrayView("# \xff\xe9\x80\xa0\x00"
                                                               "end",
        10));
    const QString odd = QString::fromLatin1("\x01\x08");
    QTest::newRow("bytes-128-255-and-nul-kept") << high << QStringList {record("@1", odd, "1", "1")}
                                                << entries({comment, record("@1", odd, "1", "1")});
}

void tst_PatternLoader::scan()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, frames);
    QFETCH(QString, info);

    TestWindow t;
    frmMainAccess::LoadFile(*t.window, files->write("pattern.txt", content));

    QCOMPARE(frmMainAccess::strFrames(*t.window), frames);
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::strData(*t.window), QString::fromLatin1(content).remove(QChar(13)));
}

void tst_PatternLoader::loadEndsPlayingFromFrameOne()
{
    TestWindow t;
    QCOMPARE(frmMainAccess::intFrame(*t.window), 0);
    QVERIFY(!frmMainAccess::timer(*t.window).Enabled());

    frmMainAccess::LoadFile(*t.window, files->write("a.txt", "@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);

    frmMainAccess::LoadFile(*t.window, files->write("b.txt", "# none\n"));
    QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
    QVERIFY(frmMainAccess::strFrames(*t.window).isEmpty());
}

void tst_PatternLoader::missingFileKeepsWhatWasLoaded_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("no-such-file") << "missing.txt";
    QTest::newRow("hidden-file") << ".hidden.txt";
    QTest::newRow("directory") << "folder";
}

void tst_PatternLoader::missingFileKeepsWhatWasLoaded()
{
    QFETCH(QString, name);
    files->write(".hidden.txt", "# hidden\n@9\n1\n1\n1\n");
    QVERIFY(QDir(files->path()).mkdir("folder"));

    TestWindow t;
    frmMainAccess::LoadFile(
        *t.window, files->write("good.txt", "# good\n@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    const QStringList frames = frmMainAccess::strFrames(*t.window);
    const QString info = frmMainAccess::info(*t.window);
    const QString data = frmMainAccess::strData(*t.window);
    frmMainAccess::timer(*t.window).setEnabled(false);

    frmMainAccess::LoadFile(*t.window, files->filePath(name));

    QCOMPARE(frmMainAccess::strFrames(*t.window), frames);
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::strData(*t.window), data);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 1);
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
}

void tst_PatternLoader::unreadableFileChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("existence-test-fails") << "loop";
    QTest::newRow("read-permission-denied") << "denied";
    QTest::newRow("too-large-to-hold") << "huge";
}

void tst_PatternLoader::unreadableFileChangesNothing()
{
    QFETCH(QString, kind);
    QString path;
    if (kind == u"loop") {
        // A link to itself: stat fails with ELOOP, so the test answers "" and the read fails.
        path = files->filePath("loop.txt");
        QVERIFY(QFile::link(path, path));
    } else if (kind == u"huge") {
        // Sparse: two terabytes long, nothing stored, more than any memory here holds.
        path = files->write("huge.txt", "# huge\n");
        QVERIFY(::truncate(QFile::encodeName(path).constData(), qint64(2) << 40) == 0);
    } else {
        if (::geteuid() == 0)
            QSKIP("root reads files whatever their permissions");
        path = files->write("denied.txt", "# secret\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }

    TestWindow t;
    frmMainAccess::LoadFile(
        *t.window, files->write("good.txt", "# good\n@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    const QStringList frames = frmMainAccess::strFrames(*t.window);
    const QString info = frmMainAccess::info(*t.window);
    const QString data = frmMainAccess::strData(*t.window);

    frmMainAccess::LoadFile(*t.window, path);

    QCOMPARE(frmMainAccess::strFrames(*t.window), frames);
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::strData(*t.window), data);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);
    QVERIFY(!frmMainAccess::timer(*t.window).Enabled());
}

void tst_PatternLoader::sameFileTwiceShowsItOnce()
{
    TestWindow t;
    const QString path = files->write("a.txt", "# once\n@1\n1\n1\n1\n");
    frmMainAccess::LoadFile(*t.window, path);
    frmMainAccess::LoadFile(*t.window, path);
    QCOMPARE(frmMainAccess::info(*t.window), entries({"# once", record("@1", "1", "1", "1")}));
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 1);
}

void tst_PatternLoader::fileExists_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("answer");
    QTest::newRow("regular-file") << "regular"
                                  << "True";
    QTest::newRow("link-to-regular-file") << "link"
                                          << "True";
    QTest::newRow("directory") << "directory"
                               << "False";
    QTest::newRow("dotfile") << "dotfile"
                             << "False";
    QTest::newRow("fifo") << "fifo"
                          << "False";
    QTest::newRow("device") << "device"
                            << "False";
    QTest::newRow("missing") << "missing"
                             << "False";
    QTest::newRow("below-a-file") << "below-file"
                                  << "False";
    QTest::newRow("empty-path") << "empty"
                                << "False";
    QTest::newRow("wildcard-is-literal") << "wildcard"
                                         << "False";
    QTest::newRow("link-loop-test-fails") << "loop"
                                          << "";
    QTest::newRow("unsearchable-folder-test-fails") << "unsearchable"
                                                    << "";
}

void tst_PatternLoader::fileExists()
{
    QFETCH(QString, kind);
    QFETCH(QString, answer);

    const QString regular = files->write("pattern.txt", "# x\n");
    QString path;
    if (kind == u"regular") {
        path = regular;
    } else if (kind == u"link") {
        path = files->filePath("link.txt");
        QVERIFY(QFile::link(regular, path));
    } else if (kind == u"directory") {
        path = files->path();
    } else if (kind == u"dotfile") {
        path = files->write(".pattern.txt", "# x\n");
    } else if (kind == u"fifo") {
        path = files->filePath("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == u"device") {
        path = "/dev/null";
    } else if (kind == u"missing") {
        path = files->filePath("missing.txt");
    } else if (kind == u"below-file") {
        path = regular + "/x.txt";
    } else if (kind == u"wildcard") {
        path = files->filePath("*.txt");
    } else if (kind == u"loop") {
        path = files->filePath("loop.txt");
        QVERIFY(QFile::link(path, path));
    } else if (kind == u"unsearchable") {
        if (::geteuid() == 0)
            QSKIP("root searches folders whatever their permissions");
        QVERIFY(QDir(files->path()).mkdir("closed"));
        path = files->write("closed/inner.txt", "# x\n");
        QVERIFY(::chmod(QFile::encodeName(files->filePath("closed")).constData(), 0) == 0);
    }

    TestWindow t;
    QCOMPARE(t.window->FileExists(path), answer);
    if (kind == u"unsearchable")
        ::chmod(QFile::encodeName(files->filePath("closed")).constData(), 0700);
}

void tst_PatternLoader::examplesLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("frames");
    QTest::addColumn<qsizetype>("comments");
    QTest::newRow("blink") << "blink.txt" << qsizetype(2) << qsizetype(1);
    QTest::newRow("chaser") << "chaser.txt" << qsizetype(14) << qsizetype(1);
    QTest::newRow("colour-cycle") << "colour-cycle.txt" << qsizetype(7) << qsizetype(1);
    // Of its five frames one header stands on a spacer line, and so does one comment.
    QTest::newRow("five-line-rule") << "five-line-rule.txt" << qsizetype(4) << qsizetype(5);
}

void tst_PatternLoader::examplesLoad()
{
    QFETCH(QString, name);
    QFETCH(qsizetype, frames);
    QFETCH(qsizetype, comments);
    TestWindow t;
    frmMainAccess::LoadFile(*t.window, QStringLiteral(LAMP_EXAMPLES "/") + name);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), frames);
    const QStringList entries = frmMainAccess::info(*t.window).split(QStringLiteral("\r\n"));
    QCOMPARE(entries.filter(QRegularExpression("^#")).size(), comments);
}

QTEST_MAIN(tst_PatternLoader)
#include "tst_patternloader.moc"
