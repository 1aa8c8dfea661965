// SPDX-License-Identifier: MIT
// lamp-web as a phone meets it: the built lamp-web in front of the built lamp-play on a
// pseudo-terminal, asked over HTTP and a WebSocket on 127.0.0.1: the token, the Host and Origin
// checks, the limits, the commands' bytes on the line, the live events and a player that goes
// away and comes back.
#include "support/Fixtures.h"
#include "support/LampPlay.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

// It is 37 characters of letters, digits and hyphens, so it passes lamp-web's start-up checks on
// the token file, and the live login text built from it stays short enough for a one-byte
// WebSocket length.
constexpr char kToken[] = "test-token-0123456789abcdefghijklmnop";

// A pattern of frames, each one value on all three channels.
QByteArray frames(std::initializer_list<std::pair<int, int>> durationAndValue)
{
    // The text is what the pattern files hold: for {40, 0x44} it is "@40", three lines of
    // "1000100" and a blank line.
    QByteArray text;
    for (const auto &[duration, value] : durationAndValue) {
        // Base 2 without leading zeros, so 0x0f is written as "1111" and 0x44 as "1000100".
        const QByteArray channel = QByteArray::number(value, 2) + '\n';
        text += '@' + QByteArray::number(duration) + '\n' + channel + channel + channel + '\n';
    }
    return text;
}

// One frame as it appears on the line: three bytes, one for each channel, equal because frames()
// gives the channels equal values. bytes(0xff) + bytes(0x0f) is therefore one full turn of
// steady.txt.
QByteArray bytes(int value)
{
    return QByteArray(3, char(value));
}

// What ask() brings back. Both members keep their defaults when there is nothing to fill them, so
// a failed request shows as a plain mismatch in the test.
struct Answer
{
    // Stays 0 when no HTTP answer came at all, which tls() relies on.
    int status = 0;
    QJsonObject body;
};

// lamp-play on a pseudo-terminal with a patterns folder, and lamp-web in front of it.
struct Box
{
    Box()
    {
        // The folder has to exist before the two patterns are written into it.
        QDir(fixtures.path()).mkdir(QStringLiteral("patterns"));
        fixtures.write(QStringLiteral("patterns/green.txt"), frames({{40, 0x44}}));
        fixtures.write(QStringLiteral("patterns/blue.txt"), frames({{40, 0x55}}));
        tokenFile = fixtures.write(QStringLiteral("token"), QByteArray(kToken) + '\n');
        // steady.txt lies outside the patterns folder, so the player's pattern list holds blue and
        // green alone, and "../steady" is a path that really leads to a file.
        file = fixtures.write(QStringLiteral("steady.txt"), frames({{40, 0xff}, {40, 0x0f}}));
        socket = fixtures.filePath(QStringLiteral("control"));
    }
    ~Box()
    {
        // lamp-web goes first, so it is not left following a player that is being taken down.
        for (QProcess *process : {&web, &play.process}) {
            // A process that has ended has process id 0, and kill() with 0 would signal the test's
            // whole process group. The check matters after a failed start or a test that stopped
            // the process itself.
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGTERM);
                // Waiting here keeps the QProcess members from being destroyed while their
                // programs still run.
                process->waitForFinished(10000);
            }
        }
    }
    bool startPlayer()
    {
        // The player can be started a second time in one test. Bytes left from the first run would
        // satisfy the wait below before the new one had written anything.
        play.wire.clear();
        // True means that both frames of steady.txt were seen on the line, not merely that the
        // process started.
        return play.start({QStringLiteral("--control"), socket, QStringLiteral("--no-state"),
                   QStringLiteral("--patterns"), fixtures.filePath(QStringLiteral("patterns")),
                   file})
            && waitForBytes(bytes(0xff) + bytes(0x0f));
    }
    // The line has had `pattern` since it was last cleared. The event loop turns meanwhile, so
    // that the test's own live clients keep reading as a page does.
    bool waitForBytes(const QByteArray &pattern)
    {
        // The bytes pile up in play.wire from one poll to the next, so a pattern split between two
        // reads is still found. A caller that wants bytes written from now on has to clear the
        // wire first.
        return QTest::qWaitFor(
            [&] {
                play.wire += play.pty.read(0ms, 5ms);
                return play.wire.contains(pattern);
            },
            20000);
    }
    // Starts lamp-web on a port the system picks, and learns it from its first line.
    bool startWeb(const QStringList &more = {})
    {
        // `more` goes after the usual options. Port 0 lets tests run side by side without a clash,
        // at the price of having to learn the port from the log.
        web.start(QStringLiteral(LAMP_WEB),
            QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                QStringLiteral("--token-file"), tokenFile, QStringLiteral("--socket"),
                QStringLiteral("kitchen=") + socket}
                + more);
        // Takes https as well, because tls() starts lamp-web through here with a certificate.
        const QRegularExpression listening(
            QStringLiteral("listening on https?://127.0.0.1:(\\d+)/"));
        const QDeadlineTimer deadline(20s);
        // Ends as soon as the process does, so a start that is refused fails at once instead of
        // after 20 seconds.
        while (!deadline.hasExpired() && web.state() != QProcess::NotRunning) {
            // This watches standard output, the default read channel, while the line comes on
            // standard error. The 50 ms limit is what makes the loop look at standard error
            // regularly.
            web.waitForReadyRead(50);
            // Appended rather than examined by itself: the line may arrive in pieces, and
            // waitForMessage() later searches the same text.
            errors += web.readAllStandardError();
            if (const auto found = listening.match(QString::fromUtf8(errors)); found.hasMatch()) {
                port = found.captured(1).toUShort();
                return true;
            }
        }
        return false;
    }
    // lamp-web has said `text` (`times` times in all).
    bool waitForMessage(const QByteArray &text, qsizetype times = 1)
    {
        // The count runs over the whole log since lamp-web started, including what startWeb()
        // read. To wait for a repeated message, ask for its total: the second "kitchen: online"
        // needs `times` 2.
        return QTest::qWaitFor(
            [&] {
                errors += web.readAllStandardError();
                return errors.count(text) >= times;
            },
            20000);
    }
    QUrl url(const QString &path) const
    {
        // Plain HTTP in every case; tls() builds its own https address.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    }
    // A request as a browser or curl sends it; headers given replace the usual ones.
    Answer ask(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const QList<std::pair<QByteArray, QByteArray>> &headers
        = {{"Authorization", QByteArray("Bearer ") + kToken}})
    {
        // A list given for `headers` replaces the default, token included: an empty list sends no
        // Authorization at all, and a list with Host or Origin must bring its own Authorization.
        QNetworkRequest request(url(path));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // Null and empty differ here. The default {} is null and sends no content type, while
        // QByteArray("") is an empty body that is still announced as JSON.
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // A custom request lets one path carry GET, POST and DELETE alike.
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        // The spy is in place before isFinished() is asked. A reply already finished would not
        // signal again, and waiting for it would use up the full minute.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(60000);
        Answer answer;
        // Without an HTTP answer the attribute is not set and toInt() gives 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Anything that is not a JSON object, the HTML page for one, leaves the body empty.
        answer.body = QJsonDocument::fromJson(reply->readAll()).object();
        // Deferred because the reply still belongs to Qt's event handling; the content has been
        // read by now.
        reply->deleteLater();
        return answer;
    }
    // Asks with the right token whatever the test itself sent, so it shows what really happened to
    // the lamp. It gives an empty string while the lamp has no status, which is why tests poll it
    // until "playing" before they act.
    QString state()
    {
        // A GET of one lamp nests the player's state under "status", whereas the answer to a
        // command carries "state" at its top level.
        return ask("GET", QStringLiteral("/api/lamps/kitchen"))
            .body.value(QLatin1StringView("status"))
            .toObject()
            .value(QLatin1StringView("state"))
            .toString();
    }

    // Declared first and so destroyed last: the folder outlives the processes that have files open
    // in it.
    Fixtures fixtures;
    QString tokenFile;
    QString file;
    QString socket;
    LampPlay play;
    QProcess web;
    // All that lamp-web has written to standard error so far. It is appended to and never cleared,
    // which the counting in waitForMessage() depends on.
    QByteArray errors;
    // 0 until lamp-web's first line has been read.
    quint16 port = 0;
    QNetworkAccessManager network;
};

