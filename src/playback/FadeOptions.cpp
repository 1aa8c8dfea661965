// SPDX-License-Identifier: MIT
#include "playback/FadeOptions.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// FadeOptions is not a QObject, so this supplies the translation context that QObject::tr() would
// otherwise give.
QString tr(const char *text)
{
    return QCoreApplication::translate("FadeOptions", text);
}

} // namespace

// Registers the options, so it must run before the parser processes the arguments; read() later
// looks the values up through the same option objects.
FadeOptions::FadeOptions(QCommandLineParser &parser, FadeIn taken)
    : fadeOut(QStringLiteral("fade-out"),
        tr("Fade the lamp to dark over MS milliseconds at a stop and at the end, from 0 to %1 "
           "(default 0: at once).")
            .arg(playback::kLongestEndFade.count()),
        QStringLiteral("MS"))
    , crossfade(QStringLiteral("crossfade"),
          tr("Crossfade from one pattern to the next (a list's next item, a play, a reload) over "
             "MS milliseconds, from 0 to %1 (default 0: a cut).")
              .arg(playback::kLongestFade.count()),
          QStringLiteral("MS"))
{
    // When the option is left out, fadeIn stays empty and the parser does not know --fade-in,
    // which is why read() handles a null option.
    if (taken == FadeIn::Taken) {
        fadeIn.emplace(QStringLiteral("fade-in"),
            tr("Fade the lamp in from dark over MS milliseconds at the start and at a play after "
               "a stop, from 0 to %1 (default 0: at once).")
                .arg(playback::kLongestFade.count()),
            QStringLiteral("MS"));
        parser.addOption(*fadeIn);
    }
    parser.addOptions({fadeOut, crossfade});
}

// Stops at the first option refused and returns its message; an option not given keeps its length
// of 0.
std::variant<playback::Transitions, QString> FadeOptions::read(
    const QCommandLineParser &parser) const
{
    playback::Transitions lengths;
    // A stop at the end waits for its fade-out: it is bounded so that a service's stop is not
    // held up.
    const struct
    {
        const QCommandLineOption *option;
        std::chrono::milliseconds *length;
        std::chrono::milliseconds longest;
    } given[] = {
        {fadeIn ? &*fadeIn : nullptr, &lengths.fadeIn, playback::kLongestFade},
        {&fadeOut, &lengths.fadeOut, playback::kLongestEndFade},
        {&crossfade, &lengths.crossfade, playback::kLongestFade},
    };
    for (const auto &[option, length, longest] : given) {
        if (!option || !parser.isSet(*option))
            continue;
        const QString name = "--" + option->names().constFirst();
        const QString text = parser.value(*option);
        bool ok = false;
        const double ms = text.toDouble(&ok);
        // Only unreadable text is refused here; "nan" and "inf" do convert, and fadeLength() turns
        // them down.
        if (!ok)
            return tr("%1 takes a number of milliseconds, not \"%2\"").arg(name, text);
        // The limit differs by option: 2500 is refused for --fade-out, which ends at 2000, but
        // taken for --crossfade.
        const auto read = playback::fadeLength(ms, longest);
        if (const QString *why = std::get_if<QString>(&read))
            return QStringLiteral("%1: %2").arg(name, *why);
        *length = std::get<std::chrono::milliseconds>(read);
    }
    return lengths;
}
