// SPDX-License-Identifier: MIT
// The media controls on the session bus (MPRIS): the desktop's media keys, its panel's player and
// playerctl steer the player through it, in the window or in lamp-play.
#pragma once

#include "player/Player.h"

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

// A thin adapter: every command is one of the player's (pause, resume, stop, next, previous, open
// a file) or one of the program's (raise, quit), and what it shows is read from them when asked.
// It tells the bus of a change of the play state or of the pattern playing, never of a frame. A
// file opened is read on the player's reading thread, and the caller is answered once it plays
// (or why it does not), with its length known.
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
    Q_PROPERTY(bool CanRaise READ canRaise CONSTANT)
    Q_PROPERTY(bool HasTrackList READ cannotDo CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry CONSTANT)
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
    Q_PROPERTY(bool CanGoNext READ canStep)
    Q_PROPERTY(bool CanGoPrevious READ canStep)
    Q_PROPERTY(bool CanSeek READ cannotDo CONSTANT)

public:
    // The program the player plays in, and what the remote asks of it.
    struct Program
    {
        QString identity; // its name for people: "lamp-player", "lamp-play"
        QString desktopEntry; // its desktop entry's name, without ".desktop"; empty: none
        std::function<void()> raise; // shows its window in front of the others; empty: none
        std::function<void()> quit; // ends it as its own close or stop does
    };

    static constexpr auto kPath = "/org/mpris/MediaPlayer2";

    // Serves the controls on the session bus under org.mpris.MediaPlayer2.NAME, NAME the
    // program's identity with "_" for "-", or under that name with .instance<pid> when another
    // program has it. Null when there is no session bus or it refuses both names: `why` then says
    // so in one line.
    static std::unique_ptr<MediaRemote> start(Player &player, Program program, QString &why);
    ~MediaRemote() override;

    QString busName() const { return name; }

    // Leaves the bus: the program is ending, and nothing may play again.
    void withdraw();

    // What the interfaces show.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position(); // microseconds into the cycle
    bool canRaise() const { return bool(program.raise); }
    // A list of several items, not on the clock: next and previous change the item.
    bool canStep();
    QString identity() const { return program.identity; }
    QString desktopEntry() const { return program.desktopEntry; }
    static bool canDo() { return true; }
    static bool cannotDo() { return false; }
    static double one() { return 1.0; }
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
    void Next();
    void Previous();
    // As the interface has them for a player that cannot seek: they do nothing.
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);

private:
    MediaRemote(Player &player, Program program, QDBusConnection bus);

    // A new pattern is loaded, from the file at path.
    void loaded(const QString &path);
    // The play state may have changed (a load, a command): the bus is told if it did.
    void update();
    // Answers the call under way with `why` as an error, or a plain reply when it is empty.
    void answer(const QString &why);

    // False, with an error sent back, when the caller of the call under way may not steer the
    // lamp.
    bool callerAllowed();
    // After a pause, on from the held frame; stopped, from frame 1.
    void playOn();
    // Holds the frame on the lamp, and where it is in the cycle.
    void pauseHere();

    // Microseconds into the cycle of the frame on the lamp, as the timer has it now.
    qlonglong positionNow();

    Player &player;
    const LampSession &session; // the player's, for what the interfaces show
    Program program;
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
    bool toldStep = false;

    // Where a pause held the cycle (the session keeps the rest of the frame's time to itself).
    std::optional<qlonglong> pausedAt;
    // The start of a frame in the cycle, from the last ask: the next one sums from there, so that
    // asking often costs the frames played since, not the whole list.
    qsizetype summedFrame = 1;
    std::chrono::microseconds summedStart {0};
};
