// SPDX-License-Identifier: MIT
#include "web/WebAccess.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace web {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WebAccess", text);
}

bool tokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.' || c == '~';
}

constexpr quint16 kHttpPort = 80;
constexpr quint16 kHttpsPort = 443;

} // namespace

std::variant<QByteArray, QString> readToken(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("cannot read the token file %1: %2").arg(path, file.errorString());
    // One line, as the package writes it; a file much longer is no token file.
    QByteArray token = file.read(kLongestToken + 2);
    if (const qsizetype end = token.indexOf('\n'); end >= 0)
        token.truncate(end);
    if (token.endsWith('\r'))
        token.chop(1);
    // The reasons never quote the file: it holds the secret.
    if (token.size() < kShortestToken || token.size() > kLongestToken)
        return tr("the token in %1 is not %2 to %3 characters long")
            .arg(path)
            .arg(kShortestToken)
            .arg(kLongestToken);
    if (!std::all_of(token.begin(), token.end(), tokenCharacter))
        return tr("the token in %1 has characters other than letters, digits and - _ . ~")
            .arg(path);
    return token;
}

bool sameToken(QByteArrayView given, QByteArrayView token)
{
    // Every byte of the longer is looked at, whatever differs first, so the time taken tells
    // nothing of the token but its length.
    const qsizetype length = std::max(given.size(), token.size());
    unsigned char differs = given.size() == token.size() ? 0 : 1;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < token.size() ? token[i] : 0);
        differs |= static_cast<unsigned char>(a ^ b);
    }
    return differs == 0 && !token.isEmpty();
}

QByteArray bearerToken(QByteArrayView authorization)
{
    const QByteArrayView scheme("Bearer ");
    if (!authorization.startsWith(scheme))
        return {};
    return authorization.sliced(scheme.size()).toByteArray().trimmed();
}

bool hostAnswered(QByteArrayView host, const Hosts &hosts, bool tls)
{
    // Parsed as a URL's authority: a name, an IPv4 address or a bracketed IPv6 one, and a port.
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(host) + u'/', QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.path() != QLatin1String("/")
        || url.host().isEmpty())
        return false;
    const int port = url.port(tls ? kHttpsPort : kHttpPort);
    if (port != hosts.port)
        return false;
    const QString name = url.host().toLower();
    return !QHostAddress(name).isNull() || hosts.names.contains(name);
}

bool originAllowed(QByteArrayView origin, QByteArrayView host, bool tls)
{
    if (origin.isNull())
        return true;
    const QByteArray own = QByteArray(tls ? "https://" : "http://") + host.toByteArray();
    return origin.compare(own, Qt::CaseInsensitive) == 0;
}

} // namespace web
