// SPDX-License-Identifier: MIT
#include "ui/InfoBox.h"

#include "pattern/PatternFormat.h"

#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using pattern::kCarriageReturn;
using pattern::kEntryEnd;
using pattern::kLineFeed;
using pattern::kSeparator;
// Entries are grouped into blocks of the text document, with line separators between the
// entries of a block. A block per entry costs the document a hundred-odd bytes and a slower
// insert each, which for a pattern of a million frames is most of the load's time and memory;
// a block of 32 entries is still small to lay out.
constexpr int kEntriesPerBlock = 32;
constexpr int kScrollSteps = 8;
// Entries longer than this are shown shortened, with a mark that says how long they are. The
// mark fits in the room it leaves, so the text still only shrinks.
constexpr qsizetype kLongestEntry = 4096;
constexpr qsizetype kShortenedRoom = 64;
// What a block of the document costs beyond its text, at most (about 150 were measured).
constexpr qsizetype kBytesPerBlock = 256;
// How much of the text the document takes at a time while it is filled.
constexpr qsizetype kPieceSize = qsizetype(1) << 20;
constexpr int kMarkAlpha = 70;
// Styles draw the slider's edges up to a pixel beyond its rectangle.
constexpr int kSliderEdge = 2;

// The box's scroll bar: a change of its value, range or page step redraws only where the slider
// was and where it is now. The playing-frame mark moves the view by a few lines up to 30 times a
// second, and lays out blocks as it goes, which changes the range; the whole bar redrawn each time
// was most of that: its groove is tall enough for the raster engine to split the fill among the
// toolkit's pool threads, which woke them all. The arrows look different at either end of the
// range, so reaching or leaving an end redraws the whole bar.
class ViewScrollBar final : public QScrollBar
{
public:
    explicit ViewScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) { }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        const Drawn before = drawn;
        drawn = now();
        if (drawn.atMinimum != before.atMinimum || drawn.atMaximum != before.atMaximum)
            update();
        else if (drawn.slider != before.slider)
            update(before.slider.united(drawn.slider).adjusted(0, -kSliderEdge, 0, kSliderEdge));
    }
    void paintEvent(QPaintEvent *event) override
    {
        // What is drawn also follows the bar's size and style, not only its value.
        drawn = now();
        QScrollBar::paintEvent(event);
    }

private:
    struct Drawn
    {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
    };

    Drawn now() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(
                    QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
    }

    Drawn drawn;
};

} // namespace

InfoBox::InfoBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBar(new ViewScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A pattern can hold thousands of entries; the box must not grab Tab and trap the focus.
    setTabChangesFocus(true);
    document()->setUndoRedoEnabled(false);
    connect(document(), &QTextDocument::contentsChanged, this, &InfoBox::contentsChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!edited)
            showMark();
    });
}

void InfoBox::contentsChanged()
{
    if (filling || edited)
        return;
    // The box accepts typing, and any keystroke may add, join or remove lines: where the entries
    // stood is no longer known, so nothing is marked or re-encoded by their old positions.
    edited = true;
    utf8Entries.clear();
    mark = {};
    marked = -1;
    setExtraSelections({});
}

