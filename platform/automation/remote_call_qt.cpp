#include "platform/automation/remote_call_qt.h"

#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/endpoint_adapter.h"

#include <QCoreApplication>
#include <QMetaObject>

void InstallRemoteCallDispatcher()
{
    // Runs on the apartment's receive thread: only queues the call. Once the application object is
    // gone the call is dropped, and its caller sees the connection close.
    SetRemoteCallDispatcher([](std::function<void()> task) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    });
    InstallDesktopMessagePump();
}
