#pragma once
#include <memory>
#include <string>

namespace tarlo::sys::win32::CodePage {

// A text as a Windows call takes it: UTF-16 with one terminating NUL (none
// added when it already ends in one); the empty text gives null. The string
// is freed when the pointer goes away, i.e. after the call.
std::unique_ptr<char16_t[]> toString16z(const std::string& text);

// The same for the calls that report failure by their result and never
// raise: false when the text is not valid UTF-8 (a path from outside may
// hold any bytes).
bool tryToString16z(const std::string& text, std::unique_ptr<char16_t[]>& out);

}  // namespace tarlo::sys::win32::CodePage
