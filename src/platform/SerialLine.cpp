// SPDX-License-Identifier: MIT
#include "platform/SerialLine.h"

#include "platform/LineGuard.h"
#include "platform/SerialLocks.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A line that hangs up while nothing is written (a long frame) is noticed within this time.
constexpr auto kLineWatchPace = 500ms;
// Closing waits this long at most for written bytes to leave: the all-off bytes must reach the
// lamp, but a stuck device must not keep the program from ending.
constexpr auto kDrainBound = 500ms;
constexpr auto kDrainPoll = 1ms;

// Why a line cannot be set up on `settings`; empty when it can. Asked before the device is
// opened: a speed of 0 would hang the line up instead.
QString unusable(const LineSettings &settings)
{
    if (settings.speed <= 0)
        return SerialLine::tr("no speed of %1 baud").arg(settings.speed);
    if (settings.dataBits < QSerialPort::Data5 || settings.dataBits > QSerialPort::Data8)
        return SerialLine::tr("no line of %1 data bits").arg(int(settings.dataBits));
    switch (settings.parity) {
    case QSerialPort::NoParity:
    case QSerialPort::EvenParity:
    case QSerialPort::OddParity:
    case QSerialPort::SpaceParity:
    case QSerialPort::MarkParity:
        break;
    default:
        return SerialLine::tr("no parity %1").arg(int(settings.parity));
    }
    switch (settings.stopBits) {
    case QSerialPort::OneStop:
    case QSerialPort::OneAndHalfStop:
    case QSerialPort::TwoStop:
        break;
    default:
        return SerialLine::tr("no stop bits %1").arg(int(settings.stopBits));
    }
    return {};
}

QString inUseBy(const platform::LockHolder &holder)
{
    if (!holder.lockFile.isEmpty())
        return SerialLine::tr("in use by %1 (process %2), which holds the lock file %3")
            .arg(holder.program)
            .arg(holder.pid)
            .arg(holder.lockFile);
    if (holder.pid > 0)
        return SerialLine::tr("in use by %1 (process %2), which has the same device open")
            .arg(holder.program)
            .arg(holder.pid);
    return SerialLine::tr("in use by another program, which has the same device open");
}

// What a node that is no terminal is, for the message that refuses it.
QString kindOfNode(mode_t mode)
{
    if (S_ISFIFO(mode))
        return SerialLine::tr("a FIFO");
    if (S_ISDIR(mode))
        return SerialLine::tr("a folder");
    if (S_ISSOCK(mode))
        return SerialLine::tr("a socket");
    if (S_ISBLK(mode))
        return SerialLine::tr("a block device");
    return SerialLine::tr("a regular file");
}

QString notATerminal(const QString &what)
{
    return SerialLine::tr("not a terminal, so not a serial port (%1)").arg(what);
}

