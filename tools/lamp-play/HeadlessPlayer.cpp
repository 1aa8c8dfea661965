// SPDX-License-Identifier: MIT
#include "HeadlessPlayer.h"

#include "PatternFile.h"
#include "platform/PortList.h"
#include "playback/Findings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

namespace {

// Editors write a file in several steps (truncate, write, rename): read it once they are done.
constexpr std::chrono::milliseconds kSettleTime {200};
// The journal gets the first warnings of a pattern, and a count of the rest.
constexpr qsizetype kWarningsShown = 20;
// The exit status of --loops whose passes all played while the device was not there.
constexpr int kNeverReached = 1;

} // namespace

void say(const QString &message)
{
    std::fprintf(stderr, "lamp-play: %s\n", qPrintable(message));
    std::fflush(stderr);
}

HeadlessPlayer::HeadlessPlayer(Options options, QObject *parent)
    : QObject(parent)
    , options(std::move(options))
    , port(this->options.port1Device)
    , link(port)
    , timer(this)
    , player(this)
{
    connect(&timer, &FrameTimer::Timer, this, &HeadlessPlayer::tick);
    connect(&player, &playback::FramePlayer::intervalDue, &timer, &FrameTimer::setInterval);
    connect(&player, &playback::FramePlayer::bytesDue, &link, &LampLink::writeFrame);
    connect(&link, &LampLink::stateChanged, this, &HeadlessPlayer::linkChanged);
    port.setGuard(this->options.guard);

    if (this->options.watch) {
        watch.emplace(this->options.file, kSettleTime);
        connect(&*watch, &PathWatch::changed, this, &HeadlessPlayer::reload);
        connect(&*watch, &PathWatch::cannotWatch, this, [this](const QString &why) {
            say(tr("cannot watch %1 for changes (%2); checking it every %3 s instead")
                    .arg(this->options.file, why)
                    .arg(PathWatch::kRecheck.count()));
        });
        connect(&*watch, &PathWatch::watchingAgain, this,
            [this] { say(tr("watching %1 for changes again").arg(this->options.file)); });
        watch->start();
    }
}

HeadlessPlayer::~HeadlessPlayer()
{
    if (link.state() != LampLink::State::Closed)
        link.close();
}

bool HeadlessPlayer::open()
{
    switch (link.open()) {
    case LampLink::State::Open:
        everOpen = true;
        say(tr("playing on %1").arg(port.deviceName()));
        return true;
    case LampLink::State::Missing:
        // The ports that are there show a name mistyped, or the adapter under another name.
        say(tr("waiting for %1 (%2); it is set up and played on when it appears; %3")
                .arg(port.deviceName(), port.errorString(),
                    platform::portsHere(platform::serialPorts())));
        return true;
    case LampLink::State::Closed:
    case LampLink::State::Lost:
        break;
    }
    say(tr("cannot open %1: %2").arg(port.deviceName(), port.errorString()));
    if (const QString advice = link.openAdvice(); !advice.isEmpty())
        say(advice);
    return false;
}

void HeadlessPlayer::linkChanged(LampLink::State state)
{
    // One line when the device goes and one when it is back, not one per try.
    const LampLink::State before = std::exchange(linkState, state);
    everOpen = everOpen || state == LampLink::State::Open;
    if (state == LampLink::State::Lost)
        say(tr("%1 lost (%2); playing on without the lamp until it is back")
                .arg(port.deviceName(), port.errorString()));
    else if (state == LampLink::State::Open && before == LampLink::State::Missing)
        say(tr("%1 appeared: playing on it").arg(port.deviceName()));
    else if (state == LampLink::State::Open && before == LampLink::State::Lost)
        say(tr("%1 is back: playing on").arg(port.deviceName()));
}

bool HeadlessPlayer::play(pattern::Pattern pattern)
{
    // The findings and the player's list are the load's last allocations: should the memory run
    // out there, the file counts as one that cannot be read, and what plays goes on.
    playback::Report checked;
    try {
        checked = playback::report(pattern, kWarningsShown);
        player.load(std::move(pattern.frames)); // left as it was if this runs out
    } catch (const std::bad_alloc &) {
        return false;
    }
    // As the window's loader does: the list is replaced, and the first frame comes one interval
    // (the one in force) after the timer starts again.
    timer.setEnabled(false);
    timer.setEnabled(true);
    say(tr("loaded %1: %2").arg(options.file, checked.summary));
    for (const playback::Finding &finding : checked.findings)
        say(tr("%1:%2: warning: %3").arg(options.file).arg(finding.line).arg(finding.text));
    if (checked.count > checked.findings.size())
        say(tr("%1 more warnings; lamp-check %2 lists them all")
                .arg(checked.count - checked.findings.size())
                .arg(options.file));
    return true;
}

void HeadlessPlayer::reload()
{
    PatternFile file = readPlayablePatternFile(options.file);
    if (file.pattern) {
        say(tr("reloading %1").arg(options.file));
        if (play(std::move(*file.pattern)))
            return;
        file.problem = tooLargeForMemory();
    }
    say(tr("cannot reload %1: %2; still playing what was loaded before")
            .arg(options.file, file.problem));
}

void HeadlessPlayer::stop(const QString &why)
{
    timer.setEnabled(false);
    const bool reached = link.state() == LampLink::State::Open;
    link.close(); // lets the all-off bytes reach the lamp, for a bounded time
    if (reached)
        say(tr("stopped (%1), lamps off").arg(why));
    else
        say(tr("stopped (%1) while %2 was not there").arg(why, port.deviceName()));
    emit finished(0);
}

void HeadlessPlayer::tick()
{
    // With --loops, the last frame of the last pass is held for its duration before the end.
    if (options.loops > 0 && player.cycles() >= options.loops) {
        endLoops();
        return;
    }
    player.tick();
}

void HeadlessPlayer::endLoops()
{
    const QString played
        = options.loops == 1 ? tr("played once") : tr("played %1 times").arg(options.loops);
    if (everOpen) {
        stop(played);
        return;
    }
    // The passes were all played to nobody: for a script or a unit that is a failure, not a
    // stop.
    timer.setEnabled(false);
    link.close(); // stops waiting
    say(tr("%1 never appeared: the pattern %2 without reaching the lamp")
            .arg(port.deviceName(), played));
    emit finished(kNeverReached);
}
