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
#include <chrono>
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
// How many entries a fill in steps takes between looks at the clock: an entry takes well under a
// microsecond to take, a look at the clock a few tens of nanoseconds.
constexpr qsizetype kEntriesPerLook = 16;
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

// A fill's state between its parts. The document's first part is set with setPlainText, as a
// small text is set at once, which leaves the box's own cursor and view at the start; the others
// are appended with a cursor of the fill's own at the end.
class InfoBox::Filler
{
public:
    using NextEntry = std::function<std::optional<QString>()>;
    using Clock = std::chrono::steady_clock;

    Filler(InfoBox &box, NextEntry nextEntry) : box(box), nextEntry(std::move(nextEntry)) { }

    // Takes entries and puts them into the document until none is left, or, given a budget, until
    // taking them and their insert would take longer, as far as the clock every few entries
    // tells; true once none is left. A large text goes in a piece at a time, so that it is never
    // held twice while the document copies it.
    bool run(std::optional<Clock::duration> budget)
    {
        const QScopedValueRollback own(box.filling, true);
        const Clock::time_point start = Clock::now();
        QString piece;
        const auto spent = [&] {
            const Nanoseconds taking = Clock::now() - start;
            return taking + (perCharacter ? *perCharacter * piece.size() : 2 * taking) >= *budget;
        };
        for (qsizetype taken = 1;; ++taken) {
            std::optional<QString> current = nextEntry();
            if (!current) {
                done = true;
                break;
            }
            if (entry > 0)
                piece += (entry % kEntriesPerBlock == 0) ? QChar(QChar::ParagraphSeparator)
                                                         : QChar(QChar::LineSeparator);
            box.appendShown(*current, entry++, piece);
            if (piece.size() >= kPieceSize) {
                insert(piece);
                piece.clear();
            }
            if (budget && taken % kEntriesPerLook == 0 && spent())
                break;
        }
        insert(piece);
        return done;
    }
    bool atEnd() const { return done; }

private:
    using Nanoseconds = std::chrono::duration<double, std::nano>;

    void insert(const QString &piece)
    {
        const Clock::time_point start = Clock::now();
        if (first) {
            box.setPlainText(piece);
            first = false;
            end = QTextCursor(box.document());
            end.movePosition(QTextCursor::End);
        } else if (!piece.isEmpty()) {
            end.insertText(piece);
        }
        if (!piece.isEmpty())
            perCharacter = Nanoseconds(Clock::now() - start) / double(piece.size());
    }

    InfoBox &box;
    NextEntry nextEntry;
    qsizetype entry = 0; // the number of the next entry
    bool first = true; // nothing of this fill is in the document yet
    bool done = false;
    QTextCursor end;
    // What an insert takes a character, as the last one took it: about as long again as taking
    // the entries, and more for a small part, as the box then lays out its last blocks to size
    // its scroll bar. Before the first, which sets the text and costs more, an insert is taken to
    // cost twice what taking its entries did.
    std::optional<Nanoseconds> perCharacter;
};

InfoBox::InfoBox(QWidget *parent) : QPlainTextEdit(parent)
{
    nextStep.setSingleShot(true);
    connect(&nextStep, &QTimer::timeout, this, &InfoBox::fillStep);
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

InfoBox::~InfoBox() = default;

void InfoBox::contentsChanged()
{
    if (filling || edited)
        return;
    // The box accepts typing, and any keystroke may add, join or remove lines: where the entries
    // stood is no longer known, so nothing is marked or re-encoded by their old positions. The
    // rest of a fill would go after whatever the user typed at the end: it stops here instead.
    edited = true;
    nextStep.stop();
    filler.reset();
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

void InfoBox::fillInSteps(
    std::shared_ptr<const pattern::Pattern> pattern, std::chrono::microseconds budget)
{
    startFill();
    pattern::InfoEntries entries(*pattern);
    filler = std::make_unique<Filler>(
        *this, [pattern = std::move(pattern), entries]() mutable -> std::optional<QString> {
            if (entries.atEnd())
                return std::nullopt;
            return entries.next();
        });
    stepBudget = budget;
    // The first part at once: the old text goes now, not a turn later.
    fillStep();
}

bool InfoBox::isFilling() const
{
    return filler != nullptr;
}

void InfoBox::fillStep()
{
    // filled() comes from a turn of its own, also when the first part held every entry: a caller
    // connects to it after fillInSteps, and never hears it from within.
    if (filler->atEnd()) {
        filler.reset();
        emit filled();
        return;
    }
    filler->run(stepBudget);
    nextStep.start();
}

void InfoBox::startFill()
{
    nextStep.stop();
    filler.reset();
    edited = false;
    utf8Entries.clear();
    mark = {};
    marked = -1;
    setExtraSelections({});
}

void InfoBox::fill(const std::function<std::optional<QString>()> &nextEntry)
{
    startFill();
    Filler(*this, nextEntry).run(std::nullopt);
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
    // A one-frame pattern marks the same entry at every tick: nothing to redraw. An entry that
    // was not there yet (a fill in steps) is looked for again.
    if (entry == marked && (entry < 0 || !mark.isNull()))
        return;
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
            const qsizetype end = lines.indexOf(QChar(QChar::LineSeparator), start);
            // During a fill in steps, the entry at the document's end has not been followed yet:
            // the entries appended after it would join the mark. It counts as not there yet.
            const bool whole = end >= 0 || block.next().isValid() || !filler || filler->atEnd();
            if (whole) {
                mark = QTextCursor(document());
                mark.setPosition(block.position() + int(start));
                mark.setPosition(
                    block.position() + int(end < 0 ? lines.size() : end), QTextCursor::KeepAnchor);
            }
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
