/*
 * Readies the chosen camera source before a real-time window opens: the folder source asks the
 * auto-delete question, MaxIm DL is connected when needed, and any other source passes with true.
 */
#include "analysis/realtime_source.h"

#include "analysis/list_window.h"
#include "analysis/realtime_link.h"
#include "analysis/realtime_step.h"
#include "platform/feedback/feedback.h"

bool PrepareRealTimeSource(ListWindow& dlg)
{
    if (dlg.cameraSoftware == kCameraFolder) {
        const MsgAnswer answer = ShowMessage(
            "Quarvex", "Do you want to automatically delete images captured by the camera after they are measured?",
            MsgButtons::YesNoCancel, MsgIcon::Question, dlg.Widget());
        if (answer == MsgAnswer::Cancel)
            return false;
        // Yes stores 1 and No stores 0.
        dlg.monitorAutoDelete = answer == MsgAnswer::Yes ? 1 : 0;
    }
    // No connection, or one to a MaxIm DL that has gone: connect (anew).
    if (dlg.cameraSoftware == kCameraMaxIm && !dlg.RealTime().MaximAlive())
        return dlg.HookMaxim(1) != 0;
    return true;
}
