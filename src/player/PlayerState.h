// SPDX-License-Identifier: MIT
// What the user last set on the player (the levels, a stop or a pause, the files of the last
// play), kept in a small file so that a restart or a reboot comes back to it.
#pragma once

#include "player/Player.h"
#include "session/LampSession.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

class PlayerState final : public QObject
{
    Q_OBJECT

public:
    struct Kept
    {
        double brightness = playback::OutputLevels::kFullBrightness;
        double gamma = playback::OutputLevels::kLinearGamma;
        LampSession::PlayState state = LampSession::PlayState::Playing;
        QStringList files; // of the last play, absolute; empty: the FILE arguments
        bool operator==(const Kept &) const = default;
    };
    // The most a state file holds. Only a long list of files comes near it: past it a play's
    // files are left out, and the levels and the play state kept alone.
    static constexpr qsizetype kMostBytes = qsizetype(16) * 1024;

    // The file's text, or why it is not a state file (not JSON, another shape, a value the
    // player's commands would refuse).
    static std::variant<Kept, QString> parse(const QByteArray &text);
    static QByteArray text(const Kept &kept);
    // What the file at `path` keeps. Nothing when there is no file; nor when it cannot be read or
    // is no state file, which `say` tells and which is set aside as `path`.bad, so that the
    // player starts with its options and the next change writes a state file afresh.
    static std::optional<Kept> read(
        const QString &path, const std::function<void(const QString &)> &say);
    // The levels the command line names itself: they hold over the kept ones, as an option that
    // says otherwise (the unit's LAMP_OPTIONS edited, say).
    struct Named
    {
        bool brightness = false;
        bool gamma = false;
    };
    // The player's options, as the user left the player.
    static void restore(const Kept &kept, Player::Options &options, Named named);

    // From the player's first play on, writes the file at `path` whenever what it keeps changes,
    // on a thread of its own so that no frame waits for the disk: a new file in the same folder,
    // synced and renamed over the old one, so that a crash or a power cut leaves the one or the
    // other whole. `written` is what the file holds already. A level the command line named
    // (`named`, at the value `options` gives) is the option's, not the user's: while no remote
    // has changed it, the file keeps the level it held, so that a start without the option
    // finds that one again. A change that comes while a write is under way replaces any other
    // waiting; the last one is written before the destructor returns. Throws std::system_error
    // when no thread can be had.
    PlayerState(Player &player, QString path, std::optional<Kept> written, Named named,
        const Player::Options &options, QObject *parent = nullptr);
    ~PlayerState() override;
    PlayerState(const PlayerState &) = delete;
    PlayerState &operator=(const PlayerState &) = delete;

private:
    Kept now() const;
    void changed();
    // On the writing thread.
    void writeAll(const std::stop_token &stop);
    void written(const QString &why);

    Player &player;
    const QString path;
    std::optional<Kept> kept; // as last handed to the writer
    // The levels the command line named, and those the file held for them (else the defaults).
    Named named;
    double namedBrightness;
    double namedGamma;
    double heldBrightness;
    double heldGamma;
    bool following = false; // the player has played its first item
    bool failing = false; // the last write failed, and was told
    bool tooLong = false; // a play's files were left out, and that was told
    std::mutex lock;
    std::condition_variable_any wake;
    std::optional<QByteArray> waitingText; // under `lock`: the next text to write
    // Last, so that it has written and ended before anything it reaches is gone.
    std::jthread writer;
};
