// SPDX-License-Identifier: MIT
#include "ui/StatusLine.h"

#include <QStringList>

StatusLine::StatusLine(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    // Out of the Tab chain, which is the window's three controls; a click still gives it the
    // keyboard, to move along a text wider than the line.
    setFocusPolicy(Qt::ClickFocus);
}

void StatusLine::show(const QString &link, const QString &playing, const QString &problem)
{
    QStringList parts;
    for (const QString &part : {link, playing, problem}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    const QString text = parts.join(QStringLiteral(" · "));
    if (text == this->text())
        return;
    setText(text);
    setCursorPosition(0); // the start of it in view: the link's state
    setToolTip(text);
}
