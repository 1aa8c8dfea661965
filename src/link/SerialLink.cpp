// SPDX-License-Identifier: MIT
// The serial link: the window's Load and Unload handlers set up, switch off and close the lamp's
// port.
#include "ui/frmMain.h"

namespace {

constexpr qint16 kLampPort = 1;
const QString kLampSettings = QStringLiteral("19200,N,8,1");
constexpr qint16 kInputLen = 0;
constexpr qint16 kRThreshold = 3;
// One byte per channel; all three at 0 switches every lamp off.
const QString kOff {QChar(0)};
constexpr int kChannels = 3;

} // namespace

void frmMain::Form_Load()
{
    // Each step that fails ends the handler: no byte goes to a port that was not set up. The
    // control keeps the reason for the opening banner.
    if (!MSComm1.setCommPort(kLampPort) || !MSComm1.setSettings(kLampSettings))
        return;
    MSComm1.setInputLen(kInputLen);
    MSComm1.setRThreshold(kRThreshold);
    if (!MSComm1.setPortOpen(true))
        return;
    for (int channel = 0; channel < kChannels; ++channel)
        MSComm1.setOutput(kOff);
}

void frmMain::Form_Unload()
{
    for (int channel = 0; channel < kChannels; ++channel)
        MSComm1.setOutput(kOff);
    MSComm1.setPortOpen(false);
}
