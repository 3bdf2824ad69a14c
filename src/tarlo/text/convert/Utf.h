#pragma once
// UTF conversions of the library. Bad input raises std::range_error.
#include <string>

namespace tarlo::text::convert::Utf {

// A zero-terminated UTF-16 text as UTF-8; null gives the empty text.
std::string toString(const char16_t* text);
// UTF-8 to code points.
std::u32string toString32(const std::string& text);
// Bytes that may not be UTF-8 (a file name from an old disk) as text to
// show or mail: well-formed characters kept, any other byte as U+FFFD.
std::string toValidString(const std::string& bytes);

}  // namespace tarlo::text::convert::Utf
