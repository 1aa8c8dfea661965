// SPDX-License-Identifier: MIT
// lamp-web's cost to the lamp and its own: 2,000 frames of 2 ms played by the real lamp-play
// onto a pseudo-terminal and timestamped on the far side, alone, with lamp-web subscribed and a
// page open, with 100 API requests a second against it, and with 10 pages open; lamp-web's
// memory and CPU in each; and how soon a command sent to the API comes back to a page as
// pushed state (median, p99).
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/Processes.h"
#include "support/WireClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = WireClock::Clock;
// At 2 ms a frame the pass lasts 4 s. Both the sleep in measure() and the least number of gaps it
// accepts follow from this count.
constexpr int kFrames = 2000;
constexpr int kDurationMs = 2;
// Written to the token file for lamp-web and sent by post() and Page. Page puts the length of its
// token message in a single byte, so that message must stay below 126 bytes: these 36 characters
// and 12 of JSON make 48.
constexpr char kToken[] = "bench-token-0123456789abcdefghijklmn";
constexpr std::chrono::milliseconds kRequestEvery {10}; // 100 a second
constexpr int kRoundTrips = 200;

// Opens a blocking TCP connection to the loopback address; the caller owns the descriptor and
// closes it. A failed socket() is caught here too, since connect() then fails on the descriptor -1
// and the bench ends.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot connect to lamp-web on %d", port);
    return fd;
}

// Reads until `done` holds for what was read, or the peer closes; false then.
bool readUntil(int fd, QByteArray &got, const std::function<bool(const QByteArray &)> &done)
{
    // The condition is tried before the first read, so bytes already in `got` count. A read may
    // bring more than was waited for; the surplus stays in `got` for the caller.
    while (!done(got)) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got.append(buffer, n);
    }
    return true;
}

// One API request on a connection of its own, as curl makes it; the answer's body.
QByteArray post(quint16 port, const QByteArray &body)
{
    const int fd = connectTo(port);
    const QByteArray request = "POST /api/lamps/kitchen HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(port) + "\r\nAuthorization: Bearer " + kToken
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Until the body is whole, by its Content-Length: the server may keep the connection open.
    const auto whole = [](const QByteArray &got) {
        // Position of the blank line that ends the headers. With it at 100 and a Content-Length of
        // 20, the answer is whole at 100 + 4 + 20 = 124 bytes.
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Header names may come in any case, hence (?i). Only the part before the blank line is
        // searched, so text in the body cannot be taken for the header.
        const QRegularExpression length(QStringLiteral("(?i)content-length: *(\\d+)"));
        const auto found = length.match(QString::fromLatin1(got.left(end)));
        return found.hasMatch() && got.size() >= end + 4 + found.captured(1).toLongLong();
    };
    QByteArray got;
    if (::write(fd, request.constData(), size_t(request.size())) == request.size())
        readUntil(fd, got, whole);
    ::close(fd);
    return got.mid(got.indexOf("\r\n\r\n") + 4);
}

