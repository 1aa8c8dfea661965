// SPDX-License-Identifier: MIT
// lamp-check: tells pattern authors where their files will play otherwise than they read, by the
// very scan and decoding that the players use.
#include "platform/Messages.h"
#include "playback/Findings.h"
#include "player/PatternFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <new>

namespace {

// Checks each file named on the command line in turn and turns the outcomes into one exit status.
// For a file, check() takes the scanned pattern from readPatternFile(), hands it to
// playback::report(), and prints a line for each finding as it comes in, then a summary with the
// count. Findings and summaries go to stdout, files that cannot be had to stderr. The three codes
// are ordered by severity, because main() keeps the largest one it meets.
constexpr int kClean = 0;
constexpr int kWarnings = 1;
constexpr int kUnreadable = 2;

QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// Checks one file; its status as the program's would be for it alone.
int check(const QString &path, bool quiet)
{
    // The name, the reasons and the findings (which quote the file) are shown, never obeyed by
    // the terminal.
    using platform::printable;
    const QByteArray name = printable(path).toLocal8Bit();
    const PatternFile file = readPatternFile(path);
    if (!file.pattern) {
        // A failed write to the terminal is not checked: there is nowhere left to tell it.
        (void)std::fprintf(
            stderr, "%s: error: %s\n", name.constData(), qPrintable(printable(file.problem)));
        return kUnreadable;
    }

    // Each warning is printed as it is found, and none is kept: a file can have millions.
    const auto print = [&name](const playback::Finding &finding) {
        std::printf("%s:%lld: warning: %s\n", name.constData(),
            static_cast<long long>(finding.line), qPrintable(printable(finding.text)));
    };
    playback::Report checked;
    try {
        checked = playback::report(
            *file.pattern, 0, quiet ? std::function<void(const playback::Finding &)>() : print);
    } catch (const std::bad_alloc &) {
        (void)std::fprintf(stderr, "%s: error: %s\n", name.constData(),
            qPrintable(printable(tooLargeForMemory())));
        return kUnreadable;
    }
    const qsizetype warnings = checked.count;
    std::printf("%s: %s, %lld %s\n", name.constData(), qPrintable(printable(checked.summary)),
        static_cast<long long>(warnings),
        qPrintable(warnings == 1 ? tr("warning") : tr("warnings")));
    return warnings == 0 ? kClean : kWarnings;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lamp-check"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Finds where pattern files will play otherwise than they read. Exit status: 0 when no "
           "file has a warning, 1 when one has, 2 when a file cannot be read."));
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption quietOption(
        {QStringLiteral("q"), QStringLiteral("quiet")}, tr("Print only the summary lines."));
    parser.addOption(quietOption);
    parser.addPositionalArgument(
        QStringLiteral("FILE"), tr("The pattern files to check."), QStringLiteral("FILE..."));
    const auto usage = [&parser](const QString &error) {
        (void)std::fprintf(stderr, "lamp-check: %s\n%s", qPrintable(platform::printable(error)),
            qPrintable(parser.helpText()));
        return kUnreadable;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return kClean;
    }
    if (parser.isSet(versionOption))
        parser.showVersion(); // exits
    if (parser.positionalArguments().isEmpty())
        return usage(tr("name a pattern file to check"));

    int status = kClean;
    for (const QString &path : parser.positionalArguments())
        status = std::max(status, check(path, parser.isSet(quietOption)));
    return status;
}
