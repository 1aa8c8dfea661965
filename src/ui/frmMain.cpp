// SPDX-License-Identifier: MIT
// The window: its controls, the Load File command, and its opening and closing.
#include "ui/frmMain.h"

#include "ui/InfoBox.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Positions and sizes are laid down in twips; Qt's logical pixels are 1/96 inch, 15 twips.
constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips)
{
    return twips / kTwipsPerPixel;
}

constexpr int kMargin = 60;
constexpr QRect kPathBox {px(60), px(60), px(4515), px(315)};
constexpr QRect kLoadButton {px(4620), px(60), px(975), px(315)};
constexpr int kInfoTop = 60 + 315 + kMargin;
constexpr int kInfoWidth = 4620 + 975 - kMargin;
constexpr int kInfoHeight = 4500;
constexpr QRect kInfoBox {px(kMargin), px(kInfoTop), px(kInfoWidth), px(kInfoHeight)};
constexpr QSize kWindow {px(kMargin + kInfoWidth + kMargin), px(kInfoTop + kInfoHeight + kMargin)};

} // namespace

frmMain::frmMain(Platform platform, QWidget *parent)
    : QWidget(parent)
    , txtPath(new QLineEdit(this))
    , cmdLoad(new QPushButton(tr("Load File"), this))
    , txtInfo(new InfoBox(this))
    , timerDisplay(this)
    , MSComm1(std::move(platform.port1Device), this)
    , CommonDialog1(std::move(platform.dialog))
{
    setWindowTitle(QStringLiteral("lamp-player"));
    txtPath->setObjectName(QStringLiteral("txtPath"));
    cmdLoad->setObjectName(QStringLiteral("cmdLoad"));
    txtInfo->setObjectName(QStringLiteral("txtInfo"));
    timerDisplay.setObjectName(QStringLiteral("timerDisplay"));
    MSComm1.setObjectName(QStringLiteral("MSComm1"));

    // Fixed places, no layout: the controls stay where they are when the window is resized.
    txtPath->setGeometry(kPathBox);
    cmdLoad->setGeometry(kLoadButton);
    txtInfo->setGeometry(kInfoBox);
    resize(kWindow);
    setTabOrder(txtInfo, cmdLoad);
    setTabOrder(cmdLoad, txtPath);
    txtInfo->setFocus();

    connect(cmdLoad, &QPushButton::clicked, this, &frmMain::cmdLoad_Click);
    connect(&timerDisplay, &FrameTimer::Timer, this, &frmMain::timerDisplay_Timer);

    Form_Load();
    txtInfo->setText(openingBanner());
}

frmMain::~frmMain()
{
    if (MSComm1.PortOpen())
        Form_Unload();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The program ends with this window: no frame may follow the all-off bytes.
    timerDisplay.setEnabled(false);
    Form_Unload();
    event->accept();
}

void frmMain::cmdLoad_Click()
{
    // No test for a cancel: the dialog then still holds the path chosen last (or none), and
    // loading that again restarts its playback.
    CommonDialog1->ShowOpen();
    txtPath->setText(CommonDialog1->FileName());
    LoadFile(txtPath->text());
}

QString frmMain::openingBanner() const
{
    QString banner = tr("lamp-player plays light patterns on the lamp at serial port 1 (%1).\r\n"
                        "Click Load File and choose a pattern file to play it.\r\n")
                         .arg(MSComm1.deviceName());
    if (!MSComm1.PortOpen()) {
        banner += tr("Port 1 could not be opened: %1. Nothing will reach the lamp.\r\n")
                      .arg(MSComm1.errorString());
        if (MSComm1.error() == QSerialPort::PermissionError)
            banner += tr("To use %1 without being root, add your user to the group that owns it "
                         "(often dialout) and log in again.\r\n")
                          .arg(MSComm1.deviceName());
    }
    return banner;
}
