// SPDX-License-Identifier: MIT
// The lamp session: the whole life of playing on a lamp, from opening its port to closing it,
// for the window and lamp-play alike.
#pragma once

#include "link/LampLink.h"
#include "pattern/FrameRecords.h"
#include "platform/FrameTimer.h"
#include "platform/SerialLine.h"
#include "platform/WallClock.h"
#include "playback/CyclePlacement.h"
#include "playback/Fades.h"
#include "playback/FramePlayer.h"
#include "playback/OutputLevels.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class LineGuard;

// Owns the serial line, the lamp link on it, the frame timer and the frame player, and is the
// one place where they are connected: the timer's tick plays the next frame, the frame's
// duration paces the timer, and its bytes go to the link. The programs are shells over it: they
// read files, show or log what happens, and call these.
//
// A frame list plays by the loader's rule: the frames stop, the list is replaced, the frame
// number goes back to 1, the frames start again, and the first of them comes one interval (the
// one in force: 300 ms before any frame, else the duration of the frame shown last) later.
//
// Locked to a wall clock (setClockLock), the list's passes are placed on that clock instead, and
// every session whose clock agrees shows the same frame at the same moment: start() (so also
// play() and a resume() when stopped), a resume() after a pause, the device coming back, a step
// of the clock and a stall that made the frame timer give up its schedule each show the frame
// due now at once, for the rest of its time. In between, the frame timer keeps its own
// deadlines.
//
// The light can change in a fade instead of a cut (setTransitions, and a fade named with a
// command): a fade-in from all-off, a fade-out to it, a brightness change, and a crossfade from
// one pattern, or a colour held, to the next. The pattern keeps playing under a fade, and the
// pattern left keeps playing on its own schedule under a crossfade until it is over. A byte is
// written when it would change, no sooner than 2 ms after the one before and never between a
// pattern's frame and its time: the pattern's frames stay where its schedule has them. Without
// fades every byte is as it was. On a bits lamp every change is a cut.
class LampSession final : public QObject
{
    Q_OBJECT

public:
    enum class PlayState {
        Playing, // the frames play on the timer
        Paused, // the lamp holds the frame it shows, and the rest of that frame's time is kept
        Stopped, // the frames do not move: before the first list, after stop(), halt() or close()
    };
    Q_ENUM(PlayState)

    // What the session does now, for whoever asks.
    struct Status
    {
        PlayState state = PlayState::Stopped;
        qsizetype frame = 0; // the frame on the lamp, from 1; 0 when none is (stopped, no list)
        qsizetype frames = 0; // in the list
        qsizetype loops = 0; // passes played to the end since the list was played from frame 1
        std::chrono::milliseconds cycleLength {0}; // one pass over the list; 0 while unknown
        double brightness = 0; // in percent
        double gamma = 0;
        playback::LampKind lampKind = playback::LampKind::Levels;
        QString device;
        LampLink::State link = LampLink::State::Closed;
        // A fade under way: where it goes (the brightness at its end, in percent) and how long
        // it has left; whether it is a crossfade to another pattern or colour.
        struct Fading
        {
            double target = 0;
            std::chrono::milliseconds left {0};
            bool crossfade = false;
        };
        std::optional<Fading> fading;
        std::optional<pattern::FrameBytes> colour; // held in place of the pattern
    };

    // Constructing it makes the frame timer, which throws std::system_error when the system has
    // no timer to give (no descriptor or memory left). guard (may be null) switches the lamps off
    // should the program end without closing the port.
    explicit LampSession(const QString &port1Device, LineGuard *guard, QObject *parent = nullptr);
    // A session destroyed while open still switches the lamps off and closes the port.
    ~LampSession() override;

    // Opens the port on the lamp's line (LampLink::lampLine) and switches the lamps off; a device
    // that is not there is waited for and, when it appears, set up as at start (see appeared()).
    // lineError() says why it failed.
    LampLink::State open();
    // The same on other line settings, which are kept from then on. Nothing while the port is
    // open or waited for.
    LampLink::State openWith(const LineSettings &settings);
    // Switches the lamps off and closes the port: no frame follows the all-off bytes.
    void close();

    // How long the changes of the light take, where a command names no fade of its own.
    void setTransitions(const playback::Transitions &lengths) { transitions = lengths; }
    const playback::Transitions &transitionLengths() const { return transitions; }