// A page's live connection: the handshake, the token, then text frames.
struct Page
{
    explicit Page(quint16 port) : fd(connectTo(port))
    {
        const QByteArray handshake
            = "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
              "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        QByteArray got;
        if (::write(fd, handshake.constData(), size_t(handshake.size())) != handshake.size()
            || !readUntil(fd, got, [](const QByteArray &g) { return g.contains("\r\n\r\n"); }))
            qFatal("no WebSocket handshake");
        // The server may send its first frames right behind the handshake's answer, in the same
        // read. They are kept here, or next() would start in the middle of the stream.
        pending = got.mid(got.indexOf("\r\n\r\n") + 4);
        const QByteArray token = QByteArray(R"({"token":")") + kToken + R"("})";
        // A final text frame (0x81), then the mask bit with the length in the low seven bits (48
        // gives 0xB0), then the four bytes of masking key that a client's frame has to carry, then
        // the text.
        const QByteArray frame
            = QByteArray("\x81") + char(0x80 | token.size()) + QByteArray(4, '\0') + token;
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            qFatal("no token sent");
    }
    ~Page() { ::close(fd); }
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    // The next message's text; empty when the connection ends.
    QByteArray next()
    {
        // Takes one frame off the front of `pending`, reading from the socket only while no whole
        // frame is there. What follows the frame stays for the next call.
        QByteArray message;
        const auto whole = [&message](QByteArray &got) {
            if (got.size() < 2)
                return false;
            // The low seven bits are the length itself, or 126 when the next two bytes hold it,
            // high byte first. The bytes 81 7E 01 2C announce 300 bytes of text, so the frame is
            // whole at 304.
            qsizetype length = quint8(got[1]) & 0x7f;
            qsizetype at = 2;
            if (length == 126) {
                if (got.size() < 4)
                    return false;
                length = (qsizetype(quint8(got[2])) << 8) | quint8(got[3]);
                at = 4;
            }
            // Nothing is removed until the frame is whole, so a frame that comes in pieces is
            // parsed again from its first byte after each read.
            if (got.size() < at + length)
                return false;
            message = got.mid(at, length);
            got.remove(0, at + length);
            return true;
        };
        while (!whole(pending)) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            pending.append(buffer, n);
        }
        return message;
    }
    // Reads whatever comes until `stop`.
    void drain(const std::atomic<bool> &stop)
    {
        // Takes the bytes off the socket unparsed, so that lamp-web can go on pushing to a page
        // that keeps up. The poll's 50 ms bound how long a quiet connection takes to notice
        // `stop`; a closed connection ends the loop as well.
        while (!stop) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[65536];
                if (::read(fd, buffer, sizeof buffer) <= 0)
                    return;
            }
        }
    }

    // Owned by the page and closed by its destructor, which is why a page cannot be copied.
    int fd;
    // Bytes received but not yet returned by next(); it begins at a frame's first byte.
    QByteArray pending;
};

