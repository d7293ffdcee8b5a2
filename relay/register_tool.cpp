// wexolan-register: registers the relay library as the class "Wexolink.Wexolan", or removes it
// with -u. The library is libwexolan.so beside this program unless a path is given.
#include "platform/automation/core/dispatch_abi.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string DefaultLibraryPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libwexolan.so";
    self[n] = '\0';
    std::string path(self);
    const size_t slash = path.find_last_of('/');
    return path.substr(0, slash + 1) + "libwexolan.so";
}

int Usage()
{
    std::fprintf(stderr, "usage: wexolan-register [-u] [library]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (argv[i][0] == '-' || !library.empty())
            return Usage();
        else
            library = argv[i];
    }
    if (library.empty())
        library = DefaultLibraryPath();

    // Loaded by its full path only, so no library search path decides which file runs.
    char resolved[PATH_MAX];
    if (!realpath(library.c_str(), resolved)) {
        std::fprintf(stderr, "wexolan-register: cannot find %s\n", library.c_str());
        return 1;
    }
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "wexolan-register: cannot load %s: %s\n", resolved, dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "wexolan-register: %s has no %s\n", resolved, entry);
        dlclose(handle);
        return 1;
    }
    const HRESULT hr = fn();
    dlclose(handle);
    if (FAILED(hr)) {
        std::fprintf(stderr, "wexolan-register: %s failed (0x%08X)\n", entry, unsigned(hr));
        return 1;
    }
    std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", resolved);
    return 0;
}
