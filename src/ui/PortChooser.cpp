// SPDX-License-Identifier: MIT
#include "ui/PortChooser.h"

#include <QLineEdit>

PortChooser::PortChooser(Ports ports, QWidget *parent) : QComboBox(parent), ports(std::move(ports))
{
    setEditable(true);
    // What is typed is a choice, not an entry of the system's list.
    setInsertPolicy(QComboBox::NoInsert);
    // Reached with its label's shortcut, outside the Tab chain of the window's three controls.
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QComboBox::textActivated, this, &PortChooser::chosen);
    // A name that is in no list is chosen with Return too (textActivated covers those that are).
    connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (findText(currentText()) < 0)
            emit chosen(currentText());
    });
}

void PortChooser::showDevice(const QString &device)
{
    setEditText(device);
}

void PortChooser::showPopup()
{
    list();
    QComboBox::showPopup();
}

void PortChooser::list()
{
    const QString typed = currentText();
    const QList<platform::PortEntry> found = ports();
    clear();
    for (const platform::PortEntry &port : found) {
        for (const QString &name : port.stableNames) {
            addItem(name);
            setItemData(count() - 1, platform::describe(port), Qt::ToolTipRole);
        }
    }
    for (const platform::PortEntry &port : found) {
        addItem(port.device);
        setItemData(count() - 1, platform::describe(port), Qt::ToolTipRole);
    }
    setCurrentIndex(findText(typed));
    setEditText(typed);
}
