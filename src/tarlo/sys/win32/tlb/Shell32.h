#pragma once
// The shell's automation view of a shortcut, as the platform declares it.
#include "platform/winapi/ShellLink.h"

namespace tarlo::sys::win32::tlb {

using platform::winapi::CLSID_ShellLinkObject;
using platform::winapi::IID_IShellLinkDual;
using platform::winapi::IShellLinkDual;

}  // namespace tarlo::sys::win32::tlb
