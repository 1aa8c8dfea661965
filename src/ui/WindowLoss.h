// SPDX-License-Identifier: MIT
// Tells when another program destroys the window on the X server.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QWidget;

// Any client of the X server may destroy any window (XDestroyWindow, `xdotool windowclose`), and
// the toolkit carries on as if it were still there: the program would play on with no window,
// and nothing but a signal could stop it. This reads the server's events for the end of the
// window it watches; elsewhere than on X it never fires.
class WindowLoss final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Needs the application object; watches from construction to destruction.
    explicit WindowLoss(QWidget &window);
    ~WindowLoss() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // The window is gone while shown. Emitted from inside the toolkit's event handling: connect
    // queued.
    void lost();

private:
    QPointer<QWidget> window;
};
