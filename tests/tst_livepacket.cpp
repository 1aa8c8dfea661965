// SPDX-License-Identifier: MIT
// The parser of the lighting network's packets: what it takes from E1.31 data packets and
// Art-Net ArtDmx packets, and the reason it gives for each malformed one.
#include "live/LivePacket.h"
#include "support/LivePackets.h"

#include <QFile>
#include <QTest>

using live::Drop;
using livetest::Art;
using livetest::E131;

// Lets QTest hold a Drop in a test-table column and QFETCH take it out again, so it has to come
// before both uses.
Q_DECLARE_METATYPE(live::Drop)

namespace {

// Takes the packet by value, so the row's change is made on a copy and the shared base packet
// stays intact for the rows after it. `at` must lie inside the packet. Nested calls set a two-byte
// field, high byte first.
QByteArray with(QByteArray bytes, int at, char value)
{
    bytes[at] = value;
    return bytes;
}

// The root layer's length made to agree with the datagram, so the checks after it are reached.
QByteArray withRootLength(QByteArray bytes)
{
    // The length counts from byte 16 to the end of the datagram. For 120 bytes it is 104 = 0x068,
    // so byte 16 becomes 0x70 and byte 17 becomes 0x68. Byte 16 carries the flags 0x7 in its high
    // half and the length's top four bits in its low half, so the length must stay below 4096, and
    // the packet needs at least 18 bytes.
    const int length = int(bytes.size()) - 16;
    bytes[16] = char(0x70 | (length >> 8));
    bytes[17] = char(length & 0xff);
    return bytes;
}

// `count` leaves out the start code: 0 still gives a packet that ends in one, and 513 is one slot
// more than a DMX universe holds.
E131 e131With(int count)
{
    E131 packet;
    packet.data = QByteArray(count, '\x11');
    return packet;
}

} // namespace

// QTest runs each `_data` slot first to fill the table, then the slot of the same name once per
// row. A failed check ends that row alone.
class tst_LivePacket : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithTheReason_data();
    void refusesWithTheReason();
    void readsE131Data_data();
    void readsE131Data();
    void readsArtDmx_data();
    void readsArtDmx();
    void takesARealSendersPackets_data();
    void takesARealSendersPackets();
};

void tst_LivePacket::refusesWithTheReason_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Drop>("reason");

    // The rows below spoil one good packet in one place, so the expected reason also shows which
    // check sees the damage first. A change in the parser's order of checks can therefore fail
    // rows whose packets are still refused.
    const QByteArray full = E131().bytes();
    const QByteArray art = Art().bytes();
    QTest::newRow("empty") << QByteArray() << Drop::Unknown;
    QTest::newRow("garbage") << QByteArray(600, 'x') << Drop::Unknown;
    QTest::newRow("e131-preamble-size") << with(full, 1, 0x11) << Drop::Unknown;
    QTest::newRow("e131-identifier") << with(full, 8, 'X') << Drop::Unknown;
    // Preamble, postamble and identifier fill exactly 16 bytes: enough to know the protocol, so
    // the reason is Short and no longer Unknown.
    QTest::newRow("e131-identifier-alone") << full.left(16) << Drop::Short;
    QTest::newRow("e131-cut-in-root-layer") << full.left(30) << Drop::Short;
    // At 100 bytes the root length can be read and disagrees with the datagram, so Length is
    // expected although the packet is also cut short.
    QTest::newRow("e131-cut-in-framing-layer") << full.left(100) << Drop::Length;
    QTest::newRow("e131-root-flags") << with(full, 16, char(0x32)) << Drop::Flags;
    QTest::newRow("e131-root-length") << with(full, 17, char(0x6f)) << Drop::Length;
    QTest::newRow("e131-root-vector") << with(full, 21, 0x05) << Drop::Vector;
    // Root vector 8 marks E1.31's extended packets, which are valid but carry no levels, hence
    // NotData where the unknown vector 5 gives Vector.
    QTest::newRow("e131-sync-packet") << with(full, 21, 0x08) << Drop::NotData;
    QTest::newRow("e131-framing-flags") << with(full, 38, char(0x12)) << Drop::Flags;
    QTest::newRow("e131-framing-length") << with(full, 39, 0x00) << Drop::Length;
    QTest::newRow("e131-framing-vector") << with(full, 43, 0x01) << Drop::Vector;
    QTest::newRow("e131-dmp-flags") << with(full, 115, char(0x02)) << Drop::Flags;
    QTest::newRow("e131-dmp-length") << with(full, 116, 0x00) << Drop::Length;
    QTest::newRow("e131-dmp-vector") << with(full, 117, 0x01) << Drop::Vector;
    QTest::newRow("e131-address-type") << with(full, 118, char(0xa2)) << Drop::Layout;
    QTest::newRow("e131-first-address") << with(full, 120, 0x01) << Drop::Layout;
    QTest::newRow("e131-increment") << with(full, 122, 0x02) << Drop::Layout;
    QTest::newRow("e131-value-count") << with(full, 124, 0x00) << Drop::Length;
    QTest::newRow("e131-priority-201") << with(full, 108, char(201)) << Drop::Priority;
    QTest::newRow("e131-universe-0") << with(with(full, 113, 0), 114, 0) << Drop::Universe;
    // 0xfa00 is 64000, one above the highest universe taken; 63999 is read in readsE131Data.
    QTest::newRow("e131-universe-64000")
        << with(with(full, 113, char(0xfa)), 114, 0x00) << Drop::Universe;
    QTest::newRow("e131-start-code") << with(full, 125, char(0xdd)) << Drop::StartCode;
    QTest::newRow("e131-one-slot-too-many") << e131With(513).bytes() << Drop::Long;
    QTest::newRow("e131-trailing-byte") << full + '\0' << Drop::Length;
    QTest::newRow("e131-trailing-byte-short-universe")
        << e131With(3).bytes() + '\0' << Drop::Length;
    // Without slots the start code is the last byte, so chopping one byte removes it while the
    // length fields still count it.
    QTest::newRow("e131-no-start-code") << e131With(0).bytes().chopped(1) << Drop::Length;
    QTest::newRow("e131-root-layer-agrees-cut-in-framing")
        << withRootLength(full.left(120)) << Drop::Short;
    // The root length is raised to cover the 100 added bytes, so the expected reason is the size.
    // The single trailing byte above leaves the root length as it was and gives Length.
    QTest::newRow("e131-longer-than-a-universe-all-lengths-agree")
        << withRootLength(full + QByteArray(100, '\0')) << Drop::Long;

    QTest::newRow("artnet-id-alone") << art.left(8) << Drop::Short;
    QTest::newRow("artnet-poll") << with(art, 9, 0x20) << Drop::NotData;
    // An ArtDmx header has 18 bytes, so this one lacks the low byte of its length field.
    QTest::newRow("artnet-header-cut") << art.left(17) << Drop::Short;
    QTest::newRow("artnet-version-13") << with(art, 11, 13) << Drop::Version;
    QTest::newRow("artnet-net-high-bit") << with(art, 15, char(0x80)) << Drop::Universe;
    QTest::newRow("artnet-length-0") << with(with(art, 16, 0), 17, 0) << Drop::Length;
    // The last level is gone but the length field still counts it.
    QTest::newRow("artnet-length-above-datagram") << art.chopped(1) << Drop::Length;
    QTest::newRow("artnet-trailing-byte")
        << Art {0, 0, 14, QByteArray(10, 'a')}.bytes() + 'x' << Drop::Length;
    QTest::newRow("artnet-513-slots") << Art {0, 0, 14, QByteArray(513, 'a')}.bytes() << Drop::Long;
}

