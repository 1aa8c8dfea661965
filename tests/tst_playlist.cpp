// SPDX-License-Identifier: MIT
// Playlists: the list read from files and .m3u playlists.
#include "session/Playlist.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QTest>

#include <memory>

class tst_Playlist : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void recognisesPlaylists_data();
    void recognisesPlaylists();
    void parsesLines_data();
    void parsesLines();
    void readsFilesAndPlaylistsInOrder_data();
    void readsFilesAndPlaylistsInOrder();
    void neighboursWrap_data();
    void neighboursWrap();
    void findsTheItemNearWhereItWas();

private:
    std::unique_ptr<Fixtures> files;
};

void tst_Playlist::init()
{
    files = std::make_unique<Fixtures>();
    QVERIFY(files->isValid());
}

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
    QCOMPARE(Playlist::isPlaylistFile(path), playlist);
}

void tst_Playlist::parsesLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("list"); // where it was read from
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("relative-to-the-lists-folder")
        << QByteArray("a.txt\nsub/b.txt\n") << "/srv/lists/show.m3u"
        << QStringList {"/srv/lists/a.txt", "/srv/lists/sub/b.txt"} << QStringList {};
    QTest::newRow("relative-folder")
        << QByteArray("a.txt\n../b.txt\n") << "lists/show.m3u"
        << QStringList {"lists/a.txt", "lists/../b.txt"} << QStringList {};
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
    QTest::newRow("byte-order-mark")
        << QByteArray("\xef\xbb\xbf"
                      "a.txt\nb.txt\n")
        << "show.m3u8" << QStringList {"a.txt", "b.txt"} << QStringList {};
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
    QTest::newRow("nested-lists-left-out")
        << QByteArray("a.txt\nother.m3u\nMORE.M3U8\nb.txt\n") << "show.m3u"
        << QStringList {"a.txt", "b.txt"}
        << QStringList {"show.m3u:2: other.m3u is a playlist, and a playlist names pattern "
                        "files only: left out",
               "show.m3u:3: MORE.M3U8 is a playlist, and a playlist names pattern files only: "
               "left out"};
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
    QCOMPARE(Playlist::parse(content, list, &found), items);
    QCOMPARE(found, problems);
}

void tst_Playlist::readsFilesAndPlaylistsInOrder_data()
{
    QTest::addColumn<QStringList>("arguments"); // in the fixtures' folder; "@" is its path
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<bool>("hasPlaylists");
    QTest::newRow("files-alone") << QStringList {"one.txt", "@/two.txt"}
                                 << QStringList {"one.txt", "@/two.txt"} << QStringList {} << false;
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
    QTest::newRow("missing-playlist")
        << QStringList {"@/missing.m3u", "one.txt"} << QStringList {"one.txt"}
        << QStringList {"@/missing.m3u: no such file"} << true;
    QTest::newRow("folder-named-as-a-playlist")
        << QStringList {"@/folder.m3u"} << QStringList {}
        << QStringList {"@/folder.m3u: not a normal file (a folder, a device or a hidden file)"}
        << true;
    QTest::newRow("empty-playlist")
        << QStringList {"@/empty.m3u"} << QStringList {} << QStringList {} << true;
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
    const auto here = [this](QStringList paths) {
        return paths.replaceInStrings(QStringLiteral("@"), files->path());
    };
    Playlist::Problems found;
    const Playlist list = Playlist::read(here(arguments), &found);
    QCOMPARE(list.items(), here(items));
    QCOMPARE(found, here(problems));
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
    QTest::newRow("alone-previous") << 1 << 0 << -1 << 0;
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
    Playlist list = Playlist::read(names, nullptr);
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
    QCOMPARE(list.find("a.txt", 1), 0);
    QCOMPARE(list.find("c.txt", 0), 3);
    QCOMPARE(list.find("d.txt", 0), -1);
}

QTEST_GUILESS_MAIN(tst_Playlist)
#include "tst_playlist.moc"
