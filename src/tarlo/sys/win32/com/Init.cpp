#include "tarlo/sys/win32/com/Init.h"

#include <atomic>
#include <mutex>

#include "platform/winapi/Com.h"

namespace tarlo::sys::win32::com::Init {

namespace {
std::atomic<bool> up{false};
std::mutex initLock;
std::mutex exitLock;
}  // namespace

bool initialized() { return up.load(std::memory_order_relaxed); }

void comInitialize() {
    std::lock_guard<std::mutex> guard(initLock);
    if (up) return;
    up = true;
    platform::winapi::CoInitialize(nullptr);
}

void comUninitialize() {
    // Wrappers release their interfaces as their scopes end, so nothing that
    // is no longer in use still holds one here.
    std::lock_guard<std::mutex> guard(exitLock);
    if (!up) return;
    up = false;
    platform::winapi::CoUninitialize();
}

}  // namespace tarlo::sys::win32::com::Init
