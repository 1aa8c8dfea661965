// SPDX-License-Identifier: MIT
// A pseudo-terminal pair for tests: the program opens the slave side as its serial port, the
// test reads what went on the line from the master side.
#pragma once

#include "platform/SerialLocks.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class Pty
{
public:
    Pty()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        path = QString::fromLocal8Bit(name);
        // Raw, so no byte is translated on its way to the master.
        termios tio {};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // A program the test starts must not hold the test's ends: closing the master would
        // then not unplug anything.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        // A new pty holds no lock. A player that a test killed (SIGKILL leaves its lock file)
        // may have left one for an earlier pty of this number, which would make this one look
        // held by a program that has ended; a player takes such a lock over, but a test of the
        // lock rules would not see the device as it is.
        const QString lock = platform::serialLockFile(path);
        if (!lock.isEmpty() && QFile::exists(lock) && !platform::lockFileHolder(lock))
            QFile::remove(lock);
    }
    ~Pty()
    {
        closeMaster();
        closeSlave();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return master >= 0 && slave >= 0; }
    QString slavePath() const { return path; }

    // The line settings as the program left them (the test keeps its own slave fd for this, and
    // so that the master does not see a hang-up while the program has the port closed).
    termios settings() const
    {
        termios tio {};
        ::tcgetattr(slave, &tio);
        return tio;
    }

    // Everything that arrives until the line has been quiet for `quiet`, or `limit` has passed.
    QByteArray read(std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (master >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p {master, POLLIN, 0};
            if (::poll(&p, 1, int(quiet.count())) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void closeSlave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }

    int masterFd() const { return master; }

    // Flow control, as a device whose buffer is full uses it: the slave side takes no more bytes
    // until resumeOutput(). (The program's own settings leave flow control off; this turns it on
    // under it.)
    void pauseOutput()
    {
        termios tio = settings();
        tio.c_iflag |= IXON;
        ::tcsetattr(slave, TCSANOW, &tio);
        const char stop = kStopCharacter;
        ::write(master, &stop, 1);
        // The kernel hands the character to the slave side's line discipline a moment later.
        ::usleep(kFlowSettle);
    }
    void resumeOutput()
    {
        const char start = kStartCharacter;
        ::write(master, &start, 1);
        ::usleep(kFlowSettle);
    }

private:
    static constexpr char kStopCharacter = 0x13; // XOFF, control-S
    static constexpr char kStartCharacter = 0x11; // XON, control-Q
    static constexpr useconds_t kFlowSettle = 50'000;

    int master = -1;
    int slave = -1;
    QString path;
};
