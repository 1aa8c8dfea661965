// SPDX-License-Identifier: MIT
// The virtual lamp's window: one row per channel, showing the channel's byte as the lamp's kind
// reads it: its level as one swatch, or eight on/off lamps.
#pragma once

#include "LampDecoder.h"
#include "playback/OutputLevels.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

class LampDevice;

class LampWindow final : public QWidget
{
    Q_OBJECT

public:
    LampWindow(const LampDevice &device, playback::LampKind kind, QWidget *parent = nullptr);

    void showFrame(const LampFrame &frame);

    // Where lamp `place` (0 to 7, bit 7 first) of a channel's row is drawn: a bits lamp's place,
    // and a point of the channel's one swatch on a levels lamp.
    static QPoint lampCentre(int channel, int place);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const LampDevice &device;
    const playback::LampKind kind;
    LampFrame current {};
    long long frames = 0;
    QElapsedTimer sinceLast;
    double lastGapMs = 0;
};
