/*
 * Routes engine user messages to the application object's thread: each call is queued to that
 * object's event loop, and dropped when no application object exists.
 */
#include "platform/desktop/user_message_queue.h"

#include "engine/image/user_messages.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

void PostToApplication(std::function<void()> call)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace

void QueueUserMessagesToThisThread()
{
    SetUserMessageQueue(&PostToApplication);
}
