/*
 * Wraps shell calls for the running program: a target becomes a zero-terminated UTF-16 text for
 * ShellExecuteW, folders come from Wrapper::getSpecialFolderPath, and the module path is read into
 * a buffer that doubles until it fits, then converted back to UTF-8.
 */
#include "tarlo/sys/win32/Shell32.h"

#include <vector>

#include "platform/winapi/Shell.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/sys/win32/Wrapper.h"
#include "tarlo/text/convert/Utf.h"

namespace tarlo::sys::win32::Shell32 {

namespace pw = platform::winapi;

std::intptr_t openWithShell(const std::string& target) {
    std::unique_ptr<char16_t[]> file;
    if (!CodePage::tryToString16z(target, file)) return pw::SE_ERR_FNF;  // no such file can be named
    return pw::ShellExecuteW(nullptr, nullptr, file.get(), nullptr, nullptr, pw::SW_SHOWMAXIMIZED);
}

std::string getStartupFolder() { return Wrapper::getSpecialFolderPath(pw::CSIDL_STARTUP); }

std::string getAppDataFolder() { return Wrapper::getSpecialFolderPath(pw::CSIDL_APPDATA); }

std::string getExePath() {
    // A path cut to the buffer would name the wrong file: grow until it fits.
    std::vector<char16_t> buffer(pw::MAX_PATH);
    for (;;) {
        auto size = static_cast<pw::DWORD>(buffer.size());
        pw::DWORD n = pw::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) return {};
        // A result equal to the size means the path was cut; e.g. 260 units returned for a
        // 260-unit buffer goes round again with 520.
        if (n < size) return text::convert::Utf::toString(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}

std::string getExeFolder() {
    std::string path = getExePath();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace tarlo::sys::win32::Shell32
