// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

namespace {

QString number(double value)
{
    // 12.5 stays 12.5, 100.0 is 100: as the user typed them.
    return QString::number(value, 'g', 6);
}

// A count or a frame number: a whole number, none below 0.
bool isCount(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() == value.toInteger();
}

bool isOneOf(const QJsonValue &value, std::initializer_list<QLatin1StringView> names)
{
    return value.isString()
        && std::find(names.begin(), names.end(), value.toString()) != names.end();
}

QString wrong(const char *member)
{
    return QStringLiteral("the answer's \"%1\" is not as lamp-play sends it")
        .arg(QLatin1StringView(member));
}

QString statusProblem(const QJsonObject &status)
{
    using L = QLatin1StringView;
    if (!isOneOf(status.value(L("state")), {L("playing"), L("paused"), L("stopped")}))
        return wrong("state");
    for (const char *text : {"file", "device"})
        if (!status.value(L(text)).isString())
            return wrong(text);
    for (const char *count : {"item", "items", "frame", "frames", "loops", "cycle_ms"})
        if (!isCount(status.value(L(count))))
            return wrong(count);
    for (const char *level : {"brightness", "gamma"})
        if (!status.value(L(level)).isDouble())
            return wrong(level);
    if (!isOneOf(status.value(L("link")), {L("open"), L("waiting"), L("lost"), L("closed")}))
        return wrong("link");
    return {};
}

} // namespace

QString replyProblem(const QJsonObject &reply)
{
    const QJsonValue ok = reply.value(QLatin1StringView("ok"));
    if (!ok.isBool())
        return wrong("ok");
    if (ok.toBool())
        return statusProblem(reply);
    return reply.value(QLatin1StringView("error")).isString() ? QString() : wrong("error");
}

QString eventProblem(const QJsonObject &event)
{
    const QJsonValue kind = event.value(QLatin1StringView("event"));
    if (kind == QJsonValue(QLatin1StringView("frame")))
        return isCount(event.value(QLatin1StringView("frame"))) ? QString() : wrong("frame");
    if (kind == QJsonValue(QLatin1StringView("status")))
        return statusProblem(event);
    return wrong("event");
}

QString statusLine(const QJsonObject &status)
{
    QStringList parts;
    QString what = status.value(QStringLiteral("state")).toString(QStringLiteral("unknown"));
    const QString file = status.value(QStringLiteral("file")).toString();
    if (file.isEmpty()) {
        what += QStringLiteral(", nothing loaded");
    } else {
        what += ' ' + QFileInfo(file).fileName();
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
    if (const double gamma = status.value(QStringLiteral("gamma")).toDouble(1.0); gamma != 1.0)
        parts << QStringLiteral("gamma %1").arg(number(gamma));
    parts << QStringLiteral("%1 %2").arg(status.value(QStringLiteral("device")).toString(),
        status.value(QStringLiteral("link")).toString());
    return parts.join(QStringLiteral(", "));
}

QString eventLine(const QJsonObject &event)
{
    if (event.value(QStringLiteral("event")).toString() == QLatin1String("frame"))
        return QStringLiteral("frame %1").arg(event.value(QStringLiteral("frame")).toInteger());
    return statusLine(event);
}
