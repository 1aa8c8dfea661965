// SPDX-License-Identifier: MIT
// A window on a pseudo-terminal with a scripted open dialog: the program as a test sees it.
#pragma once

#include "support/Pty.h"
#include "support/ScriptedDialog.h"
#include "support/frmMainAccess.h"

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

    Pty pty; // before the window: it must outlive the port
    ScriptedDialog *dialog = nullptr;
    std::unique_ptr<frmMain> window;
};
