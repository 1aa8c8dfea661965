// SPDX-License-Identifier: MIT
#include "web/PlayerConnection.h"

#include <QJsonDocument>

#include <utility>

namespace {

// The subscribe's id: the requests' own count from 1.
constexpr qint64 kSubscribeId = 0;

} // namespace

PlayerConnection::PlayerConnection(const QString &socketPath, QObject *parent)
    : QObject(parent), path(socketPath)
{
    // A player's line is no longer than the protocol's longest: a longer one is from something
    // else, and the buffer never holds more than one of them.
    socket.setReadBufferSize(control::kLongestLine + 1);
    retry.setSingleShot(true);
    retry.setInterval(kRetryInterval);
    // It has no interval of its own: ask() and expire() start it with the time that is left to
    // wait.
    patience.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &PlayerConnection::connectNow);
    connect(&patience, &QTimer::timeout, this, &PlayerConnection::expire);
    connect(&socket, &QLocalSocket::connected, this, &PlayerConnection::connected);
    connect(&socket, &QLocalSocket::readyRead, this, &PlayerConnection::readLines);
    connect(
        &socket, &QLocalSocket::disconnected, this, [this] { lost(tr("the player has gone")); });
    connect(&socket, &QLocalSocket::errorOccurred, this,
        [this](QLocalSocket::LocalSocketError) { lost(socket.errorString()); });
}

PlayerConnection::~PlayerConnection()
{
    // Nobody is told any more: whoever waits is going too.
    socket.disconnect(this);
    // What waits is dropped without its callbacks being called, unlike in lost().
    waiting.clear();
}

void PlayerConnection::start()
{
    connectNow();
}

void PlayerConnection::connectNow()
{
    // An attempt still under way is left alone; if it fails, lost() sets the retry timer again.
    if (socket.state() != QLocalSocket::UnconnectedState)
        return;
    socket.connectToServer(path);
}

// A connected socket does not yet count as online: line() sets that when the reply to this
// subscribe arrives, and ask() refuses requests until then.
void PlayerConnection::connected()
{
    control::Request subscribe;
    subscribe.command = control::Command::Subscribe;
    subscribe.frames = true;
    subscribe.id = kSubscribeId;
    socket.write(control::requestLine(subscribe));
}

void PlayerConnection::readLines()
{
    while (socket.canReadLine()) {
        QByteArray text = socket.readLine(control::kLongestLine + 1);
        // The read stops at the length limit, so a line cut there comes back without its end.
        if (!text.endsWith(control::kLineEnd)) {
            lost(tr("a line longer than a player sends"));
            return;
        }
        text.chop(1);
        line(text);
        // line() may have called lost(), which aborts the socket: nothing more of that connection
        // is read.
        if (socket.state() != QLocalSocket::ConnectedState)
            return;
    }
    // No whole line is left here. A buffer filled to its limit without a line end could take no
    // more bytes, so the line would never be completed.
    if (socket.bytesAvailable() > control::kLongestLine)
        lost(tr("a line longer than a player sends"));
}

void PlayerConnection::line(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject()) {
        lost(tr("an answer that is not a JSON object"));
        return;
    }
    QJsonObject object = document.object();
    if (object.contains(QLatin1StringView("event"))) {
        const auto read = control::decodeEvent(object);
        if (const QString *why = std::get_if<QString>(&read)) {
            lost(*why);
            return;
        }
        // A status event replaces the kept status whole, before the signal goes out, so a listener
        // that calls status() gets the new one. Frame events are only passed on.
        if (std::get<control::Event>(read).kind == control::Event::Kind::Status) {
            lastStatus = object;
            lastStatus.remove(QLatin1StringView("event"));
        }
        emit event(object);
        return;
    }
    const auto decoded = control::decodeReply(object);
    if (const QString *why = std::get_if<QString>(&decoded)) {
        lost(*why);
        return;
    }
    // A reply without a whole-number id reads as -1, which no request has, so it is dropped below.
    const qint64 id = object.value(QLatin1StringView("id")).toInteger(-1);
    object.remove(QLatin1StringView("id"));
    // Id 0 means the subscribe only while offline; later it is looked up like the others and, as
    // requests count from 1, not found.
    if (id == kSubscribeId && !online) {
        if (!std::get<control::Reply>(decoded).ok) {
            lost(std::get<control::Reply>(decoded).error);
            return;
        }
        // Without its id and ok, the reply has the form in which a status event is kept.
        lastStatus = object;
        lastStatus.remove(QLatin1StringView("ok"));
        online = true;
        emit onlineChanged(true);
        return;
    }
    const auto found = waiting.find(id);
    if (found == waiting.end())
        return; // given up on already
    // Taken out of the map before the callback runs, since that may call ask() and change the map.
    Waiting asked = std::move(found->second);
    waiting.erase(found);
    if (asked.callerId.isDouble() || asked.callerId.isString())
        object.insert(QLatin1StringView("id"), asked.callerId);
    asked.answer(object, {});
}

void PlayerConnection::ask(control::Request request, const Answer &answer)
{
    if (!online) {
        answer(std::nullopt, tr("the player is not there"));
        return;
    }
    if (waiting.size() >= size_t(kMostWaiting)) {
        answer(std::nullopt, tr("%1 requests wait for the player already").arg(kMostWaiting));
        return;
    }
    const qint64 id = nextId++;
    // The caller's id is kept and the connection's own put in its place before the line is
    // written. With nextId at 7, a request with id "a" goes out as 7, and its reply is given back
    // with "a". This keeps callers that use the same id apart.
    waiting.emplace(id,
        Waiting {answer, std::exchange(request.id, QJsonValue(id)),
            std::chrono::steady_clock::now() + kPatience});
    socket.write(control::requestLine(request));
    // A running timer is left as it is: every request has the same patience, so an older one is
    // due first. For requests at 0 s and 10 s it fires at 30 s, and expire() sets it again for the
    // second.
    if (!patience.isActive())
        patience.start(kPatience);
}

void PlayerConnection::expire()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second.deadline <= now) {
            const Answer answer = std::move(it->second.answer);
            it = waiting.erase(it);
            answer(std::nullopt, tr("no answer within %1 s").arg(kPatience.count()));
        } else {
            ++it;
        }
    }
    if (!waiting.empty()) {
        auto next = waiting.begin()->second.deadline; // ids grow with the deadlines
        // The cast rounds down, so a millisecond is added to wake after the deadline: 2.7 ms left
        // becomes 2, then 3. A wake that comes too early expires nothing and sets the timer again.
        patience.start(std::chrono::duration_cast<std::chrono::milliseconds>(next - now)
            + std::chrono::milliseconds(1));
    }
}

void PlayerConnection::lost(const QString &why)
{
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.abort();
    std::map<qint64, Waiting> given = std::exchange(waiting, {});
    patience.stop();
    for (auto &[id, asked] : given)
        asked.answer(std::nullopt, why);
    lastStatus = {};
    // Told only on the change from online, so failed retries are silent.
    if (std::exchange(online, false))
        emit onlineChanged(false);
    // One loss can arrive here twice, as an error and as a disconnect; the second does not put the
    // retry off.
    if (!retry.isActive())
        retry.start();
}
