// SPDX-License-Identifier: MIT
// Playlists: the list read from files and .m3u playlists, and lamp-play playing it on a
// pseudo-terminal, item after item.
#include "player/Player.h"
#include "session/Playlist.h"
#include "support/Fixtures.h"
#include "support/LampPlay.h"
#include "support/Pty.h"
#include "support/TestClock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One frame whose three bytes are value, held for `ms`.
QByteArray steady(int value, int ms = 5)
{
    // The channel is written in base 2, as pattern files hold it: steady(5) gives "@5", then "101"
    // three times, each on its own line. The text ends with a line end, so a caller joining two
    // frames adds the blank line itself.
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return '@' + QByteArray::number(ms) + '\n' + channel + channel + channel;
}

// The wire bytes for a row of frames whose three channels are equal: frames({0, 1}) is 00 00 00 01
// 01 01. It is the counterpart of steady(), which writes the same value as pattern text.
QByteArray frames(std::initializer_list<int> values)
{
    QByteArray wire;
    for (const int value : values)
        wire += QByteArray(3, char(value));
    return wire;
}

// Passes enough for a reload to come while the item plays (5 s of 5 ms frames), few enough
// that the list ends well before the test gives up on it.
const QString kManyLoops = QStringLiteral("1000");
// Waits for a list of a few such items to end, reading the line meanwhile so that it never
// fills; false if it did not end.
bool finishList(LampPlay &play)
{
    // Far above the 10 s that two items of 1000 passes at 5 ms take, so a slow machine does not
    // fail the test.
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (play.process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        play.wire += play.pty.read(2ms, 100ms);
        play.process.waitForFinished(10);
    }
    // The process may have written its last frames after the read in the loop, so the line is
    // emptied once more; the closing all-off bytes are often among them.
    play.wire += play.pty.read();
    play.errors += play.process.readAllStandardError();
    // The state decides, not the deadline: a list that ended just as the time ran out still counts
    // as ended.
    return play.process.state() == QProcess::NotRunning;
}

// A run of frames of one value: `count` of them; when 0, any number of 1 or more; when negative,
// -count or more.
struct Run
{
    // The byte that the three channels of a frame share, as steady() and frames() write it.
    int value;
    int count;
};
using Runs = QList<Run>;

// The wire as runs of frames, for a message: "0x1 1x1000 0x1".
QString runsOf(const QByteArray &wire)
{
    // Frames are named by their six hex digits, so frames({0, 1, 1}) reads "000000x1 010101x2". It
    // is used for failure messages and to compare two wires in a form a person can read.
    QStringList runs;
    // Stops before an incomplete last frame, since sliced() may not reach past the end. One or two
    // bytes left over do not show in the text.
    for (qsizetype at = 0; at + 3 <= wire.size();) {
        const QByteArray frame = wire.sliced(at, 3);
        qsizetype count = 0;
        for (; at + 3 <= wire.size() && wire.sliced(at, 3) == frame; at += 3)
            ++count;
        runs += QStringLiteral("%1x%2").arg(QString::fromLatin1(frame.toHex())).arg(count);
    }
    return runs.join(u' ');
}

// Whether the wire holds these runs of frames, one after the other and nothing else.
bool playedInTurn(const QByteArray &wire, const Runs &runs)
{
    // A wire cut within a frame cannot match, and the steps of three below rely on this.
    if (wire.size() % 3 != 0)
        return false;
    qsizetype at = 0;
    // The walk is greedy: a run with a count of 0 or less takes as many frames of its value as
    // stand there. A run after it must therefore have another value, or it would find nothing left
    // and fail.
    for (const Run &run : runs) {
        const QByteArray frame(3, char(run.value));
        int seen = 0;
        while (at < wire.size() && wire.sliced(at, 3) == frame
            && (run.count <= 0 || seen < run.count)) {
            at += 3;
            ++seen;
        }
        // One test for the three kinds of count. With 1000, exactly 1000 must be seen; with 0, one
        // is enough; with -1001, a run of 1000 fails because 1000 < 1001. A run that is absent
        // fails whatever its count.
        if (seen == 0 || (run.count > 0 && seen != run.count) || seen < -run.count)
            return false;
    }
    // Frames after the last run are a failure too.
    return at == wire.size();
}

// Longer than any test runs: no item ends by itself while its commands are tried.
constexpr int kForever = 600'000;

// lamp-play's player in this process, on a pseudo-terminal, for its commands.
struct LocalPlayer
{
    // The options are complete before the Player is made from them: first the pseudo-terminal and
    // the files, then whatever `tune` changes, which may override both.
    explicit LocalPlayer(
        const QStringList &files, const std::function<void(Player::Options &)> &tune = {})
    {
        Player::Options options;
        options.port1Device = pty.slavePath();
        options.files = files;
        if (tune)
            tune(options);
        player = std::make_unique<Player>(options);
        // Connected before start(), so that an end reported during the start is recorded as well.
        QObject::connect(
            player.get(), &Player::finished, player.get(), [this](int status) { ended = status; });
        player->start();
    }
    // A player that has already reported its end is not stopped a second time. The stop comes
    // before the members go, while `ended` is still there for the handler to write to.
    ~LocalPlayer()
    {
        if (!ended)
            player->stop(QStringLiteral("the test is done"));
    }

    // Runs the player, reading the line, until `done` or 10 s have passed.
    bool until(const std::function<bool()> &done)
    {
        // The condition is tried once more after the loop, so one met in the last turn still
        // counts. `done` is therefore called many times and must bear it.
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!done() && !deadline.hasExpired()) {
            // The line is read in the same loop that runs the player, so frames do not pile up in
            // the pseudo-terminal while the test waits.
            wire += pty.read(1ms, 5ms);
            // The player lives in this thread, and its timers and queued answers move on when
            // events are processed.
            QCoreApplication::processEvents();
        }
        return done();
    }
    // Looks at the end of what has been read, not anywhere in it. It suits a frame that is held or
    // repeated; a short frame followed at once by another value may be passed before the check
    // sees it.
    bool waitFor(const QByteArray &bytes)
    {
        return until([this, &bytes] { return wire.endsWith(bytes); });
    }

    // Declared before the player and so destroyed after it: the line is still there when the
    // player goes.
    Pty pty;
    std::unique_ptr<Player> player;
    QByteArray wire;
    // Empty while the player runs, then the status it finished with.
    std::optional<int> ended;
};

} // namespace

// Needed for the Runs column of a data table. It stands at global scope, after the unnamed
// namespace, because the macro specialises a template of Qt's global namespace.
Q_DECLARE_METATYPE(Runs)

class tst_Playlist : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // Down to findsTheItemNearWhereItWas, Playlist is tested by itself: no player and no line.
    void recognisesPlaylists_data();
    void recognisesPlaylists();
    void parsesLines_data();
    void parsesLines();
    void readsFilesAndPlaylistsInOrder_data();
    void readsFilesAndPlaylistsInOrder();
    void neighboursWrap_data();
    void neighboursWrap();
    void findsTheItemNearWhereItWas();

    // lamp-play as a process of its own, judged by its wire, its messages and its exit code. The
    // two tests of the fade and of reading ahead, at the end of this group, use a LocalPlayer
    // instead.
    void playsItemsInOrder_data();
    void playsItemsInOrder();
    void listRepeatsForEver_data();
    void listRepeatsForEver();
    void noPlayableItemIsAStartUpError_data();
    void noPlayableItemIsAStartUpError();
    void reloadsTheItemPlaying_data();
    void reloadsTheItemPlaying();
    void changedPlaylistGivesTheNewList_data();
    void changedPlaylistGivesTheNewList();
    void itemsGoneWhilePlayingDoNotSpin();
    void playsAListWithoutThreads();
    void endFadesOutUnlessStoppedAgain();
    void nextItemIsReadAhead_data();
    void nextItemIsReadAhead();

    // A Player in this process, so that its commands are called directly and their answers seen.
    void nextAndPreviousStepThroughTheList_data();
    void nextAndPreviousStepThroughTheList();
    void playReplacesTheList_data();
    void playReplacesTheList();

    // Again a Player in this process, now on a TestClock, so that the moment it joins the cycle is
    // chosen by the test.
    void syncedListPlaysTheItemDue_data();
    void syncedListPlaysTheItemDue();
    void syncedListMovesOnAtTheEndOfATurn_data();
    void syncedListMovesOnAtTheEndOfATurn();
    void aStepOfTheClockPlaysTheItemDue();
    void aReloadOnTheClockMeasuresTheListAgain();
    void syncedListPlaysOnceFromTheItemJoined_data();
    void syncedListPlaysOnceFromTheItemJoined();
    void stepsAreRefusedOnTheClock();

