/*
 * Tests PathScan's whole-path pattern matcher, its path helpers (normalize, join, list, accept,
 * scopeOf) and the folder walk done by scan. scan reads its settings from shared PathScan state
 * (includePatterns, excludePatterns, changedSince, recursive, leftOut), so each test sets these
 * first and then checks the FolderInfo that comes back: files in walk order, total size, errors,
 * the partial flag and scannedAt. Tests that need missing rights run scan as an ordinary user and
 * read its results back from the printed output, since root can read every folder.
 */
#include "pelmora/backup/PathScan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/FileCalls.h"
#include "support/TempDir.h"
#include "support/OrdinaryUser.h"
#include "tarlo/time/Ticks.h"

namespace PathScan = pelmora::backup::PathScan;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// One row of the parameterized match test: a pattern, a path, and whether the pattern should cover
// the whole path.
struct MatchCase {
    const char* pattern;
    const char* path;
    bool expected;
};

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

// Each row is checked on its own; on failure the pattern and the path are printed, so the failing
// row is named.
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

// A lone "*" matches the empty path, but "**" needs at least one byte ("" fails, "a" matches). The
// two long rows put many stars against a long run of "a": without a final "b" the answer must
// still come out false, and with one it is true.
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

// "?" takes exactly one byte, "/" included, and never matches past the path's end. An empty
// pattern matches only an empty path. In the last row the non-ASCII bytes are identical in pattern
// and path, while the ASCII letters around them differ in case.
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

// Set members compare without ASCII case, and "!" right after "[" negates the set. "-" is a plain
// member. "]" right after "[" or "[!" closes the set, so "[]" matches nothing and "[!]" takes any
// one byte but still needs one. "/" can be a member.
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

// Sets only the modification time and leaves the access time as it is (UTIME_OMIT). Ticks are
// counted from Ticks::unixEpoch; the quotient by perSecond gives whole seconds, and the remainder
// times 100 gives nanoseconds, so one tick is taken as 100 ns. The flag 0 makes the call follow
// links.
void setMtime(const std::string& path, std::int64_t utcTicks) {
    std::int64_t since = utcTicks - tarlo::time::Ticks::unixEpoch;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = since / tarlo::time::Ticks::perSecond;
    times[1].tv_nsec = (since % tarlo::time::Ticks::perSecond) * 100;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// PathScan's settings are shared state that outlives a test, so SetUp restores every one of them:
// no patterns, no threshold, recursion on and nothing left out. Each test also gets its own fresh
// TempDir.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        PathScan::includePatterns.clear();
        PathScan::excludePatterns.clear();
        PathScan::changedSince = 0;
        PathScan::recursive = true;
        PathScan::leftOut.clear();
    }
    // leftOut holds folders inside this test's temporary directory, so it is cleared on the way
    // out as well as on the way in.
    void TearDown() override { PathScan::leftOut.clear(); }
    // Returns a sorted copy, for checks where the walk order is not the point.
    std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    TempDir dir;
};

// Bytewise order puts "B2" and "C" (upper case) before "_u" (0x5F), then the lower-case names, and
// last the name whose first byte is above 0x7F. "sub" is walked at its sorted place, and inside it
// "deeper/z.txt" comes before "x.txt". Size: seven 5-byte files plus 2 + 3 + 1 = 41.
TEST_F(ScanTest, WalksDepthFirstInBytewiseNameOrder) {
    const std::string root = dir / "src";
    // Created in an order of their own; upper case sorts before lower case,
    // and a sub-folder's files stand at its place among its siblings.
    for (const char* name : {"d.txt", "b.txt", "_u.txt", "C.txt", "a.txt", "B2.txt", "\xc3\xa9.txt"})
        writeFile(root + "/" + name, "12345");
    writeFile(root + "/sub/y.txt", "yyy");
    writeFile(root + "/sub/x.txt", "xx");
    writeFile(root + "/sub/deeper/z.txt", "z");

    PathScan::FolderInfo info = PathScan::scan(root);

    const std::vector<std::string> expected = {
        root + "/B2.txt", root + "/C.txt",         root + "/_u.txt",           root + "/a.txt",
        root + "/b.txt",  root + "/d.txt",         root + "/sub/deeper/z.txt", root + "/sub/x.txt",
        root + "/sub/y.txt", root + "/\xc3\xa9.txt"};
    EXPECT_EQ(info.files, expected);
    EXPECT_EQ(info.path, root);
    EXPECT_EQ(info.size, 7u * 5 + 2 + 3 + 1);
    EXPECT_EQ(info.volume, 0);
    EXPECT_TRUE(info.errors.empty());
}

