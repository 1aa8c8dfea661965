// SPDX-License-Identifier: MIT
#include "link/LampLink.h"

namespace {

constexpr qint16 kLampPort = 1;
const QString kLampSettings = QStringLiteral("19200,N,8,1");
constexpr qint16 kInputLen = 0;
constexpr qint16 kRThreshold = 3;
// Every channel at 0 switches every lamp off.
constexpr pattern::FrameBytes kAllOff {};

} // namespace

LampLink::LampLink(MSComm &port, QObject *parent) : QObject(parent), port(port)
{
    connect(&port, &MSComm::faulted, this, &LampLink::deviceFault);
}

bool LampLink::open()
{
    if (!port.setCommPort(kLampPort) || !port.setSettings(kLampSettings))
        return false;
    port.setInputLen(kInputLen);
    port.setRThreshold(kRThreshold);
    if (!port.setPortOpen(true))
        return false;
    writeFrame(kAllOff);
    return true;
}

void LampLink::writeFrame(const pattern::FrameBytes &bytes)
{
    // A character per assignment, its code the byte, in order; they leave in one write.
    const MSComm::Batch frame(port);
    for (const std::uint8_t byte : bytes)
        port.setOutput(QString(QChar(char16_t(byte))));
}

void LampLink::close()
{
    writeFrame(kAllOff);
    port.setPortOpen(false);
}

QString LampLink::openAdvice() const
{
    if (port.error() != QSerialPort::PermissionError)
        return {};
    return tr("To use %1 without being root, add your user to the group that owns it (often "
              "dialout) and log in again.")
        .arg(port.deviceName());
}
