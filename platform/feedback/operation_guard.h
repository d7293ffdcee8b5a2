// The error convention of Quarvex's operations: an operation names itself and keeps a step label
// that it moves along as it goes; an exception that escapes the body is reported as
// "Critical error has occurred in: " + operation + step, captioned "Quarvex Error", through the
// program's message hook (the Feedback interface), and the operation ends there.
//
//     const char* step = "Enter";
//     RunGuarded("OnMeasureAll", step, [&] {
//         step = "LoadDark";
//         ...
//     });
#pragma once

#include "engine/image/user_messages.h"

#include <exception>

// Runs body; false when it raised an exception, which has then been reported with the step that
// was current when it was raised.
template <class Body>
bool RunGuarded(const char* operation, const char* const& step, Body&& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        ReportCriticalError(operation, step, e.what());
    } catch (...) {
        ReportCriticalError(operation, step);
    }
    return false;
}
