// SPDX-License-Identifier: MIT
// The packets of the lighting network that drive the lamp live: a datagram's bytes read as one
// E1.31 (streaming ACN) data packet or one Art-Net ArtDmx packet, or refused with the reason.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <variant>

namespace live {

constexpr std::uint16_t kE131Port = 5568;
constexpr std::uint16_t kArtNetPort = 6454;
// The slots of a DMX512 universe.
constexpr int kSlots = 512;
constexpr int kLowestUniverse = 1; // E1.31's; 0 and those above the highest are reserved
constexpr int kHighestUniverse = 63999;
constexpr int kHighestPortAddress = 32767; // Art-Net's 15 bits
constexpr int kHighestPriority = 200;
constexpr int kCidSize = 16;
constexpr int kSourceNameSize = 64;
// A full E1.31 data packet, the larger of the two protocols' packets: any datagram longer is
// refused, so a reader needs a buffer of one more byte to tell.
constexpr int kLargestPacket = 638;

// Why a datagram (or, in the arbitration, a packet) is dropped. Counted by reason, so the order
// is that of the counters in the status.
enum class Drop {
    Unknown, // neither protocol's identifier
    Short, // shorter than its protocol's smallest packet
    Long, // longer than a full universe
    Length, // a length field disagrees with the datagram's size
    Flags, // an E1.31 layer's flags are not 0x7
    Vector, // a vector of another kind of E1.31 data
    NotData, // a packet that carries no levels: E1.31 sync or discovery, any Art-Net but ArtDmx
    Layout, // E1.31's address and data type, first address or increment not those of DMX512
    Version, // Art-Net's protocol version below 14
    Universe, // outside the protocol's range
    Priority, // an E1.31 priority above 200
    StartCode, // DMX512 data with a START code other than 0 (not levels)
    OtherUniverse, // a good packet for a universe the lamp does not listen to
    Preview, // E1.31 preview data, for a visualiser and not for a lamp
    OutOfSequence, // an E1.31 packet that comes after a later one
    TooManySources, // a new source while the most the lamp tells apart send
};
constexpr int kDropReasons = int(Drop::TooManySources) + 1;
// A short name for the counters of the status ("short", "out-of-sequence").
QString dropName(Drop reason);

// The levels of one universe; a packet may carry fewer than 512 slots.
struct Levels
{
    std::array<std::uint8_t, kSlots> values {};
    int count = 0;
};

struct E131Data
{
    std::array<std::uint8_t, kCidSize> cid {};
    std::array<char, kSourceNameSize> name {}; // UTF-8, nameSize bytes of it
    int nameSize = 0;
    int priority = 0;
    std::uint8_t sequence = 0;
    bool preview = false;
    bool terminated = false;
    int universe = 0;
    Levels levels;
};

struct ArtDmx
{
    std::uint8_t sequence = 0; // 0: the sender does not number its packets
    int portAddress = 0;
    Levels levels;
};

using Packet = std::variant<E131Data, ArtDmx, Drop>;

// Bytes in, a packet or the reason out: every identifier, length, flags field, vector, type and
// universe is checked by the protocol's rules. Pure: nothing is kept and nothing allocated.
Packet parse(QByteArrayView datagram);

} // namespace live
