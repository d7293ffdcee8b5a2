// Automation errors: a failed automation call as an exception with the call's result code and a
// text that can be shown to the user.
#pragma once

#include "platform/automation/core/dispatch_abi.h"

#include <exception>
#include <string>

// Codes of connection points and of calls to out-of-process servers, besides those of dispatch_abi.h.
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200)
#define CONNECT_E_CANNOTCONNECT ((HRESULT)0x80040202)
#define RPC_E_DISCONNECTED ((HRESULT)0x80010108)
#define RPC_E_TIMEOUT ((HRESULT)0x8001011F)

class AutomationError : public std::exception {
public:
    // `text` empty: the standard text of the code (AutomationErrorText).
    explicit AutomationError(HRESULT code, std::string text = {});

    HRESULT Code() const { return code_; }
    // The text for the user, at most `maxLength` bytes (the whole text when 0).
    std::string GetErrorMessage(size_t maxLength = 0) const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    HRESULT code_;
    std::string text_;
};

// A short description of a result code; unknown codes read "Error 0x%08X".
std::string AutomationErrorText(HRESULT code);
