// SPDX-License-Identifier: MIT
#include "web/LampSet.h"

#include "control/ControlSockets.h"

// The empty map decides the mode once: found then makes start() search the box. The lamps named
// are only put in the map here, and none connects before start().
LampSet::LampSet(const std::map<QString, QString> &named, QObject *parent)
    : QObject(parent), found(named.empty())
{
    for (const auto &[name, path] : named)
        add(name, path);
    looking.setInterval(kLookInterval);
    connect(&looking, &QTimer::timeout, this, &LampSet::look);
}

void LampSet::start()
{
    for (const auto &[name, lamp] : all)
        lamp->start();
    if (found) {
        look();
        looking.start();
    }
}

PlayerConnection *LampSet::lamp(const QString &name) const
{
    const auto it = all.find(name);
    return it == all.end() ? nullptr : it->second.get();
}

void LampSet::add(const QString &name, const QString &path)
{
    auto connection = std::make_unique<PlayerConnection>(path);
    PlayerConnection *lamp = connection.get();
    connect(lamp, &PlayerConnection::onlineChanged, this,
        [this, name](bool online) { emit onlineChanged(name, online); });
    // The name is captured by value, because the connection's signals come long after this call's
    // reference has ended.
    connect(lamp, &PlayerConnection::event, this,
        [this, name](const QJsonObject &event) { emit this->event(name, event); });
    all.emplace(name, std::move(connection));
}

void LampSet::look()
{
    for (const auto &[name, path] : control::everyLamp()) {
        // Lamps are never taken out, so once 64 are held each later look ends here.
        if (all.size() >= kMostLamps)
            return;
        if (all.count(name) != 0)
            continue;
        add(name, path);
        // start() has already gone through the map, so a lamp found later is started here.
        all.at(name)->start();
    }
}
