#pragma once
#include <cstdint>
#include <string>

namespace tarlo::sys::win32::Shell32 {

// Opens a document or address with the desktop's default handler.
std::intptr_t openWithShell(const std::string& target);
// The per-user autostart folder; empty when it cannot be found.
std::string getStartupFolder();
// The per-user settings folder, without a trailing separator; empty when unknown.
std::string getAppDataFolder();
std::string getExePath();
std::string getExeFolder();

}  // namespace tarlo::sys::win32::Shell32
