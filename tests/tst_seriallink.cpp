// SPDX-License-Identifier: MIT
// The serial control and the lamp link on pseudo-terminals: line settings, the all-off bytes,
// faults.
#include "link/LampLink.h"
#include "support/Pty.h"
#include "support/UnopenableDevice.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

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

// Opens port on the lamp's line settings; false if it would not open.
bool openForLamp(MSComm &port)
{
    return port.setSettings("19200,N,8,1") && port.setPortOpen(true);
}

} // namespace

class tst_SerialLink : public QObject
{
    Q_OBJECT

private slots:
    void portNumbersNameDevices_data();
    void portNumbersNameDevices();
    void linkOpensOnTheLampsSettings();
    void linkWritesFramesThenSwitchesOff();
    void framesBytesLeaveInOneWrite();
    void everyByteValueGoesOutUnchanged();
    void portThatCannotOpenWritesNothing_data();
    void portThatCannotOpenWritesNothing();
    void staleLockFileIsRemoved();
    void badSettingsLeavePortClosed_data();
    void badSettingsLeavePortClosed();
    void deviceGoingAwayClosesThePort();
    void stalledDeviceIsDroppedNotQueued();
};

void tst_SerialLink::portNumbersNameDevices_data()
{
    QTest::addColumn<QString>("port1Device");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("port-1-is-first-serial-port") << "" << 1 << "/dev/ttyS0";
    QTest::newRow("port-3") << "" << 3 << "/dev/ttyS2";
    QTest::newRow("port-1-given-on-command-line") << "/dev/ttyUSB0" << 1 << "/dev/ttyUSB0";
    QTest::newRow("other-ports-keep-their-names") << "/dev/ttyUSB0" << 2 << "/dev/ttyS1";
}

void tst_SerialLink::portNumbersNameDevices()
{
    QFETCH(QString, port1Device);
    QFETCH(int, number);
    QFETCH(QString, device);
    MSComm port(port1Device); // never opened: these are real devices
    QVERIFY(port.setCommPort(qint16(number)));
    QCOMPARE(port.deviceName(), device);
    QVERIFY(!port.PortOpen());
}

void tst_SerialLink::linkOpensOnTheLampsSettings()
{
    Pty pty;
    QVERIFY(pty.isValid());
    MSComm port(pty.slavePath());
    LampLink link(port);
    QVERIFY(link.open());
    QVERIFY(port.PortOpen());

    const termios tio = pty.settings();
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(port.CommPort(), qint16(1));
    QCOMPARE(port.Settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(port.InputLen(), qint16(0));
    QCOMPARE(port.RThreshold(), qint16(3));
    QCOMPARE(pty.read(), QByteArray(3, '\0')); // the lamps switched off
}

void tst_SerialLink::linkWritesFramesThenSwitchesOff()
{
    Pty pty;
    MSComm port(pty.slavePath());
    LampLink link(port);
    QVERIFY(link.open());
    link.writeFrame({255, 0, 128});
    link.writeFrame({1, 2, 3});
    link.close();
    QVERIFY(!port.PortOpen());
    QCOMPARE(pty.read(), QByteArray("\0\0\0\xff\0\x80\x01\x02\x03\0\0\0", 12));

    link.writeFrame({7, 7, 7}); // closed: dropped
    QCOMPARE(pty.read(std::chrono::milliseconds(20)), QByteArray());
}

void tst_SerialLink::framesBytesLeaveInOneWrite()
{
    Pty pty;
    MSComm port(pty.slavePath());
    LampLink link(port);
    QVERIFY(link.open());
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
    MSComm port(pty.slavePath());
    QVERIFY(openForLamp(port));

    QByteArray expected;
    for (int value = 0; value < 256; ++value) {
        port.setOutput(QString(QChar(char16_t(value))));
        expected += char(value);
    }
    QCOMPARE(pty.read(), expected);
}

void tst_SerialLink::portThatCannotOpenWritesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("no-such-device")
        << "missing" << int(QSerialPort::DeviceNotFoundError) << qt_error_string(ENOENT);
    QTest::newRow("permission-denied")
        << "denied" << int(QSerialPort::PermissionError) << "permission denied";
    QTest::newRow("held-by-another-program")
        << "held" << int(QSerialPort::OpenError)
        << QStringLiteral("in use by %1 (process %2), which holds the lock file ")
               .arg(QCoreApplication::applicationName())
               .arg(QCoreApplication::applicationPid());
    QTest::newRow("not-a-terminal")
        << "not-a-terminal" << int(QSerialPort::UnsupportedOperationError) << "not a terminal";
}

