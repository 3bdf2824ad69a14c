/*
 * Checks ZipArchive as writer and reader: add, remove and take edit members kept in name order;
 * build lays out each member as a local header, name and data, then a central directory entry per
 * member and the end record; open reads such an image back. Tests check the records field by
 * field, the limits of the 16-bit fields, images that do not depend on the thread count, and
 * agreement with unzip and Python's zipfile in both directions.
 */
#include "platform/ziparchive/ZipArchive.h"

#include <gtest/gtest.h>
#include <thread>
#include <zlib.h>

#include "support/Subprocess.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace zip = platform::ziparchive;
using zip::ZipArchive;
using zip::ZipError;

namespace {

// Reads a little-endian 16-bit field, the byte order of every zip field; bytes 0x50 0x4B give
// 0x4B50. u32 joins two such halves, low first.
std::uint32_t u16(const std::string& s, std::size_t p) {
    return static_cast<unsigned char>(s[p]) | static_cast<unsigned char>(s[p + 1]) << 8;
}
std::uint32_t u32(const std::string& s, std::size_t p) { return u16(s, p) | u16(s, p + 2) << 16; }

using testsupport::randomBytes;

// Member names in the order members() yields them.
std::vector<std::string> names(const ZipArchive& a) {
    std::vector<std::string> out;
    for (const auto& e : a.members()) out.push_back(e.first);
    return out;
}

}  // namespace

TEST(ZipArchive, EmptyArchiveIsTheEndRecordAlone) {
    ZipArchive a;
    std::string image = a.build();
    // With no members the image is the 22-byte end record alone: its 4-byte signature and 18 zero
    // bytes for disk numbers, entry counts, directory size, directory offset and comment length.
    EXPECT_EQ(image, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipArchive, RecordsOfOneMemberFieldByField) {
    ZipArchive a;
    const std::string name = "C:\\a.txt";  // 8 bytes
    a.add(name, "hello hello hello");
    std::string img = a.build();
    const ZipArchive::Members& m = a.members();
    const auto& member = m.at(name);
    const std::uint32_t c = member.compressedSize;
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>("hello hello hello"), 17);
    // A 30-byte local header, the 8-byte name, c bytes of data, a 46-byte central entry with the
    // name again, then the 22-byte end record.
    ASSERT_EQ(img.size(), 30 + 8 + c + 46 + 8 + 22);

    // local header
    EXPECT_EQ(u32(img, 0), 0x04034b50u);
    // Version needed 20, no flags, method 8 (deflate), time and date 0; offsets 14, 18, 22, 26 and
    // 28 then hold the CRC-32, compressed and expanded sizes, name length and extra length.
    const std::uint32_t local[] = {20, 0, 8, 0, 0};  // version, flags, method, time, date
    for (int i = 0; i < 5; ++i) EXPECT_EQ(u16(img, 4 + 2 * i), local[i]) << "local field " << i;
    EXPECT_EQ(u32(img, 14), crc);
    EXPECT_EQ(u32(img, 18), c);
    EXPECT_EQ(u32(img, 22), 17u);
    EXPECT_EQ(u16(img, 26), 8u);
    EXPECT_EQ(u16(img, 28), 0u);
    EXPECT_EQ(img.substr(30, 8), name);
    EXPECT_EQ(img.substr(38, c), member.compressed);

    // central directory entry
    const std::size_t cd = 38 + c;
    EXPECT_EQ(u32(img, cd), 0x02014b50u);
    const std::uint32_t central[] = {20, 20, 0, 8, 0, 0};  // made by, needed, flags, method, time, date
    for (int i = 0; i < 6; ++i) EXPECT_EQ(u16(img, cd + 4 + 2 * i), central[i]) << "central field " << i;
    EXPECT_EQ(u32(img, cd + 16), crc);
    EXPECT_EQ(u32(img, cd + 20), c);
    EXPECT_EQ(u32(img, cd + 24), 17u);
    // The entry's name length at 28 is 8; extra length, comment length, starting disk and internal
    // attributes at 30 to 36 are all 0.
    for (std::size_t f : {28, 30, 32, 34, 36}) EXPECT_EQ(u16(img, cd + f), f == 28 ? 8u : 0u) << f;
    EXPECT_EQ(u32(img, cd + 38), 0u);  // external attributes
    EXPECT_EQ(u32(img, cd + 42), 0u);  // local header offset
    EXPECT_EQ(img.substr(cd + 46, 8), name);

    // end record
    const std::size_t end = cd + 54;
    // The end record follows the 54-byte entry: 1 entry on this disk and 1 in all, directory size
    // 54 at offset cd, no comment.
    EXPECT_EQ(u32(img, end), 0x06054b50u);
    EXPECT_EQ(u16(img, end + 4), 0u);
    EXPECT_EQ(u16(img, end + 6), 0u);
    EXPECT_EQ(u16(img, end + 8), 1u);
    EXPECT_EQ(u16(img, end + 10), 1u);
    EXPECT_EQ(u32(img, end + 12), 54u);
    EXPECT_EQ(u32(img, end + 16), cd);
    EXPECT_EQ(u16(img, end + 20), 0u);
}

