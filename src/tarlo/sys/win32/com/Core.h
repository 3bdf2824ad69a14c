#pragma once
// COM support for the wrappers of the library (MailSender, ShellLink): texts
// to BSTR, clearing VARIANTs while COM is up, releasing without letting a
// failure escape, and object creation that reports failure as null.
#include <functional>
#include <memory>
#include <string>

#include "platform/winapi/Com.h"
#include "platform/winapi/OleAut.h"
#include "tarlo/core/Exception.h"

namespace tarlo::sys::win32::com::Core {

using platform::winapi::BSTR;
using platform::winapi::CLSID;
using platform::winapi::DWORD;
using platform::winapi::HRESULT;
using platform::winapi::IUnknown;
using platform::winapi::VARIANT;

// A new BSTR holding the text up to its first NUL; null for a null or empty
// text (or when memory runs out). The caller frees it with SysFreeString.
BSTR toBSTR(const std::string& text);
BSTR toBSTR(const char* text);

// VariantClear while COM is initialised, nothing otherwise; gives `variant`.
VARIANT* variantClear(VARIANT* variant);

// Releases an interface; false for null or when Release raised (swallowed).
bool tryRelease(IUnknown* object);

// Runs the block, then releases `object` (unless null), also when the block raises.
void releaseAfter(IUnknown* object, const std::function<void()>& block);
// Runs the block, then clears the VARIANT, also when the block raises.
void clearAfter(VARIANT variant, const std::function<void()>& block);

// Runs the destructors of the object's class chain, most derived first.
template <class T>
void runDestructors(T* object) {
    std::destroy_at(object);
}

HRESULT createInstance(const CLSID& clsid, DWORD context, const platform::winapi::IID& iid, void** out);
[[noreturn]] void throwCreateFailed(HRESULT hr);

// An object of class `clsid` through interface I; null when the creation
// failed (a result with the severity bit set; S_FALSE counts as success).
template <class I>
I* coCreate(CLSID clsid, DWORD context) {
    void* out = nullptr;
    HRESULT hr = createInstance(clsid, context, I::iid, &out);
    return platform::winapi::SUCCEEDED(hr) ? static_cast<I*>(out) : nullptr;
}

// Interface I (IPersistFile unless named) of an object; null for a null
// object or unless QueryInterface returned exactly S_OK.
template <class I = platform::winapi::IPersistFile>
I* queryInterface(IUnknown* object) {
    if (!object) return nullptr;
    void* out = nullptr;
    HRESULT hr = object->QueryInterface(I::iid, &out);
    if (hr == platform::winapi::S_OK) return static_cast<I*>(out);
    // A pointer that came with another success code is not kept: release it.
    if (platform::winapi::SUCCEEDED(hr) && out) static_cast<IUnknown*>(static_cast<I*>(out))->Release();
    return nullptr;
}

// Like coCreate, but a failure raises COMException with the result as
// "0X" and sixteen upper-case hexadecimal digits (sign-extended).
template <class I>
I* coCreateOrThrow(CLSID clsid, DWORD context) {
    void* out = nullptr;
    HRESULT hr = createInstance(clsid, context, I::iid, &out);
    if (platform::winapi::FAILED(hr)) throwCreateFailed(hr);
    return static_cast<I*>(out);
}

}  // namespace tarlo::sys::win32::com::Core