    // Plays a new frame list from frame 1 by the loader's rule.
    void play(pattern::FrameRecords frames,
        std::optional<playback::PassTiming> timing = std::nullopt, playback::Fade crossfade = {})
    {
        load(std::move(frames), std::move(timing), crossfade);
        start();
    }
    // play() in two steps, for a shell that has more to do between the new list and its first
    // frame (the window fills its info box): the first frame comes one interval after start().
    // load() stops the frames and replaces the list; it allocates nothing, so it cannot fail. The
    // list's timing measured where it was read (playback::passTiming) spares status() and a
    // placement on the clock decoding every frame on the thread that plays them. Loaded while
    // paused, the session stays paused: the lamp keeps the frame it shows, and resume() gives that
    // frame the rest of its time, then the new list's frame 1.
    //
    // While the light is on, the list left crossfades into the new one from the new one's first
    // frame over `crossfade` (nothing: the transitions' crossfade): playing on its own schedule,
    // or, when the frames were halted, as the frame it held. `endsHold`: the
    // colour held (hold()) gives way to the new list at its first frame.
    void load(pattern::FrameRecords frames,
        std::optional<playback::PassTiming> timing = std::nullopt, playback::Fade crossfade = {},
        bool endsHold = false);
    // The list stays; the frames stop, and start() plays it again from frame 1.
    void rewind();
    // The frames play on from the frame number, the first of them one interval (the one in
    // force) from now. When the lamp is dark, that frame fades in over `fadeIn` (nothing: the
    // transitions' fade-in).
    void start(playback::Fade fadeIn = {});
    // The frames stop where they are; the lamp keeps the frame it shows.
    void halt();

    // From the next start() on, the list's frame 1 starts at `epoch` + n x its cycle length for
    // every whole n, on `clock` (which outlives the session, and whose steps it follows). A pass
    // joined counts as one for the cycle limit.
    void setClockLock(playback::CycleEpoch epoch, const WallClock *clock);
    // Locked to a clock, the list may be one item of a longer list whose cycle the owner knows:
    // from the next start on it is placed in its turn of that cycle instead of on its own length,
    // the turn's passes before the point joined count as played, and the turn's passes are its
    // cycle limit. A placement outside the turn shows nothing and tells cyclesPlayed(), and so
    // does every tick until another list is placed. Nothing: the list is the whole cycle.
    void setTurn(std::optional<playback::Turn> turn) { clockTurn = turn; }

    // The lamp keeps the frame it shows and nothing more is written; the rest of the frame's
    // time is kept for resume(). Only while playing: otherwise nothing changes.
    void pause();
    // After a pause, the rest of the held frame's time, then the next frame, on a schedule from
    // there (locked to a clock: the frame due now); a fade paused goes on. When stopped (a fade
    // out under way included), plays the list again from frame 1, as play() does, fading in over
    // `fadeIn` from the light on the lamp. Nothing while playing.
    void resume(playback::Fade fadeIn = {});
    // Switches the lamps off and keeps the port open; the frames stop, and resume() or start()
    // plays the list again from frame 1. With a fade-out (`fadeOut`, or nothing: the
    // transitions'), the session is stopped at once, and the frames play on under the fade until
    // the all-off bytes end it (fadedOut()). Paused, the lamps go off at once.
    void stop(playback::Fade fadeOut = {});
    bool fadingOutNow() const { return fadingOut; }
    // Holds `colour` (the bytes before the levels) on the lamp in place of the pattern, which plays
    // on beneath it, from one colour to the next and back to the pattern (nothing) over `fade`
    // (nothing: the transitions' crossfade); changes that come faster than the wire takes are sent
    // as the wire allows. A load with endsHold ends it.
    void hold(std::optional<pattern::FrameBytes> colour, playback::Fade fade = {});
    const std::optional<pattern::FrameBytes> &heldColour() const { return held; }
    // Levels that come live (from a lighting network) show in place of the colour and the
    // pattern, which play on beneath them, at once when they begin and as fast as the wire takes
    // them; nothing: they have ended, and what is beneath shows again over `back` (nothing: the
    // transitions' crossfade). A dark lamp stays dark: a stop holds.
    void showLive(std::optional<pattern::FrameBytes> levels, playback::Fade back = {});
    const std::optional<pattern::FrameBytes> &liveLevels() const { return live; }
    // The lamp blinks at its brightness, all channels full and then off, half a second each, for
    // `length`, then shows what it would have shown.
    void flash(std::chrono::milliseconds length);

