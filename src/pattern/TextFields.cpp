// SPDX-License-Identifier: MIT
#include "pattern/TextFields.h"

namespace pattern {

// Both functions walk a fresh FieldCursor from the text's start, keeping nothing between calls.
QStringView getField(QStringView text, QStringView delim, qsizetype n)
{
    if (n < 1)
        return {};
    FieldCursor fields(text, delim);
    for (qsizetype k = 1; k < n; ++k)
        fields.next();
    return fields.next();
}

qsizetype countFields(QStringView text, QStringView delim)
{
    FieldCursor fields(text, delim);
    qsizetype count = 0;
    // With "," as delimiter, "a," counts 2: the empty last field is taken too.
    for (; !fields.atEnd(); fields.next())
        ++count;
    return count;
}

} // namespace pattern
