// SPDX-License-Identifier: MIT
// What lamp-play keeps across a restart: the built lamp-play on a pseudo-terminal, steered with
// the built lamp-ctl (and a socket client of the test's own for a play by path), stopped and
// started again on the same state file; the bytes on the line show what came back.
#include "support/Fixtures.h"
#include "support/LampPlay.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// One frame of 20 ms, all three channels at `value`, written again and again.
QByteArray steady(int value)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return "@20\n" + channel + channel + channel;
}

QByteArray bytes(int value)
{
    return QByteArray(3, char(value));
}

// lamp-play with a control socket and a state file in the test's folder, started and stopped as
// often as the test asks, each time on a fresh pseudo-terminal.
struct Restarts
{
    explicit Restarts(Fixtures &files) : files(files)
    {
        socket = files.filePath(QStringLiteral("control"));
        state = files.filePath(QStringLiteral("state.json"));
    }
    ~Restarts()
    {
        if (play && play->process.state() != QProcess::NotRunning) {
            play->process.kill();
            play->process.waitForFinished();
        }
    }
    // Starts lamp-play on `file` with these options before it; true once it has said "playing
    // on" (its first item read, the port open).
    bool start(const QString &file, const QStringList &options = {})
    {
        play = std::make_unique<LampPlay>();
        play->variables = variables;
        return play->start(QStringList {"--control", socket} + options + QStringList {file})
            && play->waitForMessage("playing on");
    }
    bool startKept(const QString &file) { return start(file, {"--state", state}); }
    // SIGTERM, as systemd stops it; true when it ended with status 0.
    bool stop()
    {
        play->process.terminate();
        return play->finish() && play->process.exitStatus() == QProcess::NormalExit
            && play->process.exitCode() == 0;
    }
    // lamp-ctl with these arguments; its exit status.
    int ctl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(LAMP_CTL), QStringList {"--socket", socket} + arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // One request on the socket, as a client of the player's own user sends it, and its reply;
    // with `handed`, that file open with it, as a client of another user hands it over.
    QJsonObject ask(const QJsonObject &request, QFile *handed = nullptr)
    {
        QLocalSocket client;
        client.connectToServer(socket);
        if (!client.waitForConnected(10000))
            return {};
        QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        iovec data {line.data(), size_t(line.size())};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        if (handed) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *part = CMSG_FIRSTHDR(&message);
            part->cmsg_level = SOL_SOCKET;
            part->cmsg_type = SCM_RIGHTS;
            part->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = handed->handle();
            std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
        }
        if (::sendmsg(int(client.socketDescriptor()), &message, MSG_NOSIGNAL) != line.size())
            return {};
        const QDeadlineTimer deadline(30s);
        while (!client.canReadLine() && !deadline.hasExpired())
            if (!client.waitForReadyRead(100) && client.state() != QLocalSocket::ConnectedState)
                break;
        for (;;) {
            if (!client.canReadLine())
                return {};
            QJsonObject line = QJsonDocument::fromJson(client.readLine()).object();
            if (!line.contains(QLatin1StringView("event")))
                return line;
        }
    }
    QString stateNow()
    {
        return ask({{"command", "status"}}).value(QLatin1StringView("state")).toString();
    }
    // The bytes on the line until it is quiet for half a second: with 20 ms frames a player
    // whose frames play is never quiet that long.
    QByteArray untilQuiet() { return play->wire += play->pty.read(500ms, 30s); }

    Fixtures &files;
    QString socket;
    QString state;
    QHash<QString, QString> variables;
    std::unique_ptr<LampPlay> play;
};

bool allOff(const QByteArray &wire)
{
    return !wire.isEmpty() && wire.count('\0') == wire.size();
}

} // namespace

