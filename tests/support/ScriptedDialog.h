// SPDX-License-Identifier: MIT
// An open dialog that "chooses" what the test tells it to, or cancels.
#pragma once

#include "ui/CommonDialog.h"

#include <functional>
#include <optional>

class ScriptedDialog final : public CommonDialog
{
public:
    // The next ShowOpen() chooses path; std::nullopt makes it a cancel.
    void answer(std::optional<QString> path) { next = std::move(path); }
    // Runs inside ShowOpen(), after the choice: lets a test act while the dialog is "open".
    void whileOpen(std::function<void()> action) { during = std::move(action); }

    void ShowOpen() override
    {
        ++shown;
        if (next)
            fileName = *next;
        if (during)
            during();
    }
    QString FileName() const override { return fileName; }
    void setFileName(const QString &path) override { fileName = path; }
    void dismiss() override { ++dismissed; }
    void setOwner(QWidget *) override { } // shows nothing, so belongs to no window

    int shown = 0;
    int dismissed = 0;

private:
    std::optional<QString> next;
    std::function<void()> during;
    QString fileName;
};
