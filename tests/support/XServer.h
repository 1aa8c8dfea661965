// SPDX-License-Identifier: MIT
// An X server of the test's own (Xvfb on a display it picks itself) and the X tools that play the
// user on it: xdotool for the keyboard and the windows, xprop, xclip for the clipboard.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class XServer
{
public:
    // The first tool this harness needs that is not installed; empty when all are.
    static QString missingTool()
    {
        for (const char *tool : {"Xvfb", "xdotool", "xprop", "xclip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QString::fromLatin1(tool);
        }
        return {};
    }

    XServer()
    {
        // -displayfd: the server takes the first free display and says which once it accepts
        // connections, so two test runs never share one. -noreset: by default the server starts
        // itself over whenever its last client leaves (as a row's window does), and a window
        // that connects meanwhile, which on a busy machine is the next row's, is refused.
        server.start(QStringLiteral("Xvfb"),
            {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        QByteArray number;
        server.waitForStarted(10000);
        for (int i = 0; i < 100 && !number.contains('\n') && server.state() == QProcess::Running;
             ++i) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        if (number.contains('\n'))
            name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        endClipboardOwner();
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool isValid() const { return !name.isEmpty(); }
    QString display() const { return name; }

    // The environment of a program that is to show its windows here. No session bus: none runs
    // here, and none may be started on the test's behalf.
    QProcessEnvironment environment(const QString &noBus) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + noBus);
        return environment;
    }

    // Runs an X tool on this display and returns what it printed; nullopt if it failed or did
    // not end within `bound` (it is then killed).
    std::optional<QByteArray> run(const QString &tool, const QStringList &arguments,
        std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        if (!process.waitForFinished(int(bound.count()))) {
            process.kill();
            process.waitForFinished(5000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // The windows of process `pid` that are mapped and viewable.
    QList<quint64> visibleWindows(qint64 pid) const
    {
        QList<quint64> windows;
        // xdotool's search ends with status 1 when it finds nothing.
        const std::optional<QByteArray> found = run(
            QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)});
        for (const QByteArray &line : found.value_or(QByteArray()).split('\n')) {
            if (!line.trimmed().isEmpty())
                windows += line.trimmed().toULongLong();
        }
        return windows;
    }

    // The window that has the keyboard (the root window, or 1 for "under the pointer", when
    // none of a program's has it); 0 if unknown.
    quint64 focus() const
    {
        return run(QStringLiteral("xdotool"), {"getwindowfocus", "-f"})
            .value_or(QByteArray())
            .trimmed()
            .toULongLong();
    }

    // The window `window` is transient for, from its WM_TRANSIENT_FOR property; 0 if none.
    quint64 transientFor(quint64 window) const
    {
        const QByteArray line
            = run(QStringLiteral("xprop"), {"-id", QString::number(window), "WM_TRANSIENT_FOR"})
                  .value_or(QByteArray());
        const qsizetype hash = line.indexOf('#');
        if (hash < 0)
            return 0;
        bool ok = false;
        const quint64 id = line.mid(hash + 1).trimmed().toULongLong(&ok, 16);
        return ok ? id : 0;
    }

    // Key strokes (xdotool's names: "Tab", "shift+Tab", "ctrl+c"), sent as the keyboard sends
    // them, to whichever window has the focus.
    bool keys(const QStringList &strokes) const
    {
        return run(QStringLiteral("xdotool"), QStringList {"key", "--delay", "20"} + strokes)
            .has_value();
    }
    bool type(const QString &text) const
    {
        return run(QStringLiteral("xdotool"), {"type", "--delay", "20", text}).has_value();
    }

    // The clipboard's text; nullopt when nobody holds it.
    std::optional<QString> clipboard() const
    {
        const std::optional<QByteArray> text = run(QStringLiteral("xclip"),
            {"-o", "-selection", "clipboard", "-target", "UTF8_STRING"}, std::chrono::seconds(5));
        if (!text)
            return std::nullopt;
        return QString::fromUtf8(*text);
    }

    // Puts `text` on the clipboard (held by an xclip of the test's own, which ends when another
    // program takes the clipboard), so that a copy that never happens cannot pass for one.
    bool setClipboard(const QByteArray &text)
    {
        endClipboardOwner();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name);
        owner.setProcessEnvironment(environment);
        owner.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-i"});
        if (!owner.waitForStarted(5000))
            return false;
        owner.write(text);
        owner.closeWriteChannel();
        for (int i = 0; i < 50; ++i) {
            if (clipboard() == QString::fromUtf8(text))
                return true;
            owner.waitForFinished(100);
        }
        return false;
    }

private:
    void endClipboardOwner()
    {
        if (owner.state() != QProcess::NotRunning) {
            owner.kill();
            owner.waitForFinished(5000);
        }
    }

    QProcess server;
    QProcess owner; // of the clipboard, while the test holds it
    QString name;
};
