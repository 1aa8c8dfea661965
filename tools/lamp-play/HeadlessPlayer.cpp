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
    , wallClock(this->options.syncEpoch ? std::make_unique<SystemClock>() : nullptr)
    , session(this->options.port1Device, this->options.guard, this)
    , wanted(this->options.file)
{
    if (wallClock)
        session.setClockLock(*this->options.syncEpoch, wallClock.get());
    // The command line took only levels the session takes.
    session.setBrightness(this->options.brightness);
    session.setGamma(this->options.gamma);
    // With --loops, the last frame of the last pass is held for its duration before the end.
    session.setCycleLimit(this->options.loops);
    connect(&session, &LampSession::cyclesPlayed, this, &HeadlessPlayer::endLoops);
    connect(&session, &LampSession::linkChanged, this, &HeadlessPlayer::linkChanged);
    connect(&session, &LampSession::refused, this, [this] {
        say(tr("%1 is there, but every try to open it is refused: %2; still trying")
                .arg(session.port().deviceName(), session.port().errorString()));
    });

    connect(&session, &LampSession::frameShown, this, &HeadlessPlayer::frameShown);
    watchFile();
}

void HeadlessPlayer::watchFile()
{
    if (!options.watch)
        return;
    watch.emplace(options.file, kSettleTime);
    connect(&*watch, &PathWatch::changed, this, &HeadlessPlayer::reload);
    connect(&*watch, &PathWatch::cannotWatch, this, [this](const QString &why) {
        say(tr("cannot watch %1 for changes (%2); checking it every %3 s instead")
                .arg(options.file, why)
                .arg(PathWatch::kRecheck.count()));
    });
    connect(&*watch, &PathWatch::watchingAgain, this,
        [this] { say(tr("watching %1 for changes again").arg(options.file)); });
    watch->start();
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
    emit statusChanged();
}

HeadlessPlayer::Load HeadlessPlayer::loadFile(const QString &path, const std::stop_token &stop)
{
    PatternFile file = readPlayablePatternFile(path, stop);
    Load loaded;
    if (!file.pattern) {
        loaded.problem = file.problem;
        return loaded;
    }
    // Should the memory run out while the pattern is checked, the file counts as one that cannot
    // be read.
    try {
        loaded.checked = playback::report(*file.pattern, kWarningsShown, {}, stop);
    } catch (const std::bad_alloc &) {
        loaded.problem = tooLargeForMemory();
        return loaded;
    }
    loaded.pattern = std::move(file.pattern);
    return loaded;
}

void HeadlessPlayer::play(Load loaded)
{
    // The check decoded every frame on the reading thread: the session need not again.
    session.play(std::move(loaded.pattern->frames), loaded.checked.cycleLength);
    const playback::Report &checked = loaded.checked;
    emit statusChanged();
    say(tr("loaded %1: %2").arg(options.file, checked.summary));
    for (const playback::Finding &finding : checked.findings)
        say(tr("%1:%2: warning: %3").arg(options.file).arg(finding.line).arg(finding.text));
    if (checked.count > checked.findings.size())
        say(tr("%1 more warnings; lamp-check %2 lists them all")
                .arg(checked.count - checked.findings.size())
                .arg(options.file));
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
    // The thread before has handed its result over, its last act: it is joined at once, and
    // its stack serves the next one (under an address-space cap, two would cost what a large
    // file may need).
    if (reading.joinable())
        reading.join();
    try {
        reading = std::jthread([this, which, path = wanted](const std::stop_token &stop) {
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
                .arg(wanted, QString::fromLocal8Bit(error.what())));
        std::shared_ptr<Load> loaded;
        try {
            loaded = std::make_shared<Load>(loadFile(wanted));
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
    const QString problem
        = !loaded ? tooLargeForMemory() : (loaded->pattern ? QString() : loaded->problem);
    const bool reload = wanted == options.file;
    if (!problem.isEmpty()) {
        if (reload)
            say(tr("cannot reload %1: %2; still playing what was loaded before")
                    .arg(wanted, problem));
        else
            say(tr("cannot play %1: %2; still playing %3").arg(wanted, problem, options.file));
        answerPlays(problem);
        wanted = options.file;
        return;
    }
    if (reload) {
        say(tr("reloading %1").arg(options.file));
    } else {
        options.file = wanted;
        watchFile();
    }
    play(std::move(*loaded));
    answerPlays({});
}

void HeadlessPlayer::answerPlays(const QString &why)
{
    for (const Answer &answer : std::exchange(waiting, {}))
        answer(why);
}

void HeadlessPlayer::begin(const std::shared_ptr<Load> &loaded)
{
    if (!loaded || !loaded->pattern) {
        const QString problem = loaded ? loaded->problem : tooLargeForMemory();
        say(QStringLiteral("%1: %2").arg(wanted, problem));
        answerPlays(problem);
        emit finished(kCannotPlay);
        return;
    }
    if (!open()) {
        answerPlays(session.port().errorString());
        emit finished(kCannotPlay);
        return;
    }
    started = true;
    if (wanted != options.file) {
        options.file = wanted;
        watchFile();
    }
    play(std::move(*loaded));
    answerPlays({});
}

void HeadlessPlayer::stop(const QString &why)
{
    // Signals read in one batch can hold a reload or another stop after this one.
    if (std::exchange(stopping, true))
        return;
    reading.request_stop();
    answerPlays(tr("lamp-play is stopping"));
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

void HeadlessPlayer::playFiles(const QStringList &files, Answer answer)
{
    if (stopping) {
        answer(tr("lamp-play is stopping"));
        return;
    }
    if (files.size() != 1) {
        answer(tr("name one pattern file"));
        return;
    }
    if (files.constFirst() != wanted)
        answerPlays(tr("%1 is played instead").arg(files.constFirst()));
    wanted = files.constFirst();
    waiting.push_back(std::move(answer));
    // The read under way, if any, is for another file or an older state of it.
    ++reloads;
    if (readingFor != 0)
        reading.request_stop();
    else
        startReading();
}

QString HeadlessPlayer::next()
{
    if (!started)
        return tr("nothing plays yet");
    session.rewind();
    session.start();
    emit statusChanged();
    return {};
}

QString HeadlessPlayer::previous()
{
    return next();
}

void HeadlessPlayer::pause()
{
    const LampSession::PlayState before = session.status().state;
    session.pause();
    if (session.status().state != before)
        emit statusChanged();
}

void HeadlessPlayer::resume()
{
    const LampSession::PlayState before = session.status().state;
    session.resume();
    if (session.status().state != before)
        emit statusChanged();
}

void HeadlessPlayer::toggle()
{
    if (session.status().state == LampSession::PlayState::Playing)
        pause();
    else
        resume();
}

void HeadlessPlayer::stopLamps()
{
    const LampSession::PlayState before = session.status().state;
    session.stop();
    if (session.status().state != before)
        emit statusChanged();
}

QString HeadlessPlayer::setBrightness(double percent)
{
    QString why = session.setBrightness(percent);
    if (why.isEmpty())
        emit statusChanged();
    return why;
}

QString HeadlessPlayer::setGamma(double gamma)
{
    QString why = session.setGamma(gamma);
    if (why.isEmpty())
        emit statusChanged();
    return why;
}

HeadlessPlayer::Status HeadlessPlayer::status()
{
    Status now;
    now.session = session.status();
    if (started) {
        now.file = options.file;
        now.item = 1;
        now.items = 1;
    }
    return now;
}
