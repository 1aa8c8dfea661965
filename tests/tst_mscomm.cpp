// SPDX-License-Identifier: MIT
// The window's serial control over the session's line: port numbers, the settings text, and
// opening and closing the port, on pseudo-terminals.
#include "pattern/PatternScan.h"
#include "session/LampSession.h"
#include "support/Pty.h"
#include "ui/MSComm.h"

#include <QTest>

using namespace std::chrono_literals;

// Checks the serial control as the program uses it: a MSComm is built over a LampSession, so what
// is set on the control ends up in the session's line settings and from there on the device. The
// tables feed port numbers and settings texts to it, and the tests read back the device name, the
// text and the reason given on refusal. Where the port is really opened, a pseudo-terminal stands
// in for the device, and both its termios settings and the bytes written are examined. The enum
// types are declared to the meta-type system because QTest columns and QFETCH carry them as
// variants.
Q_DECLARE_METATYPE(QSerialPort::Parity)
Q_DECLARE_METATYPE(QSerialPort::DataBits)
Q_DECLARE_METATYPE(QSerialPort::StopBits)

class tst_MSComm : public QObject
{
    Q_OBJECT

private slots:
    void portNumbersNameDevices_data();
    void portNumbersNameDevices();
    void settingsTextIsTyped_data();
    void settingsTextIsTyped();
    void badSettingsAreRefusedAndLeaveThePortAsItIs_data();
    void badSettingsAreRefusedAndLeaveThePortAsItIs();
    void portOpensOnItsSettings();
};

void tst_MSComm::portNumbersNameDevices_data()
{
    // Empty when no device is given for port 1. Number n then names /dev/ttyS(n-1), so 3 gives
    // /dev/ttyS2; a device given replaces the name of port 1 alone.
    QTest::addColumn<QString>("port1Device");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("port-1-is-first-serial-port") << "" << 1 << "/dev/ttyS0";
    QTest::newRow("port-3") << "" << 3 << "/dev/ttyS2";
    QTest::newRow("port-1-given-on-command-line") << "/dev/ttyUSB0" << 1 << "/dev/ttyUSB0";
    QTest::newRow("other-ports-keep-their-names") << "/dev/ttyUSB0" << 2 << "/dev/ttyS1";
}

void tst_MSComm::portNumbersNameDevices()
{
    QFETCH(QString, port1Device);
    QFETCH(int, number);
    QFETCH(QString, device);
    LampSession session(port1Device, nullptr); // never opened: these are real devices
    MSComm port(session);
    QCOMPARE(port.CommPort(), qint16(1));
    QCOMPARE(port.setCommPort(qint16(number)), QString());
    QCOMPARE(port.CommPort(), qint16(number));
    QCOMPARE(port.deviceName(), device);
    QVERIFY(!port.PortOpen());
    // A refused number is answered with its reason and must not disturb the choice made before,
    // hence the second look at the device name.
    QCOMPARE(port.setCommPort(0), QStringLiteral("no port number 0"));
    QCOMPARE(port.deviceName(), device);
}

void tst_MSComm::settingsTextIsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("speed");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::DataBits>("dataBits");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("lamp") << "19200,N,8,1" << 19200 << QSerialPort::NoParity << QSerialPort::Data8
                          << QSerialPort::OneStop << "19200,N,8,1";
    QTest::newRow("lower-case-and-spaces")
        << " 9600 , e , 7 , 2 " << 9600 << QSerialPort::EvenParity << QSerialPort::Data7
        << QSerialPort::TwoStop << "9600,E,7,2";
    QTest::newRow("odd-five-one-and-a-half")
        << "115200,O,5,1.5" << 115200 << QSerialPort::OddParity << QSerialPort::Data5
        << QSerialPort::OneAndHalfStop << "115200,O,5,1.5";
    QTest::newRow("mark") << "1200,M,6,1" << 1200 << QSerialPort::MarkParity << QSerialPort::Data6
                          << QSerialPort::OneStop << "1200,M,6,1";
    QTest::newRow("space") << "300,s,8,2" << 300 << QSerialPort::SpaceParity << QSerialPort::Data8
                           << QSerialPort::TwoStop << "300,S,8,2";
}

