// SPDX-License-Identifier: MIT
// The player: pattern files, alone or in a list, on the lamp session, read and scanned on a
// thread of its own, with the same scan, decoding and session as the window. Every program and
// every remote drives it through these commands.
#pragma once

#include "pattern/PatternScan.h"
#include "platform/FileSystem.h"
#include "platform/PathWatch.h"
#include "platform/WallClock.h"
#include "playback/CyclePlacement.h"
#include "playback/Findings.h"
#include "playback/OutputLevels.h"
#include "player/PatternFile.h"
#include "session/LampSession.h"
#include "session/Playlist.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

class LineGuard;

class Player final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString port1Device; // empty: the system's first serial port
        // The FILE arguments: pattern files and playlists, which make one list in order.
        QStringList files;
        // The passes of an item alone (0: until stopped), or of each item of a list (0: one).
        qsizetype loops = 0;
        bool once = false; // a list ends after its last item instead of starting again
        bool watch = false; // reload when what the path names changes
        // The output levels, within the ranges that playback::OutputLevels takes.
        double brightness = playback::OutputLevels::kFullBrightness; // in percent
        double gamma = playback::OutputLevels::kLinearGamma;
        // What the lamp's bytes drive: on a bits lamp the levels above are the defaults.
        playback::LampKind lampKind = playback::LampKind::Levels;
        LineGuard *guard = nullptr; // switches the lamps off if the program dies; may be null
        // With --sync: the pattern's frame 1 starts at this + n x its cycle length on the
        // system's clock; a list's first item's, at this + n x the list's.
        std::optional<playback::CycleEpoch> syncEpoch;
        // With syncEpoch, the clock to place on instead of the system's (for a test); it
        // outlives the player.
        const WallClock *clock = nullptr;
        // Where the player's messages go, one line each, as the program tells them (lamp-play:
        // on stderr, with its name); none when empty.
        std::function<void(const QString &message)> say;
        // The program opens the port itself and plays its own loads too (the window, from its
        // start): the first play does not open the port, and a port that will not open ends
        // nothing.
        bool programOpensPort = false;
        // The program shows a pattern's entries (the window's info box): a pattern read keeps
        // where its frames stand among them.
        FrameEntries entries = FrameEntries::Dropped;
        // The check's summary and warnings are said (lamp-play's journal); a program that shows
        // them (the window, from patternChecked()) says nothing of them.
        bool sayChecks = true;
        // What the user left last time (lamp-play's state file): the files of the last play,
        // played instead of `files` when one of them can still be played (otherwise the player
        // says so and plays `files`), and a stop or a pause, which holds from the start: the
        // lamp stays dark until a resume or a play.
        QStringList keptFiles;
        LampSession::PlayState userState = LampSession::PlayState::Playing;
        // How long the light's changes take where a command names no fade (--fade-in,
        // --fade-out, --crossfade); all cuts by default. The program's end fades out for
        // playback::kLongestEndFade at most.
        playback::Transitions transitions;
    };

    // The exit status of a player that could not play: a file it cannot play, a port that will
    // not open, or a set-up step that failed.
    static constexpr int kCannotPlay = 1;

    explicit Player(Options options, QObject *parent = nullptr);

    // Reads the files (and the playlists among them) as a reload does, then opens the port and
    // plays the first item that can be played, telling each one passed over; the port is not
    // touched when none can, and a stop meanwhile ends the player before it plays. Ends with
    // status 1 when no item can be played or the port will not open.
    void start();

    // Sets the port up, opens it and switches the lamps off, as the window does at start, or
    // waits for a device that is not there yet; says why and returns false when neither.
    bool open();
    // A pattern file read and scanned, ready to play.
    struct Load
    {
        std::optional<pattern::Pattern> pattern; // set when the file can be played
        QString problem; // otherwise, what is wrong with it, for a message
    };
    // Makes a Load of the file at path, on any thread: only what decides whether it can be
    // played. Throws pattern::Abandoned soon after `stop` is asked for.
    static Load loadFile(const QString &path, const std::stop_token &stop = {},
        FrameEntries entries = FrameEntries::Dropped);
    // The same for a file opened by whoever asked for it, read from its start.
    static Load loadFile(const platform::OpenFile &file, const std::stop_token &stop = {},
        FrameEntries entries = FrameEntries::Dropped);

    // Reads the item that plays again on a thread of its own, while what was loaded plays on,
    // then plays it from its first frame, at once; a file that cannot be played leaves what is
    // playing as it is. A list read from playlists is read again too: a changed list goes on with
    // the item that played if it still names it, otherwise with its first item that can be played.
    // A reload asked for while one is under way gives that one up and starts afresh, so the file as
    // it is now is what plays. Where no thread can be had, the file is read on the event loop, and
    // a stop waits for it. Nothing once a stop has begun.
    void reload();
    // Switches the lamps off, closes the port and ends with exit status 0. The first stop is the
    // only one: the lamps' all-off bytes are the last thing on the line.
    void stop(const QString &why);
    // The same without closing the port or a word, for a program that closes the port itself
    // (the window, as it closes): the read under way is given up, the plays waiting for it are
    // refused, and nothing plays or is read from here on. False when a stop had begun already.
    bool end();

    // A program that plays loads of its own (the window's open dialog), by the session's loader
    // rule, tells the player around each one, so that the user's last choice is what plays:
    // before it, programLoads() gives up a play or reload under way (its callers are told) and
    // ends a stop or a pause the user asked for; after the pattern from `path` is in the
    // session, programLoaded() makes it the list, an item alone that no reload reads again.
    void programLoads();
    // With `pattern`, the one in the session, the pattern is checked on the reading thread once
    // its first frame is out, as the player's own reads are, and patternChecked() tells what
    // the check found.
    void programLoaded(
        const QString &path, std::shared_ptr<const pattern::Pattern> pattern = nullptr);

    // The session, for a program's own path (the window's loads and its faces of the port and
    // the frame timer). Remotes use the commands above.
    LampSession &lampSession() { return session; }
    const LampSession &lampSession() const { return session; }

    // The commands of the remotes. Each one that can be refused says why, or nothing
    // when done; a refused command changes nothing.
    using Answer = std::function<void(const QString &why)>;
    // Plays the file from its first frame, at once, when it is read, by the rules of a reload: a
    // file that cannot be played leaves what plays as it is. Several files, or a playlist, replace
    // the list: its first item that can be played plays, and a list with none leaves what plays as
    // it is. `answer` is called once, when the file plays or why it does not; a later play before
    // then takes its place, and a reload asked for meanwhile reads the files it names.
    //
    // With `opened`, one open file for each of `files`, the files are read from those and never
    // looked up by name: the names are what the status shows. Such an item is a pattern file
    // (a playlist would name files to be opened with the player's rights, and is refused), is
    // not watched, and a reload reads the same open file again from its start.
    using Opened = std::vector<std::shared_ptr<const platform::OpenFile>>;
    //
    // `fade` (as for every command that takes one) is this change's in place of the options':
    // the crossfade from what plays, or the fade-in when the lamp is dark. A colour held
    // (showColour) gives way to the pattern.
    using Fade = playback::Fade;
    void playFiles(
        const QStringList &files, Answer answer, const Opened &opened = {}, Fade fade = {});
    // The neighbouring item of the list, wrapping, its first frame at once (the one on the lamp
    // is not waited for: whoever asks wants the change now), read as a reload reads; one that
    // cannot be played is passed over, and going round to the item that plays plays it again.
    // An item alone plays again from its first frame. Asked again before the item is read, it
    // counts from the item asked for. Refused while a play or a reload reads its files, and
    // on the clock, where the clock says what plays.
    // With `answer`, a step taken is answered once its item plays (or why none does), as a play
    // is: whoever asked then sees the item stepped to; a refused step is only returned.
    QString next(Answer answer = {}, Fade fade = {});
    QString previous(Answer answer = {}, Fade fade = {});
    // Whether next() and previous() can change the item: a list of several, not on the clock.
    bool canStep() const { return started && list.size() > 1 && !wallClock; }
    void pause();
    // After a stop, the fade-in is `fade`.
    void resume(Fade fade = {});
    // Pauses while playing, otherwise resumes.
    void toggle();
    // Switches the lamps off and keeps the port open; resume() plays from frame 1 again. A stop
    // or a pause holds until a resume, a play, a next or a previous: a reload or a play asked for
    // before loads its pattern and leaves the frames stopped (the lamp dark) or paused (the lamp
    // holding its frame; resume() then gives it the rest of its time, and the new pattern's
    // frame 1 follows).
    // With a fade-out (`fade`, or the options'), the lamp is stopped at once and goes dark at
    // its end.
    void stopLamps(Fade fade = {});
    // A brightness fades to its level over `fade`; nothing: a cut.
    QString setBrightness(double percent, Fade fade = {});
    // Holds one colour (red on channel 1, green on 2, blue on 3, before the levels) on the lamp,
    // the light on, until a pattern is played (a play, a next or a previous); the pattern plays
    // on beneath it, and a reload or the list's next item leave the colour. From what shows over
    // `fade` (nothing: the options' crossfade; from a dark lamp: their fade-in).
    void showColour(const pattern::FrameBytes &colour, Fade fade = {});
    // Live levels from a lighting network show in place of what plays (LampSession::showLive);
    // nothing: the source has ended, and what plays shows again over `back`.
    void showLive(std::optional<pattern::FrameBytes> levels, Fade back = {});
    // The lamp blinks full and off, half a second each, for `length`, then shows what it did.
    void flash(std::chrono::milliseconds length) { session.flash(length); }
    QString setGamma(double gamma);
    // Plays on a lamp of another kind from the next frame, at the kind's default levels (a bits
    // lamp takes no others).
    void setLampKind(playback::LampKind kind);

    struct Status
    {
        LampSession::Status session;
        QString file; // the item that plays, as named
        qsizetype item = 0; // from 1; 0 before the first item plays
        qsizetype items = 0; // in the list, those that cannot be played now included
    };
    // As the session's status(), which measures nothing here: the cycle length is 0 until the
    // check of the pattern that plays, on the reading thread, has measured it.
    Status status(LampSession::Cycle cycle = LampSession::Cycle::AsKnown);

    // The play state the user's last command asked for: Stopped or Paused while a stop or a pause
    // holds, Playing otherwise. A reload, a list's next item, a device coming back or the end
    // leave it as it is.
    LampSession::PlayState userState() const { return userAsked; }
    // The files the last play named, by path, to be played again after a restart; empty before
    // any play, and after a play of files handed over open, which only their opener may read.
    const QStringList &lastPlay() const { return lastPlayed; }

    // Tells a message the program's way (Options::say), for the player and its remotes.
    void say(const QString &message) const;