    // The output levels every frame is sent with from the next one written (the frame that a
    // device coming back is sent included); the file's bytes at 100 % and 1.0, the defaults,
    // and all-off stays all-off. Empty when the value is taken; otherwise why not, and nothing
    // changes. A brightness fades to its new level over `fade` while the light is on and playing.
    QString setBrightness(double percent, playback::Fade fade = {});
    QString setGamma(double gamma);
    // What the lamp's bytes drive; the levels go back to the defaults, the file's bytes. On a
    // bits lamp, setBrightness() and setGamma() refuse every value but the default.
    void setLampKind(playback::LampKind kind);
    playback::LampKind lampKind() const { return levels.lampKind(); }

    // How status() comes by the cycle length. AsKnown decodes nothing and gives 0 until the
    // length is known (given with the list, or by knowCycleLength()): a status is asked for on
    // the thread that plays the frames, and decoding a large list there would hold them, and a
    // stop, for as long. Measured decodes the list's frames on the first ask after a new list
    // whose cycle length is not known, once, for a caller that may wait for it (the window,
    // whose loading of a file holds its frames anyway).
    enum class Cycle { AsKnown, Measured };
    Status status(Cycle cycle = Cycle::AsKnown);
    // The cycle length of the list that plays, measured where its frames were decoded anyway.
    void knowCycleLength(std::chrono::milliseconds length) { player.knowCycleLength(length); }
    // Status's state and frame alone, which decode nothing.
    PlayState playState() const;
    qsizetype frameOnLamp() const { return onLamp; }

    // Plays frame `frameNumber()` and moves on, as the frame timer's tick does; nothing while the
    // list is empty. With a cycle limit reached, plays nothing and tells cyclesPlayed().
    void tick();
    // Plays frame n (1 to the number of frames) and leaves the frame number alone.
    void show(qsizetype n);
    // After `cycles` passes over the list (0: none, the default), the tick that would start the
    // next pass tells cyclesPlayed() instead: the last frame has been held for its duration.
    void setCycleLimit(qsizetype cycles) { cycleLimit = cycles; }

    const pattern::FrameRecords &frames() const { return player.frames(); }
    // The number of the frame the next tick plays; 0 before the first list.
    qsizetype frameNumber() const { return player.frameNumber(); }

    // The line: the settings it is opened on, whether it is open, and why it last failed to open
    // or was closed by a fault (empty if it has not).
    LineSettings lineSettings() const { return lampLink.settings(); }
    QString deviceName() const { return lampLink.settings().device; }
    bool lineOpen() const { return line.isOpen(); }
    QString lineError() const { return line.errorString(); }

    // The frame timer: the interval in force (the duration of the frame shown last; 300 ms
    // before any), and how long until the next frame while the frames play.
    std::chrono::milliseconds frameInterval() const { return frameTimer.Interval(); }
    FrameTimer::Clock::duration untilNextFrame() const { return frameTimer.untilDue(); }
    // Sets the interval in force until the next frame's duration replaces it, within the timer's
    // bounds.
    void setFrameInterval(std::chrono::milliseconds interval) { frameTimer.setInterval(interval); }

    const LampLink &link() const { return lampLink; }

signals:
    // A tick has played frame n: its bytes are on their way to the lamp.
    void frameShown(qsizetype n);
    // The link went from one state to another; lineError() holds the reason of a failure.
    void linkChanged(LampLink::State state);
    // A device waited for is there, but every try to open it is refused (LampLink::refused).
    void refused();
    // The cycle limit's passes have all been played, or the turn placed on the clock is over.
    void cyclesPlayed();
    // A stop's fade-out has ended with the all-off bytes.
    void fadedOut();
    // A fade has come to its end by itself (a stop's fade-out too, before fadedOut()): status()
    // no longer tells it.
    void fadeOver();

private:
    using Clock = FrameTimer::Clock;
    // What a side of the light shows: the pattern that plays, the one a crossfade leaves (on its
    // own schedule), the colour held, the live levels, or the levels that were on the lamp when a
    // change came in the middle of a crossfade.
    enum class Source { Pattern, Outgoing, Held, Live, Snapshot };
    struct Side
    {
        Source source = Source::Pattern;
        double stage = 1; // the brightness stage, 0 to 1; 0: dark
        playback::Levels snapshot {};
    };
    // The list a crossfade leaves, playing on.
    struct Outgoing;

