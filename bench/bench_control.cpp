// SPDX-License-Identifier: MIT
// How precisely lamp-play's frames reach the line while its control socket is busy: 2,000
// frames of 2 ms played by the real program onto a pseudo-terminal and timestamped on the far
// side, with no client; with one client asking the status 100 times a second and a subscriber
// to every event and frame; during a flood of 10,000 bad requests; and while a client sends
// valid commands as fast as they are answered.
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/WireClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using Clock = WireClock::Clock;
// At 2 ms each these play for about 4 s, well inside the 30 s that measure() allows the player.
constexpr int kFrames = 2000;
constexpr int kDurationMs = 2;
constexpr int kBadRequests = 10000;
constexpr std::chrono::microseconds kTornGap {100};
constexpr std::chrono::milliseconds kStatusEvery {10};

using Load = std::function<void(const QByteArray &socket, const std::atomic<bool> &stop)>;

// Returns a connected stream socket that the caller has to close; a failed connection ends the
// whole bench.
int connectTo(const QByteArray &socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy leaves out the terminating zero, which the zeroed address supplies, so the path has
    // to be shorter than sun_path.
    std::memcpy(address.sun_path, socket.constData(), socket.size());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot connect to %s", socket.constData());
    return fd;
}

// Reads what comes for `wait`, and returns the number of lines read.
long drain(int fd, std::chrono::milliseconds wait)
{
    // Only the first poll waits; once something has arrived the wait drops to 0, so the loop ends
    // as soon as nothing more is queued. A line split over two reads counts once, when its newline
    // comes.
    pollfd p {fd, POLLIN, 0};
    long lines = 0;
    while (::poll(&p, 1, int(wait.count())) > 0) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A closed connection also polls as readable, and read then returns 0; without this exit
        // the loop would spin.
        if (n <= 0)
            break;
        lines += std::count(buffer, buffer + n, '\n');
        wait = std::chrono::milliseconds(0);
    }
    return lines;
}

// A round is one request, up to 10 ms for the reply and a 10 ms sleep, so a prompt reply gives
// nearly 100 requests a second and a slow one fewer.
void askStatus(const QByteArray &socket, const std::atomic<bool> &stop)
{
    const int fd = connectTo(socket);
    const QByteArray request = "{\"command\": \"status\"}\n";
    while (!stop) {
        if (::write(fd, request.constData(), request.size()) != request.size())
            break;
        drain(fd, kStatusEvery);
        std::this_thread::sleep_for(kStatusEvery);
    }
    ::close(fd);
}

void subscribe(const QByteArray &socket, const std::atomic<bool> &stop)
{
    const int fd = connectTo(socket);
    const QByteArray request = "{\"command\": \"subscribe\", \"frames\": true}\n";
    if (::write(fd, request.constData(), request.size()) == request.size())
        while (!stop)
            drain(fd, std::chrono::milliseconds(50));
    ::close(fd);
}

