/*
 * Finds paths through the file system and the registry: getBrowserPath tries a fixed install path,
 * then the classes root's HTTP open command, and getShellFolder reads the machine's Explorer Shell
 * Folders key. Both read through getRegString, which sizes, fetches and NUL-ends a string value
 * before converting it to UTF-8; failures come back as empty text or nothing.
 */
#include "tarlo/sys/win32/SpecPath.h"

#include <vector>

#include "platform/winapi/Shell.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/sys/win32/Wrapper.h"
#include "tarlo/text/convert/Utf.h"

namespace tarlo::sys::win32::SpecPath {

namespace pw = platform::winapi;
using CodePage::toString16z;

namespace {
bool exists(const std::string& path) {
    auto wide = toString16z(path);
    // A text that does not convert, or a path the platform reports no attributes for, counts as
    // missing.
    return wide && pw::GetFileAttributesW(wide.get()) != pw::INVALID_FILE_ATTRIBUTES;
}
}  // namespace

std::string getBrowserPath() {
    // The fixed install places, a drive's root being the root here.
    for (const char* fixed : {"/Program Files/Internet Explorer/IEXPLORE.EXE"})
        if (exists(fixed)) return fixed;
    // The root keys exist only after Registry::initRootKeys; before that there is nothing to read.
    if (!Registry::classesRoot) return {};
    std::unique_ptr<RegistryKey> key = Registry::classesRoot->openSubKey("HTTP\\shell\\open\\command", false);
    if (!key) return {};
    std::string command = getRegString("", std::string(), false, *key).value_or("");
    // A quoted command keeps only the program between the quotes, e.g. "C:\b.exe" -url %1 gives
    // C:\b.exe; an unquoted one is checked whole, arguments included.
    if (!command.empty() && command.front() == '"') {
        auto close = command.find('"', 1);
        command = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return !command.empty() && exists(command) ? command : std::string();
}

std::optional<std::string> getRegString(const std::string& valueName, const std::optional<std::string>& defaultText,
                                        bool doNotExpand, RegistryKey& key) {
    auto name = toString16z(valueName);
    pw::DWORD type = 0;
    pw::DWORD size = 0;
    // This first query has no buffer and only yields the type and the byte size.
    if (pw::RegQueryValueExW(key.handle(), name.get(), nullptr, &type, nullptr, &size) != 0) return defaultText;
    if (type != pw::REG_SZ && type != pw::REG_EXPAND_SZ) return defaultText;
    // One unit more than the data, so a value without a NUL still ends in one.
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    if (pw::RegQueryValueExW(key.handle(), name.get(), nullptr, &type, reinterpret_cast<pw::BYTE*>(buffer.data()),
                             &size) != 0)
        return defaultText;
    // size now holds the bytes written; the NUL goes after them, capped at the extra unit.
    buffer[std::min<std::size_t>(size / 2, buffer.size() - 1)] = 0;
    std::string text = text::convert::Utf::toString(buffer.data());
    if (type == pw::REG_EXPAND_SZ && !doNotExpand) return Wrapper::expandEnvironmentStrings(text);
    return text;
}

std::optional<std::string> getShellFolder(const std::string& valueName) {
    if (!Registry::localMachine) return std::nullopt;
    std::unique_ptr<RegistryKey> key = Registry::localMachine->openSubKey(
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false);
    if (!key) return std::nullopt;
    return getRegString(valueName, std::nullopt, false, *key);
}

}  // namespace tarlo::sys::win32::SpecPath
