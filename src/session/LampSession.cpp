// SPDX-License-Identifier: MIT
#include "session/LampSession.h"

#include "playback/FrameDecoding.h"

namespace {

using std::chrono::nanoseconds;

// A turn that begins this soon is waited for rather than given up: the list's item before has
// just ended on its timer while the clock, read a moment later or a hair behind it, still says
// it is that item's turn.
constexpr nanoseconds kTurnLead = std::chrono::milliseconds(100);

} // namespace

// Every duration the player asks for is one the frame timer keeps as it is.
static_assert(playback::kShortestFrame >= FrameTimer::kMinInterval
    && playback::kLongestFrame <= FrameTimer::kMaxInterval);

LampSession::LampSession(const QString &port1Device, LineGuard *guard, QObject *parent)
    : QObject(parent)
    , line(this)
    , lampLink(line, LampLink::lampLine(port1Device), this)
    , frameTimer(this)
    , player(this)
{
    connect(&frameTimer, &FrameTimer::Timer, this, &LampSession::tick);
    connect(&player, &playback::FramePlayer::intervalDue, &frameTimer, &FrameTimer::setInterval);
    connect(&player, &playback::FramePlayer::bytesDue, this, &LampSession::output);
    connect(&lampLink, &LampLink::stateChanged, this, &LampSession::linkChanged);
    connect(&lampLink, &LampLink::refused, this, &LampSession::refused);
    connect(&lampLink, &LampLink::appeared, this, &LampSession::appeared);
    line.setGuard(guard);
    // After a stall the timer gives its schedule up and starts over from now, off the clock.
    connect(
        &frameTimer, &FrameTimer::startedOver, this,
        [this] {
            if (wallClock && playing())
                place();
        },
        Qt::QueuedConnection);
    connect(&lampLink, &LampLink::stateChanged, this, [this](LampLink::State state) {
        if (state != LampLink::State::Open || !wallClock || !playing())
            return;
        // Placed once the link has sent what it sends on opening: the frame due now comes last.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (playing())
                    place();
            },
            Qt::QueuedConnection);
    });
}

LampSession::~LampSession()
{
    if (lampLink.state() != LampLink::State::Closed)
        close();
}

LampLink::State LampSession::open()
{
    return lampLink.open();
}

LampLink::State LampSession::openWith(const LineSettings &settings)
{
    return lampLink.open(settings);
}

void LampSession::close()
{
    halt();
    lampLink.close();
}

void LampSession::load(pattern::FrameRecords frames, std::optional<playback::PassTiming> timing)
{
    player.load(std::move(frames), std::move(timing));
    onLamp = 0; // what the lamp shows is of the list before
    outOfTurn = false;
    // Not halt(): a pause holds across a new list.
    frameTimer.setEnabled(false);
}

void LampSession::rewind()
{
    player.rewind();
    halt();
}

void LampSession::start()
{
    pausedWithLeft.reset();
    if (wallClock) {
        place();
        return;
    }
    // A fresh schedule from now; the interval in force is kept.
    frameTimer.setEnabled(true);
}

void LampSession::setClockLock(playback::CycleEpoch epoch, const WallClock *clock)
{
    if (wallClock)
        disconnect(wallClock, nullptr, this, nullptr);
    lockEpoch = epoch;
    wallClock = clock;
    connect(wallClock, &WallClock::stepped, this, [this] {
        if (playing())
            place();
    });
}

void LampSession::place()
{
    if (player.frames().isEmpty()) {
        frameTimer.setEnabled(true); // as without the clock: ticks that show nothing
        return;
    }
    const bool inTurn = clockTurn.has_value();
    const playback::CyclePoint point = playback::cyclePoint(
        wallClock->now(), lockEpoch, inTurn ? clockTurn->period : player.cycleLength());
    playback::CyclePoint inPass = point;
    std::optional<qsizetype> passes; // before the point, in its turn
    if (inTurn) {
        const std::optional<playback::TurnPoint> turn = clockTurn->at(point.into);
        if (const nanoseconds until = clockTurn->until(point); !turn && until <= kTurnLead) {
            // Frame 1 on the first tick, when the turn begins.
            outOfTurn = false;
            player.moveTo(1, 0);
            frameTimer.startIn(until);
            return;
        }
        outOfTurn = !turn;
        if (outOfTurn) {
            frameTimer.setEnabled(true); // its ticks tell cyclesPlayed() until another list plays
            emit cyclesPlayed();
            return;
        }
        inPass.into = turn->into;
        passes = turn->pass;
    }
    const playback::FramePlayer::Due due = player.due(inPass);
    player.moveTo(due.frame, passes);
    if (limitReached()) {
        frameTimer.setEnabled(true);
        emit cyclesPlayed();
        return;
    }
    const qsizetype shown = player.frameNumber();
    player.tick(); // its duration becomes the interval in force
    // The timer is set before the frame is told: whoever hears of it may stop the frames.
    frameTimer.startIn(due.left);
    onLamp = shown;
    emit frameShown(shown);
}

