// SPDX-License-Identifier: MIT
// lamp-ctl as users run it: its status line, its command line, and the sockets it tries.
#include "StatusLine.h"
#include "support/LampPlay.h"
#include "support/Ramp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How one run ended. `status` stays -1 when the run timed out or died of a signal, a value outside
// 0 to 255, so it cannot pass for an exit code. The statuses tested here are 0 for done, 1 for
// refused, 2 for a bad command line and 3 for no player or no proper answer.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// lamp-ctl (or the program at `ctl`) with these arguments, the event loop running meanwhile (for a
// server in the test); `asChild` runs in the child before it starts, as a user change.
Run lampCtl(const QStringList &arguments, const QProcessEnvironment &environment,
    const QString &ctl = QStringLiteral(LAMP_CTL), const std::function<void()> &asChild = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // The modifier runs in the child between fork and exec, so what it changes, such as the user,
    // holds for lamp-ctl alone and leaves the test process as it was.
    if (asChild)
        process.setChildProcessModifier(asChild);
    process.start(ctl, arguments);
    Run run;
    // The spy's wait() runs an event loop; QProcess::waitForFinished() would block this thread,
    // and a FakePlayer living in it could then neither accept nor answer lamp-ctl. A program that
    // cannot be started emits no finished(), so that run also ends here after 30 s with status -1.
    QSignalSpy ended(&process, &QProcess::finished);
    if (!ended.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // An exit code means something only after a normal exit; a crash is told as -1 instead.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// An environment in which no player listens anywhere lamp-ctl looks, unless the test puts one
// there.
QProcessEnvironment nowhere(const QString &folder)
{
    // Starts from the real environment so that search paths stay. LAMP_CONTROL is taken out
    // because a value from the shell running the tests would lead lamp-ctl to a player outside
    // them. The two folders are only named here, not made: a test that wants one makes it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LAMP_CONTROL"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + "/runtime");
    environment.insert(QStringLiteral("LAMP_CONTROL_DIR"), folder + "/lamps");
    return environment;
}

// A socket file that nobody listens on any more, as a player that was killed leaves it.
bool makeStaleSocket(const QString &path)
{
    // bind() makes the socket file and close() leaves it there. Since listen() is never called, a
    // later connect finds the file but is refused, which is a different failure from a path that
    // does not exist.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    // `sun_path` is a short fixed array (108 bytes on Linux) that must also hold the ending NUL,
    // so a name of 107 bytes fits and one of 108 is turned down.
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    qstrcpy(address.sun_path, name.constData());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A pattern of one frame with these levels, `ms` long: the player writes its three bytes again
// every `ms`.
QByteArray oneFrame(const char *levels, int ms = 20)
{
    // The levels are lines of binary digits. With kRed and 20 ms the text is "@20", "11111111",
    // "0", "0", each on its own line, which goes out as the bytes ff 00 00 every 20 ms.
    return QByteArray("@") + QByteArray::number(ms) + "\n" + levels + "\n";
}

// True only if the whole content was taken. The file is closed as the function returns, so the
// content has left Qt's buffer before the caller starts a process that reads it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// lamp-play on a pty with a control socket in a folder of the test's own, and lamp-ctl for it.
struct Steered
{
    // Declared first and so destroyed last: the folder holding the pattern and the socket outlives
    // the player object that uses them.
    QTemporaryDir folder;
    LampPlay player;
    QString socket;

    // `name` becomes both the socket's and the pattern's file name, so with the default the status
    // line speaks of "lamp.txt". The pattern is written before the player starts, as the player is
    // given its path. True comes only after the player's own "playing on" message, so that a
    // test's first command does not race its start-up.
    bool start(const QByteArray &pattern, const QString &name = QStringLiteral("lamp"),
        const QStringList &options = {})
    {
        socket = folder.filePath(name + QStringLiteral(".control"));
        const QString file = folder.filePath(name + QStringLiteral(".txt"));
        if (!folder.isValid() || !writeFile(file, pattern)
            || !player.start(options + QStringList {QStringLiteral("--control"), socket, file}))
            return false;
        return player.waitForMessage("playing on");
    }
    Run ctl(const QStringList &arguments)
    {
        // nowhere() takes LAMP_CONTROL out and this puts the player's own socket in. The arguments
        // a test passes are then just those it is about, with no --socket among them, and no other
        // player can answer.
        QProcessEnvironment environment = nowhere(folder.path());
        environment.insert(QStringLiteral("LAMP_CONTROL"), socket);
        return lampCtl(arguments, environment);
    }
    // lamp-ctl run as that user. lamp-ctl as built may lie where the user cannot reach it (a
    // build under /root, mode 0700, as in a fresh Debian root): a copy of it stands in the
    // folder, for a test that lets the user pass through.
    Run ctlAs(const passwd &user, const QStringList &arguments)
    {
        // The copy is made once for each folder and used again by later calls. Mode 0755 lets a
        // user who does not own it run it. If the copy fails, the default Run with status -1 goes
        // back, which no test takes for an answer.
        const QString ctl = folder.filePath(QStringLiteral("lamp-ctl"));
        if (!QFileInfo::exists(ctl)
            && (!QFile::copy(QStringLiteral(LAMP_CTL), ctl)
                || ::chmod(QFile::encodeName(ctl).constData(), 0755) != 0))
            return {};
        QProcessEnvironment environment = nowhere(folder.path());
        environment.insert(QStringLiteral("LAMP_CONTROL"), socket);
        // The ids are captured by value, for use in the child. The order matters: groups first,
        // then the group, then the user, because after setuid() the process is no longer root and
        // could not change its groups. A failed step ends the child with 126, a status no test
        // expects, and _exit() skips the exit handlers inherited from the test process.
        return lampCtl(arguments, environment, ctl, [uid = user.pw_uid, gid = user.pw_gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
    }
    // The bytes that come on the line until it is quiet for `quiet`.
    QByteArray next(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
    {
        return player.pty.read(quiet, limit);
    }
};

// Whether text holds a character a terminal would obey (C0 but the line ends, DEL, C1).
bool obeyable(const QString &text)
{
    // Tab and carriage return count too, since the line feed is the one control character let
    // through. The second range runs from DEL to the end of C1 and so takes in U+009B, which a
    // test below puts in a file name.
    return std::any_of(text.begin(), text.end(),
        [](QChar c) { return (c < u' ' && c != u'\n') || (c >= u'\x7f' && c <= u'\x9f'); });
}

// A socket that is no lamp-play: it answers each connection's first line as the test says.
struct FakePlayer
{
    QTemporaryDir folder;
    QLocalServer server;
    // Must be set before a client connects, since calling an empty std::function throws. It gets
    // the socket, and may keep it to write more later.
    std::function<void(QLocalSocket *)> answer;

    bool listen()
    {
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            // One newConnection() may stand for several waiting clients, so the queue is emptied
            // each time.
            while (QLocalSocket *client = server.nextPendingConnection())
                QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                    // readyRead() may come with only part of a line, hence canReadLine(). The
                    // request is never read out of the socket, so canReadLine() stays true from
                    // then on; without the "asked" mark, each further arrival of data would be
                    // answered again.
                    if (client->canReadLine() && !client->property("asked").toBool()) {
                        client->setProperty("asked", true);
                        answer(client);
                    }
                });
        });
        return folder.isValid() && server.listen(folder.filePath(QStringLiteral("control")));
    }
    // lamp-ctl with these arguments, run while the server serves.
    Run ctl(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = nowhere(folder.path());
        // The full name is the socket's path in the fixture's folder. The server answers from this
        // same thread, while lampCtl() runs its event loop.
        environment.insert(QStringLiteral("LAMP_CONTROL"), server.fullServerName());
        return lampCtl(arguments, environment);
    }
};

// A user of this box other than the test's, to run clients as; none when the test is not root.
std::optional<passwd> anotherUser()
{
    // Only root can take on another user's identity, so without root there is nobody to be. A
    // "nobody" with uid 0 would be root again and prove nothing, so it counts as none.
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd *user = ::getpwnam("nobody");
    if (!user || user->pw_uid == 0)
        return std::nullopt;
    // This copies the struct but not the strings it points to, which a later getpwnam() may
    // overwrite. The callers use only the numeric ids.
    return *user;
}

// The reply a client of that user gets to one line, sent on a raw socket.
QByteArray askAs(const passwd &user, const QString &socket, const QByteArray &line)
{
    // The identity is changed in a forked child because the test must stay root afterwards, and
    // the pipe brings the reply back. The child's exit codes 1, 2 and 3 tell which step failed,
    // but they are not looked at: a failure shows as an empty or cut reply.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const QByteArray path = QFile::encodeName(socket);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The same order as in ctlAs(): the groups have to go while the process is still root.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0
            || ::setuid(user.pw_uid) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed, so that the path copied in without its ending NUL is still terminated.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::write(fd, line.constData(), size_t(line.size())) != line.size())
            ::_exit(2);
        char byte = 0;
        // Reads byte by byte and stops at the line feed, which it does not pass on. Reading to the
        // end of the connection instead would wait for as long as the player keeps it open.
        while (::read(fd, &byte, 1) == 1 && byte != '\n')
            if (::write(pipe[1], &byte, 1) != 1)
                ::_exit(3);
        ::_exit(0);
    }
    ::close(pipe[1]);
    // The parent's write end is closed just above: while it stayed open, readAll() would never see
    // the end of the pipe. AutoCloseHandle closes the read end along with `reply`; if the fork or
    // the open failed, the other branch closes it.
    QFile reply;
    QByteArray got;
    if (child > 0 && reply.open(pipe[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        got = reply.readAll(); // ends when the child does; the player answers at once
    else
        ::close(pipe[0]);
    // Collects the ended child, so that it does not stay behind as a zombie.
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return got;
}

// Levels are binary: eight ones are 255. On the wire kRed is ff 00 00 and kGreen is 00 ff 00.
const QByteArray kRed = "11111111\n0\n0";
const QByteArray kGreen = "0\n11111111\n0";

} // namespace

// Tests of three kinds: humanLine() calls the formatting code directly, some run lamp-ctl against
// no player or a FakePlayer, and the others steer a real lamp-play through Steered. Each test
// makes the folders, sockets and players it needs, so none depends on what another left.
class TestLampCtl : public QObject
{
    Q_OBJECT

private slots:
    void humanLine_data();
    void humanLine();
    void badCommandLine_data();
    void badCommandLine();
    void noPlayerListens_data();
    void noPlayerListens();
    void answers_data();
    void answers();
    void pauseHoldsTheFrame();
    void stopSwitchesOffUntilResumed();
    void brightnessDimsTheBytes();
    void colourAndFadesReachTheLamp();
    void playSwitchesThePattern_data();
    void playSwitchesThePattern();
    void refusedPlayKeepsPlaying_data();
    void refusedPlayKeepsPlaying();
    void syncedPlayerLeavesTheItemToTheClock();
    void watchFollowsChanges();
    void everyLampOfTheBox();
    void namesAreShownNotObeyed();
    void answerOutOfTime();
    void anotherUsersPlayer();
    void outsiderIsToldWhatLetsIn_data();
    void outsiderIsToldWhatLetsIn();
    void answerOfWrongTypes_data();
    void answerOfWrongTypes();
};

void TestLampCtl::humanLine_data()
{
    // `status` holds a status object's members without "ok" or "event"; humanLine() adds one or
    // the other to make a reply and an event of the same row.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("line");
    // "loops" counts finished passes, so 16 is shown as loop 17, the one now running. The folder
    // is dropped from the file's name, the item is told because there are three, and a gamma of 1
    // goes unmentioned.
    QTest::newRow("item of a list") << QByteArray(R"({"state":"playing","file":"/p/chaser.txt",
        "item":2,"items":3,"frame":4,"frames":12,"loops":16,"cycle_ms":480,"brightness":100,"gamma":1,
        "device":"/dev/ttyUSB0","link":"open"})")
                                    << "playing chaser.txt (item 2 of 3), frame 4 of 12, loop 17, "
                                       "brightness 100 %, /dev/ttyUSB0 open";
    // With a single item its number is left out. A gamma other than 1 is told, after the
    // brightness.
    QTest::newRow("one file, dimmed, gamma") << QByteArray(R"({"state":"paused",
        "file":"blink.txt","item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":12.5,
        "gamma":2.2,"device":"/dev/ttyS0","link":"lost"})")
                                             << "paused blink.txt, frame 1 of 2, loop 1, "
                                                "brightness 12.5 %, gamma 2.2, /dev/ttyS0 lost";
    // Frame 0 means that no frame is on the lamp. The frame and the loop are then both left out,
    // even though "loops" is 3 here.
    QTest::newRow("stopped: no frame on the lamp") << QByteArray(R"({"state":"stopped",
        "file":"/x/blink.txt","item":1,"items":1,"frame":0,"frames":2,"loops":3,"cycle_ms":80,"brightness":50,
        "gamma":1,"device":"/dev/ttyS0","link":"open"})")
                                                   << "stopped blink.txt, brightness 50 %, "
                                                      "/dev/ttyS0 open";
    // As MQTT sets it, 128 of 255: shown as the nearest whole percent, a tenth as it is.
    QTest::newRow("brightness of 255ths") << QByteArray(R"({"state":"playing","file":"a.txt",
        "item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":50.19607843137255,
        "gamma":1,"device":"/dev/ttyS0","link":"open"})")
                                          << "playing a.txt, frame 1 of 2, loop 1, "
                                             "brightness 50 %, /dev/ttyS0 open";
    QTest::newRow("brightness of a third") << QByteArray(R"({"state":"playing","file":"a.txt",
        "item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":33.3333333333,
        "gamma":1,"device":"/dev/ttyS0","link":"open"})")
                                           << "playing a.txt, frame 1 of 2, loop 1, "
                                              "brightness 33 %, /dev/ttyS0 open";
    // With no source sending, the counts are still told. An empty "dropped" object gives 0.
    QTest::newRow("live, none sends") << QByteArray(R"({"state":"playing","file":"a.txt",
        "item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":100,
        "gamma":1,"device":"/dev/ttyS0","link":"open","live":{"mode":"held","sources":0,"taken":5,"dropped":{}}})")
                                      << "playing a.txt, frame 1 of 2, loop 1, "
                                         "brightness 100 %, /dev/ttyS0 open, live: held, no "
                                         "source sends, 5 packets taken, 0 dropped";
    // "dropped" is counted by reason and the line shows the sum: 2 short and 3 preview make 5. "of
    // 2 sources" stands there because there is more than the one described.
    QTest::newRow("live from an E1.31 source")
        << QByteArray(R"({"state":"playing","file":"a.txt",
        "item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":100,
        "gamma":1,"device":"/dev/ttyS0","link":"open","live":{"mode":"live","sources":2,
        "taken":1000,"dropped":{"short":2,"preview":3},
        "source":{"protocol":"e1.31","name":"desk","id":"c1d00000-0000-0000-0000-000000000001",
        "universe":7,"priority":150,"packets_per_second":44}}})")
        << "playing a.txt, frame 1 of 2, loop 1, "
           "brightness 100 %, /dev/ttyS0 open, live from "
           "\"desk\" (E1.31 universe 7, priority 150, CID "
           "c1d00000-0000-0000-0000-000000000001, 44 "
           "packets/s) of 2 sources, 1000 packets taken, 5 dropped";
    // An empty name falls back to the id, without quotes. The universe is called a port address
    // here, the priority is left out although the reply has one, and a single source gets no "of 1
    // sources".
    QTest::newRow("live from an Art-Net source") << QByteArray(R"({"state":"playing","file":"a.txt",
        "item":1,"items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":100,
        "gamma":1,"device":"/dev/ttyS0","link":"open","live":{"mode":"live","sources":1,
        "taken":7,"dropped":{},
        "source":{"protocol":"art-net","name":"","id":"192.168.1.5","universe":258,"priority":100,
        "packets_per_second":40}}})")
                                                 << "playing a.txt, frame 1 of 2, loop 1, "
                                                    "brightness 100 %, /dev/ttyS0 open, live from "
                                                    "192.168.1.5 (Art-Net port address 258, 40 "
                                                    "packets/s), 7 packets taken, 0 dropped";
    // An empty file name is told as nothing loaded, and the item, frame and loop go with it; the
    // brightness and the device are known without a pattern and stay.
    QTest::newRow("nothing loaded yet") << QByteArray(R"({"state":"stopped","file":"","item":0,
        "items":0,"frame":0,"frames":0,"loops":0,"cycle_ms":0,"brightness":100,"gamma":1,
        "device":"/dev/ttyUSB0","link":"waiting"})")
                                        << "stopped, nothing loaded, brightness 100 %, "
                                           "/dev/ttyUSB0 waiting";
    // The state is already "stopped", but frame 1 is still on the lamp while it fades, so the
    // frame and the loop are told. The brightness stays the one set, 100, and the 0 is the fade's
    // own target.
    QTest::newRow("fading out") << QByteArray(R"({"state":"stopped","file":"a.txt","item":1,
        "items":1,"frame":1,"frames":2,"loops":0,"cycle_ms":80,"brightness":100,"gamma":1,
        "device":"/dev/ttyS0","link":"open","fade":{"target":0,"left_ms":740,"crossfade":false}})")
                                << "stopped a.txt, frame 1 of 2, loop 1, brightness 100 %, fading "
                                   "to 0 %, 740 ms left, /dev/ttyS0 open";
    // A held colour comes right after the file. In a crossfade the target equals the brightness
    // set, 50 here, since it is the picture that changes and not the level.
    QTest::newRow("crossfading to a colour held")
        << QByteArray(R"({"state":"playing",
        "file":"a.txt","item":1,"items":1,"frame":2,"frames":2,"loops":0,"cycle_ms":80,
        "brightness":50,"gamma":2.2,"device":"/dev/ttyS0","link":"open","color":{"r":255,"g":128,
        "b":0},"fade":{"target":50,"left_ms":1,"crossfade":true}})")
        << "playing a.txt, color 255 128 0, frame 2 of 2, "
           "loop 1, brightness 50 %, gamma 2.2, "
           "crossfading to 50 %, 1 ms left, /dev/ttyS0 "
           "open";
}