private:
    // Replaced by init(), so a path taken from it belongs to one row of one test.
    std::unique_ptr<Fixtures> files;
};

// QTest calls this before each row, not once per test function. Rows that write no list.m3u count
// on not finding one left by the row before.
void tst_Playlist::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

// The last extension decides, whatever its case: "show.m3u.txt" is a pattern, and "m3u" alone has
// no extension at all.
void tst_Playlist::recognisesPlaylists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("playlist");
    QTest::newRow("m3u") << "show.m3u" << true;
    QTest::newRow("m3u8") << "lists/show.m3u8" << true;
    QTest::newRow("upper-case") << "SHOW.M3U" << true;
    QTest::newRow("mixed-case") << "show.M3u8" << true;
    QTest::newRow("pattern") << "show.txt" << false;
    QTest::newRow("m3u-inside") << "show.m3u.txt" << false;
    QTest::newRow("no-extension") << "m3u" << false;
}

void tst_Playlist::recognisesPlaylists()
{
    QFETCH(QString, path);
    QFETCH(bool, playlist);
    // Judged by the name alone, as none of these files exists.
    QCOMPARE(Playlist::isPlaylistFile(path), playlist);
}

// Lists are parsed from bytes with no file behind them; the path of the list serves to place
// relative items and to begin the messages.
void tst_Playlist::parsesLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("list"); // where it was read from
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("relative-to-the-lists-folder")
        << QByteArray("a.txt\nsub/b.txt\n") << "/srv/lists/show.m3u"
        << QStringList {"/srv/lists/a.txt", "/srv/lists/sub/b.txt"} << QStringList {};
    // The folder is put before the item as text and ".." is left standing: "lists/../b.txt" is not
    // shortened to "b.txt".
    QTest::newRow("relative-folder")
        << QByteArray("a.txt\n../b.txt\n") << "lists/show.m3u"
        << QStringList {"lists/a.txt", "lists/../b.txt"} << QStringList {};
    // A list named without a folder adds nothing, not even "./".
    QTest::newRow("in-the-current-folder")
        << QByteArray("a.txt\n") << "show.m3u" << QStringList {"a.txt"} << QStringList {};
    QTest::newRow("absolute-path-kept") << QByteArray("/srv/p.txt\n") << "/srv/lists/show.m3u"
                                        << QStringList {"/srv/p.txt"} << QStringList {};
    QTest::newRow("comments-and-extended-lines")
        << QByteArray("#EXTM3U\n#EXTINF:10,Blink\na.txt\n# the end\n") << "show.m3u"
        << QStringList {"a.txt"} << QStringList {};
    QTest::newRow("blank-lines") << QByteArray("\n\n   \n\ta.txt\n\n") << "show.m3u"
                                 << QStringList {"a.txt"} << QStringList {};
    QTest::newRow("spaces-around-a-path")
        << QByteArray("  a b.txt  \n") << "show.m3u" << QStringList {"a b.txt"} << QStringList {};
    QTest::newRow("hash-inside-a-name")
        << QByteArray("a#1.txt\n") << "show.m3u" << QStringList {"a#1.txt"} << QStringList {};
    // The literal is split after the mark because a hex escape takes as many hex digits as follow,
    // and the "a" of a.txt is one.
    QTest::newRow("byte-order-mark")
        << QByteArray("\xef\xbb\xbf"
                      "a.txt\nb.txt\n")
        << "show.m3u8" << QStringList {"a.txt", "b.txt"} << QStringList {};
    // The mark must go before a line is tested for "#", or the first line would be taken for a
    // file name.
    QTest::newRow("byte-order-mark-before-a-comment")
        << QByteArray("\xef\xbb\xbf#EXTM3U\na.txt\n") << "show.m3u8" << QStringList {"a.txt"}
        << QStringList {};
    QTest::newRow("crlf") << QByteArray("#EXTM3U\r\na.txt\r\nb.txt\r\n\r\n") << "show.m3u"
                          << QStringList {"a.txt", "b.txt"} << QStringList {};
    QTest::newRow("no-last-line-end") << QByteArray("a.txt\nb.txt") << "show.m3u"
                                      << QStringList {"a.txt", "b.txt"} << QStringList {};
    QTest::newRow("utf-8-names-in-m3u8") << QByteArray("gr\xc3\xbcn.txt\n") << "show.m3u8"
                                         << QStringList {u"grün.txt"_qs} << QStringList {};
    QTest::newRow("utf-8-names-in-m3u") << QByteArray("gr\xc3\xbcn.txt\n") << "show.m3u"
                                        << QStringList {u"grün.txt"_qs} << QStringList {};
    QTest::newRow("empty") << QByteArray() << "show.m3u" << QStringList {} << QStringList {};
    QTest::newRow("only-a-mark-and-comments")
        << QByteArray("\xef\xbb\xbf#EXTM3U\r\n") << "show.m3u" << QStringList {} << QStringList {};
    // Line numbers in the messages count from 1, and items after a line left out are still taken.
    // The extension is matched without regard to case here too.
    QTest::newRow("nested-lists-left-out")
        << QByteArray("a.txt\nother.m3u\nMORE.M3U8\nb.txt\n") << "show.m3u"
        << QStringList {"a.txt", "b.txt"}
        << QStringList {"show.m3u:2: other.m3u is a playlist, and a playlist names pattern "
                        "files only: left out",
               "show.m3u:3: MORE.M3U8 is a playlist, and a playlist names pattern files only: "
               "left out"};
    // The system's calls end a name at its first NUL: the file opened would not be the one named.
    QTest::newRow("nul-in-a-line")
        << QByteArray("a.txt\nb.txt\0.txt\nc.txt\n", 23) << "show.m3u"
        << QStringList {"a.txt", "c.txt"}
        << QStringList {"show.m3u:2: holds a NUL byte, which no file name can: left out"};
    // Comments are dropped before the test for NUL, so this one brings no message. The length is
    // given because the text would otherwise end at the NUL: 12 bytes of comment and 6 of a.txt
    // make 18.
    QTest::newRow("nul-in-a-comment") << QByteArray("#EXTINF:1,\0\na.txt\n", 18) << "show.m3u"
                                      << QStringList {"a.txt"} << QStringList {};
    // Not UTF-8: one message for the whole list, and nothing in it.
    const QString notUtf8 = "show.m3u: not UTF-8 text%1: nothing in it is played; save it as UTF-8";
    // Two bytes of mark and six characters of two bytes each make 14, which leaves out the NUL
    // that closes the literal.
    QTest::newRow("utf-16-little-endian")
        << QByteArray("\xff\xfe"
                      "a\0.\0t\0x\0t\0\n\0",
               14)
        << "show.m3u" << QStringList {}
        << QStringList {notUtf8.arg(" (UTF-16, by its byte-order mark)")};
    QTest::newRow("utf-16-big-endian")
        << QByteArray("\xfe\xff"
                      "\0a\0.\0t\0x\0t\0\n",
               14)
        << "show.m3u" << QStringList {}
        << QStringList {notUtf8.arg(" (UTF-16, by its byte-order mark)")};
    // 0xFC cannot occur in UTF-8. The good a.txt after it is not taken either: the encoding is
    // judged for the whole list, not line by line.
    QTest::newRow("latin-1") << QByteArray("gr\xfcn.txt\na.txt\n") << "show.m3u" << QStringList {}
                             << QStringList {notUtf8.arg(QString())};
    // Caught by its extension like any other playlist, so a list that names itself cannot send the
    // reading round in circles.
    QTest::newRow("itself-left-out") << QByteArray("show.m3u\n") << "show.m3u" << QStringList {}
                                     << QStringList {"show.m3u:1: show.m3u is a playlist, and a "
                                                     "playlist names pattern files only: left out"};
}

