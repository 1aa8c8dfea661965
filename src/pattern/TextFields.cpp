// SPDX-License-Identifier: MIT
// Field access on a text cut at a delimiter.
#include "pattern/Fields.h"
#include "ui/frmMain.h"

QString frmMain::GetField(const QString &text, const QString &delim, const qsizetype &n)
{
    if (n < 1)
        return {};
    pattern::FieldCursor fields(text, delim);
    for (qsizetype k = 1; k < n; ++k)
        fields.next();
    return fields.next().toString();
}

qsizetype frmMain::CountFields(const QString &text, const QString &delim)
{
    pattern::FieldCursor fields(text, delim);
    qsizetype count = 0;
    for (; !fields.atEnd(); fields.next())
        ++count;
    return count;
}
