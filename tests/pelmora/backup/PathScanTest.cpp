#include "pelmora/backup/PathScan.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "tarlo/time/Ticks.h"

namespace PathScan = pelmora::backup::PathScan;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct MatchCase {
    const char* pattern;
    const char* path;
    bool expected;
};

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, MatchesWholePath) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(PathScan::matches(c.pattern, c.path), c.expected) << c.pattern << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(Examples, MatchTest, ::testing::Values(
    MatchCase{"*.doc", "/data/Letter.DOC", true},
    MatchCase{"*/Temp/*", "/data/Temp/x.txt", true},
    MatchCase{"*/Temp/*", "/data/Temp/deep/x.txt", true},
    MatchCase{"*/Temp/*", "/data/Tempo/x.txt", false},
    MatchCase{"/data/*", "/data/sub/file", true},
    MatchCase{"/data/*", "/other/file", false},
    MatchCase{"*.?ls", "/x.xls", true},
    MatchCase{"*.?ls", "/x.dls", true},
    MatchCase{"*.?ls", "/x.ls", false},
    MatchCase{"*.doc", "/data/Letter.doc.bak", false}));

INSTANTIATE_TEST_SUITE_P(Stars, MatchTest, ::testing::Values(
    MatchCase{"/data/x*", "/data/x", true},     // a final star matches nothing too
    MatchCase{"/data/x**", "/data/xy", true},
    MatchCase{"/data/x**", "/data/x", false},   // an inner star never leaves an empty rest
    MatchCase{"*", "", true},
    MatchCase{"**", "", false},
    MatchCase{"**", "a", true},
    MatchCase{"*c", "c", true},
    MatchCase{"*c", "abc", true},
    MatchCase{"*c", "cb", false},
    MatchCase{"a*b*c", "a/x/b/y/c", true},
    MatchCase{"a*b*c", "acb", false},
    MatchCase{"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    MatchCase{"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true}));

INSTANTIATE_TEST_SUITE_P(SingleBytes, MatchTest, ::testing::Values(
    MatchCase{"/a?", "/ab", true},
    MatchCase{"/a?", "/a", false},   // "?" fails at the end of the path
    MatchCase{"/a?b", "/a/b", true},
    MatchCase{"/abc", "/ab", false},
    MatchCase{"/ab", "/abc", false},
    MatchCase{"", "/x", false},
    MatchCase{"", "", true},
    MatchCase{"*.DOC", "/x.doc", true},
    MatchCase{"*.döc", "/x.döc", true},
    MatchCase{"*.döc", "/x.DÖC", false},   // only ASCII letters ignore case
    MatchCase{"*.d\xc3\xb6" "c", "/X.D\xc3\xb6" "C", true}));

INSTANTIATE_TEST_SUITE_P(Sets, MatchTest, ::testing::Values(
    MatchCase{"/[abc].txt", "/b.txt", true},
    MatchCase{"/[abc].txt", "/B.txt", true},
    MatchCase{"/[abc].txt", "/d.txt", false},
    MatchCase{"/[!abc].txt", "/d.txt", true},
    MatchCase{"/[!abc].txt", "/A.txt", false},
    MatchCase{"/[a-c]", "/b", false},        // no ranges: "-" is a member
    MatchCase{"/[a-c]", "/-", true},
    MatchCase{"/[]x", "/]x", false},         // "]" right after "[" closes: empty set
    MatchCase{"/[]x", "/ax", false},
    MatchCase{"/[!]x", "/qx", true},         // empty negated set: any one byte
    MatchCase{"/[!]x", "/x", false},
    MatchCase{"/[!]", "/", false},
    MatchCase{"/[/]x", "//x", true},
    MatchCase{"*[.]doc", "/a.doc", true}));

// "[" without a closing "]" is an ordinary character; nothing past the
// pattern's end is read.
INSTANTIATE_TEST_SUITE_P(UnclosedSet, MatchTest, ::testing::Values(
    MatchCase{"/a[b", "/a[b", true},
    MatchCase{"/a[b", "/ab", false},
    MatchCase{"/a[", "/a[", true},
    MatchCase{"/a[", "/ab", false},
    MatchCase{"/[!x", "/[!x", true},
    MatchCase{"/[!x", "/y", false},
    MatchCase{"*[", "/x[", true}));

// Order in which the system lists a folder, read independently of the scan.
std::vector<std::string> systemOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

