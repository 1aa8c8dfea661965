// SPDX-License-Identifier: MIT
// A serial line: one device, opened on typed line settings, written to a whole message at a time.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class LineGuard;

// How a line is set up, in Qt Serial Port's own types.
struct LineSettings
{
    QString device; // such as /dev/ttyUSB0
    qint32 speed = QSerialPort::Baud9600; // baud
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    bool operator==(const LineSettings &) const = default;
};

// The device of the system's serial port `number`, counted from 1: /dev/ttyS0 is port 1.
QString systemSerialPort(int number);

// Failures return false and keep the reason in errorString(). Writing never blocks the caller:
// bytes the device cannot take yet wait here, in order (bytesToWrite() says how many, and the
// owner decides what to drop); a device that goes away or hangs up is closed, and later writes
// are dropped until it is opened again. Nothing but close() and a fault of the device closes an
// open line.
class SerialLine final : public QObject
{
    Q_OBJECT

public:
    explicit SerialLine(QObject *parent = nullptr);
    ~SerialLine() override;

    // Opens settings.device write-only on those settings, and locks the device (flock) for as
    // long as the descriptor lives: no second player opens it, by any name. An open line is left
    // as it is: true if it is on these settings, else false.
    bool open(const LineSettings &settings);
    // First lets what was written reach the line, for a bounded time.
    void close();
    bool isOpen() const { return port.isOpen(); }
    // Those of the line open now, or asked for last.
    const LineSettings &settings() const { return lineSettings; }

    // Puts the bytes on the line in one write, after any that still wait: a frame reaches the
    // device whole, never torn apart by a busy machine.
    void write(QByteArrayView bytes);

    // Bytes written but not yet on the line: those waiting here and those in the driver's queue.
    qint64 bytesToWrite() const;
    // Drops what waits here beyond its first `keep` bytes; the driver's queue is left alone.
    void discardOutput(qint64 keep);
    // Bytes the driver has taken since the line was opened.
    quint64 sentCount() const { return sent; }

    // Told of every open and close, and writes through it, so that the lamps can be switched off by
    // someone else when the program ends without closing the line; may be null.
    void setGuard(LineGuard *guard) { this->guard = guard; }

    // Why the line last failed to open or was closed by a fault; NoError if it has not.
    QSerialPort::SerialPortError error() const { return lastError; }
    QString errorString() const { return lastErrorString; }

    struct OpenFailure
    {
        QSerialPort::SerialPortError error;
        QString reason;
    };
    // Why opening `device` failed, named as the user can act on it: permission denied (then
    // alone PermissionError), operation not permitted (the system's device rules), in use by
    // another program (which one, as its lock file or its lock on the device says), a lock file
    // left by a program that no longer runs, a lock file that cannot be made (and why), not a
    // terminal, or Qt's own reason. A device that is not there or does not answer, as an
    // unplugged adapter, is DeviceNotFoundError or ResourceError.
    static OpenFailure explainOpenFailure(
        const QString &device, QSerialPort::SerialPortError error, const QString &reason);

signals:
    // An open line failed: the device went away or hung up. The line is closed by the time this
    // is emitted.
    void faulted(QSerialPort::SerialPortError error, const QString &reason);

private:
    // Why `device` must not be opened at all: it is no terminal, or another program holds it
    // (by a lock on the device, or by a lock file of any form whose process runs, under any name
    // of the device). Asked before Qt opens it, which would set the line up under that program,
    // or delete its lock file.
    static std::optional<OpenFailure> refuseBeforeOpening(const QString &device);
    void remember(QSerialPort::SerialPortError error, const QString &reason);
    // Records the fault and closes the line without waiting for what is still queued.
    void abandon(QSerialPort::SerialPortError error, const QString &reason);
    // The same for a fault of the device itself, which is also signalled.
    void fail(QSerialPort::SerialPortError error, const QString &reason);
    void writePending();
    void watchLine();
    void drain();
    void closePort();

    LineSettings lineSettings;
    QSerialPort port; // opens and sets up the device; bytes are written to its descriptor
    QByteArray pending; // written but not yet taken by the driver, bounded
    std::unique_ptr<QSocketNotifier> writable; // enabled while bytes wait for the driver
    QTimer lineWatch; // notices a hang-up while nothing is being written
    quint64 sent = 0;
    LineGuard *guard = nullptr;
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;
    QString lastErrorString;
};
