// SPDX-License-Identifier: MIT
// The serial line and the lamp link on pseudo-terminals: line settings, the all-off bytes,
// faults.
#include "link/LampLink.h"
#include "platform/SerialLocks.h"
#include "support/Pty.h"
#include "support/StableName.h"
#include "support/UnopenableDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <utime.h>
#include <vector>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LineSettings)

namespace {

// The number of write system calls this process has made (the kernel counts them).
qint64 writeCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// While one lives, this process has no descriptor left to open anything with, as under a low
// `ulimit -n`.
class DescriptorsUsedUp
{
public:
    DescriptorsUsedUp()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, kLimit);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0))
            taken.push_back(fd);
    }
    ~DescriptorsUsedUp()
    {
        for (const int fd : taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

private:
    static constexpr rlim_t kLimit = 256;
    rlimit saved {};
    std::vector<int> taken;
};

// A lock file of `form` naming process `pid`: Qt's lines (number, program, host, and machine and
// boot), the one line of a ten-column number that older serial programs write, or the number as
// four binary bytes.
QByteArray lockFileContent(const QString &form, qint64 pid, const QString &program)
{
    if (form == u"binary") {
        const auto binary = qint32(pid);
        return QByteArray(reinterpret_cast<const char *>(&binary), sizeof binary);
    }
    if (form == u"qt-lines-other-boot")
        return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
            + "00000000-0000-0000-0000-000000000000\n";
    if (form.startsWith(u"qt-lines"))
        return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n';
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// Opens line on the lamp's line settings at device; false if it would not open.
bool openForLamp(SerialLine &line, const QString &device)
{
    return line.open(LampLink::lampLine(device));
}

} // namespace

class tst_SerialLink : public QObject
{
    Q_OBJECT

private slots:
    void linkOpensOnTheLampsSettings();
    void linkWritesFramesThenSwitchesOff();
    void framesBytesLeaveInOneWrite();
    void everyByteValueGoesOutUnchanged();
    void portThatCannotOpenWritesNothing_data();
    void portThatCannotOpenWritesNothing();
    void staleLockFileIsRemoved();
    void lockFileIsWhereQtTakesIt();
    void anotherProgramsHoldIsKept_data();
    void anotherProgramsHoldIsKept();
    void lockUnderAnyNameOfTheDeviceIsFound_data();
    void lockUnderAnyNameOfTheDeviceIsFound();
    void portReopensWhileACopyOfItsDescriptorLives();
    void badSettingsLeavePortClosed_data();
    void badSettingsLeavePortClosed();
    void deviceGoingAwayIsWaitedFor();
    void hangUpIsNoticedWithoutWriting();
    void deviceThatComesBackIsPlayedOn_data();
    void deviceThatComesBackIsPlayedOn();
    void bytesWaitInOrderWhileTheDeviceTakesNone();
    void slowLineSkipsWholeFrames_data();
    void slowLineSkipsWholeFrames();
};

void tst_SerialLink::linkOpensOnTheLampsSettings()
{
    Pty pty;
    QVERIFY(pty.isValid());
    SerialLine port;
    LampLink link(port, LampLink::lampLine(pty.slavePath()));
    QCOMPARE(link.open(), LampLink::State::Open);
    QVERIFY(port.isOpen());
    QCOMPARE(port.settings(), LampLink::lampLine(pty.slavePath()));

    const termios tio = pty.settings();
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(pty.read(), QByteArray(3, '\0')); // the lamps switched off
}

void tst_SerialLink::linkWritesFramesThenSwitchesOff()
{
    Pty pty;
    SerialLine port;
    LampLink link(port, LampLink::lampLine(pty.slavePath()));
    QCOMPARE(link.open(), LampLink::State::Open);
    link.writeFrame({255, 0, 128});
    link.writeFrame({1, 2, 3});
    link.close();
    QVERIFY(!port.isOpen());
    QCOMPARE(pty.read(), QByteArray("\0\0\0\xff\0\x80\x01\x02\x03\0\0\0", 12));

    link.writeFrame({7, 7, 7}); // closed: dropped
    QCOMPARE(pty.read(std::chrono::milliseconds(20)), QByteArray());
}

void tst_SerialLink::framesBytesLeaveInOneWrite()
{
    Pty pty;
    SerialLine port;
    LampLink link(port, LampLink::lampLine(pty.slavePath()));
    QCOMPARE(link.open(), LampLink::State::Open);
    QCOMPARE(pty.read(), QByteArray(3, '\0'));

    const qint64 before = writeCalls();
    link.writeFrame({7, 8, 9});
    const qint64 after = writeCalls();
    QVERIFY(before >= 0);
    QCOMPARE(after - before, 1);

    // One read on the far side takes the whole frame.
    char got[8] = {};
    pollfd ready {pty.masterFd(), POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 5000), 1);
    QCOMPARE(::read(pty.masterFd(), got, sizeof got), ssize_t(3));
    QCOMPARE(QByteArray(got, 3), QByteArray("\x07\x08\x09"));
    link.close();
}

