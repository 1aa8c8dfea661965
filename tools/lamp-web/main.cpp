// SPDX-License-Identifier: MIT
// lamp-web: the box's lamps from a phone. Bridges the players' control sockets to a page, a REST
// API and a live WebSocket, for whoever holds the token; plays nothing itself.
#include "control/ControlSockets.h"
#include "platform/Messages.h"
#include "platform/QuitSignals.h"
#include "web/LampSet.h"
#include "web/WebAccess.h"
#include "web/WebServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>
#include <qrencode.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace {

// Doubles as the exit status for every command line that usage() turns down, apart from 1, which
// stands for a sound command line that could not be carried out.
constexpr int kBadCommandLine = 2;
constexpr int kCannotServe = 1;
constexpr quint16 kDefaultPort = 8420;

// The context is fixed to "main" because free functions have no class to take one from. It passes
// no count, so the one text with a plural, the lamp count in main(), calls translate() itself.
QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// The newline is added after printable() has run, so the line's end does not depend on what that
// does to the message.
void say(const QString &message)
{
    platform::writeMessage("lamp-web: " + platform::printable(message).toLocal8Bit() + '\n');
}

// What readCommandLine() hands to main(). main() keeps it alive until the event loop ends, since
// the SIGHUP handler refers to it.
struct Settings
{
    web::WebServer::Options server;
    std::map<QString, QString> sockets; // --socket NAME=PATH; empty: the box's players
    // Kept beside the token already read from it, because SIGHUP reads the same file again.
    QString tokenFile;
    bool printUrl = false;
    bool qr = false;
};

// ADDR:PORT, the address a literal one ([...] for IPv6).
std::optional<std::pair<QHostAddress, quint16>> listenAddress(const QString &text)
{
    // The last colon parts address from port, as an IPv6 address has colons of its own:
    // "[::1]:8420" splits at index 5 into "[::1]" and "8420".
    const qsizetype colon = text.lastIndexOf(u':');
    // Turns down a text with no colon (-1) and one with nothing before it (0), such as ":8420".
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    // The brackets go, as QHostAddress wants a bare address. A colon left in an unbracketed host
    // is refused: "::1:8420" could be an address and a port or one longer address.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    const QHostAddress address(host);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // A host name gives a null address, since QHostAddress parses literals and looks nothing up.
    // The range is tested while the port is still a uint: cast first, 65536 would wrap to 0 and
    // pass.
    if (address.isNull() || !ok || port > 0xffff)
        return std::nullopt;
    return std::pair(address, quint16(port));
}

