/*
 * Stores and reads per-class registration files and creates objects from the shared libraries they
 * name. RegisterClassEntry writes a ClassRegistration as Key=Value lines in kFields order to a
 * temporary file and renames it into place. FindClassEntry reads a file back only when the class
 * folder and the file pass the ownership and permission checks, and refuses one whose ProgID line
 * differs from its file name. CreateObjectByProgId checks the library with TrustedLibrary, loads
 * it once through the per-process cache, gets a class factory from DllGetClassObject, and checks
 * the ABI version and vtable size of both the factory and the object before handing the object
 * out.
 */
#include "platform/automation/core/class_registry.h"

#include "platform/desktop/core/desktop_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// A registration file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxRegistrationBytes = 16 * 1024;

// Pairs a file key with the ClassRegistration member it fills; kFields drives both writing and
// parsing, so one new row adds a key to both.
struct Field {
    const char* key;
    std::string ClassRegistration::*member;
};

const Field kFields[] = {
    {"ProgID", &ClassRegistration::progId},
    {"CLSID", &ClassRegistration::clsid},
    {"Library", &ClassRegistration::library},
    {"Version", &ClassRegistration::version},
    {"Class", &ClassRegistration::className},
    {"TypeLibrary", &ClassRegistration::typeLibrary},
    {"TypeLibraryID", &ClassRegistration::typeLibraryId},
    {"Interface", &ClassRegistration::interfaceName},
    {"InterfaceID", &ClassRegistration::interfaceId},
};

std::string EnvOr(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Creates path and any missing parents, each with mode 0700; an existing entry that is not a
// directory fails. EEXIST covers a directory created by someone else between stat and mkdir.
bool MakeDirs(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // The test slash > 0 ends the recursion below the root: "/a/b" recurses to "/a", whose only
    // slash is at 0, so "/a" is made directly.
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FilePathOf(std::string_view progId)
{
    return ClassDirectory() + "/" + std::string(progId);
}

bool HasLineBreak(const std::string& s)
{
    // The explicit length 3 keeps the NUL in the set, which a plain C string argument would end
    // at.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Whether a class folder, class file or library may be trusted: it belongs to this user (or, where
// `rootToo`, to root) and neither group nor others may write to it.
bool Trusted(const struct stat& st, bool rootToo)
{
    // Ownership is compared with the effective uid; e.g. a file of that uid with mode 0644 passes,
    // while mode 0664 fails on S_IWGRP.
    const bool owner = st.st_uid == geteuid() || (rootToo && st.st_uid == 0);
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TrustedFolder(const std::string& path, bool rootToo)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Trusted(st, rootToo);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The real path of a registered library when it and its folder may be loaded from; empty otherwise.
// Anyone who can write to either could put their own code into every program that creates the class.
std::string TrustedLibrary(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath resolves every link first, so the checks below apply to the file that is actually
    // loaded and to its real folder.
    if (!realpath(path.c_str(), resolved))
        return {};
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st, true))
        return {};
    const std::string real = resolved;
    return TrustedFolder(FolderOf(real), true) ? real : std::string();
}

// Loaded libraries by path; a library stays loaded for the rest of the program.
std::mutex g_libraryLock;
std::map<std::string, void*>& Libraries()
{
    static std::map<std::string, void*> libraries;
    return libraries;
}

// The program's message pump as a library sees it: whatever pump hook the program installed for
// its desktop messages.
void PumpForLibraries(void*)
{
    desktop::PumpMessages();
}

void* LoadLibrary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_libraryLock);
    auto it = Libraries().find(path);
    if (it != Libraries().end())
        return it->second;
    // RTLD_NOW resolves all symbols at load time, so a library with missing symbols fails here and
    // not on a later call; RTLD_LOCAL keeps its symbols out of other modules' lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    Libraries()[path] = handle;
    // DllSetMessagePump is optional, and it is called only on the first load of a library because
    // later calls return from the cache above.
    if (auto setPump = reinterpret_cast<DllSetMessagePumpFn>(dlsym(handle, "DllSetMessagePump")))
        setPump(&PumpForLibraries, nullptr);
    return handle;
}

} // namespace

std::string ClassDirectory()
{
    // The override is used as given; XDG_DATA_HOME counts only when it is absolute, otherwise the
    // folder under HOME is used.
    std::string dir = EnvOr("QRVX_CLASS_DIR");
    if (!dir.empty())
        return dir;
    dir = EnvOr("XDG_DATA_HOME");
    if (!dir.empty() && dir[0] == '/')
        return dir + "/lindvarn/classes";
    return EnvOr("HOME") + "/.local/share/lindvarn/classes";
}

