// SPDX-License-Identifier: MIT
// lamp-check as authors and CI run it: its output form, --quiet, its exit statuses, and its
// count of frames against the player's.
#include "support/Fixtures.h"
#include "support/TestWindow.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/resource.h>

namespace {

struct Checked
{
    int status = -1;
    QStringList lines; // standard output
    QByteArray errors;
};

// Runs lamp-check; `addressSpace`, when given, caps its memory in bytes.
Checked runCheck(const QStringList &arguments, qint64 addressSpace = 0)
{
    QProcess check;
    if (addressSpace > 0) {
        const rlimit limit {rlim_t(addressSpace), rlim_t(addressSpace)};
        check.setChildProcessModifier([limit] { ::setrlimit(RLIMIT_AS, &limit); });
    }
    check.start(QStringLiteral(LAMP_CHECK), arguments);
    Checked result;
    if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = check.exitCode();
    result.lines
        = QString::fromLocal8Bit(check.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    result.errors = check.readAllStandardError();
    return result;
}

} // namespace

class tst_LampCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void reportsInCompilerForm();
    void byteOrderMarkIsWarnedOf();
    void fourthChannelLineIsWarnedOfAndNotPlayed();
    void trailingBlankIsNamedAndPlaysAsZero();
    void exitStatus_data();
    void exitStatus();
    void countsFramesAsThePlayerDoes_data();
    void countsFramesAsThePlayerDoes();
    void fileBeyondTheMemoryCannotBeRead();
    void warningsOnEveryFrameAreNotHeld();
    void optionsWorkAlone_data();
    void optionsWorkAlone();
    void fileThatSaysItIsEmptyIsReadToItsEnd();
    void namesAreShownNotObeyed();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_LampCheck::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_LampCheck::reportsInCompilerForm()
{
    const QString path = files->write("packed.txt", "# two\n@100\n1\n1\n1\n@100\n0\n0\n0\n");
    const Checked full = runCheck({path});
    QCOMPARE(full.status, 1);
    QCOMPARE(full.lines.size(), 2);
    QVERIFY2(
        full.lines[0].startsWith(path + ":6: warning: frame lost: "), qPrintable(full.lines[0]));
    QCOMPARE(full.lines[1], path + ": 1 frame, 1 comment, one cycle 0.100 s, 1 warning");

    const Checked quiet = runCheck({"--quiet", path});
    QCOMPARE(quiet.status, 1);
    QCOMPARE(quiet.lines, QStringList {full.lines[1]});
}

void tst_LampCheck::byteOrderMarkIsWarnedOf()
{
    // Saved "UTF-8 with BOM": the first frame's header is not one, and the file says so.
    const QString path = QStringLiteral(LAMP_TEST_DATA "/byte-order-mark.txt");
    const Checked result = runCheck({path});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.lines.size(), 2);
    QVERIFY2(result.lines[0].startsWith(path
                 + ":1: warning: frame lost: the file starts with a byte-order mark (the bytes "
                   "EF BB BF"),
        qPrintable(result.lines[0]));
    QVERIFY2(result.lines[0].endsWith("save the file as UTF-8 without BOM"),
        qPrintable(result.lines[0]));
    QCOMPARE(result.lines[1], path + ": 1 frame, 0 comments, one cycle 0.250 s, 1 warning");
}

void tst_LampCheck::fourthChannelLineIsWarnedOfAndNotPlayed()
{
    // Written for a lamp with a white channel: each frame's fourth line is the one the format
    // skips, so the second frame still plays, and the white line plays nowhere.
    const QString path = files->write(
        "rgbw.txt", "# rgbw\n@100\n11111111\n0\n1\n10000000\n@100\n0\n11111111\n10\n01111111\n");
    const Checked result = runCheck({path});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.lines,
        (QStringList {path
                + ":6: warning: a fourth channel line; this lamp has three: the line is skipped, "
                  "and frame 1 plays the three above it; remove the line",
            path
                + ":11: warning: a fourth channel line; this lamp has three: the line is "
                  "skipped, and frame 2 plays the three above it; remove the line",
            path + ": 2 frames, 1 comment, one cycle 0.200 s, 2 warnings"}));

    // The wire carries the three channels of each frame as it always did.
    TestWindow t;
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));
    t.load(path);
    QByteArray wire;
    for (int i = 0; i < 3; ++i) {
        frmMainAccess::tick(*t.window);
        wire += t.pty.read();
    }
    QCOMPARE(wire, QByteArray("\xff\x00\x01\x00\xff\x02\xff\x00\x01", 9));
}