void tst_SerialLink::everyByteValueGoesOutUnchanged()
{
    Pty pty;
    SerialLine port;
    const QString portDevice = pty.slavePath();
    QVERIFY(openForLamp(port, portDevice));

    QByteArray expected;
    for (int value = 0; value < 256; ++value) {
        const char byte = char(value);
        port.write(QByteArrayView(&byte, 1));
        expected += byte;
    }
    QCOMPARE(pty.read(), expected);
}

void tst_SerialLink::portThatCannotOpenWritesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::addColumn<LampLink::State>("state");
    // Only a device that is not there is waited for; the others need the user.
    QTest::newRow("no-such-device") << "missing" << int(QSerialPort::DeviceNotFoundError)
                                    << qt_error_string(ENOENT) << LampLink::State::Missing;
    QTest::newRow("permission-denied") << "denied" << int(QSerialPort::PermissionError)
                                       << "permission denied" << LampLink::State::Closed;
    QTest::newRow("held-by-another-program")
        << "held" << int(QSerialPort::OpenError)
        << QStringLiteral("in use by %1 (process %2), which holds the lock file ")
               .arg(QCoreApplication::applicationName())
               .arg(QCoreApplication::applicationPid())
        << LampLink::State::Closed;
    QTest::newRow("not-a-terminal")
        << "not-a-terminal" << int(QSerialPort::UnsupportedOperationError) << "not a terminal"
        << LampLink::State::Closed;
    // Said at once, not waited for as a device that is not there.
    QTest::newRow("fifo") << "fifo" << int(QSerialPort::UnsupportedOperationError)
                          << "not a terminal, so not a serial port (a FIFO)"
                          << LampLink::State::Closed;
    QTest::newRow("character-device-that-is-no-terminal")
        << "not-a-terminal-device" << int(QSerialPort::UnsupportedOperationError)
        << "not a terminal, so not a serial port" << LampLink::State::Closed;
    // No lock file can ever be made for the name: waiting for it would be for ever.
    QTest::newRow("path-too-long-for-a-lock-file-missing")
        << "long-path-missing" << int(QSerialPort::UnsupportedOperationError)
        << "its path is too long for a lock file" << LampLink::State::Closed;
    QTest::newRow("path-too-long-for-a-lock-file")
        << "long-path" << int(QSerialPort::UnsupportedOperationError)
        << "its path is too long for a lock file" << LampLink::State::Closed;
    QTest::newRow("no-descriptor-left")
        << "no-descriptor-left" << int(QSerialPort::UnsupportedOperationError)
        << "no file descriptor is left: a program may have 256 files open (ulimit -n)"
        << LampLink::State::Closed;
}

