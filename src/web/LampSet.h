// SPDX-License-Identifier: MIT
// The lamps lamp-web serves: those named on its command line, or else every player of the box as
// lamp-ctl --all finds them, looked for again every few seconds so that a unit started later is
// served too. A lamp once seen stays, offline while its player is gone.
#pragma once

#include "web/PlayerConnection.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

class LampSet final : public QObject
{
    Q_OBJECT

public:
    // How often the box is looked over for players that were not there before.
    static constexpr std::chrono::seconds kLookInterval {2};
    // A box has no more lamps than this: a folder full of sockets is not followed past it.
    static constexpr size_t kMostLamps = 64;

    // `named`: name -> socket path; empty: the box's players, found.
    explicit LampSet(const std::map<QString, QString> &named, QObject *parent = nullptr);

    void start();
    PlayerConnection *lamp(const QString &name) const;
    const std::map<QString, std::unique_ptr<PlayerConnection>> &lamps() const { return all; }

signals:
    void onlineChanged(const QString &name, bool online);
    void event(const QString &name, const QJsonObject &event);

private:
    void add(const QString &name, const QString &path);
    void look();

    bool found; // the lamps are the box's players, not named
    std::map<QString, std::unique_ptr<PlayerConnection>> all;
    QTimer looking;
};
