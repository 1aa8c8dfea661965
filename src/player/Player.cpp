// SPDX-License-Identifier: MIT
#include "player/Player.h"

#include "platform/PortList.h"
#include "playback/Findings.h"
#include "playback/FrameDecoding.h"
#include "player/PatternFile.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

// QT_LOGGING_RULES="lamp-play.player.debug=true" tells what the reading thread does ahead.
Q_LOGGING_CATEGORY(playerDebug, "lamp-play.player", QtInfoMsg)

namespace {

// Editors write a file in several steps (truncate, write, rename): read it once they are done.
constexpr std::chrono::milliseconds kSettleTime {200};
// The journal gets the first warnings of a pattern, and a count of the rest.
constexpr qsizetype kWarningsShown = 20;
// The exit status of --loops whose passes all played while the device was not there.
constexpr int kNeverReached = 1;

QString items(qsizetype n)
{
    return n == 1 ? Player::tr("1 item") : Player::tr("%1 items").arg(n);
}

QString stoppingNow()
{
    return Player::tr("%1 is stopping").arg(QCoreApplication::applicationName());
}

} // namespace

void Player::say(const QString &message) const
{
    if (options.say)
        options.say(message);
}

Player::Player(Options options, QObject *parent)
    : QObject(parent)
    , options(std::move(options))
    , systemClock(this->options.syncEpoch && !this->options.clock ? std::make_unique<SystemClock>()
                                                                  : nullptr)
    , wallClock(this->options.clock ? this->options.clock : systemClock.get())
    , session(this->options.port1Device, this->options.guard, this)
    , userAsked(this->options.userState)
{
    if (this->options.syncEpoch)
        session.setClockLock(*this->options.syncEpoch, wallClock);
    // The command line took only levels the session takes; levels kept from a run on a levels
    // lamp may not be, and the lamp plays the file's bytes.
    session.setLampKind(this->options.lampKind);
    session.setTransitions(this->options.transitions);
    for (const QString &why :
        {session.setBrightness(this->options.brightness), session.setGamma(this->options.gamma)})
        if (!why.isEmpty())
            say(why);
    connect(&session, &LampSession::cyclesPlayed, this, &Player::endLoops);
    connect(&session, &LampSession::linkChanged, this, &Player::linkChanged);
    connect(&session, &LampSession::refused, this, [this] {
        say(tr("%1 is there, but every try to open it is refused: %2; still trying")
                .arg(session.deviceName(), session.lineError()));
    });

    connect(&session, &LampSession::frameShown, this, &Player::frameShown);
    // Whoever was told of a fade under way is told it is over.
    connect(&session, &LampSession::fadeOver, this, &Player::statusChanged);
    connect(&session, &LampSession::frameShown, this, &Player::checkWhenFree);
}

void Player::watchFiles(bool listChanged)
{
    if (!options.watch)
        return;
    const auto follow = [this](PathWatch &watch, const QString &path) {
        // Queued: the reload may replace the watch that tells of it.
        connect(&watch, &PathWatch::changed, this, &Player::reload, Qt::QueuedConnection);
        connect(&watch, &PathWatch::cannotWatch, this, [this, path](const QString &why) {
            say(tr("cannot watch %1 for changes (%2); checking it every %3 s instead")
                    .arg(path, why)
                    .arg(PathWatch::kRecheck.count()));
        });
        connect(&watch, &PathWatch::watchingAgain, this,
            [this, path] { say(tr("watching %1 for changes again").arg(path)); });
        watch.start();
    };
    // An item read from an open file has a name, not a path the player may look at.
    watch.reset();
    if (!opened.contains(playing)) {
        watch.emplace(playing, kSettleTime);
        follow(*watch, playing);
    }
    if (!listChanged)
        return;
    listWatches.clear();
    for (const QString &playlist : list.playlists()) {
        listWatches.push_back(std::make_unique<PathWatch>(playlist, kSettleTime));
        follow(*listWatches.back(), playlist);
    }
}

bool Player::open()
{
    switch (session.open()) {
    case LampLink::State::Open:
        say(tr("playing on %1").arg(session.deviceName()));
        return true;
    case LampLink::State::Missing:
        // The ports that are there show a name mistyped, or the adapter under another name.
        say(tr("waiting for %1 (%2); it is set up and played on when it appears; %3")
                .arg(session.deviceName(), session.lineError(),
                    platform::portsHere(platform::serialPorts())));
        return true;
    case LampLink::State::Closed:
    case LampLink::State::Lost:
        break;
    }
    say(tr("cannot open %1: %2").arg(session.deviceName(), session.lineError()));
    if (const QString advice = session.link().openAdvice(); !advice.isEmpty())
        say(advice);
    return false;
}

