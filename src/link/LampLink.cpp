// SPDX-License-Identifier: MIT
#include "link/LampLink.h"

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr int kLampPort = 1;
constexpr qint32 kLampSpeed = QSerialPort::Baud19200;
// Every channel at 0 switches every lamp off.
constexpr pattern::FrameBytes kAllOff {};

// The pauses before each new try to open a device that is missing or lost; the last one repeats
// for ever. The first is short: a cable that wobbled is back at once.
constexpr std::chrono::milliseconds kRetryPauses[] = {200ms, 500ms, 1000ms, 2000ms};

// About one second of wire time at 19200 baud (10 bits a byte). A line further behind than this
// has stopped taking bytes for a while: frames are skipped until it has caught up.
constexpr qint64 kBacklogBound = 1920;
// Caught up: no more than a frame's bytes still on their way.
constexpr qint64 kCaughtUp = pattern::kChannels;
constexpr int kAskEvery = 8;

// Whether an open that failed at start may succeed later without the user doing anything: the
// device is not there, or does not answer, as an unplugged adapter.
bool mayHeal(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::DeviceNotFoundError || error == QSerialPort::ResourceError;
}

} // namespace

LineSettings LampLink::lampLine(const QString &port1Device)
{
    return {port1Device.isEmpty() ? systemSerialPort(kLampPort) : port1Device, kLampSpeed,
        QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop};
}

LampLink::LampLink(SerialLine &line, LineSettings settings, QObject *parent)
    : QObject(parent), line(line), lineSettings(std::move(settings)), retryTimer(this)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &LampLink::retry);
    connect(&line, &SerialLine::faulted, this, &LampLink::deviceLost);
}

LampLink::State LampLink::open(const LineSettings &settings)
{
    if (linkState == State::Closed)
        lineSettings = settings;
    return open();
}

LampLink::State LampLink::open()
{
    if (linkState != State::Closed)
        return linkState;
    if (!line.open(lineSettings)) {
        if (mayHeal(line.error())) {
            setState(State::Missing);
            waitBeforeTrying();
        }
        return linkState;
    }
    opened(true);
    return linkState;
}

void LampLink::writeFrame(const pattern::FrameBytes &bytes)
{
    current = bytes;
    if (linkState == State::Open)
        sendUnlessBehind(bytes);
}

void LampLink::switchOff()
{
    current = kAllOff;
    if (linkState != State::Open)
        return;
    // As at a close: the lamps go dark now, not after frames that are late already, and not
    // never, as a frame the line has no room for would.
    dropStale();
    send(kAllOff);
    backlog += pattern::kChannels;
}

void LampLink::close()
{
    retryTimer.stop();
    refusals = 0;
    if (linkState == State::Open) {
        // The all-off bytes never wait behind frames that are late already.
        dropStale();
        send(kAllOff);
        line.close();
    }
    setState(State::Closed);
}

bool LampLink::switchOffOnce()
{
    if (linkState != State::Closed || !line.open(lineSettings))
        return false;
    send(kAllOff);
    line.close(); // lets the bytes reach the lamp, for a bounded time
    return true;
}

QString LampLink::openAdvice() const
{
    if (linkState != State::Closed || line.error() != QSerialPort::PermissionError)
        return {};
    return tr("To use %1 without being root, add your user to the group that owns it (often "
              "dialout) and log in again.")
        .arg(lineSettings.device);
}

void LampLink::setState(State state)
{
    if (state == linkState)
        return;
    linkState = state;
    emit stateChanged(state);
}

void LampLink::deviceLost()
{
    // A device that fails again right after it came back is not tried faster and faster.
    if (openFor.hasExpired(kRetryPauses[std::size(kRetryPauses) - 1].count()))
        tries = 0;
    setState(State::Lost);
    waitBeforeTrying();
}

void LampLink::waitBeforeTrying()
{
    const std::size_t step = std::min(tries++, std::size(kRetryPauses) - 1);
    retryTimer.start(kRetryPauses[step]);
}

void LampLink::retry()
{
    // Once waiting, every failure is waited out: a device node that has just appeared may be
    // root's alone for a moment, until the system hands it to its group.
    if (!line.open(lineSettings)) {
        refusals = mayHeal(line.error()) ? 0 : refusals + 1;
        if (refusals == kRefusalsTold)
            emit refused();
        waitBeforeTrying();
        return;
    }
    refusals = 0;
    const bool appearing = linkState == State::Missing;
    opened(appearing);
    if (appearing)
        emit appeared();
}

void LampLink::opened(bool setUpAsAtStart)
{
    openFor.start();
    backlog = 0;
    framesSinceAsked = 0;
    skipping = false;
    setState(State::Open);
    // A device that appears late starts as one that was there at start, where no frame has
    // played yet; one that is back gets the frame playing, so that a long one is not left dark
    // until its end.
    if (setUpAsAtStart)
        send(kAllOff);
    else if (current)
        send(*current);
}

void LampLink::send(const pattern::FrameBytes &bytes)
{
    line.write(QByteArrayView(bytes));
}

void LampLink::sendUnlessBehind(const pattern::FrameBytes &bytes)
{
    // Asking the driver costs a system call. A healthy line keeps up, so it is asked every few
    // frames, and at every frame while the line is behind or getting there.
    if (skipping || backlog >= kBacklogBound / 2 || ++framesSinceAsked >= kAskEvery) {
        backlog = line.bytesToWrite();
        framesSinceAsked = 0;
    }
    if (!skipping && backlog + pattern::kChannels > kBacklogBound) {
        skipping = true;
        dropStale();
    } else if (skipping && backlog <= kCaughtUp) {
        skipping = false;
    }
    if (skipping)
        return;
    send(bytes);
    backlog += pattern::kChannels;
}

void LampLink::dropStale()
{
    // The frames the driver has not started on are late: only the rest of the one it is part-way
    // through stays, so that the lamp's count of bytes stays on frames.
    const quint64 sentOfFrame = line.sentCount() % pattern::kChannels;
    line.discardOutput(sentOfFrame == 0 ? 0 : qint64(pattern::kChannels - sentOfFrame));
    backlog = line.bytesToWrite();
}