class tst_State : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void levelsComeBack_data();
    void levelsComeBack();
    void anOptionsLevelIsNotKept();
    void aStopOrAPauseHolds_data();
    void aStopOrAPauseHolds();
    void theLastPlayComesBack_data();
    void theLastPlayComesBack();
    void aKeptPlayThatCannotPlayGivesWayToTheArguments();
    void badStateFilesAreSetAside_data();
    void badStateFilesAreSetAside();
    void whereTheStateIsKept_data();
    void whereTheStateIsKept();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_State::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_State::levelsComeBack_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("options"); // of the restart, beside the state file
    QTest::addColumn<QByteArray>("frame"); // of a file at 255, after the restart
    QTest::newRow("brightness-50")
        << QStringList {"brightness", "50"} << QStringList {} << bytes(128);
    QTest::newRow("brightness-30")
        << QStringList {"brightness", "30"} << QStringList {} << bytes(77);
    QTest::newRow("gamma-2") << QStringList {"gamma", "2"} << QStringList {} << bytes(255);
    QTest::newRow("none") << QStringList {"status"} << QStringList {} << bytes(255);
    // An option that names a level says otherwise: it holds over the kept one, and the other
    // level kept still holds.
    QTest::newRow("brightness-50-then-the-option-30")
        << QStringList {"brightness", "50"} << QStringList {"--brightness", "30"} << bytes(77);
    QTest::newRow("gamma-2-then-a-brightness-option")
        << QStringList {"gamma", "2"} << QStringList {"--brightness", "100"} << bytes(255);
}

void tst_State::levelsComeBack()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, frame);
    const QString file = files->write(steady(255));
    const QString half = files->write(steady(128));
    Restarts lamp(*files);
    QVERIFY(lamp.startKept(file));
    QCOMPARE(lamp.ctl(command), 0);
    QVERIFY(lamp.stop());

    QVERIFY(lamp.start(file, QStringList {"--state", lamp.state} + options));
    QVERIFY2(lamp.play->waitFor(frame), lamp.play->wire.toHex().constData());
    // Gamma shows on a level between off and full: 128 at gamma 2 is 64.
    if (command.constFirst() == u"gamma") {
        QCOMPARE(lamp.ctl({"play", half}), 0);
        QVERIFY(lamp.play->waitFor(bytes(64)));
    }
    QVERIFY(lamp.stop());
}

void tst_State::anOptionsLevelIsNotKept()
{
    // As a unit whose LAMP_OPTIONS named a brightness for a while: the option's level plays, and
    // once the option is gone the level a remote set comes back, not the option's.
    const QString file = files->write(steady(255));
    Restarts lamp(*files);
    QVERIFY(lamp.startKept(file));
    QCOMPARE(lamp.ctl({"brightness", "50"}), 0);
    QVERIFY(lamp.stop());
    QVERIFY(lamp.start(file, {"--state", lamp.state, "--brightness", "30"}));
    QVERIFY2(lamp.play->waitFor(bytes(77)), lamp.play->wire.toHex().constData());
    QCOMPARE(lamp.ctl({"gamma", "2"}), 0); // a change of another level is kept
    QVERIFY(lamp.stop());
    QVERIFY(lamp.startKept(file));
    QVERIFY2(lamp.play->waitFor(bytes(128)), lamp.play->wire.toHex().constData());
    QVERIFY(lamp.stop());
    QVERIFY2(lamp.play->errors.contains("brightness 50 %, gamma 2"), lamp.play->errors.constData());
}

void tst_State::aStopOrAPauseHolds_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("stop") << "stop";
    QTest::newRow("pause") << "pause";
}

