// SPDX-License-Identifier: MIT
#include "session/LampSession.h"

#include "playback/FrameDecoding.h"

// Every duration the player asks for is one the frame timer keeps as it is.
static_assert(playback::kShortestFrame >= FrameTimer::kMinInterval
    && playback::kLongestFrame <= FrameTimer::kMaxInterval);

LampSession::LampSession(QString port1Device, LineGuard *guard, QObject *parent)
    : QObject(parent)
    , comm(std::move(port1Device), this)
    , lampLink(comm, this)
    , frameTimer(this)
    , player(this)
{
    connect(&frameTimer, &FrameTimer::Timer, this, &LampSession::tick);
    connect(&player, &playback::FramePlayer::intervalDue, &frameTimer, &FrameTimer::setInterval);
    connect(&player, &playback::FramePlayer::bytesDue, &lampLink, &LampLink::writeFrame);
    connect(&lampLink, &LampLink::stateChanged, this, &LampSession::linkChanged);
    connect(&lampLink, &LampLink::refused, this, &LampSession::refused);
    comm.setGuard(guard);
}

LampSession::~LampSession()
{
    if (lampLink.state() != LampLink::State::Closed)
        close();
}

LampLink::State LampSession::open()
{
    return lampLink.open();
}

void LampSession::close()
{
    frameTimer.setEnabled(false);
    lampLink.close();
}

void LampSession::load(pattern::FrameRecords frames)
{
    player.load(std::move(frames));
    halt();
}

void LampSession::rewind()
{
    player.rewind();
    halt();
}

void LampSession::start()
{
    // A fresh schedule from now; the interval in force is kept.
    frameTimer.setEnabled(true);
}

void LampSession::halt()
{
    frameTimer.setEnabled(false);
}

void LampSession::tick()
{
    if (cycleLimit > 0 && player.cycles() >= cycleLimit) {
        emit cyclesPlayed();
        return;
    }
    const qsizetype shown = player.frameNumber();
    player.tick();
    if (!player.frames().isEmpty())
        emit frameShown(shown);
}

void LampSession::show(qsizetype n)
{
    player.show(n);
}
