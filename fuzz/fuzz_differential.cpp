// SPDX-License-Identifier: MIT
// Differential check while the loader and the player move out of the window: the code they
// replace (kept here verbatim in namespace before) against the new scan and decoding, on the
// same bytes. Any difference in the pattern text, the frame records, the info text, a frame's
// interval or its bytes aborts.
#include "pattern/PatternScan.h"
#include "playback/FrameDecoding.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace before {
class FieldCursor
{
public:
    FieldCursor(QStringView text, QStringView delim)
        : text(text), delim(delim), done(text.isEmpty())
    { }

    bool atEnd() const { return done; }

    // The next field, or the empty text once every field has been taken.
    QStringView next()
    {
        if (done)
            return {};
        const qsizetype at = delim.isEmpty() ? -1 : text.indexOf(delim, pos, Qt::CaseInsensitive);
        if (at < 0) {
            done = true;
            return text.sliced(pos);
        }
        const QStringView field = text.sliced(pos, at - pos);
        pos = at + delim.size();
        return field;
    }

private:
    QStringView text;
    QStringView delim;
    qsizetype pos = 0;
    bool done;
};

constexpr QChar kLineFeed {10};
constexpr QChar kCarriageReturn {13};
constexpr QChar kSeparator {8};
constexpr QStringView kEntryEnd = u"\r\n";
constexpr qsizetype kFrameBlockLines = 5;

QString GetField(const QString &text, const QString &delim, const qsizetype &n)
{
    if (n < 1)
        return {};
    FieldCursor fields(text, delim);
    for (qsizetype k = 1; k < n; ++k)
        fields.next();
    return fields.next().toString();
}

qsizetype CountFields(const QString &text, const QString &delim)
{
    FieldCursor fields(text, delim);
    qsizetype count = 0;
    for (; !fields.atEnd(); fields.next())
        ++count;
    return count;
}

struct Loaded
{
    QString strData;
    QStringList strFrames;
    QString info;
};

Loaded LoadFile(const QByteArray &content)
{
    Loaded out;
    QString &strData = out.strData;
    QStringList &strFrames = out.strFrames;
    strData = QString::fromLatin1(content);
    QString info;
    strData.remove(kCarriageReturn);
    info.reserve(strData.size());
    strFrames.clear();

    // One walk over the text: asking for each line by number would cut the whole text again
    // for every line. Lines past the end read as empty, like missing fields.
    const QString lineFeed(kLineFeed);
    const qsizetype n = CountFields(strData, lineFeed);
    FieldCursor lines(strData, lineFeed);

    for (qsizetype i = 1; i <= n; ++i) {
        const QStringView current = lines.next();
        if (current.startsWith(u'#')) {
            info += current;
            info += kEntryEnd;
        }
        if (current.startsWith(u'@')) {
            const QStringView channels[] = {lines.next(), lines.next(), lines.next()};
            lines.next(); // the block's fifth line, passed over whatever it holds
            QString record;
            record.reserve(
                current.size() + channels[0].size() + channels[1].size() + channels[2].size() + 4);
            record += current;
            record += kSeparator;
            for (const QStringView channel : channels) {
                record += channel;
                record += kSeparator;
            }
            strFrames.append(record);
            info += record;
            info += kEntryEnd;
            i += kFrameBlockLines - 1;
        }
    }
    out.info = std::move(info);
    return out;
}
constexpr qint64 kLargest = std::numeric_limits<qint16>::max();
// 2^15 alone already exceeds the result's range, so any nonzero digit with 15 or more places
// after it saturates; no larger power needs computing.
constexpr qsizetype kSaturatingPlace = 15;
qint16 conv_bin_dec(const QString &bite)
{
    // A line with anything but decimal digits has no value; it plays as 0 so that its frame
    // still puts its three bytes on the line.
    for (const QChar c : bite) {
        if (c < u'0' || c > u'9')
            return 0;
    }

    qint64 result = 0;
    qsizetype places = bite.size() - 1; // places after the current digit
    for (const QChar c : bite) {
        const qint64 digit = c.unicode() - u'0';
        if (digit != 0) {
            if (places >= kSaturatingPlace)
                return qint16(kLargest);
            result += digit << places;
            if (result > kLargest)
                return qint16(kLargest);
        }
        --places;
    }
    return qint16(result);
}
using std::chrono::milliseconds;

const QString kSeparatorText {QChar(8)};
const QString kDurationMark = QStringLiteral("@");
constexpr qint16 kLargestByte = 255;

// The duration text as a number of milliseconds: blanks skipped, then a decimal number with an
// optional sign and fraction, rounded down. Text that does not start with a number counts as 0.
// The result is saturated far beyond any timer's range; the timer brings 0, negative and too
// long intervals to its bounds.
milliseconds durationOf(QStringView text)
{
    constexpr milliseconds::rep kBound = 1'000'000'000'000;
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    const bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        ++at;

    const auto isDigit
        = [&text](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    milliseconds::rep whole = 0;
    for (; isDigit(at); ++at)
        whole = std::min(kBound, whole * 10 + (text[at].unicode() - u'0'));
    bool fraction = false; // any nonzero digit after the point
    if (at < text.size() && text[at] == u'.') {
        for (++at; isDigit(at); ++at)
            fraction = fraction || text[at] != u'0';
    }
    // Rounding down takes a negative value with a fraction one further from zero.
    return milliseconds(negative ? -(whole + (fraction ? 1 : 0)) : whole);
}

QString byteText(qint16 value)
{
    // One byte per channel whatever the line held: the device has no framing, so a byte missing
    // or extra would shift every later frame onto the wrong channels.
    return QString(QChar(char16_t(std::clamp<qint16>(value, 0, kLargestByte))));
}

// The old tick's ShowFrame, with the frame timer's clamp applied to the interval it set.
struct Shown
{
    milliseconds interval;
    QByteArray bytes;
};

Shown ShowFrame(const QString &record)
{
    Shown shown;
    const QString header = GetField(record, kSeparatorText, 1);
    shown.interval = std::clamp(durationOf(GetField(header, kDurationMark, 2)), milliseconds(2),
        milliseconds(std::numeric_limits<std::int32_t>::max()));
    for (qsizetype k = 2; k <= 4; ++k)
        shown.bytes += byteText(conv_bin_dec(GetField(record, kSeparatorText, k))).toLatin1();
    return shown;
}

} // namespace before

namespace {

[[noreturn]] void differs(const char *what)
{
    std::fprintf(stderr, "old and new differ: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const before::Loaded old = before::LoadFile(content);
    const pattern::Pattern now = pattern::scan(QString::fromLatin1(content));
    if (old.strData != now.text)
        differs("pattern text");
    if (old.strFrames != now.frames)
        differs("frame records");
    if (old.info != now.info)
        differs("info text");
    for (const QString &record : now.frames) {
        const before::Shown shown = before::ShowFrame(record);
        const playback::Frame frame = playback::decode(record);
        if (shown.interval != frame.duration)
            differs("interval");
        if (shown.bytes != QByteArray(reinterpret_cast<const char *>(frame.bytes.data()), 3))
            differs("bytes");
    }
    return 0;
}
