// SPDX-License-Identifier: MIT
// What a test (or a benchmark) can tell of a process from /proc: its own memory, another's
// state, CPU time, children and open files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace processes {

// The fields of /proc/<pid>/stat after the name in parentheses (which may hold spaces), so that
// field 3 of the file, the state, is at index 0.
inline QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Whether process `pid` has ended: gone, or a zombie that nobody has reaped yet.
inline bool ended(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields[0] == "Z";
}

// The CPU time process `pid` has used so far, in clock ticks (user and system); -1 if unknown.
inline qint64 cpuTicks(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong(); // utime and stime, fields 14 and 15
}

// The processes `pid` has started and that still run.
inline QList<qint64> children(qint64 pid)
{
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> found;
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : list.readAll().split(' '))
            if (!child.trimmed().isEmpty())
                found += child.trimmed().toLongLong();
    }
    return found;
}

// What process `pid` has open, as /proc names it (a path, "socket:[...]", ...).
inline QStringList openFiles(qint64 pid)
{
    QStringList found;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System))
        found += fd.symLinkTarget();
    return found;
}

// A field of /proc/self/status, or of process pid's, in kB, such as VmRSS or VmHWM (the peak since
// the last reset); -1 when it cannot be read.
inline qint64 statusKb(const QByteArray &field, qint64 pid = 0)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                          : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// How far this process's peak memory rises above what it uses now: made when the measured work
// starts, asked once it is done.
class PeakGrowth
{
public:
    // Resets the peak (VmHWM) to the memory in use now, by writing 5 to clear_refs; nullopt if
    // this kernel cannot.
    static std::optional<PeakGrowth> start()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return std::nullopt;
        clear.close();
        return PeakGrowth(statusKb("VmRSS"));
    }
    qint64 kb() const { return statusKb("VmHWM") - before; }

private:
    explicit PeakGrowth(qint64 before) : before(before) { }
    qint64 before;
};

} // namespace processes
