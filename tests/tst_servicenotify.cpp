// SPDX-License-Identifier: MIT
// lamp-play started as systemd starts a unit of Type=notify with WatchdogSec=: what it tells the
// socket NOTIFY_SOCKET names, here a socket of the test's own. Ready only once its control
// socket listens and its port is open or waited for; alive while its event loop turns, and
// silent while it is stopped.
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/Processes.h"
#include "support/StableName.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Slow frames: nothing on the line needs reading while the test listens.
const QByteArray kSlow = "@500\n1\n1\n1\n";

// The datagram socket systemd listens on for a unit's messages.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isValid() const { return bound; }

    // The next message, its lines split; empty when none came within `limit`.
    QList<QByteArray> next(std::chrono::milliseconds limit = 30s)
    {
        pollfd ready {fd, POLLIN, 0};
        if (::poll(&ready, 1, int(limit.count())) <= 0)
            return {};
        char message[4096];
        const ssize_t size = ::recv(fd, message, sizeof message, MSG_DONTWAIT);
        return size > 0 ? QByteArray(message, size).split('\n') : QList<QByteArray>();
    }
    // The next message that holds `line`, passing over others (a bounded number of them).
    QList<QByteArray> nextWith(const QByteArray &line)
    {
        for (int n = 0; n < 1000; ++n) {
            QList<QByteArray> lines = next();
            if (lines.isEmpty() || lines.contains(line))
                return lines;
        }
        return {};
    }
    // Reads everything already sent; whether a message of it held `line`.
    bool drain(const QByteArray &line = {})
    {
        bool held = false;
        for (QList<QByteArray> lines = next(0ms); !lines.isEmpty(); lines = next(0ms))
            held = held || lines.contains(line);
        return held;
    }

private:
    int fd;
    bool bound = false;
};

// Whether a stream socket at path accepts a connection.
bool listens(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
        std::min(size_t(name.size()), sizeof address.sun_path - 1));
    const bool connected
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

class tst_ServiceNotify : public QObject
{
    Q_OBJECT

private slots:
    void readyOnceTheSocketListens_data();
    void readyOnceTheSocketListens();
    void neverReadyWhenNothingCanPlay();
    void statusSaysWhyItCannotStart_data();
    void statusSaysWhyItCannotStart();
    void watchdogFedUntilStopped();

private:
    Fixtures files;
};

void tst_ServiceNotify::readyOnceTheSocketListens_data()
{
    QTest::addColumn<bool>("portThere");
    QTest::newRow("port open") << true;
    // Ready all the same: a lamp on an adapter plugged in later must not fail the start.
    QTest::newRow("port waited for") << false;
}

void tst_ServiceNotify::readyOnceTheSocketListens()
{
    QFETCH(bool, portThere);
    QTemporaryDir dir;
    NotifySocket manager(dir.filePath("notify"));
    QVERIFY(manager.isValid());
    StableName missing;
    LampPlay play;
    play.variables.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    const QString control = dir.filePath("control");
    QStringList arguments {"--control", control, files.write(kSlow)};
    if (!portThere)
        arguments = QStringList {"--port", missing.path()} + arguments; // the last --port holds
    QVERIFY(play.start(arguments));

    const QList<QByteArray> ready = manager.nextWith("READY=1");
    QVERIFY2(!ready.isEmpty(), play.errors.constData());
    // At that moment, not some time after: lamp-ctl run as soon as systemctl start returns
    // finds the player listening.
    QVERIFY(listens(control));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
}

