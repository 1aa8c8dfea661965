// SPDX-License-Identifier: MIT
// Saves a picture of the player's window with a pattern loaded, for the README.
#include "ui/CommonDialog.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <pty.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        // A failed write to the terminal is not checked: there is nowhere left to tell it.
        (void)std::fprintf(stderr, "usage: lamp-screenshot PATTERN OUTPUT.png\n");
        return 2;
    }
    // A pseudo-terminal stands in for the lamp, so no real port is touched.
    int master = -1;
    int slave = -1;
    char device[128] = {};
    if (::openpty(&master, &slave, device, nullptr, nullptr) != 0)
        return 1;

    frmMain window({std::make_unique<FileOpenDialog>(), QString::fromLocal8Bit(device)});
    window.show();
    window.playFile(QString::fromLocal8Bit(argv[1]));
    int status = 1;
    QTimer::singleShot(1000, &window, [&] {
        status = window.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
        window.close();
    });
    QApplication::exec();
    ::close(slave);
    ::close(master);
    return status;
}