// A lamp-web process serving one lamp, "kitchen", through the given control socket. Once
// constructed, `port` is the one it listens on; the destructor asks it to stop and waits up to 10
// s.
struct Web
{
    explicit Web(const Fixtures &fixtures, const QString &socket)
    {
        const QString token = fixtures.filePath(QStringLiteral("token"));
        process.setReadChannel(QProcess::StandardError); // what lamp-web says comes there
        // Port 0 lets the system choose a free one, so the number has to be read from what
        // lamp-web prints.
        process.start(QStringLiteral(LAMP_WEB),
            {"--listen", "127.0.0.1:0", "--token-file", token, "--socket", "kitchen=" + socket});
        const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/"));
        QByteArray errors;
        // The output is gathered because a line may arrive in pieces. The 10 s apply to each wait
        // for more output, not to the whole start.
        while (process.waitForReadyRead(10000)) {
            errors += process.readAllStandardError();
            if (const auto found = listening.match(QString::fromUtf8(errors)); found.hasMatch()) {
                port = found.captured(1).toUShort();
                break;
            }
        }
        if (port == 0)
            qFatal("lamp-web did not start");
        // Waits for the lamp to be reported online, so that the connection to lamp-play is not
        // being set up during a measurement. The text is looked at before waiting, as this line
        // may have come together with the address.
        while (!errors.contains("kitchen: online") && process.waitForReadyRead(10000))
            errors += process.readAllStandardError();
    }
    ~Web()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    Web(const Web &) = delete;
    Web &operator=(const Web &) = delete;
    qint64 rssKiB() const
    {
        // The line reads like "VmRSS:   12345 kB": the label's six characters are cut off and the
        // first word of the rest is the number. The result is -1 if the process is gone or has no
        // such line.
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    QProcess process;
    quint16 port = 0;
};

// What runs beside lamp-play. None starts no lamp-web at all, WebIdle starts it without clients,
// and Requests keeps one page open besides the requests, so it compares with OnePage.
enum class Load { None, WebIdle, OnePage, Requests, TenPages };

// Prints one row for one load. The player, lamp-web and its clients are started first, on the idle
// pattern; only then are the counters read and the measured pattern asked for, so start-up stays
// out of the CPU figure.
void measure(const char *name, Load load)
{
    Fixtures fixtures;
    fixtures.write(QStringLiteral("token"), QByteArray(kToken) + '\n');
    QByteArray pattern;
    for (int i = 0; i < kFrames; ++i) {
        // The value in binary for all three channels: frame 5 is "101" three times, and frame 256
        // starts again at 0.
        const QByteArray value = QByteArray::number(i % 256, 2);
        pattern += "@" + QByteArray::number(kDurationMs) + "\n" + value + "\n" + value + "\n"
            + value + "\n\n";
    }
    const QString file = fixtures.write(pattern);
    const QString socket = fixtures.filePath(QStringLiteral("control"));
    // Played once the web side is set up: an endless pattern first, then the measured one.
    const QString idle = fixtures.write("@100\n1\n1\n1\n\n");
    LampPlay play;
    if (!play.start({QStringLiteral("--control"), socket, QStringLiteral("--no-state"), idle}))
        qFatal("lamp-play did not start");
    // Waits up to 5 s (500 times 10 ms) for lamp-play to create its control socket. If it never
    // appears, the connection made further down fails and ends the bench.
    for (int n = 0; n < 500 && !QFileInfo::exists(socket); ++n)
        QThread::msleep(10);
    std::optional<Web> web;
    if (load != Load::None)
        web.emplace(fixtures, socket);
    // Shared by reference with every client thread, so it has to outlive them: they are joined
    // before this function returns.
    std::atomic<bool> stop {false};
    std::vector<std::thread> clients;
    const int pages = load == Load::TenPages              ? 10
        : load == Load::OnePage || load == Load::Requests ? 1
                                                          : 0;
    clients.reserve(size_t(pages) + 1);
    for (int n = 0; n < pages; ++n)
        clients.emplace_back([port = web->port, &stop] {
            Page page(port);
            page.drain(stop);
        });
    if (load == Load::Requests)
        clients.emplace_back([port = web->port, &stop] {
            // The pause follows the answer, so a request's own time adds to the 10 ms and 100 a
            // second is the upper limit.
            while (!stop) {
                post(port, R"({"command":"status"})");
                std::this_thread::sleep_for(kRequestEvery);
            }
        });
    const qint64 ticksBefore = web ? processes::cpuTicks(web->process.processId()) : 0;
    WireClock wire(play.pty.masterFd());
    const auto started = Clock::now();
    const QByteArray played
        = QByteArray(R"({"command":"play","file":")") + file.toUtf8() + R"("})" + '\n';
    // Straight to the control socket, so that every run starts the pass the same way.
    const int control = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    // The path is copied without its terminator, which the zeroed address supplies; the path
    // therefore has to be shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(control, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::write(control, played.constData(), size_t(played.size())) != played.size())
        qFatal("cannot ask lamp-play to play");
    // The pattern's one pass: 2,000 frames of 2 ms, and some room.
    std::this_thread::sleep_for(std::chrono::milliseconds(kFrames * kDurationMs + 500));
    // About 4.5 s, the span that the CPU share is divided by. The ticks and the memory are read
    // before `stop` is set, while the load is still on and the process alive.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const qint64 ticks = web ? processes::cpuTicks(web->process.processId()) - ticksBefore : 0;
    const qint64 rss = web ? web->rssKiB() : 0;
    stop = true;
    for (std::thread &client : clients)
        client.join();
    ::close(control);
    ::kill(pid_t(play.process.processId()), SIGTERM);
    play.finish();
    const std::vector<WireClock::Frame> frames = wire.frames();
    // Distance of each gap from 2 ms, either way: gaps of 1.7 and 2.3 ms both count as 0.3. The
    // loop also leaves out the last frame received.
    std::vector<double> errors;
    // Past the idle pattern's frame and the switch to the measured one.
    for (size_t k = 3; k + 1 < frames.size() && k <= size_t(kFrames); ++k)
        errors.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first).count()
            - kDurationMs));
    // Fewer than 1,000 gaps mean that the pass was not really played. The check also keeps the
    // indexes below within the list.
    if (errors.size() < size_t(kFrames) / 2)
        qFatal("%zu frames on the line", frames.size());
    // The percentiles are picked by index, rounded down: of 1,998 errors the median is number 999
    // and the p99 number 1,977, counted from 0.
    std::sort(errors.begin(), errors.end());
    std::printf("%-34s frame error median %6.3f p99 %6.3f ms", name, errors[errors.size() / 2],
        errors[size_t(0.99 * double(errors.size() - 1))]);
    // Ticks over ticks per second give CPU seconds, and these over the span give the share of one
    // core: 9 ticks at 100 a second over 4.5 s are 2 %.
    if (web)
        std::printf("   lamp-web: %5.1f %% CPU, %6lld KiB",
            100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds,
            static_cast<long long>(rss));
    std::printf("\n");
    (void)std::fflush(stdout);
}