void tst_Playlist::parsesLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, list);
    QFETCH(QStringList, items);
    QFETCH(QStringList, problems);
    Playlist::Problems found;
    // The result holds what can be kept and the problems tell the rest, so both are compared in
    // full and in order.
    QCOMPARE(Playlist::parse(content, list, &found), items);
    QCOMPARE(found, problems);
}

void tst_Playlist::readsFilesAndPlaylistsInOrder_data()
{
    QTest::addColumn<QStringList>("arguments"); // in the fixtures' folder; "@" is its path
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<bool>("hasPlaylists");
    // Plain files stay as they were typed and are not looked for, so their absence here brings no
    // problem.
    QTest::newRow("files-alone") << QStringList {"one.txt", "@/two.txt"}
                                 << QStringList {"one.txt", "@/two.txt"} << QStringList {} << false;
    // Items from the list get the list's folder, while one.txt and four.txt beside it keep the
    // form they were given in.
    QTest::newRow("files-and-a-playlist-in-order")
        << QStringList {"one.txt", "@/list.m3u", "four.txt"}
        << QStringList {"one.txt", "@/two.txt", "@/sub/three.txt", "four.txt"} << QStringList {}
        << true;
    QTest::newRow("a-playlist-twice")
        << QStringList {"@/list.m3u", "@/list.m3u"}
        << QStringList {"@/two.txt", "@/sub/three.txt", "@/two.txt", "@/sub/three.txt"}
        << QStringList {} << true;
    QTest::newRow("upper-case-m3u8")
        << QStringList {"@/LIST.M3U8"} << QStringList {"@/sub/three.txt"} << QStringList {} << true;
    // Whether an item is there is found when it comes up: it may be by then.
    QTest::newRow("missing-item-kept") << QStringList {"@/missing-item.m3u"}
                                       << QStringList {"@/not-yet.txt"} << QStringList {} << true;
    // A playlist that cannot be read gives its problem and no items, the arguments after it are
    // still read, and hasPlaylists() is true all the same.
    QTest::newRow("missing-playlist")
        << QStringList {"@/missing.m3u", "one.txt"} << QStringList {"one.txt"}
        << QStringList {"@/missing.m3u: no such file"} << true;
    QTest::newRow("folder-named-as-a-playlist")
        << QStringList {"@/folder.m3u"} << QStringList {}
        << QStringList {"@/folder.m3u: not a normal file (a folder, a device or a hidden file)"}
        << true;
    QTest::newRow("empty-playlist")
        << QStringList {"@/empty.m3u"} << QStringList {} << QStringList {} << true;
    // The list named inside does exist in the folder; it is left out for being a playlist, not for
    // being missing.
    QTest::newRow("nested-playlist")
        << QStringList {"@/outer.m3u"} << QStringList {"@/two.txt"}
        << QStringList {"@/outer.m3u:2: list.m3u is a playlist, and a playlist names pattern "
                        "files only: left out"}
        << true;
}

void tst_Playlist::readsFilesAndPlaylistsInOrder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, items);
    QFETCH(QStringList, problems);
    QFETCH(bool, hasPlaylists);
    files->write("list.m3u", "#EXTM3U\ntwo.txt\nsub/three.txt\n");
    files->write("LIST.M3U8", "\xef\xbb\xbfsub/three.txt\r\n");
    files->write("missing-item.m3u", "not-yet.txt\n");
    files->write("empty.m3u", "");
    files->write("outer.m3u", "two.txt\nlist.m3u\n");
    QVERIFY(QDir(files->path()).mkdir("folder.m3u"));
    // Takes the list by value, since replaceInStrings() changes the list it is called on, and the
    // fetched columns are needed again below.
    const auto here = [this](QStringList paths) {
        return paths.replaceInStrings(QStringLiteral("@"), files->path());
    };
    Playlist::Problems found;
    const Playlist list = Playlist::read(here(arguments), &found);
    QCOMPARE(list.items(), here(items));
    QCOMPARE(found, here(problems));
    // The arguments are kept apart from the items they gave, so a playlist argument still shows as
    // itself here.
    QCOMPARE(list.arguments(), here(arguments));
    QCOMPARE(list.hasPlaylists(), hasPlaylists);
    QCOMPARE(list.position(), 0);
}

void tst_Playlist::neighboursWrap_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("to");
    QTest::newRow("next") << 3 << 0 << 1 << 1;
    QTest::newRow("next-after-the-last") << 3 << 2 << 1 << 0;
    QTest::newRow("previous") << 3 << 2 << -1 << 1;
    QTest::newRow("previous-before-the-first") << 3 << 0 << -1 << 2;
    QTest::newRow("alone-next") << 1 << 0 << 1 << 0;
    // With one item, both directions lead back to it.
    QTest::newRow("alone-previous") << 1 << 0 << -1 << 0;
    // A step may be longer than one: from 2, two steps in a list of 3 pass 0 and end at 1.
    QTest::newRow("two-steps-round") << 3 << 2 << 2 << 1;
}

void tst_Playlist::neighboursWrap()
{
    QFETCH(int, size);
    QFETCH(int, from);
    QFETCH(int, step);
    QFETCH(int, to);
    QStringList names;
    for (int i = 0; i < size; ++i)
        names += QStringLiteral("p%1.txt").arg(i);
    // None of the names is a playlist, so no file is opened, and a null problems pointer is
    // accepted.
    Playlist list = Playlist::read(names, nullptr);
    // Backwards from 0 must give the last index, 2 of 3, whereas -1 % 3 is -1 in C++. neighbour()
    // answers without moving the position, which is set separately below.
    QCOMPARE(list.neighbour(from, step), to);
    list.setPosition(from);
    QCOMPARE(list.position(), from);
    QCOMPARE(list.current(), names[from]);
    list.setPosition(size); // not in the list: not taken
    QCOMPARE(list.position(), from);
}

void tst_Playlist::findsTheItemNearWhereItWas()
{
    const Playlist list = Playlist::read({"a.txt", "b.txt", "a.txt", "c.txt"}, nullptr);
    QCOMPARE(list.find("a.txt", 2), 2);
    // Both a.txt entries are one step from index 1, and the earlier is the answer. An item at the
    // asked place itself wins, as the line above shows, and an absent one gives -1.
    QCOMPARE(list.find("a.txt", 1), 0);
    QCOMPARE(list.find("c.txt", 0), 3);
    QCOMPARE(list.find("d.txt", 0), -1);
}

