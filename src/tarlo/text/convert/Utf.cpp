/*
 * Thin forwarders to the platform's Unicode conversions; only toString adds a rule of its own.
 */
#include "tarlo/text/convert/Utf.h"

#include "platform/winapi/Unicode.h"

namespace tarlo::text::convert::Utf {

std::string toString(const char16_t* text) {
    // A null pointer gives the empty text instead of reaching the conversion.
    if (!text) return {};
    return platform::winapi::Unicode::utf16ToUtf8(std::u16string_view(text));
}

std::u32string toString32(const std::string& text) { return platform::winapi::Unicode::utf8ToUtf32(text); }

std::string toValidString(const std::string& bytes) { return platform::winapi::Unicode::spelledUtf8(bytes); }

}  // namespace tarlo::text::convert::Utf
