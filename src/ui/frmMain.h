// SPDX-License-Identifier: MIT
// The main window: the controls, the program's state, and the handlers that tie the pattern
// scan and the lamp session to them.
#pragma once

#include "mpris/MediaRemote.h"
#include "pattern/PatternScan.h"
#include "pattern/Positions.h"
#include "platform/PortList.h"
#include "player/Player.h"
#include "session/LampSession.h"
#include "ui/CommonDialog.h"
#include "ui/LoadRoom.h"
#include "ui/MSComm.h"
#include "ui/TimerControl.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

class InfoBox;
class QComboBox;
class LineGuard;
class PortChooser;
class QLineEdit;
class QPushButton;
class QSettings;
class StatusLine;

// Each member function is a thin call into the libraries below the window: the text fields and
// the scan in pattern/, decoding in playback/, and the player's lamp session, which plays on the
// lamp. The window's own loads (the open dialog, the file argument) play by the loader's rule on
// the window's thread; what a remote asks for goes through the player, which reads its files on
// a thread of its own, and the window shows what it loaded.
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
        // Switches the lamps off if the program ends without closing the port; may be null.
        LineGuard *guard = nullptr;
        // How many threads the toolkit may start after a load: every load leaves room for their
        // stacks.
        int toolkitThreads = 0;
        // Serve the media controls (MPRIS) on the session bus, if there is one.
        bool mediaControls = false;
        // The serial ports that the port chooser offers.
        std::function<QList<platform::PortEntry>()> ports = [] { return platform::serialPorts(); };
        // Keeps the port chosen last for the next start, which opens it when port1Device is
        // empty; may be null (nothing is kept).
        QSettings *settings = nullptr;
        // What the lamp's bytes drive (--lamp-kind); none: the kind chosen last (settings), else
        // levels.
        std::optional<playback::LampKind> lampKind;
        // --fade-out (at the close) and --crossfade (from one load to the next); cuts when 0,
        // as the window has always made them.
        playback::Transitions transitions;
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

    // Loads and plays path as if it had been chosen in the open dialog, which then holds it.
    void playFile(const QString &path);

    // The player behind the window, for the remotes a program serves over it (the control
    // socket, MQTT).
    Player &player() { return lampPlayer; }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Starts the fade-out that --fade-out asks for before the close, which it closes again at
    // its end; false when there is none to make.
    bool fadeOutFirst();
    friend class frmMainAccess; // the tests' window on the private members

    void Form_Load();
    void Form_Unload();
    void cmdLoad_Click();
    void loadChosenFile();
    void LoadFile(const QString &path);
    // LoadFile's two steps. Reading does not touch what plays: nullopt when the file cannot be
    // read, or its load would not fit in the memory left, and then `why` says which, to follow
    // the path in a message. Taking the pattern replaces the list and the info box; false when
    // the memory ran out on the way.
    std::optional<pattern::Pattern> readPattern(const QString &path, QString &why);
    bool takePattern(const pattern::Pattern &scanned);
    // A load that changed nothing: why, on stderr, in the status line, and in the info box while
    // it shows the banner.
    void tellLoadFailed(const QString &path, const QString &why);
    // A load of a file that is not there: why, on stderr and in the status line.
    void tellMissing(const QString &path);
    // The player has loaded a pattern a remote asked for: the path box, the open dialog and the
    // info box show it, the box filled a part at a time between the frames. Nothing for the
    // window's own load (`pattern` null), which shows its pattern itself.
    void showPlayerLoad(
        const QString &path, const std::shared_ptr<const pattern::Pattern> &pattern);
    void timerDisplay_Timer();
    void ShowFrame(const qsizetype &n);
    static QString GetField(const QString &text, const QString &delim, const qsizetype &n);
    static qsizetype CountFields(const QString &text, const QString &delim);

    // The frame list and the number of the frame the next tick shows (0 before the first load)
    // are kept by the session.
    const pattern::FrameRecords &strFrames() const { return session.frames(); }
    qsizetype intFrame() const { return session.frameNumber(); }

    QString openingBanner() const;
    void showLinkState();
    // The status line's parts: the link and its reason, and what plays.
    QString linkStatus() const;
    QString playStatus() const;
    void showStatus();
    // Switches the lamp to the device `name` names: the old one is switched off and closed, the
    // new one opened and set up as at start, and the frames go on as they were.
    void choosePort(const QString &name);
    // The kind of lamp chosen in the kind chooser: played from the next frame, kept for the next
    // start.
    void chooseKind(int index);
    void framePlayed(qsizetype n);
    void markPlayingFrame();
    // The last mark, and the repaint it caused when there was one, are drawn: what they cost.
    void markDrawn();

    // The pattern text last loaded, carriage returns removed: its bytes, a Latin-1 character each.
    QByteArray strData;
    bool closing = false; // the window is closing: nothing more is loaded or played
    bool fadeAsked = false; // the close has asked for its fade-out (if any)
    bool fadeOver = false; // the fade-out before the close is over, or gave up waiting
    bool showsBanner = true; // the info box holds the banner: no pattern has been loaded yet

    QLineEdit *txtPath;
    QPushButton *cmdLoad;
    InfoBox *txtInfo;
    // Below the controls, stretched with the window: the status line and the port chooser.
    QWidget *statusBand;
    StatusLine *statusLine;
    PortChooser *portChooser;
    QSettings *settings;
    QComboBox *kindChooser;
    QString loadProblem; // what was wrong with the last load; empty when nothing was
    // What the check of the pattern that plays found: its warnings, for the status line.
    void showCheck(const QString &path, const std::shared_ptr<const playback::Report> &report);
    // The frame number in the status line follows the frames a few times a second at most.
    QTimer statusTimer;
    Player lampPlayer; // its session: the port, the link on it, the frame timer and the frames
    LampSession &session; // the player's
    TimerControl timerDisplay; // over the session's frames
    MSComm MSComm1; // over the session's port
    std::unique_ptr<CommonDialog> CommonDialog1;
    LoadRoom room; // whether the address space left holds a load
    std::unique_ptr<MediaRemote> remote; // null without a session bus

    // The info box marks the frame whose bytes are on the lamp, at most once per pace (kMarkPace,
    // or longer after a mark that cost much).
    pattern::Positions frameEntries; // where each frame stands among the info box's entries
    qsizetype playingFrame = 0;
    QTimer markTimer;
    QElapsedTimer markClock; // since the last mark
    // How long the last mark took to draw, the window's repaint included; it is drawn after a
    // tick only when the wait for the next one holds that much.
    std::chrono::nanoseconds markCost {0};
    // The processor time it took (the program's, the painter's threads included): the pace
    // keeps the marks' share of it small.
    std::chrono::microseconds markCpu {0};
    std::clock_t markCpuFrom = 0;
    bool markDrawing = false; // the last mark's repaint is still to come
};
