// SPDX-License-Identifier: MIT
// The tests' (and the benchmarks' and fuzzer's) way into frmMain's private members: the real
// member functions, called as the event handlers call them.
#pragma once

#include "ui/InfoBox.h"
#include "ui/frmMain.h"

#include <QLineEdit>
#include <QPushButton>

#include <chrono>

// Forwards to frmMain's own functions and members and keeps no state, so what a test calls or
// changes here happens in the window it passes in. The calls run at once in the caller, with no
// event loop between. What comes back by reference is the window's own object and must not be used
// after the window is gone; what comes back by value is a reading of that moment.
class frmMainAccess
{
public:
    static QString GetField(const QString &text, const QString &delim, qsizetype n)
    {
        return frmMain::GetField(text, delim, n);
    }
    static qsizetype CountFields(const QString &text, const QString &delim)
    {
        return frmMain::CountFields(text, delim);
    }

    static void LoadFile(frmMain &w, const QString &path) { w.LoadFile(path); }
    // Runs the timer's handler directly, so a test can step without waiting for an interval to
    // pass.
    static void tick(frmMain &w) { w.timerDisplay_Timer(); }
    static void ShowFrame(frmMain &w, qsizetype n) { w.ShowFrame(n); }
    static void close(frmMain &w) { w.close(); }

    // Latin-1 turns each byte into one character of the same value (0xFF becomes U+00FF), so
    // positions and values in the text match those in the data.
    static QString strData(const frmMain &w) { return QString::fromLatin1(w.strData); }
    static const pattern::FrameRecords &strFrames(const frmMain &w) { return w.strFrames(); }
    static qsizetype intFrame(const frmMain &w) { return w.intFrame(); }
    static QString info(const frmMain &w) { return w.txtInfo->Text(); }
    static InfoBox &txtInfo(frmMain &w) { return *w.txtInfo; }
    static QLineEdit &txtPath(frmMain &w) { return *w.txtPath; }
    static QPushButton &cmdLoad(frmMain &w) { return *w.cmdLoad; }
    static TimerControl &timer(frmMain &w) { return w.timerDisplay; }
    static MSComm &port(frmMain &w) { return w.MSComm1; }
    static LampSession &session(frmMain &w) { return w.session; }
    static LampLink::State linkState(const frmMain &w) { return w.session.link().state(); }
    static QTimer &markTimer(frmMain &w) { return w.markTimer; }
    static void markPlayingFrame(frmMain &w) { w.markPlayingFrame(); }
    // Not const, so a caller can set this value as well as read it.
    static std::chrono::nanoseconds &markCost(frmMain &w) { return w.markCost; }
    static std::chrono::microseconds &markCpu(frmMain &w) { return w.markCpu; }
};