void tst_SerialLink::portThatCannotOpenWritesNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, says);
    QFETCH(LampLink::State, state);

    if (kind == u"denied" && ::geteuid() == 0)
        QSKIP("root opens devices whatever their permissions");
    UnopenableDevice unopenable;
    QVERIFY(unopenable.make(kind));
    const QString device = unopenable.path;
    Pty &pty = unopenable.pty;

    SerialLine port;
    LampLink link(port, LampLink::lampLine(device));
    {
        std::optional<DescriptorsUsedUp> starved;
        if (kind == u"no-descriptor-left")
            starved.emplace();
        link.open();
    }
    QCOMPARE(link.state(), state);
    QVERIFY(!port.isOpen());
    QCOMPARE(int(port.error()), error);
    QVERIFY2(port.errorString().contains(says), qPrintable(port.errorString()));
    // Joining the device's group helps with permissions only.
    QCOMPARE(link.openAdvice().contains("dialout"), kind == u"denied");

    link.writeFrame({1, 2, 3}); // harmless
    link.close();
    QCOMPARE(pty.read(20ms), QByteArray());
}

void tst_SerialLink::staleLockFileIsRemoved()
{
    Pty pty;
    QString name = pty.slavePath();
    name.remove(0, 5).replace(u'/', u'_');
    QFile lock(QStringLiteral("/run/lock/LCK..") + name);
    if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        QSKIP("this machine keeps no lock files in /run/lock");
    // Left by a process that no longer runs: no process can have a number this high.
    lock.write("99999999\n");
    lock.close();

    SerialLine port;
    const QString portDevice = pty.slavePath();
    const bool opened = openForLamp(port, portDevice);
    QFile now(lock.fileName());
    const bool ours = now.open(QIODevice::ReadOnly)
        && now.readLine().trimmed().toLongLong() == QCoreApplication::applicationPid();
    port.close();
    QFile::remove(lock.fileName()); // should the test fail, leave nothing behind
    QVERIFY2(opened, qPrintable(port.errorString()));
    QVERIFY(ours);
}

void tst_SerialLink::lockFileIsWhereQtTakesIt()
{
    // The lock file that is read for another program's hold is the one Qt Serial Port takes.
    Pty pty;
    const QString lock = platform::serialLockFile(pty.slavePath());
    QVERIFY(!lock.isEmpty());
    QVERIFY(!QFile::exists(lock));
    SerialLine port;
    const QString portDevice = pty.slavePath();
    QVERIFY(openForLamp(port, portDevice));
    qint64 pid = 0;
    QVERIFY2(QLockFile(lock).getLockInfo(&pid, nullptr, nullptr), qPrintable(lock));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    port.close();
    QVERIFY(!QFile::exists(lock));
}

void tst_SerialLink::anotherProgramsHoldIsKept_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("says"); // %1: the holder's name, %2 its process
    // A lock whose process runs is never removed, whatever its form or age.
    QTest::newRow("one-line-form")
        << "one-line" << true << true << "in use by %1 (process %2), which holds the lock file ";
    QTest::newRow("binary-form") << "binary" << true << true
                                 << "in use by %1 (process %2), which holds the lock file ";
    QTest::newRow("qt-form-older-than-half-a-minute")
        << "qt-lines-old" << true << true
        << "in use by %1 (process %2), which holds the lock file ";
    // The same device by another name (a by-id link), held by this very process: root too is
    // kept out.
    QTest::newRow("same-device-by-another-name")
        << "other-name" << true << true
        << "in use by %1 (process %2), which has the same device open";
    // A lock whose process has ended is taken over: its number runs nothing, or the lock was
    // made before the last boot.
    QTest::newRow("one-line-form-of-a-process-that-ended") << "one-line" << false << false << "";
    QTest::newRow("qt-form-from-before-the-boot") << "qt-lines-other-boot" << true << false << "";
}

