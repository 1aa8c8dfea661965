// SPDX-License-Identifier: MIT
#include "web/WebServer.h"

#include "control/ControlProtocol.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSslSocket>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <utility>

namespace web {

namespace {

using Status = QHttpServerResponder::StatusCode;

// What every answer carries: nothing is cached or sniffed, and no other site frames the page.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void answer(QHttpServerResponder &responder, Status status, const QByteArray &body,
    const QByteArray &type = "application/json")
{
    responder.write(body,
        {{"Content-Type", type}, {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            // The page's own files and its own WebSocket, nothing from elsewhere.
            {"Content-Security-Policy",
                "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}},
        status);
}

void answerError(QHttpServerResponder &responder, Status status, const QString &why)
{
    answer(responder, status,
        json({{QLatin1StringView("ok"), false}, {QLatin1StringView("error"), why}}));
}

// The page's files, from the program's resources, by path.
struct PageFile
{
    const char *path;
    const char *resource;
    const char *type;
};
constexpr std::array kPageFiles {
    PageFile {"/", ":/web/index.html", "text/html; charset=utf-8"},
    PageFile {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    PageFile {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    PageFile {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

// The name each connection's guard goes by among its socket's children.
const QLatin1StringView kGuardName("lamp-web-guard");

const QLatin1StringView kLampsPath("/api/lamps");
const QLatin1StringView kLivePath("/api/live");

} // namespace

// The TCP (or TLS) server under the HTTP one: each connection it accepts is guarded before the
// HTTP server reads a byte of it.
class WebServer::Listener final : public QTcpServer
{
public:
    Listener(WebServer &server, std::optional<QSslConfiguration> tls)
        : QTcpServer(&server), server(server), tls(std::move(tls))
    { }

    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    WebServer &server;
    std::optional<QSslConfiguration> tls;
};

// The bounds of one connection, checked on each read before the HTTP server's: the size of a
// request's head and body, the time it takes to come, and, for a WebSocket, its path, Host and
// Origin before the handshake is answered.
class WebServer::Guard final : public QObject
{
public:
    Guard(QTcpSocket *socket, WebServer &server, Listener &listener)
        : QObject(socket), socket(socket), server(server), listener(listener)
    {
        ++listener.connections;
        setObjectName(kGuardName);
        timer.setSingleShot(true);
        // The first connection to the socket's readyRead: the HTTP server's comes after it.
        connect(socket, &QTcpSocket::readyRead, this, &Guard::check);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (refused)
                this->socket->abort();
            else if (seen.isEmpty())
                this->socket->disconnectFromHost(); // idle
            else
                refuse(408, "Request Timeout",
                    WebServer::tr("a request is sent whole within %1 s").arg(kRequestTime.count()));
        });
        timer.start(kRequestTime);
    }
    ~Guard() override { --listener.connections; }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    // The HTTP server has the whole request: the next one starts afresh, and until an answer is
    // sent nothing is timed.
    void requestTaken()
    {
        seen.clear();
        headChecked = false;
        timer.stop();
    }
    void answered()
    {
        if (!upgraded && seen.isEmpty())
            timer.start(kIdleTime);
    }

private:
    void check();
    void refuse(int code, const char *reason, const QString &why);

    // After a refusal, what the client still sends is read and dropped until it has been quiet
    // this long, so that closing does not reset the connection before it has read the answer
    // (a body refused as too large is still on its way); at most the other, then it is cut off.
    static constexpr std::chrono::milliseconds kLingerQuiet {500};
    static constexpr qint64 kMostLingering = qint64 {1024} * 1024;

    QTcpSocket *socket;
    WebServer &server;
    Listener &listener;
    QTimer timer;
    QTimer linger;
    qint64 lingered = 0;
    bool refused = false;
    QByteArray seen; // of the request under way
    bool headChecked = false;
    bool upgraded = false; // a WebSocket, or refused: the guard has done its part
};

WebServer::Guard *WebServer::guardOf(QTcpSocket *socket)
{
    // Only guards have the name, and each socket made here has one.
    return static_cast<Guard *>(
        socket->findChild<QObject *>(kGuardName, Qt::FindDirectChildrenOnly));
}

void WebServer::Listener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (tls) {
        auto *secure = new QSslSocket(this);
        secure->setSslConfiguration(*tls);
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (connections >= kMostConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new Guard(socket, server, *this);
    if (auto *secure = qobject_cast<QSslSocket *>(socket))
        secure->startServerEncryption();
    addPendingConnection(socket);
}

void WebServer::Guard::check()
{
    if (refused) {
        lingered += socket->skip(socket->bytesAvailable());
        if (lingered > kMostLingering)
            socket->abort();
        else
            linger.start(kLingerQuiet);
        return;
    }
    if (upgraded)
        return;
    // The HTTP server has read what came before, in its transaction: what is there is new.
    if (seen.isEmpty())
        timer.start(kRequestTime);
    seen += socket->peek(std::min<qint64>(socket->bytesAvailable(), kLongestHead + kLargestBody));
    if (seen.size() >= kLongestHead + kLargestBody) {
        refuse(413, "Content Too Large",
            WebServer::tr("a request is at most %1 bytes").arg(kLargestBody));
        return;
    }
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > kLongestHead)
            refuse(431, "Request Header Fields Too Large",
                WebServer::tr("a request's head is at most %1 bytes").arg(kLongestHead));
        return;
    }
    if (std::exchange(headChecked, true))
        return;
    const QList<QByteArray> lines = seen.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QByteArray target = first.value(1);
    QByteArray host;
    QByteArray origin;
    bool websocket = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                refuse(400, "Bad Request", WebServer::tr("Content-Length is not a number"));
                return;
            }
            if (length > kLargestBody) {
                refuse(413, "Content Too Large",
                    WebServer::tr("a request is at most %1 bytes").arg(kLargestBody));
                return;
            }
        } else if (name == "transfer-encoding") {
            refuse(501, "Not Implemented", WebServer::tr("a body comes with its Content-Length"));
            return;
        } else if (name == "upgrade") {
            websocket = value.compare("websocket", Qt::CaseInsensitive) == 0;
        } else if (name == "host") {
            host = value;
        } else if (name == "origin") {
            origin = value;
        }
    }
    if (!websocket)
        return;
    // Answered before the handshake, which the HTTP server would make for any path.
    if (target != QByteArrayView(kLivePath)) {
        refuse(404, "Not Found", WebServer::tr("the live events are at %1").arg(kLivePath));
        return;
    }
    if (!hostAnswered(host, server.hosts, server.tls())
        || !originAllowed(origin, host, server.tls())) {
        refuse(403, "Forbidden", WebServer::tr("not this server's page"));
        return;
    }
    upgraded = true;
    timer.stop();
}

void WebServer::Guard::refuse(int code, const char *reason, const QString &why)
{
    upgraded = true;
    refused = true;
    // Cut off if it never stops sending.
    timer.start(kRequestTime);
    linger.setSingleShot(true);
    connect(&linger, &QTimer::timeout, socket, &QTcpSocket::disconnectFromHost);
    linger.start(kLingerQuiet);
    // The HTTP server never sees this request, nor anything after it.
    QObject::disconnect(socket, &QTcpSocket::readyRead, &server, nullptr);
    const QByteArray body
        = json({{QLatin1StringView("ok"), false}, {QLatin1StringView("error"), why}});
    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(code) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

WebServer::WebServer(Options options, LampSet &lamps, QObject *parent)
    : QAbstractHttpServer(parent), options(std::move(options)), lamps(lamps)
{
    hosts.names = this->options.hostNames;
    const QString machine = QSysInfo::machineHostName().toLower();
    hosts.names << QStringLiteral("localhost");
    if (!machine.isEmpty())
        hosts.names << machine << machine + QStringLiteral(".local");
    for (QString &name : hosts.names)
        name = name.toLower();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::newLiveClient);
    connect(&lamps, &LampSet::event, this, [this](const QString &name, QJsonObject event) {
        event.insert(QLatin1StringView("lamp"), name);
        toAdmitted(event);
    });
    connect(&lamps, &LampSet::onlineChanged, this, [this](const QString &name, bool) {
        if (const PlayerConnection *lamp = this->lamps.lamp(name)) {
            QJsonObject event = lampJson(name, *lamp);
            event.insert(QLatin1StringView("event"), QStringLiteral("lamp"));
            toAdmitted(event);
        }
    });
}

WebServer::~WebServer() = default;

QString WebServer::listen()
{
    listener = new Listener(*this, options.tls);
    if (!listener->listen(options.address, options.port))
        return tr("cannot listen on %1 port %2: %3")
            .arg(options.address.toString())
            .arg(options.port)
            .arg(listener->errorString());
    hosts.port = listener->serverPort();
    bind(listener);
    return {};
}

quint16 WebServer::port() const
{
    return listener ? listener->serverPort() : 0;
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    auto *guard = guardOf(socket);
    if (guard)
        guard->requestTaken();
    // The HTTP server hands a WebSocket's handshake here too, and then to the WebSocket server:
    // nothing may be written for it (the guard has checked its path, Host and Origin).
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray host = request.value("host");
    const QString path = request.url().path();
    const bool isApi = path.startsWith(QLatin1StringView("/api/"));
    if (!hostAnswered(host, hosts, tls()) || !originAllowed(request.value("origin"), host, tls())) {
        QHttpServerResponder responder = makeResponder(request, socket);
        answerError(responder, Status::Forbidden, tr("not this server's page"));
        if (guard)
            guard->answered();
        return true;
    }
    if (isApi) {
        serveApi(request, socket);
        return true;
    }
    const auto file = std::find_if(kPageFiles.begin(), kPageFiles.end(),
        [&path](const PageFile &candidate) { return path == QLatin1StringView(candidate.path); });
    if (file == kPageFiles.end())
        return false;
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        answerError(responder, Status::MethodNotAllowed, tr("the page is read with GET"));
    } else {
        QFile resource(QLatin1StringView(file->resource));
        if (resource.open(QIODevice::ReadOnly))
            answer(responder, Status::Ok, resource.readAll(), file->type);
        else
            answerError(responder, Status::InternalServerError, resource.errorString());
    }
    if (guard)
        guard->answered();
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    answerError(responder, Status::NotFound, tr("nothing is at %1").arg(request.url().path()));
    if (auto *guard = guardOf(socket))
        guard->answered();
}

