// SPDX-License-Identifier: MIT
// A mosquitto broker of a test's own on 127.0.0.1, and mosquitto_pub / mosquitto_sub as the
// other clients. Never the system's broker: its own config, port and folder, ended with the test.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class Broker
{
public:
    static constexpr char kUser[] = "lamp";
    static constexpr char kPassword[] = "s3cret pass";

    // A port no one listens on now, chosen by the system.
    static quint16 freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        quint16 port = 0;
        if (::bind(s, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(s);
        return port;
    }

    explicit Broker(bool withPassword = false) : port(freePort()), password(withPassword)
    {
        QByteArray config = "listener " + QByteArray::number(port)
            + " 127.0.0.1\n"
              "persistence false\n";
        if (password) {
            const QString file = dir.filePath(QStringLiteral("passwords"));
            QProcess::execute(QStringLiteral("mosquitto_passwd"),
                {"-b", "-c", file, QString::fromLatin1(kUser), QString::fromLatin1(kPassword)});
            // Started as root, mosquitto reads its files as the user "mosquitto".
            const auto readable
                = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
            QFile::setPermissions(file, readable);
            QFile::setPermissions(
                dir.path(), readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
            config += "allow_anonymous false\npassword_file " + QFile::encodeName(file) + '\n';
        } else {
            config += "allow_anonymous true\n";
        }
        QFile out(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (out.open(QIODevice::WriteOnly))
            out.write(config);
    }
    ~Broker() { stop(); }

    // Starts it and waits until it takes connections; false if it did not.
    bool start()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("mosquitto"), {"-c", dir.filePath("mosquitto.conf")});
        if (!process.waitForStarted(5000))
            return false;
        for (int tries = 0; tries < 100; ++tries) {
            if (accepts())
                return true;
            if (process.waitForFinished(50))
                return false;
        }
        return false;
    }
    // Kills it, as a broker that crashed or a box that lost power: no goodbye to any client.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // mosquitto_pub's and mosquitto_sub's arguments for this broker, as the user when it has
    // passwords.
    QStringList clientArguments() const
    {
        QStringList arguments {"-h", "127.0.0.1", "-p", QString::number(port)};
        if (password)
            arguments += {"-u", QString::fromLatin1(kUser), "-P", QString::fromLatin1(kPassword)};
        return arguments;
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }

    bool publish(const QString &topic, const QByteArray &payload) const
    {
        QProcess pub;
        // -n: mosquitto_pub sends no empty message from its input.
        pub.start(QStringLiteral("mosquitto_pub"),
            clientArguments() + QStringList {"-t", topic, payload.isEmpty() ? "-n" : "-s"});
        if (!pub.waitForStarted(5000))
            return false;
        pub.write(payload);
        pub.closeWriteChannel();
        return pub.waitForFinished(10000) && pub.exitCode() == 0;
    }
    // The message retained on `topic`, or empty when none comes within a second.
    QByteArray retained(const QString &topic) const
    {
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
            clientArguments() + QStringList {"-t", topic, "-C", "1", "-W", "1", "-N"});
        sub.waitForFinished(10000);
        return sub.readAllStandardOutput();
    }

    const quint16 port;
    QProcess process;

private:
    bool accepts() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected
            = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(s);
        return connected;
    }

    QTemporaryDir dir;
    const bool password;
};
