// SPDX-License-Identifier: MIT
// Follows what a path names, for lamp-play's --watch: the file, and every folder and symbolic
// link on the way to it, whichever of them is written, replaced, re-pointed, removed or made
// again.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <sys/stat.h>

// The kernel's inotify, used directly rather than through QFileSystemWatcher: its events name
// the entry that changed, so a busy folder on the way (/tmp) wakes the watch only for the names
// the path goes through, and each watch can be put on a link or a folder itself rather than on
// whatever it leads to. Every event on the way re-arms the whole way, as it stands then; after
// the settle time the file the path names is compared with the one last told (device, inode,
// size, time of the last write, owner and mode), so that nothing is missed between an event and the
// watches it led to. A check at a slow pace backs it up where the kernel tells nothing (a file
// changed by another machine on a network file system) or no watch can be had.
class PathWatch final : public QObject
{
    Q_OBJECT

public:
    // A check at this pace finds what no event told.
    static constexpr std::chrono::seconds kRecheck {2};

    PathWatch(const QString &path, std::chrono::milliseconds settleTime, QObject *parent = nullptr);
    ~PathWatch() override;

    // Follows the path from now on; what it names now is what changes are told against.
    void start();

signals:
    // The file the path names was written, or the path names another file (or none) than when
    // last told; and that has been left alone for the settle time.
    void changed();
    // Part of the way cannot be watched, for the reason why: changes there are found by the slow
    // check only. Told once, until the way is watched whole again.
    void cannotWatch(const QString &why);
    void watchingAgain();

private:
    struct Identity
    {
        int error = 0; // why the path names no file; 0 when it does
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0; // nanoseconds
        uid_t owner = 0;
        gid_t group = 0;
        mode_t mode = 0;
        bool operator==(const Identity &) const = default;
    };
    struct Watched
    {
        QSet<QByteArray> names; // a folder: the entries the path goes through
        bool file = false; // the file itself: any write
    };

    static Identity identify(const QByteArray &path);
    void arm();
    void readEvents();
    void check();
    void setProblem(const QString &why);

    QByteArray path; // absolute, in the file system's encoding
    int inotify = -1;
    std::unique_ptr<QSocketNotifier> events;
    QHash<int, Watched> watches; // by watch descriptor
    QString problem; // why the way is not watched whole; empty when it is
    QTimer settle;
    QTimer recheck;
    Identity told;
    bool written = false; // since the last check
};
