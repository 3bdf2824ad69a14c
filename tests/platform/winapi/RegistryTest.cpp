/*
 * Tests the in-memory registry: creating and opening keys, access rights, storing and querying
 * values, enumerating subkeys, limits on name length, deletion, and the message text for error
 * codes. The Store fixture resets the whole store before and after each test, so every predefined
 * root starts empty. Its create helper opens or makes a key and expects success, and setString
 * writes a UTF-16 string including its terminator. The caller must close any handle that create
 * returns. Results are Win32 codes as LONG, with 0 meaning success.
 */
#include "platform/winapi/Registry.h"

#include <gtest/gtest.h>

namespace pw = platform::winapi;

namespace {
class Store : public ::testing::Test {
protected:
    void SetUp() override { pw::registryReset(); }
    void TearDown() override { pw::registryReset(); }
    static pw::HKEY create(pw::HKEY root, const char16_t* path, pw::REGSAM sam = pw::KEY_ALL_ACCESS) {
        pw::HKEY k = nullptr;
        EXPECT_EQ(pw::RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr), 0);
        return k;
    }
    static void setString(pw::HKEY k, const char16_t* name, const std::u16string& value, pw::DWORD type = pw::REG_SZ) {
        // The byte size counts the terminating NUL. Eight characters make (8 + 1) * 2 = 18 bytes,
        // which is the size the query test expects back.
        auto bytes = static_cast<pw::DWORD>((value.size() + 1) * 2);
        EXPECT_EQ(pw::RegSetValueExW(k, name, 0, type, reinterpret_cast<const pw::BYTE*>(value.c_str()), bytes), 0);
    }
};
}  // namespace