void TestLampCtl::humanLine()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, line);
    const QJsonDocument document = QJsonDocument::fromJson(status);
    QVERIFY(document.isObject());
    // The decoder wants a whole reply, so the "ok" that the rows leave out is added.
    QJsonObject reply = document.object();
    reply.insert(QStringLiteral("ok"), true);
    const auto decoded = control::decodeReply(reply);
    // Decoding gives either the reply or a text saying why it is none; the text is what a failing
    // row prints.
    if (const QString *why = std::get_if<QString>(&decoded))
        QFAIL(qPrintable(*why));
    QCOMPARE(statusLine(std::get<control::Reply>(decoded).status), line);
    // Built afresh from the row and not from `reply`, so the event carries no "ok". Both ways must
    // end in the same line: what `watch` prints for a status is what `status` prints.
    QJsonObject event = document.object();
    event.insert(QStringLiteral("event"), QStringLiteral("status"));
    const auto read = control::decodeEvent(event);
    QVERIFY(std::holds_alternative<control::Event>(read));
    QCOMPARE(eventLine(std::get<control::Event>(read)), line);
}

void TestLampCtl::badCommandLine_data()
{
    // `why` needs only to be a part of the message, so a row can name just the words that tell its
    // cause from the others.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    QTest::newRow("no command") << QStringList {} << "name a command";
    QTest::newRow("unknown") << QStringList {"frob"} << "unknown command \"frob\"";
    QTest::newRow("play with nothing") << QStringList {"play"} << "play takes one or more files";
    QTest::newRow("pause with more") << QStringList {"pause", "now"} << "pause takes no argument";
    QTest::newRow("brightness no number")
        << QStringList {"brightness", "half"} << "brightness takes a number, not \"half\"";
    QTest::newRow("gamma without value") << QStringList {"gamma"} << "gamma takes one number";
    QTest::newRow("two choices") << QStringList {"--all", "--lamp", "a", "status"}
                                 << "--socket, --lamp and --all each name the players";
    // The name becomes part of a folder's name, lamp-play-NAME, so one with a slash in it is
    // turned down before any socket is looked for.
    QTest::newRow("lamp name a path")
        << QStringList {"--lamp", "../etc", "status"} << "--lamp takes the name";
    QTest::newRow("frames without watch")
        << QStringList {"--frames", "status"} << "--frames goes with watch";
    QTest::newRow("watch all") << QStringList {"--all", "watch"} << "watch follows one player";
    QTest::newRow("unknown option") << QStringList {"--loud", "status"} << "Unknown option 'loud'";
    QTest::newRow("unknown option after the command")
        << QStringList {"status", "--loud"} << "Unknown option 'loud'";
    QTest::newRow("option after the command without its value")
        << QStringList {"status", "--timeout"} << "Missing value after '--timeout'";
    // --frames takes no value, so the --all after it is still an option and clashes with --lamp.
    // This clash is reported, not the one between --all and watch.
    QTest::newRow("frames after watch, two choices after it") << QStringList {"watch", "--frames",
        "--all", "--lamp=a"} << "--socket, --lamp and --all each name the players";
    QTest::newRow("options before and after the command")
        << QStringList {"--lamp", "x", "play", "a.txt", "--all"} << "--socket, --lamp and --all";
    // The message ends with the command that was given, which each row adds.
    const QString fades = QStringLiteral(
        "--fade goes with play, resume, stop, next, previous, brightness and color, not with ");
    QTest::newRow("fade with pause") << QStringList {"--fade", "500", "pause"} << fades + "pause";
    QTest::newRow("fade with gamma after it")
        << QStringList {"gamma", "2", "--fade", "500"} << fades + "gamma";
    QTest::newRow("fade negative")
        << QStringList {"--fade=-5", "stop"} << "--fade: a fade lasts from 0 to 3600000 ms: -5";
    // One millisecond over the limit: an hour is 3600 s, or 3600000 ms.
    QTest::newRow("fade over an hour") << QStringList {"stop", "--fade", "3600001"}
                                       << "--fade: a fade lasts from 0 to 3600000 ms: 3600001";
    QTest::newRow("fade with a unit") << QStringList {"--fade", "2s", "stop"}
                                      << "--fade takes a number of milliseconds, not \"2s\"";
    QTest::newRow("fade without its value")
        << QStringList {"stop", "--fade"} << "Missing value after '--fade'";
    const QString colour
        = QStringLiteral("color takes three whole numbers from 0 to 255, red, green and blue");
    QTest::newRow("color of two") << QStringList {"color", "1", "2"} << colour;
    QTest::newRow("color of four") << QStringList {"color", "1", "2", "3", "4"} << colour;
    QTest::newRow("color above 255")
        << QStringList {"color", "1", "256", "3"} << colour + ", not \"256\"";
    // The -1 has to reach the command as a number, so the complaint is about the colour's range
    // and not about an unknown option "1".
    QTest::newRow("color negative")
        << QStringList {"color", "-1", "2", "3"} << colour + ", not \"-1\"";
    QTest::newRow("color a fraction")
        << QStringList {"color", "1", "2", "0.5"} << colour + ", not \"0.5\"";
    QTest::newRow("color a name") << QStringList {"color", "red", "0", "0"}
                                  << colour + ", not \"red\"";
}

