// SPDX-License-Identifier: MIT
#include "session/LampSession.h"

#include "playback/FrameDecoding.h"

#include <system_error>

namespace {

using std::chrono::nanoseconds;

// A turn that begins this soon is waited for rather than given up: the list's item before has
// just ended on its timer while the clock, read a moment later or a hair behind it, still says
// it is that item's turn.
constexpr nanoseconds kTurnLead = std::chrono::milliseconds(100);

// A flash is on for this long and off for as long.
constexpr std::chrono::milliseconds kFlashHalf {500};

constexpr pattern::FrameBytes kAllOff {};
constexpr pattern::FrameBytes kFull {255, 255, 255};

} // namespace

struct LampSession::Outgoing
{
    playback::FramePlayer player;
    FrameTimer timer;
    pattern::FrameBytes bytes {};
};

// Every duration the player asks for is one the frame timer keeps as it is.
static_assert(playback::kShortestFrame >= FrameTimer::kMinInterval
    && playback::kLongestFrame <= FrameTimer::kMaxInterval);

LampSession::LampSession(const QString &port1Device, LineGuard *guard, QObject *parent)
    : QObject(parent)
    , line(this)
    , lampLink(line, LampLink::lampLine(port1Device), this)
    , frameTimer(this)
    , player(this)
    , stepTimer(this)
{
    connect(&stepTimer, &FrameTimer::Timer, this, &LampSession::step);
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
    endFade();
    fadingOut = false;
    arrival.reset();
    flashEnd.reset();
    stepTimer.setEnabled(false);
    dark = true;
    written = kAllOff;
    lampLink.close();
}

