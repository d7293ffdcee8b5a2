// The relay's type library: library Wexolink, creatable class Wexolan with its default interface
// _Wexolan, and the members hosts call by DISPID. Hosts create the class by its ProgID.
#pragma once

#include "platform/automation/core/dispatch_abi.h"

#include <cstdint>

namespace wexolan {

constexpr char kLibraryName[] = "Wexolink";
constexpr char kLibraryId[] = "{F5668FCF-6D58-4B83-B19C-C63F22B8D55A}";
constexpr uint32_t kLibraryLocale = 0x409;
constexpr char kClassName[] = "Wexolan";
constexpr char kClassId[] = "{943D8724-0BB3-4388-82E6-969B5A38E5E0}";
// Dual, hidden, non-extensible and automation-compatible.
constexpr char kInterfaceName[] = "_Wexolan";
constexpr char kInterfaceId[] = "{638B3EB0-9643-408C-9A82-ADC0B4EA8B00}";
constexpr char kProgId[] = "Wexolink.Wexolan";

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 1;
constexpr int kVersionRevision = 0;
constexpr int kVersionBuild = 0;
constexpr char kVersionText[] = "1.1.0.0";

constexpr DISPID DISPID_NAME = 0x68030001;
constexpr DISPID DISPID_WANT_EVENT = 0x68030000;
constexpr DISPID DISPID_CAMERA_EVENT = 0x60030002;
constexpr DISPID DISPID_SETTINGS = 0x60030003;

// The members of _Wexolan after the IDispatch entries, in their order. Every parameter is passed
// by reference.
struct MemberDescription {
    const char* name;
    uint16_t kind; // DISPATCH_PROPERTYGET or DISPATCH_METHOD
    DISPID dispid;
    const char* parameters;
    const char* result;
};

constexpr MemberDescription kMembers[] = {
    {"name", DISPATCH_PROPERTYGET, DISPID_NAME, "", "BSTR"},
    {"WantEvent", DISPATCH_PROPERTYGET, DISPID_WANT_EVENT, "long WhichEvent", "long"},
    {"CameraEvent", DISPATCH_METHOD, DISPID_CAMERA_EVENT,
     "long WhichEvent, long WhichCamera, BSTR MyString, long Param1, long Param2", ""},
    {"Settings", DISPATCH_METHOD, DISPID_SETTINGS, "", ""},
};

} // namespace wexolan
