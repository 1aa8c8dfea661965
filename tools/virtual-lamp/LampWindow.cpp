// SPDX-License-Identifier: MIT
#include "LampWindow.h"

#include "LampDevice.h"

#include <QPainter>

namespace {

// One lamp for each bit of a channel's byte.
constexpr int kLamps = 8;
constexpr int kLampSize = 28;
constexpr int kGap = 8;
constexpr int kLabelWidth = 70;
constexpr int kTextLines = 3;
constexpr int kLineHeight = 20;
const QColor kChannelColours[] = {QColor(230, 40, 40), QColor(40, 200, 60), QColor(50, 100, 255)};
// Grey, so that a level of 0 and an unlit lamp look alike.
const QColor kOff(45, 45, 45);

// The channel's colour at `level` of 255: dark at 0, the full colour at 255.
QColor atLevel(const QColor &full, int level)
{
    // Integer steps from the grey towards the full colour: a component of 230 at level 128 is 45 +
    // 185 * 128 / 255 = 137. One red component serves for all three, as the grey has them equal.
    const auto scaled
        = [level](int component) { return kOff.red() + (component - kOff.red()) * level / 255; };
    return QColor(scaled(full.red()), scaled(full.green()), scaled(full.blue()));
}

} // namespace

// Keeps a reference to the device, which must outlive the window.
LampWindow::LampWindow(const LampDevice &device, playback::LampKind kind, QWidget *parent)
    : QWidget(parent), device(device), kind(kind)
{
    setWindowTitle(tr("virtual lamp on %1").arg(device.path()));
    // Comes to 8 + 8 * 36 + 70 = 366 wide and 8 + 3 * 36 + 60 + 8 = 184 high.
    const int width = kGap + kLamps * (kLampSize + kGap) + kLabelWidth;
    const int height = kGap + 3 * (kLampSize + kGap) + kTextLines * kLineHeight + kGap;
    setFixedSize(width, height);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
    setPalette(dark);
    setAutoFillBackground(true);
}

void LampWindow::showFrame(const LampFrame &frame)
{
    // The first frame has none before it, so the gap stays 0.
    if (sinceLast.isValid())
        lastGapMs = double(sinceLast.nsecsElapsed()) / 1e6;
    sinceLast.start();
    current = frame;
    ++frames;
    // Only asks for a repaint. Frames that arrive before it happens are all counted, but just the
    // latest is drawn.
    update();
}

// Must follow the layout in paintEvent(): place 7 of channel 0 is at x = 8 + 7 * 36 + 14 = 274, y
// = 22.
QPoint LampWindow::lampCentre(int channel, int place)
{
    return {kGap + place * (kLampSize + kGap) + kLampSize / 2,
        kGap + channel * (kLampSize + kGap) + kLampSize / 2};
}

void LampWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int channel = 0; channel < 3; ++channel) {
        const int y = kGap + channel * (kLampSize + kGap);
        const int value = current.channels[size_t(channel)];
        painter.setPen(Qt::NoPen);
        if (kind == playback::LampKind::Levels) {
            painter.setBrush(atLevel(kChannelColours[channel], value));
            // As wide as the eight lamps with the gaps between them, 280, so the number beside it
            // stands in the same place for both kinds.
            painter.drawRoundedRect(
                kGap, y, kLamps * (kLampSize + kGap) - kGap, kLampSize, kGap, kGap);
        } else {
            for (int lamp = 0; lamp < kLamps; ++lamp) {
                // A value of 5 lights places 5 and 7, whose masks are 4 and 1.
                const bool lit = value & (0x80 >> lamp); // bit 7 first, as written in the pattern
                painter.setBrush(lit ? kChannelColours[channel] : kOff);
                painter.drawEllipse(kGap + lamp * (kLampSize + kGap), y, kLampSize, kLampSize);
            }
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(kGap + kLamps * (kLampSize + kGap), y, kLabelWidth, kLampSize),
            Qt::AlignVCenter | Qt::AlignLeft, QString::number(value));
    }
    const int textTop = kGap + 3 * (kLampSize + kGap);
    // The line settings are read anew at each paint, so a change made by the player shows at the
    // next repaint. A further line here needs kTextLines raised, which sets the window's height.
    const QStringList lines {
        tr("frames: %1").arg(frames),
        tr("last gap: %1 ms").arg(lastGapMs, 0, 'f', 2),
        tr("line: %1").arg(device.lineSettings()),
    };
    for (int i = 0; i < int(lines.size()); ++i)
        painter.drawText(QRect(kGap, textTop + i * kLineHeight, width() - 2 * kGap, kLineHeight),
            Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
}
