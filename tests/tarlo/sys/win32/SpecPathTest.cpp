/*
 * Tests SpecPath's registry reads against the in-memory registry of platform::winapi, which the
 * fixture resets before and after each test, setting up the root keys again. getRegString turns a
 * value into text, with expansion, a default and an optional result. getShellFolder and
 * getBrowserPath read fixed keys, so each of their tests first checks the answer while the key is
 * absent.
 */
#include "tarlo/sys/win32/SpecPath.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "tarlo/core/Exception.h"

namespace pw = platform::winapi;
using namespace tarlo::sys::win32;

namespace {
class SpecPathFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pw::registryReset();
        Registry::initRootKeys();
    }
    void TearDown() override { pw::registryReset(); }
    // Writes a UTF-16 value as raw bytes. When nul is true the terminator is counted, so "abc"
    // takes 8 bytes, or 6 without it.
    static void set(RegistryKey& key, const char16_t* name, pw::DWORD type, const std::u16string& value, bool nul = true) {
        auto bytes = static_cast<pw::DWORD>((value.size() + (nul ? 1 : 0)) * 2);
        pw::RegSetValueExW(key.handle(), name, 0, type, reinterpret_cast<const pw::BYTE*>(value.c_str()), bytes);
    }
};
}  // namespace

TEST_F(SpecPathFixture, GetRegStringRules) {
    setenv("PELMORA_SP_VAR", "expanded", 1);
    auto key = Registry::currentUser->createSubKey("S");
    set(*key, u"sz", pw::REG_SZ, u"%PELMORA_SP_VAR%\\a");
    set(*key, u"expand", pw::REG_EXPAND_SZ, u"%PELMORA_SP_VAR%\\a");
    set(*key, u"empty", pw::REG_SZ, u"");
    set(*key, u"nonul", pw::REG_SZ, u"abc", false);
    set(*key, u"cut", pw::REG_SZ, std::u16string(u"ab\0cd", 5));
    pw::DWORD d = 4;
    pw::RegSetValueExW(key->handle(), u"dword", 0, pw::REG_DWORD, reinterpret_cast<pw::BYTE*>(&d), 4);
    // REG_SZ comes back unexpanded, and REG_EXPAND_SZ is expanded unless noExpand is set. A
    // missing terminator still gives the text and an embedded NUL cuts it. A value of a non-string
    // type, or a missing one, gives the default.
    struct Case { std::string name; bool noExpand; std::optional<std::string> out; } cases[] = {
        {"sz", false, "%PELMORA_SP_VAR%\\a"},
        {"expand", false, "expanded\\a"},
        {"expand", true, "%PELMORA_SP_VAR%\\a"},
        {"empty", false, ""},
        {"nonul", false, "abc"},
        {"cut", false, "ab"},
        {"dword", false, "default"},
        {"missing", false, "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpecPath::getRegString(c.name, std::string("default"), c.noExpand, *key), c.out) << c.name;
    // With no default, a missing value gives nullopt.
    EXPECT_EQ(SpecPath::getRegString("missing", std::nullopt, false, *key), std::nullopt);
    unsetenv("PELMORA_SP_VAR");
}

TEST_F(SpecPathFixture, ShellFolder) {
    EXPECT_EQ(SpecPath::getShellFolder("Common AppData"), std::nullopt);
    // Shell folders are looked up by value name under this machine key, so a different name still
    // gives nullopt.
    auto key = Registry::localMachine->createSubKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    set(*key, u"Common AppData", pw::REG_SZ, u"/var/lib");
    EXPECT_EQ(SpecPath::getShellFolder("Common AppData"), "/var/lib");
    EXPECT_EQ(SpecPath::getShellFolder("Other"), std::nullopt);
}

TEST_F(SpecPathFixture, BrowserPathFromTheHttpCommand) {
    EXPECT_EQ(SpecPath::getBrowserPath(), "");
    testsupport::TempDir tmp;
    const std::string browser = tmp / "my browser";
    testsupport::writeFile(browser, "");
    auto key = Registry::classesRoot->createSubKey("HTTP\\shell\\open\\command");
    // For a quoted command the path is the text inside the first pair of quotes, and the arguments
    // after it are dropped.
    std::string quoted = "\"" + browser + "\" -- \"%1\"";
    set(*key, nullptr, pw::REG_SZ, std::u16string(quoted.begin(), quoted.end()));
    EXPECT_EQ(SpecPath::getBrowserPath(), browser);
    // Unquoted, the whole text (arguments too) must name a file.
    std::string bare = browser + " %1";
    set(*key, nullptr, pw::REG_SZ, std::u16string(bare.begin(), bare.end()));
    EXPECT_EQ(SpecPath::getBrowserPath(), "");
    set(*key, nullptr, pw::REG_SZ, std::u16string(browser.begin(), browser.end()));
    EXPECT_EQ(SpecPath::getBrowserPath(), browser);
    // With access denied the read throws RegistryException, unlike a missing key, which gave an
    // empty path.
    pw::registrySetAccess(pw::HKEY_CLASSES_ROOT, u"HTTP\\shell\\open\\command", 0);
    EXPECT_THROW(SpecPath::getBrowserPath(), tarlo::core::RegistryException);
}
