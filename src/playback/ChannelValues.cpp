// SPDX-License-Identifier: MIT
// Channel values: a channel line of digits, most significant first, as a number.
#include "ui/frmMain.h"

#include <limits>

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint16>::max();
// 2^15 alone already exceeds the result's range, so any nonzero digit with 15 or more places
// after it saturates; no larger power needs computing.
constexpr qsizetype kSaturatingPlace = 15;

} // namespace

qint16 frmMain::conv_bin_dec(const QString &bite)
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
