// SPDX-License-Identifier: MIT
// What one repaint of the info box costs for patterns of a thousand to a million frames, with the
// view at the start, the middle and the end: only the lines in view are laid out and drawn, so it
// should not grow with the pattern. Offscreen; prints figures and asserts nothing.
#include "ui/InfoBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRepaints = 50;
constexpr QSize kBoxSize {369, 300}; // the window's info box

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("a comment and a frame per pattern frame; median of %d whole repaints of the box\n",
        kRepaints);
    for (const int frames : {1'000, 100'000, 1'000'000}) {
        QString text;
        for (int i = 0; i < frames; ++i)
            text += QStringLiteral("# frame %1 of the pattern\r\n@2\b1\b1\b1\r\n").arg(i);
        InfoBox box;
        box.resize(kBoxSize);
        box.setText(text);
        box.show();
        QApplication::processEvents();
        QScrollBar *const bar = box.verticalScrollBar();
        for (const double at : {0.0, 0.5, 1.0}) {
            bar->setValue(int(bar->maximum() * at));
            box.markEntry(std::min<qsizetype>(2 * frames - 1, qsizetype(2 * frames * at) + 5));
            QApplication::processEvents();
            std::vector<qint64> times;
            for (int k = 0; k < kRepaints; ++k) {
                QElapsedTimer clock;
                clock.start();
                box.viewport()->repaint();
                times.push_back(clock.nsecsElapsed());
            }
            std::sort(times.begin(), times.end());
            std::printf("%9d frames, view at %3.0f %%: %6.0f us a repaint\n", frames, 100 * at,
                double(times[times.size() / 2]) / 1000);
        }
    }
    return 0;
}