void tst_LampCheck::trailingBlankIsNamedAndPlaysAsZero()
{
    // An editor's trailing space looks like nothing, yet makes the whole line 0.
    const QString path = files->write("blank.txt", "@100\n11111111 \n1\n1\n");
    const Checked result = runCheck({path});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.lines,
        (QStringList {path
                + ":2: warning: channel 1 of frame 1 ends in a blank, which is not a digit: the "
                  "blank makes the line play as 0; remove it",
            path + ": 1 frame, 0 comments, one cycle 0.100 s, 1 warning"}));

    TestWindow t;
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));
    t.load(path);
    frmMainAccess::tick(*t.window);
    QCOMPARE(t.pty.read(), QByteArray("\x00\x01\x01", 3));
}

void tst_LampCheck::exitStatus_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("clean") << QStringList {"clean.txt"} << 0 << QByteArray();
    QTest::newRow("warnings") << QStringList {"clean.txt", "packed.txt"} << 1 << QByteArray();
    QTest::newRow("missing-file") << QStringList {"clean.txt", "missing.txt", "packed.txt"} << 2
                                  << QByteArray("missing.txt: error: no such file");
    QTest::newRow("folder") << QStringList {"."} << 2 << QByteArray("not a normal file");
    QTest::newRow("no-file-named") << QStringList {} << 2 << QByteArray("Usage:");
}

void tst_LampCheck::exitStatus()
{
    QFETCH(QStringList, names);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    files->write("clean.txt", "@100\n1\n1\n1\n");
    files->write("packed.txt", "@100\n1\n1\n1\n@100\n0\n0\n0\n");
    QStringList paths;
    for (const QString &name : names)
        paths += files->filePath(name);
    const Checked result = runCheck(paths);
    QCOMPARE(result.status, status);
    QVERIFY2(result.errors.contains(says), result.errors.constData());
    // Every file that can be read gets its summary, even after one that cannot.
    QCOMPARE(result.lines.filter(QRegularExpression(": \\d+ frames?, ")).size(),
        names.size() - names.count("missing.txt") - names.count("."));
}

void tst_LampCheck::countsFramesAsThePlayerDoes_data()
{
    QTest::addColumn<QString>("path");
    for (const char *name : {"blink.txt", "chaser.txt", "colour-cycle.txt", "five-line-rule.txt"})
        QTest::newRow(name) << QStringLiteral(LAMP_EXAMPLES "/") + name;
    QTest::newRow("three-frames") << QStringLiteral(LAMP_TEST_DATA "/three-frames.txt");
    QTest::newRow("byte-order-mark") << QStringLiteral(LAMP_TEST_DATA "/byte-order-mark.txt");
}

void tst_LampCheck::countsFramesAsThePlayerDoes()
{
    QFETCH(QString, path);
    const Checked result = runCheck({"--quiet", path});
    QCOMPARE(result.lines.size(), 1);
    const QRegularExpressionMatch frames
        = QRegularExpression(": (\\d+) frames?, ").match(result.lines[0]);
    QVERIFY2(frames.hasMatch(), qPrintable(result.lines[0]));

    TestWindow t;
    frmMainAccess::LoadFile(*t.window, path);
    QCOMPARE(frames.captured(1).toLongLong(), frmMainAccess::strFrames(*t.window).size());
}

void tst_LampCheck::fileBeyondTheMemoryCannotBeRead()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    // 40 MB that read well, but with a note of the scan on each of its 13 million lines (a mark
    // after a blank), against a quarter of a gigabyte of address space: the scan runs out.
    const QByteArray line = " #\n";
    const QString path = files->write("big.txt", line.repeated(40'000'000 / line.size()));
    const Checked result = runCheck({path}, qint64(1) << 28);
    QCOMPARE(result.status, 2);
    QVERIFY2(result.errors.contains("too large for the memory left"), result.errors.constData());
}

