#pragma once
// tarlo/io: file-system operations of the library, over the platform's shell calls.
#include <string>

namespace tarlo::io::Path {

// Deletes a file or a whole folder tree for good, without asking. Several
// paths may be given separated by NULs. A symbolic link is removed itself,
// never followed. True when the platform reports success; false for an empty
// path (no call), a path that is not valid UTF-8 (no call) or any failure,
// after which what was deleted stays deleted.
bool remove(const std::string& path);

}  // namespace tarlo::io::Path