void TestLampCtl::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Nothing listens in this environment, so a command line wrongly accepted would end with 3,
    // not 2. Status 2 therefore shows that lamp-ctl gave up on the arguments themselves.
    const Run run = lampCtl(arguments, nowhere(folder.path()));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.startsWith("lamp-ctl: ") && run.err.contains(why), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestLampCtl::noPlayerListens_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("tried"); // relative to the test's folder
    // These two come from nowhere(): the first lies in $XDG_RUNTIME_DIR, the second in
    // $LAMP_CONTROL_DIR under the name of the unit without an instance.
    QTest::newRow("the usual places") << QStringList {
        "status"} << "" << QStringList {"runtime/lamp-play.sock", "lamps/lamp-play/control"};
    QTest::newRow("$LAMP_CONTROL first")
        << QStringList {"pause"} << "mine.sock"
        << QStringList {"mine.sock", "runtime/lamp-play.sock", "lamps/lamp-play/control"};
    // The environment names mine.sock too, but an explicit --socket must leave it and the usual
    // places untried. FOLDER stands for the test's folder, which does not exist yet when the rows
    // are made.
    QTest::newRow("--socket alone") << QStringList {"--socket", "FOLDER/other.sock", "status"}
                                    << "mine.sock" << QStringList {"other.sock"};
    // --lamp looks in one place only, the folder made of "lamp-play-" and the name.
    QTest::newRow("--lamp") << QStringList {"--lamp", "window-left", "stop"} << ""
                            << QStringList {"lamps/lamp-play-window-left/control"};
}