TEST_F(Store, CreateOpenAndCaseInsensitiveNames) {
    pw::DWORD disposition = 0;
    pw::HKEY k = nullptr;
    // The first call makes the key. The second spelling differs only in case, so it opens the same
    // key, and the disposition reports that.
    ASSERT_EQ(pw::RegCreateKeyExW(pw::HKEY_CURRENT_USER, u"Software\\Quenlow", 0, nullptr, 0, pw::KEY_ALL_ACCESS,
                                  nullptr, &k, &disposition), 0);
    EXPECT_EQ(disposition, pw::REG_CREATED_NEW_KEY);
    pw::RegCloseKey(k);
    ASSERT_EQ(pw::RegCreateKeyExW(pw::HKEY_CURRENT_USER, u"SOFTWARE\\quenlow", 0, nullptr, 0, pw::KEY_READ, nullptr,
                                  &k, &disposition), 0);
    EXPECT_EQ(disposition, pw::REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(pw::RegCloseKey(k), 0);
    // A second close of the same handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(pw::RegCloseKey(k), static_cast<pw::LONG>(pw::ERROR_INVALID_HANDLE));
    EXPECT_EQ(pw::RegCloseKey(pw::HKEY_CURRENT_USER), 0);  // predefined: nothing to close

    EXPECT_EQ(pw::RegOpenKeyExW(pw::HKEY_CURRENT_USER, u"software\\QUENLOW", 0, pw::KEY_READ, &k), 0);
    pw::RegCloseKey(k);
    EXPECT_EQ(pw::RegOpenKeyExW(pw::HKEY_CURRENT_USER, u"Software\\Missing", 0, pw::KEY_READ, &k),
              static_cast<pw::LONG>(pw::ERROR_FILE_NOT_FOUND));
    // A failed open writes null to the out handle.
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(pw::RegOpenKeyExW(pw::HKEY_LOCAL_MACHINE, u"Software", 0, pw::KEY_READ, &k),
              static_cast<pw::LONG>(pw::ERROR_FILE_NOT_FOUND));  // each root is its own tree
}

TEST_F(Store, AccessRights) {
    pw::RegCloseKey(create(pw::HKEY_LOCAL_MACHINE, u"ReadOnly"));
    pw::RegCloseKey(create(pw::HKEY_LOCAL_MACHINE, u"Sealed"));
    // ReadOnly may be opened only with KEY_READ, and Sealed with no rights at all.
    ASSERT_EQ(pw::registrySetAccess(pw::HKEY_LOCAL_MACHINE, u"ReadOnly", pw::KEY_READ), 0);
    ASSERT_EQ(pw::registrySetAccess(pw::HKEY_LOCAL_MACHINE, u"Sealed", 0), 0);
    pw::HKEY k = nullptr;
    const auto denied = static_cast<pw::LONG>(pw::ERROR_ACCESS_DENIED);
    EXPECT_EQ(pw::RegOpenKeyExW(pw::HKEY_LOCAL_MACHINE, u"Sealed", 0, pw::KEY_READ, &k), denied);
    // Asking for more rights than were granted fails as a whole, even though the read part alone
    // would be allowed.
    EXPECT_EQ(pw::RegOpenKeyExW(pw::HKEY_LOCAL_MACHINE, u"ReadOnly", 0, pw::KEY_READ | pw::KEY_WRITE, &k), denied);
    ASSERT_EQ(pw::RegOpenKeyExW(pw::HKEY_LOCAL_MACHINE, u"ReadOnly", 0, pw::KEY_READ, &k), 0);
    pw::DWORD v = 1;
    // A key opened for reading refuses both writing a value and creating a child key.
    EXPECT_EQ(pw::RegSetValueExW(k, u"x", 0, pw::REG_DWORD, reinterpret_cast<pw::BYTE*>(&v), 4), denied);
    pw::HKEY sub = nullptr;
    EXPECT_EQ(pw::RegCreateKeyExW(k, u"Child", 0, nullptr, 0, pw::KEY_READ, nullptr, &sub, nullptr), denied);
    pw::RegCloseKey(k);
    EXPECT_EQ(pw::RegDeleteKeyW(pw::HKEY_LOCAL_MACHINE, u"ReadOnly"), denied);  // no DELETE right
}

TEST_F(Store, ValuesAskSizeThenRead) {
    pw::HKEY k = create(pw::HKEY_CURRENT_USER, u"K");
    setString(k, nullptr, u"default");
    setString(k, u"Path", u"%HOME%\\x", pw::REG_EXPAND_SZ);
    // type starts at 99, so the check proves the query wrote it.
    pw::DWORD type = 99, size = 0;
    // Passing null data with a size pointer asks only for the type and size. Value names match
    // without regard to case.
    ASSERT_EQ(pw::RegQueryValueExW(k, u"path", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, pw::REG_EXPAND_SZ);
    EXPECT_EQ(size, (8u + 1) * 2);
    std::u16string small(2, 0);
    pw::DWORD smallSize = 4;
    // A 4-byte buffer cannot hold the 18-byte value, so the call fails with ERROR_MORE_DATA and
    // writes the needed size to smallSize.
    EXPECT_EQ(pw::RegQueryValueExW(k, u"Path", nullptr, &type, reinterpret_cast<pw::BYTE*>(small.data()), &smallSize),
              static_cast<pw::LONG>(pw::ERROR_MORE_DATA));
    EXPECT_EQ(smallSize, size);
    std::u16string buf(size / 2, 0);
    ASSERT_EQ(pw::RegQueryValueExW(k, u"Path", nullptr, &type, reinterpret_cast<pw::BYTE*>(buf.data()), &size), 0);
    // Text stored as REG_EXPAND_SZ comes back unexpanded.
    EXPECT_EQ(std::u16string(buf.c_str()), u"%HOME%\\x");
    ASSERT_EQ(pw::RegQueryValueExW(k, u"", nullptr, &type, nullptr, &size), 0);  // the default value
    EXPECT_EQ(type, pw::REG_SZ);
    type = 0;
    // type is set to 0 first, to show that a missing value leaves it untouched.
    EXPECT_EQ(pw::RegQueryValueExW(k, u"missing", nullptr, &type, nullptr, &size),
              static_cast<pw::LONG>(pw::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(pw::RegDeleteValueW(k, u"PATH"), 0);
    // Deleting the same value again finds nothing and is not treated as success.
    EXPECT_EQ(pw::RegDeleteValueW(k, u"PATH"), static_cast<pw::LONG>(pw::ERROR_FILE_NOT_FOUND));
    pw::RegCloseKey(k);
}

TEST_F(Store, EnumerationInOrderWithBufferSizes) {
    pw::HKEY k = create(pw::HKEY_CURRENT_USER, u"E");
    // Subkeys are created in the order zeta, alpha, mid, and enumeration returns them in that
    // creation order, not sorted.
    for (const char16_t* n : {u"zeta", u"alpha", u"mid"}) pw::RegCloseKey(create(k, n));
    pw::DWORD subKeys = 0, values = 0, maxLen = 0;
    ASSERT_EQ(pw::RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxLen, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(values, 0u);
    // maxLen is the longest subkey name in characters, not counting a terminator, so alpha gives
    // 5.
    EXPECT_EQ(maxLen, 5u);
    char16_t name[8];
    std::vector<std::u16string> seen;
    for (pw::DWORD i = 0;; ++i) {
        // len is reset on each pass, because the call overwrites it with the length of the name
        // written, not counting the NUL.
        pw::DWORD len = 8;
        pw::LONG rc = pw::RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // Enumeration ends when an index past the last subkey returns ERROR_NO_MORE_ITEMS.
        if (rc == static_cast<pw::LONG>(pw::ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(len, std::u16string(name).size());
        seen.push_back(name);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"zeta", u"alpha", u"mid"}));
    // A 4-unit buffer cannot hold zeta plus its terminator, so index 0 reports ERROR_MORE_DATA.
    pw::DWORD tiny = 4;
    EXPECT_EQ(pw::RegEnumKeyExW(k, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr),
              static_cast<pw::LONG>(pw::ERROR_MORE_DATA));
    pw::RegCloseKey(k);
}

TEST_F(Store, KeyNamesOverTheLimitAreRefusedWhole) {
    // 255 characters is the longest key name that is accepted; 256 is refused.
    const std::u16string longest(255, u'k'), tooLong(256, u'k');
    pw::HKEY k = nullptr;
    // The over-long part may come first, come last, or follow a valid part. In every case nothing
    // is created, not even the valid prefix, as the subkey count below shows.
    for (const auto& path : {tooLong, u"Fresh\\" + tooLong, tooLong + u"\\x"}) {
        EXPECT_EQ(pw::RegCreateKeyExW(pw::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, pw::KEY_ALL_ACCESS, nullptr,
                                      &k, nullptr),
                  static_cast<pw::LONG>(pw::ERROR_INVALID_PARAMETER));
        EXPECT_EQ(k, nullptr);
    }
    // subKeys starts at 1, so reading 0 proves the call wrote it.
    pw::DWORD subKeys = 1;
    pw::RegQueryInfoKeyW(pw::HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(subKeys, 0u);  // not even "Fresh"

    // Two names of 255 characters each are accepted, so the limit applies to each name rather than
    // to the whole path.
    pw::RegCloseKey(create(pw::HKEY_CURRENT_USER, (longest + u"\\" + longest).c_str()));
    char16_t name[256];
    // 256 units fit the 255-character name and its terminator.
    pw::DWORD len = 256;
    ASSERT_EQ(pw::RegEnumKeyExW(pw::HKEY_CURRENT_USER, 0, name, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name), longest);
}

TEST_F(Store, DeleteOnlyLeavesAndDeletedHandles) {
    // create leaves a handle open on A\B, and that handle outlives the key's deletion.
    pw::HKEY k = create(pw::HKEY_CURRENT_USER, u"A\\B");
    // A key that still has a subkey cannot be deleted, and this is reported as access denied.
    EXPECT_EQ(pw::RegDeleteKeyW(pw::HKEY_CURRENT_USER, u"A"), static_cast<pw::LONG>(pw::ERROR_ACCESS_DENIED));
    EXPECT_EQ(pw::RegDeleteKeyW(pw::HKEY_CURRENT_USER, u"A\\B"), 0);
    // The still-open handle now reports ERROR_KEY_DELETED, yet closing it below succeeds.
    EXPECT_EQ(pw::RegFlushKey(k), static_cast<pw::LONG>(pw::ERROR_KEY_DELETED));
    EXPECT_EQ(pw::RegDeleteKeyW(pw::HKEY_CURRENT_USER, u"A\\B"), static_cast<pw::LONG>(pw::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(pw::RegDeleteKeyW(pw::HKEY_CURRENT_USER, u"A"), 0);
    EXPECT_EQ(pw::RegCloseKey(k), 0);
}

TEST(FormatMessage, RegistryCodes) {
    char16_t buf[256];
    const pw::DWORD flags = pw::FORMAT_MESSAGE_FROM_SYSTEM | pw::FORMAT_MESSAGE_IGNORE_INSERTS;
    // n counts the characters written, without a terminator, so the text can be compared including
    // its final CR LF.
    pw::DWORD n = pw::FormatMessageW(flags, nullptr, 1010, 0, buf, 256, nullptr);
    EXPECT_EQ(std::u16string(buf, n), u"The configuration registry key is invalid.\r\n");
    // 10 units are too short for the message, so the call returns 0 and sets
    // ERROR_INSUFFICIENT_BUFFER. An unknown code instead sets ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(pw::FormatMessageW(flags, nullptr, 1010, 0, buf, 10, nullptr), 0u);
    EXPECT_EQ(pw::GetLastError(), pw::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(pw::FormatMessageW(flags, nullptr, 424242, 0, buf, 256, nullptr), 0u);
    EXPECT_EQ(pw::GetLastError(), pw::ERROR_MR_MID_NOT_FOUND);
}