void WebServer::serveApi(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Kept until the answer is written, which may be later; never written to a socket gone.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const auto reply
        = [responder, to = QPointer<QTcpSocket>(socket)](Status status, const QByteArray &body) {
              if (!to)
                  return;
              answer(*responder, status, body);
              if (auto *guard = guardOf(to))
                  guard->answered();
          };
    const auto refuse = [reply](Status status, const QString &why) {
        reply(status, json({{QLatin1StringView("ok"), false}, {QLatin1StringView("error"), why}}));
    };
    if (!sameToken(bearerToken(request.value("authorization")), options.token)) {
        // Nothing is done, and each guess costs its sender a wait.
        QTimer::singleShot(kFailureDelay, this, [refuse] {
            refuse(Status::Unauthorized,
                tr("the API needs the token: Authorization: Bearer TOKEN (lamp-web --print-url "
                   "gives the page's address with it)"));
        });
        return;
    }
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    if (path == kLampsPath) {
        if (!get)
            refuse(Status::MethodNotAllowed, tr("the lamps are read with GET"));
        else
            reply(Status::Ok, json(everyLampJson()));
        return;
    }
    if (path == kLivePath) {
        refuse(Status::BadRequest, tr("the live events come on a WebSocket"));
        return;
    }
    const QString prefix = kLampsPath + u'/';
    if (!path.startsWith(prefix)) {
        refuse(Status::NotFound, tr("nothing is at %1").arg(path));
        return;
    }
    const QString name = path.mid(prefix.size());
    PlayerConnection *lamp = lamps.lamp(name);
    if (!lamp) {
        refuse(Status::NotFound, tr("no lamp is called %1").arg(name));
        return;
    }
    if (get) {
        reply(Status::Ok, json(lampJson(name, *lamp)));
        return;
    }
    if (!post) {
        refuse(Status::MethodNotAllowed, tr("a lamp is read with GET and steered with POST"));
        return;
    }
    const QByteArray body = request.body();
    if (body.size() > kLargestBody) {
        refuse(Status::PayloadTooLarge, tr("a request is at most %1 bytes").arg(kLargestBody));
        return;
    }
    if (!QJsonDocument::fromJson(body).isObject()) {
        refuse(Status::BadRequest, tr("the body is a JSON object: a control request"));
        return;
    }
    // The control protocol's own parser: what it refuses, the player would refuse alike.
    auto parsed = control::parseRequest(body);
    if (const auto *refusal = std::get_if<control::Refusal>(&parsed)) {
        reply(Status::BadRequest, control::errorReply(refusal->id, refusal->error).trimmed());
        return;
    }
    const control::Request &asked = std::get<control::Request>(parsed);
    if (asked.command == control::Command::Play && asked.pattern.isEmpty()) {
        // A web client has no rights on this box's files: it picks what the player offers.
        reply(Status::Forbidden,
            control::errorReply(asked.id,
                tr("over the web a pattern is played by name (\"pattern\"), never by path"))
                .trimmed());
        return;
    }
    if (asked.command == control::Command::Subscribe) {
        reply(Status::BadRequest,
            control::errorReply(asked.id, tr("the live events come on %1").arg(kLivePath))
                .trimmed());
        return;
    }
    lamp->ask(asked,
        [reply, id = asked.id](const std::optional<QJsonObject> &answered, const QString &why) {
            if (answered)
                reply(Status::Ok, json(*answered));
            else
                reply(Status::ServiceUnavailable, control::errorReply(id, why).trimmed());
        });
}