// A player that has gone leaves its socket file behind; lamp-ctl says where it looked and ends
// with 3, the status for "no player", which scripts tell from a refusal.
void TestLampCtl::noPlayerListens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QFETCH(QStringList, tried);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // With both folders there and only the first socket made, the usual places fail in two ways: a
    // file that refuses the connection, and a path with nothing at it.
    QVERIFY(QDir(folder.path()).mkpath("runtime") && QDir(folder.path()).mkpath("lamps"));
    QVERIFY(makeStaleSocket(folder.filePath("runtime/lamp-play.sock")));
    QProcessEnvironment environment = nowhere(folder.path());
    if (!named.isEmpty())
        environment.insert(QStringLiteral("LAMP_CONTROL"), folder.filePath(named));
    arguments.replaceInStrings(QStringLiteral("FOLDER"), folder.path());
    const Run run = lampCtl(arguments, environment);
    QCOMPARE(run.status, 3);
    QVERIFY(run.out.isEmpty());
    for (const QString &path : tried)
        QVERIFY2(run.err.contains(folder.filePath(path) + " ("), qPrintable(run.err));
    QVERIFY2(run.err.startsWith("lamp-ctl: no lamp-play listens; tried"), qPrintable(run.err));
    // Each place tried is followed by its reason in brackets, so counting the opening brackets
    // shows that no place beyond the expected ones was tried.
    QCOMPARE(run.err.count(" ("), tried.size());
}

void TestLampCtl::answers_data()
{
    // Each row is one command sent to a fresh player that plays one red frame. An empty `out`
    // means that nothing may be printed, and an empty `err` that there is no complaint.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a part of the line lamp-ctl prints
    QTest::addColumn<QString>("err");
    QTest::newRow("status") << QStringList {"status"} << 0 << "playing lamp.txt, frame 1 of 1"
                            << "";
    QTest::newRow("json") << QStringList {"--json", "status"} << 0 << "\"state\":\"playing\""
                          << "";
    QTest::newRow("json after the command")
        << QStringList {"status", "--json"} << 0 << "\"state\":\"playing\""
        << "";
    // --timeout takes the 30 after it, which leaves 25 as the only argument of brightness.
    QTest::newRow("options after the command with values")
        << QStringList {"brightness", "--timeout", "30", "25", "--json"} << 0 << "\"brightness\":25"
        << "";
    QTest::newRow("pause") << QStringList {"pause"} << 0 << "paused lamp.txt"
                           << "";
    QTest::newRow("toggle") << QStringList {"toggle"} << 0 << "paused lamp.txt"
                            << "";
    QTest::newRow("resume while playing") << QStringList {"resume"} << 0 << "playing lamp.txt"
                                          << "";
    // The brightness following the file directly shows that no frame is told, as the lamp is off.
    QTest::newRow("stop") << QStringList {"stop"} << 0 << "stopped lamp.txt, brightness 100 %"
                          << "";
    QTest::newRow("brightness") << QStringList {"brightness", "25"} << 0 << "brightness 25 %"
                                << "";
    QTest::newRow("gamma") << QStringList {"gamma", "2.2"} << 0 << "gamma 2.2"
                           << "";
    QTest::newRow("next of one item") << QStringList {"next"} << 0 << "playing lamp.txt"
                                      << "";
    QTest::newRow("brightness too high") << QStringList {"brightness", "200"} << 1 << ""
                                         << "lamp-ctl: ";
    QTest::newRow("gamma too low") << QStringList {"gamma", "0"} << 1 << ""
                                   << "lamp-ctl: ";
    // With --json a refusal comes out twice: the reply on standard output for a script, and the
    // message on standard error. The -1 is taken as the value here, not as an option.
    QTest::newRow("json refusal") << QStringList {"--json", "brightness", "-1"} << 1
                                  << "\"ok\":false"
                                  << "lamp-ctl: ";
    // A minute is long enough for the fade to be still running when the player answers. The
    // expected text stops before the time left, which differs from run to run.
    QTest::newRow("stop with a fade")
        << QStringList {"--fade", "60000", "stop"} << 0 << "brightness 100 %, fading to 0 %, "
        << "";
    QTest::newRow("fade after the command") << QStringList {"brightness", "50", "--fade", "60000"}
                                            << 0 << "brightness 50 %, fading to 50 %, "
                                            << "";
    // The device following the brightness directly shows that no fade is told.
    QTest::newRow("fade 0 is a cut")
        << QStringList {"--fade", "0", "stop"} << 0 << "stopped lamp.txt, brightness 100 %, /dev/"
        << "";
    // QJsonObject keeps its members sorted by name, so "crossfade" comes before "left_ms", and the
    // text can stop just before the changing number.
    QTest::newRow("json fade") << QStringList {"--json", "--fade", "60000", "stop"} << 0
                               << "\"fade\":{\"crossfade\":false,\"left_ms\":"
                               << "";
    QTest::newRow("color") << QStringList {"color", "0", "128", "255"} << 0
                           << "playing lamp.txt, color 0 128 255, frame 1 of 1"
                           << "";
    QTest::newRow("color with a fade") << QStringList {"--fade", "60000", "color", "0", "0", "9"}
                                       << 0 << "brightness 100 %, crossfading to 100 %, "
                                       << "";
}