void tst_Playlist::playsItemsInOrder_data()
{
    QTest::addColumn<QByteArray>("list"); // list.m3u, when not empty
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("wire"); // between the all-off bytes at the start and the end
    QTest::addColumn<QByteArrayList>("says"); // each once
    // Each item's frame 1 after the last frame of the one before, and all-off after the last.
    QTest::newRow("two-files") << QByteArray() << QStringList {"--once", "one.txt", "two.txt"}
                               << frames({1, 2}) << QByteArrayList {"playing a list of 2 items"};
    // The passes belong to the item, not to the list: one.txt plays twice before two.txt begins,
    // so the wire is 1 1 2 2 and not 1 2 1 2.
    QTest::newRow("loops-each-item")
        << QByteArray() << QStringList {"--once", "--loops", "2", "one.txt", "two.txt"}
        << frames({1, 1, 2, 2}) << QByteArrayList {"stopped (played the list once), lamps off"};
    // A pass is the whole file: 4 5 6 is played twice, and then one.txt twice.
    QTest::newRow("frames-of-each-item-in-order")
        << QByteArray() << QStringList {"--once", "--loops", "2", "rising.txt", "one.txt"}
        << frames({4, 5, 6, 4, 5, 6, 1, 1}) << QByteArrayList {};
    // The items number across files and lists together: one, two, three, one, which makes
    // sub/three.txt the third of 4.
    QTest::newRow("playlist-and-files")
        << QByteArray("#EXTM3U\r\ntwo.txt\r\nsub/three.txt\r\n")
        << QStringList {"--once", "one.txt", "list.m3u", "one.txt"} << frames({1, 2, 3, 1})
        << QByteArrayList {"loaded sub/three.txt (item 3 of 4)"};
    QTest::newRow("playlist-alone-m3u8")
        << QByteArray("\xef\xbb\xbftwo.txt\none.txt\n") << QStringList {"--once", "LIST.M3U8"}
        << frames({2, 1}) << QByteArrayList {};
    // The items left out put nothing on the wire, not even an all-off frame between 1 and 2.
    QTest::newRow("bad-items-passed-over")
        << QByteArray()
        << QStringList {"--once", "one.txt", "missing.txt", "comments.txt", "two.txt"}
        << frames({1, 2})
        << QByteArrayList {"lamp-play: missing.txt: no such file; passed over\n",
               "lamp-play: comments.txt: holds no frame"};
    QTest::newRow("first-and-last-items-bad")
        << QByteArray() << QStringList {"--once", "missing.txt", "one.txt", "comments.txt"}
        << frames({1}) << QByteArrayList {"missing.txt: no such file; passed over"};
    QTest::newRow("nested-playlist-left-out")
        << QByteArray("one.txt\ninner.m3u\ntwo.txt\n") << QStringList {"--once", "list.m3u"}
        << frames({1, 2})
        << QByteArrayList {"list.m3u:2: inner.m3u is a playlist, and a playlist names pattern "
                           "files only: left out"};
    QTest::newRow("missing-playlist-among-files")
        << QByteArray() << QStringList {"--once", "gone.m3u", "two.txt"} << frames({2})
        << QByteArrayList {"gone.m3u: no such file"};
    // The shortest case, and it has no list message to look for.
    QTest::newRow("one-item-once")
        << QByteArray() << QStringList {"--once", "one.txt"} << frames({1}) << QByteArrayList {};
}

void tst_Playlist::playsItemsInOrder()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArrayList, says);
    files->write("one.txt", steady(1));
    files->write("two.txt", steady(2));
    QVERIFY(QDir(files->path()).mkdir("sub"));
    files->write("sub/three.txt", steady(3));
    // steady() ends its text with a line end, so the two added here are blank lines that part the
    // frames.
    files->write("rising.txt", steady(4) + "\n\n" + steady(5) + "\n\n" + steady(6));
    files->write("comments.txt", "# only a comment\n");
    // An empty column means no playlist at all. The content goes under both names so that a row
    // can name either.
    if (!list.isEmpty()) {
        files->write("list.m3u", list);
        files->write("LIST.M3U8", list);
    }
    LampPlay play;
    // The rows use bare names, which lamp-play looks up in its working folder and repeats in its
    // messages.
    play.process.setWorkingDirectory(files->path());
    QVERIFY(play.start(arguments));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    // Compared as a whole: a frame too many or too few, or an all-off between items, would show.
    QCOMPARE(play.wire, QByteArray(3, '\0') + wire + QByteArray(3, '\0'));
    for (const QByteArray &text : says)
        QVERIFY2(play.errors.count(text) == 1, play.errors.constData());
}

void tst_Playlist::listRepeatsForEver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("rounds"); // what three rounds put on the wire
    QTest::newRow("two-items") << QStringList {"one.txt", "two.txt"} << frames({1, 2, 1, 2, 1, 2});
    // Twelve frames: three rounds of 1 1 2 2.
    QTest::newRow("loops-each-item") << QStringList {"--loops", "2", "one.txt", "two.txt"}
                                     << frames({1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2});
    // A list with one item that can be played among bad ones loops on it, and tells each bad
    // one once.
    QTest::newRow("one-playable-among-bad-ones")
        << QStringList {"missing.txt", "one.txt", "comments.txt"} << frames({1, 1, 1, 1, 1, 1});
}

void tst_Playlist::listRepeatsForEver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, rounds);
    files->write("one.txt", steady(1));
    files->write("two.txt", steady(2));
    files->write("comments.txt", "# only a comment\n");
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    QVERIFY(play.start(arguments));
    // The bytes awaited begin with the all-off of the start, so the three rounds are the first
    // three and nothing came between them.
    QVERIFY(play.waitFor(QByteArray(3, '\0') + rounds));
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(play.process.exitCode(), 0);
    QVERIFY(play.wire.endsWith(QByteArray(3, '\0')));
    // The stop does not cut a frame in two.
    QCOMPARE(play.wire.size() % 3, 0);
    // Rows without these files count 0 and the row with them 1. By now the list has come round to
    // the bad items several times, so telling them in every round would give more.
    QVERIFY2(play.errors.count("missing.txt: no such file") <= 1, play.errors.constData());
    QVERIFY2(play.errors.count("comments.txt: holds no frame") <= 1, play.errors.constData());
}

void tst_Playlist::noPlayableItemIsAStartUpError_data()
{
    QTest::addColumn<QByteArray>("list"); // list.m3u
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("says");
    QTest::newRow("bad-files") << QByteArray() << QStringList {"missing.txt", "comments.txt"}
                               << QByteArrayList {"missing.txt: no such file; passed over",
                                      "comments.txt: holds no frame",
                                      "nothing to play in missing.txt comments.txt: none of its 2 "
                                      "items can be played"};
    QTest::newRow("playlist-of-bad-files")
        << QByteArray("missing.txt\ncomments.txt\n") << QStringList {"--once", "list.m3u"}
        << QByteArrayList {
               "missing.txt: no such file; passed over", "none of its 2 items can be played"};
    // The line end right after the text matters: with a single item there is nothing to go on to,
    // so "; passed over" must not follow.
    QTest::newRow("playlist-of-one-missing-file")
        << QByteArray("missing.txt\n") << QStringList {"list.m3u"}
        << QByteArrayList {"lamp-play: missing.txt: no such file\n"};
    QTest::newRow("empty-playlist") << QByteArray("#EXTM3U\n") << QStringList {"list.m3u"}
                                    << QByteArrayList {"it names no pattern file"};
    QTest::newRow("missing-playlist")
        << QByteArray() << QStringList {"missing.m3u"}
        << QByteArrayList {"missing.m3u: no such file", "it names no pattern file"};
    // Two bytes of mark and thirteen characters of two bytes, the line end among them, make 28.
    // The file named does exist, so the encoding is what stops it.
    QTest::newRow("utf-16-playlist")
        << QByteArray("\xff\xfe"
                      "c\0o\0m\0m\0e\0n\0t\0s\0.\0t\0x\0t\0\n\0",
               28)
        << QStringList {"list.m3u"}
        << QByteArrayList {"lamp-play: list.m3u: not UTF-8 text (UTF-16, by its byte-order mark)",
               "it names no pattern file"};
    // The line names ones.txt, which plays, and then more: the file named is not there.
    QTest::newRow("nul-in-a-line")
        << QByteArray("ones.txt\0.gone\n", 15) << QStringList {"list.m3u"}
        << QByteArrayList {"lamp-play: list.m3u:1: holds a NUL byte", "it names no pattern file"};
    QTest::newRow("only-nested-playlists")
        << QByteArray("list.m3u\n") << QStringList {"list.m3u"}
        << QByteArrayList {"list.m3u:1: list.m3u is a playlist", "it names no pattern file"};
}

void tst_Playlist::noPlayableItemIsAStartUpError()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, says);
    files->write("comments.txt", "# only a comment\n");
    // Playable on purpose: were the name in the NUL row cut at its NUL, this file would play and
    // the exit code would not be 1.
    files->write("ones.txt", steady(1));
    if (!list.isEmpty())
        files->write("list.m3u", list);
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    QVERIFY(play.start(arguments));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitStatus(), QProcess::NormalExit);
    // The process ends by itself with a failure status, though the rows without --once ask for a
    // list that repeats for ever.
    QCOMPARE(play.process.exitCode(), 1);
    for (const QByteArray &text : says)
        QVERIFY2(play.errors.count(text) == 1, play.errors.constData());
    QVERIFY2(!play.errors.contains("playing on"), play.errors.constData());
    // Every line is lamp-play's own, and holds nothing a terminal would not show.
    QVERIFY2(!play.errors.contains('\0'), play.errors.toPercentEncoding(" :/()\n").constData());
    // Trimmed first, because the last line end would otherwise leave an empty piece that has no
    // prefix.
    for (const QByteArray &line : play.errors.trimmed().split('\n'))
        QVERIFY2(line.startsWith("lamp-play: "), line.constData());
    // Not even the all-off bytes: the line is untouched when there is nothing to play.
    QCOMPARE(play.wire, QByteArray());
}