void tst_LivePacket::refusesWithTheReason()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Drop, reason);
    const live::Packet packet = live::parse(datagram);
    QVERIFY2(std::holds_alternative<Drop>(packet), "taken");
    // The names are compared, not the enum values, so that a failure prints both reasons as text.
    QCOMPARE(live::dropName(std::get<Drop>(packet)), live::dropName(reason));
}

void tst_LivePacket::readsE131Data_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<QByteArray>("levels");

    E131 packet;
    packet.data = livetest::levelsAt(1, 10, 20, 30);
    QTest::newRow("full-universe")
        << packet.bytes() << packet.name << 100 << 1 << 0 << false << false << packet.data;
    E131 few;
    few.data = "\x01\x02\x03";
    few.universe = 63999;
    few.priority = 200;
    few.sequence = 255;
    // Top of the ranges: a sequence of 255 must come back as 255 and not as -1 from a signed byte.
    QTest::newRow("three-slots-last-universe")
        << few.bytes() << few.name << 200 << 63999 << 255 << false << false << few.data;
    E131 none;
    none.data.clear();
    none.priority = 0;
    // No slots at all is still a valid packet: it is taken, with a level count of 0.
    QTest::newRow("start-code-alone")
        << none.bytes() << none.name << 0 << 1 << 0 << false << false << QByteArray();
    E131 flags;
    // One more option bit, 0x20, is set beside the two flags; the packet must be taken all the
    // same.
    flags.options = E131::kPreview | E131::kTerminated | 0x20;
    flags.data = "\x05";
    QTest::newRow("preview-and-terminated")
        << flags.bytes() << flags.name << 100 << 1 << 0 << true << true << flags.data;
    E131 named;
    // A name of 64 bytes leaves no room for a terminating zero, so the parser has to stop at the
    // end of the field.
    named.name = QByteArray(64, 'n');
    named.data = "\x05";
    QTest::newRow("name-filling-its-field")
        << named.bytes() << named.name << 100 << 1 << 0 << false << false << named.data;
}

