// The few places where the engine reaches the program: progress reports, the message pump that
// keeps the user interface alive during a long measurement, and the camera's saturation level.
// None of them needs a user-interface library; each program installs its own at start-up.
#pragma once

#include <functional>

// A progress indicator with a range and a position that always lies inside the range. The engine
// sets the range and moves the position; a program's subclass shows it (OnProgressChanged).
class ProgressControl {
public:
    virtual ~ProgressControl() = default;

    // Sets the range (lower <= upper; swapped otherwise) and pulls the position into it.
    void SetRange(int lower, int upper);
    // Moves the position, clamped to the range.
    void SetPos(int pos);

    int Lower() const { return lower_; }
    int Upper() const { return upper_; }
    int Pos() const { return pos_; }

protected:
    virtual void OnProgressChanged() {}

private:
    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
};

// The message pump run between measurements so that the window stays responsive: the program
// installs its PumpWithMenuDisabled, which keeps the menus disabled meanwhile. Without a hook
// nothing happens.
using MessagePumpHook = std::function<void()>;
void SetMessagePumpHook(MessagePumpHook hook);
// Runs the installed pump, if any.
void RunMessagePump();

// The imager's saturation level ("Imager Saturation Level"): stars whose peak reaches it are
// treated as saturated. Each program sets it at start-up from its settings.
constexpr int kDefaultSaturationLevel = 45000;
void SetSaturationLevel(int level);
int GetSaturationLevel();
