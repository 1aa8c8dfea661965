// SPDX-License-Identifier: MIT
#include "LampDevice.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns the terminal's flags into speed, data bits, parity and stop bits: B19200 with CS8, no
// PARENB and no CSTOPB gives "19200 8N1". A speed missing from the table shows as 0.
QString describe(const termios &tio)
{
    static constexpr struct
    {
        speed_t code;
        int baud;
    } kSpeeds[] = {{B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    int baud = 0;
    for (const auto &speed : kSpeeds) {
        if (cfgetospeed(&tio) == speed.code)
            baud = speed.baud;
    }
    // CS8 has no case of its own and keeps this value.
    int dataBits = 8;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    }
    // PARODD means something only while PARENB is set, so PARENB is tested first.
    const QChar parity = !(tio.c_cflag & PARENB) ? u'N' : (tio.c_cflag & PARODD) ? u'O' : u'E';
    return QStringLiteral("%1 %2%3%4")
        .arg(baud)
        .arg(dataBits)
        .arg(parity)
        .arg((tio.c_cflag & CSTOPB) ? 2 : 1);
}

} // namespace

// Opens the master, learns the slave's name, opens that side too and then watches the master. If a
// step up to the name fails, master is -1 again, which is what isValid() reports, and no notifier
// is made.
LampDevice::LampDevice(QObject *parent) : QObject(parent)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, PATH_MAX> name {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, name.data(), name.size()) != 0) {
        if (master >= 0)
            ::close(master);
        master = -1;
        return;
    }
    slavePath = QString::fromLocal8Bit(name.data());
    slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw from the start: a translated byte (a 10 turned into 13 10) would shift every frame.
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    notifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &LampDevice::onReadable);
}

LampDevice::~LampDevice()
{
    // The notifier goes first, as it must not watch a descriptor that is already closed.
    notifier.reset();
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
}

QString LampDevice::lineSettings() const
{
    // Both ends of a pty share one set of settings, so the lamp's own descriptor shows what a
    // player set through another.
    termios tio {};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0)
        return {};
    return describe(tio);
}

QString LampDevice::shareWithGroup(const QString &group)
{
    std::array<char, 16384> buffer {};
    ::group *entry = nullptr;
    ::group record {};
    // An unknown group is no error to getgrnam_r: it returns 0 and leaves entry null, hence both
    // tests.
    if (::getgrnam_r(group.toLocal8Bit().constData(), &record, buffer.data(), buffer.size(), &entry)
            != 0
        || !entry)
        return QStringLiteral("no group %1").arg(group);
    // An owner of -1 leaves the owner unchanged; only the group changes.
    if (::fchown(slave, uid_t(-1), entry->gr_gid) != 0 || ::fchmod(slave, 0660) != 0)
        return QStringLiteral("cannot give %1 to the group %2: %3")
            .arg(slavePath, group, qt_error_string(errno));
    return {};
}

void LampDevice::onReadable()
{
    char buffer[4096];
    // Reads until the non-blocking master has no more, which arrives as EAGAIN and leaves the
    // notifier on.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            notifier->setEnabled(false); // a broken pty would otherwise wake us without end
        if (n <= 0)
            return;
        // A read may end inside a frame: 4096 bytes from a frame's start are 1365 frames and one
        // byte, which the decoder keeps.
        for (const LampFrame &frame : decoder.feed(QByteArrayView(buffer, n)))
            emit frameReceived(frame);
    }
}
