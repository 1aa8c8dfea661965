// SPDX-License-Identifier: MIT
// An MQTT client that never makes its owner wait: libmosquitto runs on a thread of its own,
// connects, reconnects with a growing delay, and hands what arrives to the owner's event loop.
#pragma once

#include "mqtt/BrokerAddress.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

namespace mqtt {

struct ClientSettings
{
    BrokerAddress broker;
    QByteArray password; // empty: none; never logged
    QString caFile; // for mqtts://; empty: the system's certificate store
    QString clientId;
    QString subscription; // the one topic whose messages are received; empty: none
    QString willTopic; // retained, set by the broker to willPayload when the client vanishes
    QByteArray willPayload;
    // Larger messages are refused unread: the broker is asked never to send them (MQTT 5), and
    // one that comes all the same (a broker of 3.1.1) is told by its size alone, never copied.
    qsizetype largestPayload = 0;
};

class Client final : public QObject
{
    Q_OBJECT

public:
    // After a failed try or a lost connection, the next try comes this long later, twice as long
    // after each failure up to the last, and from the first again once a connection was taken.
    static constexpr std::chrono::seconds kFirstRetry {1};
    static constexpr std::chrono::seconds kLastRetry {60};
    // Messages handed to the event loop and not yet taken: more are dropped (and told once) so
    // that a flood cannot fill the memory while the player is busy.
    static constexpr int kMostQueued = 256;

    explicit Client(ClientSettings settings, QObject *parent = nullptr);
    // Disconnects in order (the messages retained before go out first) for a bounded time.
    ~Client() override;

    // Makes the client with its settings, once; empty, or why it cannot run (a CA file that will
    // not load, no memory): nothing is tried then.
    QString setUp();
    // Starts connecting, after setUp(); empty, or why not (no thread to run on).
    QString start();

    // Sets the retained message of `topic`: published at once when connected, and again at
    // every connect, so that a broker that lost its retained messages has them back. Never
    // waits.
    void retain(const QString &topic, const QByteArray &payload);

    // Whether the broker has taken the connection and it has not been lost since.
    bool isConnected() const;

signals:
    void connected();
    // The broker has taken every retained message published so far (a client that ends right
    // after may otherwise lose the last ones with its connection).
    void delivered();
    // The broker cannot be reached, refused the connection, or the connection was lost; told
    // once per outage and again only when the reason changes.
    void unreachable(const QString &why);
    void received(const QByteArray &payload);
    // A message larger than largestPayload came, and was dropped.
    void tooLarge(qsizetype size);
    // Messages came faster than the event loop took them, and some were dropped: once per flood.
    void dropped();

private:
    struct Shared; // between the client's thread and this object
    // The thread: it touches only `shared` and what that owns, since the owner may be gone.
    static void run(const std::shared_ptr<Shared> &shared, const QByteArray &host, int port,
        const std::stop_token &stop);

    ClientSettings settings;
    std::shared_ptr<Shared> shared;
    std::jthread thread;
};

} // namespace mqtt
