// SPDX-License-Identifier: MIT
// lamp-play's player: one pattern file on the lamp session, with the same scan, decoding and
// session as the window, and no window.
#pragma once

#include "pattern/PatternScan.h"
#include "platform/PathWatch.h"
#include "playback/Findings.h"
#include "playback/OutputLevels.h"
#include "session/LampSession.h"

#include <QObject>

#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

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
    // A pattern file read and scanned, ready to play.
    struct Load
    {
        std::optional<pattern::Pattern> pattern; // set when the file can be played
        QString problem; // otherwise, what is wrong with it, for a message
    };
    // Makes a Load of the file at path, on any thread: only what decides whether it can be
    // played. Throws pattern::Abandoned soon after `stop` is asked for.
    static Load loadFile(const QString &path, const std::stop_token &stop = {});

    // Plays a pattern from its first frame, one interval (the one in force) from now. Its
    // summary and warnings are told once the first frame is out: the check that finds them
    // decodes every frame, which the first one need not wait for.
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

signals:
    void finished(int status);

private:
    void startReading();
    void reloaded(const std::shared_ptr<Load> &loaded, quint64 which);
    void begin(const std::shared_ptr<Load> &loaded);
    // Starts the check of the pattern played last on the reading thread, unless it has started
    // or a reload is being read there.
    void checkWhenFree();
    // The check of play number `which` has ended: with its report, given up (`again` is the
    // pattern, to be checked once the reading thread is free again), or out of memory (neither).
    void checked(quint64 which, const std::shared_ptr<const pattern::Pattern> &again,
        const std::shared_ptr<const playback::Report> &report);
    // The last of the --loops passes has been played.
    void endLoops();
    void linkChanged(LampLink::State state);

    Options options;
    LampSession session;
    std::optional<PathWatch> watch; // with --watch
    LampLink::State linkState = LampLink::State::Closed; // as last reported
    bool everOpen = false; // the device was open at some time, so frames reached the lamp
    bool started = false; // the first load was played
    bool stopping = false; // a stop has begun: no reload, tick or second stop follows
    quint64 reloads = 0; // reloads asked for: only the last one's result is played
    quint64 readingFor = 0; // the reload that `reading` reads for, until it hands over; 0: none
    quint64 plays = 0; // patterns played: only the check of the last one is told
    // The pattern played last while its check has not started; it starts once a frame is out.
    std::shared_ptr<const pattern::Pattern> unchecked;
    quint64 checkingFor = 0; // the play whose check `reading` runs, until it has told; 0: none
    bool endWhenChecked = false; // the --loops passes are played: the end waits for the check
    // The file read and scanned for a reload, or the pattern played checked. A stop gives it up
    // rather than wait for a large file. Last, so that it has ended before anything it reaches
    // is gone.
    std::jthread reading;
};

// One line on stderr, as every message of lamp-play is.
void say(const QString &message);
