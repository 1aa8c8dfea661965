// SPDX-License-Identifier: MIT
// What a fade looks like on the wire: frames that move each channel steadily from one set of
// bytes to another, no frame the same as the one before it.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>

using Frame = std::array<std::uint8_t, 3>;

inline QByteArray wireOf(const Frame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

// Where the first (or last) whole frame of `wire` that is `frame` starts; -1 when none is. The
// bytes of one may stand across two others (00 00 | ff), which are not it.
inline qsizetype frameIndex(const QByteArray &wire, const Frame &frame, bool last = false)
{
    qsizetype found = -1;
    for (qsizetype n = 0; n + 3 <= wire.size(); n += 3) {
        if (wire.mid(n, 3) == wireOf(frame)) {
            found = n;
            if (!last)
                break;
        }
    }
    return found;
}

// Empty when `wire`, read as frames, goes from `from` to `to` with at least `between` frames
// that are neither, each channel only ever moving towards its end and every frame changing a
// byte, but for `repeats` of them: a pattern's own frame that comes during the fade is written at
// its time whether or not the fade has moved since the last step. Otherwise what is wrong, with
// the frames. Either end may be written more than once: a
// pattern's own frame is written at its time though the fade has not moved yet (the start's
// all-off bytes, then the first frame faded in from 0), and a stop's all-off bytes follow the
// fade's last step.
inline QString rampFault(
    const QByteArray &wire, const Frame &from, const Frame &to, int between, int repeats = 0)
{
    const auto fault = [&wire](const char *what) {
        return QStringLiteral("%1: %2").arg(
            QLatin1StringView(what), QString::fromLatin1(wire.toHex(' ')));
    };
    if (wire.size() % 3 != 0 || wire.size() < 6)
        return fault("not whole frames, or fewer than two");
    if (!wire.startsWith(wireOf(from)))
        return fault("does not start where the fade starts");
    qsizetype first = 0;
    while ((first + 2) * 3 <= wire.size() && wire.mid((first + 1) * 3, 3) == wireOf(from))
        ++first;
    qsizetype last = wire.size() / 3;
    while (last > 1 && wire.mid((last - 1) * 3, 3) == wireOf(to)
        && wire.mid((last - 2) * 3, 3) == wireOf(to))
        --last;
    if (wire.mid((last - 1) * 3, 3) != wireOf(to))
        return fault("does not end where the fade ends");
    int unchanged = 0;
    for (qsizetype n = first + 1; n < last; ++n) {
        bool changed = false;
        for (qsizetype k = 0; k < 3; ++k) {
            const int before = std::uint8_t(wire[(n - 1) * 3 + k]);
            const int now = std::uint8_t(wire[n * 3 + k]);
            const int towards = int(to[std::size_t(k)]) - before;
            if ((now - before) * towards < 0 || (towards == 0 && now != before)
                || std::abs(now - before) > std::abs(towards))
                return fault("a channel turns back or goes past its end");
            changed = changed || now != before;
        }
        if (!changed && ++unchanged > repeats)
            return fault("a frame that changes nothing");
    }
    if (last - first - 2 < between)
        return fault("too few steps between its ends");
    return {};
}
