/*
 * Tests the Linux side of Shell32: the config and autostart folders taken from XDG_CONFIG_HOME or
 * HOME, the program's path checked against /proc/self/exe, and opening an address through an
 * xdg-open found on PATH. EnvVar changes one environment variable for a scope, so each test builds
 * its own environment and restores the old one afterwards. Some cases only show in another
 * process, such as a very long program path or a program file replaced while it runs. These tests
 * copy this test binary and run it with a gtest filter that selects a single test inside the copy.
 */
#include "tarlo/sys/win32/Shell32.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace tarlo::sys::win32;
using testsupport::TempDir;

namespace {
// Sets the variable for its lifetime, and on destruction puts back the earlier value or unsets it
// when there was none; `had` tells an unset variable apart from one set to the empty string.
struct EnvVar {
    std::string name;
    std::string old;
    bool had;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
        const char* o = getenv(name.c_str());
        had = o != nullptr;
        if (had) old = o;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

std::string childrenOfThisThread() {
    // The children file is kept per thread, so the thread id from gettid is used rather than the
    // process id. The line it reads is empty only when no child of this thread remains, and a
    // child that has exited but has not been reaped still counts.
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
    std::string s;
    std::getline(in, s);
    return s;
}
}  // namespace

TEST(Shell32, SpecialFoldersAreCreated) {
    TempDir tmp;
    EnvVar cfg("XDG_CONFIG_HOME", tmp / "config");
    EXPECT_EQ(Shell32::getAppDataFolder(), tmp / "config");
    EXPECT_EQ(Shell32::getStartupFolder(), tmp / "config/autostart");
    EXPECT_TRUE(fs::is_directory(tmp / "config/autostart"));
}

TEST(Shell32, SpecialFolderFallsBackToHome) {
    TempDir tmp;
    // A relative XDG_CONFIG_HOME is not used, so the folder falls back to HOME/.config.
    EnvVar cfg("XDG_CONFIG_HOME", "relative/not/used");
    EnvVar home("HOME", tmp.str());
    EXPECT_EQ(Shell32::getAppDataFolder(), tmp / ".config");
    EXPECT_TRUE(fs::is_directory(tmp / ".config"));
}

TEST(Shell32, ExePathAndFolder) {
    std::string exe = Shell32::getExePath();
    EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
    std::string folder = Shell32::getExeFolder();
    ASSERT_FALSE(folder.empty());
    // The folder keeps its trailing slash, so folder plus the file name rebuilds the whole path.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + fs::path(exe).filename().string(), exe);
}

// Run by ExePathLongerThanTheBuffer from a copy of this program.
TEST(Shell32, ExePathMatchesTheRunningProgram) {
    EXPECT_EQ(Shell32::getExePath(), fs::read_symlink("/proc/self/exe").string());
}

TEST(Shell32, ExePathLongerThanTheBuffer) {
    TempDir tmp;
    fs::path deep = tmp.path();
    // Four names of 80 letters each add 4 × 81 = 324 characters with their slashes, so the copy's
    // path passes the 300 checked below whatever the temporary folder is.
    for (int i = 0; i < 4; ++i) deep /= std::string(80, char('a' + i));
    fs::create_directories(deep);
    fs::path copy = deep / "copy-of-test";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    ASSERT_GT(copy.string().size(), 300u);
    // Only in the copy does /proc/self/exe name the long path, so getExePath is checked there; the
    // filter runs just that one test.
    auto r = testsupport::run({copy.string(), "--gtest_filter=Shell32.ExePathMatchesTheRunningProgram"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // A filter that matched nothing would also exit with 0, so the summary line is what proves the
    // test ran and passed.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(Shell32, OpenWithShellPassesOneArgumentAndReaps) {
    TempDir tmp;
    const std::string record = tmp / "args";
    // The handler writes each argument in brackets to a .part file and then renames it, so the
    // record appears only once it is complete.
    testsupport::writeFile(tmp / "bin/xdg-open",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + record + ".part\n"
                           "/bin/mv " + record + ".part " + record + "\n");
    fs::permissions(tmp / "bin/xdg-open", fs::perms::owner_all);
    EnvVar path("PATH", tmp / "bin");
    // The address holds a space and shell syntax (command substitution, &, ;). It must reach the
    // handler as one unchanged argument, and the touch inside must never run.
    const std::string address = "http://example.org/a b?x=1&y=$(touch " + tmp.str() + "/pwned);z";
    // As with ShellExecute, a value above 32 means success.
    EXPECT_GT(Shell32::openWithShell(address), 32);
    // The handler runs on its own: polled, with a deadline a busy machine does not reach.
    for (int i = 0; i < 6000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::readFile(record), "[" + address + "]\n");
    EXPECT_FALSE(fs::exists(tmp / "pwned"));
    // The handler ended and is no longer a child of ours (no zombie left).
    std::string kids = "?";
    // Polls for up to 6000 × 10 ms, 60 seconds, until the child list is empty, which happens only
    // once the handler's process has been reaped.
    for (int i = 0; i < 6000; ++i) {
        kids = childrenOfThisThread();
        if (kids.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(kids, "");
}

TEST(Shell32, OpenWithShellWithoutHandlerIsAFailure) {
    TempDir tmp;
    EnvVar path("PATH", tmp / "empty-bin");
    // PATH names a folder that does not exist, so no handler is found; an empty address fails too.
    EXPECT_LE(Shell32::openWithShell("http://example.org/"), 32);
    EXPECT_LE(Shell32::openWithShell(""), 32);
}

TEST(Shell32, OpenWithShellOfTextThatIsNotUtf8IsAFailure) {
    // Starts above 32 so that a throw, which leaves it unchanged, also fails the check that
    // follows.
    std::intptr_t result = 33;
    EXPECT_NO_THROW(result = Shell32::openWithShell("http://example.org/\xFF"));
    EXPECT_LE(result, 32);
}

// Run by ExePathOfAProgramReplacedWhileItRuns from a copy of this program:
// the copy is replaced, as an upgrade replaces it, before the path is read.
TEST(Shell32, DISABLED_ExePathAfterReplacementHelper) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Deleting the running binary and writing a new file at its path is what an upgrade does. The
    // kernel then marks the /proc/self/exe target as deleted, yet the caller expects the plain
    // path in both printed lines.
    fs::remove(self);
    testsupport::writeFile(self.string(), "the upgraded program");
    std::printf("EXE [%s]\n", Shell32::getExePath().c_str());
    std::printf("FOLDER [%s]\n", Shell32::getExeFolder().c_str());
}

TEST(Shell32, ExePathOfAProgramReplacedWhileItRuns) {
    TempDir tmp;
    const fs::path copy = tmp / "pelmora";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    // The helper is disabled, so it runs only when selected by name together with
    // --gtest_also_run_disabled_tests.
    auto r = testsupport::run({copy.string(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=Shell32.DISABLED_ExePathAfterReplacementHelper"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The brackets printed by the helper make these matches exact at both ends; the folder keeps
    // its trailing slash.
    EXPECT_NE(r.output.find("EXE [" + copy.string() + "]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("FOLDER [" + tmp.str() + "/]\n"), std::string::npos) << r.output;
}

// Valid Linux homes a Windows path could not hold: one that is not UTF-8
// gives no folder (and makes none) rather than failing the program; a long
// one gives its folder.
TEST(Shell32, AppDataFolderOfUnusualHomes) {
    TempDir tmp;
    // An empty XDG_CONFIG_HOME leaves HOME to decide the folder.
    EnvVar cfg("XDG_CONFIG_HOME", "");
    {
        // This HOME holds a byte that is not UTF-8, so the call must return empty, throw nothing
        // and create nothing.
        EnvVar home("HOME", tmp / "h\xE9la");
        std::string folder = "?";
        EXPECT_NO_THROW(folder = Shell32::getAppDataFolder());
        EXPECT_EQ(folder, "");
        EXPECT_FALSE(fs::exists(tmp / "h\xE9la"));
    }
    // Two names of 150 characters each stay within the limit for a single name while the whole
    // path runs well past 300.
    const std::string longHome = tmp / (std::string(150, 'l') + "/" + std::string(150, 'h'));
    EnvVar home("HOME", longHome);
    EXPECT_EQ(Shell32::getAppDataFolder(), longHome + "/.config");
    EXPECT_TRUE(fs::is_directory(longHome + "/.config"));
}
