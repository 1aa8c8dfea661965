// SPDX-License-Identifier: MIT
// The virtual lamp's window: three rows of eight lamps, one row per channel.
#pragma once

#include "LampDecoder.h"

#include <QElapsedTimer>
#include <QWidget>

class LampDevice;

class LampWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit LampWindow(const LampDevice &device, QWidget *parent = nullptr);

    void showFrame(const LampFrame &frame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const LampDevice &device;
    LampFrame current {};
    long long frames = 0;
    QElapsedTimer sinceLast;
    double lastGapMs = 0;
};
