// SPDX-License-Identifier: MIT
#include "BrokerAddress.h"

#include <QCoreApplication>
#include <QUrl>

namespace mqtt {

namespace {

// Turns the broker's URL into host, port, TLS flag and user, and checks a name that is to be one
// level of a topic. Both functions hand a problem back as translated text: parseBrokerUrl in place
// of the address, topicLevelProblem as a string that is not empty. The URL's checks run in order
// and the first to fail picks the message, so an address comes back only when they have all
// passed.
QString tr(const char *text)
{
    return QCoreApplication::translate("mqtt", text);
}

} // namespace

std::variant<BrokerAddress, QString> parseBrokerUrl(const QString &url)
{
    // "127.0.0.1:1883" reads to a URL parser as a scheme or a path: its text would not say what
    // was left out.
    if (!url.contains(QLatin1String("://")))
        return tr("\"%1\" is no broker's URL: write mqtt://HOST:PORT (mqtts:// for TLS)").arg(url);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return tr("\"%1\" is not a URL (%2)").arg(url, parsed.errorString());
    BrokerAddress address;
    const QString scheme = parsed.scheme();
    if (scheme == QLatin1String("mqtts"))
        address.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return tr("the broker's URL starts mqtt:// or mqtts://, not \"%1\"").arg(url);
    // QUrl keeps an empty password after "user:": any colon there is a password given.
    if (parsed.userInfo(QUrl::FullyEncoded).contains(u':'))
        return tr("the broker's URL holds a password, which every user could read on the command "
                  "line: put it in a file and name that with --mqtt-password-file");
    if (parsed.host().isEmpty())
        return tr("the broker's URL names no host: mqtt://host[:port]");
    if ((!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) || parsed.hasQuery()
        || parsed.hasFragment())
        return tr("the broker's URL is mqtt://[user@]host[:port], with nothing after the port");
    address.host = parsed.host();
    address.port = parsed.port(address.tls ? BrokerAddress::kTlsPort : BrokerAddress::kPlainPort);
    if (address.port < 1)
        return tr("the broker's port is from 1 to 65535");
    address.user = parsed.userName();
    return address;
}

QString topicLevelProblem(const QString &name)
{
    if (name.isEmpty())
        return tr("the name is empty");
    // Not shown: a name that long would fill the screen.
    if (const qsizetype length = name.toUcs4().size(); length > kLongestTopicLevel)
        return tr("the name has %1 characters; it has at most %2")
            .arg(length)
            .arg(kLongestTopicLevel);
    for (const QChar c : name) {
        if (c == u'+' || c == u'#' || c == u'/' || c == QChar(0))
            return tr("\"%1\" has a \"%2\", which MQTT topics keep for wildcards and levels")
                .arg(name, c == QChar(0) ? QStringLiteral("NUL") : QString(c));
    }
    return {};
}

} // namespace mqtt