    // The player's bytes, as the file has them, on their way to the link.
    void output(const pattern::FrameBytes &bytes);
    // The fade's two sides as they are now, a fade over ended, and the next write planned.
    void refresh(Clock::time_point now);
    // The step timer's tick: the bytes due now written, when they differ.
    void step();
    // Arms the step timer for the next write a fade, a colour or a flash needs, unless the
    // pattern's next frame carries it.
    void planStep(Clock::time_point now);
    // The bytes the lamp is to show now, and their levels before rounding for a side.
    pattern::FrameBytes compose(Clock::time_point now) const;
    playback::Levels levelsOf(const Side &side) const;
    // The light on the lamp now as a side to fade from.
    Side currentSide(Clock::time_point now) const;
    // From the light on the lamp now to `to` over `length`: a cut when 0 or on a bits lamp.
    void beginFade(const Side &to, Clock::duration length);
    void endFade();
    // The fade has come to its end: at rest, or, at the end of a fade-out, stopped.
    void fadeEnded();
    // Every side that shows `from` shows a snapshot of its levels now instead (`from` is about to
    // change) or, with `to`, that source.
    void repoint(Source from, std::optional<Source> to);
    // The list that plays goes on as the outgoing one, for a crossfade.
    void keepOutgoing();
    void dropOutgoingUnlessShown();
    // Where a fade begun now begins: on a wall clock, at its next grain.
    Clock::time_point fadeStart(Clock::time_point now) const;
    void write(const pattern::FrameBytes &bytes, Clock::time_point now);
    // The stop without a fade, or at the end of one.
    void stopNow();
    bool flashing(Clock::time_point now) const { return flashEnd && now < *flashEnd; }
    // The light is on and the frames play: a change may fade.
    bool canFade() const;
    // A new setting of the levels reaches the frame that the link holds.
    void releveled();
    // A device waited for since open() is there, and has been sent the all-off bytes: it gets
    // what a start gives. Playing, the list starts over from frame 1 the start's interval
    // (300 ms) later, or locked to a clock with the frame due now; paused, the held frame is
    // sent again; stopped, the lamp stays dark.
    void appeared();
    // Shows the frame due now on the locked clock, and the next one when its time is up.
    void place();
    // The frames play on the timer: not stopped, halted or paused.
    bool playing() const { return frameTimer.Enabled(); }
    bool limitReached() const
    {
        if (clockTurn && wallClock)
            return outOfTurn || player.cycles() >= clockTurn->passes;
        return cycleLimit > 0 && player.cycles() >= cycleLimit;
    }

    SerialLine line;
    LampLink lampLink; // drives line
    FrameTimer frameTimer;
    playback::FramePlayer player;
    playback::OutputLevels levels;
    qsizetype cycleLimit = 0;
    qsizetype onLamp = 0; // the number of the frame a tick showed last; 0: none since the stop
    // The file's bytes of the frame the lamp shows; none before the first and after a stop.
    std::optional<pattern::FrameBytes> shownBytes;
    // While paused: what was left of the held frame's time.
    std::optional<FrameTimer::Clock::duration> pausedWithLeft;
    const WallClock *wallClock = nullptr; // set when locked to a clock
    playback::CycleEpoch lockEpoch;
    std::optional<playback::Turn> clockTurn;
    bool outOfTurn = false; // placed last where it was not the list's turn

    playback::Transitions transitions;
    Side shown; // what the light shows, or goes to during a fade
    std::optional<Side> leaving; // during a fade: what it comes from
    std::optional<playback::Crossfade> fade;
    std::unique_ptr<Outgoing> outgoing;
    std::optional<Clock::duration> outgoingLeftAtPause;
    std::optional<pattern::FrameBytes> held; // the colour held
    std::optional<pattern::FrameBytes> live; // the live levels, while a source sends
    // The next list's first frame: the crossfade it begins, and whether it ends the colour held.
    struct Arrival
    {
        Clock::duration crossfade {0};
        bool endsHold = false;
        bool toPattern = false; // the list showed, not a colour held in front of it
    };
    std::optional<Arrival> arrival;
    playback::Fade fadeInAsked; // for the frame that lights a dark lamp; nothing: the option's
    bool dark = true; // the lamp shows all-off: since opening, a stop, or a device coming back
    bool fadingOut = false; // a stop's fade-out is under way
    bool fadeEnding = false; // stopNow() at the end of a fade-out
    std::optional<Clock::time_point> flashStart;
    std::optional<Clock::time_point> flashEnd;
    FrameTimer stepTimer; // the writes of fades, colours and flashes between the pattern's frames
    std::optional<pattern::FrameBytes> written; // what was written last
    Clock::time_point lastWrite;
};
