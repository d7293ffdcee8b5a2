// The automation class registry for in-process libraries: which shared library serves which ProgID.
//
// Each registered class is one small text file named after its ProgID in the user's class folder
// ($QRVX_CLASS_DIR, else $XDG_DATA_HOME/lindvarn/classes, else ~/.local/share/lindvarn/classes),
// holding "Key=Value" lines: the ProgID, the CLSID, the library path, the version and the type
// library's description (library name and id, class name, default interface name and id).
// A registration is used only when the class folder and its file belong to the user and neither
// group nor others may write to them; its library only when the library and its folder belong to the
// user or to root and are not writable by group or others.
// Objects are created by ProgID: the library is loaded with dlopen, its class object fetched through
// DllGetClassObject with the interface version, and the object made by the class object.
#pragma once

#include "platform/automation/core/dispatch_abi.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ClassRegistration {
    std::string progId;        // "Library.Class"
    std::string clsid;         // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string library;       // absolute path of the shared library
    std::string version;       // "1.1.0.0"
    std::string className;     // the class's name in its type library
    std::string typeLibrary;   // the type library's name
    std::string typeLibraryId; // its identifier
    std::string interfaceName; // the class's default interface
    std::string interfaceId;   // its identifier
};

// The folder of the registration files (not created here).
std::string ClassDirectory();

// A ProgID is 1 to 200 characters of letters, digits, '.', '_' and '-', starting with a letter,
// so that it names a file in the class folder and nothing else.
bool IsValidProgId(std::string_view progId);

// Writes (or replaces) the registration file of reg.progId, creating the class folder (mode 0700)
// when needed. Fails with E_INVALIDARG for an invalid ProgID, a library path that is not absolute,
// or a value holding a line break; SELFREG_E_CLASS when the file cannot be written.
HRESULT RegisterClassEntry(const ClassRegistration& reg);
// Removes the registration file of progId; S_FALSE when there was none.
HRESULT UnregisterClassEntry(std::string_view progId);
// Reads the registration of progId; empty when it is not registered or its file or folder is
// unusable (not a regular file, a link, or open to writing by others).
std::optional<ClassRegistration> FindClassEntry(std::string_view progId);

// Creates an object of the class registered under progId; *object receives one reference.
// REGDB_E_CLASSNOTREG: not registered; CLASS_E_CLASSNOTAVAILABLE: the library or its entry point
// cannot be loaded, or the library or its folder may be written by others; QRVX_E_VERSION: the library speaks another interface version; otherwise the
// library's own result.
HRESULT CreateObjectByProgId(std::string_view progId, QrvxDispatch** object);

// The path of the shared library (or program) that holds `address`; empty when unknown. A library
// uses it to register itself.
std::string ModulePathOf(const void* address);

struct DispatchRelease {
    void operator()(QrvxDispatch* object) const
    {
        if (object)
            object->vtbl->Release(object);
    }
};
// Holds one reference to an object.
using DispatchPtr = std::unique_ptr<QrvxDispatch, DispatchRelease>;
