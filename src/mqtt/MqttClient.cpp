// SPDX-License-Identifier: MIT
#include "MqttClient.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <system_error>
#include <utility>

namespace mqtt {

namespace {

// The broker drops a client silent for 1.5 times this, and the client the broker.
constexpr int kKeepAliveSeconds = 30;
// How long mosquitto_loop waits for the socket before the stop is looked at again.
constexpr int kLoopMilliseconds = 1000;
// A stop waits this long for the thread; a thread still inside a connect that the system has
// not timed out is left to end on its own, holding only what it owns.
constexpr std::chrono::seconds kStopWait {2};
constexpr int kQos = 1;
// Whatever listens on the port and has not answered the connect by then is not a broker to wait
// for: the connection is given up and tried again later.
constexpr std::chrono::seconds kAnswerWait {10};
// A message's packet holds more than its payload: the header, the topic, the packet id and
// whatever properties the broker passes on.
constexpr qsizetype kPacketRoom = 4096;

// The properties of an MQTT 5 connect, freed with it.
struct FreeProperties
{
    void operator()(mosquitto_property *properties) const
    {
        mosquitto_property_free_all(&properties);
    }
};
using Properties = std::unique_ptr<mosquitto_property, FreeProperties>;

QString tr(const char *text)
{
    return QCoreApplication::translate("mqtt", text);
}

// What went wrong, from libmosquitto's code and the errno it left.
QString failure(int rc, int error)
{
    if (rc == MOSQ_ERR_ERRNO) {
        // Refused sockets and addresses are a sandbox's or a firewall's doing.
        if (error == EAFNOSUPPORT || error == EPERM || error == EACCES)
            return tr("%1: the system does not let this program on the network")
                .arg(qt_error_string(error));
        return qt_error_string(error);
    }
    if (rc == MOSQ_ERR_EAI)
        return tr("the host name does not resolve");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

struct Client::Shared
{
    // Runs f on the owner's event loop, unless the owner is gone.
    template<typename F>
    void post(F f)
    {
        const std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(
                owner, [o = owner, f = std::move(f)] { f(o); }, Qt::QueuedConnection);
    }
    void publishRetained() // mutex held
    {
        unacknowledged = 0; // those of a lost connection are published anew here
        for (const auto &[topic, payload] : retained)
            publish(topic, payload);
    }
    void publish(const QByteArray &topic, const QByteArray &payload) // mutex held
    {
        if (mosquitto_publish(mosq, nullptr, topic.constData(), int(payload.size()),
                payload.constData(), kQos, true)
            == MOSQ_ERR_SUCCESS)
            ++unacknowledged;
    }

    mosquitto *mosq = nullptr; // made and destroyed by the thread's owner or, once left, itself
    QByteArray subscription;
    qsizetype largestPayload = 0;
    std::mutex mutex; // owner and retained, and publishing either of them
    Client *owner = nullptr;
    std::map<QByteArray, QByteArray> retained;
    std::atomic<bool> up {false};
    int unacknowledged = 0; // retained messages published and not yet taken by the broker; mutex
    std::atomic<int> queued {0};
    // The thread's alone.
    int refusal = 0; // the broker's answer to the last connect, 0: taken
    bool taken = false; // a connect was taken since the last try
    bool flooding = false;
    // Ends sleeps early for a stop, and tells the owner the thread has ended.
    std::mutex endMutex;
    std::condition_variable_any wake;
    bool ended = false;
    bool left = false; // the owner stopped waiting
};

Client::Client(ClientSettings settings, QObject *parent)
    : QObject(parent), settings(std::move(settings)), shared(std::make_shared<Shared>())
{
    shared->owner = this;
    shared->subscription = this->settings.subscription.toUtf8();
    shared->largestPayload = this->settings.largestPayload;
}

Client::~Client()
{
    {
        const std::lock_guard lock(shared->mutex);
        shared->owner = nullptr;
    }
    if (!thread.joinable()) {
        if (shared->mosq)
            mosquitto_destroy(shared->mosq);
        mosquitto_lib_cleanup();
        return;
    }
    // Queued after whatever was retained last, so that goes out first.
    if (shared->up)
        mosquitto_disconnect(shared->mosq);
    thread.request_stop();
    std::unique_lock lock(shared->endMutex);
    if (shared->wake.wait_for(lock, kStopWait, [this] { return shared->ended; })) {
        lock.unlock();
        thread.join();
        mosquitto_destroy(shared->mosq);
        mosquitto_lib_cleanup();
    } else {
        shared->left = true; // the thread cleans up after itself, should it end
        lock.unlock();
        thread.detach();
    }
}

QString Client::setUp()
{
    mosquitto_lib_init();
    const QByteArray id = settings.clientId.toUtf8();
    shared->mosq = mosquitto_new(id.constData(), true, shared.get());
    mosquitto *mosq = shared->mosq;
    if (!mosq)
        return failure(MOSQ_ERR_ERRNO, errno);
    // The library is called from the owner's thread too (publish, disconnect): it must wake the
    // loop rather than write the socket from there.
    mosquitto_threaded_set(mosq, true);
    const QByteArray user = settings.broker.user.toUtf8();
    if (!user.isEmpty() || !settings.password.isEmpty())
        mosquitto_username_pw_set(mosq, user.isEmpty() ? nullptr : user.constData(),
            settings.password.isEmpty() ? nullptr : settings.password.constData());
    const QByteArray will = settings.willTopic.toUtf8();
    if (!will.isEmpty())
        mosquitto_will_set(mosq, will.constData(), int(settings.willPayload.size()),
            settings.willPayload.constData(), kQos, true);
    if (settings.broker.tls) {
        const QByteArray ca = settings.caFile.toLocal8Bit();
        const int rc = ca.isEmpty()
            ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
            : mosquitto_tls_set(mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return tr("cannot use %1 for TLS: %2")
                .arg(ca.isEmpty() ? tr("the system's certificates") : settings.caFile,
                    failure(rc, errno));
    }
    mosquitto_connect_callback_set(mosq, [](mosquitto *m, void *data, int rc) {
        auto *s = static_cast<Shared *>(data);
        s->refusal = rc;
        if (rc != 0)
            return;
        s->taken = true;
        if (!s->subscription.isEmpty())
            mosquitto_subscribe(m, nullptr, s->subscription.constData(), kQos);
        {
            const std::lock_guard lock(s->mutex);
            s->up = true;
            s->publishRetained();
        }
        s->post([](Client *c) { emit c->connected(); });
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto *, void *data, int) {
        auto *s = static_cast<Shared *>(data);
        const std::lock_guard lock(s->mutex);
        if (s->unacknowledged > 0 && --s->unacknowledged == 0 && s->owner)
            QMetaObject::invokeMethod(
                s->owner, [o = s->owner] { emit o->delivered(); }, Qt::QueuedConnection);
    });
    mosquitto_message_callback_set(mosq, [](mosquitto *, void *data, const mosquitto_message *m) {
        auto *s = static_cast<Shared *>(data);
        if (!m->topic || s->subscription != m->topic)
            return;
        if (s->queued >= kMostQueued) {
            if (!std::exchange(s->flooding, true))
                s->post([](Client *c) { emit c->dropped(); });
            return;
        }
        s->flooding = false;
        ++s->queued;
        // Only its size goes on: the library holds the whole message already, and a copy
        // would add one more for every such message queued.
        if (m->payloadlen > s->largestPayload) {
            s->post([s, size = qsizetype(m->payloadlen)](Client *c) {
                --s->queued;
                emit c->tooLarge(size);
            });
            return;
        }
        QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
        s->post([s, payload = std::move(payload)](Client *c) {
            --s->queued;
            emit c->received(payload);
        });
    });
    return {};
}

QString Client::start()
{
    try {
        thread = std::jthread(
            [s = shared, host = settings.broker.host.toUtf8(), port = settings.broker.port](
                const std::stop_token &stop) { run(s, host, port, stop); });
    } catch (const std::system_error &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

void Client::run(
    const std::shared_ptr<Shared> &s, const QByteArray &host, int port, const std::stop_token &stop)
{
    std::chrono::seconds delay = kFirstRetry;
    // The reason told for this outage, empty while connected or before the first try. The
    // first failure of an outage is told, and later ones only when the broker refuses anew:
    // a broker that is down fails every try, each a little differently.
    QString told;
    const auto tell = [&s, &told](const QString &why, bool refused) {
        if (why == told || (!told.isEmpty() && !refused))
            return;
        told = why;
        s->post([why](Client *c) { emit c->unreachable(why); });
    };
    bool live = false; // connected when the stop came
    // MQTT 5 lets the client name the largest packet it takes, which the broker then never
    // sends: libmosquitto would read any message whole, whatever its size, before handing it
    // over. A broker of 3.1.1 alone refuses that protocol, or hangs up on it: then 3.1.1, from
    // the next try on for as long as the program runs.
    bool v5 = true;
    mosquitto_property *maximum = nullptr;
    mosquitto_property_add_int32(&maximum, MQTT_PROP_MAXIMUM_PACKET_SIZE,
        uint32_t(s->largestPayload + s->subscription.size() + kPacketRoom));
    const Properties properties(maximum);
    while (!stop.stop_requested()) {
        s->taken = false;
        s->refusal = 0;
        mosquitto_int_option(
            s->mosq, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        errno = 0;
        int rc = v5 ? mosquitto_connect_bind_v5(
                     s->mosq, host.constData(), port, kKeepAliveSeconds, nullptr, properties.get())
                    : mosquitto_connect(s->mosq, host.constData(), port, kKeepAliveSeconds);
        int error = errno;
        bool silent = false; // no answer to the connect in time
        if (rc == MOSQ_ERR_SUCCESS) {
            const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
            while (rc == MOSQ_ERR_SUCCESS && !stop.stop_requested()) {
                rc = mosquitto_loop(s->mosq, kLoopMilliseconds, 1);
                error = errno;
                if (s->taken && !told.isEmpty())
                    told.clear();
                if (!s->taken && s->refusal == 0 && std::chrono::steady_clock::now() > deadline) {
                    silent = true;
                    break;
                }
            }
            if (silent)
                mosquitto_disconnect(s->mosq);
            live = s->up && rc == MOSQ_ERR_SUCCESS;
            s->up = false;
        }
        if (stop.stop_requested())
            break;
        if (v5 && !s->taken
            && (s->refusal == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION
                || (s->refusal == 0 && rc == MOSQ_ERR_CONN_LOST))) {
            v5 = false;
            continue;
        }
        if (silent)
            tell(tr("no answer from a broker there within %1 s").arg(kAnswerWait.count()), false);
        else if (s->refusal != 0)
            tell(tr("the broker refused the connection: %1")
                     .arg(QString::fromUtf8(v5 ? mosquitto_reason_string(s->refusal)
                                               : mosquitto_connack_string(s->refusal))),
                true);
        else if (s->taken)
            tell(tr("connection lost: %1").arg(failure(rc, error)), false);
        else
            tell(failure(rc, error), false);
        delay = s->taken ? kFirstRetry : delay;
        std::unique_lock lock(s->endMutex);
        s->wake.wait_for(lock, stop, delay, [] { return false; });
        delay = std::min(delay * 2, kLastRetry);
    }
    // The disconnect goes out after what was queued before it (the owner asks for one too, to
    // wake the loop at once).
    if (live) {
        mosquitto_disconnect(s->mosq);
        for (int i = 0; i < kStopWait / std::chrono::milliseconds(kLoopMilliseconds) * 2; ++i)
            if (mosquitto_loop(s->mosq, kLoopMilliseconds / 2, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    const std::lock_guard lock(s->endMutex);
    s->ended = true;
    s->wake.notify_all();
    if (s->left) {
        mosquitto_destroy(s->mosq);
        mosquitto_lib_cleanup();
    }
}

void Client::retain(const QString &topic, const QByteArray &payload)
{
    const std::lock_guard lock(shared->mutex);
    const QByteArray name = topic.toUtf8();
    shared->retained[name] = payload;
    if (shared->up)
        shared->publish(name, payload);
}

bool Client::isConnected() const
{
    return shared->up;
}

} // namespace mqtt