// With recursion off, "sub" is not entered, so only top.txt and its single byte are counted.
TEST_F(ScanTest, NonRecursiveScanLeavesSubFoldersOut) {
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "sub/inner.txt", "i");
    PathScan::recursive = false;
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(info.files, std::vector<std::string>{dir / "top.txt"});
    EXPECT_EQ(info.size, 1u);
}

// Names starting with "." are skipped at every level, files and folders alike (".git" is never
// entered), yet the source itself may be hidden.
TEST_F(ScanTest, HiddenEntriesAreLeftOutButHiddenSourceIsWalked) {
    const std::string root = dir / ".hiddensource";
    writeFile(root + "/seen.txt", "s");
    writeFile(root + "/.secret", "h");
    writeFile(root + "/.git/config", "g");
    writeFile(root + "/sub/.x", "h");
    PathScan::FolderInfo info = PathScan::scan(root);
    EXPECT_EQ(info.files, std::vector<std::string>{root + "/seen.txt"});
}

// Whether the source is spelled with a trailing slash or with doubled ones, the file paths come
// out with single separators, as the exact include patterns require. info.path keeps the source
// exactly as it was given.
TEST_F(ScanTest, DoubledAndTrailingSeparatorsGiveSinglesInPathsAndPatterns) {
    writeFile(dir / "src/f.txt", "f");
    writeFile(dir / "src/sub/g.txt", "g");
    PathScan::includePatterns = {dir / "src/f.txt", dir / "src/sub/g.txt"};
    const std::string doubled = dir.str() + "//src///";
    for (const std::string& given : {dir / "src/", doubled}) {
        PathScan::FolderInfo info = PathScan::scan(given);
        EXPECT_EQ(info.files, (std::vector<std::string>{dir / "src/f.txt", dir / "src/sub/g.txt"})) << given;
        EXPECT_EQ(info.path, given);
    }
}

