// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace {

QString number(double value)
{
    // 12.5 stays 12.5, 100.0 is 100: as the user typed them.
    return QString::number(value, 'g', 6);
}

// A percentage as a user sets one: in whole percents, or tenths (12.5). A level set on another
// scale (128 of 255 over MQTT is 50.196...) shows as the whole percent nearest to it; the JSON
// keeps the exact value.
QString percent(double value)
{
    // Scaling by ten turns a tenth into a whole number, so 12.5 becomes 125 and is kept, while
    // 50.196 becomes 501.96, is no whole number, and shows as 50.
    constexpr double kTenths = 10;
    // Binary rounding can leave the product a hair off a whole number, so an exact comparison
    // could round a level set in tenths to a whole percent.
    constexpr double kSameTenth = 1e-9;
    const double tenths = value * kTenths;
    return number(std::abs(tenths - std::round(tenths)) < kSameTenth ? value : std::round(value));
}

} // namespace

QString statusLine(const control::Status &status)
{
    // Each part is added only when it has something to say, and the join at the end puts commas
    // only between those present.
    QStringList parts;
    QString what = control::stateName(status.state);
    if (status.file.isEmpty()) {
        what += QStringLiteral(", nothing loaded");
    } else {
        // The state and the file share one part, so no comma falls between them; the folder is
        // dropped, and /srv/chaser.txt shows as chaser.txt.
        what += ' ' + QFileInfo(status.file).fileName();
        if (status.items > 1)
            what += QStringLiteral(" (item %1 of %2)").arg(status.item).arg(status.items);
    }
    parts << what;
    if (status.colour)
        parts << QStringLiteral("color %1 %2 %3")
                     .arg((*status.colour)[0])
                     .arg((*status.colour)[1])
                     .arg((*status.colour)[2]);
    // The loop is the pass under way, counted from 1, as the frame is.
    if (status.frame > 0)
        parts << QStringLiteral("frame %1 of %2, loop %3")
                     .arg(status.frame)
                     .arg(status.frames)
                     .arg(status.loops + 1);
    parts << QStringLiteral("brightness %1 %").arg(percent(status.brightness));
    if (status.gamma != playback::OutputLevels::kLinearGamma)
        parts << QStringLiteral("gamma %1").arg(number(status.gamma));
    // The two-argument arg() fills %1 and %2 together, leaving %3 for the time; a percent sign
    // with no digit after it stays as text.
    if (status.fade)
        parts << QStringLiteral("%1 to %2 %, %3 ms left")
                     .arg(status.fade->crossfade ? QStringLiteral("crossfading")
                                                 : QStringLiteral("fading"),
                         percent(status.fade->target))
                     .arg(status.fade->leftMs);
    // Both texts go in with one call, so a percent sign and digit in the device's name is not
    // taken for a place to fill.
    parts << QStringLiteral("%1 %2").arg(status.device, control::linkName(status.link));
    if (const std::optional<control::Status::Live> &live = status.live) {
        // An empty protocol means that no source is heard; the packet counts below are still
        // shown.
        if (live->protocol.isEmpty()) {
            parts << QStringLiteral("live: %1, no source sends").arg(live->mode);
        } else {
            const bool e131 = live->protocol == QLatin1StringView("e1.31");
            QString from = e131
                ? QStringLiteral("\"%1\" (E1.31 universe %2, priority %3, CID %4")
                      .arg(live->name)
                      .arg(live->universe)
                      .arg(live->priority)
                      .arg(live->id)
                : QStringLiteral("%1 (Art-Net port address %2").arg(live->id).arg(live->universe);
            // This closes the bracket that either form above leaves open.
            from += QStringLiteral(", %1 packets/s)").arg(live->packetsPerSecond);
            if (live->sources > 1)
                from += QStringLiteral(" of %1 sources").arg(live->sources);
            parts << QStringLiteral("live from %1").arg(from);
        }
        // The separate drop counters are summed into one figure: 3, 0 and 2 show as "5 dropped".
        qint64 dropped = 0;
        for (const qint64 n : live->dropped)
            dropped += n;
        parts << QStringLiteral("%1 packets taken, %2 dropped").arg(live->taken).arg(dropped);
    }
    return parts.join(QStringLiteral(", "));
}

QString eventLine(const control::Event &event)
{
    // A frame event returns here, without its status being read.
    if (event.kind == control::Event::Kind::Frame) {
        QString line = QStringLiteral("frame %1").arg(event.frame);
        if (event.output)
            line += QStringLiteral(", on the lamp %1 %2 %3")
                        .arg((*event.output)[0])
                        .arg((*event.output)[1])
                        .arg((*event.output)[2]);
        return line;
    }
    return statusLine(event.status);
}
