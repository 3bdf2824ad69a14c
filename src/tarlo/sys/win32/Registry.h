#pragma once
// An open registry key. Names are UTF-8 and nest with "\"; a denied access
// and the failures of creating or deleting a tree raise RegistryException,
// the rest is answered quietly (null, 0, a result code).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/Registry.h"

namespace tarlo::sys::win32 {

// A value's type as the registry numbers it; other numbers pass through.
enum class RegistryValueKind : std::int32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    MultiString = 7,
    QWord = 11,
};

namespace Registry {
void initRootKeys();
}

class RegistryKey {
public:
    RegistryKey(platform::winapi::HKEY hkey, bool writable, bool systemKey, bool perfData);
    virtual ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    virtual std::string toString() const;
    // Closes the handle; a root key's handle is never closed.
    virtual void close();
    virtual void flush();
    // Null for a missing key; raises for a denied access.
    virtual std::unique_ptr<RegistryKey> openSubKey(const std::string& subKey, bool writable);
    // Opens or makes the key; raises on any error.
    virtual std::unique_ptr<RegistryKey> createSubKey(const std::string& subKey);
    virtual std::int32_t deleteSubKey(const std::string& subKey);
    // Deletes the subkey and everything below it, deepest first.
    virtual void deleteSubKeyTree(const std::string& subKey);
    virtual std::int32_t deleteValue(const std::string& valueName);
    virtual RegistryValueKind getValueKind(const std::string& valueName);
    virtual std::string name() const;
    virtual std::int32_t subKeyCount();
    virtual std::vector<std::string> getSubKeyNames();
    virtual std::int32_t valueCount();
    virtual std::vector<std::string> getValueNames();

    platform::winapi::HKEY handle() const { return hkey_; }
    bool writable() const { return writable_; }
    bool systemKey() const { return systemKey_; }
    bool perfData() const { return perfData_; }

private:
    friend void Registry::initRootKeys();
    std::string below(const std::string& subKey) const { return name_ + "\\" + subKey; }
    std::int32_t count(bool subKeys);

    platform::winapi::HKEY hkey_;
    std::string name_;
    bool systemKey_;
    bool perfData_;
    bool writable_;
    bool dirty_ = false;  // nothing sets it: flush makes no call
};

namespace Registry {

// The seven predefined root keys, made by initRootKeys at start-up.
extern std::unique_ptr<RegistryKey> classesRoot;
extern std::unique_ptr<RegistryKey> currentUser;
extern std::unique_ptr<RegistryKey> localMachine;
extern std::unique_ptr<RegistryKey> users;
extern std::unique_ptr<RegistryKey> performanceData;
extern std::unique_ptr<RegistryKey> currentConfig;
extern std::unique_ptr<RegistryKey> dynData;

// Makes the root-key objects (no registry call).
void initRootKeys();
// Raises RegistryException for a registry error code.
[[noreturn]] void win32Error(std::int32_t code, const std::string& keyName);

}  // namespace Registry

}  // namespace tarlo::sys::win32
