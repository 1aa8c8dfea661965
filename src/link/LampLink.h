// SPDX-License-Identifier: MIT
// The lamp link: what a player does with the serial control to drive the lamp, from setting the
// port up to switching the lamps off and closing it.
#pragma once

#include "pattern/PatternFormat.h"
#include "platform/MSComm.h"

#include <QObject>

// The lamp sits on port 1 at 19200 baud, no parity, 8 data bits, 1 stop bit, and takes bare
// bytes: no framing, no acknowledgement, nothing to read. The link uses a control that its owner
// keeps (the window shows the control's state and reasons).
class LampLink final : public QObject
{
    Q_OBJECT

public:
    explicit LampLink(MSComm &port, QObject *parent = nullptr);

    // Sets the port up, opens it and switches the lamps off. Each step that fails ends it, so no
    // byte goes to a port that was not set up; false then, and the control keeps the reason.
    bool open();
    // One byte per channel, in order. Dropped while the port is closed.
    void writeFrame(const pattern::FrameBytes &bytes);
    // Switches the lamps off and closes the port.
    void close();

    // What the user can do about a port that would not open, beyond the control's reason; empty
    // when there is nothing to advise.
    QString openAdvice() const;

signals:
    // The device went away or stopped taking bytes while open; the port is closed by then.
    void deviceFault(QSerialPort::SerialPortError error, const QString &reason);

private:
    MSComm &port;
};
