// Window message numbers that several windows of the programs share, and the types of a message's
// two parameters and its answer. Parameters are pointer-sized so that a window of the same program
// can pass an object's address; nothing carrying an address ever leaves the process.
#pragma once

#include <cstdint>

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// First message number free for a program's own messages.
constexpr unsigned WM_USER = 0x400;

// A command by its id (wParam: the command id in the low 16 bits), as a menu item, button or
// accelerator would run it. A window that runs its commands through its command table answers
// kCommandTaken when the command ran and kCommandNotRun when it did not: it has no such command, or
// the command may not run now (another command of the window is still running, as it is while one
// of its dialogs or message boxes is open).
constexpr unsigned WM_COMMAND = 0x0111;
constexpr LResult kCommandTaken = 0;
constexpr LResult kCommandNotRun = 1;
// A camera event (wParam the event number, lParam the camera number).
constexpr unsigned WM_CAMERA_EVENT = 0x47B;
// An event reported by the camera control software's event sink.
constexpr unsigned WM_MAXIM_EVENT = 0x47C;
// Refresh the status text and buttons.
constexpr unsigned WM_UPDATE_STATUS = 0x49B;
// Show the next / previous list image in a viewer (wParam the image shown, lParam the viewer).
constexpr unsigned WM_VIEWER_NEXT = 0x4AA;
constexpr unsigned WM_VIEWER_PREV = 0x4AB;
// Does nothing; answered with 0.
constexpr unsigned WM_NOOP = 0x4AC;
// Files were dropped on the list: redraw its rows.
constexpr unsigned WM_FILES_DROPPED = 0x4C8;
// The watched auto-open folder changed.
constexpr unsigned WM_AUTOOPEN_CHANGED = 0x4C9;
