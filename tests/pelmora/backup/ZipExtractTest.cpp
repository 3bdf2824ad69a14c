// Restoring hostile or damaged archives: hand-made images that spell names
// oddly, hide NUL bytes, share data between members, lie about sizes, or
// pose as pieces of a set they do not belong to.
#include "pelmora/backup/Zip.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "support/HandMadeZip.h"
#include "support/MemoryLimit.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ZipFixture.h"

namespace ziptest {

namespace {

// Every regular file under a folder, by relative path, with its content.
std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = readFile(e.path().string());
    return out;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class ZipExtractTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    RecordingBackup backup;
    std::string target = dir / "restore";

    void SetUp() override { fs::create_directories(target); }
    void TearDown() override { ZipArchive::setThreadCount(0); }

    std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& members,
                          const std::string& name = "hostile.zip") {
        ZipArchive a;
        for (const auto& [member, data] : members) a.add(member, data);
        const std::string path = dir / name;
        writeFile(path, a.build());
        return path;
    }
};

}  // namespace

// One output path is one member, whatever the spelling and the thread count:
// the later entry of the enumeration wins, as for duplicate names.
TEST_F(ZipExtractTest, SpellingsOfOneFolderRestoreAlikeAtEveryThreadCount) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 40; ++i) {
        const std::string d = "docs" + std::to_string(i % 4);
        const std::string f = "f" + std::to_string(i);
        members.push_back({d + "/./" + f, "dot " + f});
        members.push_back({d + "//" + f, "empty " + f});
        members.push_back({"./" + d + "/" + f, "lead " + f});
        members.push_back({d + "/sub/./" + f, "sub " + f});
        members.push_back({d + "//sub//d" + std::to_string(i) + "/", ""});  // a folder entry
    }
    members.push_back({"a/./b", "first"});
    members.push_back({"a/b", "second"});
    members.push_back({"a//c", "third"});
    const std::string archive = archiveOf(members);

    std::map<std::string, std::string> expected = {{"a/b", "second"}, {"a/c", "third"}};
    for (int i = 0; i < 40; ++i) {
        const std::string d = "docs" + std::to_string(i % 4);
        const std::string f = "f" + std::to_string(i);
        expected[d + "/" + f] = "empty " + f;  // "docs0//f0" sorts after "./docs0/f0" and "docs0/./f0"
        expected[d + "/sub/" + f] = "sub " + f;
    }
    for (unsigned threads : {1u, 8u}) {
        ZipArchive::setThreadCount(threads);
        for (int run = 0; run < (threads > 1 ? 40 : 1); ++run) {
            fs::remove_all(target);
            fs::create_directories(target);
            Zip::extract(archive, target);
            auto got = tree(target);
            ASSERT_EQ(got, expected) << threads << " threads, run " << run;
            for (int i = 0; i < 40; ++i)
                ASSERT_TRUE(fs::is_directory(target + "/docs" + std::to_string(i % 4) + "/sub/d" + std::to_string(i)));
        }
    }
    EXPECT_TRUE(backup.errors.empty()) << backup.errors.front();
}

TEST_F(ZipExtractTest, NamesHoldingANulByteAreRefusedAndTheOthersWritten) {
    using namespace std::string_literals;
    const std::string archive = archiveOf({
        {"keep/a.txt", "kept"},
        {"keep/a.txt\0.exe"s, "one"},
        {"keep/a.txt\0.bat"s, "two"},
        {"keep/..\0x"s, "up"},
        {"\0"s, "nothing"},
        {"C:\\Data\\b\0"s, "drive"},
    });
    for (unsigned threads : {1u, 8u}) {
        ZipArchive::setThreadCount(threads);
        backup.errors.clear();
        fs::remove_all(target);
        fs::create_directories(target);
        Zip::extract(archive, target);
        EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"keep/a.txt", "kept"}}));
        ASSERT_EQ(backup.errors.size(), 1u);
        const std::string& error = backup.errors[0];
        EXPECT_NE(error.find(archive), std::string::npos) << error;
        for (const char* shown : {"keep/a.txt<NUL>.exe", "keep/a.txt<NUL>.bat", "keep/..<NUL>x", "C:\\Data\\b<NUL>"})
            EXPECT_NE(error.find(shown), std::string::npos) << shown << " in " << error;
        EXPECT_EQ(error.find('\0'), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "x"));
    }
    EXPECT_EQ(backup.statuses.back(), "Extract finished: " + archive);
}

