// SPDX-License-Identifier: MIT
// The lamp's end of the line: a pseudo-terminal whose slave side the player opens as its port.
#pragma once

#include "LampDecoder.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

class LampDevice final : public QObject
{
    Q_OBJECT

public:
    explicit LampDevice(QObject *parent = nullptr);
    ~LampDevice() override;
    LampDevice(const LampDevice &) = delete;
    LampDevice &operator=(const LampDevice &) = delete;

    bool isValid() const { return master >= 0; }
    // The device path to hand to the player, such as /dev/pts/3.
    QString path() const { return slavePath; }
    // The line settings the player last set, such as "19200 8N1".
    QString lineSettings() const;
    // Lets the members of `group` read and write the device, as they may a serial port (a pty is
    // its owner's alone otherwise); empty, or why not.
    QString shareWithGroup(const QString &group);

signals:
    void frameReceived(const LampFrame &frame);

private:
    void onReadable();

    int master = -1;
    // Held open by the lamp itself, so the master never sees a hang-up when the player closes its
    // port: the lamp outlives any number of players opening and closing it.
    int slave = -1;
    QString slavePath;
    std::unique_ptr<QSocketNotifier> notifier;
    LampDecoder decoder;
};
