// SPDX-License-Identifier: MIT
// A minimal builder of E1.31 data packets and Art-Net ArtDmx packets, written from the
// standards' layouts, for the tests to send what no real sender would: each field can be set,
// and a built packet changed byte by byte.
#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace livetest {

struct E131
{
    std::array<std::uint8_t, 16> cid {0xc1, 0xd0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    QByteArray name = "test console";
    int priority = 100;
    std::uint8_t sequence = 0;
    std::uint8_t options = 0; // 0x80 preview, 0x40 stream terminated
    int universe = 1;
    std::uint8_t startCode = 0;
    QByteArray data = QByteArray(512, '\0');

    static constexpr std::uint8_t kPreview = 0x80;
    static constexpr std::uint8_t kTerminated = 0x40;

    QByteArray bytes() const
    {
        QByteArray out;
        const auto word = [&out](int value) {
            out.append(char((value >> 8) & 0xff));
            out.append(char(value & 0xff));
        };
        const auto flagsAndLength = [&word, this](int from) {
            word(0x7000 | ((126 + int(data.size()) - from) & 0x0fff));
        };
        word(0x0010);
        word(0x0000);
        out.append("ASC-E1.17", 9);
        out.append(3, '\0');
        flagsAndLength(16);
        word(0x0000);
        word(0x0004);
        for (std::uint8_t b : cid)
            out.append(char(b));
        flagsAndLength(38);
        word(0x0000);
        word(0x0002);
        out.append(name.left(64));
        out.append(64 - int(name.left(64).size()), '\0');
        out.append(char(priority));
        word(0); // synchronisation address
        out.append(char(sequence));
        out.append(char(options));
        word(universe);
        flagsAndLength(115);
        out.append(char(0x02));
        out.append(char(0xa1));
        word(0x0000);
        word(0x0001);
        word(1 + int(data.size()));
        out.append(char(startCode));
        out.append(data);
        return out;
    }
};

struct Art
{
    int portAddress = 0;
    std::uint8_t sequence = 0;
    int version = 14;
    QByteArray data = QByteArray(512, '\0');

    QByteArray bytes() const
    {
        QByteArray out("Art-Net", 8);
        out.append(char(0x00)); // OpDmx, low byte first
        out.append(char(0x50));
        out.append(char(version >> 8));
        out.append(char(version & 0xff));
        out.append(char(sequence));
        out.append(char(0)); // physical
        out.append(char(portAddress & 0xff));
        out.append(char(portAddress >> 8));
        out.append(char(data.size() >> 8));
        out.append(char(data.size() & 0xff));
        out.append(data);
        return out;
    }
};

// Levels at ADDRESS (1-based) and the two after it, the rest zero.
inline QByteArray levelsAt(
    int address, std::uint8_t a, std::uint8_t b, std::uint8_t c, int count = 512)
{
    QByteArray data(count, '\0');
    data[address - 1] = char(a);
    data[address] = char(b);
    data[address + 1] = char(c);
    return data;
}

} // namespace livetest
