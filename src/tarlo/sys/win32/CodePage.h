#pragma once
#include <memory>
#include <string>

namespace tarlo::sys::win32::CodePage {

// A text as a Windows call takes it: UTF-16 with one terminating NUL (none
// added when it already ends in one); the empty text gives null. The string
// is freed when the pointer goes away, i.e. after the call.
std::unique_ptr<char16_t[]> toString16z(const std::string& text);

}  // namespace tarlo::sys::win32::CodePage
