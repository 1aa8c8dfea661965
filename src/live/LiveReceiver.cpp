// SPDX-License-Identifier: MIT
// The receiver of the lighting network's packets: its sockets, its turns, its timers.
#include "live/LiveReceiver.h"

#include <QCoreApplication>

#include <algorithm>

namespace live {

namespace {

// Takes lighting packets from two UDP sockets and turns them into the levels the lamp should show.
// After start, readTurn reads datagrams, has them parsed and gives the results to the arbiter;
// update then derives the mode and the wanted levels from the arbiter's output, and showNow emits
// them. Three single-shot timers carry on between packets: nextTurn for datagrams left over,
// expiry for sources that fall silent, throttle for levels that come too soon after the last.
// Whatever changes the arbiter must be followed by update and armExpiry.
constexpr pattern::FrameBytes kDark {};

// Qt keeps the IPv4, IPv6 and dual-stack wildcards as three distinct values, so each is compared.
// The answer decides port sharing, the multicast join and the wording of messages.
bool allAddresses(const QHostAddress &address)
{
    return address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6)
        || address == QHostAddress(QHostAddress::Any);
}

// E1.31's multicast group of a universe: 239.255, then the universe's two bytes.
QHostAddress groupOf(int universe)
{
    constexpr quint32 kGroupBase = (239U << 24) | (255U << 16);
    return QHostAddress(kGroupBase | quint32(universe));
}

} // namespace

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Pattern:
        return QStringLiteral("pattern");
    case Mode::Live:
        return QStringLiteral("live");
    case Mode::Held:
        return QStringLiteral("held");
    case Mode::Dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("pattern");
}

QString describe(const SourceChange &change, std::chrono::milliseconds timeout)
{
    const SourceStatus &source = change.source;
    QString who;
    if (source.protocol == Protocol::E131)
        who = QCoreApplication::translate(
            "live", "E1.31 source \"%1\" (CID %2, universe %3, priority %4)")
                  .arg(source.name, source.id)
                  .arg(source.universe)
                  .arg(source.priority);
    else
        who = QCoreApplication::translate("live", "Art-Net source %1 (port address %2)")
                  .arg(source.id)
                  .arg(source.universe);
    switch (change.why) {
    case SourceChange::Why::FirstPacket:
        return QCoreApplication::translate("live", "live: %1 began").arg(who);
    case SourceChange::Why::Terminated:
        return QCoreApplication::translate("live", "live: %1 ended: stream terminated").arg(who);
    case SourceChange::Why::TimedOut:
        break;
    }
    return QCoreApplication::translate("live", "live: %1 ended: nothing for %2 ms")
        .arg(who)
        .arg(timeout.count());
}

// The arbiter is built from settings because options has been moved from by then, so settings must
// stay declared before arbiter.
LiveReceiver::LiveReceiver(Options options, QObject *parent)
    : QObject(parent)
    , settings(std::move(options))
    , arbiter({settings.e131, settings.artnet, settings.timeout})
    , e131Socket(this)
    , artNetSocket(this)
    , nextTurn(this)
    , expiry(this)
    , throttle(this)
{
    nextTurn.setSingleShot(true);
    nextTurn.setInterval(0);
    expiry.setSingleShot(true);
    // Qt's default coarse timers may be off by 5 percent, which is 50 ms in a second.
    expiry.setTimerType(Qt::PreciseTimer);
    throttle.setSingleShot(true);
    throttle.setTimerType(Qt::PreciseTimer);
    connect(&nextTurn, &QTimer::timeout, this, &LiveReceiver::readTurn);
    connect(&expiry, &QTimer::timeout, this, &LiveReceiver::expireNow);
    connect(&throttle, &QTimer::timeout, this, &LiveReceiver::showNow);
    connect(&e131Socket, &QUdpSocket::readyRead, this, &LiveReceiver::readTurn);
    connect(&artNetSocket, &QUdpSocket::readyRead, this, &LiveReceiver::readTurn);
}

LiveReceiver::~LiveReceiver() = default;

QString LiveReceiver::bind(QUdpSocket &socket, std::uint16_t port, const QString &protocol)
{
    // Bound to all addresses the port is shared, as multicast is, with any other receiver on
    // the box; bound to one, it is this player's alone, so a second one is refused rather than
    // given some of the packets.
    const bool all = allAddresses(settings.address);
    const QAbstractSocket::BindMode mode = all
        ? QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint
        : QAbstractSocket::DontShareAddress;
    if (!socket.bind(settings.address, port, mode))
        return QCoreApplication::translate("live", "cannot listen for %1 on %2 port %3: %4")
            .arg(protocol, all ? QStringLiteral("all addresses") : settings.address.toString())
            .arg(port)
            .arg(socket.errorString());
    return {};
}

