// SPDX-License-Identifier: MIT
// The control socket: a Unix stream socket that takes one request a line from each client and
// hands it, parsed, to the player; bad lines are answered here. Who may talk is the socket's
// mode (0660) and group; a client of another user than the player's (or root) names no file for
// the player to open, and hands its files over open instead. The player never waits for a
// client: every write is buffered and non-blocking, and a client that lets too much pile up is
// dropped.
#pragma once

#include "control/ControlProtocol.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

class ControlServer final : public QObject
{
    Q_OBJECT

public:
    // A longer line is answered with an error and its connection closed.
    static constexpr qsizetype kLongestLine = control::kLongestLine;
    // The next client is told and closed.
    static constexpr int kMostClients = 16;
    // A client with this much waiting for it has stopped reading, and is dropped.
    static constexpr qint64 kMostWaiting = qint64 {1024} * 1024;
    // Frame events reach a subscriber at most this often (30 a second).
    static constexpr std::chrono::milliseconds kFrameEventInterval {1000 / 30};
    // Requests are served for this long in a turn of the event loop, the rest on the next turn:
    // a frame due meanwhile waits no longer than this, and one request, to be played.
    static constexpr std::chrono::microseconds kServeBudget {50};
    // A notice of one kind is given at most once in this time; the rest are counted.
    static constexpr std::chrono::seconds kNoticeInterval {5};

    // Sends one reply line to the client that asked, if it is still there; may be kept and
    // called later (a play answers once the file is read).
    using Reply = std::function<void(const QByteArray &line)>;
    using Handler = std::function<void(const control::Request &request, const Reply &reply)>;

    explicit ControlServer(Handler handler, QObject *parent = nullptr);
    // Closes every connection and removes the socket file, if it is still the one made here.
    ~ControlServer() override;
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Listens on a socket at path, of mode 0660, in the group named (empty: the process's
    // own). Never takes over a socket someone listens on, and never removes what is not a
    // socket; a socket file nobody listens on is replaced. Empty when listening, else why not.
    QString listen(const QString &path, const QString &group);

    // To every subscriber.
    void sendStatus(const QByteArray &line);
    // Someone subscribes: a status event is worth making.
    bool hasSubscribers() const;
    // Frame n is on the lamp as `output`: subscribers of frames hear of the latest one, at most
    // kFrameEventInterval apart. Costs nothing while nobody subscribes to frames.
    void showFrame(qint64 n, const pattern::FrameBytes &output);

signals:
    // A client was refused or dropped, for the log (who it was, never what it sent). A flood of
    // clients turned away gives one line of each kind an interval, with a count of the others.
    void notice(const QString &message);

private:
    struct Client;
    enum class Notice { NoDescriptor, TooMany, LongLine, Backlog, Kinds };
    // The notices of one kind held back in the current interval.
    struct Held
    {
        QTimer interval;
        int count = 0;
        QString last;
    };

    void accept();
    // Queues a turn of serving the clients that wait, unless one is queued.
    void serveSoon();
    // Serves the clients that wait in turn, until kServeBudget is spent; the rest on a turn
    // queued behind what the event loop has due.
    void serveTurn();
    // Serves the client's lines until `ends`. True when it stopped there, and more may wait.
    bool serve(Client *client, std::chrono::steady_clock::time_point ends);
    void answer(Client *client, QByteArrayView line);
    // Reads what the client has sent, and the files it handed over open; false when nothing
    // was there, or the client has gone or was dropped.
    bool receive(Client *client);
    void send(Client *client, const QByteArray &line);
    // Writes what waits for the client as far as its socket takes it; the rest when it can.
    void flush(Client *client);
    // Sends a last line, then closes once it is written.
    void sendAndClose(Client *client, const QByteArray &line);
    void drop(Client *client, const QString &why);
    void forget(Client *client);
    void sendFrame();
    void closeListener();
    void tell(Notice kind, const QString &message);
    void tellHeld(Held &same);

    Handler handler;
    int listener = -1;
    QString socketPath;
    dev_t socketDevice = 0; // identify the file made, so that only it is removed at the end
    ino_t socketInode = 0;
    std::optional<QSocketNotifier> incoming;
    QTimer acceptAgain; // out of descriptors: accepting pauses rather than spins
    std::vector<Client *> clients; // each a child of this server
    QTimer serving; // a turn of serveTurn() is due
    size_t nextServed = 0; // where the next turn begins in clients
    QTimer frameEvents;
    qint64 frameShown = 0; // the latest frame on the lamp
    pattern::FrameBytes frameOutput {}; // its bytes
    bool frameNew = false; // shown since the last frame event (an item of one frame repeats it)
    std::array<Held, size_t(Notice::Kinds)> held;
};