void tst_SerialLink::anotherProgramsHoldIsKept()
{
    QFETCH(QString, form);
    QFETCH(bool, running);
    QFETCH(bool, kept);
    QFETCH(QString, says);

    Pty pty;
    QVERIFY(pty.isValid());
    StableName otherName;
    QVERIFY(otherName.pointAt(pty.slavePath()));

    // The holder: this process on the device's own name, or another program with a lock file.
    QProcess program;
    SerialLine first;
    const QString firstDevice = pty.slavePath();
    const QString lock = platform::serialLockFile(pty.slavePath());
    QByteArray content;
    qint64 holder = QCoreApplication::applicationPid();
    QString holderName = QCoreApplication::applicationName();
    if (form == u"other-name") {
        QVERIFY(openForLamp(first, firstDevice));
        QCOMPARE(pty.read(), QByteArray());
    } else {
        program.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(program.waitForStarted());
        holder = program.processId();
        holderName = QStringLiteral("sleep");
        if (!running) {
            program.kill();
            program.waitForFinished();
        }
        content = lockFileContent(form, holder, holderName);
        QFile file(lock);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            QSKIP("the lock folder cannot be written here");
        file.write(content);
        file.close();
        if (form.endsWith(u"-old")) { // Qt takes a lock this old for a stale one
            const utimbuf old {::time(nullptr) - 3600, ::time(nullptr) - 3600};
            QCOMPARE(::utime(QFile::encodeName(lock).constData(), &old), 0);
        }
    }

    SerialLine second;
    const QString secondDevice = form == u"other-name" ? otherName.path() : pty.slavePath();
    const bool opened = openForLamp(second, secondDevice);
    if (opened)
        second.write("x");
    const QByteArray wire = pty.read(20ms);
    QFile now(lock);
    const QByteArray lockNow = now.open(QIODevice::ReadOnly) ? now.readAll() : QByteArray();
    second.close();
    if (!content.isEmpty() && lockNow == content)
        QFile::remove(lock); // the other program's, made by this test
    program.kill();
    program.waitForFinished();

    if (!kept) {
        QVERIFY2(opened, qPrintable(second.errorString()));
        QCOMPARE(wire, QByteArray("x"));
        return;
    }
    QVERIFY2(!opened, "a second program opened the port");
    QCOMPARE(wire, QByteArray());
    QCOMPARE(second.error(), QSerialPort::OpenError);
    QVERIFY2(second.errorString().startsWith(says.arg(holderName).arg(holder)),
        qPrintable(second.errorString()));
    if (!content.isEmpty())
        QCOMPARE(lockNow, content);
    QVERIFY(first.isOpen() || form != u"other-name");
}

void tst_SerialLink::lockUnderAnyNameOfTheDeviceIsFound_data()
{
    QTest::addColumn<QString>("lockedAs"); // "node", "link" or "other-device"
    QTest::addColumn<bool>("openedByLink"); // else by the node
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("kept");
    // Another program has the device by one name (its node, or a by-id link), the player is
    // given the other.
    QTest::newRow("one-line-lock-of-the-node-opened-by-a-link")
        << "node" << true << "one-line" << true << true;
    QTest::newRow("qt-lock-of-the-node-opened-by-a-link")
        << "node" << true << "qt-lines" << true << true;
    QTest::newRow("one-line-lock-of-a-link-opened-by-the-node")
        << "link" << false << "one-line" << true << true;
    QTest::newRow("qt-lock-of-a-link-opened-by-the-node")
        << "link" << false << "qt-lines" << true << true;
    // A lock under another name whose program has ended holds nothing, and is left to whoever
    // opens by that name; the lock of another device is no lock of this one.
    QTest::newRow("stale-lock-of-the-node-opened-by-a-link")
        << "node" << true << "one-line" << false << false;
    QTest::newRow("stale-lock-of-a-link-opened-by-the-node")
        << "link" << false << "qt-lines" << false << false;
    QTest::newRow("lock-of-another-device")
        << "other-device" << true << "one-line" << true << false;
}

