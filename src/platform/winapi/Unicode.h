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

// Bytes that ought to be UTF-8 but may not be (a file name from an old disk,
// in Latin-1 say) as UTF-8 text to show: well-formed characters as they are,
// every other byte as U+FFFD. The bytes themselves cannot be told from it.
std::string spelledUtf8(std::string_view bytes);

}  // namespace platform::winapi::Unicode
