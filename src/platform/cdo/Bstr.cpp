/*
 * Converts between BSTR and UTF-8 text, reporting invalid UTF-16 as false and a failed allocation
 * as E_OUTOFMEMORY.
 */
#include "platform/cdo/Bstr.h"

#include <stdexcept>

#include "platform/winapi/Unicode.h"

namespace platform::cdo::Bstr {

bool toUtf8(winapi::BSTR text, std::string& out) {
    out.clear();
    // A null BSTR reads as empty text and is not an error.
    if (!text) return true;
    try {
        // The view's length comes from SysStringLen, so embedded null characters are converted
        // too.
        out = winapi::Unicode::utf16ToUtf8(std::u16string_view(text, winapi::SysStringLen(text)));
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

winapi::HRESULT fromUtf8(const std::string& text, winapi::BSTR* out) {
    if (!out) return winapi::E_POINTER;
    std::u16string wide = winapi::Unicode::utf8ToUtf16(text);
    *out = winapi::SysAllocStringLen(wide.data(), static_cast<winapi::UINT>(wide.size()));
    return *out ? winapi::S_OK : winapi::E_OUTOFMEMORY;
}

}  // namespace platform::cdo::Bstr
