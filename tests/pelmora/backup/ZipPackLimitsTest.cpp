// Packing within bounded memory whatever the folder holds, and what packing
// does with files that change under it or that ZIP's fields cannot hold.
#include "pelmora/backup/Zip.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "support/MemoryLimit.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ZipFixture.h"

namespace ziptest {

using platform::ziparchive::ZipMember;

namespace {

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string sha256(const std::string& path) {
    auto r = testsupport::run({"sha256sum", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output.substr(0, 64);
}

// Joins a set of pieces with Python's zipfile, a member at a time in small
// reads (it checks each CRC-32), and gives the SHA-256 of the joined bytes.
std::string joinedSha256(const std::vector<std::string>& pieces) {
    const std::string script =
        "import sys, zipfile, hashlib\n"
        "h = hashlib.sha256()\n"
        "for p in sys.argv[1:]:\n"
        "    with zipfile.ZipFile(p) as z:\n"
        "        assert len(z.namelist()) == 1, p\n"
        "        assert z.comment == str(len(sys.argv) - 1).encode(), p\n"
        "        with z.open(z.namelist()[0]) as f:\n"
        "            for b in iter(lambda: f.read(1 << 20), b''):\n"
        "                h.update(b)\n"
        "print(h.hexdigest())\n";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), pieces.begin(), pieces.end());
    auto r = testsupport::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output.substr(0, 64);
}

class ZipPackLimitsTest : public PackingTest {
protected:
    void SetUp() override {
        PackingTest::SetUp();
        fs::create_directories(dir / "src");
    }
    void TearDown() override { ZipArchive::setThreadCount(0); }
};

}  // namespace

// A file several times larger than all the memory the process may have is
// packed (cut, with a small size limit) and comes back byte for byte.
TEST_F(ZipPackLimitsTest, FileManyTimesTheAllowedMemoryIsCutAndRestored) {
    const std::uint64_t extra = std::uint64_t{96} << 20;
    const std::uint64_t allowed = testsupport::addressSpace() + extra;
    // Sparse: zeros, with random blocks now and then, so it is quick to read
    // and to deflate yet still cut into several pieces.
    const std::uint64_t size = (allowed * 4 + (1u << 20)) & ~std::uint64_t{0xFFFFF};
    const std::string big = dir / "src/disk.img";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        unsigned seed = 1;
        for (std::uint64_t at = 0; at + 65536 <= size; at += std::uint64_t{16} << 20) {
            const std::string block = randomBytes(65536, seed++);
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
        }
        ::close(fd);
    }
    const std::string small = dir / "src/note.txt";
    writeFile(small, "a note beside it");
    const std::uint64_t limit = std::uint64_t{1} << 20;

    const std::string packed = testsupport::underMemoryLimit(extra, [&] {
        ZipArchive::setThreadCount(3);
        Zip::pack(day + "/Docs.rar", {big, small}, limit);
        return std::string("packed");
    });
    ASSERT_EQ(packed, "packed") << "a file of " << size << " bytes, " << allowed << " bytes of memory allowed";

    std::vector<std::string> pieces;
    for (const std::string& name : listing(day))
        if (name.starts_with("disk.img-") && name.ends_with(".rar")) pieces.push_back(day + "/" + name);
    ASSERT_GE(pieces.size(), 3u) << ::testing::PrintToString(listing(day));
    EXPECT_TRUE(fs::exists(day + "/Docs-000.rar")) << ::testing::PrintToString(listing(day));
    const std::string original = sha256(big);
    EXPECT_EQ(joinedSha256(pieces), original);

    // The program's own join, within the same allowance.
    const std::string joined = testsupport::underMemoryLimit(extra, [&] {
        Zip::extract(pieces.back(), target);
        return std::string("joined");
    });
    ASSERT_EQ(joined, "joined");
    EXPECT_EQ(fs::file_size(target + "/disk.img"), size);
    EXPECT_EQ(sha256(target + "/disk.img"), original);
    Zip::extract(day + "/Docs-000.rar", target);
    EXPECT_EQ(readFile(target + small), "a note beside it");
}