TEST_F(ZipExtractTest, NamesLeadingOutsideAreListedWithTheArchive) {
    const std::string archive = archiveOf({{"../evil.txt", "x"}, {"fine.txt", "y"}});
    Zip::extract(archive, target);
    ASSERT_EQ(backup.errors.size(), 1u);
    EXPECT_NE(backup.errors[0].find(archive), std::string::npos) << backup.errors[0];
    EXPECT_NE(backup.errors[0].find("../evil.txt"), std::string::npos) << backup.errors[0];
    EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"fine.txt", "y"}}));
}

// A failed folder creation or write says which archive was being restored.
TEST_F(ZipExtractTest, WriteAndFolderFailuresNameTheArchive) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string member, output;
    };
    const Case cases[] = {
        {"a file where a folder must go", [&] { writeFile(target + "/docs", "file"); }, "docs/a.txt", target + "/docs"},
        {"a full folder where the file must go", [&] { writeFile(target + "/out.txt/inner", "x"); }, "out.txt",
         target + "/out.txt"},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 8u}) {
            ZipArchive::setThreadCount(threads);
            fs::remove_all(target);
            fs::create_directories(target);
            c.prepare();
            const std::string archive = archiveOf({{c.member, "data"}, {"zz-other.txt", "other"}});
            const std::string error = errorOf([&] { Zip::extract(archive, target); });
            EXPECT_NE(error.find(archive), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(c.output), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST_F(ZipExtractTest, MembersSharingBytesRefuseTheArchiveBeforeAnythingIsWritten) {
    using testsupport::localRecord;
    const std::string data = std::string(100000, 'z');
    ZipArchive one;
    one.add("x", data);
    const std::string built = one.build();
    const auto& m = ZipArchive::open(built, "t").members().at("x");
    const std::string record = built.substr(0, 30 + 1 + m.compressedSize);
    std::vector<testsupport::DirectoryEntry> entries;
    for (int i = 0; i < 50; ++i) entries.push_back({"copy" + std::to_string(i), 0});
    const std::string archive = dir / "overlap.zip";
    writeFile(archive, testsupport::withDirectory(record, entries));

    const std::string error = errorOf([&] { Zip::extract(archive, target); });
    EXPECT_NE(error.find(archive), std::string::npos) << error;
    EXPECT_NE(error.find("overlap"), std::string::npos) << error;
    EXPECT_TRUE(tree(target).empty());
    EXPECT_TRUE(backup.statuses.empty());
}

// --- one member that cannot be restored stops no other ----------------------

namespace {

enum class Fault { Write, Inflate, Crc };

// An archive of `count` members "k<i>-..." in that order, small and large
// (past the 1 MiB held back before a temporary file is made) in turn; the
// member at `bad` cannot be restored in the way `fault` says.
std::string faultyArchive(const std::string& path, int count, int bad, bool badIsLarge, Fault fault,
                          std::map<std::string, std::string>& intact, std::string& badName) {
    ZipArchive a;
    for (int i = 0; i < count; ++i) {
        const bool large = i == bad ? badIsLarge : i % 2 == 1;
        std::string name = "k" + std::to_string(i) + "-" + (large ? "large.bin" : "small.txt");
        if (i == bad && fault == Fault::Write) name = "k" + std::to_string(i) + "-" + std::string(300, 'n');
        const std::string bytes = large ? testsupport::randomBytes(1200000, 70u + static_cast<unsigned>(i))
                                        : "small " + std::to_string(i);
        a.add(name, bytes);
        if (i == bad)
            badName = name;
        else
            intact[name] = bytes;
    }
    std::string image = a.build();
    const std::size_t local = ZipArchive::open(image, path).members().at(badName).localOffset;
    const std::size_t entry = image.rfind(badName) - 46;  // the directory comes last
    if (fault == Fault::Inflate) image[local + 30 + badName.size()] = '\xff';  // an invalid block type
    if (fault == Fault::Crc)
        for (std::size_t at : {local + 14, entry + 16}) image[at] ^= 1;
    writeFile(path, image);
    return path;
}

}  // namespace

// Whatever the failure (a name too long to write, data that does not
// inflate, a CRC-32 mismatch), its place, its size and the threads, every
// other member is restored, then one error names the one that was not.
TEST_F(ZipExtractTest, AMemberThatCannotBeRestoredStopsNoOther) {
    const std::pair<Fault, const char*> faults[] = {
        {Fault::Write, "File name too long"}, {Fault::Inflate, "damaged"}, {Fault::Crc, "CRC-32 mismatch"}};
    constexpr int count = 7;
    for (const auto& [fault, why] : faults)
        for (int bad : {0, 3, count - 1})
            for (bool large : {false, true}) {
                std::map<std::string, std::string> intact;
                std::string badName;
                const std::string archive = faultyArchive(dir / "faulty.zip", count, bad, large, fault, intact, badName);
                for (unsigned threads : {1u, 8u})
                    for (int run = 0; run < (threads > 1 ? 5 : 1); ++run) {
                        SCOPED_TRACE(std::string(why) + ", member " + std::to_string(bad) + (large ? " large" : " small") +
                                     ", " + std::to_string(threads) + " threads, run " + std::to_string(run));
                        ZipArchive::setThreadCount(threads);
                        fs::remove_all(target);
                        fs::create_directories(target);
                        const std::string error = errorOf([&] { Zip::extract(archive, target); });
                        ASSERT_EQ(tree(target), intact);
                        EXPECT_EQ(error.rfind("1 of 7 members not restored from " + archive + ": " + badName + " (", 0), 0u)
                            << error;
                        EXPECT_NE(error.find(why), std::string::npos) << error;
                    }
            }
    EXPECT_TRUE(backup.statuses.empty()) << "no \"Extract finished\" after a failure";
}

// Many failures: the first few are named with why, the rest counted.
TEST_F(ZipExtractTest, ManyFailuresNameTheFirstFewAndCountTheRest) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 6; ++i) {
        members.push_back({"a" + std::to_string(i) + "-" + std::string(300, 'x'), "cannot"});
        members.push_back({"b" + std::to_string(i) + ".txt", "fine " + std::to_string(i)});
    }
    const std::string archive = archiveOf(members);
    ZipArchive::setThreadCount(8);
    const std::string error = errorOf([&] { Zip::extract(archive, target); });
    EXPECT_EQ(tree(target).size(), 6u);
    EXPECT_EQ(error.rfind("6 of 12 members not restored from " + archive + ": a0-", 0), 0u) << error;
    for (const char* named : {"a1-", "a2-"}) EXPECT_NE(error.find(named), std::string::npos) << error;
    EXPECT_EQ(error.find("a3-"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("; and 3 more")) << error;
}

// A name in a code page with its UTF-8 form in Info-ZIP's Unicode Path field
// restores under the UTF-8 form while the field was made from that name.
TEST_F(ZipExtractTest, UnicodePathFieldGivesTheNameItWasMadeFrom) {
    const std::string cp437 = "caf\x82.txt", utf8 = "caf\xc3\xa9.txt";
    auto field = [](std::uint8_t version, const std::string& madeFrom, const std::string& name) {
        std::string f;
        testsupport::put16(f, 0x7075);
        testsupport::put16(f, static_cast<std::uint32_t>(5 + name.size()));
        f.push_back(static_cast<char>(version));
        testsupport::put32(f, static_cast<std::uint32_t>(
                                  crc32(0, reinterpret_cast<const Bytef*>(madeFrom.data()), static_cast<uInt>(madeFrom.size()))));
        return f + name;
    };
    const struct {
        const char* what;
        std::string extra, restoredAs;
    } cases[] = {
        {"made from the name", field(1, cp437, utf8), utf8},
        {"made from another name", field(1, "cafe.txt", utf8), cp437},
        {"another version", field(2, cp437, utf8), cp437},
        {"after another field", std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9) + field(1, cp437, utf8), utf8},
    };
    const std::string data = "caf\xc3\xa9 au lait";
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / "cp437.zip";
        writeFile(archive, testsupport::withDirectory(
                               testsupport::localRecord(cp437, data, 0, crc, static_cast<std::uint32_t>(data.size()), 0, c.extra),
                               {{.name = cp437, .localOffset = 0, .extra = c.extra}}));
        fs::remove_all(target);
        fs::create_directories(target);
        Zip::extract(archive, target);
        EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{c.restoredAs, data}}));
    }
}

