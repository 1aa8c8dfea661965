// SPDX-License-Identifier: MIT
// The window's status line: the lamp's link, what plays, and what was wrong with the last load.
#pragma once

#include <QLineEdit>

// One read-only line: a long reason is never lost to its width, since the line scrolls under the
// cursor and its tooltip holds the whole text.
class StatusLine final : public QLineEdit
{
    Q_OBJECT

public:
    explicit StatusLine(QWidget *parent = nullptr);

    // Each part is shown when not empty, in this order; the line changes only when the text does.
    void show(const QString &link, const QString &playing, const QString &problem);
};
