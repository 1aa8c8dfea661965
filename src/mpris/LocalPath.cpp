// SPDX-License-Identifier: MIT
#include "mpris/LocalPath.h"

#include <QUrl>

namespace mpris {

namespace {

LocalPath refused(const char *why)
{
    return {QString(), QString::fromLatin1(why)};
}

} // namespace

LocalPath localPath(const QString &uri)
{
    if (uri.size() > kLongestUri)
        return refused("the URI is longer than any path");
    // Tolerant, as a URI typed by hand often has a space or another character left unencoded.
    const QUrl url(uri, QUrl::TolerantMode);
    if (!url.isValid())
        return refused("not a valid URI");
    if (url.scheme() != u"file")
        return refused("only file: URIs name a pattern file");
    if (!url.host().isEmpty() && url.host() != u"localhost")
        return refused("the file is on another host");
    if (url.hasQuery() || url.hasFragment())
        return refused("a file: URI with a query or a fragment names no file");
    // The path, not toLocalFile(): that makes a network path of any host, localhost's included.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/'))
        return refused("the URI has no absolute path");
    if (path.contains(QChar(0)))
        return refused("the path holds a NUL character, which no file name can");
    return {path, QString()};
}

} // namespace mpris
