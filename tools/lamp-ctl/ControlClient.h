// SPDX-License-Identifier: MIT
// lamp-ctl's side of lamp-play's control socket: one connection, a JSON object a line each way.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

class ControlClient final
{
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // Connects to the socket at path; false and why() when nobody answers there. The connection,
    // the request and the whole answer to it take at most `patience` from now, however the
    // other end paces its bytes.
    bool connectTo(const QString &path, std::chrono::milliseconds patience);
    // Whether the connect failed as this user may not use the socket (why() says what would
    // let it), rather than because no player is there.
    bool denied() const { return refused; }
    // Whether the player takes file names from this user: it runs as this user, or this user is
    // root. Anyone else hands the files over open.
    bool mayNameFiles() const { return namesFiles; }
    // Sends one request line (line end included), and with it these descriptors (SCM_RIGHTS);
    // false and why() when the player has gone.
    bool send(QByteArray line, const std::vector<int> &descriptors = {});
    // The answer to the request: none and why() when the player has gone, sent something that
    // is not a JSON object, or has not sent a whole line within the patience.
    std::optional<QJsonObject> answer();
    // The next event, however long it takes to come.
    std::optional<QJsonObject> event();

    QString why() const { return problem; }

private:
    std::optional<QJsonObject> receive(const QDeadlineTimer &until);

    int fd = -1;
    QDeadlineTimer deadline;
    bool namesFiles = false;
    bool refused = false;
    std::chrono::milliseconds patience {0};
    QByteArray pending; // received bytes after the last whole line
    QString problem;
};