bool IsValidProgId(std::string_view progId)
{
    // The character set excludes '/' and NUL, and a leading letter excludes "." and "..", so
    // FilePathOf always names an entry directly inside the class folder.
    if (progId.empty() || progId.size() > 200)
        return false;
    const unsigned char first = progId[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    for (unsigned char c : progId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

HRESULT RegisterClassEntry(const ClassRegistration& reg)
{
    // Only the ProgID and the library are checked for content. No field may hold a line break,
    // which would read back as an extra Key=Value line.
    if (!IsValidProgId(reg.progId) || reg.library.empty() || reg.library[0] != '/')
        return E_INVALIDARG;
    std::string text;
    for (const Field& f : kFields) {
        const std::string& value = reg.*f.member;
        if (HasLineBreak(value))
            return E_INVALIDARG;
        text += f.key;
        text += '=';
        text += value;
        text += '\n';
    }
    // This is the same limit that FindClassEntry applies when reading, so a file written here is
    // not refused as too large.
    if (text.size() > kMaxRegistrationBytes)
        return E_INVALIDARG;

    const std::string dir = ClassDirectory();
    if (!MakeDirs(dir))
        return SELFREG_E_CLASS;
    // Written beside the final name and renamed over it, so a reader never sees half a file.
    const std::string path = FilePathOf(reg.progId);
    // The pid suffix gives concurrent processes registering the same ProgID separate temporary
    // files, and rename then replaces the old file in one step.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return SELFREG_E_CLASS;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A partial write continues from done; a zero-byte or failed write ends the loop and is
        // caught by the written check.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool written = done == text.size();
    // close is checked as well because it can report a deferred write error. On any failure the
    // temporary file is removed and the previous registration stays in place.
    if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT UnregisterClassEntry(std::string_view progId)
{
    if (!IsValidProgId(progId))
        return E_INVALIDARG;
    if (unlink(FilePathOf(progId).c_str()) == 0)
        return S_OK;
    // S_FALSE tells the caller there was no file to remove; any other errno gives SELFREG_E_CLASS.
    return errno == ENOENT ? S_FALSE : SELFREG_E_CLASS;
}

std::optional<ClassRegistration> FindClassEntry(std::string_view progId)
{
    if (!IsValidProgId(progId))
        return std::nullopt;
    // Only the user's own folder and files, writable by nobody else, name libraries to load. The
    // file is opened without following a link and without waiting for a FIFO's writer, and used only
    // when it is a regular file.
    if (!TrustedFolder(ClassDirectory(), false))
        return std::nullopt;
    const int fd = open(FilePathOf(progId).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st, false)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    bool tooLarge = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading stops as soon as the total would pass kMaxRegistrationBytes, so an oversized
        // file is refused rather than parsed in part.
        if (text.size() + size_t(n) > kMaxRegistrationBytes) {
            tooLarge = true;
            break;
        }
        text.append(buffer, size_t(n));
    }
    close(fd);
    if (tooLarge)
        return std::nullopt;

    ClassRegistration reg;
    size_t pos = 0;
    // Lines without '=' and unknown keys are skipped, a repeated key overwrites the earlier value,
    // and only the first '=' splits the line; e.g. "Library=/opt/x=y.so" gives the library
    // "/opt/x=y.so".
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        // On the last line without a newline, pos becomes text.size() + 1, and the loop condition
        // ends the loop.
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        for (const Field& f : kFields)
            if (key == f.key)
                reg.*f.member = std::string(line.substr(eq + 1));
    }
    // A file renamed or copied under another name does not serve that name.
    if (reg.progId != progId || reg.library.empty() || reg.library[0] != '/')
        return std::nullopt;
    return reg;
}

HRESULT CreateObjectByProgId(std::string_view progId, QrvxDispatch** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const std::optional<ClassRegistration> reg = FindClassEntry(progId);
    if (!reg)
        return REGDB_E_CLASSNOTREG;
    const std::string library = TrustedLibrary(reg->library);
    void* handle = library.empty() ? nullptr : LoadLibrary(library);
    if (!handle)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!getClassObject)
        return CLASS_E_CLASSNOTAVAILABLE;

    QrvxClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(reg->clsid.c_str(), kDispatchAbiVersion, &factory);
    if (FAILED(hr))
        return hr;
    if (!factory || !factory->vtbl)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (factory->vtbl->abiVersion != kDispatchAbiVersion || factory->vtbl->size < sizeof(QrvxClassFactoryVtbl)) {
        // Release is called only when the vtable is long enough to hold that slot, so a shorter
        // vtable from another ABI version is not read past its end.
        if (factory->vtbl->size >= offsetof(QrvxClassFactoryVtbl, Release) + sizeof(void*) && factory->vtbl->Release)
            factory->vtbl->Release(factory);
        return QRVX_E_VERSION;
    }
    QrvxDispatch* created = nullptr;
    hr = factory->vtbl->CreateInstance(factory, &created);
    // The factory is released whether or not CreateInstance succeeded, so no factory reference is
    // kept.
    factory->vtbl->Release(factory);
    if (FAILED(hr))
        return hr;
    // A success code that comes with no object, or with an object that has no vtable, is still
    // reported as a failure.
    if (!created || !created->vtbl)
        return E_FAIL;
    if (created->vtbl->abiVersion != kDispatchAbiVersion || created->vtbl->size < sizeof(QrvxDispatchVtbl)) {
        if (created->vtbl->size >= offsetof(QrvxDispatchVtbl, Release) + sizeof(void*) && created->vtbl->Release)
            created->vtbl->Release(created);
        return QRVX_E_VERSION;
    }
    *object = created;
    return S_OK;
}

std::string ModulePathOf(const void* address)
{
    // dladdr gives the name the module was loaded under; realpath resolves it, and when that fails
    // the unresolved name is returned instead of nothing.
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0])
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}
