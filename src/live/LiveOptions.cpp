// SPDX-License-Identifier: MIT
#include "live/LiveOptions.h"

#include <QCoreApplication>

#include <algorithm>
#include <tuple>

namespace live {

namespace {

// Turns the live options of a command line into checked LiveReceiver::Options, or into a
// translated sentence saying what is wrong. CommandLine registers its options with the parser when
// it is built, and read later asks the parser for their values, so the parsing has to happen
// between the two. Universes and addresses go through parsePort, which like read checks its
// numbers with wholeNumber. The first bad value ends the reading; the caller gets the sentence and
// nothing is printed here.
QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// A whole number written in digits alone, within the bounds; none otherwise (signs, blanks,
// 0x and exponents are not numbers a user means).
std::optional<qint64> wholeNumber(const QString &text, qint64 lowest, qint64 highest)
{
    // Nine digits reach at most 999,999,999, which fits an int, so toLongLong cannot overflow and
    // the callers' casts to int lose nothing. Leading zeros count as digits: 0000000001 is
    // refused.
    constexpr int kMostDigits = 9;
    if (text.isEmpty() || text.size() > kMostDigits
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

std::variant<Port, QString> parsePort(
    const QString &name, const QString &text, int lowest, int highest)
{
    const QString universe = text.section(u':', 0, 0);
    // Takes all that follows the first colon, so "1:2:3" gives "2:3", which wholeNumber refuses
    // for its colon.
    const QString address = text.section(u':', 1);
    // The user's text is filled in last, since a %1 typed in it would otherwise be replaced by a
    // later arg.
    const auto refused = [&] {
        return tr("%1 takes UNIVERSE[:ADDRESS], the universe from %2 to %3 and the lamp's first "
                  "channel from 1 to %4, not \"%5\"")
            .arg(name)
            .arg(lowest)
            .arg(highest)
            .arg(kLastAddress)
            .arg(text);
    };
    const std::optional<qint64> number = wholeNumber(universe, lowest, highest);
    if (!number)
        return refused();
    Port port {int(*number), 1};
    // Looks for the colon and not for an address, so "7" means channel 1 while "7:" is refused for
    // its empty address.
    if (text.contains(u':')) {
        const std::optional<qint64> first = wholeNumber(address, 1, kLastAddress);
        if (!first)
            return refused();
        port.address = int(*first);
    }
    return port;
}

CommandLine::CommandLine(QCommandLineParser &parser)
    : e131(QStringLiteral("e131"),
        tr("Drive the lamp live from E1.31 (sACN) universe UNIVERSE (1 to 63999), its "
           "channels 1 to 3 at ADDRESS to ADDRESS+2 (ADDRESS 1 to 510, default 1): its "
           "multicast group and unicast on UDP 5568. The pattern plays on beneath."),
        QStringLiteral("UNIVERSE[:ADDRESS]"))
    , artnet(QStringLiteral("artnet"),
          tr("Drive the lamp live from Art-Net port address UNIVERSE (0 to 32767) on UDP 6454, "
             "as --e131."),
          QStringLiteral("UNIVERSE[:ADDRESS]"))
    , address(QStringLiteral("live-address"),
          tr("Listen for --e131 and --artnet on the address ADDR alone (default: all, and the "
             "universe's multicast group); bound to one address, only what is sent to it is "
             "taken."),
          QStringLiteral("ADDR"))
    , timeout(QStringLiteral("live-timeout"),
          tr("A source that sends nothing for MS milliseconds has ended (%1 to %2; default "
             "%3).")
              .arg(kShortestTimeout.count())
              .arg(kLongestTimeout.count())
              .arg(kDefaultTimeout.count()),
          QStringLiteral("MS"))
    , onLoss(QStringLiteral("on-loss"),
          tr("When the last source ends: pattern (the pattern again, at the frame it is at; the "
             "default), hold (the last levels) or dark (all off)."),
          QStringLiteral("pattern|hold|dark"))
{
    parser.addOptions({e131, artnet, address, timeout, onLoss});
}

std::variant<std::optional<LiveReceiver::Options>, QString> CommandLine::read(
    const QCommandLineParser &parser) const
{
    const bool listens = parser.isSet(e131) || parser.isSet(artnet);
    // An option that would have no effect is refused instead of ignored: --on-loss hold alone
    // gives "--on-loss needs --e131 or --artnet".
    for (const QCommandLineOption *option : {&address, &timeout, &onLoss}) {
        if (parser.isSet(*option) && !listens)
            return tr("--%1 needs --e131 or --artnet").arg(option->names().constFirst());
    }
    if (!listens)
        return std::optional<LiveReceiver::Options>();
    LiveReceiver::Options options;
    // Each row joins an option to its range and to the field it fills, so both protocols share one
    // set of checks. Universe 0 is thus refused for --e131 and taken for --artnet.
    for (const auto &[option, lowest, highest, port] :
        {std::tuple {&e131, kLowestUniverse, kHighestUniverse, &options.e131},
            std::tuple {&artnet, 0, kHighestPortAddress, &options.artnet}}) {
        if (!parser.isSet(*option))
            continue;
        const QStringList given = parser.values(*option);
        // value() would return only the last of several, so the count is checked first.
        if (given.size() > 1)
            return tr("--%1 is given once").arg(option->names().constFirst());
        std::variant<Port, QString> read
            = parsePort("--" + option->names().constFirst(), given.constFirst(), lowest, highest);
        if (const QString *why = std::get_if<QString>(&read))
            return *why;
        *port = std::get<Port>(read);
    }
    if (parser.isSet(address)) {
        const QString text = parser.value(address);
        QHostAddress bound;
        // setAddress reads only literal addresses, so a host name is refused too. Whether the
        // address belongs to this box shows later, when LiveReceiver::start binds to it.
        if (!bound.setAddress(text) || bound.isMulticast())
            return tr("--live-address takes an IP address of this box, not \"%1\"").arg(text);
        options.address = bound;
    }
    if (parser.isSet(timeout)) {
        const QString text = parser.value(timeout);
        const std::optional<qint64> ms
            = wholeNumber(text, kShortestTimeout.count(), kLongestTimeout.count());
        if (!ms)
            return tr("--live-timeout takes whole milliseconds from %1 to %2, not \"%3\"")
                .arg(kShortestTimeout.count())
                .arg(kLongestTimeout.count())
                .arg(text);
        options.timeout = std::chrono::milliseconds(*ms);
    }
    if (parser.isSet(onLoss)) {
        const QString text = parser.value(onLoss);
        // The match is exact, so "Hold" is refused. Without the option, the default in Options
        // stands.
        if (text == QLatin1StringView("pattern"))
            options.onLoss = OnLoss::Pattern;
        else if (text == QLatin1StringView("hold"))
            options.onLoss = OnLoss::Hold;
        else if (text == QLatin1StringView("dark"))
            options.onLoss = OnLoss::Dark;
        else
            return tr("--on-loss takes pattern, hold or dark, not \"%1\"").arg(text);
    }
    return std::optional<LiveReceiver::Options>(std::move(options));
}

} // namespace live