// Sends and reads in turn on one connection, so unread answers do not pile up while requests are
// still going out.
void flood(const QByteArray &socket, const std::atomic<bool> &stop)
{
    const int fd = connectTo(socket);
    QByteArray requests;
    for (int n = 0; n < kBadRequests; ++n)
        requests += "{\"command\": \"dance\", \"id\": " + QByteArray::number(n) + "}\n";
    qsizetype sent = 0;
    long answered = 0;
    while (!stop && answered < kBadRequests) {
        // POLLOUT is asked for only while requests remain; a writable socket would otherwise wake
        // poll at once every time. The 50 ms timeout lets the loop notice stop.
        pollfd p {fd, short(POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & POLLOUT) {
            // The requests add up to 328,890 bytes, so at 4,096 a call this takes at least 81
            // sends. A cut may fall inside a request, which a byte stream allows.
            const ssize_t n = ::send(fd, requests.constData() + sent,
                std::min<qsizetype>(requests.size() - sent, 4096), MSG_DONTWAIT);
            // A failed send returns -1, which counts as 0 here, so the same bytes are tried again.
            sent += std::max<ssize_t>(n, 0);
        }
        if (p.revents & POLLIN)
            answered += drain(fd, std::chrono::milliseconds(0));
        // Tested after the read, so answers queued before a hang-up still count.
        if (p.revents & (POLLERR | POLLHUP))
            break;
    }
    std::printf("    flood: %ld of %d bad requests answered\n", answered, kBadRequests);
    ::close(fd);
}

// Valid requests (status, brightness, gamma) as fast as the socket takes them and the replies
// are read, for as long as the frames play.
void commandFlood(const QByteArray &socket, const std::atomic<bool> &stop)
{
    const int fd = connectTo(socket);
    const QByteArray requests = "{\"command\": \"status\"}\n"
                                "{\"command\": \"brightness\", \"value\": 100}\n"
                                "{\"command\": \"gamma\", \"value\": 1}\n";
    const auto started = Clock::now();
    qsizetype sent = 0;
    long answered = 0;
    while (!stop) {
        pollfd p {fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & POLLOUT) {
            const qsizetype at = sent % requests.size();
            const ssize_t n
                = ::send(fd, requests.constData() + at, requests.size() - at, MSG_DONTWAIT);
            sent += std::max<ssize_t>(n, 0);
        }
        if (p.revents & POLLIN)
            answered += drain(fd, std::chrono::milliseconds(0));
        if (p.revents & (POLLERR | POLLHUP))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("    command flood: %ld valid requests answered, %.0f a second\n", answered,
        double(answered) / seconds);
    ::close(fd);
}

void measure(const char *name, const std::vector<Load> &loads)
{
    Fixtures fixtures;
    QByteArray pattern;
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray value = QByteArray::number(i % 256, 2);
        pattern += "@" + QByteArray::number(kDurationMs) + "\n" + value + "\n" + value + "\n"
            + value + "\n\n";
    }
    const QString file = fixtures.write(pattern);
    const QString socket = fixtures.filePath(QStringLiteral("control"));
    LampPlay play;
    WireClock wire(play.pty.masterFd());
    if (!play.start({QStringLiteral("--control"), socket, QStringLiteral("--loops"),
            QStringLiteral("1"), file}))
        qFatal("lamp-play did not start");
    for (int n = 0; n < 500 && !QFileInfo::exists(socket); ++n)
        QThread::msleep(10);
    std::atomic<bool> stop {false};
    std::vector<std::thread> clients;
    clients.reserve(loads.size());
    for (const Load &load : loads)
        clients.emplace_back(load, QFile::encodeName(socket), std::cref(stop));
    if (!play.process.waitForFinished(30000))
        qFatal("lamp-play did not end");
    stop = true;
    for (std::thread &client : clients)
        client.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<WireClock::Frame> frames = wire.frames();
    // The all-off bytes at the open and at the end, around the frames; the first frame comes
    // after the first interval, which is not a 2 ms one.
    if (frames.size() < kFrames + 2)
        qFatal("%zu frames on the line", frames.size());
    std::vector<double> errors;
    for (size_t k = 2; k <= kFrames; ++k)
        errors.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first).count()
            - kDurationMs));
    std::sort(errors.begin(), errors.end());
    const auto torn = std::count_if(frames.begin(), frames.end(),
        [](const WireClock::Frame &f) { return f.last - f.first > kTornGap; });
    std::printf("%-40s error median %6.3f  p99 %6.3f  max %7.3f ms  torn %lld\n", name,
        errors[errors.size() / 2], errors[size_t(0.99 * double(errors.size() - 1))], errors.back(),
        static_cast<long long>(torn));
    (void)std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The clients go on until lamp-play has ended: a write after its end fails, and is no signal.
    (void)std::signal(SIGPIPE, SIG_IGN); // a valid signal and handler: it cannot fail
    std::printf("lamp-play, %d frames of %d ms; frame error: |gap - %d ms| between frames on the "
                "line; torn: a frame's bytes over %lld us apart\n",
        kFrames, kDurationMs, kDurationMs, static_cast<long long>(kTornGap.count()));
    measure("no client", {});
    measure("status 100/s + frame subscriber", {askStatus, subscribe});
    measure("10,000 bad requests", {flood});
    measure("valid commands, flat out", {commandFlood});
    measure("no client (again)", {});
    return 0;
}
