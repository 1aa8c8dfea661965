// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// Formats numbers for the status text, which statusLine() builds as a list of parts joined by
// commas; eventLine() shortens frame events and hands the others to statusLine().
QString number(double value)
{
    // 12.5 stays 12.5, 100.0 is 100: as the user typed them.
    return QString::number(value, 'g', 6);
}

} // namespace

QString statusLine(const QJsonObject &status)
{
    QStringList parts;
    QString what = status.value(QStringLiteral("state")).toString(QStringLiteral("unknown"));
    const QString file = status.value(QStringLiteral("file")).toString();
    if (file.isEmpty()) {
        what += QStringLiteral(", nothing loaded");
    } else {
        what += ' ' + QFileInfo(file).fileName();
        // A missing count reads as 0, so the item is named only when the player reports a list of
        // two or more.
        const qint64 items = status.value(QStringLiteral("items")).toInteger();
        if (items > 1)
            what += QStringLiteral(" (item %1 of %2)")
                        .arg(status.value(QStringLiteral("item")).toInteger())
                        .arg(items);
    }
    parts << what;
    // The loop is the pass under way, counted from 1, as the frame is.
    if (const qint64 frame = status.value(QStringLiteral("frame")).toInteger(); frame > 0)
        parts << QStringLiteral("frame %1 of %2, loop %3")
                     .arg(frame)
                     .arg(status.value(QStringLiteral("frames")).toInteger())
                     .arg(status.value(QStringLiteral("loops")).toInteger() + 1);
    parts << QStringLiteral("brightness %1 %")
                 .arg(number(status.value(QStringLiteral("brightness")).toDouble()));
    // A missing gamma counts as 1.0 and is left out, like one that is exactly 1.0.
    if (const double gamma = status.value(QStringLiteral("gamma")).toDouble(1.0); gamma != 1.0)
        parts << QStringLiteral("gamma %1").arg(number(gamma));
    // Both values go in by one arg() call, so a percent sign followed by a digit in the device
    // name is not taken for a placeholder.
    parts << QStringLiteral("%1 %2").arg(status.value(QStringLiteral("device")).toString(),
        status.value(QStringLiteral("link")).toString());
    return parts.join(QStringLiteral(", "));
}

QString eventLine(const QJsonObject &event)
{
    // Only the event's name is tested; an event without one falls through to the full status line.
    if (event.value(QStringLiteral("event")).toString() == QLatin1String("frame"))
        return QStringLiteral("frame %1").arg(event.value(QStringLiteral("frame")).toInteger());
    return statusLine(event);
}