void tst_SerialLink::portThatCannotOpenWritesNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, says);

    if (kind == u"denied" && ::geteuid() == 0)
        QSKIP("root opens devices whatever their permissions");
    UnopenableDevice unopenable;
    QVERIFY(unopenable.make(kind));
    const QString device = unopenable.path;
    Pty &pty = unopenable.pty;

    MSComm port(device);
    LampLink link(port);
    QVERIFY(!link.open());
    QVERIFY(!port.PortOpen());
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

    MSComm port(pty.slavePath());
    const bool opened = openForLamp(port);
    QFile now(lock.fileName());
    const bool ours = now.open(QIODevice::ReadOnly)
        && now.readLine().trimmed().toLongLong() == QCoreApplication::applicationPid();
    port.setPortOpen(false);
    QFile::remove(lock.fileName()); // should the test fail, leave nothing behind
    QVERIFY2(opened, qPrintable(port.errorString()));
    QVERIFY(ours);
}

void tst_SerialLink::badSettingsLeavePortClosed_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("unknown-parity") << "19200,X,8,1";
    QTest::newRow("nine-data-bits") << "19200,N,9,1";
    QTest::newRow("three-stop-bits") << "19200,N,8,3";
    QTest::newRow("baud-not-a-number") << "fast,N,8,1";
    QTest::newRow("too-few-parts") << "19200,N,8";
    QTest::newRow("empty") << "";
}

void tst_SerialLink::badSettingsLeavePortClosed()
{
    QFETCH(QString, settings);
    Pty pty;
    MSComm port(pty.slavePath());

    QVERIFY(!port.setSettings(settings));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.PortOpen());

    // Refused while open, too: the port is closed rather than left on settings it never took.
    QVERIFY(openForLamp(port));
    QVERIFY(!port.setSettings(settings));
    QVERIFY(!port.PortOpen());
    port.setOutput(QStringLiteral("x"));
    QCOMPARE(pty.read(20ms), QByteArray());
}

void tst_SerialLink::deviceGoingAwayClosesThePort()
{
    Pty pty;
    MSComm port(pty.slavePath());
    LampLink link(port);
    QSignalSpy faults(&link, &LampLink::deviceFault);
    QVERIFY(link.open());
    QCOMPARE(pty.read(), QByteArray(3, '\0'));

    pty.closeMaster(); // the far end hangs up, like an unplugged adapter
    for (int i = 0; i < 100 && port.PortOpen(); ++i) {
        link.writeFrame({1, 2, 3});
        QCoreApplication::processEvents();
    }
    QVERIFY(!port.PortOpen());
    QVERIFY(port.error() != QSerialPort::NoError);
    QVERIFY(!port.errorString().isEmpty());
    // Signalled once, with the reason the control keeps.
    QCOMPARE(faults.count(), 1);
    QCOMPARE(faults.at(0).at(0).value<QSerialPort::SerialPortError>(), port.error());
    QCOMPARE(faults.at(0).at(1).toString(), port.errorString());

    link.writeFrame({4, 5, 6}); // after the fault: dropped, no crash
    link.close();
    QCOMPARE(faults.count(), 1);
}

void tst_SerialLink::stalledDeviceIsDroppedNotQueued()
{
    Pty pty;
    MSComm port(pty.slavePath());
    QVERIFY(openForLamp(port));
    QSignalSpy faults(&port, &MSComm::faulted);

    // Nobody reads the master: the kernel's buffer fills, then ours, then the port gives up.
    QByteArray written;
    constexpr int kLimit = 4 * 1024 * 1024;
    while (port.PortOpen() && written.size() < kLimit) {
        const char byte = char(written.size() % 251);
        port.setOutput(QString(QChar(char16_t(uchar(byte)))));
        written += byte;
    }
    QVERIFY2(!port.PortOpen(), "a device that takes nothing must not be queued for without end");
    QCOMPARE(port.error(), QSerialPort::WriteError);
    QCOMPARE(faults.count(), 1);

    // What reached the line is the start of what was written, with no byte missing in between.
    const QByteArray arrived = pty.read();
    QVERIFY(!arrived.isEmpty());
    QVERIFY(arrived.size() <= written.size());
    QCOMPARE(arrived, written.left(arrived.size()));
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
