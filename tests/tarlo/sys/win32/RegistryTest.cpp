/*
 * Tests the registry key wrapper on a registry that pw::registryReset empties before and after
 * each test, with Registry::initRootKeys rebuilding the seven root keys in between. raised() runs
 * a call and returns the RegistryException text, so tests compare exact messages. The cases cover
 * root key properties, names of opened and created keys, access denial, messages for Win32 codes,
 * closing twice, recursive deletion including a partial failure, the 255-unit name limit, and
 * value kinds, names and counts.
 */
#include "tarlo/sys/win32/Registry.h"

#include <gtest/gtest.h>

#include "tarlo/core/Exception.h"

namespace pw = platform::winapi;
using namespace tarlo::sys::win32;

namespace {
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pw::registryReset();
        // Root keys are rebuilt after every reset, so no key or access setting from another test
        // is visible.
        Registry::initRootKeys();
    }
    void TearDown() override { pw::registryReset(); }

    // Exceptions of other types propagate and fail the test.
    static std::string raised(const std::function<void()>& f) {
        try {
            f();
        } catch (const tarlo::core::RegistryException& e) {
            return e.what();
        }
        return "(nothing raised)";
    }
};
}  // namespace

TEST_F(RegistryFixture, RootKeys) {
    struct Case { RegistryKey* key; const char* name; bool perf; } cases[] = {
        {Registry::classesRoot.get(), "HKEY_CLASSES_ROOT", false},
        {Registry::currentUser.get(), "HKEY_CURRENT_USER", false},
        {Registry::localMachine.get(), "HKEY_LOCAL_MACHINE", false},
        {Registry::users.get(), "HKEY_USERS", false},
        {Registry::performanceData.get(), "HKEY_PERFORMANCE_DATA", true},
        {Registry::currentConfig.get(), "HKEY_CURRENT_CONFIG", false},
        {Registry::dynData.get(), "HKEY_DYN_DATA", false},
    };
    // Root handles are consecutive from 0x80000000 in the order listed, and only performanceData
    // is marked perfData.
    std::uintptr_t expected = 0x80000000u;
    for (auto c : cases) {
        ASSERT_NE(c.key, nullptr);
        EXPECT_EQ(c.key->name(), c.name);
        EXPECT_EQ(c.key->toString(), c.name);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.key->handle()), expected++);
        EXPECT_TRUE(c.key->writable());
        EXPECT_TRUE(c.key->systemKey());
        EXPECT_EQ(c.key->perfData(), c.perf);
        c.key->close();  // never closes a root
        EXPECT_NE(c.key->handle(), nullptr);
    }
}

// A created key's name is its parent's name, a backslash and the path given; createSubKey("")
// keeps the name, while openSubKey("") adds a trailing backslash.
TEST_F(RegistryFixture, OpenAndCreateNames) {
    auto made = Registry::currentUser->createSubKey("Software\\Quenlow");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "HKEY_CURRENT_USER\\Software\\Quenlow");
    EXPECT_TRUE(made->writable());
    EXPECT_FALSE(made->systemKey());
    auto same = made->createSubKey("");
    EXPECT_EQ(same->name(), "HKEY_CURRENT_USER\\Software\\Quenlow");
    auto second = made->openSubKey("", false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name(), "HKEY_CURRENT_USER\\Software\\Quenlow\\");
    EXPECT_FALSE(second->writable());
    // A missing key gives nullptr, not an exception.
    EXPECT_EQ(Registry::currentUser->openSubKey("Software\\Missing", false), nullptr);
    // Lookup ignores case, but the name keeps the caller's spelling.
    auto w = Registry::currentUser->openSubKey("software\\quenlow", true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name(), "HKEY_CURRENT_USER\\software\\quenlow");  // as the caller gave it
    EXPECT_TRUE(w->writable());
}