// --- joining only what belongs together ---------------------------------------

class ZipJoinTest : public ZipExtractTest {
protected:
    std::string day = dir / "day";
    const std::string member = "/src/big.iso";
    // More than the 1 MiB held back before the joined file's temporary file
    // is made, so that a failed join has one to remove.
    const std::string data = [] {
        std::string s(3 << 19, '\0');
        std::mt19937 gen(7);
        for (char& c : s) c = static_cast<char>(gen());
        return s;
    }();

    // A set of three pieces of `name` cut from `bytes`, as packing writes it.
    void cut(const std::string& folder, const std::string& name, const std::string& bytes) {
        fs::create_directories(folder);
        ZipArchive built;
        built.add(name, bytes);
        built.build();
        const auto& m = built.members().at(name);
        Zip::packSplitMember(folder + "/Docs.rar", m, m.compressedSize / 3 + 1);
    }
    static std::string piece(const std::string& comment,
                             const std::vector<std::pair<std::string, std::string>>& members) {
        ZipArchive a;
        for (const auto& [n, d] : members) a.add(n, d);
        a.setComment(comment);
        return a.build();
    }
};

TEST_F(ZipJoinTest, PiecesThatDoNotBelongTogetherJoinNothing) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string selected;  // the piece the user picks
        std::string named;     // the piece the error must name
    };
    const std::string p0 = day + "/big.iso-000.rar", p1 = day + "/big.iso-001.rar", p2 = day + "/big.iso-002.rar";
    const Case cases[] = {
        {"a piece of another cut file",
         [&] {
             cut(dir / "other", "/elsewhere/big.iso", data);
             fs::copy_file(dir / "other/big.iso-001.rar", p1, fs::copy_options::overwrite_existing);
         },
         p0, p1},
        {"a piece whose comment states another count",
         [&] { writeFile(p1, piece("4", {{member, "x"}})); }, p0, p1},
        {"a piece with no member", [&] { writeFile(p2, piece("3", {})); }, p0, p2},
        {"a piece with two members", [&] { writeFile(p1, piece("3", {{member, "a"}, {"/src/b", "b"}})); }, p0,
         p1},
        {"a piece whose comment is no count", [&] { writeFile(p2, piece("three", {{member, "x"}})); }, p0, p2},
        {"a count of 0", [&] { writeFile(p0, piece("0", {{member, "x"}})); }, p0, p0},
        {"a piece past the count its comment states",
         [&] { writeFile(day + "/big.iso-005.rar", piece("3", {{member, "x"}})); }, day + "/big.iso-005.rar",
         day + "/big.iso-005.rar"},
        {"the selected piece holds two members", [&] { writeFile(p2, piece("3", {{member, "a"}, {"/b", "b"}})); },
         p2, p2},
    };
    for (const Case& c : cases) {
        fs::remove_all(day);
        fs::remove_all(dir / "other");
        cut(day, member, data);
        Zip::extract(p0, target);  // the untouched set joins
        ASSERT_EQ(readFile(target + "/big.iso"), data) << c.what;
        fs::remove(target + "/big.iso");

        c.spoil();
        const std::string error = errorOf([&] { Zip::extract(c.selected, target); });
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(tree(target).empty()) << c.what;
        EXPECT_TRUE(fs::is_empty(target)) << c.what;  // no temporary file either
    }
    EXPECT_TRUE(backup.errors.empty());
    EXPECT_TRUE(backup.statuses.empty());
}

