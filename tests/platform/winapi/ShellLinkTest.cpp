/*
 * Tests the shell-link COM object: which interfaces it answers, how values set on it read back,
 * and how IPersistFile::Save fails and writes a desktop entry to disk. make creates the object
 * through CoCreateInstance inside an Apartment. Each test holds one IShellLinkW reference and
 * releases it at the end, together with every interface it queried. Saves go into a temporary
 * folder. In the last test, FileCallLog's calls and failFlushes are used to inspect and disturb
 * the file calls that Save makes.
 */
#include "platform/winapi/ShellLink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/FileCalls.h"
#include "support/TempDir.h"

namespace pw = platform::winapi;

namespace {
struct Apartment {
    Apartment() { pw::CoInitialize(nullptr); }
    ~Apartment() { pw::CoUninitialize(); }
};

// Returns the new reference. If creation fails, EXPECT_EQ reports it and the function returns
// null.
pw::IShellLinkW* make() {
    void* out = nullptr;
    EXPECT_EQ(pw::CoCreateInstance(pw::CLSID_ShellLink, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IShellLinkW, &out),
              pw::S_OK);
    return static_cast<pw::IShellLinkW*>(out);
}
}  // namespace

TEST(ShellLinkObject, GivesItsInterfacesFromOneObject) {
    Apartment com;
    pw::IShellLinkW* link = make();
    ASSERT_NE(link, nullptr);
    void* persist = nullptr;
    void* unknown = nullptr;
    void* dual = nullptr;
    // stream starts non-null, so the failed query can be seen writing null.
    void* stream = reinterpret_cast<void*>(1);
    EXPECT_EQ(link->QueryInterface(pw::IID_IPersistFile, &persist), pw::S_OK);
    EXPECT_EQ(link->QueryInterface(pw::IID_IUnknown, &unknown), pw::S_OK);
    EXPECT_EQ(link->QueryInterface(pw::IID_IShellLinkDual, &dual), pw::S_OK);
    EXPECT_EQ(link->QueryInterface(pw::IID_IStream, &stream), pw::E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);
    // The IUnknown pointer equals the IShellLinkW pointer, so both views share one object
    // identity.
    EXPECT_EQ(unknown, static_cast<void*>(link));
    static_cast<pw::IPersistFile*>(persist)->Release();
    static_cast<pw::IUnknown*>(unknown)->Release();
    static_cast<pw::IShellLinkDual*>(dual)->Release();
    // Each query added a reference, and each was released above. The last Release reaching 0 shows
    // that one count is shared across all the interfaces.
    EXPECT_EQ(link->Release(), 0u);
}

TEST(ShellLinkObject, SettersReadBackAndNullIsEmpty) {
    Apartment com;
    pw::IShellLinkW* link = make();
    EXPECT_EQ(link->SetPath(u"/bin/true"), pw::S_OK);
    EXPECT_EQ(link->SetArguments(u"--x"), pw::S_OK);
    // A null argument string is accepted and clears the arguments, as the empty read-back shows.
    EXPECT_EQ(link->SetArguments(nullptr), pw::S_OK);
    EXPECT_EQ(link->SetIconLocation(u"/i.png", 4), pw::S_OK);
    char16_t buf[8];
    // An 8-unit buffer holds 7 characters plus the terminator, so /bin/true comes back as /bin/tr.
    EXPECT_EQ(link->GetPath(buf, 8, nullptr, 0), pw::S_OK);
    EXPECT_EQ(std::u16string(buf), u"/bin/tr");  // cut to the buffer, terminated
    EXPECT_EQ(link->GetArguments(buf, 8), pw::S_OK);
    EXPECT_EQ(std::u16string(buf), u"");
    int index = 0;
    // Icon index 4 comes back intact; the icon path written to buf is not checked here.
    EXPECT_EQ(link->GetIconLocation(buf, 8, &index), pw::S_OK);
    EXPECT_EQ(index, 4);
    link->Release();
}

TEST(ShellLinkObject, SaveFailures) {
    Apartment com;
    testsupport::TempDir tmp;
    pw::IShellLinkW* link = make();
    void* out = nullptr;
    link->QueryInterface(pw::IID_IPersistFile, &out);
    auto* file = static_cast<pw::IPersistFile*>(out);
    std::string ok = tmp / "a.desktop";
    std::u16string okW(ok.begin(), ok.end());
    // Saving before SetPath fails with E_INVALIDARG.
    EXPECT_EQ(file->Save(okW.c_str(), pw::TRUE), pw::E_INVALIDARG);  // no target yet
    link->SetPath(u"/bin/true");
    // SetPath marks the object as changed. IsDirty gives S_OK until a save succeeds, and S_FALSE
    // afterwards.
    EXPECT_EQ(file->IsDirty(), pw::S_OK);
    // A null name with no earlier successful save has no file to fall back on.
    EXPECT_EQ(file->Save(nullptr, pw::FALSE), pw::E_INVALIDARG);  // no file remembered
    std::string missing = tmp / "no/such/folder/a.desktop";
    std::u16string missingW(missing.begin(), missing.end());
    // Missing parent folders are not created, so the save fails with STG_E_PATHNOTFOUND.
    EXPECT_EQ(file->Save(missingW.c_str(), pw::TRUE), pw::STG_E_PATHNOTFOUND);
    EXPECT_EQ(file->Save(okW.c_str(), pw::TRUE), pw::S_OK);
    EXPECT_EQ(file->IsDirty(), pw::S_FALSE);
    // The file is removed so that the next save must write it again, to the name kept from the
    // save made with TRUE.
    std::filesystem::remove(ok);
    EXPECT_EQ(file->Save(nullptr, pw::FALSE), pw::S_OK);  // the remembered file
    EXPECT_TRUE(std::filesystem::exists(ok));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);  // no temporary left
    file->Release();
    link->Release();
}

// The entry reaches the disk before it takes its name; a flush that fails
// leaves the entry that was there.
TEST(ShellLinkObject, SaveFlushesTheEntryBeforeItsRenameAndAFailedFlushKeepsTheOldOne) {
    Apartment com;
    testsupport::TempDir tmp;
    pw::IShellLinkW* link = make();
    void* out = nullptr;
    link->QueryInterface(pw::IID_IPersistFile, &out);
    auto* file = static_cast<pw::IPersistFile*>(out);
    const std::string path = tmp / "a.desktop";
    const std::u16string pathW(path.begin(), path.end());
    link->SetPath(u"/bin/true");
    {
        // Within this scope the file calls made by Save are recorded, so the order of flush and
        // rename for path can be checked.
        testsupport::FileCallLog files;
        EXPECT_EQ(file->Save(pathW.c_str(), pw::TRUE), pw::S_OK);
        EXPECT_TRUE(testsupport::flushedBeforeItsName(files.calls(), path));
    }
    const std::string saved = testsupport::readFile(path);
    link->SetArguments(u"--minimized");
    {
        testsupport::FileCallLog files;
        // Every flush now fails with EIO, whatever the file, so the second save must fail.
        files.failFlushes([](const std::string&) { return true; }, EIO);
        EXPECT_NE(file->Save(pathW.c_str(), pw::TRUE), pw::S_OK);
    }
    // The old content remains and the folder still holds exactly one entry, so the failed save
    // left no temporary file behind.
    EXPECT_EQ(testsupport::readFile(path), saved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
    file->Release();
    link->Release();
}
