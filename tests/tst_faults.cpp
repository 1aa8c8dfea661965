// SPDX-License-Identifier: MIT
// Faults from outside: a device that vanishes and comes back, one missing at start, one that
// stops taking bytes, files that change under the loader or are not files at all, very large and
// binary files, frames of no length.
#include "pattern/PatternFormat.h"
#include "platform/FileSystem.h"
#include "platform/PortList.h"
#include "platform/Threads.h"
#include "support/Fixtures.h"
#include "support/Playing.h"
#include "support/Processes.h"
#include "support/Records.h"
#include "support/StableName.h"
#include "support/TestWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using playing::cpuShareWhileRunning;
using playing::wholeEqualFrames;

class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lostDeviceIsToldInTheTitle();
    void missingDeviceIsToldInTheTitleAndBanner();
    void waitedForDeviceThatRefusesIsToldInTheTitle();
    void deviceThatStopsTakingBytesGetsWholeFrames();
    void fileChangesBetweenChoosingAndReading_data();
    void fileChangesBetweenChoosingAndReading();
    void notAFileIsMissing_data();
    void notAFileIsMissing();
    void largeFilesLoadInBoundedMemory_data();
    void largeFilesLoadInBoundedMemory();
    void loadLeavesTheToolkitItsRoom_data();
    void loadLeavesTheToolkitItsRoom();
    void zeroLengthFramesPlayAtTheFloor();
    void longLinesAreShownShortened_data();
    void longLinesAreShownShortened();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_Faults::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_Faults::lostDeviceIsToldInTheTitle()
{
    StableName name;
    auto before = std::make_unique<Pty>();
    QVERIFY(name.pointAt(before->slavePath()));
    frmMain window({std::make_unique<ScriptedDialog>(), name.path()});
    QCOMPARE(window.windowTitle(), "lamp-player – " + name.path());
    window.playFile(files->write("@200\n1\n1\n1\n"));
    QByteArray wire;
    QTRY_VERIFY((wire += before->read(1ms, 20ms)).size() >= 6); // the all-off bytes, a frame

    before.reset(); // the cable is pulled, and the device's name goes with it
    name.remove();
    QTRY_VERIFY(window.windowTitle().contains("lost"));
    QVERIFY2(window.windowTitle().contains("retrying"), qPrintable(window.windowTitle()));

    // Plugged in again under a new device: the title is the device's alone again.
    Pty after;
    QVERIFY(name.pointAt(after.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), "lamp-player – " + name.path(), 5000);
    wire.clear();
    QTRY_VERIFY(!(wire += after.read(1ms, 20ms)).isEmpty());
    frmMainAccess::close(window);
}

void tst_Faults::missingDeviceIsToldInTheTitleAndBanner()
{
    StableName name; // leads nowhere yet
    Pty pty;
    frmMain window({std::make_unique<ScriptedDialog>(), name.path()});
    QCOMPARE(frmMainAccess::linkState(window), LampLink::State::Missing);
    // With the ports that are there, as --list-ports finds them, or that there are none.
    const QString ports = platform::portsHere(platform::serialPorts());
    QCOMPARE(window.windowTitle(), "lamp-player – waiting for " + name.path() + " (" + ports + ")");
    QVERIFY2(frmMainAccess::info(window).contains("waiting for it; " + ports + ". "),
        qPrintable(frmMainAccess::info(window)));
    window.playFile(files->write("@2\n1\n1\n1\n"));

    // It appears: played on, and the title says so.
    QVERIFY(name.pointAt(pty.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), "lamp-player – " + name.path(), 5000);
    QByteArray wire;
    QTRY_VERIFY((wire += pty.read(1ms, 20ms)).contains("\x01\x01\x01"));
    frmMainAccess::close(window);
}

void tst_Faults::waitedForDeviceThatRefusesIsToldInTheTitle()
{
    StableName name; // leads nowhere yet
    Pty pty;
    frmMain window({std::make_unique<ScriptedDialog>(), name.path()});
    QCOMPARE(frmMainAccess::linkState(window), LampLink::State::Missing);

    // It appears, but another player has it by its own name: every try is refused.
    SerialLine other;
    QVERIFY(other.open(LampLink::lampLine(pty.slavePath())));
    QVERIFY(name.pointAt(pty.slavePath()));
    QTRY_VERIFY2_WITH_TIMEOUT(window.windowTitle().contains("waiting for " + name.path()
                                  + ", which refuses to open (in use by "),
        qPrintable(window.windowTitle()), 10000);
    QCOMPARE(frmMainAccess::linkState(window), LampLink::State::Missing);

    // Let go, it is played on, and the title says so.
    other.close();
    QTRY_COMPARE_WITH_TIMEOUT(frmMainAccess::linkState(window), LampLink::State::Open, 5000);
    QCOMPARE(window.windowTitle(), "lamp-player – " + name.path());
    frmMainAccess::close(window);
}

