// Checks shared by the tests of the writers that save over existing files.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Saving must change a file's contents and nothing else: a symbolic link (relative, absolute, a
// chain, or one whose target does not exist yet) stays a link and its target gets the contents; the
// permission bits of the file replaced are kept; no temporary file is left. `save(path)` saves to
// path and returns whether it succeeded; `written(path)` tells whether path holds what save writes.
// Reports through gtest expectations.
void ExpectSaveKeepsLinksAndModes(const std::function<bool(const std::string&)>& save,
                                  const std::function<bool(const std::string&)>& written);

}  // namespace testsupport
