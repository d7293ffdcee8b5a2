// Counts the camera events (WM_CAMERA_EVENT) that are delivered to a window, without handling them.
// The window's handler runs within the same delivery, so once the count has grown the event has
// also been handled: a test waits for the count instead of waiting for a while.
#pragma once

#include "platform/desktop/window_messages.h"

#include <QEvent>
#include <QObject>

class CameraEventCounter : public QObject {
public:
    explicit CameraEventCounter(QObject* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (WindowMessageEvent* m = AsWindowMessage(event); m && m->message == WM_CAMERA_EVENT)
            ++count;
        return false;
    }
};