// Whether the character device at `device` is a terminal. Opening it has no effect of its own
// here: Qt has just opened and closed it.
bool isTerminal(const QString &device)
{
    const int fd = ::open(
        QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // cannot tell: Qt's reason stands
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

} // namespace

SerialLine::OpenFailure SerialLine::explainOpenFailure(
    const QString &device, QSerialPort::SerialPortError error, const QString &reason)
{
    // Qt reports as a permission error a device whose rights forbid it, one opened exclusively
    // by another program, one the system refuses to this program (a service's device rules),
    // and a lock file it could not take. Only the first is mended by joining the device's group.
    if (error == QSerialPort::PermissionError) {
        if (reason == qt_error_string(EACCES))
            return {QSerialPort::PermissionError, tr("permission denied")};
        if (reason == qt_error_string(EPERM))
            return {QSerialPort::OpenError,
                tr("operation not permitted: the system refuses this device to this program "
                   "whatever its rights; for a service, check the device rules of its unit "
                   "(DeviceAllow=, DevicePolicy=, PrivateDevices=), in a container the "
                   "container's")};
        if (reason == qt_error_string(EBUSY)) {
            if (const auto holder = platform::deviceLockHolder(device))
                return {QSerialPort::OpenError, inUseBy(*holder)};
            if (const auto holder = platform::lockFileHolder(platform::serialLockFile(device)))
                return {QSerialPort::OpenError, inUseBy(*holder)};
            return {QSerialPort::OpenError,
                tr("in use by another program, which has it open in exclusive mode")};
        }
        // The lock file, then: Qt takes it before it opens the device.
        const QString lock = platform::serialLockFile(device);
        if (!lock.isEmpty() && QFile::exists(lock)) {
            if (const auto holder = platform::lockFileHolder(lock))
                return {QSerialPort::OpenError, inUseBy(*holder)};
            return {QSerialPort::OpenError,
                tr("locked by the lock file %1, left by a program that no longer runs: remove it")
                    .arg(lock)};
        }
        if (const QString why = platform::whyNoLockFile(device); !why.isEmpty())
            return {QSerialPort::UnsupportedOperationError, why};
        return {QSerialPort::OpenError, tr("in use by another program")};
    }
    // A path that names no terminal (a regular file, /dev/null, /dev/urandom) fails on the line
    // settings, with whatever the driver answers.
    if (reason == qt_error_string(ENOTTY)
        || (error == QSerialPort::UnsupportedOperationError && !isTerminal(device)))
        return {QSerialPort::UnsupportedOperationError, notATerminal(reason)};
    // A node whose hardware is gone: Qt names these by their system error only.
    if (reason == qt_error_string(ENXIO) || reason == qt_error_string(ENODEV))
        return {QSerialPort::DeviceNotFoundError, reason};
    return {error, reason};
}

std::optional<SerialLine::OpenFailure> SerialLine::refuseBeforeOpening(const QString &device)
{
    struct stat node = {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return std::nullopt; // opening it says why
    // Qt would take a FIFO for an unplugged device, and find the others only by their errors.
    if (!S_ISCHR(node.st_mode))
        return OpenFailure {
            QSerialPort::UnsupportedOperationError, notATerminal(kindOfNode(node.st_mode))};
    // Qt deletes a lock file it does not take for its own form, whoever still runs.
    if (const auto holder = platform::lockFileHolder(platform::serialLockFile(device)))
        return OpenFailure {QSerialPort::OpenError, inUseBy(*holder)};
    // Asked before Qt opens it, too: opening sets the line up, under the program that has it.
    if (const auto holder = platform::deviceLockHolder(node.st_dev, node.st_ino))
        return OpenFailure {QSerialPort::OpenError, inUseBy(*holder)};
    // Qt looks only under the name it is given; another program may have the device by another.
    if (const auto holder = platform::lockFileHolder(node.st_rdev))
        return OpenFailure {QSerialPort::OpenError, inUseBy(*holder)};
    return std::nullopt;
}

QString systemSerialPort(int number)
{
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

SerialLine::SerialLine(QObject *parent) : QObject(parent), lineWatch(this)
{
    lineWatch.setInterval(kLineWatchPace);
    connect(&lineWatch, &QTimer::timeout, this, &SerialLine::watchLine);
}

SerialLine::~SerialLine()
{
    // The port's own destructor would close the descriptor behind the guard's back.
    if (isOpen())
        closePort();
}

bool SerialLine::open(const LineSettings &settings)
{
    if (isOpen()) {
        if (settings == lineSettings)
            return true;
        remember(QSerialPort::UnsupportedOperationError, tr("the port is already open"));
        return false;
    }
    lineSettings = settings;
    const QString &device = settings.device;
    if (const QString why = unusable(settings); !why.isEmpty()) {
        remember(QSerialPort::UnsupportedOperationError, why);
        return false;
    }
    if (const auto refused = refuseBeforeOpening(device)) {
        remember(refused->error, refused->reason);
        return false;
    }
    port.setPortName(device);
    port.clearError();
    if (!port.open(QIODevice::WriteOnly)) {
        const OpenFailure why = explainOpenFailure(device, port.error(), port.errorString());
        remember(why.error, why.reason);
        return false;
    }
    // Qt's lock file and exclusive mode go by the name, and root opens past exclusive mode: a
    // lock on the device itself keeps out every other player, whatever name it has the device by.
    if (::flock(port.handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        struct stat node = {};
        ::fstat(port.handle(), &node);
        const auto holder = platform::deviceLockHolder(node.st_dev, node.st_ino);
        port.close();
        remember(QSerialPort::OpenError, inUseBy(holder.value_or(platform::LockHolder {})));
        return false;
    }
    if (!port.setBaudRate(settings.speed) || !port.setParity(settings.parity)
        || !port.setDataBits(settings.dataBits) || !port.setStopBits(settings.stopBits)) {
        abandon(port.error(), port.errorString());
        return false;
    }
    remember(QSerialPort::NoError, {});
    writable = std::make_unique<QSocketNotifier>(port.handle(), QSocketNotifier::Write);
    writable->setEnabled(false);
    connect(writable.get(), &QSocketNotifier::activated, this, &SerialLine::writePending);
    lineWatch.start();
    sent = 0;
    if (guard)
        guard->opened(port.handle());
    return true;
}

void SerialLine::close()
{
    if (!isOpen())
        return;
    drain();
    closePort();
}

void SerialLine::write(QByteArrayView bytes)
{
    if (!isOpen())
        return;
    pending += bytes;
    writePending();
}

void SerialLine::writePending()
{
    if (!isOpen())
        return;
    // Written straight to the descriptor, so the bytes leave when the frame's tick says, not on a
    // later turn of the event loop; whatever the driver cannot take yet waits here, in order.
    while (!pending.isEmpty()) {
        // Through the guard, which counts what the driver takes even if the program is killed
        // on the way back.
        const qint64 n = guard
            ? guard->write(port.handle(), pending.constData(), pending.size())
            : ::write(port.handle(), pending.constData(), size_t(pending.size()));
        if (n > 0) {
            pending.remove(0, n);
            sent += quint64(n);
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else if (n < 0 && errno != EINTR) {
            const bool gone = errno == EIO || errno == ENXIO || errno == ENODEV;
            fail(gone ? QSerialPort::ResourceError : QSerialPort::WriteError,
                qt_error_string(errno));
            return;
        }
    }
    writable->setEnabled(!pending.isEmpty());
}

qint64 SerialLine::bytesToWrite() const
{
    int queued = 0;
    if (!isOpen() || ::ioctl(port.handle(), TIOCOUTQ, &queued) != 0)
        queued = 0;
    return pending.size() + queued;
}

void SerialLine::discardOutput(qint64 keep)
{
    if (pending.size() > keep)
        pending.truncate(keep);
}

void SerialLine::watchLine()
{
    // Events 0: only the conditions poll always reports, hang-up and error.
    pollfd line {port.handle(), 0, 0};
    if (isOpen() && ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        fail(QSerialPort::ResourceError, tr("the line hung up"));
}

void SerialLine::remember(QSerialPort::SerialPortError error, const QString &reason)
{
    lastError = error;
    lastErrorString = reason;
}

void SerialLine::abandon(QSerialPort::SerialPortError error, const QString &reason)
{
    remember(error, reason);
    if (!isOpen())
        return;
    closePort(); // a dead line: what is queued is dropped, not waited for
}

void SerialLine::fail(QSerialPort::SerialPortError error, const QString &reason)
{
    abandon(error, reason);
    emit faulted(error, reason);
}

void SerialLine::closePort()
{
    // Everything that holds the descriptor lets go before it is closed: once closed, its number
    // may name whatever is opened next, and the guard would write its zeros there.
    if (guard)
        guard->closing();
    // Only disabled: closing can happen inside the notifier's own signal (a write that failed
    // there). The next open replaces it.
    if (writable)
        writable->setEnabled(false);
    lineWatch.stop();
    pending.clear();
    // Released by hand: a copy of the descriptor elsewhere (the guard's) would keep it, and
    // the next open of the device would find it held.
    ::flock(port.handle(), LOCK_UN);
    port.close();
}

void SerialLine::drain()
{
    const QDeadlineTimer deadline(kDrainBound);
    while (!pending.isEmpty() && isOpen() && !deadline.hasExpired()) {
        pollfd line {port.handle(), POLLOUT, 0};
        ::poll(&line, 1, int(deadline.remainingTime()));
        writePending();
    }
    // The bytes may still sit in the driver's queue; closing now would restore the old line
    // settings under them.
    int queued = 0;
    while (isOpen() && !deadline.hasExpired() && ::ioctl(port.handle(), TIOCOUTQ, &queued) == 0
        && queued > 0)
        std::this_thread::sleep_for(kDrainPoll);
}
