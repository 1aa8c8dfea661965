// SPDX-License-Identifier: MIT
// Which of the network's sources drives the lamp: sources told apart by their CID (E1.31) or
// their sender's address (Art-Net), E1.31's priorities, sequence numbers and stream-terminated
// bit, and the timeout after which a silent source is gone. Pure: the time of each packet and of
// each look at the clock is given to it, so a table can play any history.
#pragma once

#include "live/LivePacket.h"
#include "pattern/PatternFormat.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace live {

using TimePoint = std::chrono::steady_clock::time_point;

enum class Protocol { E131, ArtNet };

// Where the lamp listens: a universe (E1.31) or port address (Art-Net), and the first of its
// three channels in it, from 1.
struct Port
{
    int universe = 1;
    int address = 1;
};
// The last slot where the lamp's channel 1 may be, so that its channel 3 is still in a universe.
constexpr int kLastAddress = kSlots - int(pattern::kChannels) + 1;

// E1.31's network data loss timeout: a source not heard from for so long is gone.
constexpr std::chrono::milliseconds kDefaultTimeout {2500};
// Art-Net has no priority: its sources rank as an E1.31 source of the default priority.
constexpr int kArtNetPriority = 100;
// The most sources told apart at once. A new one beyond them is dropped until one ends, so a
// flood of made-up CIDs or addresses takes no more memory than a busy network.
constexpr int kMostSources = 16;

// What the status tells of a source.
struct SourceStatus
{
    Protocol protocol = Protocol::E131;
    QString name; // E1.31's source name; none for Art-Net
    QString id; // the CID as a UUID, or the sender's address
    int universe = 0; // or the port address
    int priority = 0;
    int packetsPerSecond = 0;
};

// A source that began or ended, for the journal.
struct SourceChange
{
    enum class Kind { Began, Ended } kind = Kind::Began;
    enum class Why { FirstPacket, Terminated, TimedOut } why = Why::FirstPacket;
    SourceStatus source;
};

class SourceArbiter
{
public:
    struct Options
    {
        std::optional<Port> e131;
        std::optional<Port> artnet;
        std::chrono::milliseconds timeout = kDefaultTimeout;
    };
    explicit SourceArbiter(Options options);

    // A datagram from `from` (its sender's address), parsed, that came at `now`. What began or
    // ended with it (those silent for the timeout by then included) is returned.
    std::vector<SourceChange> take(const Packet &packet, const QString &from, TimePoint now);
    // Ends the sources not heard from for the timeout by `now`.
    std::vector<SourceChange> expire(TimePoint now);
    // When the next source times out if nothing comes from it; none while there is none.
    std::optional<TimePoint> nextExpiry() const;

    // The lamp's three channels: per channel the highest level of the sources of the highest
    // priority; none when no source sends.
    std::optional<pattern::FrameBytes> output() const;
    // The sources that drive the lamp now (those of the highest priority), the first the one
    // heard from longest.
    std::vector<SourceStatus> driving() const;
    int sourceCount() const { return int(sources.size()); }
    const std::array<std::uint64_t, kDropReasons> &drops() const { return dropped; }
    std::uint64_t taken() const { return takenCount; }

private:
    struct Source
    {
        Protocol protocol = Protocol::E131;
        std::array<std::uint8_t, kCidSize> cid {};
        QString address;
        std::array<char, kSourceNameSize> name {};
        int nameSize = 0;
        int universe = 0;
        int priority = 0;
        std::uint8_t sequence = 0;
        pattern::FrameBytes levels {};
        TimePoint lastSeen;
        TimePoint windowStart;
        int windowCount = 0;
        int packetsPerSecond = 0;
    };
    std::vector<SourceChange> takeE131(const E131Data &packet, const QString &from, TimePoint now);
    std::vector<SourceChange> takeArtDmx(const ArtDmx &packet, const QString &from, TimePoint now);
    // The source's entry, a new one when there is room; null when the packet is dropped.
    Source *entryFor(Protocol protocol, const std::array<std::uint8_t, kCidSize> &cid,
        const QString &address, bool &isNew);
    void heard(Source &source, const Levels &levels, const Port &port, TimePoint now);
    SourceStatus statusOf(const Source &source) const;
    int topPriority() const;
    void drop(Drop reason) { ++dropped[std::size_t(reason)]; }

    Options options;
    std::vector<Source> sources; // in the order they began
    std::array<std::uint64_t, kDropReasons> dropped {};
    std::uint64_t takenCount = 0;
};

} // namespace live
