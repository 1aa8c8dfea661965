// SPDX-License-Identifier: MIT
// The built program's window on an X server of the test's own, used as a user uses it: with the
// keyboard only, through the real open dialog; and how it ends when its window is taken away or
// when it cannot have the threads the toolkit needs.
#include "support/Fixtures.h"
#include "support/Pty.h"
#include "support/XServer.h"
#include "ui/InfoBox.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kFirst = "# the first pattern\n@20\n11111111\n0\n1\n\n@20\n0\n10\n11\n";
const QByteArray kSecond = "# the second pattern\n# in two comments\n@30\n1\n1\n1\n";

// The info box's text for a pattern, as the window shows it and a copy of it all gives it.
QString infoText(const QByteArray &pattern)
{
    const pattern::Pattern scanned = pattern::scan(pattern);
    InfoBox box;
    box.setEntries(pattern::InfoEntries(scanned));
    return box.toPlainText();
}

// Waits for `condition`, at most `bound`, without failing: for the steps whose outcome is
// checked afterwards.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The program on a pseudo-terminal, showing its window on the test's X server.
struct Player
{
    // `limit` runs in the child before the program starts: a resource limit to start under. The
    // program keeps its settings under `config` (the test's own, never the user's); without
    // `port` it is given no --port and opens the port it was last switched to.
    Player(const XServer &x, const QString &noBus, const QStringList &arguments,
        const std::function<void()> &limit = {}, const QString &config = {}, bool port = true)
    {
        QProcessEnvironment environment = x.environment(noBus);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
            config.isEmpty() ? QFileInfo(noBus).absolutePath() + QStringLiteral("/config")
                             : config);
        process.setProcessEnvironment(environment);
        if (limit)
            process.setChildProcessModifier(limit);
        process.start(QStringLiteral(LAMP_PLAYER),
            (port ? QStringList {"--port", pty.slavePath()} : QStringList {}) + arguments);
    }
    ~Player()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Takes in what reached the line so far (so that the line never fills up, too).
    const QByteArray &drain()
    {
        wire += pty.read(1ms, 20ms);
        return wire;
    }
    bool ended() { return process.state() == QProcess::NotRunning || process.waitForFinished(1); }
    // Why no window came: the program's end and what it said, or that it runs on without one.
    QString why()
    {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError());
        if (!ended())
            return QStringLiteral("the window was never shown; it said: ") + said;
        return QStringLiteral("the program ended (%1, status %2, %3) before its window was shown; "
                              "it said: %4")
            .arg(process.exitStatus() == QProcess::NormalExit ? "exit" : "crash")
            .arg(process.exitCode())
            .arg(process.errorString(), said);
    }

    Pty pty;
    QProcess process;
    QByteArray wire;
};

} // namespace

class tst_RealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void dialogByKeyboard_data();
    void dialogByKeyboard();
    void endsWithItsWindow_data();
    void endsWithItsWindow();
    void startsOrSaysWhyUnderLimits_data();
    void startsOrSaysWhyUnderLimits();
    void portChosenByKeyboardIsKept();

private:
    // Waits until the program's window is shown, gives it the keyboard and returns it; 0 if it
    // was never shown.
    quint64 showWindow(Player &player);
    // Tab to Load File and Space, as the window is left after a load; returns the dialog's
    // window once it is shown and has the keyboard, 0 if it never did.
    quint64 openDialog(Player &player, quint64 window);

    std::unique_ptr<XServer> x;
    std::unique_ptr<Fixtures> files;
};

void tst_RealWindow::initTestCase()
{
    if (const QString tool = XServer::missingTool(); !tool.isEmpty())
        QSKIP(qPrintable(tool
            + QStringLiteral(" is not installed (scripts/install-deps.sh "
                             "installs what the tests need)")));
    x = std::make_unique<XServer>();
    QVERIFY2(x->isValid(), "Xvfb did not start");
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

void tst_RealWindow::cleanupTestCase()
{
    x.reset();
}

quint64 tst_RealWindow::showWindow(Player &player)
{
    quint64 window = 0;
    eventually(
        [&] {
            player.drain();
            const QList<quint64> shown = x->visibleWindows(player.process.processId());
            window = shown.size() == 1 ? shown.constFirst() : 0;
            return window != 0 || player.ended();
        },
        20s);
    // No window manager gives it the keyboard: the test does, as a click would.
    if (window != 0)
        x->run(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(window)});
    return window;
}

quint64 tst_RealWindow::openDialog(Player &player, quint64 window)
{
    x->keys({"Tab", "space"});
    quint64 dialog = 0;
    eventually(
        [&] {
            player.drain();
            for (const quint64 shown : x->visibleWindows(player.process.processId())) {
                if (shown != window)
                    dialog = shown;
            }
            return dialog != 0 && x->focus() == dialog;
        },
        10s);
    return dialog;
}

