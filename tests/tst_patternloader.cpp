// SPDX-License-Identifier: MIT
// The Load File path through the window: what a load keeps, replaces or leaves, and the
// existence test. (The scan's own rules are tested in tst_patternscan.)
#include "pattern/PatternFormat.h"
#include "support/Fixtures.h"
#include "support/Processes.h"
#include "support/Records.h"
#include "support/TestWindow.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using records::entries;
using records::record;

class tst_PatternLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void loadTakesTheScan();
    void loadEndsPlayingFromFrameOne();
    void missingFileKeepsWhatWasLoaded_data();
    void missingFileKeepsWhatWasLoaded();
    void unreadableFileChangesNothing_data();
    void unreadableFileChangesNothing();
    void refusalSaysWhy_data();
    void refusalSaysWhy();
    void sameFileTwiceShowsItOnce();
    void fileExists_data();
    void fileExists();
    void examplesLoad_data();
    void examplesLoad();
    void remotePlayIsShownOnceRead();
    void ownLoadReplacesARemotePlay_data();
    void ownLoadReplacesARemotePlay();
    void closingEndsARemotePlay();

private:
    std::unique_ptr<Fixtures> files;
};

// Qt Test calls this before each test function and, where there is data, before each row. The
// assignment destroys the previous fixture, so tests can reuse names such as good.txt.
void tst_PatternLoader::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_PatternLoader::loadTakesTheScan()
{
    TestWindow t;
    // The first frame's lines end in CR LF and the second's in LF alone, so one load covers both
    // forms.
    const QByteArray content = "# first\r\n@250\r\n11111111\r\n0\r\n1\r\n\r\n"
                               "@100\n1\n0\n1\n\n# last\n";
    frmMainAccess::LoadFile(*t.window, files->write("pattern.txt", content));

    const QString r1 = record("@250", "11111111", "0", "1");
    const QString r2 = record("@100", "1", "0", "1");
    QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), (QStringList {r1, r2}));
    QCOMPARE(frmMainAccess::info(*t.window), entries({"# first", r1, r2, "# last"}));
    QCOMPARE(frmMainAccess::strData(*t.window), QString::fromLatin1(content).remove(QChar(13)));

    // The window's own field access cuts the loaded text and records as the scan did.
    const QString &data = frmMainAccess::strData(*t.window);
    // Twelve line feeds cut the text into 13 fields, the last one empty. Fields count from one:
    // the first comment is 1, the @250 frame takes 2 to 5, its spacer is 6, and so @100 is 7.
    QCOMPARE(frmMainAccess::CountFields(data, "\n"), 13);
    QCOMPARE(frmMainAccess::GetField(data, "\n", 7), "@100");
    QCOMPARE(frmMainAccess::GetField(r1, pattern::kSeparator, 2), "11111111");
}

void tst_PatternLoader::loadEndsPlayingFromFrameOne()
{
    TestWindow t;
    QCOMPARE(frmMainAccess::intFrame(*t.window), 0);
    QVERIFY(!frmMainAccess::timer(*t.window).Enabled());

    // The load puts the frame number at 1 and the tick moves it to 2, so the 1 expected after the
    // next load cannot be left over from this one.
    frmMainAccess::LoadFile(*t.window, files->write("a.txt", "@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);

    // A file without frames still replaces the old content: both frames go, yet the number returns
    // to 1 and the timer runs.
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
    // Each row gets the hidden file and the folder; only the name loaded differs. The hidden file
    // holds a whole frame, so a load that took it would change the frames and be noticed.
    files->write(".hidden.txt", "# hidden\n@9\n1\n1\n1\n");
    QVERIFY(QDir(files->path()).mkdir("folder"));

    TestWindow t;
    frmMainAccess::LoadFile(
        *t.window, files->write("good.txt", "# good\n@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    const QStringList frames = frmMainAccess::strFrames(*t.window).toList();
    const QString info = frmMainAccess::info(*t.window);
    const QString data = frmMainAccess::strData(*t.window);
    // Switched off by hand, so that a running timer at the end can only come from the second load.
    frmMainAccess::timer(*t.window).setEnabled(false);

    frmMainAccess::LoadFile(*t.window, files->filePath(name));

    QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), frames);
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
    QTest::newRow("endless") << "endless";
    QTest::newRow("larger-than-a-pattern") << "larger";
}

void tst_PatternLoader::unreadableFileChangesNothing()
{
    QFETCH(QString, kind);
    QString path;
    if (kind == u"loop") {
        // A link to itself: stat fails with ELOOP, so the test answers "" and the read fails.
        path = files->filePath("loop.txt");
        QVERIFY(QFile::link(path, path));
    } else if (kind == u"endless") {
        // A regular file that says it is empty and never ends.
        path = files->filePath("endless.txt");
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    } else if (kind == u"larger") {
        // Sparse: a byte longer than any pattern, and well within the memory here.
        path = files->write("larger.txt", "@1\n1\n1\n1\n");
        QVERIFY(::truncate(QFile::encodeName(path).constData(), pattern::kLargestPattern + 1) == 0);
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
    const QStringList frames = frmMainAccess::strFrames(*t.window).toList();
    const QString info = frmMainAccess::info(*t.window);
    const QString data = frmMainAccess::strData(*t.window);

    frmMainAccess::LoadFile(*t.window, path);

    QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), frames);
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::strData(*t.window), data);
    QCOMPARE(frmMainAccess::intFrame(*t.window), 2);
    QVERIFY(!frmMainAccess::timer(*t.window).Enabled());
}

