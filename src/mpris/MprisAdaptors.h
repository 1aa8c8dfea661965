// SPDX-License-Identifier: MIT
// The two MPRIS interfaces a media control speaks to, each a thin face of the MediaRemote.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

class MediaRemote;

// What both interfaces share: the remote they face, and the check of who calls. Each command
// takes the call's message as its last argument (the bus hands it over; it is no argument on the
// wire) to see who sent it and to answer with an error.
class MprisInterface : public QDBusAbstractAdaptor
{
    Q_OBJECT

protected:
    explicit MprisInterface(MediaRemote &remote);

    // False, with an error sent back, when the caller may not steer the lamp.
    bool callerAllowed(const QDBusMessage &call);
    // Answers the call with an error instead of the empty reply.
    void refuse(const QDBusMessage &call, const QString &error, const QString &why);

    MediaRemote &remote;
};

// org.mpris.MediaPlayer2: the player as a program. It has no track list and no full screen.
class MprisRoot final : public MprisInterface
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canDo CONSTANT)
    Q_PROPERTY(bool CanRaise READ canDo CONSTANT)
    Q_PROPERTY(bool HasTrackList READ cannotDo CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry READ identity CONSTANT)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uriSchemes CONSTANT)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mimeTypes CONSTANT)

public:
    explicit MprisRoot(MediaRemote &remote) : MprisInterface(remote) { }

    static bool canDo() { return true; }
    static bool cannotDo() { return false; }
    static QString identity() { return QStringLiteral("lamp-player"); }
    static QStringList uriSchemes() { return {QStringLiteral("file")}; }
    static QStringList mimeTypes() { return {QStringLiteral("text/plain")}; }

public slots:
    void Raise(const QDBusMessage &call);
    void Quit(const QDBusMessage &call);
};

// org.mpris.MediaPlayer2.Player: play, pause and stop the pattern, open another, and what plays.
// A pattern plays at its own pace and volume, and is one track: nothing to skip or seek to.
class MprisPlayer final : public MprisInterface
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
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
    explicit MprisPlayer(MediaRemote &remote) : MprisInterface(remote) { }

    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    static double one() { return 1.0; }
    static bool canDo() { return true; }
    static bool cannotDo() { return false; }

public slots:
    void Play(const QDBusMessage &call);
    void Pause(const QDBusMessage &call);
    void PlayPause(const QDBusMessage &call);
    void Stop(const QDBusMessage &call);
    void OpenUri(const QString &Uri, const QDBusMessage &call);
    // As the interface has them for a player that cannot go next or seek: they do nothing.
    void Next() { }
    void Previous() { }
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
};
