#pragma once
// The IUnknown and IDispatch half of the CDO objects: reference counting and
// QueryInterface for the one interface an object implements. Nothing is
// late-bound, so the dispatch members only say so.
#include <atomic>

#include "platform/winapi/Com.h"

namespace platform::cdo {

template <class I>
class ComObject : public I {
public:
    winapi::HRESULT QueryInterface(winapi::REFIID riid, void** ppv) override {
        if (!ppv) return winapi::E_POINTER;
        *ppv = nullptr;
        if (riid != winapi::IID_IUnknown && riid != winapi::IID_IDispatch && riid != I::iid)
            return winapi::E_NOINTERFACE;
        *ppv = static_cast<I*>(this);
        AddRef();
        return winapi::S_OK;
    }
    winapi::ULONG AddRef() override { return ++refs_; }
    winapi::ULONG Release() override {
        winapi::ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    winapi::HRESULT GetTypeInfoCount(winapi::UINT* count) override {
        if (count) *count = 0;
        return winapi::E_NOTIMPL;
    }
    winapi::HRESULT GetTypeInfo(winapi::UINT, winapi::LCID, winapi::ITypeInfo** info) override {
        if (info) *info = nullptr;
        return winapi::E_NOTIMPL;
    }
    winapi::HRESULT GetIDsOfNames(winapi::REFIID, winapi::LPOLESTR*, winapi::UINT, winapi::LCID,
                                  winapi::DISPID*) override {
        return winapi::DISP_E_UNKNOWNNAME;
    }
    winapi::HRESULT Invoke(winapi::DISPID, winapi::REFIID, winapi::LCID, winapi::WORD,
                           winapi::DISPPARAMS*, winapi::VARIANT*, winapi::EXCEPINFO*,
                           winapi::UINT*) override {
        return winapi::DISP_E_MEMBERNOTFOUND;
    }

    // A new object handed out through I, with one reference for the caller.
    template <class T, class... Args>
    static winapi::HRESULT create(winapi::REFIID riid, void** ppv, Args&&... args) {
        auto* object = new T(std::forward<Args>(args)...);
        winapi::HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<winapi::ULONG> refs_{1};
};

}  // namespace platform::cdo