void tst_Playlist::reloadsTheItemPlaying_data()
{
    QTest::addColumn<bool>("watch");
    QTest::newRow("sighup") << false;
    QTest::newRow("watch") << true;
}

void tst_Playlist::reloadsTheItemPlaying()
{
    QFETCH(bool, watch);
    files->write("one.txt", steady(1));
    files->write("two.txt", steady(2));
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    // A pass is 5 ms, so each item lasts about 5 s, which leaves time for the change to be noticed
    // while one.txt plays.
    QStringList arguments {"--once", "--loops", kManyLoops, "one.txt", "two.txt"};
    if (watch)
        arguments.prepend("--watch");
    QVERIFY(play.start(arguments));
    // The old content must be on the lamp before the file changes, or the new one might simply be
    // read at the start.
    QVERIFY(play.waitFor(frames({0, 1})));
    // Another value for the new content, so the wire tells which version a frame came from.
    files->write("one.txt", steady(3));
    // With --watch no signal is sent: the change of the file has to be enough.
    if (!watch)
        ::kill(pid_t(play.process.processId()), SIGHUP);
    QVERIFY(finishList(play));
    QCOMPARE(play.process.exitCode(), 0);
    // The item that played, from its frame 1 with all its passes, and then the rest of the list.
    QVERIFY2(playedInTurn(play.wire,
                 {{0, 1}, {1, 0}, {3, kManyLoops.toInt()}, {2, kManyLoops.toInt()}, {0, 1}}),
        qPrintable(runsOf(play.wire)));
    QVERIFY2(play.errors.contains("reloading one.txt"), play.errors.constData());
}

void tst_Playlist::changedPlaylistGivesTheNewList_data()
{
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QByteArray>("changed"); // list.m3u's new content
    QTest::addColumn<Runs>("then"); // after the all-off bytes at the start
    QTest::addColumn<QByteArray>("says");
    // One frame a pass, so this is also the number of frames in an item's full run.
    const int all = kManyLoops.toInt();
    // The item that played goes on from its frame 1 where the new list has it (here, last).
    QTest::newRow("item-kept-sighup")
        << false << QByteArray("three.txt\none.txt\n") << Runs {{1, -(all + 1)}}
        << QByteArray("the list has changed: 2 items; playing item 2, one.txt");
    // -1001 asks for at least 1001 frames of 1: one or more before the reload and 1000 after it.
    // The new list has one.txt last, so under --once the list ends there and three.txt is not
    // played.
    QTest::newRow("item-kept-watch")
        << true << QByteArray("three.txt\none.txt\n") << Runs {{1, -(all + 1)}}
        << QByteArray("the list has changed: 2 items; playing item 2, one.txt");
    // Otherwise the new list's first item that can be played.
    QTest::newRow("item-gone-sighup")
        << false << QByteArray("missing.txt\nthree.txt\n") << Runs {{1, 0}, {3, all}}
        << QByteArray("the list has changed: 2 items; playing item 2, three.txt");
    // How long one.txt had played is left open; three.txt then gets all its 1000 passes.
    QTest::newRow("item-gone-watch") << true << QByteArray("three.txt\n") << Runs {{1, 0}, {3, all}}
                                     << QByteArray("the list has changed: 1 item; playing item "
                                                   "1, three.txt");
    // A new list with nothing to play leaves the list that plays as it is.
    QTest::newRow("nothing-playable")
        << false << QByteArray("missing.txt\n") << Runs {{1, 0}, {2, all}}
        << QByteArray("cannot reload list.m3u: its one item cannot be played; still playing "
                      "one.txt");
}

void tst_Playlist::changedPlaylistGivesTheNewList()
{
    QFETCH(bool, watch);
    QFETCH(QByteArray, changed);
    QFETCH(Runs, then);
    QFETCH(QByteArray, says);
    files->write("one.txt", steady(1));
    files->write("two.txt", steady(2));
    files->write("three.txt", steady(3));
    files->write("list.m3u", "one.txt\ntwo.txt\n");
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    QStringList arguments {"--once", "--loops", kManyLoops, "list.m3u"};
    if (watch)
        arguments.prepend("--watch");
    QVERIFY(play.start(arguments));
    QVERIFY(play.waitFor(frames({0, 1})));
    // The list changes and the pattern files do not, so what follows comes from the list having
    // been read again.
    files->write("list.m3u", changed);
    if (!watch)
        ::kill(pid_t(play.process.processId()), SIGHUP);
    // Waited for before the end is, so that a reload that never comes is reported with the
    // messages and not as a wrong wire.
    QVERIFY2(play.waitForMessage(says), play.errors.constData());
    QVERIFY(finishList(play));
    QCOMPARE(play.process.exitCode(), 0);
    // The all-off frames of start and end are common to the rows and so are added here.
    QVERIFY2(playedInTurn(play.wire, Runs {{0, 1}} + then + Runs {{0, 1}}),
        qPrintable(runsOf(play.wire)));
}

void tst_Playlist::itemsGoneWhilePlayingDoNotSpin()
{
    // Every item goes while the list plays: the one whose frames are held plays on, and each
    // file gone is told once, however often the list comes round to it.
    files->write("one.txt", steady(1));
    const QString two = files->write("two.txt", steady(2));
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    // Neither --once nor --loops: the list goes round with one pass an item and comes back to the
    // missing files very often.
    QVERIFY(play.start({"one.txt", "two.txt"}));
    // The files are removed once two.txt is on the lamp, so its frames are the ones held from then
    // on.
    QVERIFY(play.waitFor(frames({1, 2})));
    QVERIFY(QFile::remove(files->filePath("one.txt")));
    QVERIFY(QFile::remove(two));
    QVERIFY(play.waitForMessage("no such file; passed over"));
    // Ten frames of 2 in a row. With one pass an item this run cannot come from the list as it
    // was, where 1 and 2 take turns.
    const QByteArray loop = frames({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).replace('\0', '\x02');
    QVERIFY(play.waitFor(loop));
    // Having no file left to read is not an end: the process still runs until it is told to stop.
    QCOMPARE(play.process.state(), QProcess::Running);
    play.process.terminate();
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    QCOMPARE(play.errors.count("one.txt: no such file; passed over"), 1);
    // The held frame is the last thing on the lamp before the all-off.
    QVERIFY(play.wire.endsWith(frames({2, 0})));
}

void tst_Playlist::playsAListWithoutThreads()
{
    // The kernel does not apply RLIMIT_NPROC to root, so the case would not arise there.
    if (::geteuid() == 0)
        QSKIP("root is not bound by a limit on processes; run as a normal user");
    files->write("one.txt", steady(1));
    files->write("two.txt", steady(2));
    files->write("comments.txt", "# only a comment\n");
    LampPlay play;
    play.process.setWorkingDirectory(files->path());
    // The limit counts the user's processes and threads together, and this process alone reaches
    // 1, so a further thread or fork fails. Soft and hard limit are both 1, so it cannot be raised
    // again.
    play.inChild = [] {
        const rlimit one {1, 1}; // no guardian, no thread
        ::setrlimit(RLIMIT_NPROC, &one);
    };
    QVERIFY(
        play.start({"--once", "missing.txt", "comments.txt", "one.txt", "missing.txt", "two.txt"}));
    QVERIFY(play.finish());
    QCOMPARE(play.process.exitCode(), 0);
    // Without a thread the good items still play in order, and the bad ones leave no gap.
    QCOMPARE(play.wire, frames({0, 1, 2, 0}));
    QVERIFY2(play.errors.contains("no thread to read"), play.errors.constData());
    // Said once: the second time round, nothing new is told of it.
    QVERIFY2(
        play.errors.count("missing.txt: no such file; passed over") == 1, play.errors.constData());
}

// What a player in this process tells in its debug lines.
QStringList debugLines;
// A plain function with a list at file scope, because qInstallMessageHandler() takes a function
// pointer and so no capture. While it is installed, messages of the other types are dropped.
void keepDebugLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        debugLines += message;
}

