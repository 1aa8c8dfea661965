// SPDX-License-Identifier: MIT
// lamp-play's player: one pattern file on the lamp link, paced by the frame timer, with the same
// scan, decoding and player as the window, and no window.
#pragma once

#include "link/LampLink.h"
#include "pattern/PatternScan.h"
#include "platform/FrameTimer.h"
#include "platform/MSComm.h"
#include "playback/FramePlayer.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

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
        bool watch = false; // reload when the file changes on disk
        LineGuard *guard = nullptr; // switches the lamps off if the program dies; may be null
    };

    explicit HeadlessPlayer(Options options, QObject *parent = nullptr);
    ~HeadlessPlayer() override;

    // Sets the port up, opens it and switches the lamps off, as the window does at start, or
    // waits for a device that is not there yet; says why and returns false when neither.
    bool open();
    // Plays pattern from its first frame, one interval (the one in force) from now. False, and
    // what plays goes on, when the memory runs out on the way.
    bool play(pattern::Pattern pattern);
    // Reads the file again and plays it from its first frame; a file that cannot be played
    // leaves what is playing as it is. Nothing once a stop has begun.
    void reload();
    // Switches the lamps off, closes the port and ends with exit status 0. The first stop is the
    // only one: the lamps' all-off bytes are the last thing on the line.
    void stop(const QString &why);

signals:
    void finished(int status);

private:
    void tick();
    void linkChanged(LampLink::State state);
    void folderChanged();
    void watchFile();

    Options options;
    MSComm port;
    LampLink link;
    FrameTimer timer;
    playback::FramePlayer player;
    QFileSystemWatcher watcher;
    QTimer settle; // lets a burst of writes to the file end before it is read
    LampLink::State linkState = LampLink::State::Closed; // as last reported
    bool stopping = false; // a stop has begun: no reload, tick or second stop follows
};

// One line on stderr, as every message of lamp-play is.
void say(const QString &message);
