// Keeping the windows alive during a long loop on the user-interface thread. The loop calls
// PumpWithMenuDisabled once per unit of work: it handles what is waiting (painting, timers, queued
// messages) and returns, with the window's menus disabled meanwhile and the user's input thrown
// away, except the Esc key, which the loop asks for with EscKeyPressed. A CommandGuard at the start
// of every command keeps a command from starting inside a running one.
#pragma once

class QWidget;

// Handles the events that are waiting, then returns. While it runs, the first ten menus of
// `window`'s menu bar are disabled, and keys, mouse buttons, the wheel, shortcuts and drops are
// discarded; an Esc press is remembered for EscKeyPressed. `window` may be null.
void PumpWithMenuDisabled(QWidget* window);
// The same for the window named by SetPumpWindow (the program's main window).
void PumpWithMenuDisabled();
void SetPumpWindow(QWidget* window);

// True when Esc was pressed (or, held down, repeated) during a pump since the last call.
// A loop calls it once before it starts, to forget earlier presses, and then once per unit of work.
bool EscKeyPressed();

// Marks a running command for as long as it lives. Only the outermost guard holds the mark: a
// guard made while another holds it is false, and its command returns at once.
//     CommandGuard guard;
//     if (!guard) return;
// For the user-interface thread only.
class CommandGuard {
public:
    CommandGuard();
    ~CommandGuard();
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;

    explicit operator bool() const { return holds_; }
    // True while a command holds the mark.
    static bool Running();

private:
    bool holds_;
};
