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

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The interface keeps this track id for "no track": before the first pattern.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackIds = QStringLiteral("/lamp_player/track/");

using std::chrono::microseconds;

} // namespace

MediaRemote::MediaRemote(Player &player, Program program, QDBusConnection bus)
    : player(player)
    , session(player.lampSession())
    , program(std::move(program))
    , bus(std::move(bus))
{
    new MprisRootAdaptor(this); // the adaptors are children: they live as long as this
    new MprisPlayerAdaptor(this);
    toldStatus = playbackStatus();
    toldStep = canStep();
    connect(&player, &Player::patternLoaded, this, &MediaRemote::loaded);
    connect(&player, &Player::statusChanged, this, &MediaRemote::update);
}

std::unique_ptr<MediaRemote> MediaRemote::start(Player &player, Program program, QString &why)
{
    // Without an address, and without the bus at its usual place, the bus library would start a
    // bus of its own (dbus-launch) that outlives the program, and fail in words of its own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
        why = QStringLiteral("no media controls: no session bus (DBUS_SESSION_BUS_ADDRESS is not "
                             "set), as outside a desktop session");
        return nullptr;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("no media controls: no session bus (%1)")
                  .arg(bus.lastError().message());
        return nullptr;
    }
    const QString wellKnown
        = QStringLiteral("org.mpris.MediaPlayer2.") + QString(program.identity).replace(u'-', u'_');
    std::unique_ptr<MediaRemote> remote(new MediaRemote(player, std::move(program), bus));
    // The object is there before the name: a control that sees the name appear finds it.
    if (!bus.registerObject(
            QString::fromLatin1(kPath), remote.get(), QDBusConnection::ExportAdaptors)) {
        why = QStringLiteral("no media controls: %1 is taken on the session bus")
                  .arg(QString::fromLatin1(kPath));
        return nullptr;
    }
    for (const QString &name : {wellKnown,
             wellKnown + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        if (bus.registerService(name)) {
            remote->name = name;
            return remote;
        }
    }
    why = QStringLiteral("no media controls: the session bus refuses the name %1 (%2)")
              .arg(wellKnown, bus.lastError().message());
    bus.unregisterObject(QString::fromLatin1(kPath));
    return nullptr;
}

MediaRemote::~MediaRemote()
{
    withdraw();
}

// A name that is set means both registrations stand. Clearing it makes a second call harmless and
// stops update() sending signals, while playStateChanged is still emitted.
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
    // The player measured a pattern it read on its reading thread; the program's own load is
    // measured here, on the thread that loaded it anyway.
    trackLength
        = microseconds(player.status(LampSession::Cycle::Measured).session.cycleLength).count();
    summedFrame = 1;
    summedStart = microseconds(0);
    pausedAt.reset();
    // The bus is told with the play state, which the player's statusChanged() brings next.
}

bool MediaRemote::canStep()
{
    return player.canStep();
}

void MediaRemote::update()
{
    if (session.playState() != LampSession::PlayState::Paused)
        pausedAt.reset();
    QVariantMap changed;
    const QString status = playbackStatus();
    if (status != toldStatus)
        changed.insert(QStringLiteral("PlaybackStatus"), toldStatus = status);
    if (trackNumber != toldTrack) {
        toldTrack = trackNumber;
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    if (const bool step = canStep(); step != toldStep) {
        toldStep = step;
        changed.insert(QStringLiteral("CanGoNext"), step);
        changed.insert(QStringLiteral("CanGoPrevious"), step);
    }
    if (changed.isEmpty() || name.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    bus.send(signal);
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

// While paused, positionNow() would fall back to the start of the frame, so the position kept by
// pause() is given instead.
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
        QStringLiteral("only the user who runs %1 may steer it").arg(program.identity));
    return false;
}

void MediaRemote::answer(const QString &why)
{
    if (!why.isEmpty())
        sendErrorReply(QDBusError::Failed, why);
}

void MediaRemote::playOn()
{
    player.resume(); // after a pause, on from the held frame; stopped, from frame 1
    update();
}

void MediaRemote::pauseHere()
{
    if (session.playState() == LampSession::PlayState::Playing) {
        const qlonglong at = positionNow();
        player.pause();
        pausedAt = at;
    }
    update();
}

void MediaRemote::Raise()
{
    if (callerAllowed() && program.raise)
        program.raise();
}

void MediaRemote::Quit()
{
    if (!callerAllowed())
        return;
    // After the reply: the remote ends with the program.
    QTimer::singleShot(0, this, [this] { program.quit(); });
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
    player.stopLamps();
    update();
}

void MediaRemote::OpenUri(const QString &Uri)
{
    if (!callerAllowed())
        return;
    const mpris::LocalPath file = mpris::localPath(Uri);
    if (!file.refusal.isEmpty()) {
        sendErrorReply(QDBusError::InvalidArgs, file.refusal);
        return;
    }
    // Answered once the file plays, or why it does not: the player reads it off the event loop,
    // and the frames play on meanwhile. The remote may be gone by then.
    setDelayedReply(true);
    player.playFiles({file.path}, [bus = bus, call = message()](const QString &why) {
        bus.send(why.isEmpty() ? call.createReply()
                               : call.createErrorReply(QDBusError::InvalidArgs, why));
    });
}

void MediaRemote::Next()
{
    // Without a list to step through, the interface has it do nothing: the player's next would
    // play the one item again, lighting a lamp the user paused or stopped.
    if (callerAllowed() && canStep())
        answer(player.next());
}

void MediaRemote::Previous()
{
    if (callerAllowed() && canStep())
        answer(player.previous());
}

void MediaRemote::Seek(qlonglong) { }

void MediaRemote::SetPosition(const QDBusObjectPath &, qlonglong) { }
