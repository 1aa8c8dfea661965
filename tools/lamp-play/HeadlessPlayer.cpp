// SPDX-License-Identifier: MIT
#include "HeadlessPlayer.h"

#include "PatternFile.h"
#include "playback/Findings.h"

#include <QFileInfo>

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
    , settle(this)
{
    connect(&timer, &FrameTimer::Timer, this, &HeadlessPlayer::tick);
    connect(&player, &playback::FramePlayer::intervalDue, &timer, &FrameTimer::setInterval);
    connect(&player, &playback::FramePlayer::bytesDue, &link, &LampLink::writeFrame);
    connect(&link, &LampLink::stateChanged, this, &HeadlessPlayer::linkChanged);
    connect(&link, &LampLink::refused, this, [this] {
        say(tr("%1 is there, but every try to open it is refused: %2; still trying")
                .arg(port.deviceName(), port.errorString()));
    });
    port.setGuard(this->options.guard);

    settle.setSingleShot(true);
    settle.setInterval(kSettleTime);
    connect(&settle, &QTimer::timeout, this, [this] {
        watchFile();
        reload();
    });
    if (this->options.watch) {
        connect(&watcher, &QFileSystemWatcher::fileChanged, &settle, qOverload<>(&QTimer::start));
        connect(
            &watcher, &QFileSystemWatcher::directoryChanged, this, &HeadlessPlayer::folderChanged);
        watcher.addPath(QFileInfo(this->options.file).absolutePath());
        watchFile();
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
        say(tr("playing on %1").arg(port.deviceName()));
        return true;
    case LampLink::State::Missing:
        say(tr("waiting for %1 (%2); it is set up and played on when it appears")
                .arg(port.deviceName(), port.errorString()));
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
        checked = playback::report(pattern);
        player.load(std::move(pattern.frames)); // left as it was if this runs out
    } catch (const std::bad_alloc &) {
        return false;
    }
    // As the window's loader does: the list is replaced, and the first frame comes one interval
    // (the one in force) after the timer starts again.
    timer.setEnabled(false);
    timer.setEnabled(true);
    say(tr("loaded %1: %2").arg(options.file, checked.summary));
    const QList<playback::Finding> &found = checked.findings;
    for (qsizetype i = 0; i < std::min(found.size(), kWarningsShown); ++i)
        say(tr("%1:%2: warning: %3").arg(options.file).arg(found[i].line).arg(found[i].text));
    if (found.size() > kWarningsShown)
        say(tr("%1 more warnings; lamp-check %2 lists them all")
                .arg(found.size() - kWarningsShown)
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
        stop(options.loops == 1 ? tr("played once") : tr("played %1 times").arg(options.loops));
        return;
    }
    player.tick();
}

void HeadlessPlayer::folderChanged()
{
    // The folder is watched for a new file renamed over the old one: the watch on the old file
    // ends with it. Other changes in the folder leave a watched file alone.
    if (!watcher.files().contains(QFileInfo(options.file).absoluteFilePath()))
        settle.start();
}

void HeadlessPlayer::watchFile()
{
    const QString path = QFileInfo(options.file).absoluteFilePath();
    if (options.watch && !watcher.files().contains(path) && QFileInfo::exists(path))
        watcher.addPath(path);
}