// A live client as the page is one.
struct Live
{
    // The origin is sent as the handshake's Origin header; the default leaves it empty. Nothing is
    // sent by itself after the connection: each test sends the token as its own first message.
    explicit Live(const QString &origin = {}) : socket(origin)
    {
        // Connected before open() can be called, so the first message cannot slip by. The lambda
        // holds `this`, so a Live has to stay where it was built.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }
    bool open(quint16 port)
    {
        // The spies come before open(), so that a connection made and closed again straight away
        // is still recorded.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
        // A refused handshake ends in an error and no connection.
        QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        // Any of the three outcomes ends the wait, but only a connection counts as success. True
        // says the handshake was accepted, not that a token was.
        return QTest::qWaitFor(
                   [&] { return !connected.isEmpty() || !closed.isEmpty() || !failed.isEmpty(); },
                   20000)
            && !connected.isEmpty();
    }
    // The next message of `kind` ("event" value), or an empty object.
    QJsonObject next(const QString &kind, std::chrono::milliseconds limit = 20s)
    {
        // Messages of other kinds met on the way are dropped for good. With status, frame and lamp
        // queued, next("lamp") returns the third and loses the first two, so tests must ask in the
        // order in which the events come.
        const QDeadlineTimer deadline(limit);
        for (;;) {
            // The queue is emptied before the connection is looked at, so a message that arrived
            // just before a close is still returned.
            while (!messages.isEmpty()) {
                QJsonObject message = messages.takeFirst();
                if (message.value(QLatin1StringView("event")).toString() == kind)
                    return message;
            }
            // Callers see a timeout and a lost connection alike, as an empty object.
            if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
                return {};
            // Turns the event loop, which is what fills `messages`.
            QTest::qWait(5);
        }
    }

    QWebSocket socket;
    // Oldest first. A text that is no JSON object is kept as an empty one.
    QList<QJsonObject> messages;
};

} // namespace

// Each test, and each row of those with data, starts its own processes in its own folder. A stop,
// pause or kill in one therefore cannot reach the next, and the tests can run alone or in any
// order.
class TestLampWeb : public QObject
{
    Q_OBJECT

private slots:
    void token_data();
    void token();
    void hostAndOrigin_data();
    void hostAndOrigin();
    void requests_data();
    void requests();
    void pauseStopsTheBytes();
    void brightnessDimsTheBytes();
    void patternPickedPlays();
    void limits_data();
    void limits();
    void playerGoneAndBack();
    void lampsFoundAsTheyCome();
    void liveNeedsTheToken();
    void liveFramesCarryTheBytes();
    void liveStreamStaysWhole();
    void liveWrongTokenClosed();
    void liveForeignOriginRefused();
    void liveClientsBounded();
    void tls();
    void printUrl();
    void startUpErrors_data();
    void startUpErrors();
};

void TestLampWeb::token_data()
{
    QTest::addColumn<QByteArray>("authorization"); // null: none sent
    QTest::addColumn<int>("status");

    // Each refused row changes one thing about the right header, so a failure points at the part
    // of the comparison that let it through.
    const QByteArray token(kToken);
    QTest::newRow("none") << QByteArray() << 401;
    QTest::newRow("wrong") << QByteArray("Bearer wrong-token-0123456789abcdef") << 401;
    // Same length as the token, with its last character turned from p to q: a comparison that
    // stopped one short would accept it.
    QTest::newRow("one-character-off") << "Bearer " + token.chopped(1) + 'q' << 401;
    // The first 36 of the 37 characters; together with "longer" it shows that the length counts in
    // both directions.
    QTest::newRow("a-prefix") << "Bearer " + token.chopped(1) << 401;
    QTest::newRow("longer") << "Bearer " + token + 'x' << 401;
    QTest::newRow("no-scheme") << token << 401;
    QTest::newRow("basic") << "Basic " + token << 401;
    QTest::newRow("empty-bearer") << QByteArray("Bearer ") << 401;
    QTest::newRow("right") << "Bearer " + token << 200;
}