// Each command's answer, as the player gives it, in the line lamp-ctl prints and its status.
void TestLampCtl::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 20)));
    // Waits for red on the line before asking, so that there is a frame 1 on the lamp for the
    // status to tell.
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    const Run run = lamp.ctl(arguments);
    QVERIFY2(run.status == status, qPrintable(run.err));
    QVERIFY2(run.out.contains(out), qPrintable(run.out));
    // An empty `err` is checked on its own, because every text starts with the empty string and
    // startsWith() would then accept any complaint.
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
    // Exactly one line for an answer, also in JSON, so that a script can read it line by line.
    QCOMPARE(run.out.count('\n'), out.isEmpty() ? 0 : 1);
}

// While paused nothing reaches the line; resumed, the frames come again.
void TestLampCtl::pauseHoldsTheFrame()
{
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 10)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00\xff\x00\x00"));
    QCOMPARE(lamp.ctl({"pause"}).status, 0);
    // Bytes written before the pause may still be in the pty. Once they are read off, half a
    // second of silence means something: at 10 ms a frame, a playing lamp would have sent about
    // 50.
    lamp.next(50ms, 1000ms); // what was on its way
    QCOMPARE(lamp.next(500ms, 500ms), QByteArray());
    QCOMPARE(lamp.ctl({"resume"}).status, 0);
    QVERIFY(lamp.player.waitFor("\xff\x00\x00\xff\x00\x00"));
}

void TestLampCtl::stopSwitchesOffUntilResumed()
{
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 10)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    QCOMPARE(lamp.ctl({"stop"}).status, 0);
    const QByteArray last = lamp.next(200ms, 2000ms);
    // A red frame ends in only two zeros, so three at the end prove that a frame with all channels
    // off came last. What was read before the stop and after it is joined, so that the ending is
    // judged on the whole.
    QVERIFY2(QByteArray(lamp.player.wire + last).endsWith(QByteArray(3, '\0')), last.toHex());
    QCOMPARE(lamp.next(500ms, 500ms), QByteArray());
    QCOMPARE(lamp.ctl({"resume"}).status, 0);
    QVERIFY(lamp.player.waitFor("\xff\x00\x00\xff\x00\x00"));
}

void TestLampCtl::brightnessDimsTheBytes()
{
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 10)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    QCOMPARE(lamp.ctl({"brightness", "50"}).status, 0);
    // Half of 255 is 127.5, which goes out as 128, or 0x80; the channels at 0 stay at 0.
    QVERIFY(lamp.player.waitFor("\x80\x00\x00\x80\x00\x00"));
}

// A colour holds until a play; a stop with --fade takes the lamp down level by level.
void TestLampCtl::colourAndFadesReachTheLamp()
{
    Steered lamp;
    // One frame held for 10 s: within a fade no frame of the pattern's own comes.
    QVERIFY(lamp.start(oneFrame(kRed, 10000)));
    // The test follows the lamp from red to blue, back to red, and then down to off; `red` serves
    // as the frame waited for and as the start of the fade.
    const Frame red {255, 0, 0};
    QVERIFY(lamp.player.waitFor(wireOf(red)));
    const Run colour = lamp.ctl({"color", "0", "0", "255"});
    QVERIFY2(colour.status == 0, qPrintable(colour.err));
    QVERIFY2(colour.out.startsWith("playing lamp.txt, color 0 0 255, "), qPrintable(colour.out));
    QVERIFY(lamp.player.waitFor(wireOf({0, 0, 255})));
    const Run play = lamp.ctl({"play", lamp.folder.filePath("lamp.txt")});
    QVERIFY2(play.status == 0, qPrintable(play.err));
    QVERIFY2(!play.out.contains("color"), qPrintable(play.out));
    // Looks for blue and red as one run of bytes, because red alone was on the line before the
    // colour came. Together they show that the play gave the pattern back.
    QVERIFY(lamp.player.waitFor(wireOf({0, 0, 255}) + wireOf(red)));
    const Run stop = lamp.ctl({"stop", "--fade", "1000"});
    QVERIFY2(stop.status == 0, qPrintable(stop.err));
    QVERIFY2(stop.out.contains("fading to 0 %"), qPrintable(stop.out));
    // Red at level 1 followed directly by off: the last step of the fade. The length is given
    // because the text holds NULs, at the first of which a plain C string would end.
    QVERIFY(lamp.player.waitFor(QByteArray("\x01\0\0\0\0\0", 6)));
    // Cuts away what came before the fade, so that the ramp is judged from full red down to off.
    // rampFault() gives an empty text for a good ramp, and otherwise the text the failure prints.
    const QByteArray end = lamp.player.wire.mid(frameIndex(lamp.player.wire, red, true));
    QVERIFY2(
        rampFault(end, red, {0, 0, 0}, 8).isEmpty(), qPrintable(rampFault(end, red, {0, 0, 0}, 8)));
}

void TestLampCtl::playSwitchesThePattern_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // what it plays
    QTest::newRow("a file") << QStringList {"play", "green.txt"} << "green.txt";
    // A single dash does not keep a word after play from being a file, while a name with two
    // dashes needs the "--" of the next row before it.
    QTest::newRow("one dash") << QStringList {"play", "-green.txt"} << "-green.txt";
    QTest::newRow("two dashes after --")
        << QStringList {"play", "--", "--green.txt"} << "--green.txt";
    // The --timeout before the "--" still works as an option; the --json after it is a file's
    // name, so the answer is the plain line and not JSON.
    QTest::newRow("an option before --")
        << QStringList {"play", "--timeout", "30", "--", "--json"} << "--json";
}

void TestLampCtl::playSwitchesThePattern()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 10)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    // Relative to lamp-ctl's folder, not the player's.
    QVERIFY(writeFile(lamp.folder.filePath(file), oneFrame(kGreen, 10)));
    // Not lamp.ctl(), because the working folder has to be set for the relative name. Blocking in
    // waitForFinished() does no harm here, as the player is a process of its own.
    QProcess ctl;
    QProcessEnvironment environment = nowhere(lamp.folder.path());
    environment.insert(QStringLiteral("LAMP_CONTROL"), lamp.socket);
    ctl.setProcessEnvironment(environment);
    ctl.setWorkingDirectory(lamp.folder.path());
    ctl.start(QStringLiteral(LAMP_CTL), arguments);
    QVERIFY(ctl.waitForFinished(10000));
    QVERIFY2(ctl.exitCode() == 0, ctl.readAllStandardError().constData());
    QVERIFY(ctl.readAllStandardOutput().startsWith("playing " + file.toUtf8() + ", "));
    QVERIFY(lamp.player.waitFor("\x00\xff\x00\x00\xff\x00"));
    // Asks once more, so that the new file is shown to be what the player holds and not just what
    // the answer to play said.
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing " + file + ", "));
}

