/*
 * Gives a new record the unknown observation time, and splits paths into the folder and file name
 * that a record stores.
 */
#include "engine/files/image_prop.h"

#include "engine/files/local_time.h"

ImageProp::ImageProp() : dateTime(UnknownObservationTime()) {}

void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        // For example, "/data/m31.fit" gives folder "/data/" and name "m31.fit".
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}
