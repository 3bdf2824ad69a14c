#pragma once
// UTF-8 in the objects, BSTR at their interface.
#include <string>

#include "platform/winapi/OleAut.h"

namespace platform::cdo::Bstr {

// False when the BSTR is not valid UTF-16 (a lone surrogate).
bool toUtf8(winapi::BSTR text, std::string& out);

// A new BSTR for the caller to free; E_POINTER for a null out.
winapi::HRESULT fromUtf8(const std::string& text, winapi::BSTR* out);

}  // namespace platform::cdo::Bstr