// The compressed data waiting in the day folder stays within the largest
// file the destination takes (on FAT 4 GiB - 1; here the process's own file
// size limit stands for it, with a small archive size limit).
TEST_F(ZipPackLimitsTest, TemporaryDataStaysWithinTheDestinationsFileSizeLimit) {
    // 40 files of a volume each and one cut into pieces: over 200 KB of
    // compressed data with one thread, against files of at most 32 KiB.
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir / ("src/f" + std::to_string(i)));
        writeFile(files.back(), randomBytes(3000, 100 + i));
    }
    files.push_back(dir / "src/big.bin");
    writeFile(files.back(), randomBytes(100000, 99));

    const std::string packed = testsupport::underFileSizeLimit(32 << 10, [&] {
        ZipArchive::setThreadCount(1);
        Zip::pack(day + "/Docs.rar", files, 4000);
        return std::string("packed");
    });
    ASSERT_EQ(packed, "packed");
    for (const std::string& name : listing(day))
        if (name.ends_with(".rar")) Zip::extract(day + "/" + name, target);
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        EXPECT_TRUE(readFile(target + files[i]) == randomBytes(3000, 100 + static_cast<unsigned>(i))) << files[i];
    EXPECT_TRUE(readFile(target + "/big.bin") == randomBytes(100000, 99));
}

// The pieces of a cut file are read after the whole file was compressed: a
// file that changed meanwhile ends the packing, naming it, and leaves no piece.
TEST_F(ZipPackLimitsTest, FileChangedBetweenItsReadsIsNeverCutFromTwoVersions) {
    const std::string path = dir / "src/video.avi";
    const std::string first = randomBytes(30000, 1);
    const struct {
        const char* what;
        std::string now;  // the file's content when its pieces are read
        bool fails;
    } cases[] = {
        {"unchanged", first, false},
        {"same size, other bytes", first.substr(0, 20000) + randomBytes(10000, 2), true},
        {"shorter", first.substr(0, 25000), true},
        {"grown at the end", first + "more", false},  // the pieces hold what was compressed
    };
    for (const auto& c : cases) {
        fs::remove_all(day);
        fs::create_directories(day);
        writeFile(path, first);
        ZipArchive whole;
        whole.addFile(path, path, first.size());
        ZipArchive* self = &whole;
        ZipArchive::compressAll(&self, 1);
        const ZipMember& member = whole.members().at(path);
        writeFile(path, c.now);
        try {
            Zip::packSplitMember(day + "/Docs.rar", member, 10000);
            EXPECT_FALSE(c.fails) << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.fails) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.what << ": " << e.what();
        }
        if (c.fails) {
            EXPECT_TRUE(listing(day).empty()) << c.what << ::testing::PrintToString(listing(day));
            continue;
        }
        Zip::extract(day + "/video.avi-000.rar", target);
        EXPECT_TRUE(readFile(target + "/video.avi") == first) << c.what;
    }
}

// A file over 4 GiB is cut like any other: its pieces come from ranges of it
// at 64-bit offsets, and join back to the same bytes.
TEST_F(ZipPackLimitsTest, FileOver4GiBIsCutAndItsPiecesJoinToTheSameBytes) {
    const std::uint64_t size = (std::uint64_t{4} << 30) + 65536 * 3;
    const std::string big = dir / "src/huge.img";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        unsigned seed = 1;
        // Random blocks throughout, the last one past the 4 GiB mark.
        for (std::uint64_t at = 0; at + 65536 <= size; at += std::uint64_t{64} << 20) {
            const std::string block = randomBytes(65536, seed++);
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
        }
        const std::string tail = randomBytes(65536, 999);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - 65536)), 65536);
        ::close(fd);
    }
    const std::string packed = testsupport::underMemoryLimit(std::uint64_t{96} << 20, [&] {
        ZipArchive::setThreadCount(2);
        Zip::pack(day + "/Docs.rar", {big}, std::uint64_t{1} << 20);
        return std::string("packed");
    });
    ASSERT_EQ(packed, "packed");
    std::vector<std::string> pieces;
    for (const std::string& name : listing(day))
        if (name.ends_with(".rar")) pieces.push_back(day + "/" + name);
    ASSERT_GE(pieces.size(), 4u) << ::testing::PrintToString(listing(day));
    EXPECT_EQ(fs::path(pieces.front()).filename(), "huge.img-000.rar");
    EXPECT_EQ(joinedSha256(pieces), sha256(big));
}

