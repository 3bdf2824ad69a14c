/*
 * Wraps registry handles in RegistryKey objects that open, create, enumerate and delete subkeys
 * and values through the platform's registry calls. Keys from openSubKey and createSubKey own
 * their handles and close them when destroyed. The root keys made by initRootKeys are marked as
 * system keys, so they are never closed. A failure comes back as a raw code or null, or is raised
 * through Registry::win32Error, which turns a code into a RegistryException.
 */
#include "tarlo/sys/win32/Registry.h"

#include "tarlo/core/Exception.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/text/convert/Utf.h"

namespace tarlo::sys::win32 {

namespace pw = platform::winapi;
using CodePage::toString16z;

namespace {
// Rejects a null handle and one with every bit set.
bool usable(pw::HKEY h) { return h && reinterpret_cast<std::uintptr_t>(h) != ~std::uintptr_t(0); }
}  // namespace

RegistryKey::RegistryKey(pw::HKEY hkey, bool writable, bool systemKey, bool perfData)
    : hkey_(hkey), systemKey_(systemKey), perfData_(perfData), writable_(writable) {}

RegistryKey::~RegistryKey() { close(); }

std::string RegistryKey::toString() const { return name_; }

std::string RegistryKey::name() const { return name_; }

void RegistryKey::close() {
    // A system key keeps its handle, so closing a root key does nothing and it stays usable.
    if (hkey_ && !systemKey_) {
        pw::RegCloseKey(hkey_);
        hkey_ = nullptr;
    }
}

void RegistryKey::flush() {
    if (hkey_ && dirty_) pw::RegFlushKey(hkey_);
}

std::unique_ptr<RegistryKey> RegistryKey::openSubKey(const std::string& subKey, bool writable) {
    pw::HKEY opened = nullptr;
    // A writable key asks for read and write access. Only access denied raises; any other failure,
    // a missing key included, gives null.
    pw::LONG rc = pw::RegOpenKeyExW(hkey_, toString16z(subKey).get(), 0,
                                    writable ? pw::KEY_READ | pw::KEY_WRITE : pw::KEY_READ, &opened);
    if (rc == 0 && usable(opened)) {
        auto key = std::make_unique<RegistryKey>(opened, writable, false, false);
        key->name_ = below(subKey);
        return key;
    }
    if (rc == static_cast<pw::LONG>(pw::ERROR_ACCESS_DENIED)) Registry::win32Error(rc, below(subKey));
    return nullptr;
}

std::unique_ptr<RegistryKey> RegistryKey::createSubKey(const std::string& subKey) {
    pw::HKEY made = nullptr;
    pw::DWORD disposition = 0;
    pw::LONG rc = pw::RegCreateKeyExW(hkey_, toString16z(subKey).get(), 0, nullptr, pw::REG_OPTION_NON_VOLATILE,
                                      pw::KEY_READ | pw::KEY_WRITE, nullptr, &made, &disposition);
    // Unlike openSubKey, every failed code raises here.
    if (rc != 0) Registry::win32Error(rc, below(subKey));
    if (!usable(made)) return nullptr;
    auto key = std::make_unique<RegistryKey>(made, true, false, false);
    // An empty subkey name keeps this key's own name.
    key->name_ = subKey.empty() ? name_ : below(subKey);
    return key;
}

std::int32_t RegistryKey::deleteSubKey(const std::string& subKey) {
    // Returns the platform's code unchanged, 0 on success; nothing is raised.
    return pw::RegDeleteKeyW(hkey_, toString16z(subKey).get());
}

void RegistryKey::deleteSubKeyTree(const std::string& subKey) {
    // Opened writable so its children can be deleted; a missing key raises before anything is
    // touched.
    std::unique_ptr<RegistryKey> opened = openSubKey(subKey, true);
    if (!opened) throw core::RegistryException("Cannot delete a subkey tree because the subkey does not exist.");
    if (opened->subKeyCount() > 0) {
        // An empty name is an entry the enumeration could not give: opening it
        // would be this key again and the deletion would never end. Leaving it
        // makes the deletion of this key fail and raise below.
        for (const auto& child : opened->getSubKeyNames())
            if (!child.empty()) opened->deleteSubKeyTree(child);
    }
    // Children were deleted first, depth first, because the delete fails on a key that still has
    // subkeys. The handle is closed before the key is deleted through this key's handle.
    opened->close();
    pw::LONG rc = pw::RegDeleteKeyW(hkey_, toString16z(subKey).get());
    if (rc != 0) Registry::win32Error(rc, below(subKey));
}

std::int32_t RegistryKey::deleteValue(const std::string& valueName) {
    return pw::RegDeleteValueW(hkey_, toString16z(valueName).get());
}

RegistryValueKind RegistryKey::getValueKind(const std::string& valueName) {
    pw::DWORD type = 0;
    pw::DWORD size = 0;
    // Only the type and size are asked for, no data; the type's number is cast to
    // RegistryValueKind as it is.
    pw::RegQueryValueExW(hkey_, toString16z(valueName).get(), nullptr, &type, nullptr, &size);
    return static_cast<RegistryValueKind>(type);
}

std::int32_t RegistryKey::count(bool subKeys) {
    pw::DWORD n = 0;
    pw::LONG rc = subKeys ? pw::RegQueryInfoKeyW(hkey_, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr)
                          : pw::RegQueryInfoKeyW(hkey_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n,
                                                 nullptr, nullptr, nullptr, nullptr);
    // A failed query counts as 0, so callers see an empty key.
    return rc == 0 ? static_cast<std::int32_t>(n) : 0;
}

std::int32_t RegistryKey::subKeyCount() { return count(true); }

std::int32_t RegistryKey::valueCount() { return count(false); }

std::vector<std::string> RegistryKey::getSubKeyNames() {
    // The count is taken once, before enumerating. A name that does not fit the 256-unit buffer
    // fails its call and leaves its entry empty.
    std::vector<std::string> names(static_cast<std::size_t>(subKeyCount()));
    char16_t buffer[256];
    for (std::size_t i = 0; i < names.size(); ++i) {
        pw::DWORD length = 256;
        // A failed call leaves the entry empty rather than repeating a stale name.
        if (pw::RegEnumKeyExW(hkey_, static_cast<pw::DWORD>(i), buffer, &length, nullptr, nullptr, nullptr,
                              nullptr) == 0)
            names[i] = text::convert::Utf::toString(buffer);
    }
    return names;
}

std::vector<std::string> RegistryKey::getValueNames() {
    std::vector<std::string> names(static_cast<std::size_t>(valueCount()));
    char16_t buffer[256];
    for (std::size_t i = 0; i < names.size(); ++i) {
        // As in getSubKeyNames, a value name longer than the buffer leaves its entry empty.
        pw::DWORD length = 256;
        if (pw::RegEnumValueW(hkey_, static_cast<pw::DWORD>(i), buffer, &length, nullptr, nullptr, nullptr,
                              nullptr) == 0)
            names[i] = text::convert::Utf::toString(buffer);
    }
    return names;
}

namespace Registry {

std::unique_ptr<RegistryKey> classesRoot;
std::unique_ptr<RegistryKey> currentUser;
std::unique_ptr<RegistryKey> localMachine;
std::unique_ptr<RegistryKey> users;
std::unique_ptr<RegistryKey> performanceData;
std::unique_ptr<RegistryKey> currentConfig;
std::unique_ptr<RegistryKey> dynData;

void initRootKeys() {
    auto root = [](pw::HKEY h, const char* name, bool perf) {
        // Each root key is writable and a system key (never closed), named after its hive; only
        // HKEY_PERFORMANCE_DATA carries the performance flag. All seven stay null until this runs.
        auto key = std::make_unique<RegistryKey>(h, true, true, perf);
        key->name_ = name;
        return key;
    };
    classesRoot = root(pw::HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", false);
    currentUser = root(pw::HKEY_CURRENT_USER, "HKEY_CURRENT_USER", false);
    localMachine = root(pw::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", false);
    users = root(pw::HKEY_USERS, "HKEY_USERS", false);
    performanceData = root(pw::HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", true);
    currentConfig = root(pw::HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", false);
    dynData = root(pw::HKEY_DYN_DATA, "HKEY_DYN_DATA", false);
}

void win32Error(std::int32_t code, const std::string& keyName) {
    // Always raises: two codes get fixed messages, any other the system's text for it.
    if (code == static_cast<std::int32_t>(pw::ERROR_FILE_NOT_FOUND))
        throw core::RegistryException("The specified registry key does not exist.");
    if (code == static_cast<std::int32_t>(pw::ERROR_ACCESS_DENIED))
        throw core::RegistryException("Access to the registry key '" + keyName + "' is denied.");
    char16_t buffer[512] = {};
    pw::DWORD n = pw::FormatMessageW(pw::FORMAT_MESSAGE_FROM_SYSTEM | pw::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<pw::DWORD>(code), 0, buffer, 512, nullptr);
    // n is the number of units written, 0 when the system has no text. Trailing CR and LF are cut,
    // so "Text.\r\n" becomes "Text.".
    std::u16string text(buffer, n);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    throw core::RegistryException(text::convert::Utf::toString(text.c_str()));
}

}  // namespace Registry

}  // namespace tarlo::sys::win32
