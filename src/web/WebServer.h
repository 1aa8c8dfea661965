// SPDX-License-Identifier: MIT
// lamp-web's HTTP server: the page, the REST API over the lamps' control sockets and the live
// WebSocket, each request checked for its token, Host and Origin; bounded in what it buffers and
// how long a request may take, so that no client can hold it or the players up.
#pragma once

#include "web/LampSet.h"
#include "web/WebAccess.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace web {

// A request's head (its line and headers) is no longer, and its body no larger.
constexpr qsizetype kLongestHead = qsizetype {16} * 1024;
constexpr qsizetype kLargestBody = qsizetype {64} * 1024;
// A request is sent whole within this time of its first byte, or answered 408 and closed; an
// idle connection is closed after the other.
constexpr std::chrono::seconds kRequestTime {10};
constexpr std::chrono::seconds kIdleTime {30};
// At most this many connections at once (WebSockets included); the next is closed at once.
constexpr int kMostConnections = 128;
// At most this many live clients; the next is told and closed.
constexpr int kMostLiveClients = 32;
// A live client with this much waiting for it has stopped reading, and is dropped.
constexpr qint64 kMostBacklog = qint64 {1024} * 1024;
// A live client sends its token within this time, in a message no longer than the other.
constexpr std::chrono::seconds kTokenTime {10};
constexpr qint64 kLongestMessage = 4096;
// A request or a live client with no token, or a wrong one, is answered after this long.
constexpr std::chrono::milliseconds kFailureDelay {1000};

class WebServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Options
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0; // 0: one the system picks
        QByteArray token;
        QStringList hostNames; // names besides addresses that the requests may be addressed to
        std::optional<QSslConfiguration> tls;
    };

    WebServer(Options options, LampSet &lamps, QObject *parent = nullptr);
    ~WebServer() override;

    // Empty when listening, else why not.
    QString listen();
    quint16 port() const;
    bool tls() const { return options.tls.has_value(); }
    // From the next request on (a token file rewritten, and SIGHUP).
    void setToken(const QByteArray &token) { options.token = token; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Listener;
    class Guard;
    struct LiveClient
    {
        std::unique_ptr<QWebSocket> socket;
        bool admitted = false;
        QTimer tokenTime;
    };

    // The guard of a connection accepted here; null for none.
    static Guard *guardOf(QTcpSocket *socket);
    void serveApi(const QHttpServerRequest &request, QTcpSocket *socket);
    void command(const QString &name, const QHttpServerRequest &request, QTcpSocket *socket);
    void newLiveClient();
    void liveMessage(LiveClient *client, const QString &message);
    bool isLive(const LiveClient *client) const;
    // Closes the client's connection and forgets it; nothing more is sent to it.
    void dropLive(LiveClient *client);
    void send(LiveClient *client, const QJsonObject &message);
    void toAdmitted(const QJsonObject &message);
    QJsonObject lampJson(const QString &name, const PlayerConnection &lamp) const;
    QJsonObject everyLampJson() const;

    Options options;
    LampSet &lamps;
    Hosts hosts;
    Listener *listener = nullptr; // a child
    std::vector<std::unique_ptr<LiveClient>> live;
};

} // namespace web