void setMtime(const std::string& path, std::int64_t utcTicks) {
    std::int64_t since = utcTicks - tarlo::time::Ticks::unixEpoch;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = since / tarlo::time::Ticks::perSecond;
    times[1].tv_nsec = (since % tarlo::time::Ticks::perSecond) * 100;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        PathScan::includePatterns.clear();
        PathScan::excludePatterns.clear();
        PathScan::changedSince = 0;
        PathScan::recursive = true;
    }
    std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    TempDir dir;
};

TEST_F(ScanTest, WalksDepthFirstInListingOrder) {
    const std::string root = dir / "src";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) writeFile(root + "/" + name, name);
    writeFile(root + "/sub/x.txt", "xx");
    writeFile(root + "/sub/y.txt", "yyy");
    writeFile(root + "/sub/deeper/z.txt", "z");

    PathScan::FolderInfo info = PathScan::scan(root);

    std::vector<std::string> expected;
    for (const auto& name : systemOrder(root)) {
        if (name != "sub") {
            expected.push_back(root + "/" + name);
            continue;
        }
        for (const auto& inner : systemOrder(root + "/sub")) {
            if (inner == "deeper")
                expected.push_back(root + "/sub/deeper/z.txt");
            else
                expected.push_back(root + "/sub/" + inner);
        }
    }
    EXPECT_EQ(info.files, expected);
    EXPECT_EQ(info.path, root);
    EXPECT_EQ(info.size, 4u * 5 + 2 + 3 + 1);
    EXPECT_EQ(info.volume, 0);
    EXPECT_TRUE(info.errors.empty());
}

TEST_F(ScanTest, NonRecursiveScanLeavesSubFoldersOut) {
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "sub/inner.txt", "i");
    PathScan::recursive = false;
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(info.files, std::vector<std::string>{dir / "top.txt"});
    EXPECT_EQ(info.size, 1u);
}

TEST_F(ScanTest, HiddenEntriesAreLeftOutButHiddenSourceIsWalked) {
    const std::string root = dir / ".hiddensource";
    writeFile(root + "/seen.txt", "s");
    writeFile(root + "/.secret", "h");
    writeFile(root + "/.git/config", "g");
    writeFile(root + "/sub/.x", "h");
    PathScan::FolderInfo info = PathScan::scan(root);
    EXPECT_EQ(info.files, std::vector<std::string>{root + "/seen.txt"});
}

TEST_F(ScanTest, TrailingSeparatorIsNotDoubledInPathsOrPatterns) {
    writeFile(dir / "src/f.txt", "f");
    writeFile(dir / "src/sub/g.txt", "g");
    PathScan::includePatterns = {dir / "src/f.txt", dir / "src/sub/g.txt"};
    PathScan::FolderInfo info = PathScan::scan(dir / "src/");
    EXPECT_EQ(sorted(info.files), sorted({dir / "src/f.txt", dir / "src/sub/g.txt"}));
    EXPECT_EQ(info.path, dir / "src/");
}

TEST_F(ScanTest, FiltersApplyToFilesOnly) {
    writeFile(dir / "LETTER.DOC", "1");
    writeFile(dir / "notes.txt", "22");
    writeFile(dir / "Temp/inside.doc", "333");
    writeFile(dir / "Temp/sub/deep.doc", "4444");
    writeFile(dir / "keep/other.doc", "55555");
    PathScan::includePatterns = {"*.doc"};
    PathScan::excludePatterns = {"*/Temp/*"};
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(sorted(info.files), sorted({dir / "LETTER.DOC", dir / "keep/other.doc"}));
    EXPECT_EQ(info.size, 6u);
}

TEST_F(ScanTest, EmptyIncludePatternsAcceptNothing) {
    writeFile(dir / "a.txt", "a");
    PathScan::includePatterns = {"", ""};
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_TRUE(info.files.empty());
    EXPECT_EQ(info.size, 0u);
    EXPECT_TRUE(info.errors.empty());
}

TEST_F(ScanTest, ChangedSinceKeepsFilesAtOrAfterTheThreshold) {
    const std::int64_t base = tarlo::time::Ticks::nowUtc() - 1000 * tarlo::time::Ticks::perSecond;
    const std::int64_t baseTicks = base;
    writeFile(dir / "old.txt", "o");
    writeFile(dir / "exact.txt", "e");
    writeFile(dir / "new.txt", "n");
    setMtime(dir / "old.txt", baseTicks - 1);
    setMtime(dir / "exact.txt", baseTicks);
    setMtime(dir / "new.txt", baseTicks + 1);

    PathScan::changedSince = tarlo::time::Ticks::toLocal(baseTicks);
    EXPECT_EQ(sorted(PathScan::scan(dir.str()).files), sorted({dir / "exact.txt", dir / "new.txt"}));

    PathScan::changedSince = 0;
    EXPECT_EQ(PathScan::scan(dir.str()).files.size(), 3u);
}

