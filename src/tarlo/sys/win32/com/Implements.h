#pragma once
// The reference-counted base of an object that offers one COM interface I.
// Made with `new` and a count of 1; the Release that brings the count to 0
// runs its destructors once and frees it. Nothing else owns it.
#include <atomic>
#include <new>
#include <type_traits>

#include "platform/winapi/Com.h"
#include "tarlo/sys/win32/com/Core.h"

namespace tarlo::sys::win32::com {

template <class I>
class Implements : public I {
public:
    Implements() = default;
    // Public so that runDestructors can reach it; the last Release calls it.
    virtual ~Implements() = default;
    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;

    platform::winapi::ULONG AddRef() override { return static_cast<platform::winapi::ULONG>(++refCount); }

    platform::winapi::ULONG Release() override {
        const platform::winapi::LONG left = --refCount;
        if (left == 0) {
            void* memory = dynamic_cast<void*>(this);
            if (!finalized) {
                finalized = true;
                Core::runDestructors(this);
            }
            ::operator delete(memory);
        }
        return static_cast<platform::winapi::ULONG>(left);
    }

    platform::winapi::HRESULT QueryInterface(platform::winapi::REFIID riid, void** ppv) override {
        namespace pw = platform::winapi;
        if (!ppv) return pw::E_POINTER;
        *ppv = nullptr;
        if (riid == pw::IID_IUnknown || riid == I::iid) {
            *ppv = static_cast<I*>(this);
        } else if (riid == pw::IID_IDispatch) {
            if constexpr (std::is_base_of_v<pw::IDispatch, I>) *ppv = static_cast<pw::IDispatch*>(this);
        }
        if (!*ppv) return pw::E_NOINTERFACE;
        static_cast<pw::IUnknown*>(*ppv)->AddRef();
        return pw::S_OK;
    }

    // No type information and nothing to invoke by name.
    virtual platform::winapi::HRESULT GetTypeInfoCount(platform::winapi::UINT* count) {
        if (count) *count = 0;
        return platform::winapi::E_NOTIMPL;
    }
    virtual platform::winapi::HRESULT GetTypeInfo(platform::winapi::UINT, platform::winapi::LCID,
                                                  platform::winapi::ITypeInfo** info) {
        if (info) *info = nullptr;
        return platform::winapi::E_NOTIMPL;
    }
    virtual platform::winapi::HRESULT GetIDsOfNames(platform::winapi::REFIID, platform::winapi::LPOLESTR*,
                                                    platform::winapi::UINT, platform::winapi::LCID,
                                                    platform::winapi::DISPID*) {
        return platform::winapi::DISP_E_UNKNOWNNAME;
    }
    virtual platform::winapi::HRESULT Invoke(platform::winapi::DISPID, platform::winapi::REFIID,
                                             platform::winapi::LCID, platform::winapi::WORD,
                                             platform::winapi::DISPPARAMS*, platform::winapi::VARIANT*,
                                             platform::winapi::EXCEPINFO*, platform::winapi::UINT*) {
        return platform::winapi::DISP_E_MEMBERNOTFOUND;
    }

protected:
    std::atomic<platform::winapi::LONG> refCount{1};
    bool finalized = false;
};

}  // namespace tarlo::sys::win32::com
