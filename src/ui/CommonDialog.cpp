// SPDX-License-Identifier: MIT
#include "ui/CommonDialog.h"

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
FileOpenDialog::~FileOpenDialog() = default;

void FileOpenDialog::ShowOpen()
{
    if (!shown) {
        // Qt's own dialog rather than the desktop's: only it takes the icon provider.
        shown = std::make_unique<QFileDialog>();
        shown->setOption(QFileDialog::DontUseNativeDialog);
        shown->setIconProvider(&icons);
        shown->setFileMode(QFileDialog::ExistingFile);
        shown->setAcceptMode(QFileDialog::AcceptOpen);
    }
    // Modal: the event loop keeps running meanwhile, so playback goes on.
    if (shown->exec() == QDialog::Accepted && !shown->selectedFiles().isEmpty())
        fileName = shown->selectedFiles().constFirst();
}

void FileOpenDialog::dismiss()
{
    if (shown && shown->isVisible())
        shown->reject();
}