void tst_State::aStopOrAPauseHolds()
{
    QFETCH(QString, command);
    const QString file = files->write(steady(255));
    Restarts lamp(*files);
    QVERIFY(lamp.startKept(file));
    QVERIFY(lamp.play->waitFor(bytes(255)));
    QCOMPARE(lamp.ctl({command}), 0);
    QVERIFY(lamp.stop());

    // A restart (a reload, a device that comes back) lights nothing: the start's all-off, then
    // nothing until the user resumes.
    QVERIFY(lamp.startKept(file));
    QCOMPARE(lamp.stateNow(), command == u"stop" ? u"stopped" : u"paused");
    QVERIFY(::kill(pid_t(lamp.play->process.processId()), SIGHUP) == 0);
    QVERIFY(lamp.play->waitForMessage("reloading"));
    QVERIFY2(allOff(lamp.untilQuiet()), lamp.play->wire.toHex().constData());
    QCOMPARE(lamp.ctl({"resume"}), 0);
    QVERIFY(lamp.play->waitFor(bytes(255)));
    QVERIFY(lamp.stop());

    // Resumed, it plays at the next start.
    QVERIFY(lamp.startKept(file));
    QVERIFY(lamp.play->waitFor(bytes(255)));
    QCOMPARE(lamp.stateNow(), u"playing");
    QVERIFY(lamp.stop());
}

void tst_State::theLastPlayComesBack_data()
{
    QTest::addColumn<bool>("open"); // handed over open (lamp-ctl play) rather than by path
    QTest::addColumn<QByteArray>("frame"); // after the restart
    QTest::newRow("by-path") << false << bytes(2);
    QTest::newRow("handed-over-open") << true << bytes(1);
}

void tst_State::theLastPlayComesBack()
{
    QFETCH(bool, open);
    QFETCH(QByteArray, frame);
    const QString argument = files->write(steady(1));
    const QString other = files->write(steady(2));
    Restarts lamp(*files);
    QVERIFY(lamp.startKept(argument));
    QFile handed(other);
    QVERIFY(handed.open(QIODevice::ReadOnly));
    const QJsonObject reply = open
        ? lamp.ask({{"command", "play"}, {"file", other}, {"opened", true}}, &handed)
        : lamp.ask({{"command", "play"}, {"file", other}});
    QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(true));
    QVERIFY(lamp.play->waitFor(bytes(2)));
    QVERIFY(lamp.stop());

    QVERIFY(lamp.startKept(argument));
    QVERIFY2(lamp.play->waitFor(frame), lamp.play->wire.toHex().constData());
    QVERIFY(!lamp.untilQuiet().contains(frame == bytes(1) ? bytes(2) : bytes(1)));
    QVERIFY(lamp.stop());
}

void tst_State::aKeptPlayThatCannotPlayGivesWayToTheArguments()
{
    const QString argument = files->write(steady(1));
    const QString other = files->write(steady(2));
    Restarts lamp(*files);
    QVERIFY(lamp.startKept(argument));
    QCOMPARE(lamp.ask({{"command", "play"}, {"file", other}}).value(QLatin1StringView("ok")),
        QJsonValue(true));
    QVERIFY(lamp.stop());
    QVERIFY(QFile::remove(other));

    QVERIFY(lamp.startKept(argument));
    QVERIFY(lamp.play->waitFor(bytes(1)));
    QVERIFY2(lamp.play->waitForMessage("again, as played last time"), lamp.play->errors);
    QVERIFY(lamp.stop());
    // And the next start plays the arguments without a word of the file that went.
    QVERIFY(lamp.startKept(argument));
    QVERIFY(lamp.play->waitFor(bytes(1)));
    QVERIFY(lamp.stop());
    QVERIFY2(!lamp.play->errors.contains("as played last time"), lamp.play->errors);
}

