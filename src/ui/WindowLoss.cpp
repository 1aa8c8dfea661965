// SPDX-License-Identifier: MIT
#include "ui/WindowLoss.h"

#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

WindowLoss::WindowLoss(QWidget &window) : window(&window)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowLoss::~WindowLoss()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowLoss::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit only says the event was sent by a client rather than the server.
    if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
        return false;
    const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
    // A hidden window's native one may be destroyed by the toolkit itself; and one made anew
    // has a new id, so the old one's end is no loss. internalWinId(): never makes one.
    if (window && window->isVisible() && destroyed->window == window->internalWinId())
        emit lost();
    return false; // the toolkit still sees the event
}
