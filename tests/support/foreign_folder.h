// A window folder that belongs to another user, as one that another user made first in a shared
// temporary folder: the programs must refuse it. Root's "/" when the tests run as another user;
// under root, a folder made in `temp` and given to "nobody".
#pragma once

#include "tests/support/star_field.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string ForeignFolder(const TempDir& temp)
{
    if (geteuid() != 0)
        return "/";
    const std::string folder = temp.path() + "/other";
    if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), 65534, 65534) != 0)
        return {};
    return folder;
}

// Points the programs' window folder at `folder` for as long as it lives.
class DesktopFolderOverride {
public:
    explicit DesktopFolderOverride(const std::string& folder)
    {
        if (const char* old = std::getenv("QRVX_DESKTOP_DIR")) {
            had_ = true;
            old_ = old;
        }
        setenv("QRVX_DESKTOP_DIR", folder.c_str(), 1);
    }
    ~DesktopFolderOverride()
    {
        if (had_)
            setenv("QRVX_DESKTOP_DIR", old_.c_str(), 1);
        else
            unsetenv("QRVX_DESKTOP_DIR");
    }
    DesktopFolderOverride(const DesktopFolderOverride&) = delete;
    DesktopFolderOverride& operator=(const DesktopFolderOverride&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace testsupport
