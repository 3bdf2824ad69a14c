#pragma once
// The shell and kernel calls of the support library, with their Linux
// meaning: special folders under $XDG_CONFIG_HOME, xdg-open as the default
// handler, /proc/self/exe as the module path, %NAME% from the environment,
// and permanent deletion that never follows a symbolic link.
#include <cstdint>

#include "platform/winapi/Types.h"

namespace platform::winapi {

using HWND = void*;
using HMODULE = void*;
using HINSTANCE = std::intptr_t;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;

DWORD GetLastError();
void SetLastError(DWORD code);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr HINSTANCE SE_ERR_FNF = 2;
inline constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// Opens `file` with the desktop's default handler (xdg-open, one argument,
// no shell). Above 32 when the handler was started.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCmd);

inline constexpr int CSIDL_STARTUP = 7;
inline constexpr int CSIDL_APPDATA = 0x1A;

// Writes the folder's path (at most PATH_UNITS units with the NUL) into
// `path`; creates the folder when `create` is set and it is missing. FALSE
// when no such folder can be named (its path is not valid UTF-8 or too long).
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR path, int csidl, BOOL create);

// The running program's path; cut to size - 1 units and terminated when it
// does not fit (then the result is `size`, last error ERROR_INSUFFICIENT_BUFFER).
// A program file replaced while it runs gives the path of the file now there.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// Replaces %NAME% by the variable's value (unknown names stay as written).
// Gives the units needed with the NUL; writes only when they fit in `size`.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
DWORD GetFileAttributesW(LPCWSTR path);

inline constexpr unsigned FO_DELETE = 3;
inline constexpr WORD FOF_SILENT = 0x4;
inline constexpr WORD FOF_NOCONFIRMATION = 0x10;
inline constexpr WORD FOF_ALLOWUNDO = 0x40;
inline constexpr WORD FOF_NOERRORUI = 0x400;

struct SHFILEOPSTRUCTW {
    HWND hwnd = nullptr;
    UINT wFunc = 0;
    LPCWSTR pFrom = nullptr;  // paths, each NUL-terminated, the list ending with a second NUL
    LPCWSTR pTo = nullptr;
    WORD fFlags = 0;
    BOOL fAnyOperationsAborted = FALSE;
    void* hNameMappings = nullptr;
    LPCWSTR lpszProgressTitle = nullptr;
};

// FO_DELETE only: deletes each file and folder tree of pFrom for good (there
// is no recycle bin), stopping at the first error. A symbolic link is deleted
// itself; nothing it points to is touched. 0 on success, else an error code.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

}  // namespace platform::winapi
