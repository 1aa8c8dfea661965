// SPDX-License-Identifier: MIT
// The open dialog: asks the user for one file and remembers the path chosen last.
#pragma once

#include <QFileIconProvider>
#include <QPointer>
#include <QString>

class QFileDialog;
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
    // Closes the dialog as a cancel if it is shown, so that ShowOpen returns.
    virtual void dismiss() = 0;
    // The window the dialog belongs to: it is shown over it, and the keyboard goes back to it.
    virtual void setOwner(QWidget *window) = 0;
};

// Icons and types from what the file system says a file is (folder or file), never from its
// contents: telling a file's type by reading it blocks for ever on files such as /proc/kmsg.
class PlainFileIcons final : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;
};

// The toolkit's file-open dialog, with no filter, no title and no start folder of its own. It is
// made on first use and kept, so that it opens where it was left. Made before its owner (the
// window is handed it), so it is parented once the owner is known.
class FileOpenDialog final : public CommonDialog
{
public:
    FileOpenDialog();
    ~FileOpenDialog() override;

    void ShowOpen() override;
    QString FileName() const override { return fileName; }
    void setFileName(const QString &path) override { fileName = path; }
    void dismiss() override;
    void setOwner(QWidget *window) override { owner = window; }

    // The dialog, once it has been made.
    QFileDialog *dialog() const;

private:
    void giveBackTheKeyboard();

    PlainFileIcons icons; // outlives the dialog, which uses it
    QPointer<QWidget> owner;
    // Deleted here, or by the owner if the owner goes first.
    QPointer<QFileDialog> shown;
    QString fileName;
};