// The end fades out (--fade-out); a second stop, as a second Ctrl-C, ends it at once.
void tst_Playlist::endFadesOutUnlessStoppedAgain()
{
    // The brightest value, held far longer than the test, so the fall seen later is the fade and
    // not the pattern.
    const QString lit = files->write("lit.txt", steady(255, kForever));
    LocalPlayer local({lit},
        [](Player::Options &options) { options.transitions.fadeOut = playback::kLongestEndFade; });
    QSignalSpy finished(local.player.get(), &Player::finished);
    QVERIFY(local.waitFor(frames({255})));
    // From here on the wire holds the fade alone, which the comparison of levels below relies on.
    local.wire.clear();
    local.player->stop(QStringLiteral("SIGINT"));
    // Five frames written after the stop show that the fade is under way, and the spy then shows
    // that it has not ended yet.
    QVERIFY(local.until([&local] { return local.wire.size() >= qsizetype(3 * 5); }));
    QVERIFY(finished.isEmpty());
    local.player->stop(QStringLiteral("SIGINT again"));
    // Checked with no turn of the event loop in between: the second stop reports the end before it
    // returns.
    QCOMPARE(finished.size(), 1);
    QVERIFY(local.waitFor(frames({0})));
    // Falling levels, then the all-off bytes.
    const QByteArray wire = local.wire;
    // Compares the first channel of each frame with that of the frame before. The casts matter
    // where char is signed: 255 would be read as -1 and a falling level would seem to rise.
    for (qsizetype at = 3; at + 3 <= wire.size(); at += 3)
        QVERIFY(std::uint8_t(wire[at]) <= std::uint8_t(wire[at - 3]));
}

void tst_Playlist::nextItemIsReadAhead_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("as it was: played as read") << false;
    QTest::newRow("written since: read again") << true;
}

// The next item is read while the one before plays: its turn plays what was read, unless the
// file has been written since.
void tst_Playlist::nextItemIsReadAhead()
{
    QFETCH(bool, changed);
    // The unchanged row takes away the right to read the file, which does not hold root back. The
    // other row runs for root as well.
    if (!changed && ::geteuid() == 0)
        QSKIP("root reads a file whatever its mode; run as a normal user");
    // Held for 300 ms, which gives the test time to change two.txt after it has been read ahead
    // and before its turn comes.
    const QString one = files->write("one.txt", steady(1, 300));
    const QString two = files->write("two.txt", steady(2, 300));
    debugLines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("lamp-play.player.debug=true"));
    const QtMessageHandler before = qInstallMessageHandler(keepDebugLine);
    // Runs on the early returns of QVERIFY too. Declared before the player, it is destroyed after
    // it, so the player is gone when the old handler comes back.
    const auto restore = qScopeGuard([before] {
        qInstallMessageHandler(before);
        QLoggingCategory::setFilterRules(QString());
    });
    LocalPlayer local({one, two}, [](Player::Options &options) { options.loops = 1; });
    // contains() on a string list looks for the entire line, so the message must be exactly this,
    // path included.
    QVERIFY(local.until([&two] { return debugLines.contains("read ahead: " + two); }));
    if (changed) {
        files->write("two.txt", steady(3, 300));
    } else {
        // Unreadable now: only what was read ahead can play.
        QVERIFY(QFile::setPermissions(two, {}));
    }
    // The mode is put back however the test is left.
    const auto readable
        = qScopeGuard([&two] { QFile::setPermissions(two, QFile::ReadOwner | QFile::WriteOwner); });
    QVERIFY2(local.waitFor(frames({changed ? 3 : 2})), qPrintable(runsOf(local.wire)));
    // The frame alone would not tell whether a file was read again, so the debug line is looked
    // for too: present in the unchanged row, absent in the other.
    QCOMPARE(debugLines.contains("plays as read ahead: " + two), !changed);
}

void tst_Playlist::nextAndPreviousStepThroughTheList_data()
{
    QTest::addColumn<QStringList>("list"); // of one.txt, two.txt, three.txt and bad ones
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QList<int>>("shown"); // the frame each command puts on the lamp
    // Counted from 1, with bad items included.
    QTest::addColumn<int>("item"); // then, of the list's
    QTest::newRow("next") << QStringList {"one.txt", "two.txt", "three.txt"} << QStringList {"next"}
                          << QList<int> {2} << 2;
    // The second step goes from the last item to the first, and the list is not taken as ended.
    QTest::newRow("next-wraps") << QStringList {"one.txt", "two.txt"}
                                << QStringList {"next", "next"} << QList<int> {2, 1} << 1;
    QTest::newRow("previous-wraps") << QStringList {"one.txt", "two.txt", "three.txt"}
                                    << QStringList {"previous"} << QList<int> {3} << 3;
    QTest::newRow("previous-then-next")
        << QStringList {"one.txt", "two.txt", "three.txt"} << QStringList {"previous", "next"}
        << QList<int> {3, 1} << 1;
    // missing.txt is skipped but keeps its number, so three.txt is item 3 and not 2.
    QTest::newRow("next-passes-over-a-bad-item")
        << QStringList {"one.txt", "missing.txt", "three.txt"} << QStringList {"next"}
        << QList<int> {3} << 3;
    QTest::newRow("previous-passes-over-a-bad-item")
        << QStringList {"one.txt", "two.txt", "comments.txt"} << QStringList {"previous"}
        << QList<int> {2} << 2;
    // Both steps find nothing but bad items and come round to one.txt, which starts again and so
    // puts another frame 1 on the wire.
    QTest::newRow("round-to-the-item-that-plays")
        << QStringList {"one.txt", "missing.txt", "comments.txt"}
        << QStringList {"next", "previous"} << QList<int> {1, 1} << 1;
    QTest::newRow("alone") << QStringList {"one.txt"} << QStringList {"next", "previous"}
                           << QList<int> {1, 1} << 1;
}

void tst_Playlist::nextAndPreviousStepThroughTheList()
{
    QFETCH(QStringList, list);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, shown);
    QFETCH(int, item);
    files->write("one.txt", steady(1, kForever));
    files->write("two.txt", steady(2, kForever));
    files->write("three.txt", steady(3, kForever));
    files->write("comments.txt", "# only a comment\n");
    // Full paths, since the player runs in this process, whose working folder is not the fixtures'
    // one.
    for (QString &name : list)
        name = files->filePath(name);
    // The items are held for 10 minutes, so a new frame on the wire can come from a command and
    // not from a frame running out.
    LocalPlayer play(list);
    QVERIFY(play.waitFor(frames({0, 1})));
    QSignalSpy changed(play.player.get(), &Player::statusChanged);
    QByteArray wire = frames({0, 1});
    for (qsizetype i = 0; i < commands.size(); ++i) {
        // Answered once the item stepped to plays: the answer sees it.
        std::optional<qsizetype> answeredAt;
        // The reply is called later, from the event loop. It captures this turn's variables by
        // reference, so the loop waits for it before going on.
        const Player::Answer answer = [&](const QString &why) {
            QCOMPARE(why, QString());
            answeredAt = play.player->status().item;
        };
        // Two results: the string returned says at once whether the step is taken, and the answer
        // comes when the new item plays. Both are empty on success.
        const QString why
            = commands[i] == u"next" ? play.player->next(answer) : play.player->previous(answer);
        QCOMPARE(why, QString());
        QTRY_VERIFY(answeredAt);
        // The file that shows value 3 is the third of the fixed names. Its index in this row's
        // list plus 1 is the item number, as status() counts from 1.
        QCOMPARE(*answeredAt,
            list.indexOf(
                files->filePath(QStringList {"one.txt", "two.txt", "three.txt"}[shown[i] - 1]))
                + 1);
        // The item's frame 1 at once, not after the one on the lamp (which would take minutes).
        wire += frames({shown[i]});
        // The whole wire so far is awaited, not just the new frame, so a stray frame between two
        // steps would fail.
        QVERIFY2(play.waitFor(wire), qPrintable(runsOf(play.wire)));
        // One change of status for a step, even when bad items were passed over on the way.
        QCOMPARE(changed.size(), i + 1);
    }
    const Player::Status status = play.player->status();
    QCOMPARE(status.item, item);
    QCOMPARE(status.items, list.size());
    QCOMPARE(status.file, list[item - 1]);
    QCOMPARE(status.session.frame, 1);
    QCOMPARE(play.wire, wire);
}

