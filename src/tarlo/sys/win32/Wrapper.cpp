/*
 * Thin UTF-8 wrappers over two platform calls: text is converted to UTF-16, the call fills a
 * buffer, and the result is converted back, with failures as empty text.
 */
#include "tarlo/sys/win32/Wrapper.h"

#include <vector>

#include "platform/winapi/Shell.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/text/convert/Utf.h"

namespace tarlo::sys::win32::Wrapper {

namespace pw = platform::winapi;

std::string expandEnvironmentStrings(const std::string& text) {
    std::unique_ptr<char16_t[]> source;
    if (!CodePage::tryToString16z(text, source) || !source) return {};
    // The first call, without a buffer, returns the units needed, terminator included.
    pw::DWORD size = pw::ExpandEnvironmentStringsW(source.get(), nullptr, 0);
    if (size == 0) return {};
    std::vector<char16_t> buffer(size);
    pw::ExpandEnvironmentStringsW(source.get(), buffer.data(), size);
    buffer.back() = 0;  // an environment changed in between cannot run past the end
    return text::convert::Utf::toString(buffer.data());
}

std::string getSpecialFolderPath(std::int32_t csidl) {
    std::vector<char16_t> buffer(pw::PATH_UNITS, 0);
    // TRUE asks the platform to create the folder when it is missing.
    if (!pw::SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, pw::TRUE)) return {};
    return text::convert::Utf::toString(buffer.data());
}

}  // namespace tarlo::sys::win32::Wrapper
