// SPDX-License-Identifier: MIT
// lamp-ctl: steers a running lamp-play through its control socket: asks what it plays, pauses,
// resumes, stops, switches the pattern, steps through its list and sets the output levels.
#include "ControlClient.h"
#include "StatusLine.h"
#include "control/ControlProtocol.h"
#include "platform/Messages.h"
#include "playback/Fades.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Turns the command words into one JSON request, finds the player's socket and prints what comes
// back. makeRequest() settles the whole command line before a connection is tried, so a mistake in
// it reaches no player. main() then picks the sockets: with --all each lamp found is asked in
// turn, otherwise the first socket that accepts gets the request. ask() does the exchange over a
// connected ControlClient and, for watch, stays to print events. The codes below are the exit
// status, and with --all the largest one wins.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kBadCommandLine = 2;
constexpr int kNoPlayer = 3;

// A play reads the whole file before it answers; a large one takes seconds.
constexpr std::chrono::seconds kPatience {60};
constexpr std::chrono::seconds kLongestPatience {24 * 3600};

QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// Every line carries what the player sent (file names, devices, reasons): shown, never obeyed
// by the terminal.
void printLine(std::FILE *to, const QString &line)
{
    // A failed write to the terminal is not checked: there is nowhere left to tell it.
    (void)std::fprintf(to, "%s\n", qPrintable(platform::printable(line)));
    (void)std::fflush(to);
}

// Where the box's units keep their runtime folders, each with its lamp's socket: /run, or
// another for a layout of one's own.
QString runtimeFolder()
{
    // Unset and empty are treated alike: both give /run.
    const QString folder = qEnvironmentVariable("LAMP_CONTROL_DIR");
    return folder.isEmpty() ? QStringLiteral("/run") : folder;
}

// The socket of the plain unit (no name) or of the unit lamp-play@name.
QString unitSocket(const QString &name = {})
{
    // The name is joined with a dash, so "desk" gives /run/lamp-play-desk/control and no name
    // gives /run/lamp-play/control.
    const QString unit = name.isEmpty() ? QStringLiteral("lamp-play") : "lamp-play-" + name;
    return QStringLiteral("%1/%2/control").arg(runtimeFolder(), unit);
}

// The sockets to try, in order, when none is named.
QStringList usualSockets()
{
    QStringList sockets;
    // The order of these entries is the order of preference, as main() stops at the first socket
    // that accepts; an unset or empty variable adds no entry.
    if (const QString named = qEnvironmentVariable("LAMP_CONTROL"); !named.isEmpty())
        sockets << named;
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        sockets << runtime + QStringLiteral("/lamp-play.sock");
    sockets << unitSocket();
    return sockets;
}

// Every lamp of the box: the plain unit's socket as "lamp-play", each instance's by its name.
std::map<QString, QString> everyLamp()
{
    // A map keeps the lamps sorted by name, so --all prints them in the same order on each run.
    std::map<QString, QString> lamps;
    const QDir folder(runtimeFolder());
    const QString prefix = QStringLiteral("lamp-play-");
    // The folder lamp-play-desk becomes the lamp "desk" once the prefix is cut off. A folder
    // without a control entry is skipped; one that has it is listed even if nobody listens there,
    // which shows only when main() connects.
    for (const QString &unit : folder.entryList({prefix + '*'}, QDir::Dirs | QDir::NoDotAndDotDot))
        if (const QString socket = folder.filePath(unit + QStringLiteral("/control"));
            QFileInfo::exists(socket))
            lamps.emplace(unit.mid(prefix.size()), socket);
    // The pattern above ends in a dash and so does not match the plain unit's folder, which is
    // looked up by itself.
    if (QFileInfo::exists(unitSocket()))
        lamps.emplace(QStringLiteral("lamp-play"), unitSocket());
    return lamps;
}

