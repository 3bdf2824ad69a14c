#include "tarlo/sys/win32/com/Core.h"

#include <cstdio>
#include <cstring>

#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/sys/win32/com/Init.h"

namespace tarlo::sys::win32::com::Core {

namespace pw = platform::winapi;

BSTR toBSTR(const std::string& text) {
    auto wide = CodePage::toString16z(text);
    // The BSTR ends at the first NUL of the text.
    return wide ? pw::SysAllocString(wide.get()) : nullptr;
}

BSTR toBSTR(const char* text) {
    if (!text) return nullptr;
    return toBSTR(std::string(text));
}

VARIANT* variantClear(VARIANT* variant) {
    if (Init::initialized()) pw::VariantClear(variant);
    return variant;
}

bool tryRelease(IUnknown* object) {
    if (!object) return false;
    try {
        object->Release();
        return true;
    } catch (...) {
        return false;
    }
}

// Not a destructor: a Release that raises must not end the program while the
// block's own error is on its way. On that path a failing Release is
// swallowed, so the error that goes on is always the block's.
void releaseAfter(IUnknown* object, const std::function<void()>& block) {
    try {
        block();
    } catch (...) {
        tryRelease(object);
        throw;
    }
    if (object) object->Release();
}

void clearAfter(VARIANT variant, const std::function<void()>& block) {
    try {
        block();
    } catch (...) {
        try {
            variantClear(&variant);
        } catch (...) {  // the block's error goes on, not the clearing's
        }
        throw;
    }
    variantClear(&variant);
}

HRESULT createInstance(const CLSID& clsid, DWORD context, const pw::IID& iid, void** out) {
    return pw::CoCreateInstance(clsid, nullptr, context, iid, out);
}

void throwCreateFailed(HRESULT hr) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0X%016llX",
                  static_cast<unsigned long long>(static_cast<long long>(hr)));
    throw core::COMException(buf);
}

}  // namespace tarlo::sys::win32::com::Core
