// The outcome of an automation call in tests that expect it to fail.
#pragma once

#include "platform/automation/core/automation_error.h"

#include <functional>

namespace testsupport {

// The code of the AutomationError that `call` throws; S_OK when it returns normally.
inline HRESULT CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const AutomationError& e) {
        return e.Code();
    }
    return S_OK;
}

}  // namespace testsupport