// Gives either complete settings or an exit status. The status may be 0, after --help, so the
// caller must ask which of the two it holds and not whether the number is zero. The token and the
// TLS files are read here too, so bad ones end the program before any socket is opened.
std::variant<Settings, int> readCommandLine()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Serves the box's lamps to a browser: a page for a phone, a REST API and a WebSocket of "
           "live events, over the players' control sockets. Every request needs the token."));
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        tr("Listen on ADDR:PORT (default 127.0.0.1:%1; 0.0.0.0:%1 for the phones of the LAN, "
           "[::1]:%1 for IPv6).")
            .arg(kDefaultPort),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption tokenOption(QStringLiteral("token-file"),
        tr("Read the token from FILE, its first line (default: $CREDENTIALS_DIRECTORY/token, as "
           "systemd's LoadCredential= hands it over)."),
        QStringLiteral("FILE"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
        tr("Serve the player whose control socket is PATH as the lamp NAME (repeatable; "
           "default: every lamp of the box, as lamp-ctl --all finds them)."),
        QStringLiteral("NAME=PATH"));
    const QCommandLineOption hostOption(QStringLiteral("host"),
        tr("Answer requests addressed to NAME too (repeatable; addresses, localhost and this "
           "box's host name are always answered)."),
        QStringLiteral("NAME"));
    const QCommandLineOption printOption(
        QStringLiteral("print-url"), tr("Print the page's address with the token, and exit."));
    const QCommandLineOption qrOption(QStringLiteral("qr"),
        tr("Print the same address as a QR code for a phone's camera, and exit."));
    const QCommandLineOption certOption(QStringLiteral("tls-cert"),
        tr("Serve HTTPS with the certificate (PEM) in FILE; needs --tls-key."),
        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"),
        tr("The certificate's private key (PEM)."), QStringLiteral("FILE"));
    parser.addOptions({listenOption, tokenOption, socketOption, hostOption, printOption, qrOption,
        certOption, keyOption});

    // Prints the error with the whole help text on standard error and returns the status, so that
    // each check below can report and leave in one statement.
    const auto usage = [&parser](const QString &error) {
        (void)std::fprintf(stderr, "lamp-web: %s\n%s", qPrintable(platform::printable(error)),
            qPrintable(parser.helpText()));
        return kBadCommandLine;
    };
    // parse() only reports an error, where process() would print it and exit by itself; this way
    // the message and the status stay with usage().
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // Answered before the checks below, so that --help works without a token file.
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOption))
        parser.showVersion(); // exits
    if (!parser.positionalArguments().isEmpty())
        return usage(tr("lamp-web takes no arguments"));

    Settings settings;
    // A reference into settings, so what is set through it leaves with the settings returned at
    // the end.
    web::WebServer::Options &server = settings.server;
    server.port = kDefaultPort;
    if (parser.isSet(listenOption)) {
        const auto address = listenAddress(parser.value(listenOption));
        if (!address)
            return usage(tr("--listen takes ADDR:PORT, an address and a port, not \"%1\"")
                             .arg(parser.value(listenOption)));
        // Both are replaced together; without --listen the address keeps the default that Options
        // gives it.
        std::tie(server.address, server.port) = *address;
    }
    for (const QString &given : parser.values(socketOption)) {
        // The first equals sign parts name from path, so a path may hold more of them:
        // "desk=/run/a=b" is the lamp "desk" at "/run/a=b".
        const qsizetype equals = given.indexOf(u'=');
        const QString name = given.left(equals);
        // Catches a missing equals sign (-1), an empty name (0) and an empty path (the sign is the
        // last character).
        if (equals <= 0 || equals == given.size() - 1)
            return usage(tr("--socket takes NAME=PATH, not \"%1\"").arg(given));
        // A lamp's name is a part of the API's paths.
        if (QUrl::toPercentEncoding(name) != name.toUtf8())
            return usage(
                tr("--socket: a lamp's name is letters, digits and - _ . ~, not \"%1\"").arg(name));
        // emplace() keeps the first entry and reports false for a name already there, so a
        // repeated name is an error and not a silent replacement.
        if (!settings.sockets.emplace(name, given.mid(equals + 1)).second)
            return usage(tr("--socket: the lamp %1 is named twice").arg(name));
    }
    server.hostNames = parser.values(hostOption);

    QString tokenFile = parser.value(tokenOption);
    // An explicit --token-file wins; the environment is asked only when the option is absent or
    // empty.
    if (tokenFile.isEmpty() && !qEnvironmentVariable("CREDENTIALS_DIRECTORY").isEmpty())
        tokenFile = qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QStringLiteral("/token");
    if (tokenFile.isEmpty())
        return usage(tr("name the token's file with --token-file FILE"));
    settings.tokenFile = tokenFile;
    // Read even for --print-url and --qr, since the address they print carries the token. The
    // variant holds the token, or a text saying why there is none.
    std::variant<QByteArray, QString> token = web::readToken(tokenFile);
    if (const QString *why = std::get_if<QString>(&token)) {
        say(*why);
        return kCannotServe;
    }
    server.token = std::get<QByteArray>(std::move(token));

    // Unequal means that just one of the two was given; past this line, testing either option
    // stands for both.
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return usage(tr("--tls-cert and --tls-key go together"));
    if (parser.isSet(certOption)) {
        QFile cert(parser.value(certOption));
        QFile key(parser.value(keyOption));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            // The test above stops at the first failure, so an open certificate means that the key
            // failed, and a closed one that the key was never tried.
            say(tr("cannot read the certificate or its key: %1")
                    .arg(cert.isOpen() ? key.errorString() : cert.errorString()));
            return kCannotServe;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&cert);
        // Read into memory because the key may be parsed twice, and a second read of the file
        // would start at its end.
        const QByteArray pem = key.readAll();
        // QSslKey has to be told the algorithm, so RSA is tried first and elliptic curve after it.
        // A key that is neither stays null and is refused below.
        QSslKey privateKey(pem, QSsl::Rsa);
        if (privateKey.isNull())
            privateKey = QSslKey(pem, QSsl::Ec);
        if (chain.isEmpty() || privateKey.isNull()) {
            say(tr("%1 holds no PEM certificate, or %2 no PEM key")
                    .arg(cert.fileName(), key.fileName()));
            return kCannotServe;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The whole chain is set, not just the first certificate, so that intermediates in the
        // file reach the browser too.
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(privateKey);
        // On a server the peer is the browser, which is not asked for a certificate of its own;
        // the token is what identifies it.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.tls = tls;
    }
    settings.printUrl = parser.isSet(printOption);
    settings.qr = parser.isSet(qrOption);
    return settings;
}

