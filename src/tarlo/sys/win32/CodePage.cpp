/*
 * Converts UTF-8 text into a NUL-terminated UTF-16 array for Windows calls; the try form turns the
 * conversion's std::range_error into false with an empty pointer.
 */
#include "tarlo/sys/win32/CodePage.h"

#include <algorithm>
#include <stdexcept>

#include "platform/winapi/Unicode.h"

namespace tarlo::sys::win32::CodePage {

std::unique_ptr<char16_t[]> toString16z(const std::string& text) {
    std::u16string wide = platform::winapi::Unicode::utf8ToUtf16(text);
    if (wide.empty()) return nullptr;
    // "ab" gives three units: 'a', 'b', NUL.
    if (wide.back() != u'\0') wide.push_back(u'\0');
    auto out = std::make_unique<char16_t[]>(wide.size());
    std::copy(wide.begin(), wide.end(), out.get());
    return out;
}

bool tryToString16z(const std::string& text, std::unique_ptr<char16_t[]>& out) {
    try {
        out = toString16z(text);
        return true;
    } catch (const std::range_error&) {
        out.reset();
        return false;
    }
}

}  // namespace tarlo::sys::win32::CodePage
