// SPDX-License-Identifier: MIT
// lamp-play's player: one pattern file on the lamp session, with the same scan, decoding and
// session as the window, and no window.
#pragma once

#include "pattern/PatternScan.h"
#include "platform/PathWatch.h"
#include "platform/WallClock.h"
#include "playback/Findings.h"
#include "playback/OutputLevels.h"
#include "session/LampSession.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class LineGuard;

class HeadlessPlayer final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString port1Device; // empty: the system's first serial port
        QString file;
        qsizetype loops = 0; // 0: until stopped
        bool watch = false; // reload when what the path names changes
        // The output levels, within the ranges that playback::OutputLevels takes.
        double brightness = playback::OutputLevels::kFullBrightness; // in percent
        double gamma = playback::OutputLevels::kLinearGamma;
        LineGuard *guard = nullptr; // switches the lamps off if the program dies; may be null
        // With --sync: the pattern's frame 1 starts at this + n x its cycle length on the
        // system's clock.
        std::optional<playback::CycleEpoch> syncEpoch;
    };

    // The exit status of a player that could not play: a file it cannot play, a port that will
    // not open, or a set-up step that failed.
    static constexpr int kCannotPlay = 1;

    explicit HeadlessPlayer(Options options, QObject *parent = nullptr);

    // Reads the file as a reload does, then opens the port and plays it; the port is not touched
    // when the file cannot be played, and a stop meanwhile ends the player before it plays.
    // Ends with status 1 when the file cannot be played or the port will not open.
    void start();

    // Sets the port up, opens it and switches the lamps off, as the window does at start, or
    // waits for a device that is not there yet; says why and returns false when neither.
    bool open();
    // A pattern file read, scanned and checked, ready to play.
    struct Load
    {
        std::optional<pattern::Pattern> pattern; // set when the file can be played
        playback::Report checked;
        QString problem; // otherwise, what is wrong with it, for a message
    };
    // Makes a Load of the file at path, on any thread. Throws pattern::Abandoned soon after
    // `stop` is asked for.
    static Load loadFile(const QString &path, const std::stop_token &stop = {});

    // Plays a pattern from its first frame, one interval (the one in force) from now.
    void play(Load loaded);
    // Reads the file again on a thread of its own, while what was loaded plays on, then plays it
    // from its first frame; a file that cannot be played leaves what is playing as it is. A
    // reload asked for while one is under way gives that one up and starts afresh, so the file
    // as it is now is what plays. Where no thread can be had, the file is read on the event loop,
    // and a stop waits for it. Nothing once a stop has begun.
    void reload();
    // Switches the lamps off, closes the port and ends with exit status 0. The first stop is the
    // only one: the lamps' all-off bytes are the last thing on the line.
    void stop(const QString &why);

    // The commands of lamp-play's remotes. Each one that can be refused says why, or nothing
    // when done; a refused command changes nothing.
    using Answer = std::function<void(const QString &why)>;
    // Plays the file from its first frame once it is read, by the rules of a reload: a file
    // that cannot be played leaves what plays as it is. `answer` is called once, when the file
    // plays or why it does not; a later play before then takes its place, and a reload asked
    // for meanwhile reads the file it names.
    void playFiles(const QStringList &files, Answer answer);
    // The neighbouring item of the list, wrapping, from its first frame; an item alone plays
    // again from its first frame.
    QString next();
    QString previous();
    void pause();
    void resume();
    // Pauses while playing, otherwise resumes.
    void toggle();
    // Switches the lamps off and keeps the port open; resume() plays from frame 1 again.
    void stopLamps();
    QString setBrightness(double percent);
    QString setGamma(double gamma);

    struct Status
    {
        LampSession::Status session;
        QString file; // the item that plays, as named
        qsizetype item = 0; // from 1; 0 before the first item plays
        qsizetype items = 0;
    };
    Status status();

signals:
    void finished(int status);
    // The play state, the item, the link or the output levels changed.
    void statusChanged();
    // A tick has played frame n of the item.
    void frameShown(qsizetype n);

private:
    void startReading();
    // Follows the file that plays for --watch.
    void watchFile();
    // Tells everyone waiting for the read of `wanted`.
    void answerPlays(const QString &why);
    void reloaded(const std::shared_ptr<Load> &loaded, quint64 which);
    void begin(const std::shared_ptr<Load> &loaded);
    // The last of the --loops passes has been played.
    void endLoops();
    void linkChanged(LampLink::State state);

    Options options; // its file is the one that plays
    std::unique_ptr<SystemClock> wallClock; // with --sync; before the session that reads it
    LampSession session;
    QString wanted; // the file the next read is for: options.file, or one a play names
    std::vector<Answer> waiting; // the plays of `wanted`, answered when it is read
    std::optional<PathWatch> watch; // with --watch
    LampLink::State linkState = LampLink::State::Closed; // as last reported
    bool everOpen = false; // the device was open at some time, so frames reached the lamp
    bool started = false; // the first load was played
    bool stopping = false; // a stop has begun: no reload, tick or second stop follows
    quint64 reloads = 0; // reloads asked for: only the last one's result is played
    quint64 readingFor = 0; // the reload that `reading` reads for, until it hands over; 0: none
    // The file read, scanned and checked for a reload. A stop gives it up rather than wait for a
    // large file's scan. Last, so that it has ended before anything it reaches is gone.
    std::jthread reading;
};

// One line on stderr, as every message of lamp-play is.
void say(const QString &message);