// Runs of "/" shrink to one and a trailing "/" is dropped, except for the root itself. Backslashes
// are not separators, so "C:\x\" is unchanged, and the empty string stays empty.
TEST(NormalizeTest, SingleSeparatorsAndNoTrailingOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data//photos/", "/data/photos"}, {"//", "/"}, {"/", "/"}, {"a///b", "a/b"},
        {"rel/", "rel"}, {"C:\\x\\", "C:\\x\\"}, {"", ""}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(PathScan::normalize(given), expected) << given;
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

// An empty pattern matches only an empty path, so a list of empty include patterns takes no file,
// and that is not an error.
TEST_F(ScanTest, EmptyIncludePatternsAcceptNothing) {
    writeFile(dir / "a.txt", "a");
    PathScan::includePatterns = {"", ""};
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_TRUE(info.files.empty());
    EXPECT_EQ(info.size, 0u);
    EXPECT_TRUE(info.errors.empty());
}

// The threshold is inclusive: exact.txt, dated at the threshold, is kept, and old.txt, one tick
// earlier, is dropped.
TEST_F(ScanTest, ChangedSinceKeepsFilesAtOrAfterTheThreshold) {
    // Modification times ahead of the files' status-change times (now), so
    // that they are the later of the two.
    const std::int64_t baseTicks = tarlo::time::Ticks::nowUtc() + 1000 * tarlo::time::Ticks::perSecond;
    writeFile(dir / "old.txt", "o");
    writeFile(dir / "exact.txt", "e");
    writeFile(dir / "new.txt", "n");
    setMtime(dir / "old.txt", baseTicks - 1);
    setMtime(dir / "exact.txt", baseTicks);
    setMtime(dir / "new.txt", baseTicks + 1);

    PathScan::changedSince = baseTicks;
    EXPECT_EQ(PathScan::scan(dir.str()).files, (std::vector<std::string>{dir / "exact.txt", dir / "new.txt"}));

    // A zero threshold filters nothing, so all three files return.
    PathScan::changedSince = 0;
    EXPECT_EQ(PathScan::scan(dir.str()).files.size(), 3u);
}

// A source that is a plain file or does not exist gives no files and exactly one error that
// contains its path.
TEST_F(ScanTest, SourceThatIsMissingOrAFileGivesOneError) {
    writeFile(dir / "plain.txt", "p");
    for (const std::string& source : {dir / "plain.txt", dir / "missing"}) {
        PathScan::FolderInfo info = PathScan::scan(source);
        EXPECT_TRUE(info.files.empty()) << source;
        ASSERT_EQ(info.errors.size(), 1u) << source;
        EXPECT_NE(info.errors[0].find(source), std::string::npos) << info.errors[0];
    }
}

// The walk meets "backups" directly and also through a/link, and enters it neither way without
// reporting an error. Scanning the left-out folder itself, or a link to it, gives only the one
// error of that exact text.
TEST_F(ScanTest, LeftOutFolderIsNeverEnteredAndASourceThatIsOneIsNamed) {
    writeFile(dir / "a/x.txt", "x");
    writeFile(dir / "backups/20260101/Docs.zip", "archive");
    ASSERT_EQ(::symlink((dir / "backups").c_str(), (dir / "a/link").c_str()), 0);
    PathScan::leftOut = {dir / "backups"};
    PathScan::FolderInfo info = PathScan::scan(dir.str());
    EXPECT_EQ(info.files, std::vector<std::string>{dir / "a/x.txt"});
    EXPECT_TRUE(info.errors.empty()) << info.errors[0];
    for (const std::string& source : {dir / "backups", dir / "a/link"}) {
        info = PathScan::scan(source);
        EXPECT_TRUE(info.files.empty()) << source;
        EXPECT_EQ(info.errors, std::vector<std::string>{"the folder the backups are written to: " + source});
    }
}

// Mode 0 on "locked" makes its listing fail as the ordinary user. Only that folder is lost: the
// other files are still found, and exactly one error names it.
TEST_F(ScanTest, UnreadableSubFolderIsSkippedAlone) {
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "locked/hidden.txt", "h");
    writeFile(dir / "open/visible.txt", "v");
    // Root reads every folder: the scan runs as an ordinary user.
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    auto r = testsupport::runAsOrdinaryUser([&] {
        PathScan::FolderInfo info = PathScan::scan(dir.str());
        for (const auto& f : info.files) std::printf("file %s\n", f.c_str());
        for (const auto& e : info.errors) std::printf("error %s\n", e.c_str());
        return 0;
    });
    ASSERT_TRUE(r.ran) << r.reason;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> files, errors;
    std::istringstream lines(r.output);
    // Each printed line is sorted by its prefix: "file " is 5 characters and "error " is 6.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0) files.push_back(line.substr(5));
        else if (line.rfind("error ", 0) == 0) errors.push_back(line.substr(6));
    }
    EXPECT_EQ(sorted(files), sorted({dir / "open/visible.txt", dir / "top.txt"}));
    ASSERT_EQ(errors.size(), 1u) << r.output;
    EXPECT_NE(errors[0].find(dir / "locked"), std::string::npos) << errors[0];
}

// Mode 0444 lets the names be read but no entry be examined, because the search right is missing.
// Each file inside gets its own "cannot read" error and the sub-folder gets "cannot list". The
// walk still goes on to "z", and partial is set. The exact output also fixes the order: files
// first, then the errors in the order met.
TEST_F(ScanTest, EachEntryThatCannotBeExaminedIsNamedAloneAndMarksTheScanPartial) {
    writeFile(dir / "top.txt", "t");
    writeFile(dir / "listonly/a.txt", "a");
    writeFile(dir / "listonly/b.txt", "b");
    writeFile(dir / "listonly/sub/c.txt", "c");
    writeFile(dir / "z/last.txt", "z");
    // Names can be listed, but nothing in it examined: no search right.
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    ASSERT_EQ(chmod((dir / "listonly").c_str(), 0444), 0);
    auto r = testsupport::runAsOrdinaryUser([&] {
        PathScan::FolderInfo info = PathScan::scan(dir.str());
        for (const auto& f : info.files) std::printf("file %s\n", f.c_str());
        for (const auto& e : info.errors) std::printf("error %s\n", e.c_str());
        std::printf("partial %d\n", info.partial ? 1 : 0);
        return 0;
    });
    ASSERT_TRUE(r.ran) << r.reason;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "file " + dir / "top.txt" + "\nfile " + dir / "z/last.txt" + "\nerror cannot read " +
                            dir / "listonly/a.txt" + ": Permission denied\nerror cannot read " + dir / "listonly/b.txt" +
                            ": Permission denied\nerror cannot list " + dir / "listonly/sub" +
                            ": Permission denied\npartial 1\n");
}

