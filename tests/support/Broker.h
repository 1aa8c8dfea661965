// SPDX-License-Identifier: MIT
// A mosquitto broker of a test's own on 127.0.0.1, and mosquitto_pub / mosquitto_sub as the
// other clients. Never the system's broker: its own config, port and folder, ended with the test.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

    enum class Security { Open, Passwords, Tls };

    explicit Broker(Security security = Security::Open)
        : port(freePort())
        , password(security == Security::Passwords)
        , tls(security == Security::Tls)
    {
        QByteArray config
            = "listener " + QByteArray::number(port) + " 127.0.0.1\n" + "persistence false\n";
        if (tls)
            config += makeCertificates();
        if (password) {
            const QString file = dir.filePath(QStringLiteral("passwords"));
            QProcess::execute(QStringLiteral("mosquitto_passwd"),
                {"-b", "-c", file, QString::fromLatin1(kUser), QString::fromLatin1(kPassword)});
            letBrokerRead(file);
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
        // Debian puts the broker in /usr/sbin, which a normal user's PATH leaves out.
        const QString broker = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
            {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        process.start(broker.isEmpty() ? QStringLiteral("mosquitto") : broker,
            {"-c", dir.filePath("mosquitto.conf")});
        if (!process.waitForStarted(5000))
            return false;
        // Its own word that it listens: a port taken by another program meanwhile also
        // accepts a connection.
        QByteArray said;
        for (int tries = 0; tries < 100 && !said.contains(" running"); ++tries) {
            if (process.waitForFinished(50))
                return false;
            said += process.readAll();
        }
        return said.contains(" running") && accepts();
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
        QStringList arguments {"-h", tls ? "localhost" : "127.0.0.1", "-p", QString::number(port)};
        if (tls)
            arguments += {"--cafile", caFile()};
        if (password)
            arguments += {"-u", QString::fromLatin1(kUser), "-P", QString::fromLatin1(kPassword)};
        return arguments;
    }
    QString url() const
    {
        return tls ? QStringLiteral("mqtts://localhost:%1").arg(port)
                   : QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    }
    // The certificate of the authority that signed the TLS broker's, for localhost.
    QString caFile() const { return dir.filePath(QStringLiteral("ca.crt")); }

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
    // Started as root, mosquitto reads its files as the user "mosquitto".
    void letBrokerRead(const QString &file)
    {
        QFile::setPermissions(
            file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QFile::setPermissions(dir.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    // A certificate authority of the test's own and a certificate for localhost signed by it.
    QByteArray makeCertificates()
    {
        const auto at
            = [this](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
        const auto openssl = [](const QStringList &arguments) {
            QProcess run;
            run.start(QStringLiteral("openssl"), arguments);
            return run.waitForFinished(30000) && run.exitCode() == 0;
        };
        QFile extensions(at("san.ext"));
        if (extensions.open(QIODevice::WriteOnly))
            extensions.write("subjectAltName=DNS:localhost\n");
        extensions.close();
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=lamp test authority", "-keyout", at("ca.key"), "-out", at("ca.crt")});
        openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            at("server.key"), "-out", at("server.csr")});
        openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.crt"), "-CAkey",
            at("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", at("san.ext"), "-out",
            at("server.crt")});
        for (const char *file : {"ca.crt", "server.crt", "server.key"})
            letBrokerRead(at(file));
        return "cafile " + QFile::encodeName(at("ca.crt")) + "\ncertfile "
            + QFile::encodeName(at("server.crt")) + "\nkeyfile "
            + QFile::encodeName(at("server.key")) + '\n';
    }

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
    const bool tls;
};