TEST(ZipArchive, CommentFollowsTheEndRecord) {
    ZipArchive a;
    a.setComment("3");
    a.add("x", "data");
    std::string img = a.build();
    // With a one-byte comment the 2-byte comment length ends one byte before the image's end, so
    // it starts at size - 3.
    EXPECT_EQ(u16(img, img.size() - 3), 1u);
    EXPECT_EQ(img.back(), '3');
    EXPECT_EQ(ZipArchive::open(img, "t").comment(), "3");
}

TEST(ZipArchive, DirectoryReplacesRemovesAndEnumeratesInOneOrder) {
    ZipArchive a;
    a.add("b", "1");
    a.add("a", "2");
    a.add("c", "3");
    a.add("b", "4");  // replaces
    // Adding "b" again replaced it, so three members remain, listed by name and not in the order
    // added.
    EXPECT_EQ(names(a), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.expand("b"), "4");
    EXPECT_TRUE(a.remove("a"));
    EXPECT_FALSE(a.remove("a"));
    // take hands the member over with its data and removes it; take and expand throw ZipError for
    // an absent name, while remove returns false.
    zip::ZipMember taken = a.take("c");
    EXPECT_EQ(taken.data, "3");
    EXPECT_EQ(names(a), (std::vector<std::string>{"b"}));
    EXPECT_THROW(a.take("nope"), ZipError);
    EXPECT_THROW(a.expand("nope"), ZipError);

    // The image lays members out in the same order.
    ZipArchive order;
    for (const char* n : {"zz", "mm", "aa"}) order.add(n, n);
    std::string img = order.build();
    // Added as zz, mm, aa, the members appear in the image as aa, mm, zz.
    EXPECT_LT(img.find("aa"), img.find("mm"));
    EXPECT_LT(img.find("mm"), img.find("zz"));
}

TEST(ZipArchive, BuildRefusesWhatTheRecordsCannotHold) {
    ZipArchive longComment;
    longComment.setComment(std::string(65536, 'c'));
    // The comment length is a 16-bit field, so 65535 bytes is the most; with no members the image
    // is then 22 + 65535 bytes.
    EXPECT_THROW(longComment.build(), ZipError);
    longComment.setComment(std::string(65535, 'c'));
    EXPECT_EQ(longComment.build().size(), 22u + 65535u);

    ZipArchive badMethod;
    badMethod.add("x", "data", 12);
    // Method 12 is refused when building.
    EXPECT_THROW(badMethod.build(), ZipError);

    ZipArchive tooMany;  // the end record counts members in 16 bits
    for (int i = 0; i < 65536; ++i) tooMany.add(std::to_string(i), "");
    // 65536 members overflow the 16-bit entry counts; removing one leaves 65535, which builds.
    EXPECT_THROW(tooMany.build(), ZipError);
    tooMany.remove("0");
    EXPECT_NO_THROW(tooMany.build());

    ZipArchive longName;
    longName.add(std::string(65536, 'n'), "data");
    // A 65536-byte name overflows the 16-bit name length.
    EXPECT_THROW(longName.build(), ZipError);
}

TEST(ZipArchive, StoredAndDeflatedMembersRoundTrip) {
    ZipArchive a;
    a.add("stored", "stored bytes", 0);
    a.add("deflated", std::string(10000, 'z'));
    a.add("empty", "");
    ZipArchive b = ZipArchive::open(a.build(), "roundtrip");
    // Reopened, members list in name order, the stored one keeps method 0, and the empty member
    // expands to nothing.
    EXPECT_EQ(names(b), (std::vector<std::string>{"deflated", "empty", "stored"}));
    EXPECT_EQ(b.expand("stored"), "stored bytes");
    EXPECT_EQ(b.expand("deflated"), std::string(10000, 'z'));
    EXPECT_EQ(b.expand("empty"), "");
    EXPECT_EQ(b.members().at("stored").method, 0);
}