// Without the token nothing happens: the pause is answered 401 and the lamp plays on.
void TestLampWeb::token()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    // Left empty for the "none" row, so the request goes out without an Authorization header.
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!authorization.isNull())
        headers.append({"Authorization", authorization});
    const Answer paused
        = box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"pause"})", headers);
    QCOMPARE(paused.status, status);
    // Reading needs the token as much as commanding does, so the same header is tried on a GET.
    const Answer listed = box.ask("GET", QStringLiteral("/api/lamps"), {}, headers);
    QCOMPARE(listed.status, status);
    if (status == 200) {
        QCOMPARE(paused.body.value(QLatin1StringView("state")), QJsonValue("paused"));
        QCOMPARE(box.state(), QStringLiteral("paused"));
        return;
    }
    // A refusal must not give away the lamp's state or the list, whatever its status code says.
    QVERIFY(!paused.body.contains(QLatin1StringView("state")));
    QVERIFY(!listed.body.contains(QLatin1StringView("lamps")));
    QCOMPARE(box.state(), QStringLiteral("playing"));
    // Cleared so that bytes from before the refused pause do not count. Seeing both frames again
    // shows the player is still moving, not only reporting that it plays.
    box.play.wire.clear();
    QVERIFY(box.waitForBytes(bytes(0xff) + bytes(0x0f)));
    // The token is never in the log, told or not.
    box.web.waitForReadyRead(100);
    box.errors += box.web.readAllStandardError();
    QVERIFY(!box.errors.contains(kToken));
}

void TestLampWeb::hostAndOrigin_data()
{
    // PORT stands for the port in both columns, because it is not known until lamp-web listens.
    QTest::addColumn<QByteArray>("host"); // empty: as the client sends it
    QTest::addColumn<QByteArray>("origin"); // null: none
    QTest::addColumn<int>("status");

    QTest::newRow("plain") << QByteArray() << QByteArray() << 200;
    QTest::newRow("own-origin") << QByteArray() << QByteArray("http://127.0.0.1:PORT") << 200;
    QTest::newRow("localhost") << QByteArray("localhost:PORT")
                               << QByteArray("http://localhost:PORT") << 200;
    QTest::newRow("foreign-origin") << QByteArray() << QByteArray("http://evil.example") << 403;
    QTest::newRow("origin-other-port") << QByteArray() << QByteArray("http://127.0.0.1:1") << 403;
    // Differs from lamp-web's own origin in the scheme alone, as "origin-other-port" does in the
    // port alone.
    QTest::newRow("origin-https") << QByteArray() << QByteArray("https://127.0.0.1:PORT") << 403;
    // The text "null", which browsers send for a page with an opaque origin. It is not the null
    // QByteArray, which here means no header.
    QTest::newRow("origin-null") << QByteArray() << QByteArray("null") << 403;
    QTest::newRow("rebound-name") << QByteArray("evil.example:PORT") << QByteArray() << 403;
    // Host and Origin agree with each other here, so a check that merely compared the two would
    // let it pass; the name itself has to be known.
    QTest::newRow("rebound-name-own-origin")
        << QByteArray("evil.example:PORT") << QByteArray("http://evil.example:PORT") << 403;
    QTest::newRow("other-port") << QByteArray("127.0.0.1:1") << QByteArray() << 403;
    // Accepted because the test starts lamp-web with --host lamp.example.
    QTest::newRow("named-host") << QByteArray("lamp.example:PORT") << QByteArray() << 200;
}

// Another site open in the same browser, or a name of its rebound to this box, is refused, and
// changes nothing.
void TestLampWeb::hostAndOrigin()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb({QStringLiteral("--host"), QStringLiteral("lamp.example")}));
    const QByteArray port = QByteArray::number(box.port);
    QList<std::pair<QByteArray, QByteArray>> headers {
        {"Authorization", QByteArray("Bearer ") + kToken}};
    // The network code writes Host itself unless one is given, so the empty rows leave it out of
    // the list.
    if (!host.isEmpty())
        headers.append({"Host", host.replace("PORT", port)});
    if (!origin.isNull())
        headers.append({"Origin", origin.replace("PORT", port)});
    // The token is right in every row, so a 403 can come from the Host or Origin check alone.
    const Answer answer
        = box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"stop"})", headers);
    QCOMPARE(answer.status, status);
    // Asked with the usual headers: "stopped" proves the accepted command reached the player,
    // "playing" that the refused one did not.
    QCOMPARE(box.state(), status == 200 ? QStringLiteral("stopped") : QStringLiteral("playing"));
}