void tst_State::badStateFilesAreSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why"); // in the message
    const QByteArray good = R"({"lamp-play-state": 1, "brightness": 50})";
    QTest::newRow("corrupt") << QByteArray(R"({"lamp-play-state": 1, "bright)") << "not JSON";
    QTest::newRow("foreign") << QByteArray(R"({"brightness": 50, "name": "kitchen"})")
                             << "not a state file";
    QTest::newRow("array") << QByteArray("[1, 2, 3]") << "not a state file";
    QTest::newRow("oversized") << good + QByteArray(qsizetype(20) * 1024, ' ')
                               << "largest state file";
    QTest::newRow("brightness-out-of-range")
        << QByteArray(R"({"lamp-play-state": 1, "brightness": 150})") << "brightness";
    QTest::newRow("gamma-a-string")
        << QByteArray(R"({"lamp-play-state": 1, "gamma": "2"})") << "not a number";
    QTest::newRow("unknown-state")
        << QByteArray(R"({"lamp-play-state": 1, "state": "dimmed"})") << "neither playing";
    QTest::newRow("relative-file")
        << QByteArray(R"({"lamp-play-state": 1, "files": ["p1.txt"]})") << "absolute";
    QTest::newRow("unknown-key") << QByteArray(R"({"lamp-play-state": 1, "colour": "red"})")
                                 << "not a key";
}

void tst_State::badStateFilesAreSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    const QString file = files->write(steady(255));
    Restarts lamp(*files);
    files->write(QStringLiteral("state.json"), content);
    QVERIFY(lamp.startKept(file));
    // The options' levels, and a word of why.
    QVERIFY(lamp.play->waitFor(bytes(255)));
    QVERIFY2(lamp.play->waitForMessage("set aside as " + QFile::encodeName(lamp.state) + ".bad"),
        lamp.play->errors);
    QVERIFY2(lamp.play->errors.contains(why.toUtf8()), lamp.play->errors);
    QCOMPARE(lamp.ctl({"brightness", "50"}), 0);
    QVERIFY(lamp.stop());
    QFile aside(lamp.state + ".bad");
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    // A fresh state file took its place.
    QVERIFY(lamp.startKept(file));
    QVERIFY(lamp.play->waitFor(bytes(128)));
    QVERIFY(lamp.stop());
    QVERIFY2(!lamp.play->errors.contains("set aside"), lamp.play->errors);
}

void tst_State::whereTheStateIsKept_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("stateDirectory"); // STATE_DIRECTORY, under the test's folder
    QTest::addColumn<QString>("kept"); // where the file is, under the test's folder; none if empty
    QTest::newRow("by-hand") << QStringList {} << QString() << QString();
    QTest::newRow("systemd") << QStringList {} << "unit"
                             << "unit/state.json";
    QTest::newRow("systemd-no-state") << QStringList {"--no-state"} << "unit" << QString();
    QTest::newRow("named") << QStringList {"--state", "@/mine.json"} << "unit"
                           << "mine.json";
    QTest::newRow("user-default") << QStringList {"--state="} << QString()
                                  << "xdg/lamp-play/state.json";
}

void tst_State::whereTheStateIsKept()
{
    QFETCH(QStringList, options);
    QFETCH(QString, stateDirectory);
    QFETCH(QString, kept);
    const QString file = files->write(steady(255));
    QVERIFY(QDir(files->path()).mkpath(QStringLiteral("unit")));
    Restarts lamp(*files);
    lamp.variables.insert(QStringLiteral("XDG_STATE_HOME"), files->filePath(QStringLiteral("xdg")));
    // Empty is as unset, whatever the test's own environment holds.
    lamp.variables.insert(QStringLiteral("STATE_DIRECTORY"),
        stateDirectory.isEmpty() ? QString() : files->filePath(stateDirectory));
    for (QString &option : options)
        option.replace(u'@', files->path());
    QVERIFY(lamp.start(file, options));
    QCOMPARE(lamp.ctl({"brightness", "50"}), 0);
    QVERIFY(lamp.stop());

    QStringList found;
    QDirIterator each(
        files->path(), {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (each.hasNext())
        found.append(QDir(files->path()).relativeFilePath(each.next()));
    QCOMPARE(found, kept.isEmpty() ? QStringList() : QStringList {kept});
    if (kept.isEmpty())
        return;
    QVERIFY(lamp.start(file, options));
    QVERIFY(lamp.play->waitFor(bytes(128)));
    QVERIFY(lamp.stop());
}

QTEST_GUILESS_MAIN(tst_State)
#include "tst_state.moc"
