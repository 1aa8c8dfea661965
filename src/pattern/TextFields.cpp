// SPDX-License-Identifier: MIT
// Field access on a text cut at a delimiter.
#include "pattern/Fields.h"
#include "ui/frmMain.h"

namespace pattern {

QList<QStringView> cutFields(QStringView text, QStringView delim)
{
    if (text.isEmpty())
        return {};
    if (delim.isEmpty())
        return {text};
    return text.split(delim, Qt::KeepEmptyParts, Qt::CaseInsensitive);
}

} // namespace pattern

QString frmMain::GetField(const QString &text, const QString &delim, const qsizetype &n)
{
    return pattern::fieldAt(pattern::cutFields(text, delim), n).toString();
}

qsizetype frmMain::CountFields(const QString &text, const QString &delim)
{
    if (text.isEmpty())
        return 0;
    if (delim.isEmpty())
        return 1;
    // Counts the same non-overlapping matches that cutFields() cuts at, without building the
    // pieces: the loader asks this of a whole pattern file.
    qsizetype fields = 1;
    for (qsizetype at = text.indexOf(delim, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(delim, at + delim.size(), Qt::CaseInsensitive))
        ++fields;
    return fields;
}
