// SPDX-License-Identifier: MIT
// The virtual lamp: its decoding of the byte stream, the player driving it end to end, and its
// options with and without a display.
#include "LampDecoder.h"
#include "LampDevice.h"
#include "LampWindow.h"
#include "support/TestWindow.h"
#include "support/XServer.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program's exit status, or kStillRunning when it was still running after its first line.
constexpr int kStillRunning = -1;

struct Started
{
    int status = -2; // -2: it neither ended nor printed a line in time
    QString firstLine; // of standard output, or of standard error if the first has none
    QByteArray errors;
};

// Starts program in env and waits for its first line of standard output or its end. One still
// running a few seconds after its first line is taken to run on, and ended.
Started start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    Started result;
    if (!child.waitForStarted(10000))
        return result;
    QByteArray output;
    for (int i = 0; i < 100 && !output.contains('\n') && child.state() == QProcess::Running; ++i) {
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
    }
    if (child.state() != QProcess::NotRunning && !child.waitForFinished(3000)) {
        if (output.contains('\n'))
            result.status = kStillRunning;
        child.terminate();
        if (!child.waitForFinished(5000))
            child.kill();
        child.waitForFinished(5000);
    } else if (child.exitStatus() == QProcess::NormalExit) {
        result.status = child.exitCode();
    } else {
        result.status = 128 + child.exitCode(); // the signal's number, as a shell tells it
    }
    output += child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    result.firstLine
        = QString::fromLocal8Bit(output.isEmpty() ? result.errors : output).section(u'\n', 0, 0);
    return result;
}

// The test's environment with no window system at all, or with the X server `display`.
QProcessEnvironment environment(const QString &display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

} // namespace

class tst_VirtualLamp : public QObject
{
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void playerDrivesTheLamp_data();
    void playerDrivesTheLamp();
    void options_data();
    void options();
    void runWithoutDisplayStartsTheLampHeadless();
    void theWindowShowsTheKind_data();
    void theWindowShowsTheKind();
    void linkNamesTheDeviceUntilTheEnd();
    void headlessRefuses_data();
    void headlessRefuses();

private:
    std::unique_ptr<XServer> x; // started for the first test that needs a display
    static QStringList frameLines(QProcess &lamp, QByteArray &buffer, qsizetype atLeast);
};

void tst_VirtualLamp::decoding_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("frames");
    QTest::newRow("one-frame-one-read") << QList<QByteArray> {"\x01\x02\x03"} << "1,2,3;";
    QTest::newRow("frame-split-across-reads")
        << QList<QByteArray> {"\x01", "\x02", "\x03\x04", "\x05\x06"} << "1,2,3;4,5,6;";
    QTest::newRow("several-frames-in-one-read")
        << QList<QByteArray> {QByteArray("\x00\xff\x80\x07\x08\x09\x0a", 7), "\x0b\x0c"}
        << "0,255,128;7,8,9;10,11,12;";
    QTest::newRow("partial-frame-waits") << QList<QByteArray> {"\x01\x02"} << "";
    QTest::newRow("empty-reads-are-harmless")
        << QList<QByteArray> {"", "\x01\x02", "", "\x03"} << "1,2,3;";
}

void tst_VirtualLamp::decoding()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, frames);
    LampDecoder decoder;
    QString got;
    for (const QByteArray &read : reads) {
        for (const LampFrame &f : decoder.feed(read))
            got += QStringLiteral("%1,%2,%3;")
                       .arg(f.channels[0])
                       .arg(f.channels[1])
                       .arg(f.channels[2]);
    }
    QCOMPARE(got, frames);
}

// The lamp's "ms red green blue" lines, without the times, once there are at least `atLeast`.
QStringList tst_VirtualLamp::frameLines(QProcess &lamp, QByteArray &buffer, qsizetype atLeast)
{
    QStringList lines;
    for (int i = 0; i < 100; ++i) {
        buffer += lamp.readAllStandardOutput();
        lines.clear();
        for (const QByteArray &line : buffer.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 4)
                lines += QString::fromLatin1(fields.mid(1).join(' '));
        }
        if (lines.size() >= atLeast)
            break;
        lamp.waitForReadyRead(100);
    }
    return lines;
}

void tst_VirtualLamp::playerDrivesTheLamp_data()
{
    // The headless lines are the bytes as they came, whatever the kind reads them as.
    QTest::addColumn<QStringList>("kind");
    QTest::newRow("default") << QStringList();
    QTest::newRow("levels") << QStringList {"--lamp-kind", "levels"};
    QTest::newRow("bits") << QStringList {"--lamp-kind", "bits"};
}

