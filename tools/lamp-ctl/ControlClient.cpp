// SPDX-License-Identifier: MIT
#include "ControlClient.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The player closes a connection whose line grows past this; its own lines are far shorter,
// so a longer one means the other end is not a player.
constexpr qsizetype kLongestLine = 64 * 1024;

// Reads errno, so it must be called right after the failed call, before another one can overwrite
// it.
QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ControlClient::~ControlClient()
{
    if (fd >= 0)
        ::close(fd);
}

bool ControlClient::connectTo(const QString &path)
{
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Room is kept for the closing zero, which the zeroed address supplies: with the 108 bytes
    // Linux has here, a path of 107 bytes fits and one of 108 is refused.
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
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // The reason is taken before close(), which may change errno; fd then goes back to -1 so
        // that the destructor does not close the same number again.
        problem = lastError();
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

bool ControlClient::send(const QJsonObject &request)
{
    // Compact JSON holds no raw line break, so the one added here marks the end of the request.
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    qsizetype done = 0;
    while (done < line.size()) {
        // MSG_NOSIGNAL: a player gone while we write is an answer, not a reason to die.
        const ssize_t n = ::send(fd, line.constData() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = lastError();
            return false;
        }
        // The socket may take only part of the line: if 40 of 100 bytes went, the next round sends
        // the remaining 60.
        done += n;
    }
    return true;
}

std::optional<QJsonObject> ControlClient::receive(std::chrono::milliseconds patience)
{
    for (;;) {
        // Bytes already held are searched before any wait, since one read can bring several lines;
        // the later ones stay in pending for the next calls.
        if (const qsizetype end = pending.indexOf('\n'); end >= 0) {
            const QByteArray line = pending.left(end);
            // The line is dropped before it is parsed, so a bad one is not met again by the next
            // call.
            pending.remove(0, end + 1);
            QJsonParseError error {};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (!document.isObject()) {
                problem = QStringLiteral("the answer is not a JSON object");
                return std::nullopt;
            }
            return document.object();
        }
        if (pending.size() > kLongestLine) {
            problem = QStringLiteral("the answer is not a line of lamp-play's");
            return std::nullopt;
        }
        pollfd ready {fd, POLLIN, 0};
        // Patience applies to each wait, not to the whole answer: bytes that arrive without a line
        // end start it afresh.
        const int polled = ::poll(&ready, 1, int(patience.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            problem = QStringLiteral("no answer in %1 s").arg(patience.count() / 1000);
            return std::nullopt;
        }
        char buffer[4096];
        // A failed poll() is passed on as a failed read, with errno untouched, so both end in the
        // same branch below.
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
