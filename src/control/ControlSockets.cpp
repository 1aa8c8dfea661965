// SPDX-License-Identifier: MIT
#include "control/ControlSockets.h"

#include <QDir>
#include <QFileInfo>

namespace control {

// Builds control socket paths from the environment and the units' folder layout, opening none of
// them. Both lookups go through runtimeFolder(), which reads the environment on each call, so
// LAMP_CONTROL_DIR moves both.
QString runtimeFolder()
{
    const QString folder = qEnvironmentVariable("LAMP_CONTROL_DIR");
    return folder.isEmpty() ? QStringLiteral("/run") : folder;
}

QString unitSocket(const QString &name)
{
    // Under /run, "desk" gives /run/lamp-play-desk/control.
    const QString unit = name.isEmpty() ? QStringLiteral("lamp-play") : "lamp-play-" + name;
    return QStringLiteral("%1/%2/control").arg(runtimeFolder(), unit);
}

QStringList usualSockets()
{
    QStringList sockets;
    if (const QString named = qEnvironmentVariable("LAMP_CONTROL"); !named.isEmpty())
        sockets << named;
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        sockets << runtime + QStringLiteral("/lamp-play.sock");
    // Added without a condition or an existence check, so the list is never empty but may name
    // sockets that are not there.
    sockets << unitSocket();
    return sockets;
}

std::map<QString, QString> everyLamp()
{
    std::map<QString, QString> lamps;
    const QDir folder(runtimeFolder());
    const QString prefix = QStringLiteral("lamp-play-");
    // The prefix ends in a hyphen, so the plain unit's folder, lamp-play, does not match and is
    // looked up separately below.
    for (const QString &unit : folder.entryList({prefix + '*'}, QDir::Dirs | QDir::NoDotAndDotDot))
        if (const QString socket = folder.filePath(unit + QStringLiteral("/control"));
            QFileInfo::exists(socket))
            lamps.emplace(unit.mid(prefix.size()), socket);
    if (QFileInfo::exists(unitSocket()))
        lamps.emplace(QStringLiteral("lamp-play"), unitSocket());
    return lamps;
}

} // namespace control
