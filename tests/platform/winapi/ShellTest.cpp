/*
 * Tests the shell helpers on a Linux host: expanding environment variables, the path of the
 * running program, looking up special folders through XDG_CONFIG_HOME, file attributes, and file
 * operations that only delete. EnvVar sets a variable for one scope and removes it afterwards.
 * When two EnvVars set the same name in nested scopes, the variable ends unset rather than
 * restored. Expansion reports the size it needs, in characters including the terminator, and
 * writes nothing into a buffer that is too small, while GetModuleFileNameW truncates instead.
 */
#include "platform/winapi/Shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace pw = platform::winapi;

namespace {
struct EnvVar {
    std::string name;
    // The third argument of 1 overwrites any existing value.
    explicit EnvVar(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
    ~EnvVar() { unsetenv(name.c_str()); }
};
}  // namespace

TEST(ExpandEnvironmentStringsW, AsksSizeThenFills) {
    EnvVar v("PELMORA_T_NAME", "value");
    // An unknown name keeps its percent signs, and a lone trailing percent is copied as it is.
    const char16_t* text = u"a %PELMORA_T_NAME% b %PELMORA_T_MISSING% c %";
    const std::u16string expected = u"a value b %PELMORA_T_MISSING% c %";
    pw::DWORD need = pw::ExpandEnvironmentStringsW(text, nullptr, 0);
    // expected is 33 characters long, so need is 34.
    EXPECT_EQ(need, expected.size() + 1);
    std::u16string small(3, u'x');
    // A buffer that is too small still gets the full need back, so the caller can resize and
    // retry.
    EXPECT_EQ(pw::ExpandEnvironmentStringsW(text, small.data(), 3), need);
    EXPECT_EQ(small, u"xxx");  // too small: nothing written
    std::u16string buf(need, u'x');
    EXPECT_EQ(pw::ExpandEnvironmentStringsW(text, buf.data(), need), need);
    EXPECT_EQ(std::u16string(buf.c_str()), expected);
    // A null source gives 0.
    EXPECT_EQ(pw::ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
}

TEST(ExpandEnvironmentStringsW, ClosingPercentMayOpenTheNext) {
    EnvVar v("PELMORA_T_B", "B");
    std::u16string buf(64, 0);
    // After the unknown name nope, its closing percent opens the next name. So the known variable
    // expands to B, and the first percent and nope stay as plain text.
    pw::ExpandEnvironmentStringsW(u"%nope%PELMORA_T_B%", buf.data(), 64);
    EXPECT_EQ(std::u16string(buf.c_str()), u"%nopeB");
}

TEST(GetModuleFileNameW, CutsToTheBuffer) {
    char self[4096];
    // The kernel's link to the running executable gives the expected path. readlink does not add a
    // terminator, so n is the path's length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 4);
    std::u16string buf(4096, 0);
    pw::DWORD len = pw::GetModuleFileNameW(nullptr, buf.data(), 4096);
    EXPECT_EQ(len, static_cast<pw::DWORD>(n));
    // The returned length does not include the terminator written after the path.
    EXPECT_EQ(buf[len], 0);

    std::u16string small(4, u'x');
    // With 4 units the call returns 4, sets ERROR_INSUFFICIENT_BUFFER, and writes 3 characters
    // plus a terminator.
    EXPECT_EQ(pw::GetModuleFileNameW(nullptr, small.data(), 4), 4u);
    EXPECT_EQ(pw::GetLastError(), pw::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.substr(0, 3), buf.substr(0, 3));
    EXPECT_EQ(small[3], 0);
}

TEST(SHGetSpecialFolderPathW, CreatesTheFolder) {
    testsupport::TempDir tmp;
    // CSIDL_STARTUP maps to the autostart folder under XDG_CONFIG_HOME, which is created because
    // the last argument is TRUE.
    EnvVar v("XDG_CONFIG_HOME", tmp / "cfg/");
    std::u16string buf(pw::PATH_UNITS, 0);
    ASSERT_TRUE(pw::SHGetSpecialFolderPathW(nullptr, buf.data(), pw::CSIDL_STARTUP, pw::TRUE));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "cfg/autostart"));
    // A folder id that is not handled makes the call return false.
    EXPECT_FALSE(pw::SHGetSpecialFolderPathW(nullptr, buf.data(), 0x7777, pw::TRUE));

