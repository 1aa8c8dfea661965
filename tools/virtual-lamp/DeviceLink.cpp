// SPDX-License-Identifier: MIT
#include "DeviceLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

DeviceLink::DeviceLink(QString path, QString device)
    : path(std::move(path)), device(std::move(device))
{
    const QByteArray name = QFile::encodeName(this->path);
    struct stat status
    {
    };
    if (::lstat(name.constData(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        why = QCoreApplication::translate("main", "%1 is there and is not a link").arg(this->path);
        return;
    }
    // Made beside it and renamed over it, so that the name never points nowhere, nor at a lamp
    // that is gone, while a player may be opening it.
    const QByteArray made = name + ".new." + QByteArray::number(::getpid());
    if (::symlink(QFile::encodeName(this->device).constData(), made.constData()) != 0
        || ::rename(made.constData(), name.constData()) != 0) {
        why = QStringLiteral("%1: %2").arg(this->path, qt_error_string(errno));
        ::unlink(made.constData());
    }
}

DeviceLink::~DeviceLink()
{
    if (why.isEmpty() && QFileInfo(path).symLinkTarget() == device)
        ::unlink(QFile::encodeName(path).constData());
}
