#pragma once
// platform/winapi: the Windows calls the support library makes, given their
// Linux meaning. Callers hand in UTF-16 texts and get Windows result codes
// back; behind the calls sit POSIX and small in-process stores that tests can
// seed: the COM class table (Com), BSTR and VARIANT (OleAut), the shell and
// kernel calls (Shell), shortcuts written as desktop entries (ShellLink,
// DesktopEntry) and the registry key store (Registry). Nothing here knows the
// program; tarlo wraps it.
#include "platform/winapi/Com.h"
#include "platform/winapi/DesktopEntry.h"
#include "platform/winapi/OleAut.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/ShellLink.h"
#include "platform/winapi/Types.h"
#include "platform/winapi/Unicode.h"
