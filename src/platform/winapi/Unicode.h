#pragma once
// Strict conversions between UTF-8, UTF-16 and UTF-32. Bad input (a sequence
// cut short, an overlong form, a lone surrogate) raises std::range_error
// rather than being guessed at.
#include <string>
#include <string_view>

namespace platform::winapi::Unicode {

std::u16string utf8ToUtf16(std::string_view text);
std::u32string utf8ToUtf32(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace platform::winapi::Unicode
