// SPDX-License-Identifier: MIT
#include "playback/Findings.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"
#include "playback/FrameDecoding.h"

#include <QCoreApplication>

#include <limits>
#include <optional>

namespace playback {

namespace {

using pattern::NoteKind;

// A stop asked for while a pattern is checked is seen within a millisecond or so.
constexpr qsizetype kFramesBetweenStopChecks = 4096;

QString tr(const char *text)
{
    return QCoreApplication::translate("Findings", text);
}

// Takes the findings in line order: counts them, keeps the first ones, and hands each on.
class Sink
{
public:
    // Keeps references to the report and the callback, so both must outlive the sink; report()
    // holds it as a local beside them.
    Sink(Report &out, qsizetype kept, const std::function<void(const Finding &)> &each)
        : out(out), kept(kept), each(each)
    { }
    void append(Finding finding)
    {
        // The count takes in every finding, also those beyond `kept`, so it can be larger than the
        // list.
        ++out.count;
        if (each)
            each(finding);
        // Comes after the callback, because the finding is moved from here. With `kept` at 0
        // nothing is stored, but the count and the callback still work.
        if (out.findings.size() < kept)
            out.findings.append(std::move(finding));
    }

private:
    Report &out;
    const qsizetype kept;
    const std::function<void(const Finding &)> &each;
};

QString scanFinding(const pattern::Note &note)
{
    // There is no default case, so that a compiler can warn when a new NoteKind has no text here;
    // a value outside the cases gives an empty string.
    switch (note.kind) {
    case NoteKind::SkippedComment:
        return tr("comment lost: the player skips the line after the channel lines of frame %1; "
                  "put an empty line before the comment")
            .arg(note.frame);
    case NoteKind::SkippedHeader:
        return tr("frame lost: this header stands on the line after the channel lines of frame "
                  "%1, which the player skips (frames packed without spacer lines lose every "
                  "second frame); put an empty line before it")
            .arg(note.frame);
    case NoteKind::SkippedChannelLine:
        return tr("a fourth channel line; this lamp has three: the line is skipped, and frame %1 "
                  "plays the three above it; remove the line")
            .arg(note.frame);
    case NoteKind::MissingChannels:
        return tr("frame %1 has fewer than three channel lines before the end of the file: the "
                  "missing channels play as 0; add them")
            .arg(note.frame);
    case NoteKind::IndentedMark:
        return tr("the line starts with blanks, so the player ignores it; remove the blanks if it "
                  "is meant as a comment or a frame header");
    case NoteKind::SeparatorInLine:
        return tr("a backspace character (code 8) in this line shifts the lines the player reads "
                  "for frame %1; remove it")
            .arg(note.frame);
    case NoteKind::LoneCarriageReturn:
        return tr("a carriage return without a line feed: the player joins this line and the next "
                  "into one; end the line with a line feed");
    case NoteKind::CommentAfterByteOrderMark:
        return tr("comment lost: the file starts with a byte-order mark (the bytes EF BB BF that "
                  "editors write for \"UTF-8 with BOM\"), which the player reads as the line's "
                  "first characters, so the line is not a comment; save the file as UTF-8 "
                  "without BOM");
    case NoteKind::HeaderAfterByteOrderMark:
        return tr("frame lost: the file starts with a byte-order mark (the bytes EF BB BF that "
                  "editors write for \"UTF-8 with BOM\"), which the player reads as the line's "
                  "first characters, so the line is not a frame header and its frame never plays; "
                  "save the file as UTF-8 without BOM");
    }
    return {};
}

// The number where the duration belongs is zero or negative (rather than just under 2 ms).
bool zeroOrNegative(QStringView text)
{
    // Reads the characters instead of converting the number, and is asked only for a duration
    // already noted as below the shortest. "0.5" is false at its 5, "0.00" is true, and "-3" is
    // true at its sign.
    const QStringView number = text.trimmed();
    if (number.startsWith(u'-'))
        return true;
    for (const QChar c : number) {
        if (c >= u'1' && c <= u'9')
            return false;
        // An exponent ends the search: the 5 in "0e5" does not make the number more than zero.
        if (c != u'0' && c != u'.' && c != u'+')
            break;
    }
    return true;
}

// Each note is tested on its own, so one header can give several findings, all on the header's
// line. Both ways through report() call this, with the same header text and decoded frame.
void durationFindings(
    qsizetype line, qsizetype frame, QStringView header, const Frame &decoded, QList<Finding> &out)
{
    const DecodeNotes notes = decoded.durationNotes;
    // Only a duration with a note is quoted.
    const QStringView text = notes ? pattern::getField(header, u"@", 2) : QStringView();
    const auto shortest = [] { return QString::number(kShortestFrame.count()); };
    if (notes.testFlag(DecodeNote::NotANumber))
        out.append({line,
            tr("the duration of frame %1, \"%2\", is not a number: it plays for %3 ms; write the "
               "milliseconds after the @")
                .arg(frame)
                .arg(text)
                .arg(shortest())});
    // Both texts use the same three places, frame, duration and shortest, so one chain of
    // arguments serves either.
    if (notes.testFlag(DecodeNote::BelowShortest))
        out.append({line,
            (zeroOrNegative(text)
                    ? tr("the duration of frame %1, %2, is zero or negative: it plays for %3 ms, "
                         "the shortest frame; write %3 or more")
                    : tr("the duration of frame %1, %2 ms, is under %3 ms: it plays for %3 ms, "
                         "the shortest frame (its bytes take 1.6 ms on the line); write %3 or "
                         "more"))
                .arg(frame)
                .arg(text.trimmed())
                .arg(shortest())});
    if (notes.testFlag(DecodeNote::AboveLongest))
        out.append({line,
            tr("the duration of frame %1 is beyond the timer's limit: it plays for %2 ms (about "
               "24.8 days); write a smaller number")
                .arg(frame)
                .arg(kLongestFrame.count())});
    // A fraction below the shortest frame is already quoted by the finding above, and "rounded
    // down" would be untrue there, since it is raised to the shortest. Above it, 20.7 is reported
    // as playing for 20 ms.
    if (notes.testFlag(DecodeNote::Fraction) && !notes.testFlag(DecodeNote::BelowShortest))
        out.append({line,
            tr("the duration of frame %1, %2, has a fraction: it plays for %3 ms, rounded down; "
               "write whole milliseconds")
                .arg(frame)
                .arg(text.trimmed())
                .arg(decoded.duration.count())});
    // A plain "@100" has two fields, the empty one before the @ and the duration; "@100@x" has
    // three.
    if (pattern::countFields(header, u"@") > 2)
        out.append({line,
            tr("the header of frame %1 has text after a second @: the player ignores it and plays "
               "%2 ms; remove it, or make it a comment")
                .arg(frame)
                .arg(decoded.duration.count())});
}

// Digits and then blanks, the editor's trailing space: the line would read as its digits, and
// the author needs to hear that the blank alone makes it 0.
bool endsInBlankAfterDigits(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    // Nothing but blanks, or no blank at the end, is not this case.
    if (end == 0 || end == text.size())
        return false;
    DecodeNotes digits;
    // Run for its notes alone; the value is not needed. "0101 " is cut to "0101" and gives true,
    // while "01 1 " still holds a blank inside after the cut and gives false, so it gets the
    // general message about characters.
    channelValue(text.first(end), &digits);
    return !digits.testFlag(DecodeNote::NotDigits);
}

// `channel` counts from 0 as the decoded arrays do, and the messages count from 1. The caller
// passes only lines that exist in the text, since the advice is to change that line.
void channelFindings(qsizetype line, qsizetype frame, qsizetype channel, QStringView text,
    const Frame &decoded, QList<Finding> &out)
{
    const DecodeNotes notes = decoded.channelNotes[size_t(channel)];
    const int plays = decoded.bytes[size_t(channel)];
    const qsizetype number = channel + 1;
    if (text.isEmpty())
        out.append({line,
            tr("channel %1 of frame %2 is empty: it plays as 0; write 00000000")
                .arg(number)
                .arg(frame)});
    if (notes.testFlag(DecodeNote::NotDigits))
        out.append({line,
            (endsInBlankAfterDigits(text)
                    ? tr("channel %1 of frame %2 ends in a blank, which is not a digit: the blank "
                         "makes the line play as 0; remove it")
                    : tr("channel %1 of frame %2 has characters other than digits: it plays as 0; "
                         "write it with the digits 0 and 1"))
                .arg(number)
                .arg(frame)});
    if (notes.testFlag(DecodeNote::NonBinaryDigit))
        out.append({line,
            tr("channel %1 of frame %2 has digits other than 0 and 1: it plays as %3; write it in "
               "binary")
                .arg(number)
                .arg(frame)
                .arg(plays)});
    // The value is worked out again from the text because decoded.bytes holds only the byte
    // played, already cut to kLargestByte.
    if (notes.testFlag(DecodeNote::AboveByte))
        out.append({line,
            tr("channel %1 of frame %2 is worth %3, above %4: it plays as %4; use at most eight "
               "binary digits")
                .arg(number)
                .arg(frame)
                .arg(channelValue(text))
                .arg(kLargestByte)});
}

QString summary(const pattern::Pattern &pattern, milliseconds cycle)
{
    const auto count = [](qsizetype n, const char *one, const char *many) {
        // Only 1 takes the singular; 0 is written with the plural, as in "0 frames".
        return QStringLiteral("%1 %2").arg(n).arg(tr(n == 1 ? one : many));
    };
    // The cycle is given in seconds with three decimals, so no millisecond is lost: 1500 ms reads
    // as 1.500 s.
    return tr("%1, %2, one cycle %3 s")
        .arg(count(pattern.frames.size(), "frame", "frames"),
            count(pattern.commentStarts.size(), "comment", "comments"),
            QString::number(std::chrono::duration<double>(cycle).count(), 'f', 3));
}

} // namespace

// Goes through the frames once, adding up the cycle and merging their findings with the scan's
// notes. Should the stop check throw, no report is returned, though `each` may already have been
// given findings.
Report report(const pattern::Pattern &pattern, qsizetype kept,
    const std::function<void(const Finding &)> &each, const std::stop_token &stop)
{
    Report out;
    Sink sink(out, kept, each);
    // The scan's notes are in line order, and so are the frames' findings: the two are merged as
    // they come, a note first where both are on one line.
    qsizetype note = 0;
    const auto notesUpTo = [&](qsizetype line) {
        for (; note < pattern.notes.size() && pattern.notes.at(note).line <= line; ++note)
            sink.append({pattern.notes.at(note).line, scanFinding(pattern.notes.at(note))});
    };
    // Frame findings go through here and not straight to the sink, or notes on earlier lines would
    // come after them. It needs its findings in line order, which is why a frame's header is
    // checked before its channels.
    const auto append = [&](Finding finding) {
        notesUpTo(finding.line);
        sink.append(std::move(finding));
    };

    // Counted when a frame first needs it: only one whose channel lines are noted or empty.
    std::optional<qsizetype> textLines;
    // Counts one line more than there are line feeds, so a text that ends in a line feed has an
    // empty last line: "a", "b", each with its line feed, make three. The count is kept, as it
    // reads the whole text.
    const auto lineCount = [&] {
        if (!textLines)
            textLines = pattern.text.isEmpty() ? 0 : pattern.text.count(pattern::kLineFeedByte) + 1;
        return *textLines;
    };
    pattern::HeaderLines headers(pattern);
    milliseconds cycle {0};
    QList<Finding> found; // one frame's, in line order
    found.reserve(pattern::kChannels); // held once: a frame with no finding allocates nothing
    QString record;
    // Where the text holds no separator, each record's lines are its fields: a frame whose
    // channel lines are there and decode without a note has no finding of its own but the
    // header's, and is checked from the text's own bytes. Only the others are made into records.
    const bool byLines = !QByteArrayView(pattern.text).contains(pattern::kSeparatorByte);
    // Kept outside the loop, like `record`, so that its memory can serve one frame after another.
    QString headerText;
    const auto plainChannels = [](const pattern::FrameRecords::Lines &lines, const Frame &decoded) {
        for (qsizetype k = 0; k < pattern::kChannels; ++k) {
            if (lines[size_t(k + 1)].isEmpty() || decoded.channelNotes[size_t(k)])
                return false;
        }
        return true;
    };
    for (qsizetype i = 0; i < pattern.frames.size(); ++i) {
        // The first check falls on frame 4096; a shorter pattern runs through without one.
        if ((i + 1) % kFramesBetweenStopChecks == 0)
            pattern::throwIfStopped(stop);
        // Must be called once for every frame, before either way is chosen: skipping a call would
        // leave all later frames with the wrong header line.
        const qsizetype header = headers.next();
        const qsizetype frame = i + 1;
        found.clear();
        if (byLines) {
            const pattern::FrameRecords::Lines lines = pattern.frames.lines(i);
            const Frame decoded = decodeLines(lines);
            if (plainChannels(lines, decoded)) {
                // Added only once this way is chosen. A frame that goes on to the record way below
                // is decoded again and adds its duration there, so no frame counts twice.
                cycle += decoded.duration;
                headerText = lines[0];
                durationFindings(header, frame, headerText, decoded, found);
                for (Finding &finding : found)
                    append(std::move(finding));
                // Its channels are known to give no finding, so the record is never made.
                continue;
            }
        }
        pattern.frames.read(i, record);
        const RecordFields fields = cutRecord(record);
        const Frame decoded = decode(fields);
        cycle += decoded.duration;
        durationFindings(header, frame, fields.header, decoded, found);
        for (qsizetype channel = 0; channel < pattern::kChannels; ++channel) {
            const QStringView text = fields.channels[size_t(channel)];
            const qsizetype line = header + 1 + channel;
            if (line <= lineCount()) // lines past the end have their note already
                channelFindings(line, frame, channel, text, decoded, found);
        }
        for (Finding &finding : found)
            append(std::move(finding));
    }
    if (pattern.frames.isEmpty())
        append({1,
            tr("no frame: the player plays nothing and leaves the lamp as it was; add a line "
               "that starts with @ and the duration, and three channel lines under it")});
    // Hands on the notes that lie after the last finding. Without it they would be lost, and a
    // pattern whose frames give no finding would show no notes at all.
    notesUpTo(std::numeric_limits<qsizetype>::max());

    // Waits for the end of the loop, when `cycle` holds the durations as played, after any were
    // raised, cut or rounded in decoding.
    out.summary = summary(pattern, cycle);
    out.cycleLength = cycle;
    return out;
}

} // namespace playback