TEST_F(ScanTest, SourceThatIsMissingOrAFileGivesOneError) {
    writeFile(dir / "plain.txt", "p");
    for (const std::string& source : {dir / "plain.txt", dir / "missing"}) {
        PathScan::FolderInfo info = PathScan::scan(source);
        EXPECT_TRUE(info.files.empty()) << source;
        ASSERT_EQ(info.errors.size(), 1u) << source;
        EXPECT_NE(info.errors[0].find(source), std::string::npos) << info.errors[0];
    }
}

TEST_F(ScanTest, UnreadableSubFolderIsSkippedAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder whatever its permissions";
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "locked/hidden.txt", "h");
    writeFile(dir / "open/visible.txt", "v");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(sorted(info.files), sorted({dir / "open/visible.txt", dir / "top.txt"}));
    ASSERT_EQ(info.errors.size(), 1u);
    EXPECT_NE(info.errors[0].find(dir / "locked"), std::string::npos);
}

// A folder whose path is longer than the system allows cannot be listed, even
// by root; the rest of the tree is still scanned.
class LongPathTest : public ScanTest {
protected:
    static constexpr int depth = 21;
    const std::string component = std::string(200, 'd');
    void TearDown() override {
        // Removed bottom up through descriptors, since the full path is too long.
        std::vector<int> fds{open(dir.str().c_str(), O_DIRECTORY)};
        for (int i = 0; i < depth; ++i) fds.push_back(openat(fds.back(), component.c_str(), O_DIRECTORY));
        for (int i = depth; i > 0; --i) {
            close(fds[i]);
            unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR);
        }
        close(fds[0]);
    }
};

TEST_F(LongPathTest, FolderBeyondThePathLimitIsAnErrorNotAnEnd) {
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "side/s.txt", "s");
    int fd = open(dir.str().c_str(), O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0700), 0);
        int next = openat(fd, component.c_str(), O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(sorted(info.files), sorted({dir / "side/s.txt", dir / "top.txt"}));
    ASSERT_EQ(info.errors.size(), 1u);
    EXPECT_NE(info.errors[0].find("cannot list"), std::string::npos) << info.errors[0];
}

TEST_F(ScanTest, LinksToFilesCountLinksToFoldersAndOddEntriesDoNot) {
    writeFile(dir / "outside/target.txt", "target");
    writeFile(dir / "outside/inner/deep.txt", "deep");
    const std::string root = dir / "src";
    writeFile(root + "/real.txt", "r");
    std::filesystem::create_symlink(dir / "outside/target.txt", root + "/link.txt");
    std::filesystem::create_directory_symlink(dir / "outside", root + "/folderlink");
    std::filesystem::create_directory_symlink(root, root + "/loop");
    std::filesystem::create_symlink(dir / "nowhere", root + "/dangling");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

    PathScan::FolderInfo info = PathScan::scan(root);
    EXPECT_EQ(sorted(info.files), sorted({root + "/link.txt", root + "/real.txt"}));
    EXPECT_EQ(info.size, 1u + 6u);
    EXPECT_TRUE(info.errors.empty());
}

TEST_F(ScanTest, AcceptTakesFoldersWithoutLookingAndFailsOnVanishedFiles) {
    EXPECT_TRUE(PathScan::accept(dir / "no-such-folder", true));
    EXPECT_THROW(PathScan::accept(dir / "no-such-file", false), std::system_error);
    PathScan::excludePatterns = {"*"};
    // The size is queried before the patterns, so even an excluded file that
    // vanished is an error.
    EXPECT_THROW(PathScan::accept(dir / "no-such-file", false), std::system_error);
}

TEST_F(ScanTest, ListGivesFilesAndFoldersAndRaisesOnMissingFolder) {
    writeFile(dir / "f", "");
    writeFile(dir / "d/x", "");
    writeFile(dir / ".h", "");
    std::vector<PathScan::Entry> entries = PathScan::list(dir.str());
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(entries[0].name, "d");
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[1].name, "f");
    EXPECT_FALSE(entries[1].isFolder);
    EXPECT_THROW(PathScan::list(dir / "missing"), std::system_error);
}

TEST(JoinTest, OneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(PathScan::join("/a", "b"), "/a/b");
    EXPECT_EQ(PathScan::join("/a/", "b"), "/a/b");
    EXPECT_EQ(PathScan::join("/", "b"), "/b");
}

}  // namespace