void tst_VirtualLamp::playerDrivesTheLamp()
{
    QFETCH(QStringList, kind);
    QProcess lamp;
    lamp.start(VIRTUAL_LAMP, QStringList {"--headless"} + kind);
    QVERIFY(lamp.waitForStarted(10000));
    QByteArray buffer;
    for (int i = 0; i < 100 && !buffer.contains('\n'); ++i) {
        lamp.waitForReadyRead(100);
        buffer += lamp.readAllStandardOutput();
    }
    const qsizetype end = buffer.indexOf('\n');
    QVERIFY(end > 0);
    const QString device = QString::fromLocal8Bit(buffer.left(end));
    buffer.remove(0, end + 1);
    QVERIFY2(device.startsWith("/dev/"), qPrintable(device));

    // Two players in turn: the lamp survives the port closing and opening again.
    for (int session = 0; session < 2; ++session) {
        auto dialog = std::make_unique<ScriptedDialog>();
        dialog->answer(QStringLiteral(LAMP_TEST_DATA "/three-frames.txt"));
        frmMain player({std::move(dialog), device});
        QVERIFY(frmMainAccess::port(player).PortOpen());
        frmMainAccess::cmdLoad(player).click();
        // Ticks by hand, so the count of frames does not depend on the machine's speed.
        frmMainAccess::timer(player).setEnabled(false);
        for (int tick = 0; tick < 4; ++tick)
            frmMainAccess::tick(player);
        frmMainAccess::close(player);
    }

    const QStringList lines = frameLines(lamp, buffer, 12);
    lamp.terminate();
    lamp.waitForFinished(5000);
    const QStringList session {"0 0 0", "255 0 1", "0 2 3", "5 8 0", "255 0 1", "0 0 0"};
    QCOMPARE(lines, session + session);
}

void tst_VirtualLamp::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine"); // a regular expression for all of it
    const QString usage = QStringLiteral("Usage: .*virtual-lamp \\[options\\]");
    const QString version
        = QRegularExpression::escape(QStringLiteral("virtual-lamp " PROJECT_VERSION));
    const QString device = QStringLiteral("/dev/pts/\\d+");
    for (const bool display : {false, true}) {
        const auto row = [display](const char *name) -> QTestData & {
            return QTest::addRow("%s-%s", name, display ? "display" : "no-display");
        };
        row("help") << QStringList {"--help"} << display << 0 << usage;
        row("help-short") << QStringList {"-h"} << display << 0 << usage;
        row("version") << QStringList {"--version"} << display << 0 << version;
        row("headless") << QStringList {"--headless"} << display << kStillRunning << device;
        row("headless-levels") << QStringList {"--headless", "--lamp-kind", "levels"} << display
                               << kStillRunning << device;
        row("headless-bits") << QStringList {"--headless", "--lamp-kind", "bits"} << display
                             << kStillRunning << device;
        row("lamp-kind-unknown")
            << QStringList {"--headless", "--lamp-kind", "dimmable"} << display << 2
            << QStringLiteral("virtual-lamp: --lamp-kind takes levels or bits, not \"dimmable\"");
        row("unknown-option") << QStringList {"--fast"} << display << 2
                              << QStringLiteral("virtual-lamp: Unknown option 'fast'\\.");
    }
    QTest::newRow("window-display") << QStringList {} << true << kStillRunning << device;
    QTest::newRow("window-bits-display")
        << QStringList {"--lamp-kind", "bits"} << true << kStillRunning << device;
    QTest::newRow("window-no-display")
        << QStringList {} << false << 1
        << QStringLiteral("virtual-lamp: the window needs a display \\(DISPLAY is not set\\); "
                          "--headless works without one");
}

void tst_VirtualLamp::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    if (display && !x)
        x = std::make_unique<XServer>();
    QVERIFY2(!display || x->isValid(), "Xvfb did not start");
    const Started lamp
        = start(VIRTUAL_LAMP, arguments, environment(display ? x->display() : QString()));
    QCOMPARE(lamp.status, status);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(firstLine))
                 .match(lamp.firstLine)
                 .hasMatch(),
        qPrintable(lamp.firstLine));
}

void tst_VirtualLamp::runWithoutDisplayStartsTheLampHeadless()
{
    // What `make run` does on a box with no display: it says why there is no window, and the
    // lamp runs for lamp-play to play on.
    const Started run = start(QStringLiteral("bash"),
        {QStringLiteral(LAMP_SOURCE "/scripts/run.sh"), QStringLiteral(LAMP_BIN)}, environment());
    QCOMPARE(run.status, kStillRunning);
    QVERIFY2(QRegularExpression(QStringLiteral("^/dev/pts/\\d+$")).match(run.firstLine).hasMatch(),
        qPrintable(run.firstLine));
    QVERIFY2(run.errors.contains("the player's window needs one"), run.errors.constData());
}

