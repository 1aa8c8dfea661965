// SPDX-License-Identifier: MIT
// The built program, run as a user runs it: on a pseudo-terminal, stopped by a signal.
#include "support/Pty.h"

#include <QProcess>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalSwitchesLampsOff_data();
    void stopSignalSwitchesLampsOff();
    void helpNamesThePortOption();
};

void tst_EndToEnd::stopSignalSwitchesLampsOff_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("sigterm") << SIGTERM;
    QTest::newRow("sigint") << SIGINT;
    QTest::newRow("sighup") << SIGHUP;
}

void tst_EndToEnd::stopSignalSwitchesLampsOff()
{
    QFETCH(int, signal);
    Pty pty;
    QVERIFY(pty.isValid());

    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(LAMP_PLAYER, {"--port", pty.slavePath()});
    QVERIFY(player.waitForStarted(10000));

    QByteArray start;
    for (int i = 0; i < 100 && start.size() < 3; ++i)
        start += pty.read(100ms, 100ms);
    QCOMPARE(start, QByteArray(3, '\0'));

    ::kill(pid_t(player.processId()), signal);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QCOMPARE(pty.read(), QByteArray(3, '\0'));
}

void tst_EndToEnd::helpNamesThePortOption()
{
    QProcess player;
    player.start(LAMP_PLAYER, {"--help"});
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitCode(), 0);
    QVERIFY(player.readAllStandardOutput().contains("--port"));
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