void TestLampWeb::requests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // a part of the answer's; empty: ok

    QTest::newRow("lamps") << QByteArray("GET") << "/api/lamps" << QByteArray() << 200 << "";
    QTest::newRow("one-lamp") << QByteArray("GET") << "/api/lamps/kitchen" << QByteArray() << 200
                              << "";
    QTest::newRow("unknown-lamp") << QByteArray("GET") << "/api/lamps/attic" << QByteArray() << 404
                                  << "attic";
    QTest::newRow("post-unknown-lamp") << QByteArray("POST") << "/api/lamps/attic"
                                       << QByteArray(R"({"command":"pause"})") << 404 << "attic";
    // The id must come back in the answer; the test looks for it whenever the body holds "s1".
    QTest::newRow("status") << QByteArray("POST") << "/api/lamps/kitchen"
                            << QByteArray(R"({"command":"status","id":"s1"})") << 200 << "";
    QTest::newRow("not-json") << QByteArray("POST") << "/api/lamps/kitchen" << QByteArray("pause")
                              << 400 << "JSON object";
    QTest::newRow("an-array") << QByteArray("POST") << "/api/lamps/kitchen"
                              << QByteArray(R"(["pause"])") << 400 << "JSON object";
    // Empty but not null, so ask() sends it with a JSON content type and it reaches the body
    // check.
    QTest::newRow("empty") << QByteArray("POST") << "/api/lamps/kitchen" << QByteArray("") << 400
                           << "JSON object";
    QTest::newRow("unknown-command") << QByteArray("POST") << "/api/lamps/kitchen"
                                     << QByteArray(R"({"command":"dance"})") << 400 << "dance";
    QTest::newRow("brightness-over")
        << QByteArray("POST") << "/api/lamps/kitchen"
        << QByteArray(R"({"command":"brightness","value":200})") << 400 << "0 to 100";
    // A file path is turned down with 403, while the pattern path further down gets 200 with ok
    // false. The status code alone therefore does not tell whether a command worked; the body has
    // to be read.
    QTest::newRow("play-a-path") << QByteArray("POST") << "/api/lamps/kitchen"
                                 << QByteArray(R"({"command":"play","file":"/etc/passwd"})") << 403
                                 << "by name";
    QTest::newRow("play-opened") << QByteArray("POST") << "/api/lamps/kitchen"
                                 << QByteArray(R"({"command":"play","file":"/a","opened":true})")
                                 << 403 << "by name";
    QTest::newRow("play-pattern-path")
        << QByteArray("POST") << "/api/lamps/kitchen"
        << QByteArray(R"({"command":"play","pattern":"../steady"})") << 200 << "not by a path";
    QTest::newRow("subscribe") << QByteArray("POST") << "/api/lamps/kitchen"
                               << QByteArray(R"({"command":"subscribe"})") << 400 << "/api/live";
    QTest::newRow("delete") << QByteArray("DELETE") << "/api/lamps/kitchen" << QByteArray() << 405
                            << "POST";
    QTest::newRow("live-without-websocket")
        << QByteArray("GET") << "/api/live" << QByteArray() << 400 << "WebSocket";
    QTest::newRow("nothing-there")
        << QByteArray("GET") << "/api/other" << QByteArray() << 404 << "nothing";
    QTest::newRow("page") << QByteArray("GET") << "/" << QByteArray() << 200 << "";
}

// Each request's answer; a refused one changes nothing.
void TestLampWeb::requests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    // lamp-web may listen before it has heard from the player. Without this wait a row could be
    // answered as if the lamp were offline.
    QTRY_COMPARE_WITH_TIMEOUT(box.state(), QStringLiteral("playing"), 20000);
    const Answer answer = box.ask(method, path, body);
    QCOMPARE(answer.status, status);
    if (path == QLatin1StringView("/"))
        return; // the page, which is no JSON
    const QString why = answer.body.value(QLatin1StringView("error")).toString();
    // A row without expected text must have no "error" in its answer; the others must have ok
    // false and a reason containing the text.
    if (error.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QCOMPARE(answer.body.value(QLatin1StringView("ok")), QJsonValue(false));
        QVERIFY2(why.contains(error), qPrintable(why));
    }
    if (path == QLatin1StringView("/api/lamps")) {
        const QJsonArray lamps = answer.body.value(QLatin1StringView("lamps")).toArray();
        // The patterns folder and the other files add no lamps: one --socket makes one entry.
        QCOMPARE(lamps.size(), 1);
        QCOMPARE(lamps[0].toObject().value(QLatin1StringView("name")), QJsonValue("kitchen"));
        QCOMPARE(lamps[0].toObject().value(QLatin1StringView("online")), QJsonValue(true));
        QCOMPARE(lamps[0]
                     .toObject()
                     .value(QLatin1StringView("status"))
                     .toObject()
                     .value(QLatin1StringView("file")),
            QJsonValue(box.file));
    }
    if (body.contains("\"s1\""))
        QCOMPARE(answer.body.value(QLatin1StringView("id")), QJsonValue("s1"));
    // None of the rows is an accepted command that changes playback, so this holds for every one
    // of them.
    QCOMPARE(box.state(), QStringLiteral("playing"));
}

// A click on pause: the lamp holds its frame and no byte follows until resume.
void TestLampWeb::pauseStopsTheBytes()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QTRY_COMPARE_WITH_TIMEOUT(box.state(), QStringLiteral("playing"), 20000);
    const Answer paused
        = box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"pause"})");
    QCOMPARE(paused.status, 200);
    QCOMPARE(paused.body.value(QLatin1StringView("state")), QJsonValue("paused"));
    // What was written before the pause answered is on the line already.
    box.play.pty.read(1ms, 100ms);
    // Together with the read before it, this discards what was still on its way, so that the next
    // read shows only bytes written while paused.
    box.play.wire.clear();
    // Ten frames' time: a player that played on would have written thirty bytes.
    box.play.wire += box.play.pty.read(400ms, 400ms);
    QCOMPARE(box.play.wire, QByteArray());
    QCOMPARE(
        box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"resume"})").status,
        200);
    // Both frames must come again, so resume is judged by the line and not by its status code.
    QVERIFY(box.waitForBytes(bytes(0xff) + bytes(0x0f)));
}

void TestLampWeb::brightnessDimsTheBytes()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QTRY_COMPARE_WITH_TIMEOUT(box.state(), QStringLiteral("playing"), 20000);
    const Answer dimmed = box.ask(
        "POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"brightness","value":50})");
    QCOMPARE(dimmed.status, 200);
    QCOMPARE(dimmed.body.value(QLatin1StringView("brightness")), QJsonValue(50));
    // Half of 255 is 127.5, sent as 128 or 0x80, and half of 15 is 7.5, sent as 8 or 0x08. Neither
    // value occurs in the undimmed pattern, so the wire need not be cleared first.
    QVERIFY(box.waitForBytes(bytes(0x80) + bytes(0x08)));
}

void TestLampWeb::patternPickedPlays()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QTRY_COMPARE_WITH_TIMEOUT(box.state(), QStringLiteral("playing"), 20000);
    const Answer listed
        = box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"patterns"})");
    // Names come without ".txt" and in alphabetical order, although green.txt was written first.
    QCOMPARE(
        listed.body.value(QLatin1StringView("patterns")), QJsonValue(QJsonArray {"blue", "green"}));
    const Answer played = box.ask(
        "POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"play","pattern":"green"})");
    QCOMPARE(played.status, 200);
    QCOMPARE(played.body.value(QLatin1StringView("ok")), QJsonValue(true));
    // Two frames' worth of 0x44, six bytes, while green.txt has a single frame: the picked pattern
    // has to repeat.
    QVERIFY(box.waitForBytes(bytes(0x44) + bytes(0x44)));
    const Answer missing = box.ask(
        "POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"play","pattern":"red"})");
    // The pattern's absence is reported in the body, so the test looks at "ok" rather than at the
    // status code.
    QCOMPARE(missing.body.value(QLatin1StringView("ok")), QJsonValue(false));
    QVERIFY(missing.body.value(QLatin1StringView("error")).toString().contains("no pattern"));
}