TEST_F(RegistryFixture, DeniedAccessRaisesOnlyWhereItShould) {
    Registry::localMachine->createSubKey("Secret");
    // Access mask 0 makes both opening and creating raise, with the full key name in the text.
    pw::registrySetAccess(pw::HKEY_LOCAL_MACHINE, u"Secret", 0);
    EXPECT_EQ(raised([] { Registry::localMachine->openSubKey("Secret", false); }),
              "Access to the registry key 'HKEY_LOCAL_MACHINE\\Secret' is denied.");
    EXPECT_EQ(raised([] { Registry::localMachine->createSubKey("Secret"); }),
              "Access to the registry key 'HKEY_LOCAL_MACHINE\\Secret' is denied.");
    auto open = Registry::localMachine->createSubKey("Deleted");
    Registry::localMachine->deleteSubKey("Deleted");
    // A handle still open on a deleted key raises the marked-for-deletion message.
    EXPECT_EQ(raised([&] { open->createSubKey("x"); }),
              "Illegal operation attempted on a registry key that has been marked for deletion.");
}

TEST_F(RegistryFixture, Win32ErrorMessages) {
    struct Case { std::int32_t code; const char* message; } cases[] = {
        {2, "The specified registry key does not exist."},
        {5, "Access to the registry key 'HKEY_USERS\\x' is denied."},
        {1010, "The configuration registry key is invalid."},
        {87, "The parameter is incorrect."},
    };
    // Only code 5 puts the key name into its message.
    for (auto c : cases) EXPECT_EQ(raised([&] { Registry::win32Error(c.code, "HKEY_USERS\\x"); }), c.message);
}

TEST_F(RegistryFixture, CloseTwiceClosesOnce) {
    auto key = Registry::currentUser->createSubKey("C");
    pw::HKEY h = key->handle();
    // close nulls the handle; the second close does nothing, which is why RegCloseKey on the old
    // handle then reports it invalid, and flush on a closed key does not raise.
    key->close();
    EXPECT_EQ(key->handle(), nullptr);
    key->close();
    EXPECT_EQ(pw::RegCloseKey(h), static_cast<pw::LONG>(pw::ERROR_INVALID_HANDLE));  // already closed
    key->flush();
}

TEST_F(RegistryFixture, DeleteSubKeyTreeDeepestFirst) {
    Registry::currentUser->createSubKey("T\\a\\deep");
    Registry::currentUser->createSubKey("T\\b");
    EXPECT_EQ(raised([] { Registry::currentUser->deleteSubKeyTree("Nope"); }),
              "Cannot delete a subkey tree because the subkey does not exist.");
    // Plain deleteSubKey does not raise on a key with children; it returns a nonzero code and
    // leaves the tree.
    EXPECT_NE(Registry::currentUser->deleteSubKey("T"), 0);  // has children
    Registry::currentUser->deleteSubKeyTree("T");
    EXPECT_EQ(Registry::currentUser->openSubKey("T", false), nullptr);
    EXPECT_EQ(Registry::currentUser->subKeyCount(), 0);

    // A key deep in the tree that may not be deleted stops the whole operation.
    Registry::currentUser->createSubKey("U\\gone");  // listed first: deleted before the failure
    Registry::currentUser->createSubKey("U\\keep");
    // Everything but DELETE is allowed on U\keep, so the tree deletion fails there, after gone and
    // before U itself.
    pw::registrySetAccess(pw::HKEY_CURRENT_USER, u"U\\keep", pw::KEY_ALL_ACCESS & ~pw::DELETE);
    EXPECT_EQ(raised([] { Registry::currentUser->deleteSubKeyTree("U"); }),
              "Access to the registry key 'HKEY_CURRENT_USER\\U\\keep' is denied.");
    auto u = Registry::currentUser->openSubKey("U", false);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->getSubKeyNames(), std::vector<std::string>{"keep"});
}

