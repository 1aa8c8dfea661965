// SPDX-License-Identifier: MIT
// The lamp link: what a player does with the serial line to drive the lamp, from opening it to
// switching the lamps off and closing it, and how it rides out a device that goes
// away or falls behind.
#pragma once

#include "pattern/PatternFormat.h"
#include "platform/SerialLine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

// The lamp sits on port 1 at 19200 baud, no parity, 8 data bits, 1 stop bit (lampLine()), and
// takes bare bytes: no framing, no acknowledgement, nothing to read. The link uses a line that its
// owner keeps (and asks for the line's reasons).
//
// The lamp counts bytes in threes, so the link only ever puts whole frames on the line: a frame
// the line has no room for is skipped whole, and after a reconnect the wire starts on a frame.
class LampLink final : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Closed, // not opened yet, closed, or failed in a way that does not heal by itself
        Open,
        Missing, // not there at start: retried, and set up as at start once it appears (appeared())
        Lost, // went away while open: retried, and playback resumes on it once it is back
    };
    Q_ENUM(State)

    // The lamp's line settings on port 1, whose device is port1Device (empty: the system's first
    // serial port).
    static LineSettings lampLine(const QString &port1Device);

    // The link opens `line` on `settings` (lampLine() for a lamp).
    LampLink(SerialLine &line, LineSettings settings, QObject *parent = nullptr);

    // Opens the line on the settings and switches the lamps off; nothing unless Closed. A failure
    // leaves the line closed, so no byte goes to a port that was not set up, and the line keeps the
    // reason. A device that is not there (or fails as an unplugged one does) is waited for:
    // Missing. Permission denied, settings the line refuses and a path that is no terminal do not
    // heal: Closed.
    State open();
    // The same on other settings, which the link keeps from then on. Nothing while not Closed.
    State open(const LineSettings &settings);
    // One byte per channel, in order. While the device is missing or lost the frame is not sent;
    // a device that is back gets it first, and one that appears gets the all-off bytes alone
    // (its owner says what follows: appeared()).
    void writeFrame(const pattern::FrameBytes &bytes);
    // The frame playing now becomes `bytes` with nothing written: what the lamp shows changes
    // with the next frame written, and a device that comes back is sent these.
    void holdFrame(const pattern::FrameBytes &bytes) { current = bytes; }
    // Switches the lamps off and keeps the port open: the all-off bytes are the frame playing
    // now, the one a device that comes back is sent too.
    void switchOff();
    // Switches the lamps off and closes the port; stops waiting for a missing or lost device.
    void close();
    // For a lamp whose player is gone: opens the line once, switches the lamps off and closes it.
    // False, with the line keeping the reason, when it does not open at once (also when another
    // program has it): nothing is waited for.
    bool switchOffOnce();

    State state() const { return linkState; }
    // The frame playing now, as it goes to the lamp (levels applied): the one written last, or
    // held for a device that comes back; none before the first.
    const std::optional<pattern::FrameBytes> &frame() const { return current; }
    // Those the line is opened on.
    const LineSettings &settings() const { return lineSettings; }
    // Whether the device, waited for, is there but has refused the last tries (see refused()).
    bool isRefused() const { return refusals >= kRefusalsTold; }
    // What the user can do about a port that would not open, beyond the line's reason; empty
    // when there is nothing to advise.
    QString openAdvice() const;

signals:
    // The link went from one state to another; the line holds the reason of a failure.
    void stateChanged(LampLink::State state);
    // While missing or lost, the device is there but its opens keep being refused (permission
    // denied, operation not permitted, in use): once a wait, the line holds the reason.
    void refused();
    // The device waited for since open() has appeared and is set up as at start: the all-off
    // bytes are on their way, and no frame follows them unless the owner writes one.
    void appeared();

private:
    void setState(State state);
    void deviceLost();
    void waitBeforeTrying();
    void retry();
    // The port has just opened: switches the lamps off when it is the device's first time (at
    // start, or appearing later), otherwise sends the frame playing now.
    void opened(bool setUpAsAtStart);
    void send(const pattern::FrameBytes &bytes);
    void sendUnlessBehind(const pattern::FrameBytes &bytes);
    void dropStale();

    // A node that has just appeared is root's alone for a moment, until the system hands it to
    // its group: refusals are told once they outlast that (three tries, 1.7 s).
    static constexpr std::size_t kRefusalsTold = 3;

    SerialLine &line;
    LineSettings lineSettings;
    State linkState = State::Closed;
    QTimer retryTimer;
    std::size_t tries = 0; // since the device was last open for a while
    std::size_t refusals = 0; // tries in a row refused by a device that is there
    QElapsedTimer openFor; // since the device was last opened
    std::optional<pattern::FrameBytes> current; // the frame the player shows now
    // Bytes not yet on the line, as the line last said, plus those written since.
    qint64 backlog = 0;
    int framesSinceAsked = 0;
    bool skipping = false; // the line fell behind: frames are skipped until it catches up
};