void TestLampCtl::refusedPlayKeepsPlaying_data()
{
    QTest::addColumn<QString>("name"); // in the test's folder
    QTest::addColumn<QString>("why");
    QTest::newRow("missing") << "missing.txt"
                             << "no such file";
    QTest::newRow("a-loop") << "loop.txt"
                            << "cannot be looked up";
    QTest::newRow("a-folder") << "folder.txt"
                              << "not a normal file (a folder, a device or a hidden file)";
}

// The refusal names the file, once: the user of lamp-ctl does not see the player's journal.
void TestLampCtl::refusedPlayKeepsPlaying()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 10)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    // A link that points to itself: following it never reaches a file, so the lookup fails with
    // another error than for a missing one. It and the folder are made for every row, and each row
    // plays just one of the names.
    QVERIFY(QFile::link(QStringLiteral("loop.txt"), lamp.folder.filePath("loop.txt")));
    QVERIFY(QDir(lamp.folder.path()).mkdir("folder.txt"));
    const QString path = lamp.folder.filePath(name);
    const Run run = lamp.ctl({"play", path});
    QCOMPARE(run.status, 1);
    // The whole of standard error is compared, so a path told twice or a second line would fail
    // the test.
    QCOMPARE(run.err, QStringLiteral("lamp-ctl: %1: %2\n").arg(path, why));
    // Forgets the red frames from before the refusal, so that those waited for next must have been
    // read after it.
    lamp.player.wire.clear();
    QVERIFY(lamp.player.waitFor("\xff\x00\x00\xff\x00\x00"));
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing lamp.txt"));
}

// A player on the clock plays a list as one cycle, and the clock, not a command, says which item
// plays.
void TestLampCtl::syncedPlayerLeavesTheItemToTheClock()
{
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 60'000), QStringLiteral("lamp"), {"--sync"}));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    QVERIFY(writeFile(lamp.folder.filePath("green.txt"), oneFrame(kGreen, 60'000)));
    const QString green = lamp.folder.filePath("green.txt");
    // The same file twice: whichever item the clock picks, the lamp is green and the status names
    // green.txt. The item's number is left open in the check below for the same reason.
    QCOMPARE(lamp.ctl({"play", green, green}).status, 0);
    QVERIFY(lamp.player.waitFor("\x00\xff\x00"));
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing green.txt (item "));
    const Run next = lamp.ctl({"next"});
    // A refusal, status 1: the player was reached and answered, so this is not the 3 of a missing
    // one.
    QCOMPARE(next.status, 1);
    QVERIFY2(next.err.contains("the clock says which item plays"), qPrintable(next.err));
}

// watch prints a line for each change another client makes, until the player ends.
void TestLampCtl::watchFollowsChanges()
{
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 50)));
    // Started directly and left running while lamp.ctl() acts as the other client; lampCtl() would
    // wait for it to end.
    QProcess watch;
    QProcessEnvironment environment = nowhere(lamp.folder.path());
    environment.insert(QStringLiteral("LAMP_CONTROL"), lamp.socket);
    watch.setProcessEnvironment(environment);
    watch.start(QStringLiteral(LAMP_CTL), {"watch"});
    QVERIFY(watch.waitForStarted());
    QByteArray seen;
    // Output is gathered in `seen` and never cleared, so a line that came early or in pieces is
    // still found. Reading in steps of 50 ms lets the loop look at its 10 s limit even when
    // nothing arrives.
    const auto waitForLine = [&](const QByteArray &text) {
        const QDeadlineTimer deadline(10s);
        while (!seen.contains(text) && !deadline.hasExpired()) {
            watch.waitForReadyRead(50);
            seen += watch.readAllStandardOutput();
        }
        return seen.contains(text);
    };
    QVERIFY(waitForLine("playing lamp.txt"));
    QCOMPARE(lamp.ctl({"pause"}).status, 0);
    // The line feed in front asks for a line of its own after the first one, which said "playing".
    QVERIFY2(waitForLine("\npaused lamp.txt"), seen);
    QCOMPARE(lamp.ctl({"brightness", "40"}).status, 0);
    QVERIFY2(waitForLine("brightness 40 %"), seen);
    lamp.player.process.terminate();
    QVERIFY(lamp.player.finish());
    QVERIFY(watch.waitForFinished(10000));
    // The player going away ends a watch with 3, the status for no player, and not with success.
    QCOMPARE(watch.exitCode(), 3);
}

// Two instances of the template unit, as systemd starts them, found by name and all together.
void TestLampCtl::everyLampOfTheBox()
{
    Steered left;
    QVERIFY(left.start(oneFrame(kRed, 20), QStringLiteral("window-left")));
    Steered right;
    QVERIFY(right.start(oneFrame(kGreen, 20), QStringLiteral("window-right")));
    QTemporaryDir box;
    QVERIFY(box.isValid());
    // Each instance's socket in its runtime folder, as systemd makes them.
    for (const auto *lamp : {&left, &right}) {
        // A socket named window-left.control gives the folder lamp-play-window-left, the form that
        // --lamp and --all look for. The link in it leads to the real socket in the player's own
        // folder.
        const QString unit = "lamp-play-" + QFileInfo(lamp->socket).completeBaseName();
        QVERIFY(QDir(box.path()).mkdir(unit));
        QVERIFY(QFile::link(lamp->socket, box.filePath(unit + "/control")));
    }
    QProcessEnvironment environment = nowhere(box.path());
    // Replaces the folder set by nowhere(), which would be "lamps" inside the box, with the box
    // itself, where the two units stand.
    environment.insert(QStringLiteral("LAMP_CONTROL_DIR"), box.path());

    const Run all = lampCtl({"--all", "status"}, environment);
    QCOMPARE(all.status, 0);
    const QStringList lines = all.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The lines come in the order of the names, and each starts with its lamp's name, which the
    // answer of a single player lacks.
    QVERIFY2(lines[0].startsWith("window-left: playing window-left.txt"), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("window-right: playing window-right.txt"), qPrintable(lines[1]));

    QCOMPARE(lampCtl({"--lamp", "window-right", "pause"}, environment).status, 0);
    // Asked one by one after the pause, the two show that --lamp reached only the lamp it named.
    QVERIFY(lampCtl({"--lamp", "window-left", "status"}, environment).out.startsWith("playing"));
    QVERIFY(lampCtl({"--lamp", "window-right", "status"}, environment).out.startsWith("paused"));
    QCOMPARE(lampCtl({"--lamp", "window-middle", "status"}, environment).status, 3);

    // One killed, its socket left behind: the others still answer, and the status says one did
    // not. (A player that ends in order takes its socket along, and is no longer listed.)
    right.player.process.kill();
    QVERIFY(right.player.finish());
    const Run partly = lampCtl({"--all", "status"}, environment);
    // One lamp not reached is enough for 3, although the other's line is still printed on standard
    // output.
    QCOMPARE(partly.status, 3);
    QVERIFY(partly.out.startsWith("window-left: playing"));
    QVERIFY2(partly.err.contains("window-right: "), qPrintable(partly.err));
}