void tst_ServiceNotify::neverReadyWhenNothingCanPlay()
{
    QTemporaryDir dir;
    NotifySocket manager(dir.filePath("notify"));
    QVERIFY(manager.isValid());
    LampPlay play;
    play.variables.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    play.variables.insert("WATCHDOG_USEC", "1000000");
    QVERIFY(play.start({"--no-control", files.write("not a pattern\n")}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 1);
    // Everything it sent is queued here by now: watchdog messages perhaps, never READY=1.
    QVERIFY(!manager.drain("READY=1"));
}

void tst_ServiceNotify::statusSaysWhyItCannotStart_data()
{
    QTest::addColumn<QString>("file"); // in the test's folder
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("reason"); // in the status, escaped as the journal has it
    QTest::newRow("not a pattern") << QStringLiteral("p.txt") << QByteArray("not a pattern\n")
                                   << QStringList() << QByteArray("p.txt");
    QTest::newRow("no such file") << QStringLiteral("gone.txt") << QByteArray() << QStringList()
                                  << QByteArray("gone.txt");
    // One line: a raw line feed would end the status there, and the rest would be a message
    // of its own to systemd.
    QTest::newRow("line feed in the name")
        << QStringLiteral("a\nb.txt") << QByteArray() << QStringList() << QByteArray("a\\nb.txt");
    // Cut, still one datagram systemd reads whole, and still valid UTF-8.
    const QString deep = QString(QStringLiteral("%1/").arg(QString(200, u'x'))).repeated(7);
    QTest::newRow("long name") << deep + QStringLiteral("gone.txt") << QByteArray() << QStringList()
                               << QByteArray("xxxx");
    // Refused before the event loop runs, the player never started.
    QTest::newRow("control socket refused")
        << QStringLiteral("p.txt") << QByteArray(kSlow)
        << QStringList {"--control", "/nonexistent/control"} << QByteArray("/nonexistent/control");
}

void tst_ServiceNotify::statusSaysWhyItCannotStart()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    NotifySocket manager(dir.filePath("notify"));
    QVERIFY(manager.isValid());
    const QString path = dir.filePath(file);
    if (!content.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
    }
    LampPlay play;
    play.variables.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    if (options.isEmpty())
        options = QStringList {"--no-control"};
    QVERIFY(play.start(options + QStringList {path}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 1);

    // Sent before the end, so queued here by now; the last status is what systemd keeps.
    QByteArray status;
    for (QList<QByteArray> lines = manager.next(0ms); !lines.isEmpty(); lines = manager.next(0ms))
        for (const QByteArray &line : lines)
            if (line.startsWith("STATUS="))
                status = line.mid(int(qstrlen("STATUS=")));
    QVERIFY2(status.contains(reason), status.constData());
    // The reason is the message the journal has last, word for word, or, when long, as much of
    // it as a status line takes.
    const QByteArray said = play.errors.trimmed().split('\n').constLast();
    QVERIFY(said.startsWith("lamp-play: "));
    const QByteArray last = said.mid(int(qstrlen("lamp-play: ")));
    constexpr qsizetype kLongest = 1000;
    if (last.size() <= kLongest) {
        QCOMPARE(status, last);
    } else {
        const QString shown = QString::fromUtf8(status);
        QCOMPARE(shown.size(), kLongest);
        QVERIFY(shown.endsWith(u'\u2026'));
        QVERIFY(last.startsWith(shown.chopped(1).toUtf8()));
    }
}

void tst_ServiceNotify::watchdogFedUntilStopped()
{
    QTemporaryDir dir;
    NotifySocket manager(dir.filePath("notify"));
    QVERIFY(manager.isValid());
    LampPlay play;
    play.variables.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    play.variables.insert("WATCHDOG_USEC", "100000");
    // In a session of its own, as systemd starts a service: the kernel continues a stopped
    // process (SIGHUP, SIGCONT) whose process group a neighbour's end leaves orphaned, and the
    // test's group is shared with whatever else runs the tests.
    play.inChild = [] { ::setsid(); };
    QVERIFY(play.start({"--no-control", files.write(kSlow)}));
    QVERIFY(!manager.nextWith("READY=1").isEmpty());
    for (int n = 0; n < 3; ++n)
        QVERIFY(!manager.nextWith("WATCHDOG=1").isEmpty());

    // A stopped process sends nothing, however long systemd waits: it is ended then.
    const qint64 pid = play.process.processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(processes::statFields(pid).value(0), QByteArray("T"), 30000);
    manager.drain();
    const QList<QByteArray> late = manager.next(1s); // ten intervals
    QVERIFY2(late.isEmpty(), late.join('|').constData());
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QVERIFY(!manager.nextWith("WATCHDOG=1").isEmpty());

    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ServiceNotify)
#include "tst_servicenotify.moc"
