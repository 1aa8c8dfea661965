// SPDX-License-Identifier: MIT
// The window's frame timer: its enabled flag and interval, over the session's frames.
#pragma once

#include "session/LampSession.h"

#include <chrono>

// Enabled while the session's frames play: switching it off halts them where they are, on
// starts them again from the frame number. The interval is the one in force.
class TimerControl final
{
public:
    explicit TimerControl(LampSession &session) : session(session) { }

    bool Enabled() const { return session.playState() == LampSession::PlayState::Playing; }
    void setEnabled(bool on) { on ? session.start() : session.halt(); }
    std::chrono::milliseconds Interval() const { return session.frameInterval(); }
    void setInterval(std::chrono::milliseconds interval) { session.setFrameInterval(interval); }
    // While enabled, how long until the next tick.
    FrameTimer::Clock::duration untilDue() const { return session.untilNextFrame(); }

private:
    LampSession &session;
};
