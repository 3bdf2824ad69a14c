// The bytes a packing writes are part of what users keep: archives made by one
// version must be the ones the next makes of the same files. These cases are
// packed with the real size limit and their files compared, by SHA-256, with
// the ones recorded in tests/fixtures/zip-identity.txt, at several thread counts.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <unistd.h>

#include "pelmora/backup/Zip.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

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
    for (const std::string& p : paths) argv.push_back(root + "/" + p);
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

class ZipIdentityTest : public ::testing::TestWithParam<unsigned> {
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

}  // namespace

TEST_P(ZipIdentityTest, PackingWritesTheRecordedBytes) {
    ZipArchive::setThreadCount(GetParam());
    for (const Folder& folder : folders()) {
        std::vector<std::string> list;
        for (const auto& [rel, content] : folder.files) {
            const std::string path = "src/" + folder.name + "/" + rel;
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
            list.push_back(path);
        }
        fs::create_directories("day/" + folder.name);
        Zip::pack("day/" + folder.name + "/Docs.rar", list);
    }
    const std::vector<std::string> written = describe("day");
    const std::vector<std::string> expected = recorded();
    std::string dump;
    for (const std::string& line : written) dump += line + "\n";
    ASSERT_FALSE(expected.empty()) << "no recorded hashes; written:\n" << dump;
    EXPECT_EQ(written, expected) << "written:\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipIdentityTest, ::testing::Values(1u, 3u, 8u));
