// SPDX-License-Identifier: MIT
// A client program run to its end (lamp-ctl, playerctl): what it said and how it ended.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

struct ClientAnswer
{
    int status = -1; // -1 when it crashed or did not end in time (it is then killed)
    QString out; // trimmed
    QString err;
};

inline ClientAnswer runClient(const QProcessEnvironment &environment, const QString &program,
    const QStringList &arguments, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ClientAnswer answer;
    if (!process.waitForFinished(int(bound.count()))) {
        process.kill();
        process.waitForFinished(5000);
        return answer;
    }
    answer.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    answer.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return answer;
}