void TestLampWeb::limits_data()
{
    QTest::addColumn<QByteArray>("request"); // PORT: lamp-web's; sent as it is, on a socket
    QTest::addColumn<QByteArray>("status"); // the answer's first line starts with it

    // Ends after a header line, without the blank line that closes a head, so each row can add
    // headers of its own or leave the head open.
    const QByteArray head = "POST /api/lamps/kitchen HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                            "Authorization: Bearer "
        + QByteArray(kToken) + "\r\nContent-Type: application/json\r\n";
    const QByteArray stop = R"({"command":"stop"})";
    // With its 31 characters of JSON around 71680 of padding it is 71711 bytes long. The accepted
    // body further down has 61471, so the bound lies between the two.
    const QByteArray large
        = R"({"command":"stop","padding":")" + QByteArray(qsizetype {70} * 1024, 'x') + R"("})";
    // The body is valid JSON with a real command, so its size is the one reason to refuse it.
    QTest::newRow("body-too-large") << head + "Content-Length: " + QByteArray::number(large.size())
            + "\r\n\r\n" + large << QByteArray("HTTP/1.1 413");
    // Announces a billion bytes and sends none: the answer has to come from the header alone.
    QTest::newRow("length-too-large-before-the-body") << head + "Content-Length: 1000000000\r\n\r\n"
                                                      << QByteArray("HTTP/1.1 413");
    // The blank line that would end the head never comes, so the refusal must rest on what has
    // been read so far.
    QTest::newRow("head-too-long") << head + "X-Padding: " + QByteArray(qsizetype {20} * 1024, 'x')
            + "\r\n" << QByteArray("HTTP/1.1 431");
    // The chunk size is hexadecimal: 12 is 18, the length of the stop command.
    QTest::newRow("chunked") << head + "Transfer-Encoding: chunked\r\n\r\n12\r\n" + stop
                             << QByteArray("HTTP/1.1 501");
    QTest::newRow("length-not-a-number")
        << head + "Content-Length: ten\r\n\r\n" + stop << QByteArray("HTTP/1.1 400");
    // The handshake itself is well formed and has the right Host; it is the path that has no
    // WebSocket.
    QTest::newRow("websocket-elsewhere")
        << QByteArray("GET /api/lamps HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n")
        << QByteArray("HTTP/1.1 404");
    // Half a head, and no more: cut off after the request's time.
    QTest::newRow("too-slow") << head << QByteArray("HTTP/1.1 408");
    // Just under the bound is served.
    const QByteArray under
        = R"({"command":"stop","padding":")" + QByteArray(qsizetype {60} * 1024, 'x') + R"("})";
    QTest::newRow("under-the-bound") << head + "Content-Length: " + QByteArray::number(under.size())
            + "\r\n\r\n" + under << QByteArray("HTTP/1.1 200");
}

// What no page sends is answered at once with its reason and closed, before it is read whole;
// the player hears nothing of it.
void TestLampWeb::limits()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QTRY_COMPARE_WITH_TIMEOUT(box.state(), QStringLiteral("playing"), 20000);
    // A bare socket, because QNetworkAccessManager would not send heads this broken or unfinished.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, box.port);
    QVERIFY(raw.waitForConnected(20000));
    raw.write(request.replace("PORT", QByteArray::number(box.port)));
    QByteArray answer;
    // Waits for the end of the answer's head, up to 30 seconds, which leaves room for the row that
    // is answered only when its time has run out.
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += raw.readAll();
            return answer.contains("\r\n\r\n");
        },
        30000));
    QVERIFY2(answer.startsWith(status), answer.constData());
    // Asked over a connection of its own, which also shows that lamp-web still serves others after
    // the refusal.
    QCOMPARE(box.state(),
        status.endsWith("200") ? QStringLiteral("stopped") : QStringLiteral("playing"));
}

// A player killed is offline, not an error page; when it comes back it is followed.
void TestLampWeb::playerGoneAndBack()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    // Waiting for the log line first means the first "lamp" event the client sees is about the
    // player going away.
    QVERIFY(box.waitForMessage("kitchen: online"));
    Live live;
    QVERIFY(live.open(box.port));
    live.socket.sendTextMessage(QStringLiteral(R"({"token":"%1"})").arg(QLatin1StringView(kToken)));
    // The list is the first sign that the token was taken; from here on events arrive.
    QVERIFY(!live.next(QStringLiteral("lamps")).isEmpty());

    ::kill(pid_t(box.play.process.processId()), SIGKILL);
    // The QProcess has to be finished before startPlayer() can start it again. After SIGKILL the
    // player has had no chance to tidy up, so the restart also meets whatever it left at the
    // socket's path.
    QVERIFY(box.play.process.waitForFinished(10000));
    QVERIFY(box.waitForMessage("kitchen: offline"));
    // Frames and status events still queued from before the kill are skipped by next().
    const QJsonObject gone = live.next(QStringLiteral("lamp"));
    QCOMPARE(gone.value(QLatin1StringView("online")), QJsonValue(false));
    const Answer listed = box.ask("GET", QStringLiteral("/api/lamps"));
    QCOMPARE(listed.status, 200);
    const QJsonObject lamp = listed.body.value(QLatin1StringView("lamps")).toArray()[0].toObject();
    QCOMPARE(lamp.value(QLatin1StringView("online")), QJsonValue(false));
    // The key is present with the value null, which differs from being left out: an absent key
    // would compare as undefined.
    QCOMPARE(lamp.value(QLatin1StringView("status")), QJsonValue(QJsonValue::Null));
    QCOMPARE(box.ask("POST", QStringLiteral("/api/lamps/kitchen"), R"({"command":"pause"})").status,
        503);

    QVERIFY(box.startPlayer());
    // The first "online" is still in the log, so the second one makes two.
    QVERIFY(box.waitForMessage("kitchen: online", 2));
    const QJsonObject back = live.next(QStringLiteral("lamp"));
    QCOMPARE(back.value(QLatin1StringView("online")), QJsonValue(true));
    QCOMPARE(box.state(), QStringLiteral("playing"));
}