void LampSession::appeared()
{
    // The lamp is dark, as at start. Locked to a clock, the frame due now follows once the link
    // has opened (placed by the link's state), as on any start.
    onLamp = 0;
    if (pausedWithLeft && shownBytes) {
        lampLink.writeFrame(levels.apply(*shownBytes)); // the pause holds its frame
        return;
    }
    shownBytes.reset();
    if (!playing() || wallClock)
        return;
    player.rewind();
    frameTimer.startIn(FrameTimer::kInitialInterval);
}

void LampSession::halt()
{
    pausedWithLeft.reset();
    frameTimer.setEnabled(false);
}

void LampSession::pause()
{
    if (pausedWithLeft || !frameTimer.Enabled())
        return;
    const FrameTimer::Clock::duration left = frameTimer.untilDue();
    frameTimer.setEnabled(false);
    pausedWithLeft = left;
}

void LampSession::resume()
{
    if (pausedWithLeft && wallClock) {
        pausedWithLeft.reset();
        place();
        return;
    }
    if (pausedWithLeft) {
        // The interval in force is still the held frame's duration: the schedule goes on from
        // the end of its time.
        frameTimer.startIn(*std::exchange(pausedWithLeft, std::nullopt));
        return;
    }
    if (!frameTimer.Enabled() && !player.frames().isEmpty()) {
        rewind();
        start();
    }
}

void LampSession::stop()
{
    halt();
    player.rewind();
    onLamp = 0;
    shownBytes.reset();
    lampLink.switchOff();
}

QString LampSession::setBrightness(double percent)
{
    QString why = levels.setBrightness(percent);
    if (why.isEmpty())
        releveled();
    return why;
}

QString LampSession::setGamma(double gamma)
{
    QString why = levels.setGamma(gamma);
    if (why.isEmpty())
        releveled();
    return why;
}

void LampSession::setLampKind(playback::LampKind kind)
{
    levels = playback::OutputLevels(kind);
    releveled();
}

void LampSession::releveled()
{
    if (shownBytes)
        lampLink.holdFrame(levels.apply(*shownBytes));
}

void LampSession::output(const pattern::FrameBytes &bytes)
{
    shownBytes = bytes;
    lampLink.writeFrame(levels.apply(bytes));
}

LampSession::Status LampSession::status(Cycle cycle)
{
    Status now;
    now.state = playState();
    now.frame = onLamp;
    now.frames = player.frames().size();
    now.loops = player.cycles();
    now.cycleLength = cycle == Cycle::Measured
        ? player.cycleLength()
        : player.knownCycleLength().value_or(std::chrono::milliseconds(0));
    now.brightness = levels.brightness();
    now.gamma = levels.gamma();
    now.lampKind = levels.lampKind();
    now.device = deviceName();
    now.link = lampLink.state();
    return now;
}

LampSession::PlayState LampSession::playState() const
{
    if (pausedWithLeft)
        return PlayState::Paused;
    return frameTimer.Enabled() ? PlayState::Playing : PlayState::Stopped;
}

void LampSession::tick()
{
    if (limitReached()) {
        emit cyclesPlayed();
        return;
    }
    const qsizetype shown = player.frameNumber();
    player.tick();
    if (!player.frames().isEmpty()) {
        onLamp = shown;
        emit frameShown(shown);
    }
}

void LampSession::show(qsizetype n)
{
    player.show(n);
    if (n >= 1 && n <= player.frames().size())
        onLamp = n;
}
