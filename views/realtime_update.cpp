/*
 * Finds the program's top-level windows that carry a real-time title and are marked as receivers,
 * counts them into g_ViewerCount and, given a record, sends it to each one with WM_CAMERA_EVENT.
 * The receiver mark is a dynamic property on the QWidget, so any widget can be marked without a
 * common base class.
 */
#include "views/realtime_update.h"

#include "platform/desktop/window_messages.h"

#include <QApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

int g_ViewerCount = 0;

namespace {

constexpr const char* kReceiverProperty = "qrvxRealTimeReceiver";
// At most this many characters of a title are read.
constexpr int kTitleChars = 1023;

}  // namespace

bool HasRealTimeTitle(const QString& title)
{
    const QString head = title.left(kTitleChars);
    for (const char* prefix : {"Quarvex Viewer - ", "Quarvex 3-D Viewer -", "Collimation Viewer"}) {
        if (head.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void SetRealTimeReceiver(QWidget* window, bool receiver)
{
    if (window)
        window->setProperty(kReceiverProperty, receiver);
}

bool IsRealTimeReceiver(const QWidget* window)
{
    return window && window->property(kReceiverProperty).toBool();
}

bool EnumViewerWindowsProc(QWidget* window, LParam lParam)
{
    if (!window || !HasRealTimeTitle(window->windowTitle()) || !IsRealTimeReceiver(window))
        return true;
    ++g_ViewerCount;
    if (lParam != 0)
        SendMessage(window, WM_CAMERA_EVENT, 0, lParam);
    return true;
}

int WalkViewerWindows(const RealTimeUpdate* update)
{
    // The count starts from 0 so it covers this walk only. With a null update, lParam is 0 and the
    // walk only counts receivers without sending anything.
    g_ViewerCount = 0;
    // A receiver may close itself while it handles the record: walk guarded pointers.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.emplace_back(w);
    const LParam lParam = reinterpret_cast<LParam>(update);
    for (const QPointer<QWidget>& w : windows) {
        if (w)
            EnumViewerWindowsProc(w, lParam);
    }
    return g_ViewerCount;
}
