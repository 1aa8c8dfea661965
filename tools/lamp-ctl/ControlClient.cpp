// SPDX-License-Identifier: MIT
#include "ControlClient.h"

#include "control/ControlProtocol.h"

#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString lastError()
{
    return qt_error_string(errno);
}

QString noAnswer(std::chrono::milliseconds patience)
{
    return QStringLiteral("no whole answer within %1 s").arg(double(patience.count()) / 1000);
}

// Why connecting to the socket at path was not permitted. A player's socket is for its group
// (mode 0660): the fix is to join that group, which takes effect from the next login.
QString deniedBy(const QByteArray &path)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        return QStringLiteral("permission denied: the socket %1 is in a folder this user may not "
                              "enter")
            .arg(QString::fromLocal8Bit(path));
    std::array<char, 16384> buffer {};
    struct group entry
    {
    };
    struct group *found = nullptr;
    const QString group
        = ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found
        ? QString::fromLocal8Bit(found->gr_name)
        : QString::number(info.st_gid);
    return QStringLiteral("permission denied: the socket %1 is for the group %2; join it (then "
                          "log in again)")
        .arg(QString::fromLocal8Bit(path), group);
}

} // namespace

ControlClient::~ControlClient()
{
    if (fd >= 0)
        ::close(fd);
}

bool ControlClient::connectTo(const QString &path, std::chrono::milliseconds patience)
{
    this->patience = patience;
    deadline = QDeadlineTimer(patience);
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        problem = QStringLiteral("the path is too long for a socket");
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), name.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = lastError();
        return false;
    }
    // A player whose backlog is full, or that reads nothing, holds a connect or a send: the
    // socket's send timeout bounds both by what is left of the patience.
    const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
    const timeval bound {time_t(left.count() / 1000), suseconds_t(left.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        refused = errno == EACCES;
        problem = errno == EAGAIN ? noAnswer(patience) : refused ? deniedBy(name) : lastError();
        ::close(fd);
        fd = -1;
        return false;
    }
    ucred player {};
    socklen_t size = sizeof player;
    namesFiles = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &player, &size) == 0
        && (::geteuid() == 0 || ::geteuid() == player.uid);
    return true;
}

bool ControlClient::send(QByteArray line, const std::vector<int> &descriptors)
{
    // The descriptors go with the line's first byte; the player takes them with the line.
    std::vector<char> control(
        descriptors.empty() ? 0 : CMSG_SPACE(sizeof(int) * descriptors.size()));
    qsizetype done = 0;
    while (done < line.size()) {
        iovec data {line.data() + done, size_t(line.size() - done)};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        if (done == 0 && !control.empty()) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr *part = CMSG_FIRSTHDR(&message);
            part->cmsg_level = SOL_SOCKET;
            part->cmsg_type = SCM_RIGHTS;
            part->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(part), descriptors.data(), sizeof(int) * descriptors.size());
        }
        // MSG_NOSIGNAL: a player gone while we write is an answer, not a reason to die.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = errno == EAGAIN ? noAnswer(patience) : lastError();
            return false;
        }
        done += n;
    }
    return true;
}

std::optional<QJsonObject> ControlClient::answer()
{
    return receive(deadline);
}

std::optional<QJsonObject> ControlClient::event()
{
    return receive(QDeadlineTimer::Forever);
}

std::optional<QJsonObject> ControlClient::receive(const QDeadlineTimer &until)
{
    for (;;) {
        if (const qsizetype end = pending.indexOf(control::kLineEnd); end >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            QJsonParseError error {};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (!document.isObject()) {
                problem = QStringLiteral("the answer is not a JSON object");
                return std::nullopt;
            }
            return document.object();
        }
        // The player's own lines are far shorter: a longer one is not a player's.
        if (pending.size() > control::kLongestLine) {
            problem = QStringLiteral("the answer is not a line of lamp-play's");
            return std::nullopt;
        }
        // The time left, not a time per read: a byte a second never makes a line for ever.
        pollfd ready {fd, POLLIN, 0};
        const qint64 left = until.remainingTime(); // -1: for ever
        const int polled = ::poll(&ready, 1, left < 0 ? -1 : int(std::min<qint64>(left, INT_MAX)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            problem = noAnswer(patience);
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = polled < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = n == 0 ? QStringLiteral("lamp-play closed the connection") : lastError();
            return std::nullopt;
        }
        pending.append(buffer, n);
    }
}