// Without --socket, the box's lamps as lamp-ctl --all finds them: a unit's player started after
// lamp-web is served too, under its name.
void TestLampWeb::lampsFoundAsTheyCome()
{
    Box box;
    const QString units = box.fixtures.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(units + QStringLiteral("/lamp-play-attic")));
    // Set before startPlayer(), which hands this path to the player. The folder's name after
    // "lamp-play-" becomes the lamp's name, attic.
    box.socket = units + QStringLiteral("/lamp-play-attic/control");
    // LAMP_CONTROL_DIR points the search at the test's folder, so players running on the machine
    // are not picked up.
    box.web.setProcessEnvironment([&units] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LAMP_CONTROL_DIR"), units);
        return environment;
    }());
    // Started by hand, since startWeb() would name a socket and so turn the search off.
    box.web.start(
        QStringLiteral(LAMP_WEB), {"--listen", "127.0.0.1:0", "--token-file", box.tokenFile});
    const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)/"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            box.errors += box.web.readAllStandardError();
            const auto found = listening.match(QString::fromUtf8(box.errors));
            box.port = found.hasMatch() ? found.captured(1).toUShort() : 0;
            return box.port != 0;
        },
        20000));
    // The log names the folder it searches, which proves the variable was taken.
    QVERIFY2(box.errors.contains(units.toUtf8()), box.errors.constData());
    // An empty array is expected, not an absent key: with no player yet there is a list, and
    // nothing in it.
    QCOMPARE(box.ask("GET", QStringLiteral("/api/lamps")).body.value(QLatin1StringView("lamps")),
        QJsonValue(QJsonArray()));
    QVERIFY(box.startPlayer());
    QVERIFY(box.waitForMessage("attic: online"));
    const QJsonArray lamps = box.ask("GET", QStringLiteral("/api/lamps"))
                                 .body.value(QLatin1StringView("lamps"))
                                 .toArray();
    QCOMPARE(lamps.size(), 1);
    QCOMPARE(lamps[0].toObject().value(QLatin1StringView("name")), QJsonValue("attic"));
    QCOMPARE(lamps[0].toObject().value(QLatin1StringView("online")), QJsonValue(true));
    QCOMPARE(
        box.ask("POST", QStringLiteral("/api/lamps/attic"), R"({"command":"stop"})").status, 200);
    QCOMPARE(box.ask("GET", QStringLiteral("/api/lamps/attic"))
                 .body.value(QLatin1StringView("status"))
                 .toObject()
                 .value(QLatin1StringView("state")),
        QJsonValue("stopped"));
}

// Until the token comes nothing is pushed, however many frames play.
void TestLampWeb::liveNeedsTheToken()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QVERIFY(box.waitForMessage("kitchen: online"));
    Live live;
    QVERIFY(live.open(box.port));
    box.play.wire.clear();
    // Ten frames in a row on the line. The wait turns the event loop, so anything pushed to the
    // client in that time would be in `messages` already.
    QVERIFY(box.waitForBytes((bytes(0xff) + bytes(0x0f)).repeated(5)));
    QCOMPARE(live.messages.size(), 0);
    live.socket.sendTextMessage(QStringLiteral(R"({"token":"%1"})").arg(QLatin1StringView(kToken)));
    const QJsonObject hello = live.next(QStringLiteral("lamps"));
    QCOMPARE(hello.value(QLatin1StringView("lamps")).toArray().size(), 1);
    QVERIFY(!live.next(QStringLiteral("frame")).isEmpty());
}

// The frame events are tagged with their lamp and carry the bytes the lamp was sent.
void TestLampWeb::liveFramesCarryTheBytes()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QVERIFY(box.waitForMessage("kitchen: online"));
    Live live;
    QVERIFY(live.open(box.port));
    live.socket.sendTextMessage(QStringLiteral(R"({"token":"%1"})").arg(QLatin1StringView(kToken)));
    QVERIFY(!live.next(QStringLiteral("lamps")).isEmpty());
    QCOMPARE(box.ask("POST", QStringLiteral("/api/lamps/kitchen"),
                    R"({"command":"brightness","value":50})")
                 .status,
        200);
    // Frames that come before the status event are dropped here; later ones are read in the loop
    // below.
    const QJsonObject status = live.next(QStringLiteral("status"));
    QCOMPARE(status.value(QLatin1StringView("lamp")), QJsonValue("kitchen"));
    QCOMPARE(status.value(QLatin1StringView("brightness")), QJsonValue(50));
    // A frame shown before the change may still be told after it, with the bytes it was sent;
    // once a dimmed one is told, every later one is dimmed.
    QSet<int> seen;
    const QDeadlineTimer deadline(20s);
    while (seen.size() < 2 && !deadline.hasExpired()) {
        // On a timeout this is an empty object, and the comparison of its "lamp" fails the test.
        const QJsonObject frame = live.next(QStringLiteral("frame"));
        QCOMPARE(frame.value(QLatin1StringView("lamp")), QJsonValue("kitchen"));
        const QJsonArray output = frame.value(QLatin1StringView("output")).toArray();
        QCOMPARE(output.size(), 3);
        const int level = output[0].toInt();
        QCOMPARE(output[1].toInt(), level);
        QCOMPARE(output[2].toInt(), level);
        // 0xff and 0x0f at half brightness. Any other level must be one of the undimmed pair, and
        // is accepted only until the first dimmed frame.
        if (level == 0x80 || level == 0x08)
            seen.insert(level);
        else
            QVERIFY2(seen.isEmpty() && (level == 0xff || level == 0x0f),
                qPrintable(QString::number(level)));
    }
    // Both levels must have been seen, so a loop ended by the deadline does not pass.
    QCOMPARE(seen.size(), 2);
}

