#pragma once
// The shell side of the library: special folders, the running program,
// opening with the default handler. Texts go to the platform as
// zero-terminated UTF-16 (CodePage::toString16z) and come back as UTF-8;
// failures come back as empty texts, never as errors.
#include <cstdint>
#include <string>

namespace tarlo::sys::win32::Shell32 {

// Opens a document or address with the desktop's default handler; above 32
// when the handler was started.
std::intptr_t openWithShell(const std::string& target);
// The per-user autostart folder, created when missing; empty on failure.
std::string getStartupFolder();
// The per-user settings folder, created when missing; empty on failure.
std::string getAppDataFolder();
// The running program's path; empty on failure.
std::string getExePath();
// Its folder, ending with the separator.
std::string getExeFolder();

}  // namespace tarlo::sys::win32::Shell32