// ZIP's member count is 16 bits wide: a folder of exactly 65535 files still
// fits one archive (one more goes into volumes). Empty files keep it quick.
TEST_F(ZipPackLimitsTest, FolderOfExactly65535FilesIsOneArchive) {
    constexpr std::size_t count = 65535;
    std::vector<std::string> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        files.push_back(dir / ("src/" + std::to_string(i)));
        const int fd = ::open(files.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << files.back();
        ::close(fd);
    }
    Zip::pack(day + "/Many.rar", files);
    std::vector<std::string> shown;
    for (const std::string& name : listing(day))
        if (name[0] != '.') shown.push_back(name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Many.rar", "Many.txt"}));
    ASSERT_TRUE(fs::exists(day + "/Many.rar"));
    EXPECT_EQ(ZipArchive::openFile(day + "/Many.rar").size(), count);
    EXPECT_EQ(readFile(day + "/Many.txt").substr(0, 18), "file count:\t65535\r");
}

}  // namespace ziptest

namespace ziptest {
namespace {

// Makes ZIP's largest expanded member small for one test.
struct MemberBytes {
    std::uint64_t saved = Zip::bounds.memberBytes;
    explicit MemberBytes(std::uint64_t n) { Zip::bounds.memberBytes = n; }
    ~MemberBytes() { Zip::bounds.memberBytes = saved; }
};

// A set of pieces concatenated by Info-ZIP: `unzip -p` of each, in order,
// into `out`.
void unzipConcatenated(const std::vector<std::string>& pieces, const std::string& out) {
    std::vector<std::string> argv{"sh", "-c", "set -e; out=$1; shift; : > \"$out\"; for p; do unzip -p \"$p\" >> \"$out\"; done",
                                  "sh", out};
    argv.insert(argv.end(), pieces.begin(), pieces.end());
    auto r = testsupport::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace

// A file whose expanded size ZIP's 32-bit fields cannot hold in one member is
// cut like a file too large for one mail, however small it compresses: each
// piece expands to at most the largest member, and the rest of the folder is
// packed beside it. (The largest member is made small here; the real one is
// 4 GiB - 2 bytes.)
TEST_F(ZipPackLimitsTest, FileLargerThanAMemberMayExpandIsCutByItsExpandedSize) {
    const std::uint64_t largest = 1000;
    MemberBytes seam(largest);
    const struct {
        std::size_t size;
        std::vector<std::size_t> pieces;  // expanded sizes; none: not cut
    } cases[] = {
        {1000, {}},
        {1001, {500, 501}},
        {2500, {833, 833, 834}},
        {3000, {1000, 1000, 1000}},
    };
    const std::string image = dir / "src/disk.img", notes = dir / "src/notes.txt", conf = dir / "src/vm.conf";
    auto shown = [&] {  // without a packing's hidden set file
        std::vector<std::string> names = listing(day);
        std::erase_if(names, [](const std::string& n) { return n[0] == '.'; });
        return names;
    };
    writeFile(notes, "notes");
    writeFile(conf, "memory=4G");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove_all(day);
        fs::create_directories(day);
        // Mostly zeros: it compresses to far less than the size limit.
        const std::string content = randomBytes(40, static_cast<unsigned>(c.size)) + std::string(c.size - 40, '\0');
        writeFile(image, content);
        EXPECT_TRUE(Zip::pack(day + "/Disks.rar", {image, notes, conf}).empty());
        if (c.pieces.empty()) {
            EXPECT_EQ(shown(), (std::vector<std::string>{"Disks.rar", "Disks.txt"}));
            EXPECT_EQ(ZipArchive::openFile(day + "/Disks.rar").size(), 3u);
            continue;
        }
        std::vector<std::string> expected{"Disks-000.rar", "Disks-000.txt"}, pieces;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const std::string name = "disk.img-00" + std::to_string(i);
            expected.insert(expected.end(), {name + ".rar", name + ".txt"});
            pieces.push_back(day + "/" + name + ".rar");
        }
        ASSERT_EQ(shown(), expected);
        const ZipArchive rest = ZipArchive::openFile(day + "/Disks-000.rar");
        EXPECT_EQ(rest.size(), 2u);
        EXPECT_TRUE(rest.members().count(notes) && rest.members().count(conf));
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const ZipArchive piece = ZipArchive::openFile(pieces[i]);
            EXPECT_EQ(piece.comment(), std::to_string(pieces.size()));
            EXPECT_EQ(piece.members().at(image).size, c.pieces[i]) << pieces[i];
        }
        unzipConcatenated(pieces, dir / "unzipped");
        EXPECT_TRUE(readFile(dir / "unzipped") == content) << "Info-ZIP's pieces one after the other";
        EXPECT_EQ(joinedSha256(pieces), sha256(image));
        fs::remove_all(target);
        fs::create_directories(target);
        Zip::extract(pieces.back(), target);
        EXPECT_TRUE(readFile(target + "/disk.img") == content) << "the program's own join";
    }
}

