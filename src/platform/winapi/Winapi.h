#pragma once
// platform/winapi: the Windows calls the support library makes, given their
// Linux meaning. Callers hand in UTF-16 texts and get result codes back,
// exactly as on Windows; behind the calls sit POSIX, iconv and small
// in-process stores (the COM class table, the registry key store) that tests
// can seed. Nothing here knows the program; tarlo wraps it.
#include "platform/winapi/Com.h"
#include "platform/winapi/OleAut.h"
#include "platform/winapi/Types.h"
#include "platform/winapi/Unicode.h"