void tst_SerialLink::lockUnderAnyNameOfTheDeviceIsFound()
{
    QFETCH(QString, lockedAs);
    QFETCH(bool, openedByLink);
    QFETCH(QString, form);
    QFETCH(bool, running);
    QFETCH(bool, kept);

    Pty pty;
    Pty otherDevice;
    QVERIFY(pty.isValid() && otherDevice.isValid());
    StableName link;
    QVERIFY(link.pointAt(pty.slavePath()));
    const QString locked = lockedAs == u"node" ? pty.slavePath()
        : lockedAs == u"link"                  ? link.path()
                                               : otherDevice.slavePath();
    const QString lock = platform::serialLockFile(locked);
    QVERIFY(!lock.isEmpty());

    QProcess program;
    program.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(program.waitForStarted());
    const qint64 holder = program.processId();
    if (!running) {
        program.kill();
        program.waitForFinished();
    }
    const QByteArray content = lockFileContent(form, holder, QStringLiteral("sleep"));
    QFile file(lock);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        QSKIP("the lock folder cannot be written here");
    file.write(content);
    file.close();

    SerialLine port;
    const QString portDevice = openedByLink ? link.path() : pty.slavePath();
    const bool opened = openForLamp(port, portDevice);
    const QString why = port.errorString();
    if (opened)
        port.write("x");
    const QByteArray wire = pty.read(20ms);
    QFile now(lock);
    const QByteArray lockNow = now.open(QIODevice::ReadOnly) ? now.readAll() : QByteArray();
    port.close();
    QFile::remove(lock);
    program.kill();
    program.waitForFinished();

    QCOMPARE(lockNow, content);
    if (!kept) {
        QVERIFY2(opened, qPrintable(why));
        QCOMPARE(wire, QByteArray("x"));
        return;
    }
    QVERIFY2(!opened, "the port opened under another program's lock");
    QCOMPARE(wire, QByteArray());
    QCOMPARE(port.error(), QSerialPort::OpenError);
    QCOMPARE(why,
        QStringLiteral("in use by sleep (process %1), which holds the lock file %2")
            .arg(holder)
            .arg(lock));
}

void tst_SerialLink::portReopensWhileACopyOfItsDescriptorLives()
{
    // A copy of the open descriptor outlives the close, as the guard's may for a moment: the
    // device's lock goes with the close all the same.
    Pty pty;
    SerialLine port;
    const QString portDevice = pty.slavePath();
    QVERIFY(openForLamp(port, portDevice));
    // The port's descriptor is the one on the pty opened write-only (the test's own end is
    // opened for reading and writing).
    int copy = -1;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        const int number = fd.fileName().toInt();
        if (fd.symLinkTarget() == pty.slavePath()
            && (::fcntl(number, F_GETFL) & O_ACCMODE) == O_WRONLY)
            copy = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    }
    QVERIFY(copy >= 0);
    port.close();
    const bool reopened = openForLamp(port, portDevice);
    ::close(copy);
    QVERIFY2(reopened, qPrintable(port.errorString()));
}

void tst_SerialLink::badSettingsLeavePortClosed_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<QString>("says");
    const LineSettings lamp = LampLink::lampLine({});
    LineSettings line = lamp;
    line.speed = 0; // would hang the line up
    QTest::newRow("no-speed") << line << "no speed of 0 baud";
    line = lamp;
    line.speed = -19200;
    QTest::newRow("negative-speed") << line << "no speed of -19200 baud";
    line = lamp;
    line.dataBits = QSerialPort::DataBits(9);
    QTest::newRow("nine-data-bits") << line << "no line of 9 data bits";
    line = lamp;
    line.parity = QSerialPort::Parity(7);
    QTest::newRow("unknown-parity") << line << "no parity 7";
    line = lamp;
    // 0 is no number of stop bits, and within the enumeration's range (4 is past it).
    line.stopBits = QSerialPort::StopBits(0);
    QTest::newRow("unknown-stop-bits") << line << "no stop bits 0";
}