QJsonObject WebServer::lampJson(const QString &name, const PlayerConnection &lamp) const
{
    return {{QLatin1StringView("name"), name}, {QLatin1StringView("online"), lamp.isOnline()},
        {QLatin1StringView("status"),
            lamp.isOnline() ? QJsonValue(lamp.status()) : QJsonValue(QJsonValue::Null)}};
}

QJsonObject WebServer::everyLampJson() const
{
    QJsonArray all;
    for (const auto &[name, lamp] : lamps.lamps())
        all.append(lampJson(name, *lamp));
    return {{QLatin1StringView("lamps"), all}};
}

void WebServer::newLiveClient()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        if (live.size() >= size_t(kMostLiveClients)) {
            QWebSocket *turnedAway = socket.release();
            turnedAway->sendTextMessage(QString::fromUtf8(json({{QLatin1StringView("error"),
                tr("%1 pages are open already: close one").arg(kMostLiveClients)}})));
            turnedAway->close(QWebSocketProtocol::CloseCodePolicyViolated);
            connect(turnedAway, &QWebSocket::disconnected, turnedAway, &QObject::deleteLater);
            QTimer::singleShot(kTokenTime, turnedAway, [turnedAway] { turnedAway->abort(); });
            continue;
        }
        auto client = std::make_unique<LiveClient>();
        LiveClient *raw = client.get();
        client->socket = std::move(socket);
        client->socket->setMaxAllowedIncomingMessageSize(kLongestMessage);
        client->socket->setMaxAllowedIncomingFrameSize(kLongestMessage);
        client->tokenTime.setSingleShot(true);
        connect(&client->tokenTime, &QTimer::timeout, this, [this, raw] { dropLive(raw); });
        client->tokenTime.start(kTokenTime);
        connect(client->socket.get(), &QWebSocket::textMessageReceived, this,
            [this, raw](const QString &message) { liveMessage(raw, message); });
        connect(
            client->socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this, raw] { dropLive(raw); }, Qt::QueuedConnection);
        // Queued, as every drop: never while the list of clients is gone through.
        connect(
            client->socket.get(), &QWebSocket::disconnected, this, [this, raw] { dropLive(raw); },
            Qt::QueuedConnection);
        live.push_back(std::move(client));
    }
}

