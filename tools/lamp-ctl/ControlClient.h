// SPDX-License-Identifier: MIT
// lamp-ctl's side of lamp-play's control socket: one connection, a JSON object a line each way.
#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

class ControlClient final
{
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // Connects to the socket at path; false and why() when nobody answers there.
    bool connectTo(const QString &path);
    // Sends one request line; false and why() when the player has gone.
    bool send(const QJsonObject &request);
    // The next object the player sends, or none and why() when it has gone, sent something
    // that is not a JSON object, or sent nothing for `patience`.
    std::optional<QJsonObject> receive(std::chrono::milliseconds patience);

    QString why() const { return problem; }

private:
    int fd = -1;
    QByteArray pending; // received bytes after the last whole line
    QString problem;
};
