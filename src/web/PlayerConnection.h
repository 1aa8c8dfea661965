// SPDX-License-Identifier: MIT
// lamp-web's client of one player's control socket: connected and subscribed to its changes and
// frames while the player is there, tried again every second while it is not, so that a player
// that comes back is followed without a word from anyone. Requests go out with ids of its own
// and are answered through a callback, on the event loop: nothing here waits.
#pragma once

#include "control/ControlProtocol.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class PlayerConnection final : public QObject
{
    Q_OBJECT

public:
    // While the player is not there, it is tried again this often.
    static constexpr std::chrono::milliseconds kRetryInterval {1000};
    // A request not answered in this time is answered with none (a play reads its whole file
    // first, as lamp-ctl's 60 s allow; a page does not wait that long).
    static constexpr std::chrono::seconds kPatience {30};
    // At most this many requests wait for the player; the next is refused at once.
    static constexpr int kMostWaiting = 64;

    PlayerConnection(const QString &socketPath, QObject *parent = nullptr);
    ~PlayerConnection() override;
    PlayerConnection(const PlayerConnection &) = delete;
    PlayerConnection &operator=(const PlayerConnection &) = delete;

    // Connects now, and keeps connecting while the player is not there.
    void start();

    const QString &socketPath() const { return path; }
    // Subscribed: the player answered the subscribe, and its status is known.
    bool isOnline() const { return online; }
    // The player's status as it sends it (the members of a status event), empty while offline.
    const QJsonObject &status() const { return lastStatus; }

    // The player's reply, its id taken out; none when the player went away, sent something that
    // is not its reply, or did not answer within kPatience, with the reason.
    using Answer = std::function<void(const std::optional<QJsonObject> &reply, const QString &why)>;
    // Sends the request (its id is replaced by one of the connection's own). Answered at once
    // with none while offline or with kMostWaiting requests waiting.
    void ask(control::Request request, const Answer &answer);

signals:
    void onlineChanged(bool online);
    // A status or frame event, as the player sent it, once its members are checked.
    void event(const QJsonObject &event);

private:
    void connectNow();
    void connected();
    void readLines();
    void line(const QByteArray &text);
    // Offline: what waits is answered with none, and the player is tried again.
    void lost(const QString &why);
    void expire();

    struct Waiting
    {
        Answer answer;
        QJsonValue callerId;
        std::chrono::steady_clock::time_point deadline;
    };

    QString path;
    QLocalSocket socket;
    QTimer retry;
    QTimer patience;
    bool online = false;
    QJsonObject lastStatus;
    qint64 nextId = 1;
    std::map<qint64, Waiting> waiting;
};
