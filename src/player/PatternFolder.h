// SPDX-License-Identifier: MIT
// The patterns folder (--patterns DIR): the pattern files that a remote picks by name, never by
// path, for MQTT's effects and the control socket's patterns alike.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLatin1StringView>
#include <QMap>
#include <QString>

#include <functional>
#include <variant>

class PatternFolder
{
public:
    // --patterns DIR.
    class Option
    {
    public:
        explicit Option(QCommandLineParser &parser);
        // The folder given (none when the option is not given or empty), or why it is none.
        std::variant<PatternFolder, QString> read(const QCommandLineParser &parser) const;

    private:
        QCommandLineOption option;
    };

    // A pattern's name is its file's name without this.
    static constexpr QLatin1StringView kSuffix {".txt"};

    // No folder: every name is refused.
    PatternFolder() = default;
    explicit PatternFolder(const QString &path);

    bool isSet() const { return !given.isEmpty(); }
    // As given on the command line.
    const QString &path() const { return given; }

    // The pattern files the folder holds now (*.txt that this process may read), by name, each
    // with its file's canonical path; one that leads out of the folder (a link) is left out and
    // told through `say`.
    QMap<QString, QString> patterns(const std::function<void(const QString &)> &say) const;
    // The canonical path of the pattern `name`, checked again to lie in the folder now (the file
    // may have been replaced by a link since it was listed); or, with no path, why there is none.
    struct Pick
    {
        QString path;
        QString problem;
    };
    Pick file(const QString &name) const;

private:
    QString given;
    QString folder; // its canonical path
};
