// SPDX-License-Identifier: MIT
// The lamp driven live from the lighting network: UDP sockets for E1.31 (5568: the universe's
// multicast group and unicast) and Art-Net (6454), read in bounded turns, their packets weighed
// by the arbitration of sources, and the levels the player is to show told at most once per
// 2 ms, the newest winning.
#pragma once

#include "live/SourceArbiter.h"
#include "pattern/PatternFormat.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace live {

// What the lamp shows when the last source ends.
enum class OnLoss {
    Pattern, // the pattern again, at the frame its schedule is at
    Hold, // the last levels, until a source sends again or the player is told otherwise
    Dark, // all-off
};

// What drives the lamp, for the status.
enum class Mode {
    Pattern, // no source, or never one
    Live,
    Held, // the last levels after the last source ended (--on-loss hold)
    Dark, // all-off after the last source ended (--on-loss dark)
};
QString modeName(Mode mode);

struct LiveStatus
{
    Mode mode = Mode::Pattern;
    std::vector<SourceStatus> driving; // the sources of the highest priority
    int sources = 0; // all that send, those of lower priority included
    std::uint64_t taken = 0;
    std::array<std::uint64_t, kDropReasons> dropped {};
};

// A line for the journal when a source begins or ends.
QString describe(const SourceChange &change, std::chrono::milliseconds timeout);

class LiveReceiver : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<Port> e131;
        std::optional<Port> artnet;
        QHostAddress address {QHostAddress::AnyIPv4}; // --live-address; by default all
        std::chrono::milliseconds timeout = kDefaultTimeout;
        OnLoss onLoss = OnLoss::Pattern;
    };
    explicit LiveReceiver(Options options, QObject *parent = nullptr);
    ~LiveReceiver() override;

    // Binds the sockets; empty, or why they cannot listen. A multicast group that cannot be
    // joined is told (notice) and unicast still taken.
    QString start();
    LiveStatus status() const;
    const Options &options() const { return settings; }

    // The most datagrams read in one turn of the event loop: a flood is read in turns, with the
    // frames' timer between them.
    static constexpr int kMostDatagramsATurn = 64;
    // The least time between two levels told, so a fast sender cannot flood the serial line.
    static constexpr std::chrono::milliseconds kLeastInterval {2};

signals:
    // What the player is to show: live levels, or none (what plays below). After the last
    // source ends: none (--on-loss pattern), all-off (dark), or nothing told (hold).
    void show(std::optional<pattern::FrameBytes> bytes);
    // A source began or ended: one journal line each, never one a packet.
    void sourceChanged(const live::SourceChange &change);
    // What status() tells changed: a source began or ended, or the mode changed. After the
    // changes of a turn are all made, so that status() tells them all.
    void statusChanged();
    void notice(const QString &message);

private:
    QString bind(QUdpSocket &socket, std::uint16_t port, const QString &protocol);
    void readTurn();
    void tell(const std::vector<SourceChange> &changes);
    void expireNow();
    void armExpiry();
    void update();
    void showNow();

    Options settings;
    SourceArbiter arbiter;
    QUdpSocket e131Socket;
    QUdpSocket artNetSocket;
    QTimer nextTurn; // the rest of a flood, on the next turn
    QTimer expiry; // the next source to time out
    QTimer throttle; // the levels held back by kLeastInterval
    std::array<char, kLargestPacket + 1> datagram {}; // one more: a longer one is seen as such
    QHostAddress lastSender; // and its text, made again only when the sender changes
    QString lastSenderText;
    std::optional<pattern::FrameBytes> wanted; // what the player is to show
    std::optional<pattern::FrameBytes> told; // what show() said last: at first the pattern
    Mode mode = Mode::Pattern;
    bool sourcesChanged = false; // since the last statusChanged()
    std::chrono::steady_clock::time_point lastTold;
};

} // namespace live
