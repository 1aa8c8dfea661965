// SPDX-License-Identifier: MIT
#include "mqtt/ForgetLight.h"

#include "mqtt/LightSchema.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace mqtt::light {

QString forget(ClientSettings settings, const QString &name, std::chrono::milliseconds bound)
{
    const Topics topics(name);
    // Of this process, so that a player of that name still running keeps its connection; no
    // subscription and no will: this client only clears.
    settings.clientId = QStringLiteral("lamp-play-forget-%1-%2")
                            .arg(name)
                            .arg(QCoreApplication::applicationPid());
    settings.subscription.clear();
    settings.willTopic.clear();
    settings.willPayload.clear();
    Client client(std::move(settings));
    // An empty retained message removes the one the broker holds; sent as the connection is
    // taken, and before the disconnect that the client's end queues after them.
    for (const QString &topic :
        {topics.discovery, topics.state, topics.availability, topics.attributes})
        client.retain(topic, {});
    if (QString why = client.setUp(); !why.isEmpty())
        return why;

    QEventLoop loop;
    QString unreachable;
    bool cleared = false;
    QObject::connect(&client, &Client::delivered, &loop, [&cleared, &loop] {
        cleared = true;
        loop.quit();
    });
    QObject::connect(&client, &Client::unreachable, &loop,
        [&unreachable](const QString &why) { unreachable = why; });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    if (QString why = client.start(); !why.isEmpty())
        return why;
    loop.exec();
    if (cleared)
        return {};
    return unreachable.isEmpty() ? QCoreApplication::translate("main", "no answer within %1 s")
                                       .arg(double(bound.count()) / 1000.0)
                                 : unreachable;
}

} // namespace mqtt::light