namespace {

// A comment written in UTF-8 arrives as one Latin-1 character per byte ("# GrÃ¼n"). If its bytes
// are valid UTF-8 with at least one character beyond ASCII, the decoded text, for display only.
std::optional<QString> asUtf8(QStringView comment)
{
    const bool ascii
        = std::all_of(comment.begin(), comment.end(), [](QChar c) { return c < u'\x80'; });
    if (ascii)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(comment.toLatin1());
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

void InfoBox::setText(const QString &text)
{
    // Every entry ends in kEntryEnd; a last one without it counts too, and no text has no entry.
    const QStringView entries
        = text.endsWith(kEntryEnd) ? QStringView(text).chopped(kEntryEnd.size()) : text;
    qsizetype from = entries.isEmpty() ? -1 : 0;
    fill([&]() -> std::optional<QString> {
        if (from < 0)
            return std::nullopt;
        const qsizetype end = entries.indexOf(kEntryEnd, from);
        const QStringView entry = entries.sliced(from, (end < 0 ? entries.size() : end) - from);
        from = end < 0 ? -1 : end + kEntryEnd.size();
        return entry.toString();
    });
}

void InfoBox::setEntries(pattern::InfoEntries entries)
{
    fill([&]() -> std::optional<QString> {
        if (entries.atEnd())
            return std::nullopt;
        return entries.next();
    });
}

qsizetype InfoBox::documentBytes(qsizetype textSize, qsizetype entries)
{
    // What is shown is never longer than the text plus an entry break each (records put a
    // separator where the text has a line feed), two bytes a character, in a string that grows by
    // doubling; and a block of the document per kEntriesPerBlock entries.
    const qsizetype shown = textSize + entries + pattern::kChannels;
    const qsizetype blocks = entries / kEntriesPerBlock + 1;
    return 4 * shown + kBytesPerBlock * blocks;
}

void InfoBox::fill(const std::function<std::optional<QString>()> &nextEntry)
{
    // The document is filled a piece at a time: for a large pattern the text shown is the size of
    // the file, and one string of it all would be held twice while the document copies it.
    const QScopedValueRollback own(filling, true);
    edited = false;
    utf8Entries.clear();
    mark = {};
    marked = -1;
    setExtraSelections({});
    // The first piece sets the text, as a small text is set at once; the others are appended.
    bool first = true;
    QTextCursor end(document());
    const auto flush = [&](const QString &piece) {
        if (first) {
            setPlainText(piece);
            first = false;
            end = QTextCursor(document());
            end.movePosition(QTextCursor::End);
            end.beginEditBlock();
        } else {
            end.insertText(piece);
        }
    };
    QString piece;
    qsizetype entry = 0;
    for (std::optional<QString> current = nextEntry(); current; current = nextEntry(), ++entry) {
        if (entry > 0)
            piece += (entry % kEntriesPerBlock == 0) ? QChar(QChar::ParagraphSeparator)
                                                     : QChar(QChar::LineSeparator);
        appendShown(*current, entry, piece);
        if (piece.size() >= kPieceSize) {
            flush(piece);
            piece.clear();
        }
    }
    flush(piece);
    end.endEditBlock(); // the box's own cursor and view stay at the start, where the first put them
}

void InfoBox::appendShown(QStringView entry, qsizetype number, QString &shown)
{
    // A decoded comment is never longer than its bytes and a shortened entry never longer than
    // it was: what is shown is never longer than the entry.
    const bool tooLong = entry.size() > kLongestEntry;
    const std::optional<QString> decoded
        = !tooLong && entry.startsWith(pattern::kCommentMark) ? asUtf8(entry) : std::nullopt;
    if (decoded) {
        utf8Entries.append(number);
        shown += *decoded;
        return;
    }
    // The text layout takes time with the square of a line's length: a line of a megabyte would
    // freeze the window for a minute, and a gigabyte crash it. Only the display is shortened; the
    // frame records and the pattern text keep the whole line.
    const qsizetype from = shown.size();
    shown += tooLong ? entry.first(kLongestEntry - kShortenedRoom) : entry;
    std::replace(shown.begin() + from, shown.end(), kSeparator, kSeparatorSymbol);
    if (tooLong)
        shown += tr(" … [%1 characters, shortened for display]").arg(entry.size());
}

QString InfoBox::Text() const
{
    // toRawText(), not toPlainText(): the latter turns a no-break space (byte 160) into a space.
    QString text = document()->toRawText();
    if (text.isEmpty())
        return text;
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = kLineFeed;
        else if (c == kSeparatorSymbol)
            c = kSeparator;
    }
    QStringList entries = text.split(kLineFeed);
    // Comments shown decoded from UTF-8 go back to their bytes, one character each.
    for (const qsizetype entry : utf8Entries)
        entries[entry] = QString::fromLatin1(entries[entry].toUtf8());
    const QString entryEnd = kEntryEnd.toString();
    return entries.join(entryEnd) + entryEnd;
}

void InfoBox::markEntry(qsizetype entry)
{
    if (edited)
        return;
    if (entry == marked)
        return; // a one-frame pattern marks the same entry at every tick: nothing to redraw
    marked = entry;
    // Kept in view while the user has not scrolled the last mark out of sight.
    const bool following = mark.isNull() || inView(mark);
    mark = {};
    const QTextBlock block = document()->findBlockByNumber(int(entry / kEntriesPerBlock));
    if (entry >= 0 && block.isValid()) {
        const QString lines = block.text();
        qsizetype start = 0;
        for (qsizetype k = 0; k < entry % kEntriesPerBlock && start >= 0; ++k) {
            start = lines.indexOf(QChar(QChar::LineSeparator), start);
            start = start < 0 ? -1 : start + 1;
        }
        if (start >= 0) {
            qsizetype end = lines.indexOf(QChar(QChar::LineSeparator), start);
            if (end < 0)
                end = lines.size();
            mark = QTextCursor(document());
            mark.setPosition(block.position() + int(start));
            mark.setPosition(block.position() + int(end), QTextCursor::KeepAnchor);
        }
    }
    if (following && !mark.isNull()) {
        QTextCursor start(mark);
        start.setPosition(mark.selectionStart());
        keepInView(start);
    }
    showMark();
}

void InfoBox::showMark()
{
    // The selection moves only when it leaves or enters the view: the rectangle of an entry far
    // from it costs the layout of every block between, and the scroll bar's redraw when that
    // changes its range. An entry the view does not show keeps the selection where it was, out of
    // sight; scrolling brings the right one (the scroll bar calls this again).
    const QList<QTextEdit::ExtraSelection> shown = extraSelections();
    const bool shownInView = !shown.isEmpty() && inView(shown.constFirst().cursor);
    if (!shownInView && (mark.isNull() || !inView(mark)))
        return;
    QList<QTextEdit::ExtraSelection> marks;
    if (!mark.isNull()) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = mark;
        // The selection's colour, faint: a mark, not a selection of the user's.
        QColor colour = palette().color(QPalette::Highlight);
        colour.setAlpha(kMarkAlpha);
        selection.format.setBackground(colour);
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks.append(selection);
    }
    setExtraSelections(marks);
}

