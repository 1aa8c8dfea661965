// SPDX-License-Identifier: MIT
// A window on a pseudo-terminal with a scripted open dialog: the program as a test sees it.
#pragma once

#include "support/Pty.h"
#include "support/ScriptedDialog.h"
#include "support/frmMainAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <memory>

struct TestWindow
{
    TestWindow()
    {
        auto scripted = std::make_unique<ScriptedDialog>();
        dialog = scripted.get();
        window
            = std::make_unique<frmMain>(frmMain::Platform {std::move(scripted), pty.slavePath()});
    }

    // Loads path the way the Load File button does.
    void load(const QString &path)
    {
        dialog->answer(path);
        frmMainAccess::cmdLoad(*window).click();
    }

    // Loads path, plays it at the frame timer's floor of 2 ms, and waits until a few frames have
    // reached the line (bytes read on the way are dropped). False if none came.
    bool playFast(const QString &path)
    {
        load(path);
        frmMainAccess::timer(*window).setInterval(FrameTimer::kMinInterval);
        QByteArray playing;
        const QDeadlineTimer deadline(std::chrono::seconds(5));
        while (playing.size() <= 30 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            playing += pty.read(std::chrono::milliseconds(1), std::chrono::milliseconds(50));
        }
        return playing.size() > 30;
    }

    Pty pty; // before the window: it must outlive the port
    ScriptedDialog *dialog = nullptr;
    std::unique_ptr<frmMain> window;
};
