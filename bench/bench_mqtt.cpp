// SPDX-License-Identifier: MIT
// Whether MQTT costs lamp-play its timing: 2 ms frames on a pseudo-terminal, timestamped on the
// far side, while lamp-play is connected to a broker of the bench's own and idle, and while a
// client floods its command topic (1,000 messages a second for 10 s) with commands that change
// nothing on the line. Needs mosquitto and mosquitto-clients; prints figures, asserts nothing.
#include "support/Broker.h"
#include "support/LampPlay.h"
#include "support/WireClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kFrameMs = 2;
constexpr int kFrames = 5000; // 10 s of frames: the length of the flood
constexpr std::chrono::seconds kRun {10};
constexpr std::chrono::microseconds kMessageEvery {1000};
constexpr std::chrono::microseconds kTornGap {100};
constexpr int kRounds = 3;
// The flood, in turn: a play while playing, bad JSON, only a key not taken (nothing asked), an
// unknown effect.
const char *const kFlood[] = {
    R"({"state": "ON"})",
    R"({"state": )",
    R"({"colour": 1})",
    R"({"effect": "../../etc/passwd"})",
};

void report(
    const char *name, const std::vector<WireClock::Frame> &frames, long sent, qsizetype delivered)
{
    std::vector<double> errors;
    for (size_t k = 1; k < frames.size(); ++k)
        errors.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first).count()
            - kFrameMs));
    if (errors.empty()) {
        std::printf("%-6s no frames\n", name);
        return;
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[size_t(q * double(errors.size() - 1))]; };
    const auto torn = std::count_if(frames.begin(), frames.end(),
        [](const WireClock::Frame &f) { return f.last - f.first > kTornGap; });
    std::printf("%-6s %5zu frames of %d ms  error median %6.3f  p99 %6.3f  max %7.3f ms  torn %lld"
                "  messages sent %ld, delivered %lld\n",
        name, frames.size(), kFrameMs, at(0.5), at(0.99), errors.back(),
        static_cast<long long>(torn), sent, static_cast<long long>(delivered));
    (void)std::fflush(stdout);
}

// Sends the flood through one mosquitto_pub that publishes each line it reads, paced to
// absolute deadlines; returns the messages written.
long flood(const Broker &broker)
{
    QString command = QStringLiteral("mosquitto_pub -l -t lamp-play/bench/set");
    for (const QString &argument : broker.clientArguments())
        command += u' ' + argument;
    FILE *pub = ::popen(command.toLocal8Bit().constData(), "w");
    if (!pub)
        return 0;
    long sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next < start + kRun; next += kMessageEvery) {
        std::this_thread::sleep_until(next);
        (void)std::fputs(kFlood[sent % std::size(kFlood)], pub);
        (void)std::fputc('\n', pub);
        (void)std::fflush(pub);
        ++sent;
    }
    ::pclose(pub);
    return sent;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the pattern");
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray value = QByteArray::number(1 + i % 255, 2);
        file.write("@" + QByteArray::number(kFrameMs) + "\n" + value + "\n" + value + "\n" + value
            + "\n\n");
    }
    file.close();

    Broker broker;
    if (!broker.start())
        qFatal("cannot start mosquitto");
    // Idle and flooded in turn, so that the shared machine's load falls on both alike.
    for (int round = 0; round < kRounds; ++round)
        for (const bool flooded : {false, true}) {
            LampPlay play;
            if (!play.start({"--mqtt", broker.url(), "--mqtt-name", "bench", path})
                || !play.waitForMessage("MQTT: connected")) {
                std::printf("lamp-play did not connect\n");
                return 1;
            }
            WireClock wire(play.pty.masterFd());
            std::this_thread::sleep_for(500ms);
            wire.clear();
            // What the broker delivered on the command topic, as lamp-play received it.
            QProcess delivered;
            delivered.start(QStringLiteral("mosquitto_sub"),
                broker.clientArguments()
                    + QStringList {
                        "-t", "lamp-play/bench/set", "-W", QString::number(kRun.count() + 2)});
            delivered.waitForStarted();
            std::this_thread::sleep_for(200ms);
            long sent = 0;
            if (flooded)
                sent = flood(broker);
            else
                std::this_thread::sleep_for(kRun);
            const std::vector<WireClock::Frame> frames = wire.frames();
            delivered.waitForFinished(int(std::chrono::milliseconds(kRun).count()) + 5000);
            report(flooded ? "flood" : "idle", frames, sent,
                delivered.readAllStandardOutput().count('\n'));
            play.process.terminate();
            play.finish();
            std::printf("       lamp-play logged %lld refusals (one per kind of fault)\n",
                static_cast<long long>(play.errors.count("refused a message")));
        }
    return 0;
}
