// SPDX-License-Identifier: MIT
// The parser of E1.31 data packets and Art-Net ArtDmx packets, by ANSI E1.31-2018 and Art-Net 4.
#include "live/LivePacket.h"

#include <algorithm>
#include <cstring>

namespace live {

namespace {

// The offsets of an E1.31 data packet: the root layer, the framing layer and the DMP layer,
// each opened by a flags-and-length field counting from itself to the end of the packet.
constexpr int kRootFlagsAt = 16;
constexpr int kRootVectorAt = 18;
constexpr int kCidAt = 22;
constexpr int kFramingFlagsAt = 38;
constexpr int kFramingVectorAt = 40;
constexpr int kSourceNameAt = 44;
constexpr int kPriorityAt = 108;
constexpr int kSequenceAt = 111;
constexpr int kOptionsAt = 112;
constexpr int kUniverseAt = 113;
constexpr int kDmpFlagsAt = 115;
constexpr int kDmpVectorAt = 117;
constexpr int kAddressTypeAt = 118;
constexpr int kFirstAddressAt = 119;
constexpr int kIncrementAt = 121;
constexpr int kValueCountAt = 123;
constexpr int kStartCodeAt = 125;
constexpr int kE131SlotsAt = 126;
constexpr int kE131Smallest = kE131SlotsAt; // the START code alone
constexpr std::uint32_t kVectorRootData = 0x04;
constexpr std::uint32_t kVectorRootExtended = 0x08; // synchronisation and universe discovery
constexpr std::uint32_t kVectorFramingData = 0x02;
constexpr std::uint8_t kVectorDmpSetProperty = 0x02;
constexpr std::uint8_t kAddressAndDataType = 0xa1;
constexpr std::uint8_t kLayerFlags = 0x7;
constexpr std::uint8_t kPreviewBit = 0x80;
constexpr std::uint8_t kTerminatedBit = 0x40;
constexpr std::uint8_t kLevelsStartCode = 0x00;
// The preamble size (0x0010), the post-amble size (0) and the ACN packet identifier.
constexpr std::array<std::uint8_t, 16> kE131Preamble {
    0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0x00, 0x00, 0x00};

// Art-Net: an identifier, then the op code low byte first, then the version high byte first.
constexpr std::array<std::uint8_t, 8> kArtNetId {'A', 'r', 't', '-', 'N', 'e', 't', 0x00};
constexpr int kOpCodeAt = 8;
constexpr int kVersionAt = 10;
constexpr int kArtSequenceAt = 12;
constexpr int kSubUniAt = 14;
constexpr int kNetAt = 15;
constexpr int kArtLengthAt = 16;
constexpr int kArtSlotsAt = 18;
constexpr std::uint16_t kOpDmx = 0x5000;
constexpr std::uint16_t kLowestVersion = 14;
constexpr std::uint8_t kNetBits = 0x7f;

std::uint8_t byteAt(QByteArrayView data, int at)
{
    return std::uint8_t(data[at]);
}

std::uint16_t wordAt(QByteArrayView data, int at) // network order
{
    return std::uint16_t((byteAt(data, at) << 8) | byteAt(data, at + 1));
}

std::uint32_t longAt(QByteArrayView data, int at)
{
    return (std::uint32_t(wordAt(data, at)) << 16) | wordAt(data, at + 2);
}

template<std::size_t N>
bool startsWith(QByteArrayView data, const std::array<std::uint8_t, N> &prefix)
{
    return data.size() >= qsizetype(N) && std::memcmp(data.data(), prefix.data(), N) == 0;
}

// A layer's flags-and-length field: the flags in the top four bits, the length of the layer
// (from the field to the end of the datagram) in the other twelve.
std::variant<std::monostate, Drop> checkLayer(QByteArrayView data, int at)
{
    const std::uint16_t field = wordAt(data, at);
    if ((field >> 12) != kLayerFlags)
        return Drop::Flags;
    if ((field & 0x0fff) != data.size() - at)
        return Drop::Length;
    return {};
}

void copyLevels(QByteArrayView data, int at, int count, Levels &levels)
{
    levels.count = count;
    std::memcpy(levels.values.data(), data.data() + at, std::size_t(count));
}

Packet parseE131(QByteArrayView data)
{
    if (data.size() < kFramingFlagsAt)
        return Drop::Short;
    if (const auto bad = checkLayer(data, kRootFlagsAt); std::holds_alternative<Drop>(bad))
        return std::get<Drop>(bad);
    const std::uint32_t rootVector = longAt(data, kRootVectorAt);
    if (rootVector == kVectorRootExtended)
        return Drop::NotData;
    if (rootVector != kVectorRootData)
        return Drop::Vector;
    if (data.size() < kE131Smallest)
        return Drop::Short;
    if (data.size() > kLargestPacket)
        return Drop::Long;
    if (const auto bad = checkLayer(data, kFramingFlagsAt); std::holds_alternative<Drop>(bad))
        return std::get<Drop>(bad);
    if (longAt(data, kFramingVectorAt) != kVectorFramingData)
        return Drop::Vector;
    if (const auto bad = checkLayer(data, kDmpFlagsAt); std::holds_alternative<Drop>(bad))
        return std::get<Drop>(bad);
    if (byteAt(data, kDmpVectorAt) != kVectorDmpSetProperty)
        return Drop::Vector;
    if (byteAt(data, kAddressTypeAt) != kAddressAndDataType || wordAt(data, kFirstAddressAt) != 0
        || wordAt(data, kIncrementAt) != 1)
        return Drop::Layout;
    // The START code and the slots.
    if (wordAt(data, kValueCountAt) != data.size() - kStartCodeAt)
        return Drop::Length;
    E131Data packet;
    packet.priority = byteAt(data, kPriorityAt);
    if (packet.priority > kHighestPriority)
        return Drop::Priority;
    packet.universe = wordAt(data, kUniverseAt);
    if (packet.universe < kLowestUniverse || packet.universe > kHighestUniverse)
        return Drop::Universe;
    if (byteAt(data, kStartCodeAt) != kLevelsStartCode)
        return Drop::StartCode;
    std::memcpy(packet.cid.data(), data.data() + kCidAt, kCidSize);
    // Null-terminated by the rule; one that fills the field is taken as it is.
    const char *name = data.data() + kSourceNameAt;
    packet.nameSize = int(std::find(name, name + kSourceNameSize, '\0') - name);
    std::memcpy(packet.name.data(), name, std::size_t(packet.nameSize));
    packet.sequence = byteAt(data, kSequenceAt);
    packet.preview = (byteAt(data, kOptionsAt) & kPreviewBit) != 0;
    packet.terminated = (byteAt(data, kOptionsAt) & kTerminatedBit) != 0;
    copyLevels(data, kE131SlotsAt, int(data.size()) - kE131SlotsAt, packet.levels);
    return packet;
}

Packet parseArtNet(QByteArrayView data)
{
    if (data.size() < kVersionAt)
        return Drop::Short;
    if ((byteAt(data, kOpCodeAt) | (byteAt(data, kOpCodeAt + 1) << 8)) != kOpDmx)
        return Drop::NotData; // a poll, a reply, time code...: the network's other traffic
    if (data.size() < kArtSlotsAt)
        return Drop::Short;
    if (data.size() > kArtSlotsAt + kSlots)
        return Drop::Long;
    if (wordAt(data, kVersionAt) < kLowestVersion)
        return Drop::Version;
    if ((byteAt(data, kNetAt) & ~kNetBits) != 0)
        return Drop::Universe;
    // The standard asks senders for an even length from 2; a receiver takes any from 1, as
    // consoles that send a universe's used slots only do.
    const int length = wordAt(data, kArtLengthAt);
    if (length < 1 || length > kSlots || length != data.size() - kArtSlotsAt)
        return Drop::Length;
    ArtDmx packet;
    packet.sequence = byteAt(data, kArtSequenceAt);
    packet.portAddress = (byteAt(data, kNetAt) << 8) | byteAt(data, kSubUniAt);
    copyLevels(data, kArtSlotsAt, length, packet.levels);
    return packet;
}

} // namespace

QString dropName(Drop reason)
{
    switch (reason) {
    case Drop::Unknown:
        return QStringLiteral("unknown");
    case Drop::Short:
        return QStringLiteral("short");
    case Drop::Long:
        return QStringLiteral("long");
    case Drop::Length:
        return QStringLiteral("length");
    case Drop::Flags:
        return QStringLiteral("flags");
    case Drop::Vector:
        return QStringLiteral("vector");
    case Drop::NotData:
        return QStringLiteral("not-data");
    case Drop::Layout:
        return QStringLiteral("layout");
    case Drop::Version:
        return QStringLiteral("version");
    case Drop::Universe:
        return QStringLiteral("bad-universe");
    case Drop::Priority:
        return QStringLiteral("priority");
    case Drop::StartCode:
        return QStringLiteral("start-code");
    case Drop::OtherUniverse:
        return QStringLiteral("other-universe");
    case Drop::Preview:
        return QStringLiteral("preview");
    case Drop::OutOfSequence:
        return QStringLiteral("out-of-sequence");
    case Drop::TooManySources:
        return QStringLiteral("too-many-sources");
    }
    return QStringLiteral("unknown");
}

Packet parse(QByteArrayView datagram)
{
    if (startsWith(datagram, kArtNetId))
        return parseArtNet(datagram);
    if (startsWith(datagram, kE131Preamble))
        return parseE131(datagram);
    return Drop::Unknown;
}

} // namespace live
