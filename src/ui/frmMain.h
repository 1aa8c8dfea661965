// SPDX-License-Identifier: MIT
// The main window: holds the program's whole state and its controls.
#pragma once

#include "platform/CommonDialog.h"
#include "platform/FrameTimer.h"
#include "platform/MSComm.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class InfoBox;
class QLineEdit;
class QPushButton;

// The member functions are spread over the folders of their subsystems: the text fields and the
// pattern loader in pattern/, the channel values and the frame player in playback/, the serial
// link's Load and Unload handlers in link/, and the window itself here.
class frmMain final : public QWidget
{
    Q_OBJECT

public:
    // What the window gets from the platform; main() wires the real parts, tests their own.
    struct Platform
    {
        std::unique_ptr<CommonDialog> dialog;
        // The device behind serial port 1; empty means the system's first serial port.
        QString port1Device;
    };

    // Creating the window runs its Load handler: the port is opened and the lamps switched off.
    explicit frmMain(Platform platform, QWidget *parent = nullptr);
    // A window destroyed without being closed still switches the lamps off.
    ~frmMain() override;

    // "True" when a normal file exists at strFile, "False" when none does, "" when the test
    // itself failed.
    QString FileExists(const QString &strFile);
    // The value of a channel line: each digit weighted by 2 to the power of the number of
    // characters after it.
    static qint16 conv_bin_dec(const QString &bite);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class frmMainAccess; // the tests' window on the private members

    void Form_Load();
    void Form_Unload();
    void cmdLoad_Click();
    void LoadFile(const QString &path);
    void timerDisplay_Timer();
    void ShowFrame(const qsizetype &n);
    static QString GetField(const QString &text, const QString &delim, const qsizetype &n);
    static qsizetype CountFields(const QString &text, const QString &delim);

    QString openingBanner() const;

    // The pattern text last loaded, carriage returns removed.
    QString strData;
    // One record per frame, in file order: header, channel lines 1 to 3, each followed by the
    // separator.
    QStringList strFrames;
    // The number (from 1) of the frame the next tick shows; 0 before the first load.
    qsizetype intFrame = 0;

    QLineEdit *txtPath;
    QPushButton *cmdLoad;
    InfoBox *txtInfo;
    FrameTimer timerDisplay;
    MSComm MSComm1;
    std::unique_ptr<CommonDialog> CommonDialog1;
};
