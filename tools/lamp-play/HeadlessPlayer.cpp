// SPDX-License-Identifier: MIT
#include "HeadlessPlayer.h"

#include "PatternFile.h"
#include "platform/Messages.h"
#include "platform/PortList.h"
#include "playback/Findings.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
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
    platform::writeMessage("lamp-play: " + message.toLocal8Bit() + '\n');
}

HeadlessPlayer::HeadlessPlayer(Options options, QObject *parent)
    : QObject(parent)
    , options(std::move(options))
    , session(this->options.port1Device, this->options.guard, this)
{
    // The command line took only levels the session takes.
    session.setBrightness(this->options.brightness);
    session.setGamma(this->options.gamma);
    // With --loops, the last frame of the last pass is held for its duration before the end.
    session.setCycleLimit(this->options.loops);
    connect(&session, &LampSession::cyclesPlayed, this, &HeadlessPlayer::endLoops);
    connect(&session, &LampSession::linkChanged, this, &HeadlessPlayer::linkChanged);
    connect(&session, &LampSession::frameShown, this, &HeadlessPlayer::checkWhenFree);
    connect(&session, &LampSession::refused, this, [this] {
        say(tr("%1 is there, but every try to open it is refused: %2; still trying")
                .arg(session.port().deviceName(), session.port().errorString()));
    });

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

bool HeadlessPlayer::open()
{
    const MSComm &port = session.port();
    switch (session.open()) {
    case LampLink::State::Open:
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
    if (const QString advice = session.link().openAdvice(); !advice.isEmpty())
        say(advice);
    return false;
}

void HeadlessPlayer::linkChanged(LampLink::State state)
{
    // One line when the device goes and one when it is back, not one per try.
    const MSComm &port = session.port();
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

HeadlessPlayer::Load HeadlessPlayer::loadFile(const QString &path, const std::stop_token &stop)
{
    PatternFile file = readPlayablePatternFile(path, stop);
    return {std::move(file.pattern), file.problem};
}

void HeadlessPlayer::play(Load loaded)
{
    auto played = std::make_shared<const pattern::Pattern>(std::move(*loaded.pattern));
    session.play(played->frames);
    ++plays;
    unchecked = std::move(played);
    endWhenChecked = false;
}

void HeadlessPlayer::checkWhenFree()
{
    if (!unchecked || readingFor != 0 || stopping)
        return;
    const quint64 which = plays;
    const std::shared_ptr<const pattern::Pattern> pattern = std::exchange(unchecked, nullptr);
    checkingFor = which;
    if (reading.joinable()) // it has handed its result over, its last act
        reading.join();
    try {
        reading = std::jthread([this, which, pattern](const std::stop_token &stop) {
            std::shared_ptr<const pattern::Pattern> again;
            std::shared_ptr<const playback::Report> report;
            try {
                report = std::make_shared<const playback::Report>(
                    playback::report(*pattern, kWarningsShown, {}, stop));
            } catch (const pattern::Abandoned &) {
                again = pattern;
            } catch (const std::bad_alloc &) { }
            QMetaObject::invokeMethod(
                this, [this, which, again, report] { checked(which, again, report); },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error &error) {
        say(tr("no thread to check %1 on (%2): checked on the event loop, the frames wait for it")
                .arg(options.file, QString::fromLocal8Bit(error.what())));
        std::shared_ptr<const playback::Report> report;
        try {
            report = std::make_shared<const playback::Report>(
                playback::report(*pattern, kWarningsShown));
        } catch (const std::bad_alloc &) { }
        checked(which, nullptr, report);
    }
}

void HeadlessPlayer::checked(quint64 which, const std::shared_ptr<const pattern::Pattern> &again,
    const std::shared_ptr<const playback::Report> &report)
{
    if (which == checkingFor)
        checkingFor = 0;
    if (stopping || which != plays) // a later pattern plays, and its own check tells
        return;
    if (again) { // given up for a reload: checked after all, should the reload not be played
        unchecked = again;
        return;
    }
    if (!report) {
        say(tr("%1 is too large for the memory left to be checked: playing it without its summary "
               "and warnings")
                .arg(options.file));
    } else {
        say(tr("loaded %1: %2").arg(options.file, report->summary));
        for (const playback::Finding &finding : report->findings)
            say(tr("%1:%2: warning: %3").arg(options.file).arg(finding.line).arg(finding.text));
        if (report->count > report->findings.size())
            say(tr("%1 more warnings; lamp-check %2 lists them all")
                    .arg(report->count - report->findings.size())
                    .arg(options.file));
    }
    if (endWhenChecked)
        endLoops();
}

void HeadlessPlayer::start()
{
    ++reloads;
    startReading();
}

void HeadlessPlayer::reload()
{
    if (stopping)
        return;
    ++reloads;
    // The read under way is for an older state of the file: it is given up, and its end starts
    // this one. The event loop never waits for a thread.
    if (readingFor != 0)
        reading.request_stop();
    else
        startReading();
}

void HeadlessPlayer::startReading()
{
    const quint64 which = reloads;
    // The thread before has handed its result over, its last act, or checks a pattern, which it
    // gives up within a millisecond or so when asked (to check it again should this reload not
    // be played): it is joined at once, and its stack serves the next one (under an
    // address-space cap, two would cost what a large file may need).
    if (reading.joinable()) {
        reading.request_stop();
        reading.join();
    }
    try {
        reading = std::jthread([this, which, path = options.file](const std::stop_token &stop) {
            // Stays null when the read is given up, or when the memory left cannot hold the
            // result: the event loop is told either way, so that the next reload can start.
            std::shared_ptr<Load> loaded;
            try {
                loaded = std::make_shared<Load>(loadFile(path, stop));
            } catch (const pattern::Abandoned &) {
            } catch (const std::bad_alloc &) { }
            QMetaObject::invokeMethod(
                this, [this, which, loaded] { reloaded(loaded, which); }, Qt::QueuedConnection);
        });
        readingFor = which;
    } catch (const std::system_error &error) {
        say(tr("no thread to read %1 on (%2): read on the event loop, a stop waits for it")
                .arg(options.file, QString::fromLocal8Bit(error.what())));
        std::shared_ptr<Load> loaded;
        try {
            loaded = std::make_shared<Load>(loadFile(options.file));
        } catch (const std::bad_alloc &) { }
        reloaded(loaded, which);
    }
}

void HeadlessPlayer::reloaded(const std::shared_ptr<Load> &loaded, quint64 which)
{
    readingFor = 0;
    if (stopping)
        return;
    if (which != reloads) { // asked for again while this one was read
        startReading();
        return;
    }
    if (!started) {
        begin(loaded);
        return;
    }
    if (!loaded) {
        say(tr("cannot reload %1: %2; still playing what was loaded before")
                .arg(options.file, tooLargeForMemory()));
        return;
    }
    if (loaded->pattern) {
        say(tr("reloading %1").arg(options.file));
        play(std::move(*loaded));
        return;
    }
    say(tr("cannot reload %1: %2; still playing what was loaded before")
            .arg(options.file, loaded->problem));
}

void HeadlessPlayer::begin(const std::shared_ptr<Load> &loaded)
{
    if (!loaded || !loaded->pattern) {
        say(QStringLiteral("%1: %2").arg(
            options.file, loaded ? loaded->problem : tooLargeForMemory()));
        emit finished(kCannotPlay);
        return;
    }
    if (!open()) {
        emit finished(kCannotPlay);
        return;
    }
    started = true;
    play(std::move(*loaded));
}

void HeadlessPlayer::stop(const QString &why)
{
    // Signals read in one batch can hold a reload or another stop after this one.
    if (std::exchange(stopping, true))
        return;
    reading.request_stop();
    const bool reached = session.link().state() == LampLink::State::Open;
    session.close(); // lets the all-off bytes reach the lamp, for a bounded time
    if (!started)
        say(tr("stopped (%1) before playing").arg(why));
    else if (reached)
        say(tr("stopped (%1), lamps off").arg(why));
    else
        say(tr("stopped (%1) while %2 was not there").arg(why, session.port().deviceName()));
    emit finished(0);
}

void HeadlessPlayer::endLoops()
{
    // The pattern's summary and warnings come before the end: the lamp holds the last frame until
    // they are told.
    if (unchecked || checkingFor != 0) {
        endWhenChecked = true;
        checkWhenFree();
        return;
    }
    const QString played
        = options.loops == 1 ? tr("played once") : tr("played %1 times").arg(options.loops);
    if (everOpen) {
        stop(played);
        return;
    }
    // The passes were all played to nobody: for a script or a unit that is a failure, not a
    // stop.
    session.close(); // stops waiting
    say(tr("%1 never appeared: the pattern %2 without reaching the lamp")
            .arg(session.port().deviceName(), played));
    emit finished(kNeverReached);
}
