/*
 * Maps a few shell and kernel calls onto POSIX. Incoming UTF-16 text is turned to UTF-8 with
 * narrow, and results are written back with fill or a local copy loop. errno values become Win32
 * codes through fromErrno, and the last error is kept per thread. Special folders come from the
 * XDG configuration home, opening a file goes to xdg-open found on PATH, and deletion removes
 * folder trees through directory descriptors without following links.
 */
#include "platform/winapi/Shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/winapi/Unicode.h"

extern char** environ;

namespace platform::winapi {

namespace {
// Kept per thread, so a call on one thread never changes another thread's value.
thread_local DWORD lastError = 0;

// A caller's UTF-16 text as UTF-8; false for null or bad UTF-16.
bool narrow(LPCWSTR text, std::string& out) {
    if (!text) return false;
    try {
        out = Unicode::utf16ToUtf8(std::u16string_view(text));
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

// Copies `text` and a NUL into buffer when it fits in `size` units; false
// for text that is not UTF-8, which no UTF-16 caller could be given.
bool fill(const std::string& text, LPWSTR buffer, DWORD size) {
    std::u16string wide;
    try {
        wide = Unicode::utf8ToUtf16(text);
    } catch (const std::range_error&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A null or short buffer fails without setting the last error.
    if (!buffer || wide.size() + 1 > size) return false;
    std::char_traits<char16_t>::copy(buffer, wide.data(), wide.size());
    buffer[wide.size()] = 0;
    return true;
}

DWORD fromErrno(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    // EEXIST is listed because rmdir may report a non-empty folder with it.
    case ENOTEMPTY: case EEXIST: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

std::string configHome() {
    // A relative XDG_CONFIG_HOME is ignored. With no usable HOME either, the result is empty and
    // callers fail.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
    return {};
}

bool makeFolders(const std::string& path) {
    // Makes each prefix ending at a '/' and then the whole path, so "/a/b" gives "/a" and then
    // "/a/b"; starting at 1 skips the root.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // mkdir reports EEXIST for a file too, so the final stat confirms that a folder is there.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deletes the entry `name` of the folder `dirFd`, a folder tree included;
// a link is unlinked itself. 0 or a Win32 error code.
DWORD removeAt(int dirFd, const char* name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link count as a file, so it is unlinked and its target is left
    // alone.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 ? 0 : fromErrno(errno);
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fromErrno(errno);
    // On success the DIR owns fd, so closedir alone closes it.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int e = errno;
        close(fd);
        return fromErrno(e);
    }
    DWORD result = 0;
    while (result == 0) {
        // Cleared so that a null readdir can be read correctly: errno still 0 means the end of the
        // folder.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) result = fromErrno(errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Removes children relative to fd; the first failure ends the loop and is returned.
        result = removeAt(fd, entry->d_name);
    }
    closedir(dir);
    if (result != 0) return result;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : fromErrno(errno);
}

// The program as execvp would find it; empty when no folder of PATH has it.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The <= lets a trailing ':' yield one more, empty entry, which means the current folder, so
    // "a:" tries "a/name" and then "./name".
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

DWORD removePath(std::string path) {
    // "link/" would name the link's target; drop trailing separators.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return removeAt(AT_FDCWD, path.c_str());
}
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, int) {
    std::string target;
    if (!narrow(file, target) || target.empty()) return SE_ERR_FNF;
    // Found first, so a missing handler is a failure however spawning reports it.
    const std::string program = findOnPath("xdg-open");
    if (program.empty()) return SE_ERR_NOASSOC;
    char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno, and any failure reports
    // SE_ERR_NOASSOC.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return SE_ERR_NOASSOC;
    // The handler may run for long (some start the browser in the foreground):
    // reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    // ShellExecute callers treat any return above 32 as success.
    return 42;
}

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
    std::string home = configHome();
    std::string folder;
    if (csidl == CSIDL_APPDATA) folder = home;
    else if (csidl == CSIDL_STARTUP) folder = home.empty() ? home : home + "/autostart";
    else return FALSE;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Example: HOME "/home/u" with XDG_CONFIG_HOME unset gives "/home/u/.config/autostart" for
    // CSIDL_STARTUP.
    if (folder.empty()) return FALSE;
    // Named first: a folder no caller could be given is not made either.
    if (!fill(folder, path, PATH_UNITS)) return FALSE;
    return !create || makeFolders(folder) ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
    // readlink writes no NUL, so the count it returns sets the length.
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || !buffer || size == 0) {
        SetLastError(n <= 0 ? fromErrno(errno) : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    path.resize(static_cast<std::size_t>(n));
    // Replaced while running (an upgrade), the link reads "... (deleted)".
    const std::string deleted = " (deleted)";
    // The suffix is dropped only when no file with the full name exists, so a real name ending
    // that way stays.
    if (path.ends_with(deleted) && access(path.c_str(), F_OK) != 0) path.resize(path.size() - deleted.size());
    std::u16string wide;
    try {
        wide = Unicode::utf8ToUtf16(path);
    } catch (const std::range_error&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (wide.size() < size) {
        std::char_traits<char16_t>::copy(buffer, wide.data(), wide.size());
        buffer[wide.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(wide.size());
    }
    // When the buffer is too small, the path is cut to size - 1 units plus a NUL and size is
    // returned, so size 5 on "/usr/bin/x" gives "/usr" and 5.
    std::char_traits<char16_t>::copy(buffer, wide.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    std::string text;
    if (!narrow(source, text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    std::size_t i = 0;
    // Example with HOME=/h and NOPE and x unset: "%NOPE%x%HOME%" becomes "%NOPE%x/h", because each
    // unset name's closing % is tried as the next opening one.
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        // An empty name, as in "%%", is copied through unchanged.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // Left as written; the closing % may open the next reference.
            out += text.substr(open, close - open);
            i = close;
        }
    }
    std::u16string wide = Unicode::utf8ToUtf16(out);
    DWORD needed = static_cast<DWORD>(wide.size() + 1);
    if (destination && needed <= size) {
        std::char_traits<char16_t>::copy(destination, wide.data(), wide.size());
        destination[wide.size()] = 0;
    }
    // Returns the units needed including the NUL whether or not they were written, so a first call
    // can size the buffer.
    return needed;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string p;
    struct stat st {};
    if (!narrow(path, p) || p.empty() || stat(p.c_str(), &st) != 0) {
        // narrow leaves p empty when it fails, so bad text and an empty path both report
        // ERROR_INVALID_PARAMETER.
        SetLastError(p.empty() ? ERROR_INVALID_PARAMETER : fromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Read-only here means not writable by this process.
    if (access(p.c_str(), W_OK) != 0) attrs |= FILE_ATTRIBUTE_READONLY;
    std::string base = p;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base = base.substr(base.find_last_of('/') + 1);
    // Dot-names count as hidden, so "/x/.cfg/" is hidden while "." and ".." are not.
    if (base.size() > 1 && base[0] == '.' && base != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
    // Only deletion is carried out. pFrom is a list of NUL-ended paths closed by an empty one.
    if (!op || op->wFunc != FO_DELETE || !op->pFrom || !op->pFrom[0]) return static_cast<int>(ERROR_INVALID_PARAMETER);
    for (LPCWSTR p = op->pFrom; *p; p += std::char_traits<char16_t>::length(p) + 1) {
        std::string path;
        if (!narrow(p, path)) return static_cast<int>(ERROR_INVALID_PARAMETER);
        // The first failure stops the list, and paths before it are already removed.
        if (DWORD rc = removePath(path)) return static_cast<int>(rc);
    }
    return 0;
}

}  // namespace platform::winapi
