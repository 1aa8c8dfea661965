// SPDX-License-Identifier: MIT
// The window's serial control: the port's properties, as the window sets them, over the
// session's serial line.
#pragma once

#include "platform/SerialLine.h"

#include <QString>

#include <optional>

class LampSession;

// CommPort and Settings choose and describe the line for the next open, PortOpen opens and
// closes it through the session, which writes the frames; InputLen and RThreshold concern
// receiving, and nothing is received. A setter that cannot take its value returns why (empty
// when taken) and changes nothing: an open port stays open, on the settings it has.
class MSComm final
{
public:
    // Port 1 is the device the session's line names when the window opens.
    explicit MSComm(LampSession &session);

    qint16 CommPort() const { return commPort; }
    QString setCommPort(qint16 port);
    // The device behind port 1 from the next open on (the user chose another lamp); refused while
    // the port is open.
    QString setPort1Device(const QString &device);

    // A text like "19200,N,8,1": baud, parity (N, E, O, M, S), data bits (5-8), stop bits
    // (1, 1.5, 2), read without regard to case or spaces around the parts.
    QString Settings() const;
    QString setSettings(const QString &text);
    // The typed line of such a text on `device`; nothing when it does not parse.
    static std::optional<LineSettings> parseSettings(const QString &text, const QString &device);

    qint16 InputLen() const { return inputLen; }
    void setInputLen(qint16 length) { inputLen = length; }
    qint16 RThreshold() const { return rThreshold; }
    void setRThreshold(qint16 threshold) { rThreshold = threshold; }

    bool PortOpen() const;
    // Opening opens the session's port on these settings and switches the lamps off, or waits
    // for a device that is not there; closing switches the lamps off and closes it. False when it
    // did not open: errorString() says why.
    bool setPortOpen(bool open);

    // The device that CommPort names, such as /dev/ttyS0.
    QString deviceName() const { return line.device; }
    // Why the port last failed to open or was closed by a fault; empty if it has not.
    QString errorString() const;

private:
    LampSession &session;
    QString port1Device;
    qint16 commPort = 1;
    LineSettings line; // for the next open
    qint16 inputLen = 0;
    qint16 rThreshold = 0;
};