    // Longer than a Windows path, as Linux paths may be.
    const std::string deep = tmp / (std::string(150, 'd') + "/" + std::string(150, 'e'));
    EnvVar deepHome("XDG_CONFIG_HOME", deep);
    // The path of more than 300 characters comes back whole, and it is created along with its
    // parent folders.
    ASSERT_TRUE(pw::SHGetSpecialFolderPathW(nullptr, buf.data(), pw::CSIDL_APPDATA, pw::TRUE));
    EXPECT_EQ(buf.substr(0, buf.find(u'\0')), std::u16string(deep.begin(), deep.end()));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
}

// No folder can be named to a UTF-16 caller: a failure, and nothing made.
TEST(SHGetSpecialFolderPathW, PathsItCannotGiveAreFailures) {
    testsupport::TempDir tmp;
    std::u16string buf(pw::PATH_UNITS, 0);
    // Each home is tried in its own EnvVar scope. The existence check takes an error_code, so a
    // path the filesystem rejects reads as absent instead of throwing.
    for (const std::string& home : {tmp / "h\xE9la", tmp / std::string(pw::PATH_UNITS, 'd')}) {
        EnvVar v("XDG_CONFIG_HOME", home);
        EXPECT_FALSE(pw::SHGetSpecialFolderPathW(nullptr, buf.data(), pw::CSIDL_APPDATA, pw::TRUE));
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(home, ec));
    }
}

TEST(GetFileAttributesW, Kinds) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "f", "x");
    testsupport::writeFile(tmp / ".hidden", "x");
    auto attrs = [](const std::string& p) {
        std::u16string w(p.begin(), p.end());
        // Each byte is widened to one UTF-16 unit, which is enough for the paths built here.
        return pw::GetFileAttributesW(w.c_str());
    };
    // A plain file reports FILE_ATTRIBUTE_NORMAL alone, and a name starting with a dot counts as
    // hidden.
    EXPECT_EQ(attrs(tmp / "f"), pw::FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(attrs(tmp.str()) & pw::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attrs(tmp / ".hidden") & pw::FILE_ATTRIBUTE_HIDDEN);
    // A missing path returns INVALID_FILE_ATTRIBUTES and sets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(attrs(tmp / "missing"), pw::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(pw::GetLastError(), pw::ERROR_FILE_NOT_FOUND);
}

TEST(SHFileOperationW, DeletesEveryListedPathAndRejectsOtherOperations) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "a/x", "1");
    testsupport::writeFile(tmp / "b", "2");
    // pFrom is a list of NUL-separated paths ended by an extra NUL. The folder a is deleted
    // together with its contents.
    std::string list = tmp / "a" + '\0' + (tmp / "b") + '\0' + '\0';
    std::u16string wide(list.begin(), list.end());
    pw::SHFILEOPSTRUCTW op;
    op.wFunc = pw::FO_DELETE;
    op.pFrom = wide.c_str();
    EXPECT_EQ(pw::SHFileOperationW(&op), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "b"));
    // Running the same delete again fails with ERROR_FILE_NOT_FOUND, because nothing is left.
    EXPECT_EQ(pw::SHFileOperationW(&op), static_cast<int>(pw::ERROR_FILE_NOT_FOUND));

    op.wFunc = 1;  // move
    // Any function other than FO_DELETE, and a null struct, both give a nonzero result.
    EXPECT_NE(pw::SHFileOperationW(&op), 0);
    EXPECT_NE(pw::SHFileOperationW(nullptr), 0);
}
