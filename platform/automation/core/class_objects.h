// Classes served by the running program itself: a program (or a test) registers a class object for
// a ProgID, and every creation of that ProgID in this process through DispatchDriver::CreateDispatch
// uses it before the class registry's libraries are looked at.
#pragma once

#include "platform/automation/core/dispatch_abi.h"

#include <cstdint>
#include <functional>
#include <string_view>

// Makes one new object with one reference for the caller, or returns a failure code.
using ClassObjectFunction = std::function<HRESULT(QrvxDispatch** object)>;

// Registers `create` for progId (the latest registration of a ProgID wins) and returns its cookie.
uint32_t RegisterClassObject(std::string_view progId, ClassObjectFunction create);
// Removes the registration of `cookie`; false when there is none.
bool RevokeClassObject(uint32_t cookie);

// Creates an object of progId through its registered class object. False when none is registered
// (hr untouched); otherwise true with the class object's result in hr.
bool CreateFromClassObject(std::string_view progId, QrvxDispatch** object, HRESULT& hr);