// A folder whose path is longer than the system allows cannot be listed, even
// by root; the rest of the tree is still scanned.
class LongPathTest : public ScanTest {
protected:
    // 21 levels of 200-byte names make a path over 4200 bytes, longer than PATH_MAX's usual 4096
    // on Linux.
    static constexpr int depth = 21;
    const std::string component = std::string(200, 'd');
    // Opens each level relative to the one above it, then goes back up: it closes level i and
    // removes it through its parent's descriptor, so no full path is ever built.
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

// The deep chain is built with mkdirat and openat on descriptors, since its full path cannot be
// passed to a call. The scan still returns both ordinary files and reports one "cannot list" error
// instead of stopping.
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

// link.txt is listed under its link path with the target's 6 bytes. folderlink is entered and its
// files are listed under the link's path. "loop" leads back to the source and "same" to the folder
// already walked through folderlink (which sorts first), so neither is walked again and neither is
// an error. The dangling link and the pipe give one error each, in name order. Size: 4 + 6 + 6 + 1
// = 17.
TEST_F(ScanTest, LinksAreFollowedOnceAndOddEntriesAreNamedInTheErrors) {
    writeFile(dir / "outside/target.txt", "target");
    writeFile(dir / "outside/inner/deep.txt", "deep");
    const std::string root = dir / "src";
    writeFile(root + "/real.txt", "r");
    std::filesystem::create_symlink(dir / "outside/target.txt", root + "/link.txt");
    std::filesystem::create_directory_symlink(dir / "outside", root + "/folderlink");
    std::filesystem::create_directory_symlink(root, root + "/loop");         // back to the source
    std::filesystem::create_directory_symlink(dir / "outside", root + "/same");  // a folder walked already
    std::filesystem::create_symlink(dir / "nowhere", root + "/dangling");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

    PathScan::FolderInfo info = PathScan::scan(root);
    EXPECT_EQ(info.files, (std::vector<std::string>{root + "/folderlink/inner/deep.txt", root + "/folderlink/target.txt",
                                                    root + "/link.txt", root + "/real.txt"}));
    EXPECT_EQ(info.size, 4u + 6u + 6u + 1u);
    ASSERT_EQ(info.errors.size(), 2u) << ::testing::PrintToString(info.errors);
    EXPECT_EQ(info.errors[0], "a link to nothing: " + root + "/dangling");
    EXPECT_NE(info.errors[1].find(root + "/pipe"), std::string::npos) << info.errors[1];

    // Without recursion a linked folder is left alone like any folder.
    PathScan::recursive = false;
    // link.txt still counts as a file, while folderlink, being a folder, is not entered.
    EXPECT_EQ(PathScan::scan(root).files, (std::vector<std::string>{root + "/link.txt", root + "/real.txt"}));
}

// A socket file at path, as a program listening there leaves it.
void makeSocket(const std::string& path) {
    // Binding creates the socket file; closing the descriptor leaves that file in place.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and the path is shorter than sun_path, so the copied path ends
    // with a zero byte.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// What the user's own filters leave out is no loss: a pipe, a socket, a link
// to nothing or a link loop that they match is not named. A link loop is
// called one.
TEST_F(ScanTest, OddEntriesAreNamedUnlessTheFiltersLeaveThemOut) {
    const std::string root = dir / "src";
    writeFile(root + "/keep.txt", "k");
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    makeSocket(root + "/sock");
    std::filesystem::create_symlink(dir / "nowhere", root + "/gone");
    // A relative link to its own name inside src, so resolving it goes round in a loop.
    std::filesystem::create_symlink("loop", root + "/loop");
    const std::vector<std::string> all = {"a link to nothing: " + root + "/gone", "a link that loops: " + root + "/loop",
                                          "neither a file nor a folder: " + root + "/pipe",
                                          "neither a file nor a folder: " + root + "/sock"};
    struct Case {
        std::vector<std::string> include, exclude, errors;
    };
    // Each row holds the include patterns, the exclude patterns and the errors expected. With
    // "*.txt" included, no odd entry matches, so none is named. In the last row "gone" is included
    // but also excluded and "pipe" is not included, so only the loop and the socket are named.
    const Case cases[] = {
        {{}, {}, all},
        {{}, {"*/pipe", "*/sock", "*/gone", "*/loop"}, {}},
        {{"*.txt"}, {}, {}},
        {{}, {"*/pipe", "*/sock"}, {all[0], all[1]}},
        {{"*/loop", "*/sock", "*/gone"}, {"*/gone"}, {all[1], all[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.include) + " " + ::testing::PrintToString(c.exclude));
        PathScan::includePatterns = c.include;
        PathScan::excludePatterns = c.exclude;
        PathScan::FolderInfo info = PathScan::scan(root);
        EXPECT_EQ(info.errors, c.errors);
        // Odd entries are named, but they never mark the scan partial.
        EXPECT_FALSE(info.partial);
    }
}

// A file that vanishes or loses its rights between the filter's look and the
// walk's second look leaves only itself out: the rest of its folder, and the
// folders after it, are still taken.
TEST_F(ScanTest, FileLostBeforeTheWalksSecondLookLeavesOnlyItselfOut) {
    const std::string root = dir / "src";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d/e.txt"}) writeFile(root + "/" + name, name);
    {
        // The second look is the second stat only where the listing tells
        // files from folders, as the usual file systems do.
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(root.c_str()), ::closedir);
        // If any entry's type is unknown, the walk examines entries in another way and the counted
        // looks would differ, so the test is skipped.
        for (dirent* e; (e = ::readdir(listing.get()));)
            if (e->d_type == DT_UNKNOWN) GTEST_SKIP() << "the file system does not give entry types";
    }
    const std::string lost = root + "/b.txt";
    struct Case {
        int error;
        std::vector<std::string> errors;
    };
    // A file that vanished (ENOENT) leaves no error, while one that lost its rights (EACCES) is
    // named with "cannot read".
    for (const Case& c : {Case{ENOENT, {}}, Case{EACCES, {"cannot read " + lost + ": Permission denied"}}}) {
        SCOPED_TRACE(c.error);
        testsupport::FileCallLog log;
        int looks = 0;
        // The predicate lets the first stat of b.txt through and makes every later one fail with
        // c.error; looks counts the calls on that file.
        log.failStats([&](const std::string& path) { return path == lost && ++looks >= 2; }, c.error);
        PathScan::FolderInfo info = PathScan::scan(root);
        EXPECT_EQ(looks, 2) << "the filter's look, then the walk's";
        EXPECT_EQ(info.files, (std::vector<std::string>{root + "/a.txt", root + "/c.txt", root + "/d/e.txt"}));
        EXPECT_EQ(info.errors, c.errors);
        // partial follows the errors: set only when something could not be read.
        EXPECT_EQ(info.partial, !c.errors.empty()) << "a vanished file had nothing left to read";
    }
}

// "again" points at "a" itself and "up" at the source. Both are already on the walk, so neither is
// entered again and neither counts as an error.
TEST_F(ScanTest, ALinkLoopIsWalkedOnce) {
    const std::string root = dir / "src";
    writeFile(root + "/a/file.txt", "a");
    std::filesystem::create_directory_symlink(root + "/a", root + "/a/again");
    std::filesystem::create_directory_symlink(root, root + "/a/up");
    PathScan::FolderInfo info = PathScan::scan(root);
    EXPECT_EQ(info.files, (std::vector<std::string>{root + "/a/file.txt"}));
    EXPECT_TRUE(info.errors.empty());
}

// Status-change time in UTC ticks.
std::int64_t ctimeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // st_ctim is converted to UTC ticks through Ticks::fromTimespec.
    return tarlo::time::Ticks::fromTimespec(st.st_ctim);
}

TEST_F(ScanTest, AFileCopiedInWithAnOldModificationTimeCountsAsChanged) {
    namespace Ticks = tarlo::time::Ticks;
    const std::int64_t longAgo = Ticks::nowUtc() - 86400 * Ticks::perSecond;
    writeFile(dir / "src/untouched.txt", "o");
    setMtime(dir / "src/untouched.txt", longAgo);
    // The record: just after everything the folder held was last changed.
    const std::int64_t recordUtc = ctimeOf(dir / "src/untouched.txt") + 1;

    writeFile(dir / "elsewhere/copied.txt", "c");
    setMtime(dir / "elsewhere/copied.txt", longAgo);
    // Moved in as "cp -a" or "mv" leave it: the modification time stays old;
    // the status-change time is when it arrived (the file clock is coarse:
    // touch its status until that is after the record).
    std::filesystem::rename(dir / "elsewhere/copied.txt", dir / "src/copied.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A chmod to the same mode still moves the status-change time forward. The loop repeats it
    // until the coarse clock passes recordUtc, failing after 10 seconds.
    while (ctimeOf(dir / "src/copied.txt") < recordUtc) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        ASSERT_EQ(chmod((dir / "src/copied.txt").c_str(), 0644), 0);
    }

    PathScan::changedSince = recordUtc;
    PathScan::FolderInfo info = PathScan::scan(dir / "src");
    EXPECT_EQ(info.files, (std::vector<std::string>{dir / "src/copied.txt"}));
}

// For a folder, accept returns true without touching the disk. For a file it looks at the file
// first, so a missing file throws system_error even when "*" would exclude it.
TEST_F(ScanTest, AcceptTakesFoldersWithoutLookingAndFailsOnVanishedFiles) {
    EXPECT_TRUE(PathScan::accept(dir / "no-such-folder", true));
    EXPECT_THROW(PathScan::accept(dir / "no-such-file", false), std::system_error);
    PathScan::excludePatterns = {"*"};
    // The size is queried before the patterns, so even an excluded file that
    // vanished is an error.
    EXPECT_THROW(PathScan::accept(dir / "no-such-file", false), std::system_error);
}

// list leaves out hidden names and returns the entries in name order, each flagged as folder or
// not. A missing folder throws instead of giving an empty list.
TEST_F(ScanTest, ListGivesFilesAndFoldersAndRaisesOnMissingFolder) {
    writeFile(dir / "f", "");
    writeFile(dir / "d/x", "");
    writeFile(dir / ".h", "");
    std::vector<PathScan::Entry> entries = PathScan::list(dir.str());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "d");
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[1].name, "f");
    EXPECT_FALSE(entries[1].isFolder);
    EXPECT_THROW(PathScan::list(dir / "missing"), std::system_error);
}

