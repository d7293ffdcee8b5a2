// The camera source made ready before a real-time window opens.
#pragma once

class ListWindow;

// Gets the camera source ready for a real-time window: with the monitor folder, the auto-delete
// question (Cancel: false, the setting unchanged); with MaxIm DL and no connection, or one to a
// MaxIm DL that has gone, the connection (false when it fails, the error told by HookMaxim). True
// when the window may open.
bool PrepareRealTimeSource(ListWindow& dlg);