// A file named to set the terminal's title and clear its screen reaches lamp-ctl's lines and
// lamp-play's journal with its control characters shown, and the JSON stays the file's name.
void TestLampCtl::namesAreShownNotObeyed()
{
    // ESC ] 0 ; up to BEL is the sequence that sets a window's title, and U+009B is the
    // one-character form of ESC [, so that with 2J it clears the screen. It is expected as \x9b,
    // by its code point, not by its two UTF-8 bytes.
    const QString name = QStringLiteral("\x1b]0;title\x07\u009b2J");
    const QString shown = QStringLiteral("\\x1b]0;title\\x07\\x9b2J");
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 20), name));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));

    const Run status = lamp.ctl({"status"});
    QCOMPARE(status.status, 0);
    QVERIFY2(status.out.startsWith("playing " + shown + ".txt, "), status.out.toUtf8().toHex());
    QVERIFY(!obeyable(status.out));
    const Run json = lamp.ctl({"--json", "status"});
    QCOMPARE(json.status, 0);
    // JSON itself demands escapes only below U+0020, so U+009B could lawfully stand there as it
    // is. The printed text must be free of it all the same, while parsing it gives back the exact
    // name, as the check below shows.
    QVERIFY2(!obeyable(json.out), json.out.toUtf8().toHex());
    const QJsonObject reply = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(QFileInfo(reply.value("file").toString()).fileName(), name + ".txt");

    // A file of that name that cannot be played: the player says so in its journal.
    const Run refused = lamp.ctl({"play", lamp.folder.filePath(name + "-missing.txt")});
    QCOMPARE(refused.status, 1);
    QVERIFY(!obeyable(refused.err));
    // Waits for the line that ends in the name of the file being played; both this message and the
    // refusal must show the name in its escaped form.
    QVERIFY(lamp.player.waitForMessage(shown.toUtf8() + ".txt\n"));
    QVERIFY2(lamp.player.errors.contains("cannot play"), lamp.player.errors.toHex());
    QVERIFY2(
        lamp.player.errors.contains(shown.toUtf8() + "-missing.txt"), lamp.player.errors.toHex());
    QVERIFY(!obeyable(QString::fromUtf8(lamp.player.errors)));
}

// A server that sends a byte now and then and never a line end holds lamp-ctl no longer than
// its --timeout, all of the answer's bytes together.
void TestLampCtl::answerOutOfTime()
{
    FakePlayer fake;
    QTimer trickle;
    // Becomes null when the socket is deleted, which may happen once lamp-ctl has hung up while
    // the timer is still running.
    QPointer<QLocalSocket> asking;
    fake.answer = [&](QLocalSocket *client) {
        // The reply breaks off inside a string, so each "a" sent later is a legal continuation and
        // the line stays unfinished, never wrong.
        client->write(R"({"id":1,"ok":true,"state":")");
        asking = client;
        trickle.start(100ms);
    };
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (asking)
            asking->write("a");
    });
    QVERIFY(fake.listen());
    // A byte comes every 100 ms, about 15 within the 1.5 s. If each byte started the wait anew it
    // would never run out, so the message shows that the limit is for the answer as a whole.
    const Run run = fake.ctl({"--timeout", "1.5", "status"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err == "lamp-ctl: no whole answer within 1.5 s\n", qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestLampCtl::answerOfWrongTypes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answer"); // after the reply's "id" and "ok"
    QTest::addColumn<QString>("member"); // named in the message

    // A status with every member right and no braces: the test puts the opening brace and the id
    // in front and the closing brace behind. Each row spoils one member of it or adds a wrong one.
    const QByteArray good = R"("state":"playing","file":"/p/a.txt","item":1,"items":1,)"
                            R"("frame":1,"frames":2,"loops":0,"cycle_ms":40,"brightness":100,)"
                            R"("gamma":1,"device":"/dev/ttyS0","link":"open")";
    // replace() changes every place where `from` stands, so it has to occur only once in `good`.
    // "frame":1 does, because the closing quote keeps it from matching "frames".
    const auto with
        = [&good](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
    const QStringList status {"status"};
    QTest::newRow("ok-a-string") << status << R"("ok":"yes",)" + good << "ok";
    QTest::newRow("state-a-number")
        << status << R"("ok":true,)" + with(R"("playing")", "3") << "state";
    QTest::newRow("state-unknown")
        << status << R"("ok":true,)" + with(R"("playing")", R"("dancing")") << "state";
    QTest::newRow("file-a-list") << status << R"("ok":true,)" + with(R"("/p/a.txt")", "[]")
                                 << "file";
    QTest::newRow("frame-a-string")
        << status << R"("ok":true,)" + with(R"("frame":1)", R"("frame":"1")") << "frame";
    QTest::newRow("items-negative")
        << status << R"("ok":true,)" + with(R"("items":1)", R"("items":-1)") << "items";
    QTest::newRow("loops-a-fraction")
        << status << R"("ok":true,)" + with(R"("loops":0)", R"("loops":0.5)") << "loops";
    // With --json too, nothing of the spoiled reply may be printed.
    QTest::newRow("brightness-null") << QStringList {"--json", "brightness", "50"}
                                     << R"("ok":true,)" + with("100", "null") << "brightness";
    // A member that is not there is reported just like one of the wrong type.
    QTest::newRow("link-missing") << status << R"("ok":true,)" + with(R"(,"link":"open")", "")
                                  << "link";
    QTest::newRow("error-a-number")
        << QStringList {"pause"} << QByteArray(R"("ok":false,"error":7)") << "error";
    // Two lines: the good reply, closed in the row itself, and then an event, whose closing brace
    // the test adds.
    QTest::newRow("event-frame-a-string")
        << QStringList {"watch"}
        << R"("ok":true,)" + good + "}\n" + R"({"event":"frame","frame":"x")"
        << "frame";
    QTest::newRow("event-unknown")
        << QStringList {"watch"} << R"("ok":true,)" + good + "}\n" + R"({"event":"dance")"
        << "event";
}

// A reply whose members are not of lamp-play's types is no answer: lamp-ctl says so and ends
// with 3, printing nothing as a status.
void TestLampCtl::answerOfWrongTypes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answer);
    QFETCH(QString, member);
    FakePlayer fake;
    fake.answer = [&answer](QLocalSocket *client) {
        // Written at once with its line feed, so that lamp-ctl fails on what the answer says and
        // not on its time limit.
        client->write(R"({"id":1,)" + answer + "}\n");
        client->flush();
    };
    QVERIFY(fake.listen());
    const Run run = fake.ctl(arguments);
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err
            == QStringLiteral("lamp-ctl: the answer's \"%1\" is not as lamp-play sends it\n")
                   .arg(member),
        qPrintable(run.err));
    // A watch prints the reply, which was good, and not the event that was not.
    QCOMPARE(run.out.count('\n'), arguments.contains("watch") ? 1 : 0);
}

