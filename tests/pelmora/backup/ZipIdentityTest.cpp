// The bytes a packing writes are part of what users keep: archives made by one
// version must be the ones the next makes of the same files. These cases are
// packed with the real size limit and their files compared, by SHA-256, with
// the ones recorded in tests/fixtures/zip-identity.txt, at several thread counts.
// Beside that record of the program's own output, the same archives are read
// field by field here and each member's data is compared with what zlib's
// compress2 makes of the file's bytes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

#include "pelmora/backup/Zip.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ZipFixture.h"

using platform::ziparchive::ZipArchive;
namespace Zip = pelmora::backup::Zip;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = 1 << 20;

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t v = gen();
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// Text-like data: words from a small vocabulary, so it compresses well.
std::string textBytes(std::size_t n, unsigned seed) {
    static const char* const words[] = {"backup", "folder", "archive", "mail", "volume", "piece", "the", "of",
                                        "and", "restore", "daily", "record", "size", "limit", "\n"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % (sizeof words / sizeof *words)];
        s += ' ';
    }
    s.resize(n);
    return s;
}

struct Folder {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
};

std::vector<Folder> folders() {
    std::vector<Folder> out;
    out.push_back({"empty", {}});
    out.push_back({"one", {{"report.txt", textBytes(70000, 1)}}});
    Folder tree{"tree", {}};
    for (int i = 0; i < 120; ++i)
        tree.files.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                              i % 5 ? textBytes(1000 + 997 * static_cast<std::size_t>(i), 100u + i)
                                    : randomBytes(3000 + 101 * static_cast<std::size_t>(i), 200u + i)});
    tree.files.push_back({"zero", ""});
    out.push_back(std::move(tree));
    // Three random files of 8 MiB do not fit one volume.
    Folder volumes{"volumes", {}};
    for (int i = 0; i < 3; ++i) volumes.files.push_back({"v" + std::to_string(i) + ".bin", randomBytes(8 * MiB, 300u + i)});
    volumes.files.push_back({"note.txt", textBytes(300000, 310)});
    out.push_back(std::move(volumes));
    // A random file just over the limit is cut in two; the note goes into a volume.
    out.push_back({"cut", {{"video.avi", randomBytes(19 * MiB + 300000, 400)}, {"note.txt", textBytes(5000, 401)}}});
    // Zeros, then random data: the whole compresses to two pieces' worth, and
    // the second piece, all random, is still over the limit.
    out.push_back({"uneven", {{"disk.img", std::string(15 * MiB, '\0') + randomBytes(30 * MiB, 500)}}});
    return out;
}

std::uint32_t le(const std::string& image, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > image.size()) {
        ADD_FAILURE() << "a field past the end at " << at;
        return 0;
    }
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image[at + static_cast<std::size_t>(i)]);
    return v;
}

// "<folder>/<file> <size> <sha256>" for every file the packings wrote.
std::vector<std::string> describe(const std::string& root) {
    std::vector<std::string> paths;
    // A packing's hidden set file names its archives and scan moment: its
    // bytes change from run to run and are no archive's.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().rfind(".pelmora-set-", 0) != 0)
            paths.push_back(fs::relative(e.path(), root).string());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> argv = {"sha256sum"};
    for (const std::string& p : paths) {
        const std::string image = testsupport::readFile(root + "/" + p);
        const std::string normal = ziptest::withoutSetIdentifier(image);
        if (normal == image) {
            argv.push_back(root + "/" + p);
            continue;
        }
        const std::string copy = "normalized/" + p;
        fs::create_directories(fs::path(copy).parent_path());
        std::ofstream(copy, std::ios::binary).write(normal.data(), static_cast<std::streamsize>(normal.size()));
        argv.push_back(copy);
    }
    auto sums = testsupport::run(argv);
    EXPECT_EQ(sums.exitCode, 0) << sums.output;
    std::istringstream in(sums.output);
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        std::string hash, file;
        in >> hash >> file;
        out.push_back(p + " " + std::to_string(fs::file_size(root + "/" + p)) + " " + hash);
    }
    return out;
}

