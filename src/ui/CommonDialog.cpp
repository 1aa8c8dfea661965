// SPDX-License-Identifier: MIT
#include "ui/CommonDialog.h"

#include <QFileDialog>

void FileOpenDialog::ShowOpen()
{
    // Modal: the event loop keeps running meanwhile, so playback goes on.
    const QString chosen = QFileDialog::getOpenFileName();
    if (!chosen.isEmpty())
        fileName = chosen;
}
