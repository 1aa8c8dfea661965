// SPDX-License-Identifier: MIT
// The virtual lamp: its decoding of the byte stream, and the player driving it end to end.
#include "LampDecoder.h"
#include "support/TestWindow.h"

#include <QProcess>
#include <QTest>

class tst_VirtualLamp : public QObject
{
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void playerDrivesTheLamp();

private:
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

void tst_VirtualLamp::playerDrivesTheLamp()
{
    QProcess lamp;
    lamp.start(VIRTUAL_LAMP, {"--headless"});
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

QTEST_MAIN(tst_VirtualLamp)
#include "tst_virtuallamp.moc"