// A command sent to the API until its state comes pushed to an open page.
void roundTrip()
{
    Fixtures fixtures;
    fixtures.write(QStringLiteral("token"), QByteArray(kToken) + '\n');
    const QString file = fixtures.write("@40\n11111111\n0\n0\n\n@40\n0\n11111111\n0\n\n");
    const QString socket = fixtures.filePath(QStringLiteral("control"));
    LampPlay play;
    if (!play.start({QStringLiteral("--control"), socket, QStringLiteral("--no-state"), file}))
        qFatal("lamp-play did not start");
    for (int n = 0; n < 500 && !QFileInfo::exists(socket); ++n)
        QThread::msleep(10);
    Web web(fixtures, socket);
    Page page(web.port);
    // The first message has to be taken off before the toggles start; its arrival also shows that
    // the page has been accepted and will be pushed to.
    if (!page.next().contains("\"lamps\""))
        qFatal("no lamps event");
    std::vector<double> took;
    for (int n = 0; n < kRoundTrips; ++n) {
        // The pattern is playing at the start, so the first toggle pauses it and the states
        // alternate from there. A lost or doubled toggle would leave the loop waiting for the
        // wrong state.
        const char *state = n % 2 ? "playing" : "paused";
        const auto sent = Clock::now();
        // Sent from a thread of its own, so that the page is already being read when the state is
        // pushed, which may be before the request is answered. The time includes starting the
        // thread and connecting.
        std::thread ask([port = web.port] { post(port, R"({"command":"toggle"})"); });
        for (;;) {
            const QByteArray message = page.next();
            if (message.isEmpty())
                qFatal("the page's connection ended");
            // Other events, and a status that still carries the former state, are passed over.
            if (message.contains("\"event\":\"status\"")
                && message.contains(QByteArray("\"state\":\"") + state + '"'))
                break;
        }
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        // Joined after the time is taken, so waiting for the answer is not counted, and before the
        // next toggle, so that two are never under way at once.
        ask.join();
    }
    std::sort(took.begin(), took.end());
    std::printf("command to pushed state (%d toggles): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
        kRoundTrips, took[took.size() / 2], took[size_t(0.99 * double(took.size() - 1))],
        took.back());
    ::kill(pid_t(play.process.processId()), SIGTERM);
    play.finish();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    (void)std::signal(SIGPIPE, SIG_IGN); // a valid signal and handler: it cannot fail
    std::printf("lamp-play, %d frames of %d ms; frame error: |gap - %d ms| between frames on the "
                "line; lamp-web's CPU over the pass and its resident memory at its end\n",
        kFrames, kDurationMs, kDurationMs);
    measure("lamp-play alone", Load::None);
    measure("lamp-web subscribed, no page", Load::WebIdle);
    measure("one page open", Load::OnePage);
    measure("one page, 100 API requests/s", Load::Requests);
    measure("10 pages open", Load::TenPages);
    // The first row once more: the difference between the two shows how far the figures move
    // without lamp-web.
    measure("lamp-play alone (again)", Load::None);
    roundTrip();
    return 0;
}
