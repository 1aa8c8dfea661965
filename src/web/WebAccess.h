// SPDX-License-Identifier: MIT
// Who may use lamp-web: the token every request carries, and the Host and Origin a browser sends,
// checked so that another site open in the same browser cannot steer the lamp (a cross-site
// request, or a name of its own rebound to this box's address).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <variant>

namespace web {

// A token is one line of at least this many characters (the package makes 43: 32 random bytes in
// base64url), of the characters that go in a URL's fragment and a header as they are.
constexpr qsizetype kShortestToken = 16;
constexpr qsizetype kLongestToken = 256;

// The token in the file at path (its first line), or why there is none. Read with this process's
// rights: the file is for root and the service alone.
std::variant<QByteArray, QString> readToken(const QString &path);
// Whether `given` is the token, in a time that does not depend on where they differ.
bool sameToken(QByteArrayView given, QByteArrayView token);
// The token of an Authorization header ("Bearer TOKEN"); empty when it carries none.
QByteArray bearerToken(QByteArrayView authorization);

// The names of this box a request may be addressed to, besides an address: localhost, the host
// name, the host name .local, and those the user adds. The port is lamp-web's.
struct Hosts
{
    QStringList names; // lower case
    quint16 port = 0;
};
// Whether a Host header names this server: an address (a name could be rebound to this box by
// another site's DNS) or one of `hosts`' names, with lamp-web's port (or none, for the scheme's
// default when lamp-web listens there).
bool hostAnswered(QByteArrayView host, const Hosts &hosts, bool tls);
// Whether an Origin header is the page's own: the scheme and the Host the request came to. No
// Origin at all (a client that is no browser) is not a foreign page.
bool originAllowed(QByteArrayView origin, QByteArrayView host, bool tls);

} // namespace web
