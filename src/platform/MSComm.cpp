// SPDX-License-Identifier: MIT
#include "platform/MSComm.h"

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

struct LineSettings
{
    qint32 baud;
    QSerialPort::Parity parity;
    QSerialPort::DataBits dataBits;
    QSerialPort::StopBits stopBits;
};

std::optional<LineSettings> parseSettings(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;

    bool ok = false;
    const qint32 baud = parts[0].trimmed().toInt(&ok);
    if (!ok || baud <= 0)
        return std::nullopt;

    LineSettings line {baud, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop};
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == u"N")
        line.parity = QSerialPort::NoParity;
    else if (parity == u"E")
        line.parity = QSerialPort::EvenParity;
    else if (parity == u"O")
        line.parity = QSerialPort::OddParity;
    else if (parity == u"M")
        line.parity = QSerialPort::MarkParity;
    else if (parity == u"S")
        line.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        return std::nullopt;
    line.dataBits = QSerialPort::DataBits(dataBits);

    const QString stop = parts[3].trimmed();
    if (stop == u"1")
        line.stopBits = QSerialPort::OneStop;
    else if (stop == u"1.5")
        line.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == u"2")
        line.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return line;
}

QString invalidSettings(const QString &text)
{
    return MSComm::tr("invalid settings \"%1\"").arg(text);
}

QString inUseBy(const platform::LockHolder &holder)
{
    if (!holder.lockFile.isEmpty())
        return MSComm::tr("in use by %1 (process %2), which holds the lock file %3")
            .arg(holder.program)
            .arg(holder.pid)
            .arg(holder.lockFile);
    if (holder.pid > 0)
        return MSComm::tr("in use by %1 (process %2), which has the same device open")
            .arg(holder.program)
            .arg(holder.pid);
    return MSComm::tr("in use by another program, which has the same device open");
}

// What a node that is no terminal is, for the message that refuses it.
QString kindOfNode(mode_t mode)
{
    if (S_ISFIFO(mode))
        return MSComm::tr("a FIFO");
    if (S_ISDIR(mode))
        return MSComm::tr("a folder");
    if (S_ISSOCK(mode))
        return MSComm::tr("a socket");
    if (S_ISBLK(mode))
        return MSComm::tr("a block device");
    return MSComm::tr("a regular file");
}

QString notATerminal(const QString &what)
{
    return MSComm::tr("not a terminal, so not a serial port (%1)").arg(what);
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

MSComm::OpenFailure MSComm::explainOpenFailure(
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

std::optional<MSComm::OpenFailure> MSComm::refuseBeforeOpening(const QString &device)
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

MSComm::MSComm(QString port1Device, QObject *parent)
    : QObject(parent), port1Device(std::move(port1Device)), lineWatch(this)
{
    lineWatch.setInterval(kLineWatchPace);
    connect(&lineWatch, &QTimer::timeout, this, &MSComm::watchLine);
}

MSComm::~MSComm()
{
    // The port's own destructor would close the descriptor behind the guard's back.
    if (PortOpen())
        closePort();
}

bool MSComm::setCommPort(qint16 number)
{
    if (PortOpen() || number < 1) {
        remember(QSerialPort::UnsupportedOperationError,
            PortOpen() ? tr("the port is already open") : tr("no port number %1").arg(number));
        return false;
    }
    commPort = number;
    return true;
}

bool MSComm::setSettings(const QString &text)
{
    settings = text;
    if (!parseSettings(text)) {
        abandon(QSerialPort::UnsupportedOperationError, invalidSettings(text));
        return false;
    }
    return true;
}

QString MSComm::deviceName() const
{
    if (commPort == 1 && !port1Device.isEmpty())
        return port1Device;
    return QStringLiteral("/dev/ttyS%1").arg(commPort - 1);
}

bool MSComm::setPortOpen(bool open)
{
    if (open == PortOpen())
        return true;
    if (!open) {
        drain();
        closePort();
        return true;
    }

    const std::optional<LineSettings> line = parseSettings(settings);
    if (!line) {
        remember(QSerialPort::UnsupportedOperationError, invalidSettings(settings));
        return false;
    }
    if (const auto refused = refuseBeforeOpening(deviceName())) {
        remember(refused->error, refused->reason);
        return false;
    }
    port.setPortName(deviceName());
    port.clearError();
    if (!port.open(QIODevice::WriteOnly)) {
        const OpenFailure why = explainOpenFailure(deviceName(), port.error(), port.errorString());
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
    if (!port.setBaudRate(line->baud) || !port.setParity(line->parity)
        || !port.setDataBits(line->dataBits) || !port.setStopBits(line->stopBits)) {
        abandon(port.error(), port.errorString());
        return false;
    }
    remember(QSerialPort::NoError, {});
    writable = std::make_unique<QSocketNotifier>(port.handle(), QSocketNotifier::Write);
    writable->setEnabled(false);
    connect(writable.get(), &QSocketNotifier::activated, this, &MSComm::writePending);
    lineWatch.start();
    sent = 0;
    if (guard)
        guard->opened(port.handle());
    return true;
}

void MSComm::setOutput(const QString &text)
{
    if (!PortOpen())
        return;
    pending += text.toLatin1();
    if (batching == 0)
        writePending();
}

void MSComm::writePending()
{
    if (!PortOpen())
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

qint64 MSComm::OutBufferCount() const
{
    int queued = 0;
    if (!PortOpen() || ::ioctl(port.handle(), TIOCOUTQ, &queued) != 0)
        queued = 0;
    return pending.size() + queued;
}

void MSComm::discardOutput(qint64 keep)
{
    if (pending.size() > keep)
        pending.truncate(keep);
}

void MSComm::watchLine()
{
    // Events 0: only the conditions poll always reports, hang-up and error.
    pollfd line {port.handle(), 0, 0};
    if (PortOpen() && ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        fail(QSerialPort::ResourceError, tr("the line hung up"));
}

void MSComm::remember(QSerialPort::SerialPortError error, const QString &reason)
{
    lastError = error;
    lastErrorString = reason;
}

void MSComm::abandon(QSerialPort::SerialPortError error, const QString &reason)
{
    remember(error, reason);
    if (!PortOpen())
        return;
    closePort(); // a dead line: what is queued is dropped, not waited for
}

void MSComm::fail(QSerialPort::SerialPortError error, const QString &reason)
{
    abandon(error, reason);
    emit faulted(error, reason);
}

void MSComm::closePort()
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

void MSComm::drain()
{
    const QDeadlineTimer deadline(kDrainBound);
    while (!pending.isEmpty() && PortOpen() && !deadline.hasExpired()) {
        pollfd line {port.handle(), POLLOUT, 0};
        ::poll(&line, 1, int(deadline.remainingTime()));
        writePending();
    }
    // The bytes may still sit in the driver's queue; closing now would restore the old line
    // settings under them.
    int queued = 0;
    while (PortOpen() && !deadline.hasExpired() && ::ioctl(port.handle(), TIOCOUTQ, &queued) == 0
        && queued > 0)
        std::this_thread::sleep_for(kDrainPoll);
}