void LampSession::load(pattern::FrameRecords frames, std::optional<playback::PassTiming> timing,
    playback::Fade crossfade, bool endsHold)
{
    const Clock::duration length = crossfade.value_or(transitions.crossfade);
    // A pause holds across a new list, as without fades; a colour held stays in front of it
    // unless the list ends it.
    const bool lit = length > Clock::duration::zero() && !dark && shownBytes && !pausedWithLeft
        && levels.lampKind() == playback::LampKind::Levels;
    const bool patternShown = shown.source == Source::Pattern;
    if (lit && (patternShown || (leaving && leaving->source == Source::Pattern))) {
        if (playing())
            keepOutgoing();
        else
            repoint(Source::Pattern, std::nullopt); // the frames were halted: from the frame held
    }
    if ((lit && patternShown) || endsHold)
        arrival = Arrival {lit ? length : Clock::duration::zero(), endsHold, patternShown};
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

void LampSession::start(playback::Fade fadeIn)
{
    fadeInAsked = fadeIn;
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
    dark = true;
    written = kAllOff;
    if (pausedWithLeft && shownBytes) {
        dark = false;
        write(compose(Clock::now()), Clock::now()); // the pause holds its light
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
    if (pausedWithLeft || !frameTimer.Enabled() || fadingOut)
        return;
    const Clock::time_point now = Clock::now();
    const FrameTimer::Clock::duration left = frameTimer.untilDue();
    frameTimer.setEnabled(false);
    pausedWithLeft = left;
    // The light stays where it is, and so does the list a crossfade leaves.
    if (fade)
        fade->hold(now);
    if (outgoing && outgoing->timer.Enabled()) {
        const Clock::duration outgoingLeft = outgoing->timer.untilDue();
        outgoing->timer.setEnabled(false);
        outgoingLeftAtPause = outgoingLeft;
    }
    planStep(now);
}

void LampSession::resume(playback::Fade fadeIn)
{
    if (pausedWithLeft) {
        const Clock::time_point now = Clock::now();
        if (fade)
            fade->go(now);
        if (outgoing && outgoingLeftAtPause)
            outgoing->timer.startIn(*std::exchange(outgoingLeftAtPause, std::nullopt));
        planStep(now);
    }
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
    if (fadingOut) {
        // Back from the level the fade-out has reached: the lamp is not dark.
        fadingOut = false;
        beginFade(Side {shown.source, levels.stage(), {}}, fadeIn.value_or(transitions.fadeIn));
        rewind();
        start(std::chrono::milliseconds(0));
        return;
    }
    if (!frameTimer.Enabled() && !player.frames().isEmpty()) {
        rewind();
        start(fadeIn);
    }
}

void LampSession::stop(playback::Fade fadeOut)
{
    const Clock::duration length = fadeOut.value_or(transitions.fadeOut);
    if (length > Clock::duration::zero() && canFade()) {
        fadingOut = true;
        beginFade(Side {shown.source, 0, {}}, length);
        return;
    }
    if (fadingOut && length > Clock::duration::zero())
        return; // the fade-out under way ends it
    stopNow();
}

void LampSession::stopNow()
{
    halt();
    player.rewind();
    onLamp = 0;
    shownBytes.reset();
    fadingOut = false;
    arrival.reset();
    endFade();
    dark = true;
    // A fade-out's last step has written the all-off bytes already.
    if (std::exchange(written, kAllOff) == kAllOff && fadeEnding)
        lampLink.holdFrame(kAllOff);
    else
        lampLink.switchOff();
    planStep(Clock::now()); // a flash goes on
}

QString LampSession::setBrightness(double percent, playback::Fade fade)
{
    QString why = levels.setBrightness(percent);
    if (!why.isEmpty())
        return why;
    const Clock::duration length = fade.value_or(std::chrono::milliseconds(0));
    if (length > Clock::duration::zero() && canFade()) {
        // From the stage on the lamp, which `shown` still has.
        beginFade(Side {shown.source, levels.stage(), {}}, length);
        return why;
    }
    if (!fadingOut)
        shown.stage = levels.stage();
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
    // A bits lamp takes no fade: what one was going to is there at once.
    if (fadingOut)
        stopNow();
    endFade();
    shown.stage = levels.stage();
    releveled();
}

void LampSession::releveled()
{
    if (fade || flashEnd || shown.source != Source::Pattern) {
        refresh(Clock::now()); // written by a step: no frame of the pattern shows it
        return;
    }
    // As the brightness always has: from the next frame written.
    if (shownBytes && !dark) {
        const pattern::FrameBytes bytes = compose(Clock::now());
        lampLink.holdFrame(bytes);
        written = bytes;
    }
}

void LampSession::hold(std::optional<pattern::FrameBytes> colour, playback::Fade fade)
{
    if (!colour && !held)
        return;
    const Clock::time_point now = Clock::now();
    if (live) {
        held = colour; // beneath the live levels, which show until they end
        return;
    }
    const Clock::duration length = fade.value_or(transitions.crossfade);
    const bool fades = length > Clock::duration::zero() && canFade();
    if (fades) {
        repoint(Source::Held, std::nullopt); // the colour left fades from where it is
        held = colour;
        beginFade(Side {colour ? Source::Held : Source::Pattern, levels.stage(), {}}, length);
        return;
    }
    held = colour;
    if (!colour)
        repoint(Source::Held, Source::Pattern);
    else if (shown.source != Source::Held)
        shown.source = Source::Held;
    refresh(now);
}

void LampSession::showLive(std::optional<pattern::FrameBytes> levels, playback::Fade back)
{
    const Clock::time_point now = Clock::now();
    if (levels) {
        const bool begins = !live;
        live = levels;
        if (begins) {
            // A source takes the lamp at once, as a console expects.
            endFade();
            shown = Side {Source::Live, this->levels.stage(), {}};
        }
        refresh(now);
        return;
    }
    if (!live)
        return;
    const Source below = held ? Source::Held : Source::Pattern;
    const Clock::duration length = back.value_or(transitions.crossfade);
    if (length > Clock::duration::zero() && canFade()) {
        repoint(Source::Live, std::nullopt);
        live.reset();
        beginFade(Side {below, this->levels.stage(), {}}, length);
        return;
    }
    live.reset();
    repoint(Source::Live, below);
    refresh(now);
}

void LampSession::flash(std::chrono::milliseconds length)
{
    const Clock::time_point now = Clock::now();
    flashStart = now;
    flashEnd = now + length;
    refresh(now);
}

bool LampSession::canFade() const
{
    return !dark && playing() && !fadingOut && shownBytes
        && levels.lampKind() == playback::LampKind::Levels;
}

playback::Levels LampSession::levelsOf(const Side &side) const
{
    const std::optional<pattern::FrameBytes> *bytes = nullptr;
    std::optional<pattern::FrameBytes> outgoingBytes;
    switch (side.source) {
    case Source::Snapshot:
        return side.snapshot;
    case Source::Pattern:
        bytes = &shownBytes;
        break;
    case Source::Held:
        bytes = &held;
        break;
    case Source::Live:
        bytes = &live;
        break;
    case Source::Outgoing:
        if (outgoing)
            outgoingBytes = outgoing->bytes;
        bytes = &outgoingBytes;
        break;
    }
    return *bytes ? levels.levelsAt(**bytes, side.stage) : playback::Levels {};
}

LampSession::Side LampSession::currentSide(Clock::time_point now) const
{
    if (fade && leaving && !fade->over(now)) {
        if (leaving->source == shown.source && shown.source != Source::Snapshot) {
            const double x = fade->progress(now);
            return Side {shown.source, leaving->stage + (shown.stage - leaving->stage) * x, {}};
        }
        return Side {Source::Snapshot, 1, fade->levelsAt(now)};
    }
    if (dark)
        return Side {shown.source, 0, {}};
    return shown;
}

LampSession::Clock::time_point LampSession::fadeStart(Clock::time_point now) const
{
    if (!wallClock)
        return now;
    const WallClock::Time wall = wallClock->now();
    const auto grain = std::chrono::duration_cast<nanoseconds>(playback::kSyncedFadeGrain);
    const nanoseconds into = wall.time_since_epoch() % grain;
    return into == nanoseconds::zero() ? now : now + (grain - into);
}

void LampSession::beginFade(const Side &to, Clock::duration length)
{
    const Clock::time_point now = Clock::now();
    const Side from = currentSide(now);
    shown = to;
    if (length <= Clock::duration::zero() || levels.lampKind() != playback::LampKind::Levels) {
        endFade();
        refresh(now);
        return;
    }
    leaving = from;
    fade.emplace(levelsOf(from), levelsOf(to), fadeStart(now), length);
    if (pausedWithLeft)
        fade->hold(now);
    dropOutgoingUnlessShown();
    refresh(now);
}

void LampSession::endFade()
{
    fade.reset();
    leaving.reset();
    dropOutgoingUnlessShown();
}

void LampSession::repoint(Source from, std::optional<Source> to)
{
    const auto moved = [&](Side &side) {
        if (side.source != from)
            return;
        if (to) {
            side.source = *to;
            return;
        }
        side.snapshot = levelsOf(side);
        side.source = Source::Snapshot;
    };
    moved(shown);
    if (leaving)
        moved(*leaving);
}

void LampSession::keepOutgoing()
{
    if (!shownBytes)
        return;
    // A crossfade from a crossfade: the list left before goes on as the levels it shows now.
    repoint(Source::Outgoing, std::nullopt);
    outgoing.reset();
    outgoingLeftAtPause.reset();
    try {
        outgoing = std::make_unique<Outgoing>();
    } catch (const std::system_error &) {
        return; // no timer to give: the new list comes in a cut
    }
    Outgoing &left = *outgoing;
    left.bytes = *shownBytes;
    left.player.load(player.frames());
    left.player.moveTo(std::max<qsizetype>(player.frameNumber(), 1));
    connect(
        &left.player, &playback::FramePlayer::intervalDue, &left.timer, &FrameTimer::setInterval);
    connect(&left.player, &playback::FramePlayer::bytesDue, this,
        [this](const pattern::FrameBytes &bytes) {
            outgoing->bytes = bytes;
            refresh(Clock::now());
        });
    connect(&left.timer, &FrameTimer::Timer, &left.player, &playback::FramePlayer::tick);
    left.timer.setInterval(frameTimer.Interval());
    if (frameTimer.Enabled())
        left.timer.startIn(frameTimer.untilDue());
    repoint(Source::Pattern, Source::Outgoing);
}

void LampSession::dropOutgoingUnlessShown()
{
    if (!outgoing || shown.source == Source::Outgoing
        || (leaving && leaving->source == Source::Outgoing))
        return;
    outgoing.reset();
    outgoingLeftAtPause.reset();
}

pattern::FrameBytes LampSession::compose(Clock::time_point now) const
{
    if (flashing(now)) {
        const bool on = ((now - *flashStart) / kFlashHalf) % 2 == 0;
        return on ? levels.apply(kFull) : kAllOff;
    }
    if (dark)
        return kAllOff;
    if (fade)
        return fade->bytesAt(now);
    const std::optional<pattern::FrameBytes> bytes = [&]() -> std::optional<pattern::FrameBytes> {
        switch (shown.source) {
        case Source::Pattern:
            return shownBytes;
        case Source::Held:
            return held;
        case Source::Live:
            return live;
        case Source::Outgoing:
            return outgoing ? std::optional(outgoing->bytes) : std::nullopt;
        case Source::Snapshot:
            break;
        }
        pattern::FrameBytes frozen {};
        for (std::size_t k = 0; k < frozen.size(); ++k)
            frozen[k] = playback::byteOf(shown.snapshot[k]);
        return frozen;
    }();
    if (!bytes)
        return kAllOff;
    return shown.source == Source::Snapshot ? *bytes : levels.apply(*bytes);
}

void LampSession::write(const pattern::FrameBytes &bytes, Clock::time_point now)
{
    lampLink.writeFrame(bytes);
    written = bytes;
    lastWrite = now;
}

void LampSession::refresh(Clock::time_point now)
{
    if (fade && leaving) {
        fade->setFrom(levelsOf(*leaving));
        fade->setTo(levelsOf(shown));
    }
    planStep(now);
}

void LampSession::planStep(Clock::time_point now)
{
    if (flashEnd && now >= *flashEnd)
        flashEnd.reset();
    std::optional<Clock::time_point> next;
    if (compose(now) != written)
        next = now;
    else if (fade && !fade->isHeld())
        next = fade->over(now) ? now : fade->nextChange(now);
    if (flashEnd) {
        const Clock::duration into = now - *flashStart;
        const Clock::time_point toggle = *flashStart + (into / kFlashHalf + 1) * kFlashHalf;
        next = std::min({next.value_or(*flashEnd), toggle, *flashEnd});
    }
    if (!next) {
        stepTimer.setEnabled(false);
        return;
    }
    const Clock::time_point at = std::max(*next, lastWrite + playback::kFadeStep);
    // The pattern's own frame writes what is due then: a step just before it would be one
    // frame too many.
    const bool frameCarries = frameTimer.Enabled() && !player.frames().isEmpty() && !limitReached()
        && now + frameTimer.untilDue() < at + playback::kFadeStep;
    if (frameCarries) {
        stepTimer.setEnabled(false);
        return;
    }
    stepTimer.startIn(at - now);
}

void LampSession::step()
{
    const Clock::time_point now = Clock::now();
    stepTimer.setEnabled(false);
    if (fade && leaving) {
        fade->setFrom(levelsOf(*leaving));
        fade->setTo(levelsOf(shown));
    }
    pattern::FrameBytes bytes = compose(now);
    // Woken late, with the sides as they were at the last write: the levels passed meanwhile
    // come first, in order.
    if (fade && written && !flashing(now) && !dark && fade->bytesAt(lastWrite) == *written)
        bytes = fade->inOrder(*written, bytes, playback::kFadeStep);
    if (bytes != written)
        write(bytes, now);
    if (fade && fade->over(now) && bytes == fade->bytesAt(now))
        fadeEnded();
    planStep(now);
}

void LampSession::fadeEnded()
{
    endFade();
    if (fadingOut) {
        fadeEnding = true;
        stopNow();
        fadeEnding = false;
        emit fadeOver();
        emit fadedOut();
        return;
    }
    emit fadeOver();
    // At rest the output table gives the bytes, exactly as without fades: where its rounding
    // differs, the next step writes them.
}

void LampSession::output(const pattern::FrameBytes &bytes)
{
    shownBytes = bytes;
    const bool lighting = dark;
    dark = false;
    if (!fade && !flashEnd && !arrival && !lighting && shown.source == Source::Pattern) {
        // Without a fade, every frame is written as it always was.
        write(levels.apply(bytes), Clock::now());
        return;
    }
    const Clock::time_point now = Clock::now();
    if (arrival) {
        const Arrival came = *std::exchange(arrival, std::nullopt);
        if (came.endsHold) {
            // The colour left fades from where it is; a dark lamp has none to fade from.
            repoint(Source::Held, lighting ? std::optional(Source::Pattern) : std::nullopt);
            held.reset();
        }
        if (!lighting && !live && (came.endsHold || came.toPattern)
            && shown.source != Source::Pattern)
            beginFade(Side {Source::Pattern, levels.stage(), {}}, came.crossfade);
    }
    if (lighting) {
        // A dark lamp lights: from all-off.
        const Clock::duration length
            = std::exchange(fadeInAsked, std::nullopt).value_or(transitions.fadeIn);
        shown.stage = levels.stage();
        if (length > Clock::duration::zero() && levels.lampKind() == playback::LampKind::Levels) {
            leaving = Side {shown.source, 0, {}};
            fade.emplace(levelsOf(*leaving), levelsOf(shown), fadeStart(now), length);
        }
    }
    if (fade && leaving) {
        fade->setFrom(levelsOf(*leaving));
        fade->setTo(levelsOf(shown));
    }
    const pattern::FrameBytes out = compose(now);
    if (out != written || shown.source == Source::Pattern)
        write(out, now);
    if (fade && fade->over(now))
        fadeEnded();
    planStep(now);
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
    const Clock::time_point at = Clock::now();
    if (fade && !fade->over(at)) {
        now.fading = Status::Fading {shown.stage * playback::OutputLevels::kHighestBrightness,
            std::chrono::ceil<std::chrono::milliseconds>(fade->left(at)),
            leaving && leaving->source != shown.source};
    }
    now.colour = held;
    return now;
}

LampSession::PlayState LampSession::playState() const
{
    if (fadingOut)
        return PlayState::Stopped;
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
