// SPDX-License-Identifier: MIT
// What a test can tell of another process from /proc.
#pragma once

#include <QFile>
#include <QString>

// Whether process `pid` has ended: gone, or a zombie that nobody has reaped yet.
inline bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2; // the name in parentheses may hold spaces
    return state < line.size() && line[state] == 'Z';
}
