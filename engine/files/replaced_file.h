// Saving over an existing file: the writers write under a fresh name beside the file and rename the
// result into place once it is complete. These say where that place is and what mode the new file
// takes, so that a save changes the file's contents and nothing else.
#pragma once

#include <string>
#include <sys/types.h>

// The file a save to `path` replaces: symbolic links are followed (also to a target that does not
// exist yet), so that the link stays a link and its target gets the new contents. A relative link is
// taken from the link's own folder. Links that lead round in a circle give `path` itself.
std::string ReplacedFile(const std::string& path);

// The permission bits the new file gets: the replaced file's own, or those an ordinary new file
// gets under the current umask when there is none.
mode_t ReplacementMode(const std::string& target);