// A file opened with this user's rights, to be handed over; closed once it is.
struct OpenFile
{
    explicit OpenFile(const QString &path)
        : fd(::open(
            QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))
    {
        // O_NONBLOCK: a FIFO under the name cannot hold the open; it is no regular file anyway.
        struct stat info
        {
        };
        if (fd < 0 || ::fstat(fd, &info) != 0)
            why = qt_error_string(errno);
        else if (!S_ISREG(info.st_mode))
            why = tr("not a regular file");
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(OpenFile &&other) noexcept : fd(std::exchange(other.fd, -1)), why(std::move(other.why))
    { }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    OpenFile &operator=(OpenFile &&) = delete;

    int fd;
    QString why; // empty when it is open and a regular file
};

struct Order
{
    control::Request request;
    bool watch = false; // prints events until stopped
};

// The request for the command words, or why they are not one; `fade` is --fade's.
std::variant<Order, QString> makeRequest(
    const QStringList &words, bool frames, const playback::Fade &fade)
{
    const QString word = words.value(0);
    const QStringList arguments = words.mid(1);
    if (word.isEmpty())
        return tr("name a command");
    const auto known = std::find_if(control::kCommands.begin(), control::kCommands.end(),
        [&word](const control::CommandInfo &info) { return info.word == word; });
    if (frames
        && (known == control::kCommands.end() || known->arguments != control::Arguments::Frames))
        return tr("--frames goes with watch");
    if (known == control::kCommands.end())
        return tr("unknown command \"%1\"").arg(word);
    if (fade && known->fading != control::Fading::Fades)
        return tr("--fade goes with %1, not with %2").arg(control::fadingCommands(), word);
    Order order;
    order.request.command = known->command;
    order.request.fade = fade;
    switch (known->arguments) {
    case control::Arguments::None:
    case control::Arguments::Frames:
        if (!arguments.isEmpty())
            return tr("%1 takes no argument").arg(word);
        order.request.frames = frames;
        order.watch = known->arguments == control::Arguments::Frames;
        break;
    case control::Arguments::Files:
        if (arguments.isEmpty())
            return tr("%1 takes one or more files").arg(word);
        // The player has a folder of its own: it gets the paths as they are from here.
        for (const QString &file : arguments)
            order.request.files.append(QFileInfo(file).absoluteFilePath());
        break;
    case control::Arguments::Level: {
        if (arguments.size() != 1)
            return tr("%1 takes one number").arg(word);
        // The player checks the range, by the rule it plays with.
        bool ok = false;
        order.request.value = arguments.constFirst().toDouble(&ok);
        if (!ok)
            return tr("%1 takes a number, not \"%2\"").arg(word, arguments.constFirst());
        break;
    }
    case control::Arguments::Colour: {
        const QString range = tr("%1 takes three whole numbers from 0 to %2, red, green and blue")
                                  .arg(word)
                                  .arg(playback::kLargestByte);
        if (arguments.size() != qsizetype(order.request.colour.size()))
            return range;
        for (qsizetype k = 0; k < arguments.size(); ++k) {
            bool ok = false;
            const double value = arguments[k].toDouble(&ok);
            const std::optional<std::uint8_t> level
                = ok ? control::colourLevel(value) : std::nullopt;
            if (!level)
                return QStringLiteral("%1, not \"%2\"").arg(range, arguments[k]);
            order.request.colour[std::size_t(k)] = *level;
        }
        break;
    }
    }
    return order;
}

// The commands as help lists them, from the protocol's table.
QString commandsHelp()
{
    constexpr qsizetype kUsageWidth = 19;
    QString help;
    for (const control::CommandInfo &info : control::kCommands) {
        const QString usage = info.usage.isEmpty()
            ? QString(info.word)
            : QStringLiteral("%1 %2").arg(info.word, info.usage);
        help += QStringLiteral("  %1%2\n").arg(usage, -kUsageWidth).arg(control::commandHelp(info));
    }
    return help;
}

// A reply or event as it came, in JSON.
QString jsonLine(const QJsonObject &reply)
{
    // JSON writes the C0 controls as \u escapes itself; DEL and C1 get them too, so that the line
    // stays the same JSON and has no control character left for printLine() to show.
    QString line;
    for (const QChar c : QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))) {
        if (platform::isControl(c))
            line += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// Sends the request to one player and prints what it answers (and, watching, its events);
// `label` goes before each line when several players answer.
int ask(ControlClient &player, const Order &order, bool json, const QString &label)
{
    const QString prefix = label.isEmpty() ? QString() : label + QStringLiteral(": ");
    // No player, or no answer of one: what is not lamp-play's is never printed as its status.
    const auto notPlayers = [&prefix](const QString &why) {
        printLine(stderr, QStringLiteral("lamp-ctl: %1%2").arg(prefix, why));
        return kNoPlayer;
    };
    control::Request request = order.request;
    request.id = 1;
    std::vector<OpenFile> files;
    if (request.command == control::Command::Play && !player.mayNameFiles()) {
        // A player of another user opens nothing for this one: each file is opened here, with
        // this user's rights, and handed over open.
        if (request.files.size() > control::kMostOpenFiles) {
            printLine(stderr,
                tr("lamp-ctl: %1lamp-play runs as another user: it takes at most %2 files a play")
                    .arg(prefix)
                    .arg(control::kMostOpenFiles));
            return kRefused;
        }
        for (const QString &name : std::as_const(request.files)) {
            files.emplace_back(name);
            if (!files.back().why.isEmpty()) {
                printLine(stderr,
                    QStringLiteral("lamp-ctl: %1%2: %3").arg(prefix, name, files.back().why));
                return kRefused;
            }
        }
        request.opened = true;
    }
    std::vector<int> descriptors;
    descriptors.reserve(files.size());
    for (const OpenFile &file : files)
        descriptors.push_back(file.fd);
    if (!player.send(control::requestLine(request), descriptors))
        return notPlayers(player.why());
    // Events come only after a subscribe's reply, so the first object is the answer.
    const std::optional<QJsonObject> answer = player.answer();
    if (!answer)
        return notPlayers(player.why());
    const auto decoded = control::decodeReply(*answer);
    if (const QString *why = std::get_if<QString>(&decoded))
        return notPlayers(*why);
    const control::Reply &reply = *std::get_if<control::Reply>(&decoded);
    if (!reply.ok) {
        if (json)
            printLine(stdout, prefix + jsonLine(*answer));
        printLine(stderr, QStringLiteral("lamp-ctl: %1%2").arg(prefix, reply.error));
        return kRefused;
    }
    printLine(stdout, prefix + (json ? jsonLine(*answer) : statusLine(reply.status)));
    if (!order.watch)
        return kDone;
    for (;;) {
        // Nothing may happen for hours: the wait ends with the player or with Ctrl-C.
        const std::optional<QJsonObject> event = player.event();
        if (!event)
            break;
        const auto read = control::decodeEvent(*event);
        if (const QString *why = std::get_if<QString>(&read))
            return notPlayers(*why);
        printLine(stdout, json ? jsonLine(*event) : eventLine(*std::get_if<control::Event>(&read)));
    }
    return notPlayers(player.why());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lamp-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Steers a running lamp-play through its control socket.\n"
           "\n"
           "Commands:\n"
           "%1"
           "\n"
           "A session:\n"
           "  $ lamp-ctl status\n"
           "  playing chaser.txt, frame 4 of 12, loop 17, brightness 100 %, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl pause\n"
           "  paused chaser.txt, frame 4 of 12, loop 17, brightness 100 %, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl brightness 50\n"
           "  paused chaser.txt, frame 4 of 12, loop 17, brightness 50 %, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl resume\n"
           "  playing chaser.txt, frame 4 of 12, loop 17, brightness 50 %, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl play blink.txt\n"
           "  playing blink.txt, brightness 50 %, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl --fade 2000 stop\n"
           "  stopped blink.txt, frame 1 of 2, loop 3, brightness 50 %, fading to 0 %, "
           "2000 ms left, /dev/ttyUSB0 open\n"
           "  $ lamp-ctl color 255 128 0\n"
           "  playing blink.txt, color 255 128 0, frame 1 of 2, loop 1, brightness 50 %, "
           "/dev/ttyUSB0 open\n"
           "\n"
           "Without --socket, --lamp or --all it tries $LAMP_CONTROL, then\n"
           "$XDG_RUNTIME_DIR/lamp-play.sock, then /run/lamp-play/control. Exit status: 0 done,\n"
           "1 the player refused (its reason on stderr), 2 the command line was not understood,\n"
           "3 no player listens, or no whole answer of a player came in time.")
            .arg(commandsHelp()));
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption socketOption(
        QStringLiteral("socket"), tr("The player's control socket."), QStringLiteral("PATH"));
    const QCommandLineOption lampOption(QStringLiteral("lamp"),
        tr("The lamp of the unit lamp-play@NAME (/run/lamp-play-NAME/control)."),
        QStringLiteral("NAME"));
    const QCommandLineOption allOption(
        QStringLiteral("all"), tr("Every lamp of this box, one line each."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"), tr("Print the player's replies as they come, in JSON."));
    const QCommandLineOption framesOption(
        QStringLiteral("frames"), tr("With watch: every frame too, at most 30 a second."));
    const QCommandLineOption fadeOption(QStringLiteral("fade"),
        tr("This change of the light fades over MS milliseconds, from 0 to %1, in place of the "
           "player's --fade-in, --fade-out or --crossfade (0: a cut); with %2.")
            .arg(playback::kLongestFade.count())
            .arg(control::fadingCommands()),
        QStringLiteral("MS"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        tr("How long a player has to answer, from connecting to its whole answer (default %1).")
            .arg(kPatience.count()),
        QStringLiteral("SECONDS"));
    parser.addOptions(
        {socketOption, lampOption, allOption, jsonOption, framesOption, fadeOption, timeoutOption});
    parser.addPositionalArgument(
        QStringLiteral("COMMAND"), tr("What to do (see above)."), QStringLiteral("COMMAND [ARGS]"));
    // What follows the command is read below: its own arguments, and options after it.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    const auto usage = [&parser](const QString &error) {
        (void)std::fprintf(stderr, "lamp-ctl: %s\n%s", qPrintable(platform::printable(error)),
            qPrintable(parser.helpText()));
        return kBadCommandLine;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // Options may follow the command too ("status --json"): after it, each word that starts with
    // two dashes is one, up to a "--", after which a file may be named so. A word with one dash
    // stays the command's ("brightness -1"), and the words are read once more with those options.
    QStringList words = parser.positionalArguments();
    if (words.size() > 1) {
        const QStringList given = QCoreApplication::arguments();
        QStringList options = given.first(given.size() - words.size());
        // A "--" before the command would make the options put after it positional.
        if (options.constLast() == QLatin1String("--"))
            options.removeLast();
        QStringList command {words.constFirst()};
        bool moved = false;
        const QStringList valued = socketOption.names() + lampOption.names() + timeoutOption.names()
            + fadeOption.names();
        for (qsizetype n = 1; n < words.size(); ++n) {
            const QString &word = words[n];
            if (word == QLatin1String("--")) {
                command += words.mid(n + 1);
                break;
            }
            if (!word.startsWith(QLatin1String("--"))) {
                command << word;
                continue;
            }
            options << word;
            moved = true;
            if (!word.contains(u'=') && valued.contains(word.mid(2)) && n + 1 < words.size())
                options << words[++n];
        }
        if (moved && !parser.parse(options))
            return usage(parser.errorText());
        words = command;
    }
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return kDone;
    }
    if (parser.isSet(versionOption))
        parser.showVersion(); // exits
    const int choices = int(parser.isSet(socketOption)) + int(parser.isSet(lampOption))
        + int(parser.isSet(allOption));
    if (choices > 1)
        return usage(tr("--socket, --lamp and --all each name the players: give one"));
    const bool frames = parser.isSet(framesOption);
    playback::Fade fade;
    if (parser.isSet(fadeOption)) {
        const QString text = parser.value(fadeOption);
        bool ok = false;
        const double ms = text.toDouble(&ok);
        if (!ok)
            return usage(tr("--fade takes a number of milliseconds, not \"%1\"").arg(text));
        const auto length = playback::fadeLength(ms);
        if (const QString *why = std::get_if<QString>(&length))
            return usage(QStringLiteral("--fade: %1").arg(*why));
        fade = std::get<std::chrono::milliseconds>(length);
    }
    const std::variant<Order, QString> made = makeRequest(words, frames, fade);
    if (const QString *why = std::get_if<QString>(&made))
        return usage(*why);
    const Order &order = *std::get_if<Order>(&made);
    const bool json = parser.isSet(jsonOption);
    std::chrono::milliseconds patience = kPatience;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        const double seconds = parser.value(timeoutOption).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > kLongestPatience.count())
            return usage(tr("--timeout takes a number of seconds above 0, up to %1")
                             .arg(kLongestPatience.count()));
        patience = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
    }

    if (parser.isSet(allOption)) {
        if (order.watch)
            return usage(tr("watch follows one player: name it with --socket or --lamp"));
        const std::map<QString, QString> lamps = everyLamp();
        if (lamps.empty()) {
            printLine(stderr, tr("lamp-ctl: no lamp-play listens in %1").arg(runtimeFolder()));
            return kNoPlayer;
        }
        // Each lamp answers for itself; the worst answer is the status.
        int status = kDone;
        for (const auto &[name, path] : lamps) {
            ControlClient player;
            int answer = kNoPlayer;
            if (player.connectTo(path, patience))
                answer = ask(player, order, json, name);
            else if (player.denied())
                printLine(stderr, QStringLiteral("lamp-ctl: %1: %2").arg(name, player.why()));
            else
                printLine(stderr,
                    QStringLiteral("lamp-ctl: %1: %2 (%3)")
                        .arg(name, tr("no lamp-play listens"), player.why()));
            status = std::max(status, answer);
        }
        return status;
    }

    QStringList sockets;
    if (parser.isSet(socketOption)) {
        sockets << parser.value(socketOption);
    } else if (parser.isSet(lampOption)) {
        const QString name = parser.value(lampOption);
        if (name.isEmpty() || name.contains('/') || name.startsWith('.'))
            return usage(tr("--lamp takes the name of a lamp-play@NAME unit"));
        sockets << unitSocket(name);
    } else {
        sockets = usualSockets();
    }
    QStringList tried;
    QString denied; // a player may listen there, but not for this user
    for (const QString &path : sockets) {
        ControlClient player;
        if (player.connectTo(path, patience))
            return ask(player, order, json, {});
        if (player.denied() && denied.isEmpty())
            denied = player.why();
        tried << QStringLiteral("%1 (%2)").arg(path, player.why());
    }
    if (!denied.isEmpty())
        printLine(stderr, QStringLiteral("lamp-ctl: %1").arg(denied));
    else
        printLine(stderr, tr("lamp-ctl: no lamp-play listens; tried %1").arg(tried.join(", ")));
    return kNoPlayer;
}
