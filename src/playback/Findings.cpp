// SPDX-License-Identifier: MIT
#include "playback/Findings.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"
#include "playback/FrameDecoding.h"

#include <QCoreApplication>

#include <algorithm>

namespace playback {

namespace {

using pattern::NoteKind;

// A stop asked for while a pattern is checked is seen within a millisecond or so.
constexpr qsizetype kFramesBetweenStopChecks = 4096;

QString tr(const char *text)
{
    return QCoreApplication::translate("Findings", text);
}

QString scanFinding(const pattern::Note &note)
{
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
    }
    return {};
}

// The number where the duration belongs is zero or negative (rather than just under 2 ms).
bool zeroOrNegative(QStringView text)
{
    const QStringView number = text.trimmed();
    if (number.startsWith(u'-'))
        return true;
    for (const QChar c : number) {
        if (c >= u'1' && c <= u'9')
            return false;
        if (c != u'0' && c != u'.' && c != u'+')
            break;
    }
    return true;
}

void durationFindings(
    qsizetype line, qsizetype frame, QStringView header, const Frame &decoded, QList<Finding> &out)
{
    const QStringView text = pattern::getField(header, u"@", 2);
    const DecodeNotes notes = decoded.durationNotes;
    const QString shortest = QString::number(kShortestFrame.count());
    if (notes.testFlag(DecodeNote::NotANumber))
        out.append({line,
            tr("the duration of frame %1, \"%2\", is not a number: it plays for %3 ms; write the "
               "milliseconds after the @")
                .arg(frame)
                .arg(text)
                .arg(shortest)});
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
                .arg(shortest)});
    if (notes.testFlag(DecodeNote::AboveLongest))
        out.append({line,
            tr("the duration of frame %1 is beyond the timer's limit: it plays for %2 ms (about "
               "24.8 days); write a smaller number")
                .arg(frame)
                .arg(kLongestFrame.count())});
    if (notes.testFlag(DecodeNote::Fraction) && !notes.testFlag(DecodeNote::BelowShortest))
        out.append({line,
            tr("the duration of frame %1, %2, has a fraction: it plays for %3 ms, rounded down; "
               "write whole milliseconds")
                .arg(frame)
                .arg(text.trimmed())
                .arg(decoded.duration.count())});
    if (pattern::countFields(header, u"@") > 2)
        out.append({line,
            tr("the header of frame %1 has text after a second @: the player ignores it and plays "
               "%2 ms; remove it, or make it a comment")
                .arg(frame)
                .arg(decoded.duration.count())});
}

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
            tr("channel %1 of frame %2 has characters other than digits: it plays as 0; write it "
               "with the digits 0 and 1")
                .arg(number)
                .arg(frame)});
    if (notes.testFlag(DecodeNote::NonBinaryDigit))
        out.append({line,
            tr("channel %1 of frame %2 has digits other than 0 and 1: it plays as %3; write it in "
               "binary")
                .arg(number)
                .arg(frame)
                .arg(plays)});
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
        return QStringLiteral("%1 %2").arg(n).arg(tr(n == 1 ? one : many));
    };
    return tr("%1, %2, one cycle %3 s")
        .arg(count(pattern.frames.size(), "frame", "frames"),
            count(pattern.commentStarts.size(), "comment", "comments"),
            QString::number(std::chrono::duration<double>(cycle).count(), 'f', 3));
}

} // namespace

Report report(const pattern::Pattern &pattern, const std::stop_token &stop)
{
    Report out;
    for (const pattern::Note &note : pattern.notes)
        out.findings.append({note.line, scanFinding(note)});

    const qsizetype lines
        = pattern.text.isEmpty() ? 0 : pattern.text.count(pattern::kLineFeedByte) + 1;
    const QList<qsizetype> headers = pattern::headerLines(pattern);
    milliseconds cycle {0};
    for (qsizetype i = 0; i < pattern.frames.size(); ++i) {
        if ((i + 1) % kFramesBetweenStopChecks == 0)
            pattern::throwIfStopped(stop);
        const QString record = pattern.frames.at(i);
        const Frame decoded = decode(record);
        cycle += decoded.duration;
        const qsizetype header = headers[i];
        const qsizetype frame = i + 1;
        pattern::FieldCursor fields(record, QStringView(&pattern::kSeparator, 1));
        durationFindings(header, frame, fields.next(), decoded, out.findings);
        for (qsizetype channel = 0; channel < pattern::kChannels; ++channel) {
            const QStringView text = fields.next();
            const qsizetype line = header + 1 + channel;
            if (line <= lines) // lines past the end have their note already
                channelFindings(line, frame, channel, text, decoded, out.findings);
        }
    }
    if (pattern.frames.isEmpty())
        out.findings.append({1,
            tr("no frame: the player plays nothing and leaves the lamp as it was; add a line "
               "that starts with @ and the duration, and three channel lines under it")});

    std::stable_sort(out.findings.begin(), out.findings.end(),
        [](const Finding &a, const Finding &b) { return a.line < b.line; });
    out.summary = summary(pattern, cycle);
    return out;
}

} // namespace playback
