// SPDX-License-Identifier: MIT
// A session bus of the test's own: a dbus-daemon on a socket in a temporary folder, which lives
// as long as this object, and the environment of a program that is to use it.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>

class SessionBus
{
public:
    enum class Policy {
        Usual, // the user's own processes may connect and own any name
        RefusesMediaPlayers, // no name of the media players' (org.mpris.MediaPlayer2...) is given
        AnyUser, // every user's processes may connect, as a bus set up carelessly lets them
    };

    explicit SessionBus(Policy policy = Policy::Usual)
    {
        if (!dir.isValid())
            return;
        // Others reach the socket only through a folder they may enter.
        if (policy == Policy::AnyUser)
            QFile::setPermissions(
                dir.path(), QFile::permissions(dir.path()) | QFile::ExeGroup | QFile::ExeOther);
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        const QByteArray socket = QFile::encodeName(dir.filePath(QStringLiteral("bus")));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path="
            + socket + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            + "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            + "<allow own=\"*\"/>"
            + (policy == Policy::RefusesMediaPlayers
                    ? "<deny own_prefix=\"org.mpris.MediaPlayer2\"/>"
                    : "")
            + (policy == Policy::AnyUser ? "<allow user=\"*\"/>" : "") + "</policy></busconfig>\n");
        file.close();
        // --nofork: the daemon is this process's child, ended with it.
        daemon.start(QStringLiteral("dbus-daemon"),
            {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon.waitForStarted(10000))
            return;
        QByteArray said;
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (
            !said.contains('\n') && daemon.state() == QProcess::Running && !deadline.hasExpired()) {
            daemon.waitForReadyRead(100);
            said += daemon.readAllStandardOutput();
        }
        if (said.contains('\n'))
            busAddress = QString::fromLocal8Bit(said.left(said.indexOf('\n')));
    }
    ~SessionBus()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.terminate();
        if (!daemon.waitForFinished(5000)) {
            daemon.kill();
            daemon.waitForFinished(5000);
        }
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool isValid() const { return !busAddress.isEmpty(); }
    QString address() const { return busAddress; }

    // The system's environment with this bus for the session's, and a runtime folder of the
    // test's own.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        return environment;
    }

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString busAddress;
};