void tst_LampCheck::warningsOnEveryFrameAreNotHeld()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    // 40 MB with a warning on each of its 1.3 million frames, against a quarter of a gigabyte of
    // address space: the warnings' texts held at once would take a dozen times the file.
    const QByteArray frame = "@1\n11111111\n00000000\n10101010\n\n";
    const qsizetype frames = 40'000'000 / frame.size();
    const QString path = files->write("warnings.txt", frame.repeated(frames));
    const Checked result = runCheck({path}, qint64(1) << 28);
    QVERIFY2(result.status == 1, result.errors.constData());
    QCOMPARE(result.lines.size(), frames + 1);
    QVERIFY2(result.lines.constFirst().startsWith(path + ":1: warning: the duration of frame 1"),
        qPrintable(result.lines.constFirst()));
    QVERIFY2(result.lines.constLast().endsWith(QStringLiteral(", %1 warnings").arg(frames)),
        qPrintable(result.lines.constLast()));
}

void tst_LampCheck::optionsWorkAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine"); // of standard output, or of standard error if none
    const QString version = QStringLiteral("lamp-check " PROJECT_VERSION);
    const QString usage = QStringLiteral("Usage: " LAMP_CHECK " [options] FILE...");
    QTest::newRow("help") << QStringList {"--help"} << 0 << usage;
    QTest::newRow("help-short") << QStringList {"-h"} << 0 << usage;
    QTest::newRow("help-with-file") << QStringList {"--help", "clean.txt"} << 0 << usage;
    QTest::newRow("version") << QStringList {"--version"} << 0 << version;
    QTest::newRow("version-short") << QStringList {"-v"} << 0 << version;
    QTest::newRow("quiet-alone") << QStringList {"--quiet"} << 2
                                 << "lamp-check: name a pattern file to check";
    QTest::newRow("nothing") << QStringList {} << 2 << "lamp-check: name a pattern file to check";
    QTest::newRow("unknown-option")
        << QStringList {"--fast", "clean.txt"} << 2 << "lamp-check: Unknown option 'fast'.";
}

void tst_LampCheck::optionsWorkAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    // Run in the fixtures' folder, so that a file named by its name is there.
    files->write("clean.txt", "@100\n1\n1\n1\n");
    QProcess check;
    check.setWorkingDirectory(files->path());
    check.start(QStringLiteral(LAMP_CHECK), arguments);
    QVERIFY(check.waitForFinished(10000));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), status);
    QByteArray output = check.readAllStandardOutput();
    if (output.isEmpty())
        output = check.readAllStandardError();
    QCOMPARE(QString::fromLocal8Bit(output).section(u'\n', 0, 0), firstLine);
}

void tst_LampCheck::fileThatSaysItIsEmptyIsReadToItsEnd()
{
    // Files under /proc give their length as 0 whatever they hold: here another process's
    // environment, which holds a pattern of two frames.
    QProcess holder;
    QProcessEnvironment environment;
    environment.insert(
        QStringLiteral("LAMP"), QStringLiteral("\n@100\n1\n1\n1\n\n@100\n10\n10\n10\n"));
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(holder.waitForStarted());
    const QString path = QStringLiteral("/proc/%1/environ").arg(holder.processId());
    QCOMPARE(QFileInfo(path).size(), 0);

    const Checked result = runCheck({"--quiet", path});
    QCOMPARE(result.lines.size(), 1);
    QVERIFY2(result.lines[0].contains(": 2 frames, "), qPrintable(result.lines[0]));

    // The window reads it as lamp-check does, and plays its frames.
    TestWindow t;
    frmMainAccess::LoadFile(*t.window, path);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 2);
    holder.kill();
    holder.waitForFinished();
}

// A file named to set the terminal's title, and the pattern's own bytes that a warning quotes,
// reach the terminal with their control characters shown.
void tst_LampCheck::namesAreShownNotObeyed()
{
    const QString name = QStringLiteral("\x1b]0;title\x07.txt");
    const QString shown = QStringLiteral("\\x1b]0;title\\x07.txt");
    const QString path = files->write(name, "@\x1b[2J\n1\n1\n1\n");
    const Checked checked = runCheck({path});
    QCOMPARE(checked.status, 1);
    QVERIFY(!checked.lines.isEmpty());
    for (const QString &line : checked.lines) {
        QVERIFY2(line.startsWith(files->filePath(shown)), qPrintable(line.toUtf8().toHex()));
        QVERIFY2(!line.contains(u'\x1b'), qPrintable(line.toUtf8().toHex()));
    }

    const Checked missing = runCheck({files->filePath(QStringLiteral("missing-") + name)});
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.errors.startsWith(files->filePath("missing-" + shown).toUtf8()),
        missing.errors.toHex());
    QVERIFY2(!missing.errors.contains('\x1b'), missing.errors.toHex());
}

QTEST_MAIN(tst_LampCheck)
#include "tst_lampcheck.moc"