signals:
    void finished(int status);
    // Once, when start() has done its part: the first item plays, its port open or waited for.
    void ready();
    // The play state, the item, the link or the output levels changed.
    void statusChanged();
    // A tick has played frame n of the item.
    void frameShown(qsizetype n);
    // A new pattern is in the session, from `path` as named: one the player read (`pattern`, with
    // its text and entries for whoever shows it), or the program's own (`pattern` null).
    void patternLoaded(const QString &path, const std::shared_ptr<const pattern::Pattern> &pattern);
    // The check of the pattern that plays, from `path`, has found what `report` says (its
    // summary and its first warnings), for a program that shows them.
    void patternChecked(const QString &path, const std::shared_ptr<const playback::Report> &report);

private:
    // Why the next read is made: what follows when the item read cannot be played.
    enum class Purpose {
        Start, // the first list: the next item, until none is left (a start-up error)
        Play, // a play command: the next item, until none is left (the command is refused)
        Reload, // the item that plays: it plays on; a new list without it is as a play's
        Next, // the item after the last passes: the next one, until the one that plays
        Step, // next or previous: the next one that way, until the one that plays
    };
    // What the next read is for.
    struct Request
    {
        Purpose purpose = Purpose::Start;
        QStringList files; // read into a new list first, when not empty
        std::optional<Playlist> list; // a new list read and not yet in force; else the one in force
        qsizetype item = 0; // the item to read, from 0
        QString path; // its file, when the list is known before the read
        qsizetype step = 1; // where the next item is looked for when this one cannot be played
        qsizetype passed = 0; // items passed over for this request
        QString keep; // a reload: the item that plays, to go on with in a new list
        // The items of the list read (or of the one in force) that are read from an open file,
        // by name.
        QHash<QString, std::shared_ptr<const platform::OpenFile>> opened;
        // On the clock: a new list of several items is measured (every item's length) rather
        // than an item read, and an item read is measured too.
        bool onClock = false;
        std::optional<playback::ListCycle> turns; // the new list's, once measured
        FrameEntries entries = FrameEntries::Dropped; // as the options say
        Fade fade; // the crossfade (or fade-in) the command asked for
        bool endsHold = false; // a pattern played: the colour held gives way
    };
    // What the reading thread hands back.
    struct Read
    {
        std::optional<Playlist> list; // read from the request's files
        Playlist::Problems problems;
        qsizetype item = 0; // the item read
        bool kept = false; // a reload's item is in the new list
        Load loaded;
        // A list measured for the clock: each item's length (0: it cannot be played), and why
        // each that cannot be played cannot, by its path.
        std::vector<std::chrono::milliseconds> lengths;
        std::vector<std::pair<QString, QString>> unplayable;
        std::optional<playback::PassTiming> timing; // of the item loaded, on the clock
    };

    static Read readRequest(const Request &request, const std::stop_token &stop);
    // Item `path` of the request's list, from its open file when it has one.
    static Load loadItem(const Request &request, const QString &path, const std::stop_token &stop);
    // Asks for a read, in place of one that is under way.
    void request(Request next);
    // No read is wanted any more; one under way is given up.
    void cancelRequest();
    void startReading();
    // Follows the item that plays and the playlists for --watch.
    void watchFiles(bool listChanged);
    // Tells everyone waiting for the read of `wanted`.
    void answerPlays(const QString &why);
    void reloaded(const std::shared_ptr<Read> &read, quint64 which);
    // The item read can be played: it plays, and its list is in force.
    void take(Read &read);
    // The item read cannot be played, for `problem`.
    void passOver(const QString &problem);
    // No item of the request's list can be played.
    void noneCanPlay(const QString &why);
    // The start's files kept from the last run cannot be played, for `why`: the FILE arguments
    // are read instead. False when the start was of those already.
    bool startWithArguments(const QString &why);
    // Reads item `item` of the request's list (or of the list in force) for the same request.
    void readOnward(qsizetype item);
    // The item that plays, from its frame 1 at once (on the clock: the frame due now): its list
    // came round to it.
    void playAgain(Fade fade = {}, bool endsHold = false);
    // Starts the session's frames, the first at once when asked (on the clock, start() shows the
    // frame due now anyway), fading in over `fadeIn` when the lamp is dark.
    void startFrames(bool atOnce, Fade fadeIn = {});
    // The item whose turn it is now in `cycle`.
    qsizetype itemDue(const playback::ListCycle &cycle) const;
    // Reads the item whose turn it is now in the request's cycle, for its purpose; with no item
    // left that has a turn, none can play.
    void readItemDue();
    // On the clock, the item the request read cannot be played: it has no turn from now on.
    void noTurnFor(const QString &problem);
    // The list has more than one item, or ends after its last: each item plays its passes.
    bool listMode() const { return list.size() > 1 || options.once; }
    // The passes each item of a list plays in its turn.
    qsizetype itemPasses() const { return std::max<qsizetype>(options.loops, 1); }
    QString step(qsizetype by, Answer answer, Fade fade);
    // Plays a pattern from its first frame: at once, or one interval (the one in force) from
    // now. A list going round (`goingRound`) says an item's summary and warnings only when they
    // are new. `timing`, when the reading thread measured it, goes to the session with the
    // frames.
    void playItem(Load loaded, std::optional<playback::PassTiming> timing, bool atOnce,
        bool goingRound, Fade fade, bool endsHold);
    // A pattern that plays and what its check is to tell, with the item it is.
    struct Unchecked
    {
        std::shared_ptr<const pattern::Pattern> pattern;
        QString path;
        QString item; // "item i of n" in a list, else empty
        bool goingRound = false;
    };
    // Starts the check of the pattern played last on the reading thread, unless it has started
    // or a read is under way there.
    void checkWhenFree();
    // The check of play number `which` (of `item`) has ended: with its report, given up (to be
    // checked once the reading thread is free again), or out of memory (no report).
    void checked(quint64 which, const Unchecked &item, bool givenUp,
        const std::shared_ptr<const playback::Report> &report);
    // Says what the check of the item found: its summary and warnings.
    void tell(const Unchecked &item, const playback::Report &report);
    // The last of the --loops passes has been played.
    void endLoops();
    // Ends the player once the last pattern's check has told what it found.
    void stopAtTheEnd(const QString &played);
    void linkChanged(LampLink::State state);
    // Reads the list's next item while the one before plays, once the reading thread is free.
    void readAheadWhenFree();
    void readAhead(const std::shared_ptr<Read> &read, quint64 which, qsizetype item,
        const QString &path, const platform::FileStamp &stamp);
    // The item after the last passes plays from what was read ahead, with no read, when that is
    // of the item and its file is as it was then; false otherwise, and it is read.
    bool playAhead(Request &next);
    // The lamps off, the port closed, and the end told: the last of a stop, once.
    void closeAndEnd(const QString &why);

    Options options;
    std::unique_ptr<SystemClock> systemClock; // with --sync; before the session that reads it
    const WallClock *wallClock = nullptr; // with --sync: the clock placed on
    LampSession session;
    Playlist list; // in force: its position is the item that plays
    // The items of `list` that are read from an open file, by name.
    QHash<QString, std::shared_ptr<const platform::OpenFile>> opened;
    // With --sync and a list of several items: the list's cycle, each item in its turn.
    std::optional<playback::ListCycle> turns;
    QString playing; // the file of the item that plays, as named; empty before the first
    Request wanted; // what the next read is for
    bool pending = false; // `wanted` is still to be read
    std::vector<Answer> waiting; // the plays of `wanted`, answered when it is read
    // What was last said of each file (its summary, or why it cannot be played), so that a list
    // going round says only what is new.
    QHash<QString, QString> told;
    std::optional<PathWatch> watch; // with --watch: the item that plays
    std::vector<std::unique_ptr<PathWatch>> listWatches; // with --watch: the playlists
    LampLink::State linkState = LampLink::State::Closed; // as last reported
    bool everOpen = false; // the device was open at some time, so frames reached the lamp
    bool started = false; // the first load was played
    bool stopping = false; // a stop has begun: no reload, tick or second stop follows
    bool closed = false; // the stop has closed the port and told its end
    // The user's last command stopped or paused the frames (a play, a resume, a next or a
    // previous since lets them play): a pattern loaded that the user did not ask to play (a
    // reload, a list's next item), or one asked for before that command, stays stopped or
    // paused as it was, and nothing starts the frames again.
    LampSession::PlayState userAsked = LampSession::PlayState::Playing;
    bool userHolds() const { return userAsked != LampSession::PlayState::Playing; }
    QStringList lastPlayed; // see lastPlay()
    bool startingKept = false; // the start reads Options::keptFiles
    quint64 reloads = 0; // reads asked for: only the last one's result is played
    quint64 readingFor = 0; // the read that `reading` makes, until it hands over; 0: none
    quint64 plays = 0; // patterns played: only the check of the last one is told
    // The pattern played last while its check has not started; it starts once a frame is out.
    std::optional<Unchecked> unchecked;
    quint64 checkingFor = 0; // the play whose check `reading` runs, until it has told; 0: none
    std::optional<QString> endWhenChecked; // the end that waits for the check, and why
    // The list's next item, read while the one before plays, so that its turn plays it at once
    // (on the clock: without a frame missed). One at most, beside the pattern that plays; any
    // other read gives it up.
    struct Ahead
    {
        qsizetype item = 0;
        QString path;
        platform::FileStamp stamp; // the file as it was before the read
        std::shared_ptr<Read> read;
    };
    std::optional<Ahead> ahead;
    // The files read and scanned for a read, or the pattern played checked. A stop gives it up
    // rather than wait for a large file. Last, so that it has ended before anything it reaches
    // is gone.
    std::jthread reading;
};
