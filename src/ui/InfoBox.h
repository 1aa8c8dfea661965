// SPDX-License-Identifier: MIT
// The info box: a multi-line text box that shows what a pattern file holds.
#pragma once

#include "pattern/PatternScan.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Its text is set and read in the loader's form: entries ending in CR LF, frame records with the
// backspace character (code 8) between their lines. On screen each entry is a line of its own and
// each separator shows as a visible symbol, so a reader sees where the lines of a frame meet.
// Neither CR, LF, the line breaks used on screen nor the symbol can stand inside an entry (a
// pattern file's characters are all below 256), so the text reads back unchanged.
class InfoBox final : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr QChar kSeparatorSymbol {0x2502}; // BOX DRAWINGS LIGHT VERTICAL

    explicit InfoBox(QWidget *parent = nullptr);
    ~InfoBox() override;

    // Comments whose bytes are valid UTF-8 are shown decoded; Text() gives their bytes back.
    // Entries longer than 4 KiB are shown shortened, with a mark that says how long they are;
    // Text() gives the shortened form. Once the user has typed into the box, its lines are no
    // longer the entries that were set: Text() then gives the text as shown, and no entry is
    // marked, until the text is set again.
    void setText(const QString &text);
    // The same for the info text of a pattern, taken entry by entry from the pattern itself.
    void setEntries(pattern::InfoEntries entries);
    // Fills the box with the info text of `pattern` a part at a time, each part taking at most
    // about `budget` of the event loop (one entry may exceed it), so that timers due meanwhile (the
    // lamp's frames) run between the parts. The first part replaces the old text at once; the box
    // reads as setEntries would have left it once filled() is emitted, which is always from a
    // later turn of the event loop. setText, setEntries or another fillInSteps meanwhile replaces
    // it (the old fill stops; filled() is not emitted for it). Until then the box holds the
    // entries filled so far: Text() gives them, and marking an entry not yet there marks nothing.
    // The user typing into the box stops the fill where it stands, without filled(): the box is
    // then edited, as if the typing had come after the fill. The pattern is kept alive by the box
    // until the end.
    void fillInSteps(
        std::shared_ptr<const pattern::Pattern> pattern, std::chrono::microseconds budget);
    bool isFilling() const;
    // The memory the document will take at most for a pattern text of `textSize` characters with
    // `entries` entries (comments and frames). Qt's text document crashes when one of its
    // allocations fails, so the loader asks for this much up front (LoadRoom).
    static qsizetype documentBytes(qsizetype textSize, qsizetype entries);
    QString Text() const;

    // Marks entry number `entry` (from 0) with a background, as the frame that plays, without
    // touching the text or the user's selection; -1 clears the mark. Does nothing once the user
    // has typed into the box.
    void markEntry(qsizetype entry);

signals:
    void filled();

private:
    // Where a fill stands: the entries still to take and where the document takes the next part.
    class Filler;

    // Stops a fill in steps and forgets the entries of the text that was set before.
    void startFill();
    // Fills the document with the entries that nextEntry gives until it gives none.
    void fill(const std::function<std::optional<QString>()> &nextEntry);
    // The next part of the fill in steps, or its end.
    void fillStep();
    // Appends entry number `number` to `shown` as the box shows it.
    void appendShown(QStringView entry, qsizetype number, QString &shown);
    void keepInView(const QTextCursor &at);
    // Puts the selection that marks the entry on `mark`, when the old or the new one is in view.
    void showMark();
    // Whether the start of `entry` is within the view.
    bool inView(const QTextCursor &entry) const;
    void contentsChanged();

    QList<qsizetype> utf8Entries; // the entries shown decoded from UTF-8
    QTextCursor mark; // the marked entry, selected; null when none is marked
    qsizetype marked = -1; // the marked entry's number
    bool filling = false; // the changes to the document are the box's own
    // The user has changed the text since it was set: the entry positions above are stale.
    bool edited = false;
    std::unique_ptr<Filler> filler; // the fill in steps under way, if any
    std::chrono::microseconds stepBudget {};
    QTimer nextStep; // the next turn of the event loop, for the fill's next part
};
