/*
 * Tests packing a list of files into ZIP archives with a tab-separated manifest beside each, and
 * restoring them with Zip::extract. An archive whose compressed data would exceed the size limit
 * becomes numbered volumes (-000, -001 ...), and a single member over the limit is cut into a set
 * of pieces whose archive comment holds the piece count. Extracting any one piece joins the whole
 * set. The tests check names, ZIP headers, manifests, thread-count independence, failure cleanup,
 * name clashes within a day folder and against older archives, refusals of bad comments and unsafe
 * member paths, UTF-8 flags and charset recoding. Results are cross-checked with Info-ZIP and
 * Python's zipfile.
 */
#include "pelmora/backup/Zip.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "support/HandMadeZip.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/OrdinaryUser.h"
#include "ZipFixture.h"

namespace ziptest {

namespace {

// The files of a folder, sorted; a packing's hidden set file is left out.
std::vector<std::string> listing(const std::string& folder) {
    // Filters on the prefix rather than the full name, so a set file is hidden whatever follows
    // ".pelmora-set-"; rfind with position 0 is a starts-with test.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".pelmora-set-", 0) != 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the names in the order members() yields them, so tests comparing against a vector also
// check that order, not just membership.
std::vector<std::string> memberNames(const ZipArchive& a) {
    std::vector<std::string> out;
    for (const auto& e : a.members()) out.push_back(e.first);
    return out;
}

// Reads the whole file into memory and parses it from the string, passing the path along; the
// tests use it only on small archives.
ZipArchive openFile(const std::string& path) { return ZipArchive::open(readFile(path), path); }

// Builds a one-member archive in memory and reads back the member's compressed size, so lengthFor
// measures exactly the compression that packing applies.
std::uint64_t compressedSize(const std::string& data) {
    ZipArchive a;
    a.add("x", data);
    a.build();
    return a.members().at("x").compressedSize;
}

// Length of a prefix of `data` (random bytes) whose deflated size is exactly
// `target`. Random data is stored in blocks of about 16 KiB with 5 bytes each.
std::size_t lengthFor(const std::string& data, std::uint64_t target) {
    // Cached for the whole test process, keyed by target alone; tests that ask for the same target
    // reuse the first length found.
    static std::map<std::uint64_t, std::size_t> known;
    if (auto it = known.find(target); it != known.end()) return it->second;
    // First guess: drop 5 bytes of block overhead for every 16383 bytes of target. For a target of
    // 100000, 100000 / 16383 = 6 blocks, so the guess is 99970.
    std::int64_t len = static_cast<std::int64_t>(target - target / 16383 * 5);
    for (int i = 0; i < 10; ++i) {
        std::int64_t c = static_cast<std::int64_t>(compressedSize(data.substr(0, len)));
        if (c == static_cast<std::int64_t>(target)) return known[target] = static_cast<std::size_t>(len);
        // Moves len by the measured error. From the sixth try on it also nudges by +1 or -1 in
        // turn, so a guess stuck flipping between two sizes either side of the target gets shifted
        // off that cycle.
        len += static_cast<std::int64_t>(target) - c + (i > 4 ? (i % 2 ? 1 : -1) : 0);
    }
    ADD_FAILURE() << "no length compresses to " << target;
    return 0;
}

// Fixture whose helpers place source files under dir/src and map each absolute source path to the
// place its member lands under the restore folder.
class ZipTest : public PackingTest {
protected:
    // Returns the absolute path written, which is also the member name packing stores and the name
    // the manifest lists.
    std::string source(const std::string& rel, const std::string& bytes) {
        std::string path = dir / ("src/" + rel);
        writeFile(path, bytes);
        return path;
    }
    // Where a member of this native path lands under the restore folder.
    std::string restored(const std::string& path) const { return target + path; }
};

}  // namespace

// The files go in as {b, a} but the manifest and member list come out as {a, b}: packing orders
// members by path, not by argument order.
TEST_F(ZipTest, PacksOneArchiveWithItsManifestAndRestoresIt) {
    const std::string a = source("a.txt", "alpha\n");
    const std::string b = source("sub/b.bin", randomBytes(5000, 1));
    const std::string archive = day + "/Docs.rar";
    Zip::pack(archive, {b, a});

    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs.rar", "Docs.txt"}));
    // Manifest format: "file count:" and a tab, then one tab-indented path per line, lines joined
    // by CRLF, with no line break after the last.
    EXPECT_EQ(readFile(day + "/Docs.txt"), "file count:\t2\r\n\t" + a + "\r\n\t" + b);
    ZipArchive opened = openFile(archive);
    EXPECT_EQ(memberNames(opened), (std::vector<std::string>{a, b}));
    // An empty comment marks an ordinary archive or volume; only pieces of a cut file carry a
    // comment.
    EXPECT_EQ(opened.comment(), "");

    Zip::extract(archive, target);
    EXPECT_EQ(readFile(restored(a)), "alpha\n");
    EXPECT_EQ(readFile(restored(b)), readFile(b));
    EXPECT_EQ(backup.statuses, (std::vector<std::string>{"Extract finished: " + archive}));
    EXPECT_TRUE(backup.errors.empty());

    // Extracting again replaces what is there.
    writeFile(restored(a), "changed");
    Zip::extract(archive, target);
    EXPECT_EQ(readFile(restored(a)), "alpha\n");
}

// With nothing to pack, the archive is only ZIP's end-of-central-directory record: its 4-byte
// signature and 18 zero bytes, 22 bytes in all.
TEST_F(ZipTest, EmptyFileListWritesTheEndRecordAndACountOfZero) {
    Zip::pack(day + "/Empty.rar", {});
    EXPECT_EQ(readFile(day + "/Empty.rar"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(readFile(day + "/Empty.txt"), "file count:\t0");
}

TEST_F(ZipTest, ArchivesPassInfoZipAndPythonAndExtractByteForByte) {
    const std::string a = source("text/a.txt", std::string(100000, 'a') + "tail");
    const std::string b = source("b.bin", randomBytes(70000, 2));
    const std::string e = source("empty", "");
    const std::string archive = day + "/Src.rar";
    Zip::pack(archive, {a, b, e});

    // unzip -t checks every CRC. The Python script then compares each member, read by its absolute
    // path, with the file at that same path, so member names must be the full source paths.
    auto t = testsupport::run({"unzip", "-t", archive});
    EXPECT_EQ(t.exitCode, 0) << t.output;
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for n in sys.argv[2:]:\n"
        "    assert z.read(n) == open(n, 'rb').read(), n\n"
        "print('ok')\n";
    auto py = testsupport::run({"/usr/bin/python3", "-c", script, archive, a, b, e});
    EXPECT_EQ(py.exitCode, 0) << py.output;
    EXPECT_NE(py.output.find("ok"), std::string::npos) << py.output;
}

// Listing a path twice yields one member and a count of 1 in the manifest.
TEST_F(ZipTest, SameFileListedTwiceIsOneMember) {
    const std::string a = source("a.txt", "once");
    Zip::pack(day + "/Docs.rar", {a, a});
    EXPECT_EQ(readFile(day + "/Docs.txt"), "file count:\t1\r\n\t" + a);
    EXPECT_EQ(openFile(day + "/Docs.rar").size(), 1u);
}

// Four ways a listed file can fail to be read. Each must leave only that file out, name it in both
// the LeftOut path and its reason, and still pack and restore the good file.
TEST_F(ZipTest, UnreadableFileLeavesOnlyItselfOutAndIsNamed) {
    const std::string good = source("good.txt", "fine");
    const std::string folder = dir / "src/folder";
    fs::create_directories(folder);
    const std::string locked = source("locked.txt", "secret");
    // Root reads anything: the locked file is tried as an ordinary user.
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    // Applied after the ownership change, so the ordinary user owns the folder but cannot read
    // this one file.
    fs::permissions(locked, fs::perms::none);
    // Packs `good` with `bad` into `into`: what was left out and the manifest.
    auto attempt = [&](const std::string& bad, const std::string& into) -> std::string {
        std::string out;
        // Each left-out file becomes one "path|reason" line; the manifest follows, so a single
        // string carries both results out of the child process in the unprivileged case.
        for (const Zip::LeftOut& l : Zip::pack(into + "/Docs.rar", {good, bad})) out += l.path + "|" + l.reason + "\n";
        return out + readFile(into + "/Docs.txt");
    };
    const struct {
        const char* what;
        std::string bad;
        bool unprivileged;
    } cases[] = {
        {"missing", dir / "src/missing.txt", false},
        {"a folder", folder, false},
        {"no read permission", locked, true},
        {"an I/O error once it is read", "/proc/self/mem", false},  // opens, then every read fails
    };
    for (const auto& c : cases) {
        const std::string into = dir / ("day-" + std::string(c.what));
        fs::create_directories(into);
        // Each case packs into its own day folder, owned by the ordinary user so that the
        // unprivileged case can write there too.
        ASSERT_TRUE(testsupport::giveToOrdinaryUser(into));
        std::string result;
        if (c.unprivileged) {
            // Runs the lambda as the ordinary user and captures its standard output; that output
            // is parsed below just like the in-process result.
            auto r = testsupport::runAsOrdinaryUser([&] {
                std::fputs(attempt(c.bad, into).c_str(), stdout);
                return 0;
            });
            ASSERT_TRUE(r.ran) << r.reason;
            ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.output;
            result = r.output;
        } else {
            result = attempt(c.bad, into);
        }
        const std::size_t bar = result.find('|');
        ASSERT_NE(bar, std::string::npos) << c.what << ": " << result;
        EXPECT_EQ(result.substr(0, bar), c.bad) << c.what;
        // The reason runs from just after the bar to the first line break, which ends the first
        // left-out line.
        const std::string reason = result.substr(bar + 1, result.find('\n') - bar - 1);
        EXPECT_NE(reason.find(c.bad), std::string::npos) << c.what << ": " << reason;
        // The manifest follows that first line, and its count of 1 shows the failed file was not
        // counted.
        EXPECT_EQ(result.substr(result.find('\n') + 1), "file count:\t1\r\n\t" + good) << c.what;
        Zip::extract(into + "/Docs.rar", target);
        EXPECT_EQ(readFile(target + "/" + good.substr(1)), "fine") << c.what;
    }
}

// Thirty files alternating between repetitive and random data, with sizes growing with i. The
// archive bytes must not depend on how many threads compress them.
TEST_F(ZipTest, SameBytesWithOneThreadAndWithMany) {
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(source("f" + std::to_string(i), i % 2 ? randomBytes(3000 * i, i) : std::string(9000 * i, 'k')));
    ZipArchive::setThreadCount(1);
    Zip::pack(day + "/One.rar", files);
    ZipArchive::setThreadCount(8);
    Zip::pack(day + "/Many.rar", files);
    // Reset so the 8 threads set above do not carry over into later tests.
    ZipArchive::setThreadCount(0);
    EXPECT_EQ(readFile(day + "/One.rar"), readFile(day + "/Many.rar"));
}

// Large files are cut with pieces made ahead on spare threads when the file
// looks incompressible; whether that guess holds or not, the files written
// are the ones a single thread writes.
TEST_F(ZipTest, LargeFilesGiveTheSameFilesWithOneThreadAndWithMany) {
    // patchy is 2 * limit + 4 slices long, with four random slices at 0, one third, two thirds and
    // the very end of the usable range. Sampling any few slices finds random data, yet the whole
    // is mostly zeros and compresses to well under the limit.
    const std::uint64_t limit = Backup::maxArchiveBytes;
    const std::size_t slice = 256 * 1024;
    // Incompressible wherever a few slices are sampled, yet mostly zeros.
    std::string patchy(2 * limit + 4 * slice, '\0');
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = (patchy.size() - slice) / 3 * static_cast<std::size_t>(i);
        patchy.replace(at, slice, randomBytes(slice, 40u + static_cast<unsigned>(i)));
    }
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"random, just over the limit", randomBytes(limit + 65536, 31)},
        {"looks random but is not cut", patchy},
    };
    for (const auto& c : cases) {
        const std::string file = source("big.bin", c.data);
        const std::string small = source("small.txt", std::string(5000, 's'));
        // Index 0 holds the single-thread run and index 1 the eight-thread run (threads > 1). Each
        // name maps to its bytes with the per-set identifier removed, since that identifier
        // differs between packings.
        std::map<std::string, std::string> written[2];
        for (unsigned threads : {1u, 8u}) {
            ZipArchive::setThreadCount(threads);
            fs::remove_all(day);
            fs::create_directories(day);
            Zip::pack(day + "/Docs.rar", {file, small});
            for (const std::string& name : listing(day))
                written[threads > 1][name] = withoutSetIdentifier(readFile(day + "/" + name));
        }
        ZipArchive::setThreadCount(0);
        EXPECT_EQ(written[0].size(), written[1].size()) << c.what;
        EXPECT_TRUE(written[0] == written[1]) << c.what;

        // Random data just over the limit is cut into pieces, while patchy data stays whole in
        // Docs.rar. The first file present tells which case happened, and so which file to restore
        // from and where it lands.
        const std::string first = written[1].count("big.bin-000.rar") ? "/big.bin-000.rar" : "/Docs.rar";
        Zip::extract(day + first, target);
        const std::string back = first == "/Docs.rar" ? restored(file) : target + "/big.bin";
        EXPECT_TRUE(readFile(back) == c.data) << c.what;
        fs::remove_all(target);
        fs::create_directories(target);
    }
}

// More than the 1 MiB a restore holds back before it makes a temporary file.
TEST_F(ZipTest, NoTemporaryFileStaysBehind) {
    // 1 MiB + 4096 bytes of random data, enough that the restore has to spill to a temporary file.
    // Both the day folder and the restored file's folder must then hold only their expected
    // entries.
    const std::string a = source("a", randomBytes((1 << 20) + 4096, 5));
    Zip::pack(day + "/Docs.rar", {a});
    Zip::extract(day + "/Docs.rar", target);
    EXPECT_EQ(readFile(restored(a)), readFile(a));
    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs.rar", "Docs.txt"}));
    EXPECT_EQ(listing(fs::path(restored(dir / "src/a")).parent_path().string()), (std::vector<std::string>{"a"}));
}

// Everything in a folder, hidden entries included, sorted.
std::vector<std::string> everything(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A folder already at the archive's name is left untouched and packing writes under a name
// starting "Docs~". With three sorted entries, index 1 can start with "Docs~" only if the manifest
// took the tilde name too, because '.' sorts before '~'.
TEST_F(ZipTest, FolderStandingWhereTheArchiveGoesIsLeftAlone) {
    fs::create_directories(day + "/Docs.rar");
    const std::string a = source("a", "a");
    Zip::pack(day + "/Docs.rar", {a});
    EXPECT_TRUE(fs::is_directory(day + "/Docs.rar"));
    const std::vector<std::string> names = listing(day);
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[1].rfind("Docs~", 0), 0u) << names[1];
    EXPECT_EQ(memberNames(openFile(day + "/" + names[1])), (std::vector<std::string>{a}));
}

// A write that fails (here: the file size limit, as a full disk would) ends
// the packing with an error naming the file, and leaves nothing behind: no
// final name, no staging folder, no temporary file.
TEST_F(ZipTest, FailedWriteLeavesNothingOfThePacking) {
    // Two volumes; the second is larger than the file size limit set below.
    ZipArchive built;
    // About 100 KB of random data fits the 200000 limit in volume 000. The 150 KB member needs
    // volume 001, which the 120000-byte file size limit stops part way.
    built.add("/src/a", randomBytes(50000, 5));
    built.add("/src/b", randomBytes(50000, 6));
    built.add("/src/c", randomBytes(150000, 7));
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process, so packing sees the failure as a full disk would make it.
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = saved;
    low.rlim_cur = 120000;
    ZipArchive::setThreadCount(1);  // the first volume is written first
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    std::string error;
    try {
        // Starting member index 0 and a 200000-byte limit. The error must name the volume being
        // written, and even the finished Docs-000.rar must be gone afterwards.
        Zip::packVolumes(day + "/Docs.rar", built, 0, 200000);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Restored before any expectation runs, so a failed check cannot leave the process with the
    // low limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ZipArchive::setThreadCount(0);
    EXPECT_NE(error.find(day + "/Docs-001.rar"), std::string::npos) << error;
    EXPECT_TRUE(everything(day).empty()) << ::testing::PrintToString(everything(day));
}

// --- the size limit, with incompressible data -------------------------------

TEST_F(ZipTest, ImageOfExactlyTheLimitIsWrittenWholeAndOneByteMoreMakesVolumes) {
    const std::uint64_t limit = Backup::maxArchiveBytes;
    const std::string data = randomBytes(limit, 11);
    const std::string path = dir / "src/f.bin";
    // ZIP overhead for one member: the 22-byte end record, the 30-byte fixed local header and the
    // 46-byte fixed central entry, plus the name once in each header. Compressed data of limit -
    // headers then makes a file of exactly limit bytes.
    const std::uint64_t headers = 22 + 30 + 46 + 2 * path.size();

    writeFile(path, data.substr(0, lengthFor(data, limit - headers)));
    Zip::pack(day + "/Docs.rar", {path});
    EXPECT_EQ(fs::file_size(day + "/Docs.rar"), limit);
    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs.rar", "Docs.txt"}));

    // Compressed data within the limit, headers over it: the single volume -000.
    fs::remove(day + "/Docs.rar");
    fs::remove(day + "/Docs.txt");
    // One more compressed byte makes the file limit + 1 bytes. That is over the limit, yet the
    // member's own data fits, so it is written whole as volume -000 rather than cut.
    writeFile(path, data.substr(0, lengthFor(data, limit - headers + 1)));
    Zip::pack(day + "/Docs.rar", {path});
    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs-000.rar", "Docs-000.txt"}));
    EXPECT_EQ(fs::file_size(day + "/Docs-000.rar"), limit + 1);
    EXPECT_EQ(readFile(day + "/Docs-000.txt"), "file count:\t1\r\n\t" + path);
}

// Cutting depends on a member's compressed size alone. At exactly the limit the member is not cut
// (its headers push it into volume -000); at limit + 1 it is cut into compressedSize / limit + 1 =
// 2 pieces.
TEST_F(ZipTest, MemberOfExactlyTheLimitIsNotCutAndOneByteMoreMakesTwoPieces) {
    const std::uint64_t limit = Backup::maxArchiveBytes;
    const std::string data = randomBytes(limit, 12);
    const std::string path = dir / "src/video.avi";

    std::string whole = data.substr(0, lengthFor(data, limit));
    writeFile(path, whole);
    Zip::pack(day + "/Docs.rar", {path});
    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs-000.rar", "Docs-000.txt"}));
    fs::remove_all(day);
    fs::create_directories(day);

    whole = data.substr(0, lengthFor(data, limit + 1));
    writeFile(path, whole);
    Zip::pack(day + "/Docs.rar", {path});
    // Every member cut: no volume at all.
    EXPECT_EQ(listing(day), (std::vector<std::string>{"video.avi-000.rar", "video.avi-000.txt", "video.avi-001.rar",
                                                      "video.avi-001.txt"}));
    ZipArchive first = openFile(day + "/video.avi-000.rar");
    EXPECT_EQ(first.comment(), "2");
    EXPECT_EQ(memberNames(first), (std::vector<std::string>{path}));
    // Pieces split the expanded bytes evenly, so the first piece holds the first half of the file
    // whatever its compressed share.
    EXPECT_EQ(first.expand(path), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(readFile(day + "/video.avi-001.txt"), "file count:\t1\r\n\t" + path);

    // Joining from the last piece restores under the bare file name, not the full source path.
    Zip::extract(day + "/video.avi-001.rar", target);
    EXPECT_EQ(readFile(target + "/video.avi"), whole);
    EXPECT_TRUE(backup.statuses.empty());  // a join reports nothing
}

// --- volumes and pieces, with a small limit --------------------------------

TEST_F(ZipTest, VolumesFillInOrderAndCutFilesGoIntoNone) {
    // A limit of 10000. Six 4000-byte random members fit two per volume, the 25000-byte member
    // compresses to over 20000 and is cut into 3, and /src/edge compresses to exactly the limit
    // and so fills a volume alone.
    const std::uint64_t limit = 10000;
    ZipArchive built;
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 6; ++i) contents["/src/m" + std::to_string(i)] = randomBytes(4000, 20 + i);
    contents["/src/huge.bin"] = randomBytes(25000, 30);         // cut into 3
    contents["/src/edge"] = randomBytes(lengthFor(randomBytes(limit, 31), limit), 31);  // exactly the limit
    for (const auto& [name, data] : contents) built.add(name, data);
    built.build();

    const std::string archive = day + "/Docs.rar";
    Zip::packVolumes(archive, built, 0, limit);
    // packVolumes takes the members out of built, leaving it empty.
    EXPECT_TRUE(built.empty());
    // Order: /src/edge, /src/huge.bin (cut), /src/m0 .. /src/m5, two of them per volume.
    EXPECT_EQ(listing(day), (std::vector<std::string>{"Docs-000.rar", "Docs-000.txt", "Docs-001.rar", "Docs-001.txt",
                                                      "Docs-002.rar", "Docs-002.txt", "Docs-003.rar", "Docs-003.txt",
                                                      "huge.bin-000.rar", "huge.bin-000.txt", "huge.bin-001.rar",
                                                      "huge.bin-001.txt", "huge.bin-002.rar", "huge.bin-002.txt"}));
    const std::vector<std::vector<std::string>> expected = {
        {"/src/edge"}, {"/src/m0", "/src/m1"}, {"/src/m2", "/src/m3"}, {"/src/m4", "/src/m5"}};
    std::size_t counted = 0;
    for (std::size_t v = 0; v < expected.size(); ++v) {
        const std::string volume = day + "/Docs-00" + std::to_string(v) + ".rar";
        ZipArchive opened = openFile(volume);
        EXPECT_EQ(memberNames(opened), expected[v]) << volume;
        std::uint64_t total = 0;
        for (const auto& [name, member] : opened.members()) {
            EXPECT_EQ(opened.expand(name), contents[name]);
            total += member.compressedSize;
        }
        EXPECT_LE(total, limit);
        std::string manifest = readFile(day + "/Docs-00" + std::to_string(v) + ".txt");
        // Reads the number after the first tab of each manifest. The counts across the volumes
        // must add up to every member except the cut one.
        counted += std::stoul(manifest.substr(manifest.find('\t') + 1));
    }
    EXPECT_EQ(counted + 1, contents.size());  // plus the one cut file

    Zip::extract(day + "/huge.bin-002.rar", target);
    EXPECT_EQ(readFile(target + "/huge.bin"), contents["/src/huge.bin"]);
}

TEST_F(ZipTest, TenBytesCutInThreeGiveThreeThreeAndFour) {
    const std::string name = dir / "src/ten.txt";
    ZipArchive built;
    built.add(name, "0123456789");
    built.build();
    const auto& member = built.members().at(name);
    // Chosen so that compressedSize / limit + 1 == 3. For a compressed size of 12, limit is 5 and
    // 12 / 5 + 1 = 3.
    const std::uint64_t limit = member.compressedSize / 3 + 1;  // three pieces
    ASSERT_EQ(member.compressedSize / limit + 1, 3u);

    Zip::packSplitMember(day + "/Docs.rar", member, limit);
    // Ten expanded bytes in three pieces: 10 / 3 = 3 bytes each, with the remainder going to the
    // last piece, hence 3, 3 and 4.
    const std::vector<std::string> expected = {"012", "345", "6789"};
    for (int i = 0; i < 3; ++i) {
        const std::string piece = day + "/ten.txt-00" + std::to_string(i) + ".rar";
        ZipArchive opened = openFile(piece);
        EXPECT_EQ(opened.comment(), "3");
        EXPECT_EQ(memberNames(opened), (std::vector<std::string>{name}));
        EXPECT_EQ(opened.expand(name), expected[i]);
        EXPECT_EQ(readFile(day + "/ten.txt-00" + std::to_string(i) + ".txt"), "file count:\t1\r\n\t" + name);
    }
    // Any piece joins the whole set.
    for (int i = 0; i < 3; ++i) {
        // Cleared before each join so that each piece is shown to rebuild the whole file, never
        // leaving one from an earlier join.
        fs::remove(target + "/ten.txt");
        Zip::extract(day + "/ten.txt-00" + std::to_string(i) + ".rar", target);
        EXPECT_EQ(readFile(target + "/ten.txt"), "0123456789") << i;
    }
    EXPECT_EQ(listing(target), (std::vector<std::string>{"ten.txt"}));
}

namespace {

// Zeros, then random bytes: cut evenly, its last piece holds the most
// compressed data.
ZipArchive unevenFile(const std::string& name) {
    // 2000 zeros, then 2000 random bytes. Cut evenly by expanded size, the early pieces compress
    // to almost nothing and the last holds nearly all the compressed data.
    ZipArchive built;
    built.add(name, std::string(2000, '\0') + randomBytes(2000, 40));
    built.build();
    return built;
}

}  // namespace

TEST_F(ZipTest, PieceThatStillExceedsTheLimitIsWrittenWhole) {
    const std::string name = "/src/uneven.bin";
    ZipArchive built = unevenFile(name);
    const std::uint64_t limit = 1000;
    // The number of pieces an even cut gives. The last piece exceeds the limit, and no extra piece
    // is made for it.
    const std::uint64_t parts = built.members().at(name).compressedSize / limit + 1;
    Zip::packSplitMember(day + "/Docs.rar", built.members().at(name), limit);

    const std::string last = day + "/uneven.bin-00" + std::to_string(parts - 1) + ".rar";
    EXPECT_GT(openFile(last).members().at(name).compressedSize, limit);
    EXPECT_FALSE(fs::exists(day + "/uneven.bin-00" + std::to_string(parts) + ".rar"));
    Zip::extract(last, target);
    EXPECT_EQ(readFile(target + "/uneven.bin"), built.members().at(name).data);
}

// Unless its mail would be larger than the mail service takes (here made
// small): then the file is cut finer until every piece's mail fits.
TEST_F(ZipTest, PieceWhoseMailWouldBeRefusedIsCutFinerUntilEveryMailFits) {
    const std::uint64_t message = pelmora::backup::MailSize::reserve + 2000;
    // Shrinks Zip::bounds.message to 2000 bytes above MailSize::reserve for this test and puts the
    // saved value back when the scope ends, even if an assertion fails.
    struct Seam {
        std::uint64_t saved = Zip::bounds.message;
        explicit Seam(std::uint64_t n) { Zip::bounds.message = n; }
        ~Seam() { Zip::bounds.message = saved; }
    } seam(message);
    const std::string name = "/src/uneven.bin";
    ZipArchive built = unevenFile(name);
    const std::uint64_t limit = 1000;
    const std::uint64_t even = built.members().at(name).compressedSize / limit + 1;
    Zip::packSplitMember(day + "/Docs.rar", built.members().at(name), limit);

    std::vector<std::string> pieces;
    for (const std::string& n : listing(day))
        if (n.ends_with(".rar")) pieces.push_back(day + "/" + n);
    // More pieces than the even cut gives shows the file was cut finer because the mail size bound
    // was lower.
    EXPECT_GT(pieces.size(), even);
    for (const std::string& piece : pieces) {
        const ZipArchive opened = openFile(piece);
        EXPECT_EQ(opened.comment(), std::to_string(pieces.size()));
        const std::string manifest = readFile(piece.substr(0, piece.size() - 4) + ".txt");
        // The mail size is worked out from the piece's size and its manifest text. It must not
        // exceed the lowered bound, and each piece's comment must hold the final piece count, not
        // the first estimate.
        EXPECT_LE(pelmora::backup::MailSize::message(fs::file_size(piece),
                                                     pelmora::backup::MailSize::text(manifest, true)),
                  message)
            << piece;
    }
    Zip::extract(pieces.back(), target);
    EXPECT_EQ(readFile(target + "/uneven.bin"), built.members().at(name).data);
}

TEST_F(ZipTest, CutFilesOfTheSameNameKeepSeparateSets) {
    const std::uint64_t limit = 1000;
    // Each call packs one member that is over the 1000-byte limit, so each call makes one set of
    // cut pieces and no volume.
    auto cut = [&](const std::string& archive, const std::string& name, const std::string& data) {
        ZipArchive built;
        built.add(name, data);
        built.build();
        Zip::packVolumes(archive, built, 0, limit);
    };
    const std::string one = randomBytes(2500, 50), two = randomBytes(2600, 51), three = randomBytes(2700, 52);
    // Two source folders packed into the same day folder, then the first again.
    cut(day + "/A.rar", "/data/a/video.avi", one);
    cut(day + "/B.rar", "/data/b/video.avi", two);
    // Packing /data/a/video.avi a second time must reuse its own set rather than start a fourth,
    // so exactly three sets end in "-000.rar".
    cut(day + "/A.rar", "/data/a/video.avi", one);
    // A third file of that name in another folder.
    cut(day + "/C.rar", "/data/c/video.avi", three);

    std::vector<std::string> sets;
    for (const std::string& f : listing(day))
        if (f.size() > 12 && f.substr(f.size() - 8) == "-000.rar") sets.push_back(f);
    ASSERT_EQ(sets.size(), 3u) << ::testing::PrintToString(listing(day));
    EXPECT_NE(std::find(sets.begin(), sets.end(), "video.avi-000.rar"), sets.end());

    std::map<std::string, std::string> byMember = {
        {"/data/a/video.avi", one}, {"/data/b/video.avi", two}, {"/data/c/video.avi", three}};
    for (const std::string& first : sets) {
        const std::string member = openFile(day + "/" + first).members().begin()->first;
        const std::string setName = first.substr(0, first.size() - 8);
        // Sets other than the first are renamed to keep them apart, but their names still end in
        // ".avi".
        if (setName != "video.avi") {
            EXPECT_EQ(setName.substr(setName.size() - 4), ".avi") << setName;
        }
        // Whatever the set is called, the joined file is the cut file's own name.
        fs::remove_all(target);
        fs::create_directories(target);
        // Each 2500- to 2700-byte random file with a 1000-byte limit gives three pieces, so -002
        // exists for every set.
        Zip::extract(day + "/" + setName + "-002.rar", target);
        EXPECT_EQ(listing(target), (std::vector<std::string>{"video.avi"})) << first;
        EXPECT_EQ(readFile(target + "/video.avi"), byMember[member]) << first;
    }
}

// A folder "Docs" packed into volumes Docs-000, Docs-001 holds a file "Docs"
// large enough to be cut: volumes and pieces never share a name, in one
// packing or across packings of the day, in either order.
TEST_F(ZipTest, VolumesAndPiecesNeverShareAName) {
    // The cut file /data/Docs/Docs (7000 random bytes) gives 2 pieces. The four 1800-byte members
    // fill two volumes, Docs-000 and Docs-001, which are the names an uncut "Docs" piece set would
    // also take.
    const std::uint64_t limit = 4000;  // two members a volume
    const std::string cutData = randomBytes(7000, 80);
    std::map<std::string, std::string> contents = {{"/data/Docs/Docs", cutData}};
    for (int i = 0; i < 4; ++i) contents["/data/Docs/m" + std::to_string(i)] = randomBytes(1800, 81 + i);
    auto packDocs = [&](const std::string& archive) {
        ZipArchive built;
        for (const auto& [name, data] : contents) built.add(name, data);
        built.build();
        Zip::packVolumes(archive, built, 0, limit);
    };
    // The other folder's cut file named "Docs", alone in its packing.
    const std::string otherData = randomBytes(6500, 90);
    auto packOther = [&] {
        ZipArchive built;
        built.add("/elsewhere/Photos/Docs", otherData);
        built.build();
        Zip::packVolumes(day + "/Photos.rar", built, 0, limit);
    };
    // What each archive of the day restores: a volume its members, a piece
    // (joined from its set) its cut file.
    auto checkEveryArchive = [&](const std::string& what) {
        std::size_t volumes = 0, pieceSets = 0;
        for (const std::string& name : listing(day)) {
            if (name.size() < 4 || name.substr(name.size() - 4) != ".rar") continue;
            ZipArchive opened = openFile(day + "/" + name);
            fs::remove_all(target);
            fs::create_directories(target);
            // An empty comment marks a volume, whose members are checked directly. Any other
            // archive is a piece, which is joined, and each set is counted once at its -000 piece.
            if (opened.comment().empty()) {
                ++volumes;
                for (const auto& [member, entry] : opened.members())
                    EXPECT_EQ(opened.expand(member), contents.at(member)) << what << ": " << name;
                continue;
            }
            const std::string member = opened.members().begin()->first;
            if (name.substr(name.size() - 8) == "-000.rar") ++pieceSets;
            Zip::extract(day + "/" + name, target);
            EXPECT_EQ(listing(target), (std::vector<std::string>{"Docs"})) << what << ": " << name;
            EXPECT_TRUE(readFile(target + "/Docs") == (member == "/data/Docs/Docs" ? cutData : otherData))
                << what << ": " << name << " restores the wrong file";
        }
        // Whichever packing order is used, the Docs folder's two volumes survive alongside the
        // pieces.
        EXPECT_EQ(volumes, 2u) << what << ": " << ::testing::PrintToString(listing(day));
        return pieceSets;
    };

    packDocs(day + "/Docs.rar");
    EXPECT_EQ(checkEveryArchive("one packing"), 1u);
    // The folder's volumes keep the names they would have without the clash.
    EXPECT_TRUE(openFile(day + "/Docs-000.rar").comment().empty());
    EXPECT_TRUE(openFile(day + "/Docs-001.rar").comment().empty());
    packOther();
    EXPECT_EQ(checkEveryArchive("then another folder's cut file"), 2u);

    fs::remove_all(day);
    fs::create_directories(day);
    packOther();
    packDocs(day + "/Docs.rar");
    EXPECT_EQ(checkEveryArchive("the cut file first"), 2u);
    EXPECT_TRUE(backup.errors.empty()) << ::testing::PrintToString(backup.errors);
}

// Archives written before packings kept set files: a piece set of another
// file keeps its names, and a folder's volume name is taken over as before.
TEST_F(ZipTest, ArchivesOfADayFolderFromBeforeKeepTheirNames) {
    // Simulates an older day folder whose pieces were renamed to .zip. The two pieces of 1250
    // bytes each carry the comment "2" and there is no set file.
    const std::string oldData = randomBytes(2500, 95);
    for (int i = 0; i < 2; ++i) {
        ZipArchive piece;
        piece.setComment("2");
        piece.add("/data/a/video.avi", oldData.substr(i * 1250, 1250));
        Zip::writeArchive(day + "/video.avi-00" + std::to_string(i) + ".zip", piece);
    }
    ZipArchive oldVolume;
    oldVolume.add("/data/Docs/old", "old");
    Zip::writeArchive(day + "/Docs-000.zip", oldVolume);

    const std::string newData = randomBytes(2600, 96);
    ZipArchive built;
    built.add("/data/b/video.avi", newData);
    for (int i = 0; i < 2; ++i) built.add("/data/Docs/m" + std::to_string(i), randomBytes(700, 97 + i));
    built.build();
    // A 1000-byte limit gives the new video.avi cut pieces, and one 700-byte member per volume, so
    // Docs-000.rar holds only m0.
    Zip::packVolumes(day + "/Docs.rar", built, 0, 1000);

    EXPECT_EQ(memberNames(openFile(day + "/Docs-000.rar")), (std::vector<std::string>{"/data/Docs/m0"}));
    std::string tagged;
    for (const std::string& name : listing(day))
        if (name.rfind("video~", 0) == 0 && name.ends_with(".avi-000.rar")) tagged = name;
    ASSERT_FALSE(tagged.empty()) << ::testing::PrintToString(listing(day));
    // Joining from an old .zip piece still finds its partner by the .zip extension and restores
    // the old bytes.
    Zip::extract(day + "/video.avi-001.zip", target);
    EXPECT_TRUE(readFile(target + "/video.avi") == oldData);
    Zip::extract(day + "/" + tagged, target);
    EXPECT_TRUE(readFile(target + "/video.avi") == newData);
}

// An archive of the day from before set files, named as a cut file's first
// piece would be (a folder "big.iso"'s first volume, or a piece of another
// big.iso), is no set's to take: the new pieces are named apart.
TEST_F(ZipTest, AnUnlistedArchiveUnderAPieceNameSurvivesACutOfThatFile) {
    struct Old {
        const char* what;
        const char* comment;
        const char* member;
    };
    // Two kinds of old archive at big.iso-000.rar: a volume (empty comment) and another file's
    // piece (comment "2"). Neither may be overwritten or taken into the new set.
    const Old olds[] = {{"a folder's volume", "", "/data/big.iso/a.txt"}, {"another file's piece", "2", "/other/big.iso"}};
    const std::string newData = randomBytes(3000, 120);
    for (const Old& old : olds) {
        SCOPED_TRACE(old.what);
        fs::remove_all(day);
        fs::create_directories(day);
        ZipArchive archive;
        archive.setComment(old.comment);
        archive.add(old.member, "old bytes");
        Zip::writeArchive(day + "/big.iso-000.rar", archive);
        const std::string oldBytes = readFile(day + "/big.iso-000.rar");

        ZipArchive built;
        built.add("/data/Docs/big.iso", newData);
        built.build();
        Zip::packVolumes(day + "/Docs.rar", built, 0, 1000);

        // Compared byte for byte, so even rewriting the old file with the same members would fail
        // here.
        EXPECT_TRUE(readFile(day + "/big.iso-000.rar") == oldBytes);
        std::string first;
        for (const std::string& name : listing(day))
            if (name.rfind("big~", 0) == 0 && name.ends_with(".iso-000.rar")) first = name;
        ASSERT_FALSE(first.empty()) << ::testing::PrintToString(listing(day));
        fs::remove_all(target);
        fs::create_directories(target);
        Zip::extract(day + "/" + first, target);
        EXPECT_TRUE(readFile(target + "/big.iso") == newData);
    }
    EXPECT_TRUE(backup.errors.empty()) << ::testing::PrintToString(backup.errors);
}

// --- joining -----------------------------------------------------------------

TEST_F(ZipTest, MissingOrRenamedPieceIsReportedAndNothingIsWritten) {
    ZipArchive built;
    built.add("/src/big.iso", randomBytes(3000, 60));
    built.build();
    // 3000 random bytes at a 1000-byte limit gives three pieces, -000 to -002.
    Zip::packVolumes(day + "/Docs.rar", built, 0, 1000);
    ASSERT_TRUE(fs::exists(day + "/big.iso-002.rar"));

    // The first piece was mailed and renamed, the others not yet.
    fs::rename(day + "/big.iso-000.rar", day + "/big.iso-000.zip");
    // A join looks for the other pieces under the extension of the piece it was given. A missing
    // piece goes into backup.errors as "<path> not exists" rather than being thrown, and nothing
    // is restored.
    Zip::extract(day + "/big.iso-000.zip", target);
    EXPECT_EQ(backup.errors, (std::vector<std::string>{day + "/big.iso-001.zip not exists"}));
    Zip::extract(day + "/big.iso-001.rar", target);
    EXPECT_EQ(backup.errors.back(), day + "/big.iso-000.rar not exists");
    EXPECT_TRUE(listing(target).empty());
    EXPECT_TRUE(backup.statuses.empty());
}

// An archive from elsewhere that carries a comment is taken for a piece;
// when no set can be made of it, the refusal says the comment is why.
TEST_F(ZipTest, ArchiveTakenForAPieceByItsCommentSaysSoWhenNoSetIsFound) {
    struct Case {
        std::string file, comment, why;
    };
    // Three cases: a name without a -NNN number, a comment that is not a count, and a number
    // outside the count (005 when only 000 to 002 exist). Each error gives the comment and the
    // reason.
    const Case cases[] = {
        {"photos.zip", "Holiday 2020", "its name is not a piece's"},
        {"photos-000.zip", "Holiday 2020", "the comment is not a number of pieces"},
        {"photos-005.zip", "3", "its number is not one of the pieces it counts"},
    };
    for (const Case& c : cases) {
        ZipArchive a;
        a.setComment(c.comment);
        a.add("photos/a.jpg", "jpeg");
        const std::string path = dir / c.file;
        writeFile(path, a.build());
        try {
            Zip::extract(path, target);
            ADD_FAILURE() << c.file << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(path + " has the archive comment \"" + c.comment +
                                "\", which marks it as a piece of a cut file, but " + c.why),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_TRUE(listing(target).empty());
    EXPECT_TRUE(backup.errors.empty());
    EXPECT_TRUE(backup.statuses.empty());
}

TEST_F(ZipTest, CommentThatIsNotAPieceCountIsAnError) {
    // Only plain decimal digits count as a piece count. Spaces, signs, hex and a value too large
    // for an integer are all refused.
    const std::string comments[] = {"abc", "3 ", " 3", "-1", "+2", "0x10", "99999999999999999999999"};
    for (const std::string& comment : comments) {
        ZipArchive a;
        a.setComment(comment);
        a.add("/x", "x");
        const std::string path = day + "/x-000.rar";
        writeFile(path, a.build());
        EXPECT_THROW(Zip::extract(path, target), std::runtime_error) << comment;
    }
    // A direct join with an empty comment is refused too.
    EXPECT_THROW(Zip::extractSplit(day + "/x-000.rar", target, ""), std::runtime_error);
    EXPECT_TRUE(listing(target).empty());
    EXPECT_TRUE(backup.errors.empty());
}

// --- member names ------------------------------------------------------------

TEST_F(ZipTest, WindowsAndForeignNamesExtractToTheSameRelativeFolders) {
    struct Case { std::string member; std::string lands; };  // lands "" = refused
    // Drive letters are dropped and backslashes separate folders, except in a name starting with
    // "/", where a backslash stays part of the file name. Names that climb out with "..", have an
    // empty part, carry a second drive or name only the root are refused.
    const std::vector<Case> cases = {
        {"C:\\Data\\report.doc", "Data/report.doc"},
        {"d:\\Data\\Sub\\x.txt", "Data/Sub/x.txt"},
        {"E:/fwd/y.txt", "fwd/y.txt"},
        {"\\\\server\\share\\n.txt", "erver/share/n.txt"},
        {"/home/u/a\\b.txt", "home/u/a\\b.txt"},
        {"rel/dir/f.txt", "rel/dir/f.txt"},
        {"C:\\..\\evil1.txt", ""},
        {"C:\\Data\\..\\..\\evil2.txt", ""},
        {"C:\\\\evil3.txt", ""},
        {"C:\\D:\\evil4.txt", ""},
        {"../evil5.txt", ""},
        {"/a/../../evil6.txt", ""},
        {"x\\..\\..\\evil7.txt", ""},
        {"C:\\", ""},
        {"/", ""},
    };
    ZipArchive a;
    for (const Case& c : cases) a.add(c.member, "content of " + c.member);
    const std::string archive = day + "/Win.rar";
    writeFile(archive, a.build());
    const std::string inner = target + "/inner";
    fs::create_directories(inner);

    // Restores into a subfolder so the check below can see whether anything escaped to its parent.
    Zip::extract(archive, inner);
    std::size_t refused = 0;
    for (const Case& c : cases) {
        if (c.lands.empty()) {
            ++refused;
            // All refused names are reported in a single error entry. The restore goes on with the
            // other members and still ends with its finished status.
            EXPECT_NE(backup.errors.at(0).find(c.member), std::string::npos) << c.member;
        } else {
            EXPECT_EQ(readFile(inner + "/" + c.lands), "content of " + c.member) << c.member;
        }
    }
    // Nothing landed outside the folder.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
    EXPECT_EQ(backup.errors.size(), 1u);
    EXPECT_EQ(backup.statuses, (std::vector<std::string>{"Extract finished: " + archive}));
    EXPECT_GT(refused, 0u);
}

TEST_F(ZipTest, ArchivesMadeByInfoZipExtract) {
    source("tree/sub/deep.txt", "deep\n");
    source("tree/top.bin", randomBytes(40000, 70));
    // Info-ZIP stores relative names ("tree/..."), and they land directly under the restore
    // folder.
    auto z = testsupport::run({"sh", "-c", "cd '" + dir.str() + "/src' && zip -q -r ../tree.zip tree"});
    ASSERT_EQ(z.exitCode, 0) << z.output;
    Zip::extract(dir / "tree.zip", target);
    EXPECT_EQ(readFile(target + "/tree/sub/deep.txt"), "deep\n");
    EXPECT_EQ(readFile(target + "/tree/top.bin"), readFile(dir / "src/tree/top.bin"));
    EXPECT_EQ(backup.statuses, (std::vector<std::string>{"Extract finished: " + dir / "tree.zip"}));
}

TEST_F(ZipTest, DamagedArchivesEndTheExtractionWithAnError) {
    const std::string a = source("a.txt", std::string(5000, 'a'));
    const std::string archive = day + "/Docs.rar";
    Zip::pack(archive, {a});
    std::string image = readFile(archive);
    image[14] ^= 0x55;  // CRC-32 of the local header
    writeFile(archive, image);
    try {
        Zip::extract(archive, target);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("CRC-32"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(archive), std::string::npos) << e.what();
    }
    // Text that is not an archive, and a path that does not exist, throw as well, and none of the
    // three cases writes anything.
    writeFile(archive, "not an archive at all");
    EXPECT_THROW(Zip::extract(archive, target), std::runtime_error);
    EXPECT_THROW(Zip::extract(day + "/absent.rar", target), std::runtime_error);
    EXPECT_TRUE(listing(target).empty());
    EXPECT_TRUE(backup.statuses.empty());
}

// Where names are written in UTF-8, a name that is not plain ASCII carries
// ZIP's UTF-8 flag (general purpose bit 11) in its local header and its
// directory entry (and, for Info-ZIP, its name again in the Unicode Path extra
// field), so that Info-ZIP and Python read it right. ASCII names,
// and names that are not well-formed UTF-8, stay without it.
TEST_F(ZipTest, NonAsciiNamesCarryTheUtf8FlagAndOtherToolsReadThem) {
    const std::string umlaut = source("\xc3\xbcmlaut-\xc3\xa9.txt", "umlaut");
    const std::string kanji = source("\xe6\x97\xa5\xe6\x9c\xac/\xe5\x90\x8d.txt", "kanji");
    const std::string plain = source("plain.txt", "plain");
    const std::string latin1 = source("latin1-\xe9.txt", "not UTF-8");
    const std::string archive = day + "/Names.rar";
    Zip::pack(archive, {umlaut, kanji, plain, latin1});

    // Each member's flags in both records, by name.
    const std::string image = readFile(archive);
    // Assumes the archive has no comment, so the end record is its last 22 bytes; offset 16 of
    // that record holds where the central directory starts.
    const std::size_t end = image.size() - 22;
    std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> flags;
    for (std::size_t pos = testsupport::get32(image, end + 16); pos < end;) {
        // Central entry fields: the name starts at 46, with its length at 28, extra length at 30,
        // comment length at 32, flags at 8 and the local header offset at 42. The local header's
        // flags are at offset 6.
        const std::string name = image.substr(pos + 46, testsupport::get16(image, pos + 28));
        // Each pair is {local header flags, central entry flags}, and 0x0800 is bit 11, the UTF-8
        // flag.
        flags[name] = {testsupport::get16(image, testsupport::get32(image, pos + 42) + 6),
                       testsupport::get16(image, pos + 8)};
        pos += 46 + name.size() + testsupport::get16(image, pos + 30) + testsupport::get16(image, pos + 32);
    }
    const std::pair<std::uint16_t, std::uint16_t> flagged{0x0800, 0x0800}, none{0, 0};
    EXPECT_EQ(flags.at(umlaut), flagged);
    EXPECT_EQ(flags.at(kanji), flagged);
    EXPECT_EQ(flags.at(plain), none);
    EXPECT_EQ(flags.at(latin1), none);

    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for n in sys.argv[2:]:\n"
        "    assert n in z.namelist(), (n, z.namelist())\n"
        "    assert z.read(n) == open(n, 'rb').read(), n\n"
        "print('ok')\n";
    // The name that is not valid UTF-8 is left out of the Python and Info-ZIP checks. The
    // program's own restore below does cover it.
    auto py = testsupport::run({"env", "LC_ALL=C.UTF-8", "/usr/bin/python3", "-c", script, archive, umlaut, kanji, plain});
    EXPECT_EQ(py.exitCode, 0) << py.output;
    EXPECT_NE(py.output.find("ok"), std::string::npos) << py.output;

    auto t = testsupport::run({"unzip", "-t", archive});
    EXPECT_EQ(t.exitCode, 0) << t.output;
    const std::string out = dir / "unzipped";
    auto unzip = testsupport::run({"env", "LC_ALL=C.UTF-8", "unzip", "-q", "-d", out, archive});
    EXPECT_LE(unzip.exitCode, 1) << unzip.output;  // 1: a warning, that the leading "/" was dropped
    EXPECT_EQ(readFile(out + umlaut), "umlaut");
    EXPECT_EQ(readFile(out + kanji), "kanji");
    EXPECT_EQ(readFile(out + plain), "plain");

    // The program's own restore gives the same names back.
    Zip::extract(archive, target);
    for (const std::string& file : {umlaut, kanji, plain, latin1}) EXPECT_EQ(readFile(restored(file)), readFile(file)) << file;

    // The names' extra fields count toward the size limit.
    Zip::pack(day + "/Exact.rar", {umlaut, kanji, plain, latin1}, image.size());
    Zip::pack(day + "/Over.rar", {umlaut, kanji, plain, latin1}, image.size() - 1);
    EXPECT_EQ(readFile(day + "/Exact.rar"), image);
    EXPECT_FALSE(fs::exists(day + "/Over.rar"));
    EXPECT_TRUE(fs::exists(day + "/Over-000.rar"));

    // The pieces of a cut file carry the flag too, and join under its name.
    Zip::pack(day + "/Cut.rar", {umlaut}, 4);
    const std::string piece = day + "/\xc3\xbcmlaut-\xc3\xa9.txt-000.rar";
    EXPECT_TRUE(ZipArchive::openFile(piece).members().at(umlaut).utf8Name);
    fs::remove_all(target);
    fs::create_directories(target);
    Zip::extract(piece, target);
    EXPECT_EQ(readFile(target + "/\xc3\xbcmlaut-\xc3\xa9.txt"), "umlaut");
}

// --- ANSI names --------------------------------------------------------------

TEST(ZipAnsi, LocaleWithoutCharsetKeepsNamesAsTheyAre) {
    // Plain ASCII, valid multi-byte UTF-8 and invalid bytes all pass through toAnsi and fromAnsi
    // unchanged.
    const std::string names[] = {"/home/u/plain.txt", "/home/u/\xc3\xa9t\xc3\xa9.txt", "/odd/\xff\xfe"};
    for (const std::string& n : names) {
        EXPECT_EQ(Zip::toAnsi(n), n);
        EXPECT_EQ(Zip::fromAnsi(n), n);
    }
}

TEST(ZipAnsi, RecodesThroughACharsetWithSubstitutes) {
    EXPECT_EQ(Zip::recode("caf\xc3\xa9", "UTF-8", "ISO-8859-1"), "caf\xe9");
    EXPECT_EQ(Zip::recode("caf\xe9", "ISO-8859-1", "UTF-8"), "caf\xc3\xa9");
    // A character the target charset lacks becomes "?" instead of an error.
    EXPECT_EQ(Zip::recode("a\xe4\xb8\xad" "b", "UTF-8", "ISO-8859-1"), "a?b");  // no such character
    // Input longer than 5000 bytes, with a multi-byte character at its end, recodes in full.
    EXPECT_EQ(Zip::recode(std::string(5000, 'x') + "\xc3\xa9", "UTF-8", "ISO-8859-1"), std::string(5000, 'x') + "\xe9");
    // Bytes that are invalid in the source charset, a byte undefined in the code page and an
    // unknown charset name all throw runtime_error.
    EXPECT_THROW(Zip::recode("bad \xff utf-8", "UTF-8", "ISO-8859-1"), std::runtime_error);
    EXPECT_THROW(Zip::recode("\x81", "CP1252", "UTF-8"), std::runtime_error);  // undefined in that code page
    EXPECT_THROW(Zip::recode("x", "UTF-8", "NO-SUCH-CHARSET"), std::runtime_error);
}

TEST_F(ZipTest, EveryUnreadableFileOfTheListIsNamedInListOrderWhateverTheThreads) {
    std::vector<std::string> list;
    for (int i = 0; i < 40; ++i) list.push_back(source("f" + std::to_string(i), std::string(1000, 'x')));
    // Two missing paths at positions 7 and 30. The left-out list must keep list order with 8
    // threads too, where files finish out of order.
    list[7] = dir / "src/gone-7";
    list[30] = dir / "src/gone-30";
    for (unsigned threads : {1u, 8u}) {
        ZipArchive::setThreadCount(threads);
        fs::remove_all(day);
        fs::create_directories(day);
        const std::vector<Zip::LeftOut> leftOut = Zip::pack(day + "/Docs.rar", list);
        ASSERT_EQ(leftOut.size(), 2u) << threads;
        EXPECT_EQ(leftOut[0].path, list[7]);
        EXPECT_EQ(leftOut[1].path, list[30]);
        EXPECT_EQ(ZipArchive::openFile(day + "/Docs.rar").size(), 38u) << threads;
    }
    ZipArchive::setThreadCount(0);
}

TEST_F(ZipTest, MembersLandingOnTheSamePathLeaveTheLaterOne) {
    ZipArchive a;
    // Both names map to x/same.txt once the drive is dropped. The member later in the archive is
    // written last, so its content is what remains.
    a.add("C:\\x\\same.txt", "from C");
    a.add("D:\\x\\same.txt", "from D");  // later in the enumeration
    const std::string archive = day + "/Two.rar";
    writeFile(archive, a.build());
    Zip::extract(archive, target);
    EXPECT_EQ(readFile(target + "/x/same.txt"), "from D");
}

}  // namespace ziptest