void Player::linkChanged(LampLink::State state)
{
    // One line when the device goes and one when it is back, not one per try.
    const LampLink::State before = std::exchange(linkState, state);
    everOpen = everOpen || state == LampLink::State::Open;
    if (state == LampLink::State::Lost)
        say(tr("%1 lost (%2); playing on without the lamp until it is back")
                .arg(session.deviceName(), session.lineError()));
    else if (state == LampLink::State::Open && before == LampLink::State::Missing)
        say(tr("%1 appeared: playing on it").arg(session.deviceName()));
    else if (state == LampLink::State::Open && before == LampLink::State::Lost)
        say(tr("%1 is back: playing on").arg(session.deviceName()));
    emit statusChanged();
}

Player::Load Player::loadFile(
    const QString &path, const std::stop_token &stop, FrameEntries entries)
{
    PatternFile file = readPlayablePatternFile(path, stop, entries);
    return {std::move(file.pattern), file.problem};
}

Player::Load Player::loadFile(
    const platform::OpenFile &open, const std::stop_token &stop, FrameEntries entries)
{
    PatternFile file = readPlayablePatternFile(open, stop, entries);
    return {std::move(file.pattern), file.problem};
}

Player::Load Player::loadItem(
    const Request &request, const QString &path, const std::stop_token &stop)
{
    if (const auto open = request.opened.find(path); open != request.opened.end())
        return loadFile(**open, stop, request.entries);
    return loadFile(path, stop, request.entries);
}

void Player::playItem(Load loaded, std::optional<playback::PassTiming> timing, bool atOnce,
    bool goingRound, Fade fade, bool endsHold)
{
    auto played = std::make_shared<const pattern::Pattern>(std::move(*loaded.pattern));
    session.load(played->frames, std::move(timing), fade, endsHold);
    // Before the first frame: that frame, once out, starts the check.
    ++plays;
    const QString item
        = listMode() ? tr("item %1 of %2").arg(list.position() + 1).arg(list.size()) : QString();
    unchecked = Unchecked {played, playing, item, goingRound};
    endWhenChecked.reset();
    emit patternLoaded(playing, played);
    if (userHolds()) {
        // Stopped or paused as the user left it; no frame will start the check.
        checkWhenFree();
    } else {
        // After the last frame of the item before has had its time, or when asked for, the
        // first frame comes at once.
        startFrames(atOnce, fade);
    }
    emit statusChanged();
}

void Player::startFrames(bool atOnce, Fade fadeIn)
{
    session.start(fadeIn);
    if (atOnce && !wallClock)
        session.tick();
}