void tst_MSComm::settingsTextIsTyped()
{
    QFETCH(QString, text);
    QFETCH(qint32, speed);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::DataBits, dataBits);
    QFETCH(QSerialPort::StopBits, stopBits);
    QFETCH(QString, readBack);
    const std::optional<LineSettings> line = MSComm::parseSettings(text, QStringLiteral("/dev/x"));
    QVERIFY(line);
    // The fields stand in the order device, speed, data bits, parity, stop bits, while the text
    // has parity before data bits.
    QCOMPARE(*line, (LineSettings {QStringLiteral("/dev/x"), speed, dataBits, parity, stopBits}));

    LampSession session(QStringLiteral("/dev/x"), nullptr);
    MSComm port(session);
    QCOMPARE(port.Settings(), QStringLiteral("19200,N,8,1")); // the session's lamp line
    QCOMPARE(port.setSettings(text), QString());
    // The text is read back from the typed settings, not echoed: " 9600 , e , 7 , 2 " comes back
    // as "9600,E,7,2".
    QCOMPARE(port.Settings(), readBack);
}

void tst_MSComm::badSettingsAreRefusedAndLeaveThePortAsItIs_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("unknown-parity") << "19200,X,8,1";
    QTest::newRow("two-letter-parity") << "19200,NO,8,1";
    QTest::newRow("nine-data-bits") << "19200,N,9,1";
    QTest::newRow("three-stop-bits") << "19200,N,8,3";
    QTest::newRow("baud-not-a-number") << "fast,N,8,1";
    QTest::newRow("no-baud") << "0,N,8,1";
    QTest::newRow("too-few-parts") << "19200,N,8";
    QTest::newRow("too-many-parts") << "19200,N,8,1,1";
    QTest::newRow("empty") << "";
}

void tst_MSComm::badSettingsAreRefusedAndLeaveThePortAsItIs()
{
    QFETCH(QString, settings);
    // Parsed with no device name as well, so the refusal of the text is seen without a session or
    // an open port.
    QVERIFY(!MSComm::parseSettings(settings, {}));
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    MSComm port(session);

    QCOMPARE(port.setSettings(settings), QStringLiteral("invalid settings \"%1\"").arg(settings));
    QCOMPARE(port.Settings(), QStringLiteral("19200,N,8,1"));

    // Refused while open, too, and the port stays open on the settings it has: the frames go on.
    QVERIFY(port.setPortOpen(true));
    // Opening writes one all-off frame. It is taken off the line here so that the later search
    // sees what play() sends.
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
    QVERIFY(!port.setSettings(settings).isEmpty());
    QVERIFY(port.PortOpen());
    // One frame held for 2 ms, with the three channels at 1, which is 01 01 01 on the wire.
    session.play(pattern::scan(QByteArray("@2\n1\n1\n1\n")).frames);
    QByteArray wire;
    // A read may end in the middle of a frame, so the bytes are gathered over the tries and
    // searched as a whole.
    QTRY_VERIFY2((wire += pty.read(1ms, 20ms)).contains("\x01\x01\x01"), wire.toHex().constData());
    // The cast binds the returned termios to a const reference, which gives an address to hand to
    // cfgetospeed() within this expression.
    QCOMPARE(cfgetospeed(&static_cast<const termios &>(pty.settings())), speed_t(B19200));
    port.setPortOpen(false);
}

void tst_MSComm::portOpensOnItsSettings()
{
    Pty pty;
    LampSession session(pty.slavePath(), nullptr);
    MSComm port(session);
    // Speed and stop bits both differ from the 19200,N,8,1 a control starts with, so the termios
    // checks below cannot pass on the defaults.
    QCOMPARE(port.setSettings(QStringLiteral("9600,N,8,2")), QString());
    QVERIFY2(port.setPortOpen(true), qPrintable(port.errorString()));
    QVERIFY(port.PortOpen());
    QCOMPARE(session.lineSettings(),
        (LineSettings {pty.slavePath(), 9600, QSerialPort::Data8, QSerialPort::NoParity,
            QSerialPort::TwoStop}));
    const termios tio = pty.settings();
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8)); // a pseudo-terminal takes no other
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    // CSTOPB set means two stop bits; clear would mean one.
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QCOMPARE(pty.read(), QByteArray(3, '\0')); // the lamps switched off

    // Another port is refused while this one is open, which stays open.
    QCOMPARE(port.setCommPort(2), QStringLiteral("the port is already open"));
    QCOMPARE(port.deviceName(), pty.slavePath());
    QVERIFY(port.PortOpen());

    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.PortOpen());
    // Closing sends the all-off frame once more, and an orderly close leaves no error text behind.
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
    QCOMPARE(port.errorString(), QString());
}

QTEST_GUILESS_MAIN(tst_MSComm)
#include "tst_mscomm.moc"