void tst_RealWindow::dialogByKeyboard_data()
{
    // Steps: "choose:F" types file F's path into the name box and presses Enter; "open:F" types
    // it and presses the Open button (Alt+O); "cancel" presses Escape; "cancel:F" types F's path,
    // then Escape until the dialog closes (the first may only close the name-completion list).
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("choose") << QStringList {"choose:first"};
    QTest::newRow("choose-then-cancel") << QStringList {"choose:first", "cancel"};
    QTest::newRow("choose-then-cancel-typed") << QStringList {"choose:first", "cancel:second"};
    QTest::newRow("choose-twice") << QStringList {"choose:first", "choose:second"};
    QTest::newRow("open-button-then-cancel") << QStringList {"open:second", "cancel"};
}

void tst_RealWindow::dialogByKeyboard()
{
    QFETCH(QStringList, steps);
    const QMap<QString, QByteArray> patterns {{"first", kFirst}, {"second", kSecond}};
    QMap<QString, QString> paths;
    for (auto p = patterns.cbegin(); p != patterns.cend(); ++p)
        paths[p.key()] = files->write(p.value());

    Player player(*x, files->filePath("no-bus"), {});
    const quint64 window = showWindow(player);
    QVERIFY2(window != 0, qPrintable(player.why()));
    const qint64 pid = player.process.processId();

    QString shown; // what the info box holds: the last file chosen
    for (const QString &step : std::as_const(steps)) {
        const QString action = step.section(u':', 0, 0);
        const QString file = step.section(u':', 1);

        const quint64 dialog = openDialog(player, window);
        QVERIFY2(
            dialog != 0, qPrintable(step + QStringLiteral(": the dialog never had the keyboard")));
        QCOMPARE(x->transientFor(dialog), window);
        if (!file.isEmpty())
            QVERIFY(x->type(paths[file]));
        if (action != u"cancel") {
            // On a busy machine the name-completion list may still be open when the key comes,
            // and takes the first Return: pressed again while the dialog is there.
            for (int i = 0; i < 3 && x->visibleWindows(pid).contains(dialog); ++i) {
                QVERIFY(x->keys({action == u"choose" ? "Return" : "alt+o"}));
                eventually([&] { return !x->visibleWindows(pid).contains(dialog); }, 5s);
            }
            shown = infoText(patterns[file]);
        } else {
            for (int i = 0; i < 3 && x->visibleWindows(pid).contains(dialog); ++i) {
                QVERIFY(x->keys({"Escape"}));
                eventually([&] { return !x->visibleWindows(pid).contains(dialog); }, 2s);
            }
        }

        // Closed, with nothing of it left on the screen, and the keyboard back on the window.
        QTRY_VERIFY_WITH_TIMEOUT((player.drain(), !x->visibleWindows(pid).contains(dialog)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT((player.drain(), x->focus()), window, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(x->visibleWindows(pid), QList<quint64> {window}, 5000);

        // From Load File, Shift+Tab is the info box: all of it copied is the file's comments and
        // frame records.
        QVERIFY(x->setClipboard("nothing copied"));
        QVERIFY(x->keys({"shift+Tab", "ctrl+a", "ctrl+c"}));
        QTRY_COMPARE_WITH_TIMEOUT(
            (player.drain(), x->clipboard().value_or(QString())), shown, 10000);
    }

    // The chosen file plays.
    QVERIFY2(player.drain().size() > 3, player.wire.toHex().constData());
    QCOMPARE(player.wire.left(3), QByteArray(3, '\0'));
    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(player.process.waitForFinished(10000));
    QCOMPARE(player.process.exitCode(), 0);
    QCOMPARE(player.drain().right(3), QByteArray(3, '\0'));
}

void tst_RealWindow::endsWithItsWindow_data()
{
    QTest::addColumn<bool>("dialogOpen");
    QTest::addColumn<bool>("destroyed"); // else a stop signal
    // Another program (xdotool windowclose, any client's XDestroyWindow) destroys the window.
    QTest::newRow("window-destroyed") << false << true;
    QTest::newRow("window-destroyed-while-the-dialog-is-open") << true << true;
    QTest::newRow("stop-signal-while-the-dialog-is-open") << true << false;
}

void tst_RealWindow::endsWithItsWindow()
{
    QFETCH(bool, dialogOpen);
    QFETCH(bool, destroyed);
    Player player(*x, files->filePath("no-bus"), {files->write(kFirst)});
    const quint64 window = showWindow(player);
    QVERIFY2(window != 0, qPrintable(player.why()));
    // Playing: frames after the all-off bytes.
    QTRY_VERIFY_WITH_TIMEOUT(player.drain().size() > 3 + 3 * 3, 10000);
    if (dialogOpen)
        QVERIFY(openDialog(player, window) != 0);

    if (destroyed)
        QVERIFY(x->run(QStringLiteral("xdotool"), {"windowclose", QString::number(window)}));
    else
        ::kill(pid_t(player.process.processId()), SIGTERM);

    // The end of the program: lamps off, the port closed, a normal exit.
    QVERIFY2(eventually([&] { return player.drain(), player.ended(); }, 10s),
        "the program went on without its window");
    QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.process.exitCode(), 0);
    player.drain();
    QCOMPARE(player.wire.size() % 3, 0);
    QCOMPARE(player.wire.right(3), QByteArray(3, '\0'));
    QCOMPARE(player.pty.read(300ms), QByteArray()); // nothing after the all-off bytes
}

void tst_RealWindow::startsOrSaysWhyUnderLimits_data()
{
    QTest::addColumn<int>("resource");
    QTest::addColumn<qint64>("limit");
    // Too little address space for the stacks of the threads the toolkit starts, or no thread
    // at all for a user at the process limit.
    QTest::newRow("address-space-256-mb") << int(RLIMIT_AS) << (qint64(256) << 20);
    QTest::newRow("address-space-128-mb") << int(RLIMIT_AS) << (qint64(128) << 20);
    QTest::newRow("one-process") << int(RLIMIT_NPROC) << qint64(1);
}

void tst_RealWindow::startsOrSaysWhyUnderLimits()
{
    QFETCH(int, resource);
    QFETCH(qint64, limit);
#if defined(__SANITIZE_ADDRESS__)
    if (resource == RLIMIT_AS)
        QSKIP("AddressSanitizer needs more address space than the cap leaves");
#endif
    if (resource == RLIMIT_NPROC && ::geteuid() == 0)
        QSKIP("the process limit does not hold root: run the suite as a normal user for this row");

    const QString file = files->write(kFirst);
    Player player(*x, files->filePath("no-bus"), {file}, [resource, limit] {
        const rlimit cap {rlim_t(limit), rlim_t(limit)};
        ::setrlimit(static_cast<__rlimit_resource_t>(resource), &cap);
    });
    QVERIFY(player.process.waitForStarted(10000));

    // Either it ends by itself, or its window shows and plays.
    const qint64 pid = player.process.processId();
    eventually(
        [&] {
            return player.ended()
                || (player.drain().size() > 3 + 3 * 3 && x->visibleWindows(pid).size() == 1);
        },
        20s);
    if (player.ended()) {
        const QByteArray error = player.process.readAllStandardError();
        qInfo("ended by itself: %s", error.constData());
        QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(player.process.exitCode() != 0);
        QVERIFY2(error.contains("lamp-player: cannot start"), error.constData());
        return;
    }
    // Playing, or still starting: either way a stop signal is heard.
    ::kill(pid_t(pid), SIGTERM);
    QVERIFY2(eventually([&] { return player.drain(), player.ended(); }, 10s), "deaf to SIGTERM");
    QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.process.exitCode(), 0);
    QCOMPARE(player.drain().right(3), QByteArray(3, '\0'));
}

void tst_RealWindow::portChosenByKeyboardIsKept()
{
    const QByteArray off(3, '\0');
    QTemporaryDir config;
    QVERIFY(config.isValid());
    Pty chosen;
    QVERIFY(chosen.isValid());
    const QString noBus = files->filePath("no-bus");
    QByteArray moved; // what reached the chosen pty
    {
        Player player(*x, noBus, {files->write(kFirst)}, {}, config.path());
        QVERIFY2(showWindow(player) != 0, qPrintable(player.why()));
        QTRY_VERIFY_WITH_TIMEOUT(player.drain().size() > 3 + 3 * 3, 10000);
        // Alt+P is the chooser: the device typed over the one in use, and Return.
        QVERIFY(x->keys({"alt+p", "ctrl+a"}));
        QVERIFY(x->type(chosen.slavePath()));
        QVERIFY(x->keys({"Return"}));
        // The new lamp is set up as at start and played on; the old one is switched off and left.
        QTRY_VERIFY_WITH_TIMEOUT(
            (player.drain(), moved += chosen.read(1ms, 20ms)).size() > 3 + 3, 10000);
        QCOMPARE(moved.left(3), off);
        player.drain();
        QVERIFY2(player.wire.endsWith(off), player.wire.toHex().constData());
        QCOMPARE(player.pty.read(300ms), QByteArray());
        ::kill(pid_t(player.process.processId()), SIGTERM);
        QVERIFY(player.process.waitForFinished(10000));
        QCOMPARE(player.process.exitCode(), 0);
        moved += chosen.read(100ms);
        QVERIFY2(moved.endsWith(off), moved.toHex().constData());
    }
    {
        // Started again without --port: on the device chosen last.
        Player again(*x, noBus, {}, {}, config.path(), false);
        QByteArray atStart;
        QTRY_COMPARE_WITH_TIMEOUT((atStart += chosen.read(1ms, 20ms)), off, 20000);
        QVERIFY2(showWindow(again) != 0, qPrintable(again.why()));
        ::kill(pid_t(again.process.processId()), SIGTERM);
        QVERIFY(again.process.waitForFinished(10000));
        QCOMPARE(again.process.exitCode(), 0);
        QCOMPARE(atStart + chosen.read(100ms), off + off);
    }
    {
        // --port wins over it.
        Player given(*x, noBus, {}, {}, config.path());
        QTRY_COMPARE_WITH_TIMEOUT(given.drain(), off, 20000);
        QVERIFY2(showWindow(given) != 0, qPrintable(given.why()));
        QCOMPARE(chosen.read(100ms), QByteArray());
    }
}

QTEST_MAIN(tst_RealWindow)
#include "tst_realwindow.moc"