// Two packings of one file (a day's pieces among another day's, of the same
// size and count or not) are never joined into a file that is neither; each
// set alone joins byte for byte.
TEST_F(ZipJoinTest, PiecesOfTwoPackingsOfOneFileAreNotJoined) {
    std::string changed = data;
    for (std::size_t i = 600000; i < 700000; ++i) changed[i] = static_cast<char>(changed[i] ^ 0x5a);
    const struct {
        const char* what;
        std::string second;
    } cases[] = {
        {"the same size, a region changed", changed},
        {"a longer version", data + std::string(10000, 'L')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string one = dir / "one", two = dir / "two";
        fs::remove_all(one);
        fs::remove_all(two);
        fs::remove_all(day);
        cut(one, member, data);
        cut(two, member, c.second);
        for (const auto& [folder, bytes] : {std::pair{one, data}, std::pair{two, c.second}}) {
            Zip::extract(folder + "/big.iso-001.rar", target);
            ASSERT_TRUE(readFile(target + "/big.iso") == bytes) << folder;
            fs::remove(target + "/big.iso");
        }
        // The first packing's pieces with the second's -001 in place.
        fs::copy(one, day);
        fs::copy_file(two + "/big.iso-001.rar", day + "/big.iso-001.rar", fs::copy_options::overwrite_existing);
        ASSERT_EQ(ZipArchive::openFile(day + "/big.iso-001.rar").comment(), "3") << "equal piece counts";
        for (const char* selected : {"/big.iso-000.rar", "/big.iso-001.rar", "/big.iso-002.rar"}) {
            const std::string error = errorOf([&] { Zip::extract(day + selected, target); });
            EXPECT_NE(error.find(day + "/big.iso-001.rar does not belong"), std::string::npos) << selected << ": " << error;
            EXPECT_EQ(error.find(day + "/big.iso-000.rar"), std::string::npos) << error;
            EXPECT_TRUE(fs::is_empty(target)) << selected;
        }
    }
    EXPECT_TRUE(backup.errors.empty());
}

// Other tools skip the pieces' private extra field: Info-ZIP's unzip tests
// each piece and joins them with -p, and so does Python's zipfile.
TEST_F(ZipJoinTest, OtherToolsStillJoinThePieces) {
    cut(day, member, data);
    for (int i = 0; i < 3; ++i) {
        const auto t = testsupport::run({"unzip", "-t", day + "/big.iso-00" + std::to_string(i) + ".rar"});
        EXPECT_EQ(t.exitCode, 0) << t.output;
    }
    const std::string byUnzip = dir / "by-unzip", byPython = dir / "by-python";
    auto u = testsupport::run({"sh", "-c", "for p in \"$1\"/big.iso-00?.rar; do unzip -p \"$p\" || exit 1; done > \"$2\"",
                               "sh", day, byUnzip});
    EXPECT_EQ(u.exitCode, 0) << u.output;
    auto p = testsupport::run({"python3", "-c",
                               "import sys, zipfile\n"
                               "with open(sys.argv[2], 'wb') as out:\n"
                               "    for i in range(3):\n"
                               "        z = zipfile.ZipFile('%s/big.iso-%03d.rar' % (sys.argv[1], i))\n"
                               "        out.write(z.read(z.namelist()[0]))\n",
                               day, byPython});
    EXPECT_EQ(p.exitCode, 0) << p.output;
    EXPECT_TRUE(readFile(byUnzip) == data);
    EXPECT_TRUE(readFile(byPython) == data);
}

// Pieces written before pieces carried their packing's identity (one member,
// the count in the comment, no extra field) join as they always did; a piece
// that carries one does not join them.
TEST_F(ZipJoinTest, PiecesWrittenBeforePiecesCarriedAnIdentityStillJoin) {
    fs::create_directories(day);
    const std::size_t chunk = data.size() / 3;
    for (std::size_t i = 0; i < 3; ++i)
        writeFile(day + "/big.iso-00" + std::to_string(i) + ".rar",
                  piece("3", {{member, i == 2 ? data.substr(2 * chunk) : data.substr(i * chunk, chunk)}}));
    ASSERT_TRUE(ZipArchive::openFile(day + "/big.iso-001.rar").members().at(member).extra.empty());
    Zip::extract(day + "/big.iso-002.rar", target);
    EXPECT_TRUE(readFile(target + "/big.iso") == data);
    fs::remove(target + "/big.iso");

    cut(dir / "new", member, data);
    fs::copy_file(dir / "new/big.iso-002.rar", day + "/big.iso-002.rar", fs::copy_options::overwrite_existing);
    const std::string error = errorOf([&] { Zip::extract(day + "/big.iso-000.rar", target); });
    EXPECT_NE(error.find(day + "/big.iso-002.rar does not belong"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));
}

// The joined file must have the size and CRC-32 its pieces state for the
// whole: pieces that agree among themselves but not with it join nothing.
TEST_F(ZipJoinTest, PiecesThatDoNotMakeTheStatedWholeJoinNothing) {
    cut(day, member, data);
    for (int i = 0; i < 3; ++i) {
        const std::string path = day + "/big.iso-00" + std::to_string(i) + ".rar";
        std::string image = readFile(path);
        const std::size_t entry = image.rfind(std::string("PK\x01\x02", 4));
        for (std::size_t extra : {30 + member.size(), entry + 46 + member.size()}) {
            ASSERT_EQ(image.substr(extra, 2), "\x50\x6c");
            image[extra + 4 + 25] ^= 1;  // the whole file's CRC-32
        }
        writeFile(path, image);
    }
    const std::string error = errorOf([&] { Zip::extract(day + "/big.iso-000.rar", target); });
    EXPECT_NE(error.find("CRC-32"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was joined"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));
}

// A damaged piece late in the set leaves no joined file and no temporary one.
TEST_F(ZipJoinTest, DamagedLastPieceLeavesNothingBehind) {
    cut(day, member, data);
    std::string last = readFile(day + "/big.iso-002.rar");
    last[14] ^= 1;  // the CRC-32 in its local header
    writeFile(day + "/big.iso-002.rar", last);
    const std::string error = errorOf([&] { Zip::extract(day + "/big.iso-000.rar", target); });
    EXPECT_NE(error.find("CRC-32"), std::string::npos) << error;
    EXPECT_NE(error.find(day + "/big.iso-002.rar"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));
}

// --- memory: what a restore needs follows the data, in bounded steps ----------

namespace {

// Block b of a large test file: cheap to make and to deflate, different in
// every block.
constexpr std::size_t blockSize = std::size_t{1} << 20;
void fillBlock(std::uint64_t b, std::string& out) {
    out.resize(blockSize);
    std::uint64_t x = b * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < blockSize; ++i) {
        if (i % 4096 == 0) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out[i] = i % 4096 < 8 ? static_cast<char>(x >> (8 * (i % 8))) : "pelmora restore "[(i + b) % 16];
    }
}

struct Written {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Writes an archive of one deflated member made of blocks [first, first +
// count), without holding it: the local header is filled in at the end.
Written writeLargeArchive(const std::string& path, const std::string& member, const std::string& comment,
                          std::uint64_t first, std::uint64_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(std::string(30 + member.size(), '\0').data(), static_cast<std::streamsize>(30 + member.size()));
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string block, packed(blockSize + 1024, '\0');
    Written w;
    std::uint64_t compressed = 0;
    for (std::uint64_t b = first; b < first + count; ++b) {
        fillBlock(b, block);
        w.crc = static_cast<std::uint32_t>(crc32(w.crc, reinterpret_cast<const Bytef*>(block.data()), blockSize));
        w.size += blockSize;
        z.next_in = reinterpret_cast<Bytef*>(block.data());
        z.avail_in = static_cast<uInt>(blockSize);
        const int flush = b + 1 == first + count ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, flush);
            const std::size_t n = packed.size() - z.avail_out;
            out.write(packed.data(), static_cast<std::streamsize>(n));
            compressed += n;
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    const std::string local = testsupport::localRecord(member, "", 8, w.crc, static_cast<std::uint32_t>(w.size));
    std::string header = local.substr(0, 30 + member.size());
    header.replace(18, 4, [&] {
        std::string s;
        testsupport::put32(s, static_cast<std::uint32_t>(compressed));
        return s;
    }());
    const std::string records = header;  // the directory copies these fields
    const std::string tail = testsupport::withDirectory(records, {{member, 0}}, comment).substr(records.size());
    // The directory's offset must count the data written between.
    std::string fixed = tail;
    const std::size_t end = fixed.size() - 22 - comment.size();
    const std::uint32_t dirStart = static_cast<std::uint32_t>(30 + member.size() + compressed);
    for (int i = 0; i < 4; ++i) fixed[end + 16 + i] = static_cast<char>(dirStart >> (8 * i));
    out.write(fixed.data(), static_cast<std::streamsize>(fixed.size()));
    out.seekp(0);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    EXPECT_TRUE(out.good()) << path;
    return w;
}

Written measure(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string block(blockSize, '\0');
    Written w;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(blockSize));
        const auto n = static_cast<std::size_t>(in.gcount());
        w.crc = static_cast<std::uint32_t>(crc32(w.crc, reinterpret_cast<const Bytef*>(block.data()), n));
        w.size += n;
    }
    return w;
}

}  // namespace

// A size a header states reserves nothing: 1 MiB of data claiming 1 GiB fails
// as damaged, within a small memory allowance, on several threads at once.
TEST_F(ZipExtractTest, StatedSizesReserveNoMemory) {
    std::string records;
    std::vector<testsupport::DirectoryEntry> entries;
    for (int i = 0; i < 4; ++i) {
        std::string junk(blockSize, '\0');
        std::mt19937 gen(static_cast<unsigned>(i));
        for (char& c : junk) c = static_cast<char>(gen());
        ZipArchive one;
        one.add("m", junk);
        const std::string built = one.build();
        const auto& m = ZipArchive::open(built, "t").members().at("m");
        std::string compressed = built.substr(31, m.compressedSize);
        entries.push_back({"junk" + std::to_string(i), static_cast<std::uint32_t>(records.size())});
        records += testsupport::localRecord("junk" + std::to_string(i), compressed, 8, m.crc, 1u << 30);
    }
    const std::string archive = dir / "liar.zip";
    writeFile(archive, testsupport::withDirectory(records, entries));
    const std::string result = testsupport::underMemoryLimit(std::uint64_t{256} << 20, [&] {
        ZipArchive::setThreadCount(4);
        Zip::extract(archive, target);
        return std::string("no error");
    });
    EXPECT_NE(result.find("damaged"), std::string::npos) << result;
    EXPECT_NE(result.find(archive), std::string::npos) << result;
    EXPECT_TRUE(fs::is_empty(target));
}

// Files several times larger than the memory a restore may use come back
// byte for byte: a cut file joined from its pieces, and a large member.
TEST_F(ZipExtractTest, LargeFilesRestoreWithinASmallMemoryAllowance) {
    const std::uint64_t allowance = std::uint64_t{128} << 20;
    const std::string day = dir / "day";
    fs::create_directories(day);
    const std::uint64_t pieces = 24, perPiece = 32;  // 768 MiB in pieces of 32 MiB
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/big.img-%03llu.rar", static_cast<unsigned long long>(i));
        const Written w =
            writeLargeArchive(day + name, "/data/big.img", std::to_string(pieces), i * perPiece, perPiece);
        crc = static_cast<std::uint32_t>(crc32_combine(crc, w.crc, static_cast<z_off_t>(w.size)));
        size += w.size;
    }
    std::string result = testsupport::underMemoryLimit(allowance, [&] {
        Zip::extract(day + "/big.img-007.rar", target);
        return std::string("done");
    });
    EXPECT_EQ(result, "done");
    const Written joined = measure(target + "/big.img");
    EXPECT_EQ(joined.size, size);
    EXPECT_EQ(joined.crc, crc);
    EXPECT_EQ(size, pieces * perPiece * blockSize);
    fs::remove_all(target);
    fs::create_directories(target);

    const std::string archive = dir / "large.zip";
    const Written member = writeLargeArchive(archive, "data/large.img", "", 1000, 640);  // 640 MiB
    result = testsupport::underMemoryLimit(allowance, [&] {
        ZipArchive::setThreadCount(4);
        Zip::extract(archive, target);
        return std::string("done");
    });
    EXPECT_EQ(result, "done");
    const Written restored = measure(target + "/data/large.img");
    EXPECT_EQ(restored.size, member.size);
    EXPECT_EQ(restored.crc, member.crc);
}

// A file in the way of another member's folder is left out and reported, so
// the same files come back whatever the thread count.
TEST_F(ZipExtractTest, FileWhereAFolderIsNeededIsLeftOutAtEveryThreadCount) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        members.push_back({"x" + n, "file in the way"});
        members.push_back({"x" + n + "/./inner.txt", "inner " + n});
        members.push_back({"y" + n, "also in the way"});
        members.push_back({"y" + n + "//", ""});  // a folder entry of that path, later: it wins
        members.push_back({"z" + n + "/f", "z " + n});
    }
    const std::string archive = archiveOf(members);
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 30; ++i) {
        expected["x" + std::to_string(i) + "/inner.txt"] = "inner " + std::to_string(i);
        expected["z" + std::to_string(i) + "/f"] = "z " + std::to_string(i);
    }
    for (unsigned threads : {1u, 8u}) {
        ZipArchive::setThreadCount(threads);
        for (int run = 0; run < (threads > 1 ? 20 : 1); ++run) {
            fs::remove_all(target);
            fs::create_directories(target);
            backup.errors.clear();
            EXPECT_EQ(errorOf([&] { Zip::extract(archive, target); }), "") << threads;
            ASSERT_EQ(tree(target), expected) << threads << " threads, run " << run;
            ASSERT_EQ(backup.errors.size(), 1u);
            EXPECT_NE(backup.errors[0].find(archive), std::string::npos) << backup.errors[0];
            EXPECT_NE(backup.errors[0].find("x7, "), std::string::npos) << backup.errors[0];
            EXPECT_EQ(backup.errors[0].find("y7"), std::string::npos) << backup.errors[0];
            for (int i = 0; i < 30; ++i) ASSERT_TRUE(fs::is_directory(target + "/y" + std::to_string(i)));
        }
    }
}

}  // namespace ziptest
