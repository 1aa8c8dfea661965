// SPDX-License-Identifier: MIT
// The arbitration of the network's sources, by the rules of E1.31-2018 (priority, sequence,
// stream termination, data loss) and, for Art-Net, its merge of equals by the highest level.
#include "live/SourceArbiter.h"

#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace live {

namespace {

// E1.31's rule for late packets: one whose sequence number is at most 19 behind the last one
// taken (modulo 256) is discarded; further behind, the sender is taken to have started again.
constexpr int kSequenceWindow = -20;
// The shortest stretch a packet rate is measured over. As heard() closes a window only once this
// much has passed, the milliseconds it divides by are at least 1000.
constexpr std::chrono::seconds kRateWindow {1};

// The subtraction wraps, so the count may roll over. From 250 to 5 the difference is 11: newer,
// taken. From 5 to 250 it is 245, read as -11: late. From 100 to 80 it is -20, just outside the
// window: taken as a fresh start. A repeated number gives 0 and is late too.
bool isLate(std::uint8_t last, std::uint8_t next)
{
    // The difference modulo 256, from -128 to 127.
    int difference = std::uint8_t(next - last);
    if (difference > INT8_MAX)
        difference -= UINT8_MAX + 1;
    return difference <= 0 && difference > kSequenceWindow;
}

} // namespace

SourceArbiter::SourceArbiter(Options options) : options(options)
{
    // entryFor() adds nothing beyond this many, so the vector does not reallocate as sources
    // begin.
    sources.reserve(kMostSources);
}

std::vector<SourceChange> SourceArbiter::take(
    const Packet &packet, const QString &from, TimePoint now)
{
    // Those silent for the timeout are gone before the packet is weighed, whether or not a
    // look at the clock came between.
    std::vector<SourceChange> changes = expire(now);
    std::vector<SourceChange> more;
    if (const auto *reason = std::get_if<Drop>(&packet))
        drop(*reason);
    else if (const auto *data = std::get_if<E131Data>(&packet))
        more = takeE131(*data, from, now);
    else
        more = takeArtDmx(std::get<ArtDmx>(packet), from, now);
    // Timeouts go first: a source that sends again after too long a silence is told as ended, then
    // as begun.
    changes.insert(changes.end(), more.begin(), more.end());
    return changes;
}

std::vector<SourceChange> SourceArbiter::takeE131(
    const E131Data &packet, const QString &from, TimePoint now)
{
    // Tested before anything else, as heard() is later handed *options.e131, which must hold a
    // port.
    if (!options.e131 || packet.universe != options.e131->universe) {
        drop(Drop::OtherUniverse);
        return {};
    }
    if (packet.preview) {
        drop(Drop::Preview);
        return {};
    }
    // The CID alone decides: a sender whose address changes stays the same source.
    const auto known = std::find_if(sources.begin(), sources.end(),
        [&packet](const Source &s) { return s.protocol == Protocol::E131 && s.cid == packet.cid; });
    // Weighed before the sequence number, so a terminating packet ends its source even when that
    // number is late.
    if (packet.terminated) {
        // The data of a terminating packet is not shown; the source ends at once, not after
        // the timeout. Its repeats (a sender sends three) find it gone.
        if (known == sources.end())
            return {};
        ++takenCount;
        // The status is copied out before the erase, which leaves `known` invalid.
        SourceChange change {
            SourceChange::Kind::Ended, SourceChange::Why::Terminated, statusOf(*known)};
        sources.erase(known);
        return {change};
    }
    // A source's first packet has nothing to be compared with and is taken whatever its number. A
    // late one does not reach heard(), so it does not put off the timeout.
    if (known != sources.end() && isLate(known->sequence, packet.sequence)) {
        drop(Drop::OutOfSequence);
        return {};
    }
    bool isNew = false;
    Source *source = entryFor(Protocol::E131, packet.cid, from, isNew);
    // Null means the table is full; entryFor() has already counted the drop.
    if (!source)
        return {};
    // Set anew with each packet taken, so a source may change its rank while it sends.
    source->priority = packet.priority;
    source->universe = packet.universe;
    source->sequence = packet.sequence;
    source->name = packet.name;
    source->nameSize = packet.nameSize;
    heard(*source, packet.levels, *options.e131, now);
    if (!isNew)
        return {};
    // Built after the fields are filled, so that the journal gets the name and priority; the rate
    // is still 0.
    return {{SourceChange::Kind::Began, SourceChange::Why::FirstPacket, statusOf(*source)}};
}

std::vector<SourceChange> SourceArbiter::takeArtDmx(
    const ArtDmx &packet, const QString &from, TimePoint now)
{
    if (!options.artnet || packet.portAddress != options.artnet->universe) {
        drop(Drop::OtherUniverse);
        return {};
    }
    bool isNew = false;
    Source *source = entryFor(Protocol::ArtNet, {}, from, isNew);
    if (!source)
        return {};
    source->priority = kArtNetPriority;
    source->universe = packet.portAddress;
    source->sequence = packet.sequence;
    heard(*source, packet.levels, *options.artnet, now);
    if (!isNew)
        return {};
    return {{SourceChange::Kind::Began, SourceChange::Why::FirstPacket, statusOf(*source)}};
}

