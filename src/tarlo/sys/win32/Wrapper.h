#pragma once
#include <cstdint>
#include <string>

namespace tarlo::sys::win32::Wrapper {

// The text with its %NAME% references replaced; empty when the call fails.
std::string expandEnvironmentStrings(const std::string& text);
// A special folder's path (CSIDL value), created when missing; empty on failure.
std::string getSpecialFolderPath(std::int32_t csidl);

}  // namespace tarlo::sys::win32::Wrapper
