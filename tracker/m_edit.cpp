/*
 * Sends a right mouse press to onRightClick and consumes it; other buttons get normal line-edit
 * handling.
 */
#include "tracker/m_edit.h"

#include <QMouseEvent>

namespace tracker {

void CMEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (onRightClick)
            onRightClick();
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

}  // namespace tracker