TEST_F(RegistryFixture, KeyNamesLongerThan255UnitsAreRefused) {
    const std::string longest(255, 'n');
    // 256 units in one component raise, and the check comes before anything is made: L does not
    // exist afterwards.
    EXPECT_EQ(raised([&] { Registry::currentUser->createSubKey("L\\" + longest + "n"); }),
              "The parameter is incorrect.");
    EXPECT_EQ(Registry::currentUser->openSubKey("L", false), nullptr);
    // 255 units are counted in UTF-16: a character beyond the basic plane takes two.
    std::string wide;
    // 128 characters, each two UTF-16 units, make 256 units, one over the limit.
    for (int i = 0; i < 128; ++i) wide += "\xF0\x9F\x98\x80";  // 256 units, 512 bytes
    EXPECT_EQ(raised([&] { Registry::currentUser->createSubKey(wide); }), "The parameter is incorrect.");

    // The limit is per name component: two 255-unit components in one 513-character path are
    // accepted.
    ASSERT_NE(Registry::currentUser->createSubKey("L\\" + longest + "\\" + longest), nullptr);
    auto l = Registry::currentUser->openSubKey("L", false);
    EXPECT_EQ(l->getSubKeyNames(), std::vector<std::string>{longest});
    Registry::currentUser->deleteSubKeyTree("L");
    EXPECT_EQ(Registry::currentUser->subKeyCount(), 0);
}

TEST_F(RegistryFixture, DeleteSubKeyTreeEndsOnANameTheEnumerationCannotGive) {
    // A name the 256-unit enumeration buffer cannot hold comes back empty;
    // the deletion must stop with an error instead of reopening the same key.
    Registry::currentUser->createSubKey("M\\first");
    auto m = Registry::currentUser->openSubKey("M", true);
    // Adds a 300-unit name past the wrapper's check, so enumeration returns it as "".
    ASSERT_EQ(pw::registryAddUncheckedKey(m->handle(), std::u16string(300, u'x').c_str()), 0);
    Registry::currentUser->createSubKey("M\\last");
    EXPECT_EQ(m->getSubKeyNames(), (std::vector<std::string>{"first", "", "last"}));
    EXPECT_EQ(raised([] { Registry::currentUser->deleteSubKeyTree("M"); }),
              "Access to the registry key 'HKEY_CURRENT_USER\\M' is denied.");
    // first and last were deleted before the empty name stopped the deletion, leaving only the
    // long key.
    EXPECT_EQ(m->subKeyCount(), 1);  // the others went
}

TEST_F(RegistryFixture, ValuesKindsCountsAndNames) {
    auto key = Registry::currentUser->createSubKey("V");
    pw::DWORD d = 7;
    // Values are written straight through RegSetValueExW, so the reads below are checked against
    // raw types.
    pw::RegSetValueExW(key->handle(), u"dword", 0, pw::REG_DWORD, reinterpret_cast<pw::BYTE*>(&d), 4);
    pw::RegSetValueExW(key->handle(), u"odd", 0, 9, nullptr, 0);
    pw::RegSetValueExW(key->handle(), u"text", 0, pw::REG_SZ, reinterpret_cast<const pw::BYTE*>(u"x"), 4);
    EXPECT_EQ(key->getValueKind("dword"), RegistryValueKind::DWord);
    // A type the enum does not name comes back as its number, not as None.
    EXPECT_EQ(static_cast<int>(key->getValueKind("odd")), 9);  // passed through
    EXPECT_EQ(key->getValueKind("missing"), RegistryValueKind::None);
    EXPECT_EQ(key->valueCount(), 3);
    EXPECT_EQ(key->getValueNames(), (std::vector<std::string>{"dword", "odd", "text"}));
    EXPECT_EQ(key->deleteValue("odd"), 0);
    // A second deletion of the same value returns 2, the not-found code, instead of raising;
    // deleteSubKey below does the same.
    EXPECT_EQ(key->deleteValue("odd"), 2);
    EXPECT_EQ(key->getSubKeyNames(), std::vector<std::string>{});
    key->createSubKey("child");
    EXPECT_EQ(key->subKeyCount(), 1);
    EXPECT_EQ(key->getSubKeyNames(), std::vector<std::string>{"child"});
    EXPECT_EQ(key->deleteSubKey("child"), 0);
    EXPECT_EQ(key->deleteSubKey("child"), 2);
}
