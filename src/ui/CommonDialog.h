// SPDX-License-Identifier: MIT
// The open dialog: asks the user for one file and remembers the path chosen last.
#pragma once

#include <QString>

class QWidget;

// What the window needs of an open dialog. Tests hand the window a scripted one.
class CommonDialog
{
public:
    virtual ~CommonDialog() = default;

    // Returns once the user has chosen a file or cancelled.
    virtual void ShowOpen() = 0;
    // The path chosen last; a cancel leaves it as it was, and it is empty before the first choice.
    virtual QString FileName() const = 0;
    // Chooses path without asking, as a file named on the command line is.
    virtual void setFileName(const QString &path) = 0;
};

// The toolkit's file-open dialog, with no filter, no title and no start folder of its own.
class FileOpenDialog final : public CommonDialog
{
public:
    void ShowOpen() override;
    QString FileName() const override { return fileName; }
    void setFileName(const QString &path) override { fileName = path; }

private:
    QString fileName;
};