void tst_PatternLoader::refusalSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless") << "endless"
                             << "cannot be read: did not end within the largest pattern (256 MB)";
    QTest::newRow("larger-than-a-pattern")
        << "larger"
        << "cannot be read: larger than the largest pattern (256 MB)";
    // A cap on the address space that leaves less than the toolkit's margin: a file of a few
    // bytes is refused too, and the user must learn that it is the cap.
    QTest::newRow("address-space-cap")
        << "cap"
        << "does not fit in the memory left: its load and the toolkit's margin take";
}

void tst_PatternLoader::refusalSaysWhy()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = files->write("pattern.txt", "@1\n1\n1\n1\n");
    if (kind == u"endless") {
        path = files->filePath("endless.txt");
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    } else if (kind == u"larger") {
        QVERIFY(::truncate(QFile::encodeName(path).constData(), pattern::kLargestPattern + 1) == 0);
    }
    // The threads the toolkit may start after a load, as the program counts them.
    constexpr int kLaterThreads = 7;
    Pty pty;
    frmMain window({std::make_unique<ScriptedDialog>(), pty.slavePath(), nullptr, kLaterThreads});
    const QString banner = frmMainAccess::info(window);

    // The soft limit only, so that the test can give itself its address space back.
    rlimit before {};
    QVERIFY(::getrlimit(RLIMIT_AS, &before) == 0);
    rlimit cap = before;
    if (kind == u"cap")
        cap.rlim_cur = rlim_t(processes::statusKb("VmSize") * 1024 + (qint64(20) << 20));
    QVERIFY(::setrlimit(RLIMIT_AS, &cap) == 0);
    // Loaded at start or from the open dialog: the banner still stands, and says why below it.
    frmMainAccess::LoadFile(window, path);
    const QString shown = frmMainAccess::info(window);
    QVERIFY(::setrlimit(RLIMIT_AS, &before) == 0);
    QVERIFY2(shown.startsWith(banner), qPrintable(shown));
    QVERIFY2(shown.contains(path + ' ' + reason), qPrintable(shown));

    // Asked for by a remote, read by the player: the refusal says why, and nothing plays. (Under
    // the cap the player's read of a small file fits: the window then only refuses to show it.)
    if (kind != u"cap") {
        std::optional<QString> refusal;
        window.player().playFiles({path}, [&refusal](const QString &why) { refusal = why; });
        QTRY_VERIFY(refusal);
        QVERIFY2(refusal->startsWith(path + ": " + reason), qPrintable(*refusal));
    }
    QVERIFY(frmMainAccess::strFrames(window).isEmpty());

    // Once a pattern has replaced the banner, a refusal leaves the box as it is.
    frmMainAccess::LoadFile(window, files->write("good.txt", "# good\n@1\n1\n1\n1\n"));
    const QString info = frmMainAccess::info(window);
    QVERIFY(::setrlimit(RLIMIT_AS, &cap) == 0);
    frmMainAccess::LoadFile(window, path);
    QVERIFY(::setrlimit(RLIMIT_AS, &before) == 0);
    QCOMPARE(frmMainAccess::info(window), info);
}