void tst_Playlist::playReplacesTheList_data()
{
    QTest::addColumn<QStringList>("files"); // what the play names
    QTest::addColumn<QString>("answer"); // empty when it plays
    QTest::addColumn<int>("shown"); // the frame it plays; 0: none
    // With `items` and `file`, what status() must say after the answer, whether or not the list
    // was replaced.
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("file");
    QTest::newRow("several-files")
        << QStringList {"two.txt", "three.txt"} << QString() << 2 << 1 << 2 << "two.txt";
    // missing.txt in the middle of the list still counts, hence 3 items.
    QTest::newRow("a-playlist") << QStringList {"list.m3u"} << QString() << 3 << 1 << 3
                                << "three.txt";
    // Play begins at the first item that can be played, under its own number: item 2 of 2.
    QTest::newRow("first-item-bad")
        << QStringList {"missing.txt", "three.txt"} << QString() << 3 << 2 << 2 << "three.txt";
    QTest::newRow("one-file") << QStringList {"two.txt"} << QString() << 2 << 1 << 1 << "two.txt";
    // Nothing plays: what played plays on, and the list stays.
    QTest::newRow("no-item-can-be-played")
        << QStringList {"missing.txt", "comments.txt"} << "none of its 2 items can be played" << 0
        << 1 << 1 << "one.txt";
    QTest::newRow("an-empty-playlist")
        << QStringList {"empty.m3u"} << "it names no pattern file" << 0 << 1 << 1 << "one.txt";
    // One file by itself gives its own reason instead of the count of bad items.
    QTest::newRow("one-file-bad") << QStringList {"missing.txt"} << "no such file" << 0 << 1 << 1
                                  << "one.txt";
}

void tst_Playlist::playReplacesTheList()
{
    QFETCH(QStringList, files);
    QFETCH(QString, answer);
    QFETCH(int, shown);
    QFETCH(int, item);
    QFETCH(int, items);
    QFETCH(QString, file);
    // `files` alone is the fetched column in this function and hides the member, so the fixtures
    // are reached through `this`.
    this->files->write("one.txt", steady(1));
    this->files->write("two.txt", steady(2, kForever));
    this->files->write("three.txt", steady(3, kForever));
    this->files->write("comments.txt", "# only a comment\n");
    this->files->write("list.m3u", "three.txt\nmissing.txt\ntwo.txt\n");
    this->files->write("empty.m3u", "");
    for (QString &name : files)
        name = this->files->filePath(name);
    LocalPlayer play({this->files->filePath("one.txt")});
    // Two frames of 1 show that the old list is already repeating when the play is asked for.
    QVERIFY(play.waitFor(frames({1, 1})));
    std::optional<QString> told;
    // The answer must come once: a second call would find `told` already set.
    play.player->playFiles(files, [&told](const QString &why) {
        QVERIFY(!told);
        told = why;
    });
    QVERIFY(play.until([&told] { return told.has_value(); }));
    // contains("") holds for any text, so the emptiness is compared as well; otherwise a refusal
    // would pass in the rows that should play.
    QVERIFY2(told->contains(answer) && told->isEmpty() == answer.isEmpty(), qPrintable(*told));
    if (shown != 0) {
        QVERIFY(play.waitFor(frames({shown})));
        // The new item is held for 10 minutes, so exactly one frame of it may follow the frames of
        // 1, with no all-off between the lists.
        QVERIFY2(
            playedInTurn(play.wire, {{0, 1}, {1, 0}, {shown, 1}}), qPrintable(runsOf(play.wire)));
    } else {
        // What played plays on.
        play.wire.clear();
        QVERIFY(play.waitFor(frames({1, 1, 1})));
    }
    const Player::Status status = play.player->status();
    QCOMPARE(status.item, item);
    QCOMPARE(status.items, items);
    QCOMPARE(status.file, this->files->filePath(file));
}