void tst_Faults::deviceThatStopsTakingBytesGetsWholeFrames()
{
    TestWindow t;
    QVERIFY(t.playFast(files->write("@2\n1\n1\n1\n\n@2\n10\n10\n10\n\n@2\n11\n11\n11\n")));
    QByteArray wire = t.pty.read();

    // For three seconds the device takes nothing. The window goes on answering: an event posted
    // to it is handled on the next turn of its loop.
    t.pty.pauseOutput();
    QElapsedTimer stalled;
    stalled.start();
    qint64 slowestAnswer = 0;
    int answers = 0;
    while (stalled.elapsed() < 3000) {
        QElapsedTimer asked;
        asked.start();
        bool answered = false;
        QTimer::singleShot(0, &*t.window, [&answered] { answered = true; });
        QTRY_VERIFY(answered);
        slowestAnswer = std::max(slowestAnswer, asked.elapsed());
        ++answers;
        QTest::qWait(20);
    }
    qInfo("%d events answered during the stall, the slowest after %lld ms", answers, slowestAnswer);
    QVERIFY(frmMainAccess::port(*t.window).PortOpen());

    // Taking bytes again: whole frames from the first all-off byte on, and frames still come.
    t.pty.resumeOutput();
    QTest::qWait(300);
    frmMainAccess::close(*t.window);
    const QByteArray after = t.pty.read();
    wire += after;
    QVERIFY(wholeEqualFrames(wire));
    QVERIFY(after.size() > 3);
    QVERIFY(wire.endsWith(QByteArray(3, '\0')));
}

void tst_Faults::fileChangesBetweenChoosingAndReading_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("timerRuns");
    // Gone before the existence test: an ordinary missing file.
    QTest::newRow("deleted") << "deleted" << true;
    // Still named, but it cannot be read: the load changes nothing and playback stops.
    QTest::newRow("replaced-by-link-loop") << "loop" << false;
    QTest::newRow("made-unreadable") << "denied" << false;
}

void tst_Faults::fileChangesBetweenChoosingAndReading()
{
    QFETCH(QString, change);
    QFETCH(bool, timerRuns);
    if (change == u"denied" && ::geteuid() == 0)
        QSKIP("root reads files whatever their permissions");

    TestWindow t;
    t.load(files->write("good.txt", "# good\n@1\n1\n1\n1\n\n@2\n0\n0\n0\n"));
    frmMainAccess::tick(*t.window);
    const QStringList frames = frmMainAccess::strFrames(*t.window).toList();
    const QString info = frmMainAccess::info(*t.window);

    const QString chosen = files->write("chosen.txt", "# chosen\n@5\n1\n1\n1\n");
    t.dialog->whileOpen([&] {
        const QByteArray path = QFile::encodeName(chosen);
        if (change == u"deleted") {
            QFile::remove(chosen);
        } else if (change == u"loop") {
            QFile::remove(chosen);
            QVERIFY(QFile::link(chosen, chosen));
        } else {
            QVERIFY(::chmod(path.constData(), 0) == 0);
        }
    });
    t.load(chosen);

    QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), frames);
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::timer(*t.window).Enabled(), timerRuns);
}

void tst_Faults::notAFileIsMissing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo-without-writer") << "fifo";
    QTest::newRow("endless-device") << "/dev/zero";
    QTest::newRow("directory") << "directory";
}

