// SPDX-License-Identifier: MIT
// The serial control: one serial port, set up by properties and written a character at a time.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class LineGuard;

// Properties in the order the window uses them: CommPort and Settings choose and describe the
// line, PortOpen opens and closes it, Output puts characters on it. InputLen and RThreshold are
// kept for completeness; nothing here receives.
//
// Setters that can fail return false and keep the reason in errorString(). Writing never blocks
// the caller: bytes the device cannot take yet wait here, in order (OutBufferCount says how many,
// and the owner decides what to drop); a device that goes away or hangs up is closed, and later
// writes are dropped until it is opened again.
class MSComm final : public QObject
{
    Q_OBJECT

public:
    // port1Device names the device behind port 1; empty means the system's first serial port.
    explicit MSComm(QString port1Device = {}, QObject *parent = nullptr);
    ~MSComm() override;

    qint16 CommPort() const { return commPort; }
    bool setCommPort(qint16 port);

    QString Settings() const { return settings; }
    // A text like "19200,N,8,1": baud, parity (N, E, O, M, S), data bits (5-8), stop bits
    // (1, 1.5, 2). A text that does not parse is refused and leaves the port closed.
    bool setSettings(const QString &text);

    qint16 InputLen() const { return inputLen; }
    void setInputLen(qint16 length) { inputLen = length; }
    qint16 RThreshold() const { return rThreshold; }
    void setRThreshold(qint16 threshold) { rThreshold = threshold; }

    bool PortOpen() const { return port.isOpen(); }
    // Opening applies the settings to the device named by CommPort, write-only, and locks the
    // device (flock) for as long as the descriptor lives: no second player opens it, by any name.
    // Closing first lets what was written reach the line, for a bounded time.
    bool setPortOpen(bool open);

    // Each character (Latin-1) goes on the line as one byte, in the order of the calls.
    void setOutput(const QString &text);

    // While one lives, Output assignments are collected and leave in one write when it ends: a
    // frame's three bytes reach the lamp together, never torn apart by a busy machine.
    class Batch
    {
    public:
        explicit Batch(MSComm &port) : port(port) { ++port.batching; }
        ~Batch()
        {
            if (--port.batching == 0)
                port.writePending();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        MSComm &port;
    };

    // Bytes written but not yet on the line: those waiting here and those in the driver's queue.
    qint64 OutBufferCount() const;
    // Drops what waits here beyond its first `keep` bytes; the driver's queue is left alone.
    void discardOutput(qint64 keep);
    // Bytes the driver has taken since the port was opened.
    quint64 sentCount() const { return sent; }

    // Told of every open and close, and writes through it, so that the lamps can be switched off by
    // someone else when the program ends without closing the port; may be null.
    void setGuard(LineGuard *guard) { this->guard = guard; }

    // The device that CommPort names, such as /dev/ttyS0.
    QString deviceName() const;
    // Why the port last failed to open or was closed by a fault; NoError if it has not.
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
    // An open line failed: the device went away or hung up. The port is closed by the time this
    // is emitted.
    void faulted(QSerialPort::SerialPortError error, const QString &reason);

private:
    // Why `device` must not be opened at all: it is no terminal, or another program holds it
    // (by a lock on the device, or by a lock file of any form whose process runs, under any name
    // of the device). Asked before Qt opens it, which would set the line up under that program,
    // or delete its lock file.
    static std::optional<OpenFailure> refuseBeforeOpening(const QString &device);
    void remember(QSerialPort::SerialPortError error, const QString &reason);
    // Records the fault and closes the port without waiting for what is still queued.
    void abandon(QSerialPort::SerialPortError error, const QString &reason);
    // The same for a fault of the device itself, which is also signalled.
    void fail(QSerialPort::SerialPortError error, const QString &reason);
    void writePending();
    void watchLine();
    void drain();
    void closePort();

    QString port1Device;
    qint16 commPort = 1;
    QString settings = QStringLiteral("9600,N,8,1");
    qint16 inputLen = 0;
    qint16 rThreshold = 0;
    QSerialPort port; // opens and sets up the device; bytes are written to its descriptor
    QByteArray pending; // written but not yet taken by the driver, bounded
    int batching = 0; // Batch objects alive
    std::unique_ptr<QSocketNotifier> writable; // enabled while bytes wait for the driver
    QTimer lineWatch; // notices a hang-up while nothing is being written
    quint64 sent = 0;
    LineGuard *guard = nullptr;
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;
    QString lastErrorString;
};
