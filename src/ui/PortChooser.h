// SPDX-License-Identifier: MIT
// The window's chooser of the lamp's serial port: the ports the system has, or any device typed.
#pragma once

#include "platform/PortList.h"

#include <QComboBox>

#include <functional>

// Lists the ports each time its list is opened, so that an adapter plugged in meanwhile is
// there; stable names (/dev/serial/by-id) come first, since they survive replugging. A name typed
// and confirmed with Return is chosen too.
class PortChooser final : public QComboBox
{
    Q_OBJECT

public:
    using Ports = std::function<QList<platform::PortEntry>()>;
    explicit PortChooser(Ports ports, QWidget *parent = nullptr);

    // The device in use.
    void showDevice(const QString &device);
    void showPopup() override;

signals:
    // The user chose `name`: a port of the list, or what was typed.
    void chosen(const QString &name);

private:
    void list();

    Ports ports;
};