// Both limits at once: a file is cut into as many pieces as the stricter of
// them asks for.
TEST_F(ZipPackLimitsTest, CutTakesAsManyPiecesAsTheStricterLimitAsks) {
    MemberBytes seam(4000);
    const std::string path = dir / "src/mixed.bin";
    const std::string content = randomBytes(9000, 5) + std::string(9000, '\0');  // compresses to about 9 KB
    writeFile(path, content);
    for (const auto& [limit, parts] : std::vector<std::pair<std::uint64_t, std::size_t>>{{100000, 5}, {1000, 10}}) {
        SCOPED_TRACE(limit);
        fs::remove_all(day);
        fs::create_directories(day);
        Zip::pack(day + "/Docs.rar", {path}, limit);
        std::vector<std::string> pieces;
        for (const std::string& name : listing(day))
            if (name.ends_with(".rar")) pieces.push_back(day + "/" + name);
        ASSERT_EQ(pieces.size(), parts) << ::testing::PrintToString(listing(day));
        for (const std::string& p : pieces) EXPECT_LE(ZipArchive::openFile(p).members().at(path).size, 4000u) << p;
        unzipConcatenated(pieces, dir / "unzipped");
        EXPECT_TRUE(readFile(dir / "unzipped") == content);
    }
}

// A file that changed since it was compressed whole is cut again from a copy
// of it, into as many pieces as the copy's own compressed size asks for: one
// more than the limit goes into it, so no piece is over the limit.
TEST_F(ZipPackLimitsTest, FileChangedBeforeItsCutIsCutAgainWithEveryPieceWithinTheLimit) {
    const std::uint64_t limit = std::uint64_t{1} << 20;
    const std::string path = dir / "src/disk.img";
    // First a little over the limit (two pieces), then three times the limit
    // and some: its compressed size lies just over a multiple of the limit.
    const std::string before = randomBytes(limit + 1000, 3), after = randomBytes(3 * limit + 1000, 4);
    writeFile(path, before);
    ZipArchive whole;
    whole.setSpool(std::make_shared<platform::ziparchive::Spool>(day), limit);  // as packing has
    whole.addFile(path, path, before.size());
    ZipArchive* self = &whole;
    ZipArchive::compressAll(&self, 1);
    writeFile(path, after);

    Zip::packSplitMember(day + "/Docs.rar", whole.members().at(path), limit);
    std::vector<std::string> pieces;
    for (const std::string& name : listing(day))
        if (name.ends_with(".rar")) pieces.push_back(day + "/" + name);
    ASSERT_EQ(pieces.size(), 4u) << ::testing::PrintToString(listing(day));
    for (const std::string& p : pieces) {
        const ZipArchive piece = ZipArchive::openFile(p);
        EXPECT_EQ(piece.comment(), "4");
        EXPECT_LE(piece.members().at(path).compressedSize, limit) << p;
    }
    Zip::extract(pieces.front(), target);
    EXPECT_TRUE(readFile(target + "/disk.img") == after);
}

}  // namespace ziptest