// Returns an empty string once listening, else the reason from the first bind that fails. Notices
// are emitted during the call, so connect to them beforehand.
QString LiveReceiver::start()
{
    if (settings.e131) {
        if (QString why = bind(e131Socket, kE131Port, QStringLiteral("E1.31")); !why.isEmpty())
            return why;
        // A socket bound to one address takes no multicast: only what is sent to that address.
        if (allAddresses(settings.address)) {
            const QHostAddress group = groupOf(settings.e131->universe);
            if (!e131Socket.joinMulticastGroup(group))
                Q_EMIT notice(QCoreApplication::translate("live",
                    "live: cannot join %1, the multicast group of universe %2 (%3): taking what "
                    "is sent to this box alone")
                                  .arg(group.toString())
                                  .arg(settings.e131->universe)
                                  .arg(e131Socket.errorString()));
        }
    }
    if (settings.artnet) {
        if (QString why = bind(artNetSocket, kArtNetPort, QStringLiteral("Art-Net"));
            !why.isEmpty())
            return why;
    }
    const QString where = allAddresses(settings.address)
        ? QCoreApplication::translate("live", "all addresses")
        : settings.address.toString();
    const auto channels = [](const Port &port) {
        return QCoreApplication::translate("live", "channels %1 to %2")
            .arg(port.address)
            .arg(port.address + int(pattern::kChannels) - 1);
    };
    // Announced only after both binds, so nothing is said to be listening when start fails.
    if (settings.e131)
        Q_EMIT notice(QCoreApplication::translate(
            "live", "live: listening for E1.31 universe %1 (%2) on %3 port %4")
                          .arg(settings.e131->universe)
                          .arg(channels(*settings.e131), where)
                          .arg(kE131Port));
    if (settings.artnet)
        Q_EMIT notice(QCoreApplication::translate(
            "live", "live: listening for Art-Net port address %1 (%2) on %3 port %4")
                          .arg(settings.artnet->universe)
                          .arg(channels(*settings.artnet), where)
                          .arg(kArtNetPort));
    return {};
}

void LiveReceiver::readTurn()
{
    // One budget for both sockets bounds the time a flood of packets can keep the event loop from
    // other work.
    int budget = kMostDatagramsATurn;
    for (QUdpSocket *socket : {&e131Socket, &artNetSocket}) {
        while (budget > 0 && socket->hasPendingDatagrams()) {
            --budget;
            QHostAddress sender;
            // A longer datagram is cut to the buffer's size, so the buffer must exceed
            // kLargestPacket for parse to see that one is too long.
            const qint64 size
                = socket->readDatagram(datagram.data(), qint64(datagram.size()), &sender);
            if (size < 0)
                break;
            if (sender != lastSender) {
                lastSender = sender;
                lastSenderText = sender.toString();
            }
            // Refused datagrams go to the arbiter too, as a Drop.
            tell(arbiter.take(parse(QByteArrayView(datagram.data(), size)), lastSenderText,
                std::chrono::steady_clock::now()));
        }
    }
    // readyRead need not come again for datagrams already waiting, so the zero timer resumes the
    // reading after other events have had their turn.
    if (e131Socket.hasPendingDatagrams() || artNetSocket.hasPendingDatagrams())
        nextTurn.start();
    update();
    armExpiry();
}

// Only marks the change for the status; the update that follows emits one statusChanged however
// many sources changed.
void LiveReceiver::tell(const std::vector<SourceChange> &changes)
{
    for (const SourceChange &change : changes) {
        sourcesChanged = true;
        Q_EMIT sourceChanged(change);
    }
}

void LiveReceiver::expireNow()
{
    tell(arbiter.expire(std::chrono::steady_clock::now()));
    update();
    armExpiry();
}

void LiveReceiver::armExpiry()
{
    const std::optional<TimePoint> next = arbiter.nextExpiry();
    if (!next) {
        expiry.stop();
        return;
    }
    // Rounded up: with 2.3 ms left, a 2 ms timer would fire before the deadline and find nothing
    // to expire.
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    // A deadline already past gives a negative rest, which a timer cannot take; 0 expires it on
    // the next pass of the event loop.
    expiry.start(std::max(left, std::chrono::milliseconds(0)));
}

void LiveReceiver::update()
{
    const Mode was = mode;
    if (const std::optional<pattern::FrameBytes> levels = arbiter.output()) {
        mode = Mode::Live;
        wanted = levels;
    } else if (mode == Mode::Live) {
        // Reached only on the step out of Live, so the loss is handled and announced once, not at
        // each later update.
        switch (settings.onLoss) {
        case OnLoss::Pattern:
            mode = Mode::Pattern;
            // No levels at all stands for the pattern, unlike kDark, which is levels of 0.
            wanted.reset();
            Q_EMIT notice(QCoreApplication::translate(
                "live", "live: no source sends; the pattern plays again"));
            break;
        case OnLoss::Hold:
            // wanted stays as it is, so a last change still waiting on the throttle goes out.
            mode = Mode::Held;
            Q_EMIT notice(QCoreApplication::translate(
                "live", "live: no source sends; holding the last levels"));
            break;
        case OnLoss::Dark:
            mode = Mode::Dark;
            wanted = kDark;
            Q_EMIT notice(
                QCoreApplication::translate("live", "live: no source sends; the lamps are dark"));
            break;
        }
    }
    if (sourcesChanged || mode != was) {
        sourcesChanged = false;
        Q_EMIT statusChanged();
    }
    // A running throttle will send whatever is wanted when it fires, so levels replaced in the
    // meantime are skipped.
    if (wanted == told || throttle.isActive())
        return;
    // If the interval were 20 ms and 12.4 ms had passed, the 7.6 ms left would become 8, never
    // less than the interval.
    const auto since = std::chrono::steady_clock::now() - lastTold;
    if (since >= kLeastInterval)
        showNow();
    else
        throttle.start(std::chrono::ceil<std::chrono::milliseconds>(kLeastInterval - since));
}

void LiveReceiver::showNow()
{
    // The levels may have returned to those last told while the throttle ran.
    if (wanted == told)
        return;
    // Recorded before the signal, so a slot that leads back into update finds the new state and
    // does not emit it twice.
    told = wanted;
    lastTold = std::chrono::steady_clock::now();
    Q_EMIT show(told);
}

LiveStatus LiveReceiver::status() const
{
    return {mode, arbiter.driving(), arbiter.sourceCount(), arbiter.taken(), arbiter.drops()};
}

} // namespace live