namespace {

// A list on the clock: a.txt holds frames 0x11 and 0x12 of `ms` each, b.txt 0x21 and 0x22 of
// half that; show.m3u names them, around an item that cannot be played.
constexpr auto kSyncEpoch = playback::CycleEpoch(std::chrono::seconds(1'700'000'000));

// With `ms` at 1000, a.txt lasts 2 s and b.txt 1 s, so a round of the list is 3 s. The tests
// choose other values to shorten or stretch the whole cycle in proportion.
QString writeSyncedList(Fixtures &files, int ms)
{
    files.write("a.txt", steady(0x11, ms) + '\n' + steady(0x12, ms));
    files.write("b.txt", steady(0x21, ms / 2) + '\n' + steady(0x22, ms / 2));
    return files.write("show.m3u", "a.txt\nmissing.txt\nb.txt\n");
}

// The options of a player on `clock`, with `loops` passes of each item.
std::function<void(Player::Options &)> onClock(
    const WallClock &clock, qsizetype loops = 0, bool once = false)
{
    // The clock is held by reference here and by pointer in the options, so a test must declare
    // its clock before the player.
    return [&clock, loops, once](Player::Options &options) {
        options.syncEpoch = kSyncEpoch;
        options.clock = &clock;
        options.loops = loops;
        options.once = once;
    };
}

} // namespace

void tst_Playlist::syncedListPlaysTheItemDue_data()
{
    // a.txt's turn is 2 s a pass, b.txt's 1 s; missing.txt has none.
    QTest::addColumn<int>("loops");
    // The rows cast their values, because QTest accepts a value only when its type is exactly the
    // column's, and a bare 30 is an int.
    QTest::addColumn<qint64>("at"); // ms since the epoch
    QTest::addColumn<int>("shown"); // the first frame on the lamp
    QTest::newRow("first-item") << 0 << qint64(30) << 0x11;
    // a.txt shows 0x11 until 1000 ms and 0x12 until 2000 ms, so 1500 falls in its second frame.
    QTest::newRow("first-items-second-frame") << 0 << qint64(1500) << 0x12;
    // The bad item takes no time: b.txt starts at 2000 ms, right where a.txt ends, and shows 0x21
    // until 2500 ms.
    QTest::newRow("after-the-bad-item") << 0 << qint64(2100) << 0x21;
    QTest::newRow("last-frame-of-the-list") << 0 << qint64(2900) << 0x22;
    // 3,000,000 ms are 1000 full rounds of 3 s, and 2600 ms into the next one is b.txt's second
    // frame.
    QTest::newRow("some-passes-later") << 0 << qint64(3'000'000 + 2600) << 0x22;
    // The remainder must be taken upwards: -800 ms is 2200 ms into the round before, in b.txt's
    // first frame.
    QTest::newRow("before-the-epoch") << 0 << qint64(-800) << 0x21;
    // Two passes each: a.txt from 0 to 4 s, b.txt from 4 to 6 s.
    QTest::newRow("second-pass-of-the-first-item") << 2 << qint64(3500) << 0x12;
    // b.txt's second pass runs from 5000 to 6000 ms, and 600 ms into it the second frame, which
    // starts at 500 ms, is on.
    QTest::newRow("second-pass-of-the-last-item") << 2 << qint64(5600) << 0x22;
    QTest::newRow("first-pass-of-the-last-item") << 2 << qint64(4100) << 0x21;
}

void tst_Playlist::syncedListPlaysTheItemDue()
{
    QFETCH(int, loops);
    QFETCH(qint64, at);
    QFETCH(int, shown);
    const QString list = writeSyncedList(*files, 1000);
    TestClock clock(WallClock::Time(kSyncEpoch) + std::chrono::milliseconds(at));
    LocalPlayer play({list}, onClock(clock, loops));
    // All-off on opening, then the frame due, at once.
    QVERIFY2(play.until([&play] { return play.wire.size() >= 6; }), qPrintable(runsOf(play.wire)));
    // Cut to two frames, since more may already have been read.
    QCOMPARE(play.wire.left(6), frames({0, shown}));
    // The values tell the files apart: a.txt uses 0x11 and 0x12, b.txt 0x21 and 0x22.
    QCOMPARE(play.player->status().file, files->filePath(shown < 0x20 ? "a.txt" : "b.txt"));
}

void tst_Playlist::syncedListMovesOnAtTheEndOfATurn_data()
{
    QTest::addColumn<int>("loops");
    QTest::addColumn<int>("behind"); // ms the clock falls behind the frames once they play
    QTest::addColumn<QList<int>>("shown");
    // The all-off of the start and two full rounds, so the step from the last item back to the
    // first is seen too.
    const QList<int> onePassEach {0, 0x11, 0x12, 0x21, 0x22, 0x11, 0x12, 0x21, 0x22};
    QTest::newRow("one-pass-each") << 0 << 0 << onePassEach;
    // Two passes of a.txt, two of b.txt, and the first frame of the next round.
    QTest::newRow("two-passes-each")
        << 2 << 0 << QList<int> {0, 0x11, 0x12, 0x11, 0x12, 0x21, 0x22, 0x21, 0x22, 0x11};
    // At the end of a.txt's turn the clock still says it is a.txt's: b.txt waits for its own.
    QTest::newRow("clock-a-little-behind") << 0 << 20 << onePassEach;
}

void tst_Playlist::syncedListMovesOnAtTheEndOfATurn()
{
    QFETCH(int, loops);
    QFETCH(int, behind);
    QFETCH(QList<int>, shown);
    // a.txt's turn is 400 ms and b.txt's 200 ms, so two rounds take little more than a second.
    const QString list = writeSyncedList(*files, 200);
    TestClock clock(WallClock::Time(kSyncEpoch) + 5ms, TestClock::Runs::WithMonotonicClock);
    LocalPlayer play({list}, onClock(clock, loops));
    QVERIFY(play.waitFor(frames({0, 0x11})));
    // Moved back after the first frame is out. With 20 ms, a.txt's frames end when the clock reads
    // about 380 ms, still inside its 400 ms turn, and neither a repeated frame of a.txt nor a
    // skipped one may result.
    clock.moveTo(clock.now() - std::chrono::milliseconds(behind));
    QByteArray expected;
    for (const int value : shown)
        expected += frames({value});
    QVERIFY2(play.until([&] { return play.wire.size() >= expected.size(); }),
        qPrintable(runsOf(play.wire)));
    // More frames may have come by now, so only the expected length is compared, and as runs so
    // that a failure can be read.
    QCOMPARE(runsOf(play.wire.left(expected.size())), runsOf(expected));
}

void tst_Playlist::aStepOfTheClockPlaysTheItemDue()
{
    // Frames of a minute and half a minute: without a step of the clock nothing would change
    // during the test.
    const QString list = writeSyncedList(*files, 60'000);
    TestClock clock(WallClock::Time(kSyncEpoch) + 100ms);
    LocalPlayer play({list}, onClock(clock));
    QVERIFY(play.waitFor(frames({0, 0x11})));
    // Into b.txt's second frame, then back into a.txt's first.
    clock.step(149'900ms);
    // 100 ms and 149.9 s make 150 s. a.txt takes the first 120 s and b.txt's first frame 30 s
    // more, so 0x22 is due from just there.
    QVERIFY2(play.waitFor(frames({0, 0x11, 0x22})), qPrintable(runsOf(play.wire)));
    // Item 3 and not 2, because missing.txt between them keeps its number.
    QCOMPARE(play.player->status().item, 3);
    clock.step(-149'900ms);
    QVERIFY2(play.waitFor(frames({0, 0x11, 0x22, 0x11})), qPrintable(runsOf(play.wire)));
    QCOMPARE(play.player->status().item, 1);
}

void tst_Playlist::aReloadOnTheClockMeasuresTheListAgain()
{
    writeSyncedList(*files, 1000);
    // 4.1 s: a.txt's second frame of a 3 s list, named file by file (no playlist to read again).
    TestClock clock(WallClock::Time(kSyncEpoch) + 4100ms);
    // Two files named one by one, so the reload has to look at files other than the one playing to
    // learn the new length.
    LocalPlayer play({files->filePath("a.txt"), files->filePath("b.txt")}, onClock(clock));
    QVERIFY(play.waitFor(frames({0, 0x12})));
    // b.txt, not playing, now lasts 2 s: the list 4 s, and 4.1 s is in a.txt's first frame.
    files->write("b.txt", steady(0x23, 2000));
    play.player->reload();
    // The clock has not moved. 4100 ms was 1100 ms into a round of 3000, and is 100 ms into a
    // round of 4000, so the frame changes from 0x12 to 0x11.
    QVERIFY2(play.waitFor(frames({0, 0x12, 0x11})), qPrintable(runsOf(play.wire)));
}

void tst_Playlist::syncedListPlaysOnceFromTheItemJoined_data()
{
    QTest::addColumn<QStringList>("list");
    // With frames of 100 ms, a.txt runs to 200 ms and b.txt to 300 ms, so 210 is 10 ms into b.txt.
    QTest::addColumn<int>("at"); // ms since the epoch
    QTest::addColumn<QList<int>>("shown");
    // In b.txt's turn, the last: it plays to its end, and then the lamps go off.
    QTest::newRow("joined-in-the-last-item")
        << QStringList {"show.m3u"} << 210 << QList<int> {0, 0x21, 0x22, 0};
    // a.txt alone has a turn, the whole cycle: it is the last item too.
    QTest::newRow("one-item-with-a-turn")
        << QStringList {"a.txt", "missing.txt"} << 5 << QList<int> {0, 0x11, 0x12, 0};
}

void tst_Playlist::syncedListPlaysOnceFromTheItemJoined()
{
    QFETCH(QStringList, list);
    QFETCH(int, at);
    QFETCH(QList<int>, shown);
    writeSyncedList(*files, 100);
    for (QString &name : list)
        name = files->filePath(name);
    // The clock stands until the frame joined is out, however long the start takes on a busy
    // machine, and then runs, for the turn to come to its end.
    TestClock clock(WallClock::Time(kSyncEpoch) + std::chrono::milliseconds(at));
    LocalPlayer play(list, onClock(clock, 0, true));
    // Two frames: the all-off of the opening and the one joined. The clock may run once they are
    // out.
    QVERIFY2(play.until([&play] { return play.wire.size() >= 6; }), qPrintable(runsOf(play.wire)));
    clock.run();
    QVERIFY(play.until([&play] { return play.ended.has_value(); }));
    QCOMPARE(*play.ended, 0);
    // The end is reported in the event loop, after the last read of the line, so the closing
    // all-off may still be waiting there.
    play.wire += play.pty.read(1ms, 50ms);
    QByteArray expected;
    for (const int value : shown)
        expected += frames({value});
    // Nothing is played after the end of the last item's turn, although the items before the one
    // joined were never shown.
    QCOMPARE(runsOf(play.wire), runsOf(expected));
}

void tst_Playlist::stepsAreRefusedOnTheClock()
{
    const QString list = writeSyncedList(*files, 60'000);
    TestClock clock(WallClock::Time(kSyncEpoch) + 100ms);
    LocalPlayer play({list}, onClock(clock));
    QVERIFY(play.waitFor(frames({0, 0x11})));
    // Called without an answer, so the refusal is seen in the returned text, which is not empty.
    QVERIFY(!play.player->next().isEmpty());
    QVERIFY(!play.player->previous().isEmpty());
    // Gives a frame sent in spite of the refusal time to arrive, before the wire is found
    // unchanged.
    play.wire += play.pty.read(1ms, 100ms);
    QCOMPARE(play.wire, frames({0, 0x11}));
    QCOMPARE(play.player->status().item, 1);
}

// Needs no display: the main made here sets up a QCoreApplication, which is enough for the event
// loop, the processes and the timers used.
QTEST_GUILESS_MAIN(tst_Playlist)
#include "tst_playlist.moc"
