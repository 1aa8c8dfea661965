// SPDX-License-Identifier: MIT
#include "player/PlayerState.h"

#include "platform/FileSystem.h"
#include "playback/OutputLevels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The first key says what the file is, so that a JSON file of anything else is not taken for
// one; a later format would say 2.
constexpr QLatin1StringView kFormatKey("lamp-play-state");
constexpr int kFormat = 1;
constexpr QLatin1StringView kBrightnessKey("brightness");
constexpr QLatin1StringView kGammaKey("gamma");
constexpr QLatin1StringView kStateKey("state");
constexpr QLatin1StringView kFilesKey("files");

// One table for both directions: parse() looks a name up to get the state, text() and read() look
// the state up to get its name. A state needs its row here before a Kept can hold it, since text()
// writes no "state" key without one and read() uses the row it finds unchecked.
constexpr std::array<std::pair<LampSession::PlayState, QLatin1StringView>, 3> kStates {{
    {LampSession::PlayState::Playing, QLatin1StringView("playing")},
    {LampSession::PlayState::Paused, QLatin1StringView("paused")},
    {LampSession::PlayState::Stopped, QLatin1StringView("stopped")},
}};

} // namespace

// Starts from the defaults of Kept and overwrites them key by key, so a key left out is no error:
// a file with only the format key gives full brightness, linear gamma, Playing and no files. The
// first key refused ends the whole parse.
std::variant<PlayerState::Kept, QString> PlayerState::parse(const QByteArray &text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return tr("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    const QJsonObject object = document.object();
    // A missing key gives an undefined value, which differs from 1, so a file without the key and
    // one that says 2 are refused alike.
    if (!document.isObject() || object.value(kFormatKey) != QJsonValue(kFormat))
        return tr("not a state file of this lamp-play (no \"%1\": %2)")
            .arg(kFormatKey)
            .arg(kFormat);
    Kept kept;
    playback::OutputLevels levels; // the rules of the player's commands
    for (auto field = object.begin(); field != object.end(); ++field) {
        const QString key = field.key();
        const QJsonValue value = field.value();
        QString why;
        if (key == kFormatKey) {
            continue;
        } else if (key == kBrightnessKey || key == kGammaKey) {
            const bool brightness = key == kBrightnessKey;
            why = !value.isDouble() ? tr("not a number")
                : brightness        ? levels.setBrightness(value.toDouble())
                                    : levels.setGamma(value.toDouble());
            (brightness ? kept.brightness : kept.gamma) = value.toDouble();
        } else if (key == kStateKey) {
            // toString() is empty for anything but a string, so a number here matches no row and
            // needs no check of its own.
            const auto named = std::find_if(kStates.begin(), kStates.end(),
                [&value](const auto &state) { return value.toString() == state.second; });
            if (named == kStates.end())
                why = tr("neither playing, paused nor stopped");
            else
                kept.state = named->first;
        } else if (key == kFilesKey) {
            const QJsonArray files = value.toArray();
            // text() leaves the key out when there are no files, so an empty list is refused like
            // any other shape.
            if (!value.isArray() || files.isEmpty())
                why = tr("not a list of files");
            for (const auto &file : files) {
                // A relative path would depend on the folder the next start runs in. One such
                // entry refuses the whole list.
                if (!file.isString() || !QDir::isAbsolutePath(file.toString())) {
                    why = tr("not a list of absolute paths");
                    break;
                }
                kept.files.append(file.toString());
            }
        } else {
            // A key added to text() needs its branch here as well, or the player would refuse the
            // file it wrote itself.
            why = tr("not a key of a state file");
        }
        if (!why.isEmpty())
            return QStringLiteral("\"%1\": %2").arg(key, why);
    }
    return kept;
}

QByteArray PlayerState::text(const Kept &kept)
{
    QJsonObject object {
        {kFormatKey, kFormat}, {kBrightnessKey, kept.brightness}, {kGammaKey, kept.gamma}};
    for (const auto &[state, name] : kStates)
        if (state == kept.state)
            object.insert(kStateKey, name);
    if (!kept.files.isEmpty())
        object.insert(kFilesKey, QJsonArray::fromStringList(kept.files));
    // toJson() indents by default, and those spaces count towards kMostBytes.
    return QJsonDocument(object).toJson();
}

std::optional<PlayerState::Kept> PlayerState::read(
    const QString &path, const std::function<void(const QString &)> &say)
{
    // A dangling link counts as none: the first write puts a file in its place.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Filled either by the failed reading or by parse(); both ways lead to setting the file aside
    // below.
    QString why;
    const std::optional<QByteArray> content
        = platform::readWholeFile(path, {kMostBytes, tr("the largest state file")}, &why);
    if (content) {
        std::variant<Kept, QString> parsed = parse(*content);
        if (Kept *kept = std::get_if<Kept>(&parsed)) {
            const auto named = std::find_if(kStates.begin(), kStates.end(),
                [kept](const auto &state) { return state.first == kept->state; });
            say(tr("as left last time (%1): brightness %2 %, gamma %3, %4%5")
                    .arg(path)
                    .arg(kept->brightness)
                    .arg(kept->gamma)
                    .arg(named->second)
                    .arg(kept->files.isEmpty() ? QString()
                                               : tr(", playing %1").arg(kept->files.join(u' '))));
            return *kept;
        }
        why = std::get<QString>(parsed);
    }
    const QString aside = path + QStringLiteral(".bad");
    // QFile::rename() does not overwrite, so an earlier .bad file has to go first; only the latest
    // one is kept.
    QFile::remove(aside);
    if (QFile::rename(path, aside))
        say(tr("state file %1 set aside as %2 (%3): starting from the options")
                .arg(path, aside, why));
    else
        say(tr("state file %1 left out (%2): starting from the options").arg(path, why));
    return std::nullopt;
}

// With 40 kept and 80 named for the brightness, the options stay at 80. The play state and the
// files have no such exception and are always taken over.
void PlayerState::restore(const Kept &kept, Player::Options &options, Named named)
{
    if (!named.brightness)
        options.brightness = kept.brightness;
    if (!named.gamma)
        options.gamma = kept.gamma;
    options.userState = kept.state;
    options.keptFiles = kept.files;
}

// The writing thread starts within this initializer list, so the lock, the condition and the
// waiting text must stay declared ahead of it. The held levels are read from the member, as the
// argument has been moved from by then.
PlayerState::PlayerState(Player &player, QString path, std::optional<Kept> written, Named named,
    const Player::Options &options, QObject *parent)
    : QObject(parent)
    , player(player)
    , path(std::move(path))
    , kept(std::move(written))
    , named(named)
    , namedBrightness(options.brightness)
    , namedGamma(options.gamma)
    , heldBrightness(kept ? kept->brightness : playback::OutputLevels::kFullBrightness)
    , heldGamma(kept ? kept->gamma : playback::OutputLevels::kLinearGamma)
    , writer([this](const std::stop_token &stop) { writeAll(stop); })
{
    // Until the first item plays, the player's status is of the start, not of the user.
    connect(&player, &Player::ready, this, [this] {
        // Set ahead of the call, because changed() returns at once without it.
        following = true;
        changed();
    });
    connect(&player, &Player::statusChanged, this, &PlayerState::changed);
}

PlayerState::~PlayerState()
{
    writer.request_stop();
    wake.notify_all();
    // Joined here, while the object is still whole, because the last write may still queue a call
    // to written() on it.
    writer.join();
}

// With 80 named and 40 held, a status of 80 is kept as 40; once a remote sets 60, 60 is kept. The
// comparison is exact, so it relies on the status giving the option's value back unrounded.
PlayerState::Kept PlayerState::now() const
{
    const Player::Status status = player.status();
    Kept now {status.session.brightness, status.session.gamma, player.userState(), {}};
    // A level the option gave is not the user's to keep.
    if (named.brightness && now.brightness == namedBrightness)
        now.brightness = heldBrightness;
    if (named.gamma && now.gamma == namedGamma)
        now.gamma = heldGamma;
    // The player opened them from its own folder.
    for (const QString &file : player.lastPlay())
        now.files.append(QFileInfo(file).absoluteFilePath());
    return now;
}

void PlayerState::changed()
{
    if (!following)
        return;
    Kept state = now();
    // With no state file read, kept is empty and equals no state, so the first call after the
    // start always writes one.
    if (state == kept)
        return;
    QByteArray bytes = text(state);
    // The same limit as in read(), which would refuse a longer file. For example, 200 paths of 100
    // bytes pass 20000, over the 16384 allowed.
    if (bytes.size() > kMostBytes) {
        if (!std::exchange(tooLong, true))
            player.say(tr("the files of the last play are too many to keep in %1: a restart plays "
                          "the FILE arguments")
                           .arg(path));
        state.files.clear();
        bytes = text(state);
    }
    // Holds what was handed over, not what reached the disk: after a failed write, the next try
    // comes with the next change.
    kept = std::move(state);
    {
        const std::scoped_lock locked(lock);
        waitingText = std::move(bytes);
    }
    wake.notify_one();
}

void PlayerState::writeAll(const std::stop_token &stop)
{
    for (;;) {
        std::optional<QByteArray> next;
        {
            std::unique_lock locked(lock);
            // Once stopped, what is waiting is written still, then the thread ends.
            wake.wait(locked, stop, [this] { return waitingText.has_value(); });
            // Empties the slot, so the next wait sleeps until changed() fills it. After a stop,
            // one round takes the last text and the following one finds nothing and returns. The
            // lock is released before the disk is touched.
            next = std::exchange(waitingText, std::nullopt);
        }
        if (!next)
            return;
        QString why;
        // The result needs no check: without the folder, open() below fails and gives the reason.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile writes a new file beside the old one, syncs it to the disk and renames it over
        // the old one on commit().
        QSaveFile file(path);
        // A short write never reaches commit(), so the old file stays as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(*next) != next->size() || !file.commit())
            why = file.errorString();
        // Queued to the object's own thread, where the flags and the player are used without a
        // lock.
        QMetaObject::invokeMethod(
            this, [this, why] { written(why); }, Qt::QueuedConnection);
    }
}

// Of two failures, a success and another failure, the first and the last are told.
void PlayerState::written(const QString &why)
{
    // Once until a write succeeds again: a full disk does not fill the journal.
    if (why.isEmpty())
        failing = false;
    else if (!std::exchange(failing, true))
        player.say(tr("cannot keep the state in %1: %2").arg(path, why));
}
