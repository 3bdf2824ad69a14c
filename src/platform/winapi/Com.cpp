/*
 * Runs COM object creation inside one process: a per-thread counter records how often COM was
 * entered, and a mutex-guarded table maps CLSIDs to factories, starting with two CLSIDs that both
 * build a shell link.
 */
#include "platform/winapi/Com.h"

#include <map>
#include <mutex>

#include "platform/winapi/ShellLink.h"

namespace platform::winapi {

namespace {
thread_local int depth = 0;

struct ClassTable {
    std::mutex lock;
    std::map<CLSID, ClassFactory> classes{
        {CLSID_ShellLink, createShellLink},
        {CLSID_ShellLinkObject, createShellLink},
    };
};
ClassTable& table() {
    static ClassTable t;
    return t;
}
}  // namespace

// Only the first call on a thread gives S_OK; a second gives S_FALSE and raises the depth to 2.
HRESULT CoInitialize(void*) { return depth++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (depth > 0) --depth;
}

int apartmentDepth() { return depth; }

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (depth == 0) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    ClassFactory factory;
    {
        auto& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.classes.find(rclsid);
        if (it == t.classes.end()) return REGDB_E_CLASSNOTREG;
        // The factory is copied and then run after the lock is released, so a factory may create
        // objects or register classes itself without deadlocking.
        factory = it->second;
    }
    HRESULT hr = factory(riid, ppv);
    // Whatever a failing factory left in *ppv is cleared.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

ClassFactory registerClass(REFCLSID clsid, ClassFactory factory) {
    auto& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    ClassFactory previous;
    auto it = t.classes.find(clsid);
    if (it != t.classes.end()) {
        previous = std::move(it->second);
        t.classes.erase(it);
    }
    // An empty factory leaves the class removed, and the call still returns the one it had.
    if (factory) t.classes.emplace(clsid, std::move(factory));
    return previous;
}

}  // namespace platform::winapi