bool InfoBox::inView(const QTextCursor &entry) const
{
    // By blocks first, which costs nothing: the rectangle of a place far from the view is found
    // by laying out every block between.
    QTextCursor start(document());
    start.setPosition(entry.selectionStart());
    const int block = start.blockNumber();
    if (block < firstVisibleBlock().blockNumber()
        || block > cursorForPosition(QPoint(0, viewport()->height() - 1)).blockNumber())
        return false;
    return viewport()->rect().intersects(cursorRect(start));
}

void InfoBox::keepInView(const QTextCursor &at)
{
    // The scroll bar counts lines; a few steps bring even a long wrapped entry into view.
    QScrollBar *const bar = verticalScrollBar();
    // The box measures a place above its view only up to a view's height away, so the steps
    // below would climb back to an entry far above (the first, when a pattern starts over) a
    // view at a time and stop short: the view goes to the entry's block first.
    if (at.blockNumber() < firstVisibleBlock().blockNumber())
        bar->setValue(at.block().firstLineNumber());
    const int line = std::max(1, fontMetrics().lineSpacing());
    for (int step = 0; step < kScrollSteps; ++step) {
        const QRect where = cursorRect(at);
        int lines = 0;
        if (where.bottom() > viewport()->height())
            lines = (where.bottom() - viewport()->height()) / line + 1;
        else if (where.top() < 0)
            lines = where.top() / line - 1;
        if (lines == 0)
            return;
        const int before = bar->value();
        bar->setValue(before + lines);
        if (bar->value() == before)
            return;
    }
}
