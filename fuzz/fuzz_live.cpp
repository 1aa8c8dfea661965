// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as datagrams from the lighting network, to the one parser of its
// packets and to the arbitration of sources. The input is cut into datagrams, each led by a byte
// of its sender and a byte of the time that passes before it, so that histories of several
// sources, late packets and timeouts are reached. Checks what must always hold of a packet taken
// and of what drives the lamp.
#include "live/LivePacket.h"
#include "live/SourceArbiter.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

[[noreturn]] void violated(const char *what)
{
    (void)std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void check(const live::Packet &packet)
{
    if (const auto *data = std::get_if<live::E131Data>(&packet)) {
        if (data->universe < live::kLowestUniverse || data->universe > live::kHighestUniverse)
            violated("an E1.31 universe out of range");
        if (data->priority < 0 || data->priority > live::kHighestPriority)
            violated("an E1.31 priority out of range");
        if (data->nameSize < 0 || data->nameSize > live::kSourceNameSize)
            violated("a source name longer than its field");
        if (data->levels.count < 0 || data->levels.count > live::kSlots)
            violated("more levels than a universe");
    } else if (const auto *art = std::get_if<live::ArtDmx>(&packet)) {
        if (art->portAddress < 0 || art->portAddress > live::kHighestPortAddress)
            violated("an Art-Net port address out of range");
        if (art->levels.count < 1 || art->levels.count > live::kSlots)
            violated("Art-Net levels out of range");
    } else if (int(std::get<live::Drop>(packet)) >= live::kDropReasons) {
        violated("a reason out of the list");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    // The whole input as one datagram, as the seeds are.
    check(live::parse(input));

    live::SourceArbiter arbiter(
        {live::Port {1, 1}, live::Port {0, 510}, std::chrono::milliseconds(100)});
    const QString senders[] {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    live::TimePoint now {};
    // Datagrams: a sender byte, a time byte, a length byte pair, then the bytes.
    qsizetype at = 0;
    while (at + 4 <= input.size()) {
        const auto sender = std::uint8_t(input[at]);
        now += std::chrono::milliseconds(std::uint8_t(input[at + 1]));
        const qsizetype length = (std::uint8_t(input[at + 2]) << 8) | std::uint8_t(input[at + 3]);
        at += 4;
        const QByteArrayView datagram = input.sliced(at, std::min(length, input.size() - at));
        at += datagram.size();
        const live::Packet packet = live::parse(datagram);
        check(packet);
        arbiter.take(packet, senders[sender & 1], now);
        if (sender & 0x80)
            arbiter.expire(now);
        if (arbiter.sourceCount() > live::kMostSources)
            violated("more sources than the most told apart");
        if (arbiter.output().has_value() != (arbiter.sourceCount() > 0))
            violated("levels with no source, or a source with no levels");
        if (arbiter.sourceCount() > 0 && arbiter.driving().empty())
            violated("sources but none driving");
        if (const auto next = arbiter.nextExpiry(); next && *next <= now)
            violated("a source kept past its timeout");
    }
    return 0;
}