// If a load added to the earlier content, the second call would leave two frames and show the
// comment twice.
void tst_PatternLoader::sameFileTwiceShowsItOnce()
{
    TestWindow t;
    const QString path = files->write("a.txt", "# once\n@1\n1\n1\n1\n");
    frmMainAccess::LoadFile(*t.window, path);
    frmMainAccess::LoadFile(*t.window, path);
    QCOMPARE(frmMainAccess::info(*t.window), entries({"# once", record("@1", "1", "1", "1")}));
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 1);
}

// The answer is a text with three values: "True", "False", and an empty string when the test
// itself could not be completed.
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
    // A path that goes through a regular file makes stat fail with ENOTDIR. That counts as
    // absence, unlike the loop and the closed folder below, whose errors leave the question open.
    QTest::newRow("below-a-file") << "below-file"
                                  << "False";
    // No branch in fileExists matches this kind, so the path stays the empty default.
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

    // Written for every row, since several lean on it: the link points to it, one path runs below
    // it, and *.txt would match it if wildcards were expanded.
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
        // Nothing writes to this fifo, so an existence test that opened it for blocking reads
        // would hang here.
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
        // The order matters: inner.txt must be in place before the folder is closed, as mode 0
        // also stops files being created there. Afterwards looking up the name fails with EACCES.
        QVERIFY(QDir(files->path()).mkdir("closed"));
        path = files->write("closed/inner.txt", "# x\n");
        QVERIFY(::chmod(QFile::encodeName(files->filePath("closed")).constData(), 0) == 0);
    }

    TestWindow t;
    QCOMPARE(t.window->FileExists(path), answer);
    // An ordinary user can neither reach nor delete inner.txt in a folder of mode 0, so its owner
    // gets the rights back once the answer is checked.
    if (kind == u"unsearchable")
        ::chmod(QFile::encodeName(files->filePath("closed")).constData(), 0700);
}

void tst_PatternLoader::examplesLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("frames");
    QTest::addColumn<qsizetype>("comments");
    // Each opens with the line that names the lamp's kind, and then its own description.
    QTest::newRow("blink") << "blink.txt" << qsizetype(2) << qsizetype(2);
    QTest::newRow("chaser") << "chaser.txt" << qsizetype(14) << qsizetype(2);
    QTest::newRow("colour-cycle") << "colour-cycle.txt" << qsizetype(7) << qsizetype(2);
    // Of its five frames one header stands on a spacer line, and so does one comment.
    QTest::newRow("five-line-rule") << "five-line-rule.txt" << qsizetype(4) << qsizetype(6);
}

void tst_PatternLoader::examplesLoad()
{
    QFETCH(QString, name);
    QFETCH(qsizetype, frames);
    QFETCH(qsizetype, comments);
    TestWindow t;
    // LAMP_EXAMPLES has to be a macro for a string literal, because it is joined to the slash at
    // compile time.
    frmMainAccess::LoadFile(*t.window, QStringLiteral(LAMP_EXAMPLES "/") + name);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), frames);
    // The local name hides records::entries inside this function. Splitting at CR LF is sound
    // because carriage returns from the file are dropped by the scan.
    const QStringList entries = frmMainAccess::info(*t.window).split(QStringLiteral("\r\n"));
    // The anchor counts an entry only when it begins with the mark, so a # further along a comment
    // or in a channel adds nothing.
    QCOMPARE(entries.filter(QRegularExpression("^#")).size(), comments);
}

namespace {

// What a remote's play is answered: nothing yet, empty when it plays, else why not.
struct PlayAnswer
{
    std::optional<QString> why;
    Player::Answer take()
    {
        return [this](const QString &answer) { why = answer; };
    }
};

// Plays on (the window's frames are its event loop's) until `bytes` reach the line, or 10 s pass.
bool playUntil(TestWindow &t, const QByteArray &bytes)
{
    QByteArray wire;
    const QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!wire.contains(bytes) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        wire += t.pty.read(std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    }
    return wire.contains(bytes);
}

} // namespace

