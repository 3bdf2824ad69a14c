#pragma once
// The shell-link interfaces the library calls, as the platform declares them.
#include "platform/winapi/ShellLink.h"

namespace tarlo::sys::win32 {

using platform::winapi::CLSID_ShellLink;
using platform::winapi::IID_IPersistFile;
using platform::winapi::IID_IShellLinkW;
using platform::winapi::IPersistFile;
using platform::winapi::IShellLinkW;

}  // namespace tarlo::sys::win32
