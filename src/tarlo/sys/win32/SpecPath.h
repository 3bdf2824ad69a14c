#pragma once
#include <optional>
#include <string>

#include "tarlo/sys/win32/Registry.h"

namespace tarlo::sys::win32::SpecPath {

// The web browser's program: a fixed install path when it exists, else the
// registry's HTTP open command; empty when none names an existing file.
std::string getBrowserPath();
// A REG_SZ or REG_EXPAND_SZ value of `key` up to its first NUL, references
// expanded unless doNotExpand (REG_SZ never); `defaultText` otherwise.
std::optional<std::string> getRegString(const std::string& valueName, const std::optional<std::string>& defaultText,
                                        bool doNotExpand, RegistryKey& key);
// A value of the machine's Explorer "Shell Folders" key; nothing when the key
// does not open.
std::optional<std::string> getShellFolder(const std::string& valueName);

}  // namespace tarlo::sys::win32::SpecPath