void tst_PatternLoader::remotePlayIsShownOnceRead()
{
    TestWindow t;
    t.load(files->write("first.txt", "@5\n1\n1\n1\n"));
    const QByteArray content = "# from a remote\n@250\n11\n0\n1\n\n# G\xc3\xbcn\n@100\n1\n0\n1\n";
    const QString path = files->write("remote.txt", content);
    PlayAnswer answer;
    t.window->player().playFiles({path}, answer.take());
    QTRY_VERIFY(answer.why);
    QCOMPARE(*answer.why, QString());

    // The path box, the dialog, the text and, once filled, the info box, as the window's own
    // load of the file shows them.
    QCOMPARE(frmMainAccess::txtPath(*t.window).text(), path);
    QCOMPARE(t.dialog->FileName(), path);
    QCOMPARE(frmMainAccess::strData(*t.window), QString::fromLatin1(content));
    const QString r1 = record("@250", "11", "0", "1");
    const QString r2 = record("@100", "1", "0", "1");
    const QString shown = entries({"# from a remote", r1, "# G\u00c3\u00bcn", r2});
    QTRY_COMPARE(frmMainAccess::info(*t.window), shown);
    QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), (QStringList {r1, r2}));
    QVERIFY(playUntil(t, QByteArray("\x03\x00\x01", 3)));
}

void tst_PatternLoader::ownLoadReplacesARemotePlay_data()
{
    QTest::addColumn<bool>("missing"); // the window's own load names a file that is not there
    QTest::newRow("a-file") << false;
    QTest::newRow("a-missing-file") << true;
}

void tst_PatternLoader::ownLoadReplacesARemotePlay()
{
    QFETCH(bool, missing);
    TestWindow t;
    t.load(files->write("first.txt", "@5\n1\n1\n1\n"));
    QSignalSpy loaded(&t.window->player(), &Player::patternLoaded);
    PlayAnswer remote;
    t.window->player().playFiles({files->write("remote.txt", "@5\n10\n10\n10\n")}, remote.take());
    // The user chooses in the same turn of the event loop: the remote's read cannot have ended.
    const QString own
        = missing ? files->filePath("gone.txt") : files->write("own.txt", "@5\n11\n11\n11\n");
    t.load(own);
    QVERIFY(remote.why);
    QCOMPARE(*remote.why, QStringLiteral("the window loaded a file of its own instead"));

    // A later play is read after the one given up has ended: by its answer, the given-up read
    // has come back, and played nothing.
    PlayAnswer later;
    const QString third = files->write("third.txt", "@5\n100\n100\n100\n");
    t.window->player().playFiles({third}, later.take());
    QTRY_VERIFY(later.why);
    QCOMPARE(*later.why, QString());
    QStringList paths;
    for (const QList<QVariant> &signal : loaded)
        paths << signal.at(0).toString();
    QCOMPARE(paths, (missing ? QStringList {third} : QStringList {own, third}));
}

void tst_PatternLoader::closingEndsARemotePlay()
{
    TestWindow t;
    t.load(files->write("first.txt", "@5\n1\n1\n1\n"));
    QVERIFY(playUntil(t, QByteArray("\x01\x01\x01")));
    PlayAnswer remote;
    t.window->player().playFiles({files->write("remote.txt", "@5\n10\n10\n10\n")}, remote.take());
    frmMainAccess::close(*t.window);
    QVERIFY(remote.why);
    QCOMPARE(
        *remote.why, QStringLiteral("%1 is stopping").arg(QCoreApplication::applicationName()));
    // The read comes back to a window that has closed: nothing is written after the all-off.
    PlayAnswer after;
    t.window->player().playFiles({files->filePath("remote.txt")}, after.take());
    QVERIFY(after.why && !after.why->isEmpty());
    // Room for the read given up to come back, had it anything to play; then the player's
    // thread is joined with the window.
    QTest::qWait(300);
    t.window.reset();
    const QByteArray wire = t.pty.read();
    QVERIFY2(wire.endsWith(QByteArray(3, '\0')), wire.toHex().constData());
    QVERIFY2(!wire.contains("\x02\x02\x02"), wire.toHex().constData());
}

QTEST_MAIN(tst_PatternLoader)
#include "tst_patternloader.moc"
