// SPDX-License-Identifier: MIT
#include "mpris/MediaRemote.h"

#include "mpris/LocalPath.h"
#include "mprisplayeradaptor.h"
#include "mprisrootadaptor.h"
#include "playback/FrameDecoding.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.lamp_player");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The interface keeps this track id for "no track": before the first pattern.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackIds = QStringLiteral("/lamp_player/track/");

using std::chrono::microseconds;

} // namespace

MediaRemote::MediaRemote(LampSession &session, Window window, QDBusConnection bus)
    : session(session), window(std::move(window)), bus(std::move(bus))
{
    new MprisRootAdaptor(this); // the adaptors are children: they live as long as this
    new MprisPlayerAdaptor(this);
    toldStatus = playbackStatus();
}

std::unique_ptr<MediaRemote> MediaRemote::start(LampSession &session, Window window, QString &why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("no media controls: no session bus (%1)")
                  .arg(bus.lastError().message());
        return nullptr;
    }
    std::unique_ptr<MediaRemote> remote(new MediaRemote(session, std::move(window), bus));
    // The object is there before the name: a control that sees the name appear finds it.
    if (!bus.registerObject(
            QString::fromLatin1(kPath), remote.get(), QDBusConnection::ExportAdaptors)) {
        why = QStringLiteral("no media controls: %1 is taken on the session bus")
                  .arg(QString::fromLatin1(kPath));
        return nullptr;
    }
    for (const QString &name :
        {kName, kName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        if (bus.registerService(name)) {
            remote->name = name;
            return remote;
        }
    }
    why = QStringLiteral("no media controls: the session bus refuses the name %1 (%2)")
              .arg(kName, bus.lastError().message());
    bus.unregisterObject(QString::fromLatin1(kPath));
    return nullptr;
}

MediaRemote::~MediaRemote()
{
    withdraw();
}

void MediaRemote::withdraw()
{
    if (name.isEmpty())
        return;
    bus.unregisterService(name);
    bus.unregisterObject(QString::fromLatin1(kPath));
    name.clear();
}

void MediaRemote::loaded(const QString &path)
{
    trackPath = path;
    ++trackNumber;
    trackLength = microseconds(session.status(LampSession::Cycle::Measured).cycleLength).count();
    summedFrame = 1;
    summedStart = microseconds(0);
    pausedAt.reset();
}

void MediaRemote::update()
{
    if (session.playState() != LampSession::PlayState::Paused)
        pausedAt.reset();
    QVariantMap changed;
    const QString status = playbackStatus();
    const bool statusChanged = status != toldStatus;
    if (statusChanged)
        changed.insert(QStringLiteral("PlaybackStatus"), toldStatus = status);
    if (trackNumber != toldTrack) {
        toldTrack = trackNumber;
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    if (changed.isEmpty())
        return;
    if (!name.isEmpty()) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << kPlayerInterface << changed << QStringList();
        bus.send(signal);
    }
    if (statusChanged)
        emit playStateChanged();
}

QString MediaRemote::playbackStatus() const
{
    // Before the first pattern there is nothing to play, whatever a load of a missing file left
    // the timer doing.
    if (session.frames().isEmpty())
        return QStringLiteral("Stopped");
    switch (session.playState()) {
    case LampSession::PlayState::Playing:
        return QStringLiteral("Playing");
    case LampSession::PlayState::Paused:
        return QStringLiteral("Paused");
    case LampSession::PlayState::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MediaRemote::metadata() const
{
    if (trackPath.isEmpty())
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    const QFileInfo file(trackPath);
    return {
        {QStringLiteral("mpris:trackid"),
            QVariant::fromValue(QDBusObjectPath(kTrackIds + QString::number(trackNumber)))},
        {QStringLiteral("mpris:length"), trackLength},
        {QStringLiteral("xesam:title"), file.fileName()},
        {QStringLiteral("xesam:url"),
            QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)},
    };
}

qlonglong MediaRemote::position()
{
    return pausedAt ? *pausedAt : positionNow();
}

qlonglong MediaRemote::positionNow()
{
    const qsizetype frame = session.frameOnLamp();
    const pattern::FrameRecords &frames = session.frames();
    if (frame < 1 || frame > frames.size())
        return 0;
    if (frame < summedFrame) { // round the cycle again, or played from frame 1 again
        summedFrame = 1;
        summedStart = microseconds(0);
    }
    for (; summedFrame < frame; ++summedFrame)
        summedStart += playback::decode(frames.at(summedFrame - 1)).duration;
    // The timer's interval is the duration of the frame on the lamp until the next tick.
    microseconds into {0};
    if (session.playState() == LampSession::PlayState::Playing) {
        const microseconds interval = session.frameInterval();
        into = std::clamp(
            interval - std::chrono::duration_cast<microseconds>(session.untilNextFrame()),
            microseconds(0), interval);
    }
    return (summedStart + into).count();
}

bool MediaRemote::callerAllowed()
{
    const QDBusReply<uint> caller = bus.interface()->serviceUid(message().service());
    if (caller.isValid() && caller.value() == ::getuid())
        return true;
    sendErrorReply(QDBusError::AccessDenied,
        QStringLiteral("only the user who runs lamp-player may steer it"));
    return false;
}

void MediaRemote::playOn()
{
    session.resume(); // after a pause, on from the held frame; stopped, from frame 1
    update();
}

void MediaRemote::pauseHere()
{
    if (session.playState() == LampSession::PlayState::Playing) {
        const qlonglong at = positionNow();
        session.pause();
        pausedAt = at;
    }
    update();
}

void MediaRemote::Raise()
{
    if (callerAllowed())
        window.raise();
}

void MediaRemote::Quit()
{
    if (!callerAllowed())
        return;
    // After the reply: the program ends with the window.
    QTimer::singleShot(0, this, [this] { window.quit(); });
}

void MediaRemote::Play()
{
    if (callerAllowed())
        playOn();
}

void MediaRemote::Pause()
{
    if (callerAllowed())
        pauseHere();
}

void MediaRemote::PlayPause()
{
    if (!callerAllowed())
        return;
    if (session.playState() == LampSession::PlayState::Playing)
        pauseHere();
    else
        playOn();
}

void MediaRemote::Stop()
{
    if (!callerAllowed())
        return;
    session.stop();
    update();
}

void MediaRemote::OpenUri(const QString &Uri)
{
    if (!callerAllowed())
        return;
    const mpris::LocalPath file = mpris::localPath(Uri);
    if (const QString why = file.refusal.isEmpty() ? window.open(file.path) : file.refusal;
        !why.isEmpty())
        sendErrorReply(QDBusError::InvalidArgs, why);
}

void MediaRemote::Seek(qlonglong) { }

void MediaRemote::SetPosition(const QDBusObjectPath &, qlonglong) { }
