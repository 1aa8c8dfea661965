// SPDX-License-Identifier: MIT
#include "player/PatternFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PatternFolder", text);
}

} // namespace

PatternFolder::Option::Option(QCommandLineParser &parser)
    : option(QStringLiteral("patterns"),
        QCoreApplication::translate("main",
            "Offer the pattern files (*.txt) of DIR by name: as the light's effects over MQTT, "
            "and to the control socket's patterns and play."),
        QStringLiteral("DIR"))
{
    parser.addOption(option);
}

std::variant<PatternFolder, QString> PatternFolder::Option::read(
    const QCommandLineParser &parser) const
{
    const QString path = parser.value(option);
    if (path.isEmpty())
        return PatternFolder();
    // Checked before the constructor runs, since canonicalPath() is empty for a folder that
    // doesn't exist and the containment checks compare against it.
    if (!QFileInfo(path).isDir())
        return tr("--patterns: %1 is not a folder").arg(path);
    return PatternFolder(path);
}

// Resolved once, here: the checks compare link-free paths, so a DIR that is itself a link still
// matches its own files.
PatternFolder::PatternFolder(const QString &path) : given(path), folder(QDir(path).canonicalPath())
{ }

QMap<QString, QString> PatternFolder::patterns(
    const std::function<void(const QString &)> &say) const
{
    QMap<QString, QString> found;
    if (!isSet())
        return found;
    const QFileInfoList files = QDir(given).entryInfoList(
        {QStringLiteral("*") + kSuffix}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName().chopped(kSuffix.size());
        const QString target = file.canonicalFilePath();
        // The direct parent has to be the folder itself, so a link to DIR/sub/a.txt is left out
        // just as one to /etc is.
        if (QFileInfo(target).absolutePath() != folder) {
            if (say)
                say(tr("%1 leads out of %2 (to %3): not offered")
                        .arg(file.fileName(), given, target));
            continue;
        }
        // What `.txt`, `..txt` and `...txt` leave once chopped; file() refuses the same three
        // names.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        found.insert(name, target);
    }
    return found;
}

PatternFolder::Pick PatternFolder::file(const QString &name) const
{
    if (!isSet())
        return Pick {{},
            tr("no patterns folder: the player was started "
               "without --patterns")};
    // Refused before a path is built: without a slash the name stays one component under the
    // folder, and a NUL would end the path early for the system.
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return Pick {{}, tr("a pattern is named by its name in %1, not by a path").arg(given)};
    // Links are resolved before the checks below, so they judge the file reached; the result is
    // empty when nothing is there.
    const QString target = QFileInfo(folder + u'/' + name + kSuffix).canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isFile())
        return Pick {{}, tr("no pattern of that name in %1").arg(given)};
    // Compared whole, not as a prefix: with the folder /srv/p, a target in /srv/p2 is refused.
    if (QFileInfo(target).absolutePath() != folder)
        return Pick {{}, tr("that pattern leads out of %1").arg(given)};
    return Pick {target, {}};
}