std::vector<std::string> recorded() {
    std::ifstream in(std::string(PELMORA_FIXTURES_DIR) + "/zip-identity.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// Packs in a fresh folder of its own.
class PackingCases : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path before = fs::current_path();
    // Member names are the paths as listed: relative ones keep them the same
    // on every machine.
    void SetUp() override { fs::current_path(dir.path()); }
    void TearDown() override {
        fs::current_path(before);
        ZipArchive::setThreadCount(0);
    }
};

class ZipIdentityTest : public PackingCases, public ::testing::WithParamInterface<unsigned> {};
class ZipFormatTest : public PackingCases {};

}  // namespace

// Writes every case's files and packs each into day/<case>/Docs.rar; gives
// the files' contents by member name.
std::map<std::string, std::string> packEveryFolder() {
    std::map<std::string, std::string> contents;
    for (const Folder& folder : folders()) {
        std::vector<std::string> list;
        for (const auto& [rel, content] : folder.files) {
            const std::string path = "src/" + folder.name + "/" + rel;
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
            list.push_back(path);
            contents[path] = content;
        }
        fs::create_directories("day/" + folder.name);
        Zip::pack("day/" + folder.name + "/Docs.rar", list);
    }
    return contents;
}

TEST_P(ZipIdentityTest, PackingWritesTheRecordedBytes) {
    ZipArchive::setThreadCount(GetParam());
    packEveryFolder();
    const std::vector<std::string> written = describe("day");
    const std::vector<std::string> expected = recorded();
    std::string dump;
    for (const std::string& line : written) dump += line + "\n";
    ASSERT_FALSE(expected.empty()) << "no recorded hashes; written:\n" << dump;
    EXPECT_EQ(written, expected) << "written:\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipIdentityTest, ::testing::Values(1u, 3u, 8u));

namespace {


// zlib's compress2 at the default level, without its 2-byte header and its
// 4-byte checksum trailer: the raw deflate data a member must hold.
std::string rawDeflate(const std::string& data) {
    uLongf length = compressBound(data.size());
    std::string out(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    return out.substr(2, length - 6);
}

std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Reads an archive record by record as the format lays it out and checks
// every field the program fixes; each member's expanded bytes are the file's,
// or a piece's share of it.
void checkArchive(const std::string& path, const std::map<std::string, std::string>& contents,
                  std::map<std::string, std::set<std::string>>& sets) {
    SCOPED_TRACE(path);
    const std::string image = testsupport::readFile(path);
    ASSERT_GE(image.size(), 22u);
    std::size_t end = image.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    const std::uint32_t count = le(image, end + 8, 2), cdSize = le(image, end + 12, 4), cdAt = le(image, end + 16, 4);
    EXPECT_EQ(le(image, end + 4, 4), 0u) << "disk numbers";
    EXPECT_EQ(le(image, end + 10, 2), count);
    EXPECT_EQ(cdAt + cdSize, end);
    const std::string comment = image.substr(end + 22);
    EXPECT_EQ(le(image, end + 20, 2), comment.size());
    std::size_t entry = cdAt, local = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        ASSERT_EQ(le(image, entry, 4), 0x02014b50u) << "entry " << k;
        const std::uint32_t crc = le(image, entry + 16, 4), compressed = le(image, entry + 20, 4),
                            expanded = le(image, entry + 24, 4), nameLength = le(image, entry + 28, 2);
        EXPECT_EQ(le(image, entry + 4, 4), 20u | 20u << 16) << "versions";
        EXPECT_EQ(le(image, entry + 8, 4), 0u | 8u << 16) << "flags and method";
        EXPECT_EQ(le(image, entry + 12, 4), 0u) << "time and date";
        // A piece's member carries its packing's identity (a piece has a
        // comment); every other member has no extra field.
        const std::uint32_t extraLength = comment.empty() ? 0 : 33;
        EXPECT_EQ(le(image, entry + 30, 2), extraLength) << "extra field length";
        for (std::size_t at : {32, 34, 36}) EXPECT_EQ(le(image, entry + at, 2), 0u) << "field at " << at;
        EXPECT_EQ(le(image, entry + 38, 4), 0u) << "external attributes";
        const std::string name = image.substr(entry + 46, nameLength);
        SCOPED_TRACE(name);
        EXPECT_EQ(le(image, entry + 42, 4), local) << "local records follow one another";
        ASSERT_EQ(le(image, local, 4), 0x04034b50u);
        EXPECT_EQ(le(image, local + 4, 2), 20u);
        EXPECT_EQ(le(image, local + 6, 4), 0u | 8u << 16);
        EXPECT_EQ(le(image, local + 10, 4), 0u);
        EXPECT_EQ(le(image, local + 14, 4), crc);
        EXPECT_EQ(le(image, local + 18, 4), compressed);
        EXPECT_EQ(le(image, local + 22, 4), expanded);
        EXPECT_EQ(le(image, local + 26, 2), nameLength);
        EXPECT_EQ(le(image, local + 28, 2), extraLength);
        EXPECT_EQ(image.substr(local + 30, nameLength), name);
        const std::string extra = image.substr(entry + 46 + nameLength, extraLength);
        EXPECT_EQ(image.substr(local + 30 + nameLength, extraLength), extra) << "the headers' extra fields differ";
        const std::string data = image.substr(local + 30 + nameLength + extraLength, compressed);

        auto file = contents.find(name);
        ASSERT_NE(file, contents.end()) << "no such file";
        std::string expected = file->second;
        if (extraLength) {  // ID 0x6c50, 29 bytes: version 1, set, whole size (8), whole CRC-32 (4)
            EXPECT_EQ(le(image, entry + 46 + nameLength, 4), 0x6c50u | 29u << 16);
            EXPECT_EQ(extra[4], 1);
            EXPECT_EQ(le(extra, 21, 4) | std::uint64_t{le(extra, 25, 4)} << 32, expected.size());
            EXPECT_EQ(le(extra, 29, 4), crcOf(expected));
            sets[name].insert(extra.substr(5, 16));
        }
        if (!comment.empty()) {  // piece i of n: an n-th of the bytes, the last one the rest
            const std::size_t n = std::stoul(comment), i = std::stoul(path.substr(path.size() - 7, 3));
            const std::size_t chunk = expected.size() / n;
            expected = i + 1 == n ? expected.substr(i * chunk) : expected.substr(i * chunk, chunk);
        }
        EXPECT_EQ(expanded, expected.size());
        EXPECT_EQ(crc, crcOf(expected));
        EXPECT_TRUE(data == rawDeflate(expected)) << "member data is not compress2's";
        local += 30 + nameLength + extraLength + compressed;
        entry += 46 + nameLength + extraLength;
    }
    EXPECT_EQ(local, cdAt) << "the directory follows the last member";
    EXPECT_EQ(entry, end) << "the end record follows the directory";
}

}  // namespace

TEST_F(ZipFormatTest, EachMembersDataIsZlibsCompress2OfItsBytes) {
    const std::map<std::string, std::string> contents = packEveryFolder();
    std::size_t archives = 0;
    std::map<std::string, std::set<std::string>> sets;  // the set identifiers of each cut file's pieces
    for (const auto& e : fs::recursive_directory_iterator("day")) {
        const std::string path = e.path().string();
        if (!e.is_regular_file() || !path.ends_with(".rar")) continue;
        checkArchive(path, contents, sets);
        ++archives;
    }
    EXPECT_EQ(sets.size(), 2u);
    for (const auto& [name, ids] : sets) EXPECT_EQ(ids.size(), 1u) << name << ": one packing, one set identifier";
    // Empty, one, tree, two volumes, two pieces and a volume, two pieces.
    EXPECT_EQ(archives, 10u);
}
