// SPDX-License-Identifier: MIT
// The port list's lines, the stable names found for a device, and the device the --port option
// names.
#include "link/PortOptions.h"
#include "platform/PortList.h"
#include "support/Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::PortEntry;

// Checks the text made for serial ports and the device paths worked out for them, mostly from
// tables: each _data function fills rows that the test of the same name fetches by column name, so
// names and types must match on both sides. The link test works on real pseudo-terminals and
// symbolic links in a temporary folder instead. PortEntry is made a metatype so that it can be a
// table column.
Q_DECLARE_METATYPE(PortEntry)

class tst_PortList : public QObject
{
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
    void stableNamesAreTheLinksToTheDevice();
    void portsHere_data();
    void portsHere();
    void portOptionNamesADevice_data();
    void portOptionNamesADevice();
};

void tst_PortList::describe_data()
{
    QTest::addColumn<PortEntry>("port");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing-known") << PortEntry {"/dev/ttyS0", {}, {}, {}, {}, {}} << "/dev/ttyS0";
    QTest::newRow("usb-adapter")
        << PortEntry {"/dev/ttyUSB0", {"/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
               "FT232R USB UART", "FTDI", quint16(0x0403), quint16(0x6001)}
        << "/dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI_A1-if00-port0): FT232R USB UART, FTDI, "
           "0403:6001";
    // The product id 0x43 is expected as 0043: ids are padded to four hex digits.
    QTest::newRow("ids-without-names") << PortEntry {"/dev/ttyACM0", {}, {}, {}, quint16(0x2341),
        quint16(0x43)} << "/dev/ttyACM0: 2341:0043";
}

void tst_PortList::describe()
{
    QFETCH(PortEntry, port);
    QFETCH(QString, line);
    QCOMPARE(platform::describe(port), line);
}

void tst_PortList::stableNamesAreTheLinksToTheDevice()
{
    Pty pty;
    Pty other;
    QTemporaryDir folder;
    QVERIFY(pty.isValid() && other.isValid() && folder.isValid());
    // Linked in reverse order of name, so that the sorted list expected below cannot come from the
    // order of creation.
    QVERIFY(QFile::link(pty.slavePath(), folder.filePath("usb-lamp-b")));
    QVERIFY(QFile::link(pty.slavePath(), folder.filePath("usb-lamp-a")));
    QVERIFY(QFile::link(other.slavePath(), folder.filePath("usb-other")));
    QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath("usb-dangling")));

    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(platform::linksTo(pty.slavePath(), folder.path()),
        (QStringList {folder.filePath("usb-lamp-a"), folder.filePath("usb-lamp-b")}));
    // Neither this device nor the target of usb-dangling exists, and two paths that both resolve
    // to nothing must not count as a match.
    QCOMPARE(platform::linksTo(folder.filePath("missing"), folder.path()), QStringList());
    QCOMPARE(platform::linksTo(pty.slavePath(), folder.filePath("no-such-folder")), QStringList());
}

void tst_PortList::portsHere_data()
{
    QTest::addColumn<QList<PortEntry>>("ports");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<PortEntry> {} << "this system has no serial port";
    // The description, maker and ids are filled in to show that this text leaves them out.
    QTest::newRow("by-device-and-stable-name")
        << QList<PortEntry> {{"/dev/ttyS0", {}, {}, {}, {}, {}},
               {"/dev/ttyUSB0", {"/dev/serial/by-id/usb-FTDI_A1-if00-port0"}, "FT232R USB UART",
                   "FTDI", quint16(0x0403), quint16(0x6001)}}
        << "serial ports here: /dev/ttyS0, /dev/ttyUSB0 "
           "(/dev/serial/by-id/usb-FTDI_A1-if00-port0)";
}

void tst_PortList::portsHere()
{
    QFETCH(QList<PortEntry>, ports);
    QFETCH(QString, text);
    QCOMPARE(platform::portsHere(ports), text);
}

void tst_PortList::portOptionNamesADevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("device");
    const QString here = QDir::currentPath();
    QTest::newRow("none") << QStringList {} << QString();
    QTest::newRow("empty") << QStringList {"--port", ""} << QString();
    QTest::newRow("bare-name") << QStringList {"--port", "ttyUSB0"} << "/dev/ttyUSB0";
    QTest::newRow("absolute") << QStringList {"--port", "/dev/serial/by-id/usb-x-if00-port0"}
                              << "/dev/serial/by-id/usb-x-if00-port0";
    // The serial control alone would take "pts/3" as /dev/pts/3, the guardian as ./pts/3.
    QTest::newRow("relative-with-folder") << QStringList {"--port", "pts/3"} << here + "/pts/3";
    // The slash makes the name relative to the current folder rather than to /dev, and the path is
    // not tidied: run in /tmp, the row expects /tmp/./ttyUSB0.
    QTest::newRow("relative-from-here")
        << QStringList {"--port", "./ttyUSB0"} << here + "/./ttyUSB0";
}

void tst_PortList::portOptionNamesADevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, device);
    QCommandLineParser parser;
    // Must come before parse(): the parser starts with no options, and parse() returns false for
    // one it does not know.
    const PortOptions options(parser);
    // The parser skips the first entry as the program's name, so without it "--port" would be
    // lost.
    QVERIFY(parser.parse(QStringList {"program"} + arguments));
    QCOMPARE(options.device(parser), device);
}

QTEST_APPLESS_MAIN(tst_PortList)
#include "tst_portlist.moc"