// A "/" is added only when the folder does not already end with one, so the root gives "/b", not
// "//b".
TEST(JoinTest, OneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(PathScan::join("/a", "b"), "/a/b");
    EXPECT_EQ(PathScan::join("/a/", "b"), "/a/b");
    EXPECT_EQ(PathScan::join("/", "b"), "/b");
}

}  // namespace

// The loop runs 50 times so that many different clock alignments are tried. Each write holds the
// attempt number, so every write is a real change.
TEST_F(ScanTest, ChangesJustAfterAScanBeganAreDatedFromItsMomentOnAndThoseBeforeItBefore) {
    // The kernel dates files by its coarse clock: a scan moment read from the
    // precise one is often later than a change made right after it, and one
    // read from the coarse clock alone often equals a change made just before.
    for (int i = 0; i < 50; ++i) {
        writeFile(dir / "src/before.txt", std::to_string(i));
        const PathScan::FolderInfo info = PathScan::scan(dir / "src");
        writeFile(dir / "src/after.txt", std::to_string(i));
        ASSERT_LT(ctimeOf(dir / "src/before.txt"), info.scannedAt) << "attempt " << i;
        ASSERT_GE(ctimeOf(dir / "src/after.txt"), info.scannedAt) << "attempt " << i;
    }
}

// Includes pairs that naive joining would confuse: "*.doc|*.xls" against two patterns, "1,x"
// against "1" and "x", one empty pattern against two, and a trailing blank on the folder. Every
// pair must differ.
TEST(ScopeTextTest, EveryDifferenceInFolderSwitchOrPatternsGivesAnotherText) {
    using Patterns = std::vector<std::string>;
    const std::vector<std::string> scopes = {
        PathScan::scopeOf("/a/Docs", false, {}, {}),
        PathScan::scopeOf("/b/Docs", false, {}, {}),
        PathScan::scopeOf("/a/Docs", true, {}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"*.doc"}, {}),
        PathScan::scopeOf("/a/Docs", false, {}, Patterns{"*.doc"}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"*.doc|*.xls"}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"*.doc", "*.xls"}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{""}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"", ""}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"1,x"}, {}),
        PathScan::scopeOf("/a/Docs", false, Patterns{"1", "x"}, {}),
        PathScan::scopeOf("/a/Docs ", false, {}, {}),
    };
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        // The settings file trims blanks at the ends of a value.
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(scopes[i].front())) ||
                     std::isspace(static_cast<unsigned char>(scopes[i].back())))
            << scopes[i];
        // Every pair is compared, and on failure both indexes are printed.
        for (std::size_t j = i + 1; j < scopes.size(); ++j) EXPECT_NE(scopes[i], scopes[j]) << i << " " << j;
    }
    // One folder under two spellings is one scope.
    EXPECT_EQ(PathScan::scopeOf("/a//Docs/", true, {}, {}), PathScan::scopeOf("/a/Docs", true, {}, {}));
}