// On the wire, past the time a refusal would be answered in: every frame is a WebSocket frame
// (no HTTP answer to the handshake mixed in), and each one is an event.
void TestLampWeb::liveStreamStaysWhole()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QVERIFY(box.waitForMessage("kitchen: online"));
    // A bare socket shows the bytes as they come; QWebSocket would take the frames apart itself.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, box.port);
    QVERIFY(raw.waitForConnected(20000));
    raw.write(QByteArray("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:")
        + QByteArray::number(box.port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += raw.readAll();
            return got.contains("\r\n\r\n");
        },
        20000));
    QVERIFY2(got.startsWith("HTTP/1.1 101"), got.constData());
    // Bytes after the head stay in `got`, since the first frames may have come in the same read.
    got = got.mid(got.indexOf("\r\n\r\n") + 4);
    // The token, in a masked text frame as a browser sends it (a mask of zeros).
    const QByteArray token = QByteArray(R"({"token":")") + kToken + R"("})";
    // 0x81 is a final text frame. The second byte is the mask bit with the length: the token
    // message has 49 bytes, giving 0xb1. This form holds up to 125 bytes. XOR with a mask of zeros
    // leaves the text as it is.
    raw.write(QByteArray("\x81") + char(0x80 | token.size()) + QByteArray(4, '\0') + token);
    int events = 0;
    bool whole = true;
    // Some 45 frame events: a second and a half, past the delay after a failure.
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += raw.readAll();
            // One read may hold several frames or part of one. Each complete frame is taken off
            // the front, and an incomplete one waits in `got` for the next read.
            while (whole && got.size() >= 2) {
                const auto first = quint8(got[0]);
                qsizetype length = quint8(got[1]) & 0x7f;
                qsizetype at = 2;
                // A length of 126 means that the real one follows in two bytes, high byte first:
                // 0x01 0x2c is 300.
                if (length == 126) {
                    if (got.size() < 4)
                        break;
                    length = (qsizetype(quint8(got[2])) << 8) | quint8(got[3]);
                    at = 4;
                }
                // Each frame must be a final text frame. An HTTP answer in between would begin
                // with 'H', 0x48, and be caught here. The eight-byte length form, 127, is not
                // expected for events either.
                if (first != 0x81 || length == 127) {
                    whole = false;
                    break;
                }
                if (got.size() < at + length)
                    break;
                const QJsonObject event = QJsonDocument::fromJson(got.mid(at, length)).object();
                // Being cut at the right places is not enough: the content has to parse and name
                // its event.
                whole = event.contains(QLatin1StringView("event"));
                got.remove(0, at + length);
                ++events;
            }
            return !whole || events >= 45;
        },
        20000));
    // The first bytes that did not fit are still at the front of `got`, so they can be shown in
    // hex.
    QVERIFY2(whole, got.left(40).toHex(' ').constData());
}

void TestLampWeb::liveWrongTokenClosed()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QVERIFY(box.waitForMessage("kitchen: online"));
    Live live;
    QVERIFY(live.open(box.port));
    // Set up before the token is sent, so the close cannot come unseen.
    QSignalSpy closed(&live.socket, &QWebSocket::disconnected);
    live.socket.sendTextMessage(QStringLiteral(R"({"token":"not-the-token-0123456789"})"));
    QVERIFY(closed.wait(20000));
    // A message giving the reason is allowed, but nothing with an "event", which would be lamp
    // data.
    for (const QJsonObject &message : std::as_const(live.messages))
        QVERIFY2(!message.contains(QLatin1StringView("event")),
            QJsonDocument(message).toJson().constData());
}

void TestLampWeb::liveForeignOriginRefused()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    // An Origin header is set by the browser and not by the page, which is why it can tell another
    // site's page apart.
    Live foreign(QStringLiteral("http://evil.example"));
    QVERIFY(!foreign.open(box.port));
    // Built after lamp-web has started, because its port is part of the origin. It shows that the
    // first refusal was about this value, not about sending an Origin.
    Live own(QStringLiteral("http://127.0.0.1:%1").arg(box.port));
    QVERIFY(own.open(box.port));
}

// The 33rd page is told and closed; the others are served on.
void TestLampWeb::liveClientsBounded()
{
    Box box;
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb());
    QVERIFY(box.waitForMessage("kitchen: online"));
    // Held by pointer: a Live cannot be moved, as its socket cannot and its lambda points back at
    // it.
    std::vector<std::unique_ptr<Live>> pages;
    for (int n = 0; n < 32; ++n) {
        pages.push_back(std::make_unique<Live>());
        QVERIFY(pages.back()->open(box.port));
        pages.back()->socket.sendTextMessage(
            QStringLiteral(R"({"token":"%1"})").arg(QLatin1StringView(kToken)));
        // Waiting for the list makes sure each page is fully admitted before the next one
        // connects.
        QVERIFY(!pages.back()->next(QStringLiteral("lamps")).isEmpty());
    }
    Live one(QStringLiteral("http://127.0.0.1:%1").arg(box.port));
    // Before open(), because lamp-web may close right after the handshake.
    QSignalSpy closed(&one.socket, &QWebSocket::disconnected);
    QVERIFY(one.open(box.port));
    // The close may have happened during open(). wait() notices only later signals, so the count
    // is looked at first.
    QVERIFY(closed.size() > 0 || closed.wait(20000));
    QVERIFY(!one.messages.isEmpty());
    // The handshake succeeds and the reason comes as a message that names the bound, 32.
    QVERIFY(one.messages.first().value(QLatin1StringView("error")).toString().contains("32"));
    QVERIFY(!pages.front()->next(QStringLiteral("frame")).isEmpty());
}