void tst_SerialLink::badSettingsLeavePortClosed()
{
    QFETCH(LineSettings, settings);
    QFETCH(QString, says);
    Pty pty;
    const termios before = pty.settings();
    SerialLine port;
    settings.device = pty.slavePath();

    QVERIFY(!port.open(settings));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.error(), QSerialPort::UnsupportedOperationError);
    QCOMPARE(port.errorString(), says);
    port.write("x");
    QCOMPARE(pty.read(20ms), QByteArray());
    // Refused before the device was opened: its line is as it was.
    const termios after = pty.settings();
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    QCOMPARE(after.c_cflag, before.c_cflag);

    // Asked of an open line, too, which stays open on the settings it has.
    QVERIFY(openForLamp(port, pty.slavePath()));
    QVERIFY(!port.open(settings));
    QVERIFY(port.isOpen());
    QCOMPARE(port.settings(), LampLink::lampLine(pty.slavePath()));
    port.write("x");
    QCOMPARE(pty.read(), QByteArray("x"));
}

void tst_SerialLink::deviceGoingAwayIsWaitedFor()
{
    Pty pty;
    SerialLine port;
    LampLink link(port, LampLink::lampLine(pty.slavePath()));
    QSignalSpy changes(&link, &LampLink::stateChanged);
    QCOMPARE(link.open(), LampLink::State::Open);
    QCOMPARE(pty.read(), QByteArray(3, '\0'));

    pty.closeMaster(); // the far end hangs up, like an unplugged adapter
    link.writeFrame({1, 2, 3});
    QCOMPARE(link.state(), LampLink::State::Lost);
    QVERIFY(!port.isOpen());
    QCOMPARE(port.error(), QSerialPort::ResourceError);
    QVERIFY(!port.errorString().isEmpty());

    link.writeFrame({4, 5, 6}); // while lost: not sent, no crash
    link.close(); // stops waiting
    QCOMPARE(link.state(), LampLink::State::Closed);
    QCOMPARE(changes.count(), 3); // open, lost, closed
    QTest::qWait(300); // past the first retry: none comes
    QCOMPARE(changes.count(), 3);
}

void tst_SerialLink::hangUpIsNoticedWithoutWriting()
{
    Pty pty;
    SerialLine port;
    const QString portDevice = pty.slavePath();
    QSignalSpy faults(&port, &SerialLine::faulted);
    QVERIFY(openForLamp(port, portDevice));
    pty.closeMaster(); // no byte is written after this: a long frame is playing
    pty.closeSlave(); // the last one left: the line hangs up
    QTRY_COMPARE_WITH_TIMEOUT(faults.count(), 1, 5000);
    QVERIFY(!port.isOpen());
    QCOMPARE(port.error(), QSerialPort::ResourceError);
}

void tst_SerialLink::deviceThatComesBackIsPlayedOn_data()
{
    QTest::addColumn<bool>("thereAtStart");
    QTest::addColumn<QByteArray>("firstBytes");
    // Appearing late, the device is set up as at start, when no frame has played: all-off
    // alone, and the link's owner is told (appeared()) to play on from there.
    QTest::newRow("appears-after-start") << false << QByteArray("\0\0\0", 3);
    // Replugged, it gets the frame playing now at once, as whole frames only.
    QTest::newRow("replugged-while-playing") << true << QByteArray("\x07\x08\x09");
}

