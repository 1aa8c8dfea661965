// SPDX-License-Identifier: MIT
// A list of pattern files to play one after the other: read from the files and playlists a user
// names, with the item that plays and its neighbours, wrapping.
#pragma once

#include <QString>
#include <QStringList>

class QByteArray;

class Playlist
{
public:
    // What reading a list found wrong, one message a line, for the user ("list.m3u:3: ...").
    using Problems = QStringList;

    Playlist() = default;

    // Whether the file at path is a playlist: its name ends in .m3u or .m3u8, in any case.
    static bool isPlaylistFile(const QString &path);

    // The entries of a playlist's content, `path` being where it was read from: one path a line,
    // a relative one taken from the playlist's folder; lines that are blank or start with "#"
    // (the extended format's #EXTM3U and #EXTINF included) are passed over, and so are the spaces
    // around a path. A UTF-8 byte-order mark and CR LF line ends are allowed. Both kinds are read
    // as UTF-8: .m3u8 by definition, and .m3u because UTF-8 is what file names are on this
    // system, so a list written by `ls` or `find` names its files as they are; a list that is
    // not UTF-8 (one saved as UTF-16, say) gives no entry and one problem. An entry that is
    // itself a playlist, or holds a NUL byte, is left out with a problem: lists do not nest (see
    // read()), and no file's name holds a NUL.
    static QStringList parse(const QByteArray &content, const QString &path, Problems *problems);

    // The list the FILE arguments make, in order: a playlist gives its entries (read through the
    // platform's file system layer), any other file is one item. A playlist that cannot be read
    // gives no item and a problem. Whether the items can be played is not looked at: that is
    // found when each comes up, so that one fixed in the meantime plays.
    //
    // Lists do not nest. A list naming a list could name itself or one that names it back, and
    // any bound on the depth would cut a list short somewhere the user cannot see; flat lists
    // also keep "item i of n" and a reload of the list plain.
    static Playlist read(const QStringList &files, Problems *problems);
    // The list of one pattern file, whatever its name, read from nothing.
    static Playlist itemAlone(const QString &path);

    // The arguments it was read from, and whether any of them is a playlist (so a reload reads
    // the list again).
    const QStringList &arguments() const { return from; }
    bool hasPlaylists() const;
    // The playlists among the arguments, each once, for a watch.
    QStringList playlists() const;

    const QStringList &items() const { return entries; }
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    // Item i, from 0.
    const QString &item(qsizetype i) const { return entries.at(i); }

    // The item that plays, from 0; 0 until another is set.
    qsizetype position() const { return at; }
    // Sets the item that plays; one outside the list is not taken.
    void setPosition(qsizetype i);
    const QString &current() const { return entries.at(at); }
    // The item `step` places after item i (before it when negative), round the end of the list
    // to its start and back.
    qsizetype neighbour(qsizetype i, qsizetype step) const;
    // Where the item named `path` stands: at `near` when that item is the one, else its first
    // place; -1 when the list does not name it.
    qsizetype find(const QString &path, qsizetype near) const;

    bool operator==(const Playlist &other) const
    {
        return from == other.from && entries == other.entries;
    }

private:
    QStringList from;
    QStringList entries;
    qsizetype at = 0;
};