// The page's address for a phone: the address listened on, or, listening on every one, this
// box's first address on its network; the token in the fragment, which no browser sends.
QString pageUrl(const web::WebServer::Options &server)
{
    QHostAddress address = server.address;
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4
        || address == QHostAddress::AnyIPv6) {
        // Stands if the loop finds nothing, as on a box with no network: the address then opens on
        // this box only.
        address = QHostAddress::LocalHost;
        for (const QHostAddress &candidate : QNetworkInterface::allAddresses()) {
            if (!candidate.isLoopback() && candidate.protocol() == QAbstractSocket::IPv4Protocol
                && !candidate.isLinkLocal()) {
                address = candidate;
                break;
            }
        }
    }
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    // The token goes in last: each arg() searches the text built so far, so a percent sign and
    // digit inside a token put in earlier could be taken for a place marker.
    return QStringLiteral("%1://%2:%3/#token=%4")
        .arg(server.tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(server.port)
        .arg(QString::fromLatin1(server.token));
}

// The address as a QR code in half blocks, two rows of modules a line, light modules drawn (as
// a dark terminal shows them) with a quiet zone around.
int printQr(const QString &url)
{
    const QByteArray text = url.toUtf8();
    // The code is freed by the library's own function on each way out. Version 0 lets the library
    // pick a size that fits, and the final 1 keeps upper and lower case apart, which a token
    // needs.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        say(tr("cannot make a QR code of the address"));
        return kCannotServe;
    }
    constexpr int kQuiet = 2;
    const int width = code->width;
    // Only the lowest bit of a module's byte tells its colour; the others are the library's own
    // marks. Anywhere outside the code counts as light, which is what draws the quiet zone.
    const auto dark = [&code, width](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < width
            && (code->data[size_t(y) * size_t(width) + size_t(x)] & 1) != 0;
    };
    QString out;
    // Each step takes two rows. A code 21 modules wide has 25 rows with its quiet zone, so 13
    // lines are printed; the last covers rows 22 and 23, both outside the code and so light.
    for (int y = -kQuiet; y < width + kQuiet; y += 2) {
        for (int x = -kQuiet; x < width + kQuiet; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = !dark(x, y + 1);
            // Full block for two light modules, upper or lower half for one, a space for two dark
            // ones.
            out += top && bottom ? u'\u2588' : top ? u'\u2580' : bottom ? u'\u2584' : u' ';
        }
        out += u'\n';
    }
    std::printf("%s%s\n", out.toUtf8().constData(), text.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A thread inherits the signal mask of the one that starts it, so this must come before the
    // application object, which may start some.
    QuitSignals::block();
    platform::setUpMessages();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lamp-web"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    std::variant<Settings, int> read = readCommandLine();
    if (const int *status = std::get_if<int>(&read))
        return *status;
    Settings &settings = *std::get_if<Settings>(&read);
    // With both options given the QR code wins; it has the address in text beneath it anyway.
    if (settings.qr)
        return printQr(pageUrl(settings.server));
    if (settings.printUrl) {
        std::printf("%s\n", qPrintable(pageUrl(settings.server)));
        return 0;
    }

    // No --socket was given, so the lamps are those found in the runtime folder. The message below
    // then names the folder and not a count.
    const bool found = settings.sockets.empty();
    LampSet lamps(settings.sockets);
    QObject::connect(&lamps, &LampSet::onlineChanged, &app, [](const QString &name, bool online) {
        say(online ? tr("%1: online").arg(name) : tr("%1: offline").arg(name));
    });
    // Declared after the lamps it serves, so it is destroyed before them.
    web::WebServer server(settings.server, lamps);
    // SIGHUP reads the token again, so that a new one takes over without a restart; a file that
    // no longer holds one keeps the old.
    QuitSignals stop;
    // The references are good for as long as signals are delivered, as both objects live in main()
    // until exec() has returned.
    QObject::connect(&stop, &QuitSignals::received, &app, [&server, &settings](int signal) {
        if (signal != SIGHUP) {
            QCoreApplication::quit();
            return;
        }
        std::variant<QByteArray, QString> token = web::readToken(settings.tokenFile);
        if (const QString *why = std::get_if<QString>(&token)) {
            say(QCoreApplication::translate("main", "%1: the token stays as it was").arg(*why));
            return;
        }
        server.setToken(*std::get_if<QByteArray>(&token));
        say(QCoreApplication::translate("main", "the token was read again"));
    });
    // Comes before the lamps are started, so an address that cannot be had ends the program with
    // no player contacted by start().
    if (const QString why = server.listen(); !why.isEmpty()) {
        say(why);
        return kCannotServe;
    }
    say(tr("listening on %1://%2:%3/ for %4")
            .arg(server.tls() ? QStringLiteral("https") : QStringLiteral("http"),
                settings.server.address.protocol() == QAbstractSocket::IPv6Protocol
                    ? u'[' + settings.server.address.toString() + u']'
                    : settings.server.address.toString())
            .arg(server.port())
            .arg(found ? tr("the lamps in %1").arg(control::runtimeFolder())
                       : QCoreApplication::translate(
                           "main", "%n lamp(s)", nullptr, int(lamps.lamps().size()))));
    lamps.start();
    return QCoreApplication::exec();
}
