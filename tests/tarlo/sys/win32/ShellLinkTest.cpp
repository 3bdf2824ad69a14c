/*
 * Tests ShellLink and ShellLinkDual, which take shell-link calls (path, arguments, icon, working
 * directory, show command, save) and write a desktop entry. The COM class table of
 * platform::winapi maps class ids to factories. Replaced swaps one factory for a test, either
 * removing the class so construction fails or pointing it at FakeLink. FakeLink records the text
 * each call receives and answers with a chosen HRESULT. Written entries are checked from outside:
 * readBack parses the file with a Python script as desktops do, and validation runs
 * desktop-file-validate. Each test holds ComUp so COM stays initialised around every link.
 */
#include "tarlo/sys/win32/ShellLink.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "tarlo/core/Exception.h"
#include "tarlo/sys/win32/com/Init.h"

namespace pw = platform::winapi;
using namespace tarlo::sys::win32;
using testsupport::TempDir;

namespace {
// Keeps COM initialised for the scope of a test, pairing comInitialize with comUninitialize.
struct ComUp {
    ComUp() { com::Init::comInitialize(); }
    ~ComUp() { com::Init::comUninitialize(); }
};

// Puts a class of the table aside for the test and back afterwards.
struct Replaced {
    pw::CLSID clsid;
    pw::ClassFactory previous;
    // registerClass hands back the factory it replaced, which the destructor puts back even when a
    // failed check or an exception leaves the scope. A null factory leaves the class with none, so
    // creating it fails.
    Replaced(const pw::CLSID& c, pw::ClassFactory f) : clsid(c), previous(pw::registerClass(c, std::move(f))) {}
    ~Replaced() { pw::registerClass(clsid, previous); }
};

// Reads a desktop entry back as desktops read it: "KEY name=value" and "ARG word" lines.
std::vector<std::string> readBack(const std::string& file) {
    // A nonzero exit is reported as a failure, but the lines are still returned so the test can go
    // on checking what was read.
    auto r = testsupport::run({"/usr/bin/python3", testsupport::sourcePath("scripts/read_desktop_entry.py"), file});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What desktop-file-validate, the freedesktop checker, says of an entry: "" when valid.
std::string validation(const std::string& file) {
    auto r = testsupport::run({"/usr/bin/desktop-file-validate", file});
    // An entry counts as valid only when the checker exits with 0 and prints no "error"; otherwise
    // its output and exit code become the failure text.
    return r.exitCode == 0 && r.output.find("error") == std::string::npos ? "" : r.output + " (exit " +
                                                                                  std::to_string(r.exitCode) + ")";
}

// Writes the autostart entry as the Advanced page does, for the program `exe`.
pw::HRESULT writeAutostart(const std::string& exe, const std::string& file) {
    ShellLink link;
    link.setPath(exe);
    link.setIconLocation(exe, 0);
    // The working directory is everything up to and including the last slash, so /a/b/prog gives
    // /a/b/.
    link.setWorkingDirectory(exe.substr(0, exe.rfind('/') + 1));
    link.setShowCmd(0);
    link.setArguments("--minimized");
    link.save(file, true);
    // The setters' booleans are ignored and result is updated by each call, so the returned code
    // is the one left by save.
    return link.result;
}

// A shell link that records what reaches it and answers every call with `answer`.
struct FakeLink : pw::IShellLinkW, pw::IPersistFile {
    // Starts at 1 for the test's own reference. Release never frees the object, so a test compares
    // refs before and after to see that every reference was given back.
    int refs = 1;
    pw::HRESULT answer = pw::S_OK;
    // When false, QueryInterface refuses IPersistFile, which makes the ShellLink constructor fail
    // after it has already obtained IShellLinkW.
    bool givesPersistFile = true;
    bool lastWasNull = false;
    std::u16string last;
    // Records whether the pointer was null and keeps the text up to its first NUL, because a
    // u16string built from a pointer stops there; a null pointer is stored as empty text.
    pw::HRESULT take(pw::LPCWSTR s) {
        lastWasNull = s == nullptr;
        last = s ? s : u"";
        return answer;
    }
    // This one object serves both interfaces and IUnknown. Each successful query adds a reference,
    // as COM requires, and an unknown id gives E_NOINTERFACE with *ppv null.
    pw::HRESULT QueryInterface(pw::REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == pw::IID_IShellLinkW || riid == pw::IID_IUnknown) *ppv = static_cast<pw::IShellLinkW*>(this);
        if (riid == pw::IID_IPersistFile && givesPersistFile) *ppv = static_cast<pw::IPersistFile*>(this);
        if (!*ppv) return pw::E_NOINTERFACE;
        AddRef();
        return pw::S_OK;
    }
    pw::ULONG AddRef() override { return static_cast<pw::ULONG>(++refs); }
    // Only counts down: the fake lives on the stack and is never deleted.
    pw::ULONG Release() override { return static_cast<pw::ULONG>(--refs); }
    pw::HRESULT GetPath(pw::LPWSTR, int, pw::WIN32_FIND_DATAW*, pw::DWORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetIDList(pw::ITEMIDLIST**) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetIDList(const pw::ITEMIDLIST*) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetDescription(pw::LPWSTR, int) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetDescription(pw::LPCWSTR s) override { return take(s); }
    pw::HRESULT GetWorkingDirectory(pw::LPWSTR, int) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetWorkingDirectory(pw::LPCWSTR s) override { return take(s); }
    pw::HRESULT GetArguments(pw::LPWSTR, int) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetArguments(pw::LPCWSTR s) override { return take(s); }
    pw::HRESULT GetHotkey(pw::WORD*) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetHotkey(pw::WORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetShowCmd(int*) override { return pw::E_NOTIMPL; }
    // Takes no text, so `last` is left alone and only the chosen answer is returned.
    pw::HRESULT SetShowCmd(int) override { return answer; }
    pw::HRESULT GetIconLocation(pw::LPWSTR, int, int*) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetIconLocation(pw::LPCWSTR s, int) override { return take(s); }
    pw::HRESULT SetRelativePath(pw::LPCWSTR, pw::DWORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT Resolve(void*, pw::DWORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT SetPath(pw::LPCWSTR s) override { return take(s); }
    pw::HRESULT GetClassID(pw::CLSID*) override { return pw::E_NOTIMPL; }
    pw::HRESULT IsDirty() override { return pw::E_NOTIMPL; }
    pw::HRESULT Load(pw::LPCOLESTR, pw::DWORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT Save(pw::LPCOLESTR s, pw::BOOL remember) override {
        // Kept so a test can check that save passes its boolean through.
        lastRemember = remember;
        return take(s);
    }
    pw::HRESULT SaveCompleted(pw::LPCOLESTR) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetCurFile(pw::LPOLESTR*) override { return pw::E_NOTIMPL; }
    // Stays -1 until Save is called for the first time.
    pw::BOOL lastRemember = -1;
};
}  // namespace

TEST(ShellLink, AutostartEntryReadsBackAsWritten) {
    ComUp com;
    TempDir tmp;
    // The spaces in the program's folders must survive into Exec as part of a single argument.
    const std::string exe = tmp / "Program Files/Pel mora/pelmora";
    const std::string file = tmp / "autostart/Pelmora Backup.desktop";
    std::filesystem::create_directories(tmp / "autostart");
    {
        ShellLink link;
        EXPECT_TRUE(link.setPath(exe));
        EXPECT_TRUE(link.setIconLocation(exe, 0));
        EXPECT_TRUE(link.setWorkingDirectory(tmp / "Program Files/Pel mora/"));
        EXPECT_TRUE(link.setShowCmd(0));
        EXPECT_TRUE(link.setArguments("--minimized"));
        EXPECT_TRUE(link.save(file, true));
        EXPECT_EQ(link.result, pw::S_OK);
    }
    auto lines = readBack(file);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("KEY Type=Application"));
    // Name comes from the file name without its .desktop suffix.
    EXPECT_TRUE(has("KEY Name=Pelmora Backup"));
    EXPECT_TRUE(has("KEY Path=" + tmp / "Program Files/Pel mora/"));
    EXPECT_TRUE(has("KEY Icon=pelmora"));  // no icon installed beside it: the theme's name
    std::vector<std::string> args;
    // ARG lines are the words Exec splits into; the program path comes back as one word despite
    // its spaces.
    for (auto& l : lines) if (l.rfind("ARG ", 0) == 0) args.push_back(l.substr(4));
    EXPECT_EQ(args, (std::vector<std::string>{exe, "--minimized"}));
    EXPECT_EQ(validation(file), "");
}

TEST(ShellLink, AutostartEntryNamesTheIconInstalledWithTheProgram) {
    ComUp com;
    TempDir tmp;
    const std::string prefix = tmp / "opt/pel mora";
    const std::string icon = prefix + "/share/icons/hicolor/32x32/apps/pelmora.png";
    testsupport::writeFile(prefix + "/bin/pelmora", "#!/bin/sh\n");
    std::filesystem::create_directories(prefix + "/share/icons/hicolor/32x32/apps");
    std::filesystem::copy_file(testsupport::sourcePath("src/pelmora/config/images/soft32.png"), icon);
    const std::string file = tmp / "Pelmora.desktop";
    // The program sits in prefix/bin, and a 32x32 PNG with its name lies under
    // prefix/share/icons/hicolor. Icon therefore names that file by its full path instead of a
    // theme name.
    ASSERT_EQ(writeAutostart(prefix + "/bin/pelmora", file), pw::S_OK);
    auto lines = readBack(file);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KEY Icon=" + icon), lines.end());
    EXPECT_EQ(validation(file), "");

    // A picture named as the icon stays as it is.
    ShellLink link;
    link.setPath(prefix + "/bin/pelmora");
    link.setIconLocation(icon, 0);
    // Saved without remembering the file; the PNG path given as the icon is written unchanged.
    ASSERT_TRUE(link.save(file, false));
    lines = readBack(file);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KEY Icon=" + icon), lines.end());
}

TEST(ShellLink, ControlCharactersInThePathAreEscapedOrRefused) {
    ComUp com;
    TempDir tmp;
    // Tab, line feed and carriage return have key-file escapes: the entry is
    // valid and gives the path back exactly.
    for (const std::string odd : {"tab\there", "line\nfeed", "carriage\rreturn"}) {
        // Each odd text is a folder name inside the program's path, so it appears within the first
        // Exec argument.
        const std::string exe = tmp / (odd + "/pelmora");
        const std::string file = tmp / "ok.desktop";
        ASSERT_EQ(writeAutostart(exe, file), pw::S_OK) << odd;
        EXPECT_EQ(validation(file), "") << odd;
        std::string shown = exe;
        // readBack shows a line feed inside an argument as backslash-n, so the expected text is
        // changed the same way; tab and carriage return are compared as they are.
        for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at)) shown.replace(at, 1, "\\n");
        auto lines = readBack(file);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ARG " + shown), lines.end()) << odd;
    }
    // The others cannot be written in a key file: no entry at all.
    for (const std::string& odd : {std::string("bell\a"), std::string("esc\x1B[0m"), std::string("del\x7F"),
                                  std::string("nul\x01")}) {
        // Each of these must fail with E_INVALIDARG and leave no file behind, not even a partial
        // entry.
        const std::string file = tmp / "refused.desktop";
        EXPECT_EQ(writeAutostart(tmp / (odd + "/pelmora"), file), pw::E_INVALIDARG) << odd;
        EXPECT_FALSE(std::filesystem::exists(file)) << odd;
    }
}

TEST(ShellLink, ExecSurvivesReservedCharacters) {
    ComUp com;
    TempDir tmp;
    // The folder name holds $, a backquote, double quotes, %, a backslash and ;, each of which has
    // a meaning in Exec or in a shell.
    const std::string exe = tmp / "we$ird `dir` \"q\" 100%/a\\b;c";
    const std::string file = tmp / "odd.desktop";
    ShellLink link;
    link.setPath(exe);
    // Double quotes group words and are removed, while single quotes stay as plain characters, as
    // the expected list shows.
    link.setArguments("--name \"two words\" 50% $HOME a\\b 'x'");
    ASSERT_TRUE(link.save(file, false));
    std::vector<std::string> args;
    for (auto& l : readBack(file)) if (l.rfind("ARG ", 0) == 0) args.push_back(l.substr(4));
    // readBack prints a backslash as two.
    std::string shownExe = tmp / "we$ird `dir` \"q\" 100%/a\\\\b;c";
    EXPECT_EQ(args, (std::vector<std::string>{shownExe, "--name", "two words", "50%", "$HOME", "a\\\\b", "'x'"}));
}

TEST(ShellLink, ConstructorFailures) {
    ComUp com;
    {
        // With the class removed, creating the IShellLinkW object fails; the exception names that
        // step and carries code 0.
        Replaced gone(pw::CLSID_ShellLink, nullptr);
        try {
            ShellLink link;
            FAIL() << "constructed";
        } catch (const tarlo::core::COMException& e) {
            EXPECT_STREQ(e.what(), "ShellLink IShellLinkW failed");
            EXPECT_EQ(e.errorCode(), 0);
        }
    }
    FakeLink fake;
    // The fake gives IShellLinkW but refuses IPersistFile, so the constructor fails at its second
    // step.
    fake.givesPersistFile = false;
    {
        Replaced noPersist(pw::CLSID_ShellLink, [&](pw::REFIID riid, void** ppv) { return fake.QueryInterface(riid, ppv); });
        // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
        // exception type.
        EXPECT_THROW(
            {
                try {
                    ShellLink link;
                } catch (const tarlo::core::COMException& e) {
                    EXPECT_STREQ(e.what(), "ShellLink IPersistFile failed");
                    throw;
                }
            },
            tarlo::core::COMException);
    }
    EXPECT_EQ(fake.refs, 1);  // the created object was given back
}

TEST(ShellLink, DualWritesTheSameEntry) {
    ComUp com;
    TempDir tmp;
    const std::string file = tmp / "dual.desktop";
    {
        ShellLinkDual link;
        // Before any call, result holds E_FAIL, the same starting value as ShellLink.
        EXPECT_EQ(link.result, pw::E_FAIL);
        EXPECT_TRUE(link.setPath("/usr/bin/env"));
        EXPECT_TRUE(link.setArguments("--minimized"));
        EXPECT_TRUE(link.setDescription("Backup to mail"));
        EXPECT_TRUE(link.setIconLocation("/i.png", 2));
        EXPECT_TRUE(link.setShowCmd(7));
        EXPECT_TRUE(link.setWorkingDirectory("/tmp"));
        EXPECT_TRUE(link.save(file));
    }
    auto lines = readBack(file);
    // The description is written as Comment, and the arguments follow the program in Exec.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KEY Comment=Backup to mail"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ARG --minimized"), lines.end());
    {
        ShellLinkDual link;
        bool ok = true;
        // Bytes that are not UTF-8, whether in the path, the icon or the file name, make each call
        // return false without throwing.
        EXPECT_NO_THROW(ok = link.setPath("/opt/caf\xE9"));
        EXPECT_FALSE(ok);
        EXPECT_NO_THROW(ok = link.setIconLocation("\xFF", 0));
        EXPECT_FALSE(ok);
        EXPECT_NO_THROW(ok = link.save(tmp / "bad\xFF.desktop"));
        EXPECT_FALSE(ok);
        EXPECT_EQ(link.result, pw::E_INVALIDARG);
    }
    ShellLinkDual unsaved;
    EXPECT_FALSE(unsaved.save(file));  // no target
    EXPECT_EQ(unsaved.result, pw::E_INVALIDARG);

    // With this class id removed, the dual's constructor throws; its message is the code text
    // below rather than a named step as in ShellLink.
    Replaced gone(pw::CLSID_ShellLinkObject, nullptr);
    try {
        ShellLinkDual link;
        FAIL() << "constructed";
    } catch (const tarlo::core::COMException& e) {
        EXPECT_STREQ(e.what(), "0XFFFFFFFF80040154");
    }
}

TEST(ShellLink, TextRulesAndOnlySOkIsTrue) {
    ComUp com;
    FakeLink fake;
    Replaced swap(pw::CLSID_ShellLink, [&](pw::REFIID riid, void** ppv) { return fake.QueryInterface(riid, ppv); });
    {
        ShellLink link;
        EXPECT_EQ(link.result, pw::E_FAIL);  // before the first call
        EXPECT_EQ(fake.refs, 3);             // two interfaces held
        using Setter = std::function<bool(ShellLink&, const std::string&)>;
        // Every setter, and save, goes through the same text rules: empty text becomes a null
        // pointer, text stops at an embedded NUL, only S_OK gives true, and result keeps the last
        // code.
        const Setter setters[] = {
            [](ShellLink& l, const std::string& t) { return l.setPath(t); },
            [](ShellLink& l, const std::string& t) { return l.setIconLocation(t, 1); },
            [](ShellLink& l, const std::string& t) { return l.setDescription(t); },
            [](ShellLink& l, const std::string& t) { return l.setWorkingDirectory(t); },
            [](ShellLink& l, const std::string& t) { return l.setArguments(t); },
            [](ShellLink& l, const std::string& t) { return l.save(t, true); },
        };
        for (const auto& set : setters) {
            fake.answer = pw::S_OK;
            EXPECT_TRUE(set(link, ""));
            EXPECT_TRUE(fake.lastWasNull);  // an empty text is a null pointer
            // The NUL inside the string ends the text that is passed on, so the fake sees "ab".
            EXPECT_TRUE(set(link, std::string("ab\0", 3)));
            EXPECT_EQ(fake.last, u"ab");
            // S_FALSE is a COM success code, yet it counts as false here, and result keeps it.
            fake.answer = pw::S_FALSE;
            EXPECT_FALSE(set(link, "x"));
            EXPECT_EQ(link.result, pw::S_FALSE);
            fake.answer = pw::E_ACCESSDENIED;
            EXPECT_FALSE(set(link, "x"));
            EXPECT_EQ(link.result, pw::E_ACCESSDENIED);
        }
        for (const auto& set : setters) {  // never raises: bytes that are not UTF-8 are refused
            fake.answer = pw::S_OK;
            fake.last = u"untouched";
            bool ok = true;
            // The path is not valid UTF-8, so it is refused before any call reaches the fake.
            EXPECT_NO_THROW(ok = set(link, "/opt/caf\xE9/pelmora"));
            EXPECT_FALSE(ok);
            EXPECT_EQ(link.result, pw::E_INVALIDARG);
            EXPECT_EQ(fake.last, u"untouched");  // no call made
        }
        fake.answer = pw::S_OK;
        // save's boolean reaches IPersistFile::Save as FALSE.
        EXPECT_TRUE(link.save("/f", false));
        EXPECT_EQ(fake.lastRemember, pw::FALSE);
        fake.answer = pw::S_FALSE;
        // setShowCmd follows the same rule that only S_OK gives true.
        EXPECT_FALSE(link.setShowCmd(3));
    }
    EXPECT_EQ(fake.refs, 1);  // both released
}
