/*
 * Builds the exception that a failed automation call throws, and turns result codes into short
 * texts for the user. When the constructor gets no text it falls back to AutomationErrorText, so
 * what() and GetErrorMessage both have a text to show. GetErrorMessage cuts the stored text to a
 * byte limit. The text function maps known codes to fixed sentences and formats any other code in
 * hexadecimal.
 */
#include "platform/automation/core/automation_error.h"

#include <cstdio>
#include <utility>

AutomationError::AutomationError(HRESULT code, std::string text)
    : code_(code), text_(text.empty() ? AutomationErrorText(code) : std::move(text))
{
}

std::string AutomationError::GetErrorMessage(size_t maxLength) const
{
    // The cut counts bytes, e.g. a limit of 5 turns "The operation failed." into "The o"; a limit
    // of 0 keeps the whole text.
    if (maxLength && text_.size() > maxLength) return text_.substr(0, maxLength);
    return text_;
}

std::string AutomationErrorText(HRESULT code)
{
    switch (code) {
    case S_OK:
        return "No error.";
    case E_NOTIMPL:
        return "The operation is not implemented.";
    case E_NOINTERFACE:
        return "The object does not offer the interface asked for.";
    case E_POINTER:
        return "A required pointer was missing.";
    case E_FAIL:
        return "The operation failed.";
    case E_OUTOFMEMORY:
        return "There is not enough memory for the operation.";
    case E_INVALIDARG:
        return "An argument is not valid.";
    case DISP_E_MEMBERNOTFOUND:
        return "The object has no such member.";
    case DISP_E_TYPEMISMATCH:
        return "A value has the wrong type.";
    case DISP_E_BADVARTYPE:
        return "A value has an unknown type.";
    case DISP_E_EXCEPTION:
        return "The object raised an error.";
    case DISP_E_BADPARAMCOUNT:
        return "The number of arguments is wrong.";
    case DISP_E_OVERFLOW:
        return "A value is out of range for its type.";
    case DISP_E_BADINDEX:
        return "An index is out of range.";
    case CLASS_E_CLASSNOTAVAILABLE:
        return "The library of the class cannot be loaded.";
    case REGDB_E_CLASSNOTREG:
        return "The class is not registered.";
    case QRVX_E_VERSION:
        return "The library speaks another version of the automation interface.";
    case CONNECT_E_NOCONNECTION:
        return "There is no such connection.";
    case CONNECT_E_CANNOTCONNECT:
        return "The event receiver cannot be connected.";
    case RPC_E_DISCONNECTED:
        return "The server of the object has gone away.";
    case RPC_E_TIMEOUT:
        return "The server of the object did not answer in time.";
    // Unknown codes are printed in hexadecimal, e.g. 0x80001234 gives "Error 0x80001234"; the
    // 32-byte buffer holds these 16 characters and the terminator.
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Error 0x%08X", unsigned(code));
        return text;
    }
    }
}