void Player::checkWhenFree()
{
    if (!unchecked || readingFor != 0 || stopping)
        return;
    const quint64 which = plays;
    Unchecked item = *std::exchange(unchecked, std::nullopt);
    checkingFor = which;
    if (reading.joinable()) // it has handed its result over, its last act
        reading.join();
    try {
        reading = std::jthread([this, which, item](const std::stop_token &stop) {
            bool givenUp = false;
            std::shared_ptr<const playback::Report> report;
            try {
                report = std::make_shared<const playback::Report>(
                    playback::report(*item.pattern, kWarningsShown, {}, stop));
            } catch (const pattern::Abandoned &) {
                givenUp = true;
            } catch (const std::bad_alloc &) { }
            QMetaObject::invokeMethod(
                this,
                [this, which, item, givenUp, report] { checked(which, item, givenUp, report); },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error &error) {
        say(tr("no thread to check %1 on (%2): checked on the event loop, the frames wait for it")
                .arg(item.path, QString::fromLocal8Bit(error.what())));
        std::shared_ptr<const playback::Report> report;
        try {
            report = std::make_shared<const playback::Report>(
                playback::report(*item.pattern, kWarningsShown));
        } catch (const std::bad_alloc &) { }
        checked(which, item, false, report);
    }
}

void Player::checked(quint64 which, const Unchecked &item, bool givenUp,
    const std::shared_ptr<const playback::Report> &report)
{
    if (which == checkingFor)
        checkingFor = 0;
    if (stopping || which != plays) // a later pattern plays, and its own check tells
        return;
    if (givenUp) { // for a read: checked after all, should the read not be played
        unchecked = item;
        return;
    }
    if (report) {
        // The check decoded every frame, off the event loop: from now on a status tells the
        // cycle length, which nothing on the event loop measures.
        session.knowCycleLength(report->cycleLength);
        if (options.sayChecks
            && (std::exchange(told[item.path], report->summary) != report->summary
                || !item.goingRound))
            tell(item, *report);
        emit patternChecked(item.path, report);
    } else {
        say(tr("%1 is too large for the memory left to be checked: playing it without its "
               "summary and warnings")
                .arg(item.path));
    }
    if (endWhenChecked)
        stopAtTheEnd(*endWhenChecked);
    else
        readAheadWhenFree();
}

void Player::readAheadWhenFree()
{
    if (stopping || pending || ahead || readingFor != 0 || checkingFor != 0 || unchecked
        || list.size() < 2 || (options.once && !turns && list.position() == list.size() - 1))
        return;
    const qsizetype item
        = turns ? turns->after(list.position()) : list.neighbour(list.position(), 1);
    const QString path = list.item(item);
    // A file handed over open is read at its turn: it has no name to tell a change by.
    if (item == list.position() || opened.contains(path))
        return;
    const std::optional<platform::FileStamp> stamp = platform::stampOf(path);
    if (!stamp)
        return;
    Request next;
    next.purpose = Purpose::Next;
    next.item = item;
    next.path = path;
    next.onClock = wallClock != nullptr;
    next.entries = options.entries;
    const quint64 which = reloads; // any request after this one gives it up
    if (reading.joinable()) // it has handed its check over, its last act
        reading.join();
    try {
        reading = std::jthread([this, which, next, stamp = *stamp](const std::stop_token &stop) {
            std::shared_ptr<Read> read;
            try {
                read = std::make_shared<Read>(readRequest(next, stop));
            } catch (const pattern::Abandoned &) {
            } catch (const std::bad_alloc &) { }
            QMetaObject::invokeMethod(
                this,
                [this, which, read, item = next.item, path = next.path, stamp] {
                    readAhead(read, which, item, path, stamp);
                },
                Qt::QueuedConnection);
        });
        readingFor = which;
    } catch (const std::system_error &) {
        // No thread: the item is read at its turn, as it always could be.
    }
}

void Player::readAhead(const std::shared_ptr<Read> &read, quint64 which, qsizetype item,
    const QString &path, const platform::FileStamp &stamp)
{
    readingFor = 0;
    if (stopping)
        return;
    if (which != reloads) { // a read asked for meanwhile gave it up
        if (pending)
            startReading();
        return;
    }
    if (read) {
        ahead = Ahead {item, path, stamp, read};
        qCDebug(playerDebug).noquote() << "read ahead:" << path;
    }
}

bool Player::playAhead(Request &next)
{
    std::optional<Ahead> had = std::exchange(ahead, std::nullopt);
    if (!had || had->item != next.item || had->path != next.path
        || platform::stampOf(next.path) != had->stamp)
        return false;
    qCDebug(playerDebug).noquote() << "plays as read ahead:" << next.path;
    // As request() has it, with the read done.
    next.opened = opened;
    next.onClock = wallClock != nullptr;
    next.entries = options.entries;
    wanted = std::move(next);
    pending = true;
    reloaded(had->read, ++reloads);
    return true;
}

void Player::tell(const Unchecked &item, const playback::Report &report)
{
    if (item.item.isEmpty())
        say(tr("loaded %1: %2").arg(item.path, report.summary));
    else
        say(tr("loaded %1 (%2): %3").arg(item.path, item.item, report.summary));
    for (const playback::Finding &finding : report.findings)
        say(tr("%1:%2: warning: %3").arg(item.path).arg(finding.line).arg(finding.text));
    if (report.count > report.findings.size())
        say(tr("%1 more warnings; lamp-check %2 lists them all")
                .arg(report.count - report.findings.size())
                .arg(item.path));
}

void Player::start()
{
    startingKept = !options.keptFiles.isEmpty();
    Request first;
    first.purpose = Purpose::Start;
    first.files = startingKept ? options.keptFiles : options.files;
    request(std::move(first));
}

bool Player::startWithArguments(const QString &why)
{
    if (!std::exchange(startingKept, false))
        return false;
    say(tr("cannot play %1 again, as played last time: %2; playing %3")
            .arg(options.keptFiles.join(u' '), why, options.files.join(u' ')));
    Request first;
    first.purpose = Purpose::Start;
    first.files = options.files;
    request(std::move(first));
    return true;
}

void Player::reload()
{
    if (stopping)
        return;
    // A read for a new list, or for the item that plays, reads the files as they are now.
    if (pending
        && (wanted.purpose == Purpose::Start || wanted.purpose == Purpose::Play
            || wanted.purpose == Purpose::Reload)) {
        request(std::move(wanted));
        return;
    }
    if (!started)
        return;
    Request again;
    again.purpose = Purpose::Reload;
    again.item = list.position();
    again.keep = playing;
    // On the clock, every item is measured again: any of them may have changed the cycle.
    if (list.hasPlaylists() || turns)
        again.files = list.arguments();
    else
        again.path = playing;
    request(std::move(again));
}

void Player::request(Request next)
{
    ahead.reset();
    // Only a new list brings open files of its own; any other read is of the list in force.
    if (next.purpose != Purpose::Start && next.purpose != Purpose::Play)
        next.opened = opened;
    wanted = std::move(next);
    // Every read on the clock measures what it reads: the placement needs the timing.
    wanted.onClock = wallClock != nullptr;
    wanted.entries = options.entries;
    pending = true;
    ++reloads;
    // The read under way is for an older state of the files or another item: it is given up,
    // and its end starts this one. The event loop never waits for a thread.
    if (readingFor != 0)
        reading.request_stop();
    else
        startReading();
}

void Player::cancelRequest()
{
    if (!pending)
        return;
    pending = false;
    ++reloads;
    if (readingFor != 0)
        reading.request_stop();
}

Player::Read Player::readRequest(const Request &request, const std::stop_token &stop)
{
    Read read;
    read.item = request.item;
    QString path = request.path;
    if (!request.files.isEmpty()) {
        read.list = Playlist::read(request.files, &read.problems);
        const qsizetype found
            = request.keep.isEmpty() ? -1 : read.list->find(request.keep, request.item);
        read.kept = found >= 0;
        read.item = read.kept ? found : 0;
        if (read.list->isEmpty())
            return read;
        if (request.onClock && read.list->size() > 1) {
            // Every item's length, one item in memory at a time; the clock then says which one
            // is read to play.
            for (const QString &item : read.list->items()) {
                const Load each = loadItem(request, item, stop);
                read.lengths.push_back(each.pattern
                        ? playback::passLength(each.pattern->frames, stop)
                        : std::chrono::milliseconds(0));
                if (!each.pattern)
                    read.unplayable.emplace_back(item, each.problem);
            }
            return read;
        }
        path = read.list->item(read.item);
    }
    read.loaded = loadItem(request, path, stop);
    // Measured here, off the frames' thread: the clock's placement needs it, and the status and
    // the media controls tell the length from the first answer on.
    if (read.loaded.pattern)
        read.timing = playback::passTiming(read.loaded.pattern->frames, stop);
    return read;
}

void Player::startReading()
{
    const quint64 which = reloads;
    // The thread before has handed its result over, its last act, or checks a pattern, which it
    // gives up within a millisecond or so when asked (to check it again should this read not be
    // played): it is joined at once, and its stack serves the next one (under an address-space
    // cap, two would cost what a large file may need).
    if (reading.joinable()) {
        reading.request_stop();
        reading.join();
    }
    try {
        reading = std::jthread([this, which, request = wanted](const std::stop_token &stop) {
            // Stays null when the read is given up, or when the memory left cannot hold the
            // result: the event loop is told either way, so that the next read can start.
            std::shared_ptr<Read> read;
            try {
                read = std::make_shared<Read>(readRequest(request, stop));
            } catch (const pattern::Abandoned &) {
            } catch (const std::bad_alloc &) { }
            QMetaObject::invokeMethod(
                this, [this, which, read] { reloaded(read, which); }, Qt::QueuedConnection);
        });
        readingFor = which;
    } catch (const std::system_error &error) {
        const QString what = wanted.files.isEmpty() ? wanted.path : wanted.files.join(u' ');
        say(tr("no thread to read %1 on (%2): read on the event loop, a stop waits for it")
                .arg(what, QString::fromLocal8Bit(error.what())));
        std::shared_ptr<Read> read;
        try {
            read = std::make_shared<Read>(readRequest(wanted, {}));
        } catch (const std::bad_alloc &) { }
        // Handed over as the thread would, so that passing over a long list of items that
        // cannot be played goes round the event loop rather than deeper into the stack.
        readingFor = which;
        QMetaObject::invokeMethod(
            this, [this, which, read] { reloaded(read, which); }, Qt::QueuedConnection);
    }
}

void Player::reloaded(const std::shared_ptr<Read> &read, quint64 which)
{
    readingFor = 0;
    if (stopping)
        return;
    if (which != reloads) { // asked for again, or for another item, while this one was read
        if (pending)
            startReading();
        return;
    }
    if (!read) {
        // Out of memory before the list was known, there is no list to go on with.
        if (!wanted.files.isEmpty())
            noneCanPlay(tooLargeForMemory());
        else
            passOver(tooLargeForMemory());
        return;
    }
    for (const QString &problem : read->problems)
        say(problem);
    if (read->list) {
        wanted.list = std::move(read->list);
        wanted.files.clear();
        wanted.item = read->item;
        if (!read->kept)
            wanted.keep.clear();
        if (wanted.list->isEmpty()) {
            noneCanPlay(tr("it names no pattern file"));
            return;
        }
    }
    if (!read->lengths.empty()) {
        for (const auto &[path, problem] : read->unplayable) {
            told[path] = problem;
            say(tr("%1: %2; passed over").arg(path, problem));
        }
        wanted.turns = playback::ListCycle::make(std::move(read->lengths), itemPasses());
        if (!wanted.turns) {
            noneCanPlay(tr("its passes last longer than the clock can place"));
            return;
        }
        readItemDue();
        return;
    }
    wanted.path = (wanted.list ? *wanted.list : list).item(wanted.item);
    if (!read->loaded.pattern) {
        passOver(read->loaded.problem);
        return;
    }
    take(*read);
}

void Player::take(Read &read)
{
    // Before the port opens, whose change of state tells the status.
    if (wanted.purpose == Purpose::Play)
        lastPlayed = !wanted.opened.isEmpty() ? QStringList()
            : wanted.list                     ? wanted.list->arguments()
                                              : list.arguments();
    else if (wanted.purpose == Purpose::Start)
        lastPlayed = std::exchange(startingKept, false) ? options.keptFiles : QStringList();
    const bool first = !started;
    if (first) {
        if (!options.programOpensPort && !open()) {
            pending = false;
            answerPlays(session.lineError());
            emit finished(kCannotPlay);
            return;
        }
        started = true;
        // Paused before anything played (kept from the last run, or asked for during the
        // start): the lamp stays dark, and a resume plays frame 1 after the start's interval. On
        // the clock a start shows the frame due now, so the frames stay stopped instead.
        if (userAsked == LampSession::PlayState::Paused && !wallClock) {
            session.start();
            session.pause();
        }
    }
    pending = false;
    const Purpose purpose = wanted.purpose;
    bool listChanged = false;
    if (wanted.list) {
        listChanged = *wanted.list != list;
        list = *std::move(wanted.list);
        opened = wanted.opened;
        turns = std::exchange(wanted.turns, std::nullopt);
    }
    list.setPosition(wanted.item);
    if (turns && read.timing && read.timing->length != turns->lengths()[size_t(wanted.item)]) {
        // The file changed since the list was measured: its turn is as long as it is now.
        std::vector<std::chrono::milliseconds> lengths = turns->lengths();
        lengths[size_t(wanted.item)] = read.timing->length;
        if (std::optional<playback::ListCycle> changed
            = playback::ListCycle::make(std::move(lengths), itemPasses()))
            turns = std::move(changed);
    }
    session.setTurn(turns ? turns->turn(wanted.item) : std::nullopt);
    const bool itemChanged = std::exchange(playing, wanted.path) != wanted.path;
    // An item alone plays as a file does (endless, or --loops passes and the end); in a list,
    // each item plays its passes and then the next.
    session.setCycleLimit(listMode() ? itemPasses() : options.loops);
    if (itemChanged || listChanged)
        watchFiles(listChanged);

    if (purpose == Purpose::Reload && !listChanged)
        say(tr("reloading %1").arg(playing));
    else if (purpose == Purpose::Reload)
        say(tr("the list has changed: %1; playing item %2, %3")
                .arg(items(list.size()))
                .arg(list.position() + 1)
                .arg(playing));
    else if (list.size() > 1 && turns && (purpose == Purpose::Start || purpose == Purpose::Play))
        say(tr("playing a list of %1 on the clock, one cycle %2 s")
                .arg(items(list.size()))
                .arg(QString::number(
                    std::chrono::duration<double>(turns->length()).count(), 'f', 3)));
    else if (list.size() > 1 && (purpose == Purpose::Start || purpose == Purpose::Play))
        say(tr("playing a list of %1").arg(items(list.size())));

    // Whoever asked for a new pattern (a play, a reload, a step) wants it now, not after the rest
    // of the frame on the lamp, which may last a day; the item after the last passes follows a
    // frame that has had its time. Only the start waits its interval (300 ms): the all-off
    // bytes come first. The timing measured on the reading thread spares the clock's placement
    // measuring it.
    const bool atOnce = purpose != Purpose::Start;
    const bool goingRound = purpose == Purpose::Next || purpose == Purpose::Step;
    playItem(std::move(read.loaded), std::move(read.timing), atOnce, goingRound, wanted.fade,
        wanted.endsHold);
    answerPlays({});
    if (first)
        emit ready();
}

void Player::passOver(const QString &problem)
{
    if (wanted.turns || (turns && !wanted.list)) {
        noTurnFor(problem);
        return;
    }
    const Purpose purpose = wanted.purpose;
    const bool alone = (wanted.list ? *wanted.list : list).size() == 1;
    // A reload of the item that plays keeps what plays, as for a file alone.
    if (purpose == Purpose::Reload && (!wanted.list || !wanted.keep.isEmpty())) {
        pending = false;
        say(tr("cannot reload %1: %2; still playing what was loaded before")
                .arg(wanted.path, problem));
        if (wanted.list) {
            const bool changed = *wanted.list != list;
            list = *std::move(wanted.list);
            list.setPosition(wanted.item);
            if (changed)
                watchFiles(true);
        }
        return;
    }
    if (alone && purpose == Purpose::Start && startWithArguments(problem))
        return;
    if (alone && (purpose == Purpose::Start || purpose == Purpose::Play)) {
        if (purpose == Purpose::Start)
            say(QStringLiteral("%1: %2").arg(wanted.path, problem));
        else
            say(tr("cannot play %1: %2; still playing %3").arg(wanted.path, problem, playing));
        pending = false;
        // The remote's user reads the answer alone, not the journal: it names the file.
        answerPlays(QStringLiteral("%1: %2").arg(wanted.path, problem));
        if (purpose == Purpose::Start)
            emit finished(kCannotPlay);
        return;
    }
    // One line for each item passed over; a list going round tells it again only once its
    // problem changes.
    if (std::exchange(told[wanted.path], problem) != problem || purpose != Purpose::Next)
        say(tr("%1: %2; passed over").arg(wanted.path, problem));
    const Playlist &from = wanted.list ? *wanted.list : list;
    const qsizetype next = from.neighbour(wanted.item, wanted.step);
    ++wanted.passed;
    if (purpose == Purpose::Next && options.once && next <= wanted.item) {
        pending = false;
        stopAtTheEnd(tr("played the list once"));
        return;
    }
    // Going round the list in force comes back to the item that plays, whose frames are held:
    // the skipping ends there, however many items cannot be played.
    if (!wanted.list && next == list.position()) {
        pending = false;
        playAgain();
        answerPlays({});
        return;
    }
    if (wanted.passed >= from.size()) {
        noneCanPlay(from.size() == 1 ? tr("its one item cannot be played")
                                     : tr("none of its %1 items can be played").arg(from.size()));
        return;
    }
    readOnward(next);
}

void Player::readOnward(qsizetype item)
{
    // The list may be the request's own, which moves on with it.
    QString path = (wanted.list ? *wanted.list : list).item(item);
    Request onward = std::move(wanted);
    onward.item = item;
    onward.path = std::move(path);
    request(std::move(onward));
}

void Player::noTurnFor(const QString &problem)
{
    if (std::exchange(told[wanted.path], problem) != problem || wanted.purpose != Purpose::Next)
        say(tr("%1: %2; passed over").arg(wanted.path, problem));
    // The item that plays has its frames held: it keeps its turn, as a list going round comes
    // back to it.
    if (!wanted.turns && wanted.item == list.position()) {
        pending = false;
        playAgain();
        return;
    }
    // No turn until the list is read again; the other items' turns stay where every player has
    // them.
    playback::ListCycle &cycle = wanted.turns ? *wanted.turns : *turns;
    std::vector<std::chrono::milliseconds> lengths = cycle.lengths();
    lengths[size_t(wanted.item)] = std::chrono::milliseconds(0);
    cycle = *playback::ListCycle::make(std::move(lengths), itemPasses());
    if (!wanted.turns)
        session.setTurn(turns->turn(list.position()));
    readItemDue();
}

qsizetype Player::itemDue(const playback::ListCycle &cycle) const
{
    if (cycle.length() <= std::chrono::milliseconds(0))
        return -1;
    return cycle.itemAt(
        playback::cyclePoint(wallClock->now(), *options.syncEpoch, cycle.length()).into);
}

void Player::readItemDue()
{
    const qsizetype due = itemDue(wanted.turns ? *wanted.turns : *turns);
    if (due < 0) {
        noneCanPlay(tr("none of its %1 items can be played")
                        .arg((wanted.list ? *wanted.list : list).size()));
        return;
    }
    readOnward(due);
}

void Player::noneCanPlay(const QString &why)
{
    pending = false;
    const QString named = wanted.files.isEmpty() && wanted.list
        ? wanted.list->arguments().join(u' ')
        : wanted.files.join(u' ');
    switch (wanted.purpose) {
    case Purpose::Start:
        if (startWithArguments(why))
            return;
        say(tr("nothing to play in %1: %2").arg(named, why));
        answerPlays(why);
        emit finished(kCannotPlay);
        return;
    case Purpose::Play:
        say(tr("cannot play %1: %2; still playing %3").arg(named, why, playing));
        break;
    case Purpose::Reload:
        say(tr("cannot reload %1: %2; still playing %3").arg(named, why, playing));
        break;
    case Purpose::Next:
    case Purpose::Step:
        break;
    }
    answerPlays(why);
}

void Player::playAgain(Fade fade, bool endsHold)
{
    if (userHolds())
        return;
    if (endsHold)
        session.hold(std::nullopt, fade);
    session.rewind();
    startFrames(true, fade);
    emit statusChanged();
}

void Player::answerPlays(const QString &why)
{
    for (const Answer &answer : std::exchange(waiting, {}))
        answer(why);
}

bool Player::end()
{
    // Signals read in one batch can hold a reload or another stop after this one.
    if (std::exchange(stopping, true))
        return false;
    reading.request_stop();
    answerPlays(stoppingNow());
    return true;
}

void Player::stop(const QString &why)
{
    if (!end()) {
        // A second stop during the fade-out does not wait for it.
        if (session.fadingOutNow())
            closeAndEnd(why);
        return;
    }
    const std::chrono::milliseconds fadeOut
        = std::min(options.transitions.fadeOut, playback::kLongestEndFade);
    if (fadeOut > std::chrono::milliseconds(0))
        session.stop(fadeOut);
    if (session.fadingOutNow()) {
        // The fade-out's end, or its bound should the link hold it up.
        const auto last = [this, why] { closeAndEnd(why); };
        connect(&session, &LampSession::fadedOut, this, last, Qt::SingleShotConnection);
        QTimer::singleShot(fadeOut + playback::kLongestEndFade, this, last);
        return;
    }
    closeAndEnd(why);
}

void Player::closeAndEnd(const QString &why)
{
    if (std::exchange(closed, true))
        return;
    const bool reached = session.link().state() == LampLink::State::Open;
    session.close(); // lets the all-off bytes reach the lamp, for a bounded time
    if (!started)
        say(tr("stopped (%1) before playing").arg(why));
    else if (reached)
        say(tr("stopped (%1), lamps off").arg(why));
    else
        say(tr("stopped (%1) while %2 was not there").arg(why, session.deviceName()));
    emit finished(0);
}

void Player::endLoops()
{
    if (!listMode()) {
        stopAtTheEnd(
            options.loops == 1 ? tr("played once") : tr("played %1 times").arg(options.loops));
        return;
    }
    if (turns) {
        // On the clock, the item due now plays. The one whose turn has just ended may still be
        // due by a hair (the clock read a moment before its end): then the next one with a turn
        // is, and the session waits for that turn to begin.
        const qsizetype ended = list.position();
        qsizetype due = itemDue(*turns);
        if (due == ended)
            due = turns->after(ended);
        if (options.once && due <= ended) {
            stopAtTheEnd(tr("played the list once"));
            return;
        }
        if (pending)
            return;
        if (due == ended) {
            playAgain();
            return;
        }
        Request next;
        next.purpose = Purpose::Next;
        next.item = due;
        next.path = list.item(due);
        if (!playAhead(next))
            request(std::move(next));
        return;
    }
    if (options.once && list.position() == list.size() - 1) {
        stopAtTheEnd(tr("played the list once"));
        return;
    }
    // A read under way decides what plays next; should it play nothing new, the session's next
    // tick, holding the last frame still, asks again.
    if (pending)
        return;
    Request next;
    next.purpose = Purpose::Next;
    next.item = list.neighbour(list.position(), 1);
    if (next.item == list.position()) {
        playAgain();
        return;
    }
    next.path = list.item(next.item);
    if (!playAhead(next))
        request(std::move(next));
}

void Player::stopAtTheEnd(const QString &played)
{
    // The pattern's summary and warnings come before the end: the lamp holds the last frame
    // until they are told.
    if (unchecked || checkingFor != 0) {
        endWhenChecked = played;
        checkWhenFree();
        return;
    }
    if (everOpen) {
        stop(played);
        return;
    }
    // The passes were all played to nobody: for a script or a unit that is a failure, not a
    // stop.
    session.close(); // stops waiting
    say(tr("%1 never appeared: the pattern %2 without reaching the lamp")
            .arg(session.deviceName(), played));
    emit finished(kNeverReached);
}

void Player::playFiles(const QStringList &files, Answer answer, const Opened &open, Fade fade)
{
    if (stopping) {
        answer(stoppingNow());
        return;
    }
    if (files.isEmpty()) {
        answer(tr("name a pattern file or a playlist"));
        return;
    }
    if (!open.empty() && open.size() != size_t(files.size())) {
        answer(tr("one open file for each file named"));
        return;
    }
    if (!open.empty() && std::any_of(files.begin(), files.end(), &Playlist::isPlaylistFile)) {
        answer(tr("a playlist handed over open names files that %1 would open with its own "
                  "rights: name the playlist's files instead")
                   .arg(QCoreApplication::applicationName()));
        return;
    }
    if (pending && wanted.purpose == Purpose::Play && wanted.files != files
        && (!wanted.list || wanted.list->arguments() != files))
        answerPlays(tr("%1 is played instead").arg(files.join(u' ')));
    waiting.push_back(std::move(answer));
    userAsked = LampSession::PlayState::Playing;
    Request play;
    play.purpose = Purpose::Play;
    play.files = files;
    play.fade = fade;
    play.endsHold = true;
    for (size_t n = 0; n < open.size(); ++n)
        play.opened.insert(files[qsizetype(n)], open[n]);
    request(std::move(play));
}

QString Player::next(Answer answer, Fade fade)
{
    return step(1, std::move(answer), fade);
}

QString Player::previous(Answer answer, Fade fade)
{
    return step(-1, std::move(answer), fade);
}

QString Player::step(qsizetype by, Answer answer, Fade fade)
{
    if (stopping)
        return stoppingNow();
    if (!started)
        return tr("nothing plays yet");
    if (wallClock)
        return tr("on the clock (--sync), the clock says which item plays and from where");
    if (pending && wanted.purpose != Purpose::Next && wanted.purpose != Purpose::Step)
        return tr("a file is being read for a play or a reload; ask again once it plays");
    // Asked again before the item asked for is read: from that one.
    const qsizetype from = pending && wanted.purpose == Purpose::Step && !wanted.list
        ? wanted.item
        : list.position();
    const qsizetype to = list.neighbour(from, by);
    userAsked = LampSession::PlayState::Playing;
    if (answer)
        waiting.push_back(std::move(answer));
    if (to == list.position()) {
        // Back to the item that plays: a step asked for before has landed there too.
        cancelRequest();
        playAgain(fade, true);
        answerPlays({});
        return {};
    }
    Request step;
    step.purpose = Purpose::Step;
    step.fade = fade;
    step.endsHold = true;
    step.item = to;
    step.path = list.item(to);
    step.step = by < 0 ? -1 : 1;
    request(std::move(step));
    return {};
}

void Player::pause()
{
    // The item after the last passes is read again once the held frame's time is up.
    if (pending && wanted.purpose == Purpose::Next)
        cancelRequest();
    // A pause while stopped leaves the lamp dark and stopped, as the session does.
    if (userAsked != LampSession::PlayState::Stopped)
        userAsked = LampSession::PlayState::Paused;
    const LampSession::PlayState before = session.playState();
    session.pause();
    if (session.playState() != before)
        emit statusChanged();
}

void Player::resume(Fade fade)
{
    userAsked = LampSession::PlayState::Playing;
    const LampSession::PlayState before = session.playState();
    session.resume(fade);
    if (session.playState() != before)
        emit statusChanged();
}

void Player::toggle()
{
    if (session.playState() == LampSession::PlayState::Playing)
        pause();
    else
        resume();
}

void Player::stopLamps(Fade fade)
{
    // The item after the last passes would start the frames again.
    if (pending && wanted.purpose == Purpose::Next)
        cancelRequest();
    userAsked = LampSession::PlayState::Stopped;
    const LampSession::PlayState before = session.playState();
    session.stop(fade);
    if (session.playState() != before)
        emit statusChanged();
}

QString Player::setBrightness(double percent, Fade fade)
{
    QString why = session.setBrightness(percent, fade);
    if (why.isEmpty())
        emit statusChanged();
    return why;
}

void Player::showLive(std::optional<pattern::FrameBytes> levels, Fade back)
{
    if (stopping)
        return;
    const bool before = session.liveLevels().has_value();
    session.showLive(levels, back);
    if (levels.has_value() != before)
        emit statusChanged(); // when a source begins or ends, never a packet
}

void Player::showColour(const pattern::FrameBytes &colour, Fade fade)
{
    if (stopping)
        return;
    userAsked = LampSession::PlayState::Playing;
    session.hold(colour, fade);
    session.resume(fade); // a pause ends; a dark lamp lights
    emit statusChanged();
}

void Player::setLampKind(playback::LampKind kind)
{
    if (kind == session.lampKind())
        return;
    session.setLampKind(kind);
    emit statusChanged();
}

QString Player::setGamma(double gamma)
{
    QString why = session.setGamma(gamma);
    if (why.isEmpty())
        emit statusChanged();
    return why;
}

void Player::programLoads()
{
    if (stopping)
        return;
    if (pending)
        answerPlays(tr("the window loaded a file of its own instead"));
    cancelRequest();
    userAsked = LampSession::PlayState::Playing;
}

void Player::programLoaded(const QString &path, std::shared_ptr<const pattern::Pattern> pattern)
{
    if (stopping)
        return;
    ++plays;
    unchecked.reset();
    if (pattern)
        unchecked = Unchecked {std::move(pattern), path, {}, false};
    endWhenChecked.reset();
    list = Playlist::itemAlone(path);
    ahead.reset();
    opened.clear();
    turns.reset();
    session.setTurn(std::nullopt);
    session.setCycleLimit(options.loops);
    playing = path;
    started = true;
    watchFiles(true);
    emit patternLoaded(path, nullptr);
    emit statusChanged();
}

Player::Status Player::status(LampSession::Cycle cycle)
{
    Status now;
    now.session = session.status(cycle);
    if (started) {
        now.file = playing;
        now.item = list.position() + 1;
        now.items = list.size();
    }
    return now;
}