void tst_Faults::notAFileIsMissing()
{
    QFETCH(QString, kind);
    QString path = kind;
    if (kind == u"fifo") {
        path = files->filePath("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == u"directory") {
        path = files->path();
    }

    TestWindow t;
    t.load(files->write("good.txt", "# good\n@1\n1\n1\n1\n"));
    const QString info = frmMainAccess::info(*t.window);
    t.load(path); // opening a FIFO or reading /dev/zero would never return
    QCOMPARE(frmMainAccess::info(*t.window), info);
    QCOMPARE(frmMainAccess::strFrames(*t.window).size(), 1);
    QVERIFY(frmMainAccess::timer(*t.window).Enabled());
}

void tst_Faults::largeFilesLoadInBoundedMemory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("bound"); // peak memory growth, in multiples of the file's size
    QTest::newRow("random-bytes-50MB") << "random" << 6.0;
    // The info box's document holds the text shown at two bytes a character, the pattern text is
    // kept at one, and each frame has its place, entry and decoding: two million frames here.
    QTest::newRow("pattern-50MB") << "pattern" << 16.0;
}

void tst_Faults::largeFilesLoadInBoundedMemory()
{
    QFETCH(QString, kind);
    QFETCH(double, bound);
    constexpr qsizetype kSize = 50'000'000;

    QByteArray content;
    content.reserve(kSize + 64);
    if (kind == u"random") {
        content.resize(kSize);
        QRandomGenerator generator(20261223);
        generator.fillRange(reinterpret_cast<quint32 *>(content.data()), kSize / 4);
    } else {
        for (int i = 0; content.size() < kSize; ++i)
            content += "# frame\n@20\n" + QByteArray::number(i % 256, 2) + "\n1\n0\n\n";
    }
    const QString path = files->write("big.txt", content);
    const qsizetype size = content.size();
    content = QByteArray();

    TestWindow t;
    const std::optional<processes::PeakGrowth> peak = processes::PeakGrowth::start();
    if (!peak)
        QSKIP("this kernel cannot reset the peak memory figure");

    frmMainAccess::LoadFile(*t.window, path);
    const qint64 growth = peak->kb();
    const double multiple = double(growth) * 1024.0 / double(size);
    qInfo("%s: %lld frames, peak memory grew by %lld MB, %.1f times the file", qPrintable(kind),
        static_cast<long long>(frmMainAccess::strFrames(*t.window).size()),
        static_cast<long long>(growth / 1024), multiple);
    QVERIFY(!frmMainAccess::strFrames(*t.window).isEmpty());
#if defined(__SANITIZE_ADDRESS__)
    // Red zones and the quarantine of freed blocks inflate every figure under AddressSanitizer.
    Q_UNUSED(bound);
#else
    QVERIFY2(multiple <= bound, qPrintable(QString::number(multiple)));
#endif
}

void tst_Faults::loadLeavesTheToolkitItsRoom_data()
{
    QTest::addColumn<int>("headroomMb"); // the address space left to the test when it loads
    // A 20 MB pattern takes about 170 MB at its peak, and afterwards holds nearly all of it: from
    // too little for it to plenty, in steps that cannot all miss the span where it fits but
    // leaves the toolkit too little for its threads (about 12 MB wide).
    for (int mb = 100; mb <= 340; mb += 6)
        QTest::newRow(qPrintable(QStringLiteral("headroom-%1-mb").arg(mb))) << mb;
}

void tst_Faults::loadLeavesTheToolkitItsRoom()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    QFETCH(int, headroomMb);
    // The threads the toolkit may start after a load, as the program counts them.
    constexpr int kLaterThreads = 7;
    QByteArray content;
    qsizetype written = 0;
    for (; content.size() < 20'000'000; ++written)
        content += "# frame\n@20\n" + QByteArray::number(written % 256, 2) + "\n1\n0\n\n";
    const QString big = files->write("big.txt", content);
    content = QByteArray();
    const QString small = files->write("small.txt", "# small\n@20\n1\n1\n1\n");

    Pty pty;
    frmMain window({std::make_unique<ScriptedDialog>(), pty.slavePath(), nullptr, kLaterThreads});
    frmMainAccess::LoadFile(window, small);
    const QString info = frmMainAccess::info(window);

    // The soft limit only, so that the test can give itself its address space back.
    rlimit before {};
    QVERIFY(::getrlimit(RLIMIT_AS, &before) == 0);
    rlimit cap = before;
    cap.rlim_cur = rlim_t(processes::statusKb("VmSize") * 1024 + (qint64(headroomMb) << 20));
    QVERIFY(::setrlimit(RLIMIT_AS, &cap) == 0);
    frmMainAccess::LoadFile(window, big);
    const qsizetype frames = frmMainAccess::strFrames(window).size();
    // Loaded or refused, the toolkit can still start the threads it may want.
    const std::error_code threads = platform::startThreads(kLaterThreads);
    QVERIFY(::setrlimit(RLIMIT_AS, &before) == 0);

    qInfo("%s", frames > 1 ? "loaded" : "refused");
    QVERIFY2(!threads, threads.message().c_str());
    if (frames == 1) // refused: nothing changed
        QCOMPARE(frmMainAccess::info(window), info);
    else
        QCOMPARE(frames, written);
}

