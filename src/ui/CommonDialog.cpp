// SPDX-License-Identifier: MIT
#include "ui/CommonDialog.h"

#include <QApplication>
#include <QFileDialog>

QIcon PlainFileIcons::icon(const QFileInfo &info) const
{
    return icon(info.isDir() ? Folder : File);
}

QString PlainFileIcons::type(const QFileInfo &info) const
{
    return info.isDir() ? QFileDialog::tr("Folder") : QFileDialog::tr("File");
}

FileOpenDialog::FileOpenDialog() = default;

FileOpenDialog::~FileOpenDialog()
{
    delete shown.data();
}

QFileDialog *FileOpenDialog::dialog() const
{
    return shown;
}

void FileOpenDialog::ShowOpen()
{
    if (!shown) {
        // Qt's own dialog rather than the desktop's: only it takes the icon provider. A child of
        // the window, so that it is transient for it: shown over it, and kept above it and out
        // of the task bar by a window manager.
        shown = new QFileDialog(owner);
        shown->setOption(QFileDialog::DontUseNativeDialog);
        shown->setIconProvider(&icons);
        shown->setFileMode(QFileDialog::ExistingFile);
        shown->setAcceptMode(QFileDialog::AcceptOpen);
    }
    // Modal: the event loop keeps running meanwhile, so playback goes on.
    const bool accepted = shown->exec() == QDialog::Accepted;
    giveBackTheKeyboard();
    if (accepted && !shown->selectedFiles().isEmpty())
        fileName = shown->selectedFiles().constFirst();
}

void FileOpenDialog::giveBackTheKeyboard()
{
    // Enter in the name box accepts the dialog while the box's completion list is shown, and Qt
    // leaves that list open, holding the keyboard: nothing would reach the window until a
    // click. No other popup could open while the dialog was modal, so any still open is the
    // dialog's.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->windowType() == Qt::Popup && window->isVisible())
            window->hide();
    }
    // Without a window manager nobody else hands the focus back, and the keyboard would go
    // nowhere; the window's own focus (the Load File button) is where it was.
    if (owner)
        owner->activateWindow();
}

void FileOpenDialog::dismiss()
{
    if (shown && shown->isVisible())
        shown->reject();
}