// A player run by root, steered by another user: that user's client names no file for the
// player to open (and learns nothing of one), and plays what it can open itself.
void TestLampCtl::anotherUsersPlayer()
{
    const std::optional<passwd> user = anotherUser();
    if (!user)
        QSKIP("needs root, and a user \"nobody\" to run clients as");
    // The client drops its extra groups but keeps this one as its own, so naming it in
    // --control-group below is what lets the client connect at all.
    const group *theirs = ::getgrgid(user->pw_gid);
    QVERIFY(theirs);
    Steered lamp;
    // The folder is theirs to pass through, not to list; its files are root's.
    QVERIFY(::chmod(QFile::encodeName(lamp.folder.path()).constData(), 0711) == 0);
    const QString secret = lamp.folder.filePath("secret.txt");
    // No other pattern in this test has a level of 0x55, so a single such byte on the line would
    // show that the file was played.
    QVERIFY(writeFile(secret, oneFrame("01010101\n01010101\n01010101", 10))); // 0x55 each
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
    const QString shared = lamp.folder.filePath("blue.txt");
    QVERIFY(writeFile(shared, oneFrame("0\n0\n11111111", 10)));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0644) == 0);
    QVERIFY(lamp.start(oneFrame(kRed, 10), QStringLiteral("lamp"),
        {QStringLiteral("--control-group"), QString::fromLocal8Bit(theirs->gr_name)}));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));

    // A bare path: refused with the reason, the same for a file that is there and one that is
    // not.
    const auto bare = [&](const QString &path) {
        // Sent without lamp-ctl, which would open the file itself and hand it over. Here the
        // player gets nothing but a path.
        return askAs(
            *user, lamp.socket, R"({"command":"play","id":1,"file":")" + path.toUtf8() + "\"}\n");
    };
    const QByteArray there = bare(secret);
    QVERIFY2(there.contains(R"("ok":false)") && there.contains("runs as another user"), there);
    // The replies are compared whole: a difference of any kind would tell the client whether the
    // file exists.
    QCOMPARE(bare(lamp.folder.filePath("missing.txt")), there);
    QCOMPARE(bare(QStringLiteral("/etc/shadow")), there);

    const auto ctlAs = [&](const QStringList &arguments) { return lamp.ctlAs(*user, arguments); };
    // A file it cannot open is not played.
    const Run refused = ctlAs({"play", secret});
    QCOMPARE(refused.status, 1);
    // The error is that of opening the file as this user, so lamp-ctl reports it by name, unlike
    // the player's answer to a bare path.
    QVERIFY2(refused.err.contains("secret.txt: Permission denied"), qPrintable(refused.err));
    lamp.player.wire.clear();
    QVERIFY(lamp.player.waitFor("\xff\x00\x00\xff\x00\x00"));
    QVERIFY(!lamp.player.wire.contains('\x55'));
    // lamp.ctl() runs as root, the player's own user, and confirms that the refused play changed
    // nothing.
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing lamp.txt"));
    // A file it can open plays, read from what it handed over.
    const Run played = ctlAs({"play", shared});
    QVERIFY2(played.status == 0, qPrintable(played.err));
    QVERIFY2(played.out.startsWith("playing blue.txt"), qPrintable(played.out));
    QVERIFY(lamp.player.waitFor("\x00\x00\xff\x00\x00\xff"));
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing blue.txt"));
}

namespace {
// Why the user cannot reach the socket: its folder may not be entered, or it belongs to a group
// the user is not in, which has either a name or only a number on this box.
enum class Outside { ClosedFolder, NamedGroup, NamelessGroup };
}

void TestLampCtl::outsiderIsToldWhatLetsIn_data()
{
    QTest::addColumn<Outside>("outside");
    // GROUP is filled in by the test, which alone knows the group the player runs with; the
    // folder's row has none.
    QTest::addColumn<QString>("told"); // after "lamp-ctl: permission denied: the socket PATH "
    QTest::newRow("folder-closed")
        << Outside::ClosedFolder << "is in a folder this user may not enter";
    QTest::newRow("group-named") << Outside::NamedGroup
                                 << "is for the group GROUP; join it (then log in again)";
    QTest::newRow("group-nameless")
        << Outside::NamelessGroup << "is for the group GROUP; join it (then log in again)";
}

// A user outside the socket's group is told so, and what lets it in, rather than that no player
// listens; the status is still that of no player reached.
void TestLampCtl::outsiderIsToldWhatLetsIn()
{
    QFETCH(Outside, outside);
    QFETCH(QString, told);
    const std::optional<passwd> user = anotherUser();
    if (!user)
        QSKIP("needs root, and a user \"nobody\" to run clients as");
    Steered lamp;
    QVERIFY(lamp.start(oneFrame(kRed, 20)));
    QVERIFY(lamp.player.waitFor("\xff\x00\x00"));
    // Others may pass through the test's folder, so that what stops them is the obstacle under
    // test: the socket's group, or the closed folder inside.
    QVERIFY(::chmod(QFile::encodeName(lamp.folder.path()).constData(), 0711) == 0);
    if (outside == Outside::ClosedFolder) {
        // The same socket, reached through a folder only its owner may enter.
        const QString closed = lamp.folder.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkdir(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A hard link is another name for the same socket, so the player answers there as well.
        // `lamp.socket` then moves to it, and both ctl() and ctlAs() use the new path.
        QVERIFY(::link(QFile::encodeName(lamp.socket).constData(),
                    QFile::encodeName(closed + "/control").constData())
            == 0);
        lamp.socket = closed + "/control";
    }
    const QByteArray socket = QFile::encodeName(lamp.socket);
    // The player's own group, which the user (its groups cleared) is not in.
    gid_t gid = ::getegid();
    if (outside == Outside::NamelessGroup) {
        // Takes the first number from 64000 that no group has, and stops at 65000 so that the loop
        // ends in any case; the check after it makes sure that a free one was found.
        gid = 64000;
        while (::getgrgid(gid) && gid < 65000)
            ++gid;
        QVERIFY(!::getgrgid(gid));
        // A uid of -1 leaves the owner as it is and changes only the group.
        QVERIFY(::chown(socket.constData(), uid_t(-1), gid) == 0);
    }
    // If the user's own group were the socket's, the user would be let in and there would be
    // nothing to tell.
    QVERIFY(gid != user->pw_gid);
    const group *named = ::getgrgid(gid);
    // A group without an entry has no name to show, so its number is expected, as in "the group
    // 64000".
    told.replace(QStringLiteral("GROUP"),
        named ? QString::fromLocal8Bit(named->gr_name) : QString::number(gid));
    // Once as the only socket named, once among the usual ones, where the others are not there.
    for (const QStringList &arguments :
        {QStringList {"--socket", lamp.socket, "status"}, QStringList {"status"}}) {
        // The second run has no --socket, but ctlAs() names the same path in LAMP_CONTROL. The
        // denial must then be told alone, with the usual places that have no socket left out.
        const Run run = lamp.ctlAs(*user, arguments);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.err,
            QStringLiteral("lamp-ctl: permission denied: the socket %1 %2\n")
                .arg(lamp.socket, told));
        QVERIFY(run.out.isEmpty());
    }
    // Root still gets an answer at the same path, so the denials came from the permissions and not
    // from a player that had gone.
    QVERIFY(lamp.ctl({"status"}).out.startsWith("playing lamp.txt"));
}

// Gives the tests a QCoreApplication, whose event loop the spies, timers and the fake server need,
// and asks for no display.
QTEST_GUILESS_MAIN(TestLampCtl)
#include "tst_lampctl.moc"