void tst_SerialLink::deviceThatComesBackIsPlayedOn()
{
    QFETCH(bool, thereAtStart);
    QFETCH(QByteArray, firstBytes);

    StableName name;
    QVERIFY(name.isValid());
    auto before = std::make_unique<Pty>();
    if (thereAtStart)
        QVERIFY(name.pointAt(before->slavePath()));
    SerialLine port;
    LampLink link(port, LampLink::lampLine(name.path()));
    QSignalSpy changes(&link, &LampLink::stateChanged);
    QSignalSpy appeared(&link, &LampLink::appeared);
    link.open();
    if (thereAtStart) {
        QCOMPARE(link.state(), LampLink::State::Open);
        link.writeFrame({1, 2, 3});
        QCOMPARE(before->read(), QByteArray("\0\0\0\x01\x02\x03", 6));
        before.reset(); // unplugged, and its name with it
        name.remove();
        link.writeFrame({4, 5, 6});
        QCOMPARE(link.state(), LampLink::State::Lost);
    } else {
        QCOMPARE(link.state(), LampLink::State::Missing);
    }
    link.writeFrame({7, 8, 9}); // playback goes on in time, to nobody

    // Plugged in again, under a new device name behind the same stable name.
    Pty after;
    QTest::qWait(100); // a try or two find nothing
    QVERIFY(name.pointAt(after.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), LampLink::State::Open, 5000);
    QCOMPARE(after.read(), firstBytes);
    QCOMPARE(appeared.count(), thereAtStart ? 0 : 1);
    QCOMPARE(cfgetospeed(&static_cast<const termios &>(after.settings())), speed_t(B19200));
    link.writeFrame({10, 11, 12});
    link.close();
    QCOMPARE(after.read(), QByteArray("\x0a\x0b\x0c\0\0\0", 6));
}

void tst_SerialLink::bytesWaitInOrderWhileTheDeviceTakesNone()
{
    Pty pty;
    SerialLine port;
    const QString portDevice = pty.slavePath();
    QVERIFY(openForLamp(port, portDevice));
    pty.pauseOutput();
    port.write("abcdefgh");
    QCOMPARE(port.bytesToWrite(), 8);
    port.discardOutput(5);
    QCOMPARE(port.bytesToWrite(), 5);
    QVERIFY(port.isOpen());
    pty.resumeOutput();
    QTRY_COMPARE(port.bytesToWrite(), 0);
    QCOMPARE(pty.read(), QByteArray("abcde"));
    QCOMPARE(port.sentCount(), quint64(5));
}

void tst_SerialLink::slowLineSkipsWholeFrames_data()
{
    QTest::addColumn<bool>("flowControl");
    QTest::addColumn<int>("frames");
    // Flow control stops the line at once, between two frames.
    QTest::newRow("device-says-stop") << true << 3000;
    // A reader that stops reading: the kernel's buffer fills first (about 20 KB on a
    // pseudo-terminal), and its last write takes part of a frame.
    QTest::newRow("reader-stops-reading") << false << 12000;
}

void tst_SerialLink::slowLineSkipsWholeFrames()
{
    QFETCH(bool, flowControl);
    QFETCH(int, frames);
    Pty pty;
    SerialLine port;
    LampLink link(port, LampLink::lampLine(pty.slavePath()));
    QCOMPARE(link.open(), LampLink::State::Open);

    // The device takes nothing for a while: far more frames come than a second of wire holds.
    // Each frame's three bytes are equal, so a byte lost or doubled would show as a frame whose
    // bytes differ.
    if (flowControl)
        pty.pauseOutput();
    for (int i = 0; i < frames; ++i) {
        const auto byte = std::uint8_t(1 + i % 200);
        link.writeFrame({byte, byte, byte});
        QVERIFY(port.bytesToWrite() <= 1920 + 3);
    }
    QVERIFY(port.isOpen());
    QCOMPARE(link.state(), LampLink::State::Open);

    // Taking bytes again, it gets the rest of a frame cut short, then the one due then.
    QByteArray wire;
    if (flowControl)
        pty.resumeOutput();
    else
        wire = pty.read();
    QTRY_COMPARE(port.bytesToWrite(), 0);
    link.writeFrame({222, 222, 222});
    link.close();
    wire += pty.read();
    QCOMPARE(wire.size() % 3, 0);
    for (qsizetype i = 0; i < wire.size(); i += 3)
        QVERIFY2(wire[i] == wire[i + 1] && wire[i] == wire[i + 2], qPrintable(QString::number(i)));
    QVERIFY(wire.size() < qsizetype {3} * frames); // frames were skipped
    QVERIFY(wire.endsWith(QByteArray("\xde\xde\xde\0\0\0", 6)));
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