void WebServer::liveMessage(LiveClient *client, const QString &message)
{
    if (client->admitted || !client->tokenTime.isActive())
        return;
    client->tokenTime.stop();
    const QJsonValue token
        = QJsonDocument::fromJson(message.toUtf8()).object().value(QLatin1StringView("token"));
    if (!sameToken(token.toString().toUtf8(), options.token)) {
        QTimer::singleShot(kFailureDelay, this, [this, client] {
            if (!isLive(client))
                return;
            send(client, {{QLatin1StringView("error"), tr("wrong token")}});
            client->socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        });
        return;
    }
    client->admitted = true;
    QJsonObject hello = everyLampJson();
    hello.insert(QLatin1StringView("event"), QStringLiteral("lamps"));
    send(client, hello);
}

void WebServer::send(LiveClient *client, const QJsonObject &message)
{
    const QByteArray text = json(message);
    if (client->socket->bytesToWrite() + text.size() > kMostBacklog) {
        // A page that stopped reading: it reconnects and starts from the lamps' status.
        client->admitted = false;
        QMetaObject::invokeMethod(
            this, [this, client] { dropLive(client); }, Qt::QueuedConnection);
        return;
    }
    client->socket->sendTextMessage(QString::fromUtf8(text));
}

void WebServer::toAdmitted(const QJsonObject &message)
{
    for (const std::unique_ptr<LiveClient> &client : live)
        if (client->admitted && client->socket->state() == QAbstractSocket::ConnectedState)
            send(client.get(), message);
}

bool WebServer::isLive(const LiveClient *client) const
{
    return std::any_of(
        live.begin(), live.end(), [client](const std::unique_ptr<LiveClient> &candidate) {
            return candidate.get() == client;
        });
}

void WebServer::dropLive(LiveClient *client)
{
    const auto found = std::find_if(
        live.begin(), live.end(), [client](const std::unique_ptr<LiveClient> &candidate) {
            return candidate.get() == client;
        });
    if (found == live.end())
        return;
    // Not deleted here: this may be the socket's own signal.
    QWebSocket *socket = client->socket.release();
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->deleteLater();
    live.erase(found);
}

} // namespace web