// With a certificate the API and the page are served over TLS, and plain HTTP is not.
void TestLampWeb::tls()
{
    Box box;
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so lamp-web can read it unattended.
    openssl.start(QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
            "-keyout", box.fixtures.filePath(QStringLiteral("key.pem")), "-out",
            box.fixtures.filePath(QStringLiteral("cert.pem"))});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY(box.startPlayer());
    QVERIFY(box.startWeb({"--tls-cert", box.fixtures.filePath(QStringLiteral("cert.pem")),
        "--tls-key", box.fixtures.filePath(QStringLiteral("key.pem"))}));
    QVERIFY(box.errors.contains("listening on https://"));
    QNetworkRequest request(
        QUrl(QStringLiteral("https://127.0.0.1:%1/api/lamps/kitchen").arg(box.port)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // the test's own certificate
    request.setSslConfiguration(tls);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + kToken);
    // The lambda runs anew at each try and sends a fresh request, until lamp-web has reached the
    // player and reports the lamp online.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QNetworkReply *reply = box.network.get(request);
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(20000);
            // The deletion waits for the event loop, so the reply can still be read on the next
            // line.
            reply->deleteLater();
            return QJsonDocument::fromJson(reply->readAll())
                       .object()
                       .value(QLatin1StringView("online"))
                == QJsonValue(true);
        }(),
        20000);
    // Plain HTTP on the TLS port gets no answer.
    QCOMPARE(box.ask("GET", QStringLiteral("/api/lamps")).status, 0);
}

void TestLampWeb::printUrl()
{
    Fixtures fixtures;
    const QString token = fixtures.write(QStringLiteral("token"), QByteArray(kToken) + '\n');
    QProcess web;
    // With --print-url lamp-web prints and exits, so no player and no Box are needed here.
    web.start(QStringLiteral(LAMP_WEB),
        {"--print-url", "--listen", "127.0.0.1:8500", "--token-file", token});
    QVERIFY(web.waitForFinished(20000));
    QCOMPARE(web.exitCode(), 0);
    // The token stands after the '#', a part of the address that browsers keep to themselves and
    // do not send in the request.
    QCOMPARE(
        web.readAllStandardOutput(), QByteArray("http://127.0.0.1:8500/#token=") + kToken + '\n');
    // The same QProcess can be started again because the first run has finished. An IPv6 address
    // keeps its brackets in the printed URL.
    web.start(QStringLiteral(LAMP_WEB), {"--qr", "--listen", "[::1]:8500", "--token-file", token});
    QVERIFY(web.waitForFinished(20000));
    QCOMPARE(web.exitCode(), 0);
    const QString printed = QString::fromUtf8(web.readAllStandardOutput());
    QVERIFY(printed.contains(u'\u2588'));
    // The address comes last, as text under the code, for those who cannot scan it.
    QVERIFY(printed.endsWith(QStringLiteral("http://[::1]:8500/#token=") + kToken + '\n'));
    // Square: as many lines of half blocks as two rows of modules make.
    const QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 10);
    QCOMPARE(lines[0].size(), lines[1].size());
}

void TestLampWeb::startUpErrors_data()
{
    QTest::addColumn<QStringList>("arguments"); // TOKEN: a good token file
    QTest::addColumn<QByteArray>("token"); // what the file named TOKEN holds
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    const QByteArray good = QByteArray(kToken) + '\n';
    // The exit status tells two kinds of error apart: 2 for arguments that are wrong or do not fit
    // together, 1 for a token file that cannot be read or whose content will not do.
    QTest::newRow("no-token-file") << QStringList {} << good << 2 << QByteArray("--token-file");
    QTest::newRow("missing-token-file") << QStringList {"--token-file", "/nonexistent/token"}
                                        << good << 1 << QByteArray("cannot read the token file");
    QTest::newRow("short-token") << QStringList {"--token-file", "TOKEN"} << QByteArray("short\n")
                                 << 1 << QByteArray("16 to 256");
    // Long enough at 25 characters, so the blanks are the reason it is refused.
    QTest::newRow("blank-in-token")
        << QStringList {"--token-file", "TOKEN"} << QByteArray("a token with blanks in it\n") << 1
        << QByteArray("characters other than");
    QTest::newRow("bad-listen") << QStringList {"--token-file", "TOKEN", "--listen", "8420"} << good
                                << 2 << QByteArray("ADDR:PORT");
    QTest::newRow("name-as-listen") << QStringList {"--token-file", "TOKEN", "--listen", "box:80"}
                                    << good << 2 << QByteArray("ADDR:PORT");
    QTest::newRow("bad-socket") << QStringList {"--token-file", "TOKEN", "--socket", "kitchen"}
                                << good << 2 << QByteArray("NAME=PATH");
    QTest::newRow("socket-name-with-slash") << QStringList {"--token-file", "TOKEN", "--socket",
        "a/b=/run/x"} << good << 2 << QByteArray("a lamp's name");
    // The path does not exist, yet the message is about the pair: the arguments are checked
    // against each other before the files matter.
    QTest::newRow("cert-without-key") << QStringList {"--token-file", "TOKEN", "--tls-cert",
        "/nonexistent"} << good << 2 << QByteArray("go together");
}

void TestLampWeb::startUpErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, token);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    Fixtures fixtures;
    const QString file = fixtures.write(QStringLiteral("token"), token);
    // Swaps the placeholder inside every argument; the option names are lower case and stay
    // untouched.
    arguments.replaceInStrings(QStringLiteral("TOKEN"), file);
    QProcess web;
    web.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed so that the outcome does not depend on the environment the tests are started in,
        // above all in the row without --token-file.
        environment.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        return environment;
    }());
    web.start(QStringLiteral(LAMP_WEB), arguments);
    // A faulty start has to end by itself; a lamp-web that went on to listen would fail here.
    QVERIFY(web.waitForFinished(20000));
    QCOMPARE(web.exitCode(), status);
    const QByteArray errors = web.readAllStandardError();
    QVERIFY2(errors.contains(message), errors.constData());
    // Trimmed, because the file's final newline is no part of the token. Tokens under 8 characters
    // are exempt: "short" is an ordinary word that a message may well contain.
    QVERIFY(!errors.contains(token.trimmed()) || token.trimmed().size() < 8);
}

// A main without a GUI application, so the tests run with no display. The moc file is included
// below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLampWeb)
#include "tst_lampweb.moc"
