// SPDX-License-Identifier: MIT
// The window's media controls on the session bus (MPRIS): the desktop's media keys, its panel's
// player and playerctl steer the lamp session through it.
#pragma once

#include "session/LampSession.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A thin adapter: every command is one of the session's (pause, resume, stop) or one of the
// window's (raise, quit, open a file), and what it shows is read from them when asked. It tells
// the bus of a change of the play state or of the pattern playing, never of a frame.
//
// The two interfaces (org.mpris.MediaPlayer2 and its .Player) are adaptors generated from their
// XML, which call the slots and read the properties of the same names here. The properties a
// pattern never changes are constant: it plays at its own pace and volume, and is one track.
//
// Who may talk to it: the session bus lets only its user's own processes connect (the daemon
// authenticates each connection as that user), and each command is checked again against the
// caller's user, so that a bus set up to let others in still cannot steer the lamp.
class MediaRemote final : public QObject, protected QDBusContext
{
    Q_OBJECT
    // org.mpris.MediaPlayer2: the player as a program, with no track list and no full screen.
    Q_PROPERTY(bool CanQuit READ canDo CONSTANT)
    Q_PROPERTY(bool CanRaise READ canDo CONSTANT)
    Q_PROPERTY(bool HasTrackList READ cannotDo CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry READ identity CONSTANT)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uriSchemes CONSTANT)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mimeTypes CONSTANT)
    // org.mpris.MediaPlayer2.Player.
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ one CONSTANT)
    Q_PROPERTY(double MinimumRate READ one CONSTANT)
    Q_PROPERTY(double MaximumRate READ one CONSTANT)
    Q_PROPERTY(double Volume READ one CONSTANT)
    Q_PROPERTY(bool CanPlay READ canDo CONSTANT)
    Q_PROPERTY(bool CanPause READ canDo CONSTANT)
    Q_PROPERTY(bool CanControl READ canDo CONSTANT)
    Q_PROPERTY(bool CanGoNext READ cannotDo CONSTANT)
    Q_PROPERTY(bool CanGoPrevious READ cannotDo CONSTANT)
    Q_PROPERTY(bool CanSeek READ cannotDo CONSTANT)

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
    static bool canDo() { return true; }
    static bool cannotDo() { return false; }
    static double one() { return 1.0; }
    static QString identity() { return QStringLiteral("lamp-player"); }
    static QStringList uriSchemes() { return {QStringLiteral("file")}; }
    static QStringList mimeTypes() { return {QStringLiteral("text/plain")}; }

public slots:
    // The interfaces' methods, called by their adaptors while the bus's call is the context;
    // each command answers a caller that callerAllowed() turns away with an error.
    void Raise();
    void Quit();
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void OpenUri(const QString &Uri);
    // As the interface has them for a player that cannot go next or seek: they do nothing.
    void Next() { }
    void Previous() { }
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);

signals:
    // The play state has changed: the window's title follows it.
    void playStateChanged();

private:
    MediaRemote(LampSession &session, Window window, QDBusConnection bus);

    // False, with an error sent back, when the caller of the call under way may not steer the
    // lamp.
    bool callerAllowed();
    // After a pause, on from the held frame; stopped, from frame 1.
    void playOn();
    // Holds the frame on the lamp, and where it is in the cycle.
    void pauseHere();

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
