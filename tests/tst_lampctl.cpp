// SPDX-License-Identifier: MIT
// lamp-ctl as users run it: its status line, its command line, and the sockets it tries.
#include "StatusLine.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run lampCtl(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LAMP_CTL), arguments);
    Run run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// An environment in which no player listens anywhere lamp-ctl looks, unless the test puts one
// there.
QProcessEnvironment nowhere(const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LAMP_CONTROL"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + "/runtime");
    environment.insert(QStringLiteral("LAMP_CONTROL_DIR"), folder + "/lamps");
    return environment;
}

// A socket file that nobody listens on any more, as a player that was killed leaves it.
bool makeStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    qstrcpy(address.sun_path, name.constData());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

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
};

void TestLampCtl::humanLine_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("item of a list") << QByteArray(R"({"state":"playing","file":"/p/chaser.txt",
        "item":2,"items":3,"frame":4,"frames":12,"loops":16,"brightness":100,"gamma":1,
        "device":"/dev/ttyUSB0","link":"open"})")
                                    << "playing chaser.txt (item 2 of 3), frame 4 of 12, loop 17, "
                                       "brightness 100 %, /dev/ttyUSB0 open";
    QTest::newRow("one file, dimmed, gamma") << QByteArray(R"({"state":"paused",
        "file":"blink.txt","item":1,"items":1,"frame":1,"frames":2,"loops":0,"brightness":12.5,
        "gamma":2.2,"device":"/dev/ttyS0","link":"lost"})")
                                             << "paused blink.txt, frame 1 of 2, loop 1, "
                                                "brightness 12.5 %, gamma 2.2, /dev/ttyS0 lost";
    QTest::newRow("stopped: no frame on the lamp") << QByteArray(R"({"state":"stopped",
        "file":"/x/blink.txt","item":1,"items":1,"frame":0,"frames":2,"loops":3,"brightness":50,
        "gamma":1,"device":"/dev/ttyS0","link":"open"})")
                                                   << "stopped blink.txt, brightness 50 %, "
                                                      "/dev/ttyS0 open";
    QTest::newRow("nothing loaded yet") << QByteArray(R"({"state":"stopped","file":"","item":0,
        "items":0,"frame":0,"frames":0,"loops":0,"brightness":100,"gamma":1,
        "device":"/dev/ttyUSB0","link":"waiting"})")
                                        << "stopped, nothing loaded, brightness 100 %, "
                                           "/dev/ttyUSB0 waiting";
}

void TestLampCtl::humanLine()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, line);
    const QJsonDocument document = QJsonDocument::fromJson(status);
    QVERIFY(document.isObject());
    QCOMPARE(statusLine(document.object()), line);
    QJsonObject event = document.object();
    event.insert(QStringLiteral("event"), QStringLiteral("status"));
    QCOMPARE(eventLine(event), line);
}

void TestLampCtl::badCommandLine_data()
{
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
    QTest::newRow("lamp name a path")
        << QStringList {"--lamp", "../etc", "status"} << "--lamp takes the name";
    QTest::newRow("frames without watch")
        << QStringList {"--frames", "status"} << "--frames goes with watch";
    QTest::newRow("watch all") << QStringList {"--all", "watch"} << "watch follows one player";
    QTest::newRow("unknown option") << QStringList {"--loud", "status"} << "Unknown option 'loud'";
}

void TestLampCtl::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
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
    QTest::newRow("the usual places")
        << QStringList {"status"} << "" << QStringList {"runtime/lamp-play.sock", "lamps/control"};
    QTest::newRow("$LAMP_CONTROL first")
        << QStringList {"pause"} << "mine.sock"
        << QStringList {"mine.sock", "runtime/lamp-play.sock", "lamps/control"};
    QTest::newRow("--socket alone") << QStringList {"--socket", "FOLDER/other.sock", "status"}
                                    << "mine.sock" << QStringList {"other.sock"};
    QTest::newRow("--lamp") << QStringList {"--lamp", "window-left", "stop"} << ""
                            << QStringList {"lamps/window-left.control"};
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
    QCOMPARE(run.err.count(" ("), tried.size());
}

QTEST_GUILESS_MAIN(TestLampCtl)
#include "tst_lampctl.moc"