TEST(ZipArchive, MembersMoveFromAnOpenedArchiveIntoANewOne) {
    ZipArchive a;
    a.add("one", "first");
    a.add("two", "second");
    ZipArchive opened = ZipArchive::open(a.build(), "src");
    ZipArchive copy;
    copy.add(opened.take("two"));
    // A member taken from an opened archive carries its data; an entry read through members() does
    // not, so adding it throws.
    EXPECT_THROW(copy.add(opened.members().at("one")), ZipError);  // an entry without its data
    ZipArchive again = ZipArchive::open(copy.build(), "copy");
    EXPECT_EQ(again.expand("two"), "second");
}

TEST(ZipArchive, SameImageWhateverTheThreadCount) {
    ZipArchive a, b;
    for (int i = 0; i < 60; ++i) {
        std::string data = i % 2 ? randomBytes(1000 + i * 1500, i) : std::string(20000 + i * 999, char('a' + i % 26));
        a.add("file" + std::to_string(i), data);
        b.add("file" + std::to_string(i), data);
    }
    ZipArchive::setThreadCount(1);
    std::string one = a.build();
    ZipArchive::setThreadCount(8);
    std::string eight = b.build();
    // A count of 0 goes back to the default, which threadCount reports as the hardware
    // concurrency, at least 1.
    ZipArchive::setThreadCount(0);
    // One thread and eight threads give identical images.
    EXPECT_EQ(one, eight);
    EXPECT_EQ(ZipArchive::threadCount(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ZipArchive, ImagesPassInfoZipAndPython) {
    testsupport::TempDir dir;
    ZipArchive a;
    a.add("docs/readme.txt", "read me\n");
    a.add("docs/big.bin", randomBytes(300000, 7));
    a.add("docs/stored.txt", "as is", 0);
    a.add("empty.txt", "");
    const std::string path = dir / "a.zip";
    testsupport::writeFile(path, a.build());

    // unzip -t checks every member's CRC-32; Python's zipfile checks again and lists the names;
    // then unzip extracts, and the big member must equal what expand gives.
    auto t = testsupport::run({"unzip", "-t", path});
    EXPECT_EQ(t.exitCode, 0) << t.output;
    EXPECT_NE(t.output.find("No errors detected"), std::string::npos) << t.output;

    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(sorted(z.namelist()))\n"
        "print(z.read('docs/readme.txt').decode())\n";
    auto py = testsupport::run({"/usr/bin/python3", "-c", script, path});
    EXPECT_EQ(py.exitCode, 0) << py.output;
    EXPECT_NE(py.output.find("['docs/big.bin', 'docs/readme.txt', 'docs/stored.txt', 'empty.txt']"),
              std::string::npos)
        << py.output;

    auto x = testsupport::run({"unzip", "-q", "-d", dir / "out", path});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    EXPECT_EQ(testsupport::readFile(dir / "out/docs/big.bin"), a.expand("docs/big.bin"));
}

TEST(ZipArchive, OpensArchivesMadeByInfoZip) {
    testsupport::TempDir dir;
    const std::string big = randomBytes(100000, 3) + std::string(100000, 'q');
    testsupport::writeFile(dir / "src/sub/big.bin", big);
    testsupport::writeFile(dir / "src/small.txt", "small\n");
    testsupport::writeFile(dir / "src/empty", "");
    // zip -r makes the archive here, including a folder entry "src/sub/" that expands to nothing.
    auto z = testsupport::run({"sh", "-c", "cd '" + dir.str() + "' && zip -q -r out.zip src"});
    ASSERT_EQ(z.exitCode, 0) << z.output;

    ZipArchive a = ZipArchive::open(testsupport::readFile(dir / "out.zip"), "out.zip");
    EXPECT_EQ(a.comment(), "");
    EXPECT_EQ(a.expand("src/sub/big.bin"), big);
    EXPECT_EQ(a.expand("src/small.txt"), "small\n");
    EXPECT_EQ(a.expand("src/empty"), "");
    EXPECT_EQ(a.expand("src/sub/"), "");  // folder entry
}