SourceArbiter::Source *SourceArbiter::entryFor(Protocol protocol,
    const std::array<std::uint8_t, kCidSize> &cid, const QString &address, bool &isNew)
{
    // The protocol is part of the match: one host that sends both E1.31 and Art-Net is two
    // sources.
    const auto known = std::find_if(sources.begin(), sources.end(), [&](const Source &s) {
        return s.protocol == protocol
            && (protocol == Protocol::E131 ? s.cid == cid : s.address == address);
    });
    if (known != sources.end()) {
        isNew = false;
        return &*known;
    }
    // Reached only by a newcomer: sources already known go on being served when the table is full.
    if (int(sources.size()) >= kMostSources) {
        drop(Drop::TooManySources);
        return nullptr;
    }
    isNew = true;
    // Added at the end, which keeps the order of beginning that driving() gives. The pointer
    // returned holds only until the vector next changes.
    Source &source = sources.emplace_back();
    source.protocol = protocol;
    source.cid = cid;
    source.address = address;
    return &source;
}

void SourceArbiter::heard(Source &source, const Levels &levels, const Port &port, TimePoint now)
{
    ++takenCount;
    // Channels the packet does not reach (a universe sent in part) are dark.
    for (std::size_t channel = 0; channel < source.levels.size(); ++channel) {
        // With address 10 the channels read slots 9, 10 and 11, counted from 0. If the packet
        // carries 11 levels, slot 11 lies past its end and the third channel is 0.
        const int slot = port.address - 1 + int(channel);
        source.levels[channel] = slot < levels.count ? levels.values[std::size_t(slot)] : 0;
    }
    // A count of 0 marks a new source with no window open yet. The packet that closes a window is
    // counted in the next one: 45 packets, then one 1020 ms after the start, give 45 * 1000 / 1020
    // = 44.
    if (source.windowCount == 0 || now - source.windowStart >= kRateWindow) {
        if (source.windowCount > 0) {
            const auto elapsed
                = std::chrono::duration_cast<std::chrono::milliseconds>(now - source.windowStart);
            // A window that closes long after it opened counts the gap too.
            source.packetsPerSecond = int(qint64(source.windowCount) * 1000 / elapsed.count());
        }
        source.windowStart = now;
        source.windowCount = 0;
    }
    ++source.windowCount;
    source.lastSeen = now;
}

std::vector<SourceChange> SourceArbiter::expire(TimePoint now)
{
    std::vector<SourceChange> changes;
    // Silence of exactly the timeout counts as gone. This agrees with nextExpiry(): a look at the
    // clock at the time it names does end the source.
    const auto silent
        = [this, now](const Source &s) { return now - s.lastSeen >= options.timeout; };
    for (const Source &source : sources) {
        if (silent(source))
            changes.push_back(
                {SourceChange::Kind::Ended, SourceChange::Why::TimedOut, statusOf(source)});
    }
    // Removed only after the statuses are copied; the same test with the same `now` picks the same
    // sources.
    std::erase_if(sources, silent);
    return changes;
}

std::optional<TimePoint> SourceArbiter::nextExpiry() const
{
    if (sources.empty())
        return std::nullopt;
    // The vector is ordered by when sources began, not by when they were last heard, so it has to
    // be searched.
    const auto oldest = std::min_element(sources.begin(), sources.end(),
        [](const Source &a, const Source &b) { return a.lastSeen < b.lastSeen; });
    return oldest->lastSeen + options.timeout;
}

int SourceArbiter::topPriority() const
{
    // Below E1.31's lowest priority, 0, so that a source of priority 0 can still drive the lamp.
    int top = -1;
    for (const Source &source : sources)
        top = std::max(top, source.priority);
    return top;
}

std::optional<pattern::FrameBytes> SourceArbiter::output() const
{
    // No source is not the same as sources that send all zeros: those give a dark frame, not none.
    if (sources.empty())
        return std::nullopt;
    const int top = topPriority();
    pattern::FrameBytes merged {};
    for (const Source &source : sources) {
        if (source.priority != top)
            continue;
        // Each channel is merged by itself: {10, 200, 0} and {50, 20, 0} give {50, 200, 0}, a mix
        // that neither source sent.
        for (std::size_t channel = 0; channel < merged.size(); ++channel)
            merged[channel] = std::max(merged[channel], source.levels[channel]);
    }
    return merged;
}

std::vector<SourceStatus> SourceArbiter::driving() const
{
    std::vector<SourceStatus> driving;
    const int top = topPriority();
    for (const Source &source : sources) {
        if (source.priority == top)
            driving.push_back(statusOf(source));
    }
    return driving;
}

SourceStatus SourceArbiter::statusOf(const Source &source) const
{
    SourceStatus status;
    status.protocol = source.protocol;
    status.universe = source.universe;
    status.priority = source.priority;
    status.packetsPerSecond = source.packetsPerSecond;
    // The name stays empty for Art-Net, whose sources are told apart by address alone.
    if (source.protocol == Protocol::E131) {
        status.name = QString::fromUtf8(source.name.data(), source.nameSize);
        status.id = QUuid::fromRfc4122(QByteArrayView(source.cid.data(), kCidSize))
                        .toString(QUuid::WithoutBraces);
    } else {
        status.id = source.address;
    }
    return status;
}

} // namespace live
