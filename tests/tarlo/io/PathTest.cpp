/*
 * Runs Path::remove on real files in a temporary folder. It removes a file or a whole tree and
 * gives true, and gives false for a missing or empty path. Text that is not valid UTF-8 is refused
 * with nothing deleted. Several paths can be separated by NUL characters, and links are removed
 * without being followed. An unreadable child folder gives false; that case runs in a process of
 * an ordinary user, since root can read a folder of mode 0.
 */
#include "tarlo/io/Path.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "support/OrdinaryUser.h"

namespace fs = std::filesystem;
namespace Path = tarlo::io::Path;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(PathRemove, FileAndWholeTree) {
    TempDir tmp;
    writeFile(tmp / "file.txt", "x");
    writeFile(tmp / "tree/a/b/deep.txt", "x");
    writeFile(tmp / "tree/.hidden", "x");
    fs::create_directories(tmp / "tree/empty");
    EXPECT_TRUE(Path::remove(tmp / "file.txt"));
    EXPECT_FALSE(fs::exists(tmp / "file.txt"));
    // A trailing slash still removes the folder itself, and the temporary folder around it stays.
    EXPECT_TRUE(Path::remove(tmp / "tree/"));
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(PathRemove, MissingAndEmptyGiveFalse) {
    TempDir tmp;
    EXPECT_FALSE(Path::remove(tmp / "missing"));
    // A lone NUL character names no path and, like the empty string, gives false.
    EXPECT_FALSE(Path::remove(""));
    EXPECT_FALSE(Path::remove(std::string(1, '\0')));
}

TEST(PathRemove, TextThatIsNotUtf8GivesFalseAndDeletesNothing) {
    TempDir tmp;
    writeFile(tmp / "keep", "k");
    // Each entry holds bytes that are not valid UTF-8, in a lone path, in the last path of a list
    // or inside a path. The third entry names "keep" first, so its survival shows that the whole
    // list is checked before anything is deleted.
    for (const std::string& bad : {std::string("\xFF"), tmp / "bad\xC3", tmp / "keep" + '\0' + "\xE2\x82",
                                   tmp / "\xC0\xAF..\xC0\xAFkeep"}) {
        bool removed = true;
        EXPECT_NO_THROW(removed = Path::remove(bad));
        EXPECT_FALSE(removed);
    }
    EXPECT_TRUE(fs::exists(tmp / "keep"));  // no part of a refused list was deleted
}

TEST(PathRemove, NulSeparatedListAndTrailingNuls) {
    TempDir tmp;
    writeFile(tmp / "one", "1");
    writeFile(tmp / "two/x", "2");
    writeFile(tmp / "three", "3");
    // Two paths joined by one NUL: a file, and a folder with content inside it, both go.
    EXPECT_TRUE(Path::remove(tmp / "one" + '\0' + (tmp / "two")));
    EXPECT_FALSE(fs::exists(tmp / "one"));
    EXPECT_FALSE(fs::exists(tmp / "two"));
    EXPECT_TRUE(Path::remove(tmp / "three" + std::string(2, '\0')));  // passed unchanged
    EXPECT_FALSE(fs::exists(tmp / "three"));
}

TEST(PathRemove, NeverFollowsALinkOutOfTheTree) {
    TempDir tmp;
    writeFile(tmp / "outside/keep.txt", "keep");
    writeFile(tmp / "tree/inner.txt", "x");
    // Links to a folder, to a file and to nothing sit inside the tree. The links must go and their
    // targets must stay.
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/dirlink");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / "tree/filelink");
    fs::create_symlink(tmp / "nowhere", tmp / "tree/dangling");
    EXPECT_TRUE(Path::remove(tmp / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tree")));
    EXPECT_EQ(testsupport::readFile(tmp / "outside/keep.txt"), "keep");

    // The link itself named, with or without a trailing slash: only the link goes.
    fs::create_directory_symlink(tmp / "outside", tmp / "toplink");
    EXPECT_TRUE(Path::remove(tmp / "toplink/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "toplink")));
    EXPECT_TRUE(fs::exists(tmp / "outside/keep.txt"));
}

TEST(PathRemove, UnreadableChildStopsWithFalse) {
    TempDir tmp;
    const std::string tree = tmp / "tree";
    writeFile(tree + "/locked/secret.txt", "x");
    // Root reads every folder: the removal runs as an ordinary user.
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(tmp.str()));
    // Mode 0 makes the child folder unreadable and unsearchable to the ordinary user, so its
    // content cannot be listed or reached.
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0), 0);
    // The result crosses the process boundary as an exit code: 1 for true, 0 for false.
    auto r = testsupport::runAsOrdinaryUser([&] { return Path::remove(tree) ? 1 : 0; });
    ASSERT_TRUE(r.ran) << r.reason;
    EXPECT_EQ(r.exitCode, 0) << "a removal that left the locked folder must give false";
    // The mode is given back so that the survival check and the final cleanup can reach the file.
    chmod((tree + "/locked").c_str(), 0700);
    EXPECT_TRUE(fs::exists(tree + "/locked/secret.txt"));
    EXPECT_TRUE(Path::remove(tree));
    EXPECT_FALSE(fs::exists(tree));
}