void tst_VirtualLamp::theWindowShowsTheKind_data()
{
    QTest::addColumn<playback::LampKind>("kind");
    QTest::addColumn<int>("value"); // of the red channel
    QTest::addColumn<int>("place"); // of the lamp looked at, from bit 7
    QTest::addColumn<QColor>("shown");
    const QColor red(230, 40, 40);
    const QColor off(45, 45, 45);
    const auto bits = playback::LampKind::Bits;
    const auto levels = playback::LampKind::Levels;
    QTest::newRow("bits-bit-7-lit") << bits << 0x80 << 0 << red;
    QTest::newRow("bits-bit-6-dark") << bits << 0x80 << 1 << off;
    QTest::newRow("bits-bit-0-lit") << bits << 0x01 << 7 << red;
    QTest::newRow("bits-0-dark") << bits << 0 << 0 << off;
    // One swatch a channel: the same colour at every place, as bright as the level.
    QTest::newRow("levels-full") << levels << 255 << 0 << red;
    QTest::newRow("levels-full-at-the-end") << levels << 255 << 7 << red;
    QTest::newRow("levels-half-first") << levels << 0x80 << 0 << QColor(137, 43, 43);
    QTest::newRow("levels-half-beside") << levels << 0x80 << 1 << QColor(137, 43, 43);
    QTest::newRow("levels-0") << levels << 0 << 3 << off;
}

void tst_VirtualLamp::theWindowShowsTheKind()
{
    QFETCH(playback::LampKind, kind);
    QFETCH(int, value);
    QFETCH(int, place);
    QFETCH(QColor, shown);
    const LampDevice device;
    QVERIFY(device.isValid());
    LampWindow window(device, kind);
    window.showFrame(LampFrame {{std::uint8_t(value), 0, 0}});
    const QImage image = window.grab().toImage();
    QCOMPARE(image.pixelColor(LampWindow::lampCentre(0, place)), shown);
}

// The service's way: the lamp under a name that stays, open to a group as a serial port is, the
// name gone with the lamp.
void tst_VirtualLamp::linkNamesTheDeviceUntilTheEnd()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("tty"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link)); // left by a lamp that was killed
    const group *own = ::getgrgid(::getegid());
    QVERIFY(own);
    QProcess lamp;
    lamp.start(
        VIRTUAL_LAMP_HEADLESS, {"--link", link, "--group", QString::fromLocal8Bit(own->gr_name)});
    QVERIFY(lamp.waitForStarted(10000));
    QByteArray buffer;
    for (int i = 0; i < 100 && !buffer.contains('\n'); ++i) {
        lamp.waitForReadyRead(100);
        buffer += lamp.readAllStandardOutput();
    }
    const qsizetype end = buffer.indexOf('\n');
    QVERIFY2(end > 0, lamp.readAllStandardError().constData());
    const QString device = QString::fromLocal8Bit(buffer.left(end));
    buffer.remove(0, end + 1);
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(device).constData(), &status), 0);
    QCOMPARE(status.st_gid, own->gr_gid);
    QCOMPARE(status.st_mode & 0777, mode_t(0660));

    // A player opens the name, not the device.
    const int port = ::open(QFile::encodeName(link).constData(), O_WRONLY | O_NOCTTY);
    QVERIFY(port >= 0);
    QCOMPARE(::write(port, "\xff\x00\x07", 3), ssize_t(3));
    ::close(port);
    QCOMPARE(frameLines(lamp, buffer, 1), QStringList {"255 0 7"});

    lamp.terminate();
    QVERIFY(lamp.waitForFinished(10000));
    QCOMPARE(lamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(lamp.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void tst_VirtualLamp::headlessRefuses_data()
{
    QTest::addColumn<QString>("what"); // a file, a folder or a group
    QTest::addColumn<QString>("said");
    QTest::newRow("file-not-a-link") << "file"
                                     << "is there and is not a link";
    QTest::newRow("no-folder") << "missing/tty"
                               << "No such file or directory";
    QTest::newRow("no-group") << "group"
                              << "no group lamp-no-such-group";
}

// Nothing half made: what cannot be had ends the lamp before its first line, and a file in the
// link's place is left as it was.
void tst_VirtualLamp::headlessRefuses()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    const QStringList arguments = what == QLatin1String("group")
        ? QStringList {"--group", "lamp-no-such-group", "--link", dir.filePath("tty")}
        : QStringList {"--link", dir.filePath(what)};
    const Started lamp = start(VIRTUAL_LAMP_HEADLESS, arguments, environment());
    QCOMPARE(lamp.status, 1);
    QVERIFY2(lamp.firstLine.startsWith("virtual-lamp-headless: ") && lamp.firstLine.contains(said),
        qPrintable(lamp.firstLine));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), "kept");
    QVERIFY(!QFileInfo(dir.filePath("tty")).isSymLink());
}

QTEST_MAIN(tst_VirtualLamp)
#include "tst_virtuallamp.moc"
