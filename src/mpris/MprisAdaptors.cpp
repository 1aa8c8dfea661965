// SPDX-License-Identifier: MIT
#include "mpris/MprisAdaptors.h"

#include "mpris/MediaRemote.h"

#include <QDBusError>

// Passes calls and property reads from the bus on to the MediaRemote, which does the work. Each
// command that acts goes through callerAllowed first; when that returns false the caller has
// already been sent an error, so the command simply returns. The property reads go to the remote
// without that check.
MprisInterface::MprisInterface(MediaRemote &remote) : QDBusAbstractAdaptor(&remote), remote(remote)
{ }

bool MprisInterface::callerAllowed(const QDBusMessage &call)
{
    if (remote.allows(call))
        return true;
    refuse(call, QDBusError::errorString(QDBusError::AccessDenied),
        QStringLiteral("only the user who runs lamp-player may steer it"));
    return false;
}

void MprisInterface::refuse(const QDBusMessage &call, const QString &error, const QString &why)
{
    call.setDelayedReply(true); // no empty reply: this one instead
    remote.connection().send(call.createErrorReply(error, why));
}

void MprisRoot::Raise(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.raise();
}

void MprisRoot::Quit(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.quit();
}

QString MprisPlayer::playbackStatus() const
{
    return remote.playbackStatus();
}

QVariantMap MprisPlayer::metadata() const
{
    return remote.metadata();
}

qlonglong MprisPlayer::position() const
{
    // The remote's position() is not const; this const method can still call it because constness
    // does not reach through a reference member.
    return remote.position();
}

void MprisPlayer::Play(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.play();
}

void MprisPlayer::Pause(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.pause();
}

void MprisPlayer::PlayPause(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.playPause();
}

void MprisPlayer::Stop(const QDBusMessage &call)
{
    if (callerAllowed(call))
        remote.stop();
}

void MprisPlayer::OpenUri(const QString &Uri, const QDBusMessage &call)
{
    if (!callerAllowed(call))
        return;
    // Any text means the file did not play, and goes back as InvalidArgs. When it is empty nothing
    // is sent here, and QtDBus gives its usual empty reply once the slot returns.
    if (const QString why = remote.openUri(Uri); !why.isEmpty())
        refuse(call, QDBusError::errorString(QDBusError::InvalidArgs), why);
}

void MprisPlayer::Seek(qlonglong) { }

void MprisPlayer::SetPosition(const QDBusObjectPath &, qlonglong) { }