void tst_Faults::zeroLengthFramesPlayAtTheFloor()
{
    TestWindow t;
    t.pty.read();
    t.load(files->write("zero.txt", "@0\n1\n1\n1\n\n@0\n10\n10\n10\n"));
    frmMainAccess::timer(*t.window).setInterval(0ms);
    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), FrameTimer::kMinInterval);

    QElapsedTimer clock;
    clock.start();
    const double share = cpuShareWhileRunning(300ms);
    const qint64 elapsedMs = clock.elapsed();
    const QByteArray wire = t.pty.read();
    qInfo("0 ms frames: %lld frames in %lld ms, CPU share %.1f %%",
        static_cast<long long>(wire.size() / 3), static_cast<long long>(elapsedMs), share * 100);

    QCOMPARE(frmMainAccess::timer(*t.window).Interval(), FrameTimer::kMinInterval);
    QVERIFY(!wire.isEmpty());
    QCOMPARE(wire.size() % 3, 0);
    // The floor holds: deadlines 2 ms apart, so no more frames than that span allows (a late
    // tick may fire just before the next deadline, hence the slack of two).
    QVERIFY2(wire.size() / 3 <= elapsedMs / 2 + 2, qPrintable(QString::number(wire.size() / 3)));
    QVERIFY2(share < 0.5, qPrintable(QString::number(share)));
}

void tst_Faults::longLinesAreShownShortened_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("comment-1MB") << "# " + QByteArray(1 << 20, 'x');
    QTest::newRow("comment-20MB") << "# " + QByteArray(20 << 20, 'x');
    QTest::newRow("header-20MB") << "@20@" + QByteArray(20 << 20, 'x');
}

void tst_Faults::longLinesAreShownShortened()
{
    QFETCH(QByteArray, line);
    const QByteArray content = line + "\n11111111\n1\n10\n";
    const QString path = files->write("long.txt", content);
    TestWindow t;
    t.pty.read();

    QElapsedTimer clock;
    clock.start();
    frmMainAccess::LoadFile(*t.window, path);
    const qint64 loadMs = clock.restart();
    QTimer::singleShot(0, [] {});
    QCoreApplication::processEvents(); // the window answers
    const qint64 answerMs = clock.restart();
    const QString text
        = QString::fromLatin1(*platform::readWholeFile(path, {pattern::kLargestPattern, {}}));
    const qsizetype lines = text.split(u'\n').size();
    qInfo("%s: load %lld ms, then the window answered in %lld ms; reading and splitting the file "
          "alone: %lld ms (%lld lines)",
        QTest::currentDataTag(), static_cast<long long>(loadMs), static_cast<long long>(answerMs),
        static_cast<long long>(clock.elapsed()), static_cast<long long>(lines));

    // The box holds the entry's first 4 KiB and a mark with its length; the pattern text and
    // the frame records keep all of it.
    const bool frame = line.startsWith('@');
    const QString record = records::record(QString::fromLatin1(line), "11111111", "1", "10");
    const qsizetype entry = frame ? record.size() : line.size();
    const InfoBox &box = frmMainAccess::txtInfo(*t.window);
    const QString first = box.document()->firstBlock().text().section(QChar::LineSeparator, 0, 0);
    QVERIFY2(first.size() <= 4096, qPrintable(QString::number(first.size())));
    QVERIFY2(first.endsWith(QStringLiteral("[%1 characters, shortened for display]").arg(entry)),
        qPrintable(first.right(80)));
    QCOMPARE(frmMainAccess::strData(*t.window), QString::fromLatin1(content));
    if (frame) {
        QCOMPARE(frmMainAccess::strFrames(*t.window).toList(), QStringList {record});
        frmMainAccess::tick(*t.window);
        QCOMPARE(t.pty.read(), QByteArray("\xff\x01\x02", 3));
        QCOMPARE(frmMainAccess::timer(*t.window).Interval(), 20ms);
    }
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