void tst_LivePacket::readsE131Data()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, name);
    QFETCH(int, priority);
    QFETCH(int, universe);
    QFETCH(int, sequence);
    QFETCH(bool, preview);
    QFETCH(bool, terminated);
    QFETCH(QByteArray, levels);
    const live::Packet packet = live::parse(datagram);
    const auto *data = std::get_if<live::E131Data>(&packet);
    // The message may be evaluated even when the check passes, so it asks which alternative is
    // held before std::get, which throws on the wrong one.
    QVERIFY2(data,
        qPrintable(std::holds_alternative<Drop>(packet) ? live::dropName(std::get<Drop>(packet))
                                                        : QStringLiteral("Art-Net")));
    QCOMPARE(QByteArray(data->name.data(), data->nameSize), name);
    QCOMPARE(data->priority, priority);
    QCOMPARE(data->universe, universe);
    QCOMPARE(int(data->sequence), sequence);
    QCOMPARE(data->preview, preview);
    QCOMPARE(data->terminated, terminated);
    // `count` covers the levels alone: three slots give 3, without the start code that the
    // packet's own value count includes.
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(data->levels.values.data()), data->levels.count),
        levels);
    // No row sets a cid, so a freshly built packet has the expected one.
    QCOMPARE(data->cid, E131().cid);
}

void tst_LivePacket::readsArtDmx_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("portAddress");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QByteArray>("levels");

    const Art full {0, 0, 14, livetest::levelsAt(1, 1, 2, 3)};
    QTest::newRow("full-universe-0") << full.bytes() << 0 << 0 << full.data;
    const Art last {32767, 255, 14, "\x01\x02"};
    QTest::newRow("last-port-address") << last.bytes() << 32767 << 255 << last.data;
    const Art net {0x0105, 7, 14, "\x09\x08\x07\x06"};
    // The high byte of the port address is the net and the low byte the sub-uni: 0x0105 is net 1,
    // sub-uni 5, and must be read as 261. The net has seven bits, which makes 32767 the last
    // address.
    QTest::newRow("net-and-sub-uni") << net.bytes() << 0x0105 << 7 << net.data;
    const Art odd {3, 1, 14, "\x09"};
    QTest::newRow("odd-length") << odd.bytes() << 3 << 1 << odd.data;
    const Art later {3, 1, 15, "\x09\x01"};
    // Version 14 is the lowest taken: 15 passes here, while 13 is refused above.
    QTest::newRow("later-version") << later.bytes() << 3 << 1 << later.data;
}

void tst_LivePacket::readsArtDmx()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, portAddress);
    QFETCH(int, sequence);
    QFETCH(QByteArray, levels);
    const live::Packet packet = live::parse(datagram);
    const auto *data = std::get_if<live::ArtDmx>(&packet);
    QVERIFY2(data,
        qPrintable(std::holds_alternative<Drop>(packet) ? live::dropName(std::get<Drop>(packet))
                                                        : QStringLiteral("E1.31")));
    QCOMPARE(data->portAddress, portAddress);
    QCOMPARE(int(data->sequence), sequence);
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(data->levels.values.data()), data->levels.count),
        levels);
}

// The packets of the npm libraries sacn and artnet, as tests/live-sender/capture.js saved them.
void tst_LivePacket::takesARealSendersPackets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("universe");
    QTest::addColumn<QByteArray>("first");
    const auto row = [](const char *name, int universe, const QByteArray &first) {
        // The row's name is also the file's name, appended to the directory that the build gives
        // as a string literal.
        QTest::newRow(name) << QStringLiteral(LAMP_LIVE_SEEDS "/") + QLatin1String(name) << universe
                            << first;
    };
    // The explicit size keeps the zero byte, at which a plain string literal would end.
    row("e131-0.bin", 1, QByteArray("\xff\x80\x00", 3));
    row("e131-1.bin", 1, QByteArray("\xff\x7f\x40", 3)); // the library's 0-100 scale
    row("e131-2.bin", 63999, QByteArray(3, '\0'));
    row("artnet-3.bin", 0, QByteArray("\x0a\x14\x1e", 3));
    row("artnet-4.bin", 258, QByteArray(3, '\0'));
    row("artnet-5.bin", 32767, QByteArray("\xff\x00", 2));
}

void tst_LivePacket::takesARealSendersPackets()
{
    QFETCH(QString, file);
    QFETCH(int, universe);
    QFETCH(QByteArray, first);
    QFile seed(file);
    QVERIFY2(seed.open(QIODevice::ReadOnly), qPrintable(seed.errorString()));
    const live::Packet packet = live::parse(seed.readAll());
    QVERIFY2(!std::holds_alternative<Drop>(packet),
        qPrintable(std::holds_alternative<Drop>(packet) ? live::dropName(std::get<Drop>(packet))
                                                        : QString()));
    // With Drop ruled out above, a packet that is not E131Data must be ArtDmx. The reference
    // points into `packet`, so `packet` has to outlive it.
    const live::Levels &levels = std::holds_alternative<live::E131Data>(packet)
        ? std::get<live::E131Data>(packet).levels
        : std::get<live::ArtDmx>(packet).levels;
    QCOMPARE(std::holds_alternative<live::E131Data>(packet)
            ? std::get<live::E131Data>(packet).universe
            : std::get<live::ArtDmx>(packet).portAddress,
        universe);
    // Only the leading levels are compared. Should the packet hold fewer than `first`, the shorter
    // array differs and the check fails without reading past the count.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(levels.values.data()),
                 std::min<int>(levels.count, int(first.size()))),
        first);
}

QTEST_GUILESS_MAIN(tst_LivePacket)
#include "tst_livepacket.moc"
