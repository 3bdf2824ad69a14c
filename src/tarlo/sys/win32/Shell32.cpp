#include "tarlo/sys/win32/Shell32.h"

#include <cstdlib>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

extern char** environ;

namespace tarlo::sys::win32::Shell32 {

namespace {
std::string trimSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
std::string configHome() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return trimSlash(x);
    if (const char* h = std::getenv("HOME"); h && *h) return trimSlash(std::string(h) + "/.config");
    return {};
}
}  // namespace

std::intptr_t openWithShell(const std::string& target) {
    if (target.empty()) return 0;
    // Never through a shell: the address is one argument of xdg-open.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return 0;
    return 33;  // above 32: the handler was started
}

std::string getStartupFolder() {
    std::string home = configHome();
    return home.empty() ? std::string() : home + "/autostart";
}

std::string getAppDataFolder() { return configHome(); }

std::string getExePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string getExeFolder() {
    std::string p = getExePath();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace tarlo::sys::win32::Shell32
