// SPDX-License-Identifier: MIT
// The serial link on pseudo-terminals: line settings, the all-off bytes, faults.
#include "support/TestWindow.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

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
    void lineSettingsWhileOpen();
    void startAndCloseWithoutLoadWritesSixZeros();
    void destroyedWithoutCloseStillSwitchesOff();
    void everyByteValueGoesOutUnchanged();
    void portThatCannotOpenWritesNothing_data();
    void portThatCannotOpenWritesNothing();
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

void tst_SerialLink::lineSettingsWhileOpen()
{
    TestWindow t;
    QVERIFY(t.pty.isValid());
    QVERIFY(frmMainAccess::port(*t.window).PortOpen());

    const termios tio = t.pty.settings();
    QCOMPARE(cfgetospeed(&tio), speed_t(B19200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(frmMainAccess::port(*t.window).CommPort(), qint16(1));
    QCOMPARE(frmMainAccess::port(*t.window).Settings(), QStringLiteral("19200,N,8,1"));
}

void tst_SerialLink::startAndCloseWithoutLoadWritesSixZeros()
{
    TestWindow t;
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));

    frmMainAccess::close(*t.window);
    QCOMPARE(t.pty.read(), QByteArray(3, '\0'));
    QVERIFY(!frmMainAccess::port(*t.window).PortOpen());
}

void tst_SerialLink::destroyedWithoutCloseStillSwitchesOff()
{
    TestWindow t;
    t.window.reset();
    QCOMPARE(t.pty.read(), QByteArray(6, '\0'));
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
    QTest::newRow("no-such-device") << "missing" << int(QSerialPort::DeviceNotFoundError);
    QTest::newRow("permission-denied") << "denied" << int(QSerialPort::PermissionError);
}

void tst_SerialLink::portThatCannotOpenWritesNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, error);

    QTemporaryDir dir;
    Pty pty;
    QString device = dir.filePath("ttyNone");
    if (kind == u"denied") {
        if (::geteuid() == 0)
            QSKIP("root opens devices whatever their permissions");
        device = pty.slavePath();
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0) == 0);
    }

    frmMain window({std::make_unique<ScriptedDialog>(), device});
    MSComm &port = frmMainAccess::port(window);
    QVERIFY(!port.PortOpen());
    QCOMPARE(int(port.error()), error);
    QVERIFY(!port.errorString().isEmpty());

    // The banner tells the user which device it was and why.
    const QString banner = frmMainAccess::info(window);
    QVERIFY2(banner.contains(device), qPrintable(banner));
    QVERIFY2(banner.contains(port.errorString()), qPrintable(banner));
    if (error == QSerialPort::PermissionError)
        QVERIFY2(banner.contains("dialout"), qPrintable(banner));

    port.setOutput(QStringLiteral("abc")); // harmless
    frmMainAccess::close(window);
    QCOMPARE(pty.read(20ms), QByteArray());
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
    QVERIFY(openForLamp(port));
    port.setOutput(QStringLiteral("ab"));
    QCOMPARE(pty.read(), QByteArray("ab"));

    pty.closeMaster(); // the far end hangs up, like an unplugged adapter
    for (int i = 0; i < 100 && port.PortOpen(); ++i) {
        port.setOutput(QStringLiteral("c"));
        QCoreApplication::processEvents();
    }
    QVERIFY(!port.PortOpen());
    QVERIFY(port.error() != QSerialPort::NoError);
    QVERIFY(!port.errorString().isEmpty());
    port.setOutput(QStringLiteral("d")); // after the fault: dropped, no crash
    QVERIFY(port.setPortOpen(false));
}

void tst_SerialLink::stalledDeviceIsDroppedNotQueued()
{
    Pty pty;
    MSComm port(pty.slavePath());
    QVERIFY(openForLamp(port));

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

    // What reached the line is the start of what was written, with no byte missing in between.
    const QByteArray arrived = pty.read();
    QVERIFY(!arrived.isEmpty());
    QVERIFY(arrived.size() <= written.size());
    QCOMPARE(arrived, written.left(arrived.size()));
}

QTEST_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
