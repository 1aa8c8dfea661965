// SPDX-License-Identifier: MIT
// The window's media controls on the session bus (MPRIS): the desktop's media keys, its panel's
// player and playerctl steer the lamp session through it.
#pragma once

#include "session/LampSession.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;

// A thin adapter: every command is one of the session's (pause, resume, stop) or one of the
// window's (raise, quit, open a file), and what it shows is read from them when asked. It tells
// the bus of a change of the play state or of the pattern playing, never of a frame.
//
// Who may talk to it: the session bus lets only its user's own processes connect (the daemon
// authenticates each connection as that user), and each command is checked again against the
// caller's user, so that a bus set up to let others in still cannot steer the lamp.
class MediaRemote final : public QObject
{
    Q_OBJECT

public:
    // What the remote asks of the window.
    struct Window
    {
        std::function<void()> raise; // shows it in front of the others
        std::function<void()> quit; // closes it as its close box does
        // Plays the pattern file at path as if chosen in the open dialog; empty when it plays,
        // else why not, and then nothing has changed.
        std::function<QString(const QString &path)> open;
    };

    static constexpr auto kPath = "/org/mpris/MediaPlayer2";

    // Serves the controls on the session bus under org.mpris.MediaPlayer2.lamp_player, or under
    // that name with .instance<pid> when another window has it. Null when there is no session
    // bus or it refuses both names: `why` then says so in one line.
    static std::unique_ptr<MediaRemote> start(LampSession &session, Window window, QString &why);
    ~MediaRemote() override;

    QString busName() const { return name; }
    QDBusConnection &connection() { return bus; }

    // The window has played a new list from the file at path.
    void loaded(const QString &path);
    // The play state may have changed (a load, a command): the bus is told if it did.
    void update();
    // Leaves the bus: the window is closing, and nothing may play again.
    void withdraw();

    // What the interfaces show.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position(); // microseconds into the cycle

    // The commands, for the callers that allows() lets in.
    bool allows(const QDBusMessage &call) const;
    void play();
    void pause();
    void playPause();
    void stop();
    QString openUri(const QString &uri); // empty when it plays, else why not
    void raise();
    void quit();

signals:
    // The play state has changed: the window's title follows it.
    void playStateChanged();

private:
    MediaRemote(LampSession &session, Window window, QDBusConnection bus);

    // Microseconds into the cycle of the frame on the lamp, as the timer has it now.
    qlonglong positionNow();

    LampSession &session;
    Window window;
    QDBusConnection bus;
    QString name; // the name owned on the bus; empty once withdrawn

    // The pattern playing: the path it was loaded from (empty before the first), its number
    // since the start for its track id, and one pass over it in microseconds.
    QString trackPath;
    qsizetype trackNumber = 0;
    qlonglong trackLength = 0;

    // What the bus was told last.
    QString toldStatus;
    qsizetype toldTrack = 0;

    // Where a pause held the cycle (the session keeps the rest of the frame's time to itself).
    std::optional<qlonglong> pausedAt;
    // The start of a frame in the cycle, from the last ask: the next one sums from there, so that
    // asking often costs the frames played since, not the whole list.
    qsizetype summedFrame = 1;
    std::chrono::microseconds summedStart {0};
};
