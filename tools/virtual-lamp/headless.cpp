// SPDX-License-Identifier: MIT
// The lamp without hardware and without a window, linking no window system: for a box with no
// display, where it stands in for the lamp of lamp-play's service.
#include "DeviceLink.h"
#include "FrameLines.h"
#include "LampDevice.h"
#include "platform/QuitSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <system_error>

namespace {

constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

int cannotStart(const QString &why)
{
    // A failed write to the terminal is not checked: there is nowhere left to tell it.
    (void)std::fprintf(stderr, "virtual-lamp-headless: %s\n", qPrintable(why));
    return kCannotStart;
}

} // namespace

int main(int argc, char *argv[])
{
    QuitSignals::block(); // before the application object starts any thread
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virtual-lamp-headless"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Acts as a lamp on a pseudo-terminal, with no window: prints its device path first, then "
        "\"ms red green blue\" per frame."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption linkOption(QStringLiteral("link"),
        QCoreApplication::translate(
            "main", "Name the device PATH too, a symbolic link to it, removed at the end."),
        QStringLiteral("PATH"));
    const QCommandLineOption groupOption(QStringLiteral("group"),
        QCoreApplication::translate(
            "main", "Let the members of GROUP read and write the device, as a serial port."),
        QStringLiteral("GROUP"));
    parser.addOptions({linkOption, groupOption});
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
            ? parser.errorText()
            : QCoreApplication::translate("main", "takes no file or device");
        (void)std::fprintf(stderr, "virtual-lamp-headless: %s\n%s", qPrintable(error),
            qPrintable(parser.helpText()));
        return kBadCommandLine;
    }
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOption))
        parser.showVersion(); // exits

    // A stop ends the event loop, so that the link goes with the lamp.
    std::optional<QuitSignals> stopSignals;
    try {
        stopSignals.emplace();
    } catch (const std::system_error &error) {
        return cannotStart(QString::fromLocal8Bit(error.what()));
    }
    QObject::connect(&*stopSignals, &QuitSignals::received, &app, &QCoreApplication::quit);
    LampDevice device;
    if (!device.isValid())
        return cannotStart(QStringLiteral("cannot open a pseudo-terminal"));
    if (parser.isSet(groupOption)) {
        if (const QString why = device.shareWithGroup(parser.value(groupOption)); !why.isEmpty())
            return cannotStart(why);
    }
    std::optional<DeviceLink> link;
    if (parser.isSet(linkOption)) {
        link.emplace(parser.value(linkOption), device.path());
        if (!link->error().isEmpty())
            return cannotStart(link->error());
    }
    std::printf("%s\n", qPrintable(device.path()));
    (void)std::fflush(stdout);
    printFrames(device);
    return QCoreApplication::exec();
}
