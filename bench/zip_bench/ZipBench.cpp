// Packs and extracts a generated corpus with Zip::pack/extract on one thread
// and on all threads, beside Info-ZIP's zip and unzip on the same corpus, and
// prints throughput and peak memory of each phase. Every phase runs in a
// process of its own (this program started again), so its peak is its own.
// The main corpus of MB megabytes holds a random file that is cut into pieces
// (compressed twice: whole, then piece by piece); a second corpus, the same
// but with that file compressible, shows the figures without a cut. The large
// corpus, run only when asked, is five times MB (about 1 GB for the default:
// a random file of 1.5 MB megabytes that is cut, random files of 10 MB making
// up as much again, and text files of 100 to 300 KB) and shows that memory
// does not follow the folder. Everything is generated in a temporary folder
// and removed at the end.
//
//   zip_bench [corpus MB, default 200] [which: cut,uncut,large; default cut,uncut]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "pelmora/backup/Backup.h"
#include "pelmora/backup/Zip.h"

extern char** environ;
namespace fs = std::filesystem;
using pelmora::backup::Backup;
namespace Zip = pelmora::backup::Zip;

namespace {

const char* const archiveName = "Corpus";

// Status and error balloons go to standard error here.
class ConsoleBackup : public Backup {
public:
    void showStatus(const std::string&) override {}
    bool showError(const std::string& message) override {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        return false;
    }
};

// Words drawn with a skewed distribution compress about as well as prose.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : gen_(seed) {
        std::uniform_int_distribution<int> len(2, 10), letter('a', 'z');
        for (int i = 0; i < 5000; ++i) {
            std::string w;
            for (int n = len(gen_); n > 0; --n) w += static_cast<char>(letter(gen_));
            words_.push_back(w);
        }
    }
    std::string make(std::size_t bytes) {
        std::geometric_distribution<int> pick(0.002);
        std::string out;
        out.reserve(bytes + 16);
        while (out.size() < bytes) {
            out += words_[static_cast<std::size_t>(pick(gen_)) % words_.size()];
            out += (gen_() % 12 == 0) ? '\n' : ' ';
        }
        out.resize(bytes);
        return out;
    }
    std::string random(std::size_t bytes) {
        std::string out(bytes, '\0');
        for (char& c : out) c = static_cast<char>(gen_());
        return out;
    }

private:
    std::mt19937 gen_;
    std::vector<std::string> words_;
};

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Thousands of small text files, some medium text and random files, and a
// few large ones; returns the total size. With `cut`, one large file is random
// and so cut into pieces.
std::uint64_t makeCorpus(const fs::path& root, std::uint64_t target, bool cut) {
    TextMaker maker(42);
    std::uint64_t total = 0;
    auto add = [&](const fs::path& p, const std::string& bytes) {
        put(p, bytes);
        total += bytes.size();
    };
    const std::uint64_t mb = 1 << 20;
    const std::uint64_t large[] = {20 * mb, 40 * mb, 30 * mb};
    std::uint64_t largeTotal = 0;
    for (std::size_t i = 0; i < 3 && largeTotal + large[i] <= target / 2; ++i) {
        // The 40 MB file is random, so it is cut into pieces.
        add(root / "large" / ("big" + std::to_string(i) + ".dat"),
            i == 1 && cut ? maker.random(large[i]) : maker.make(large[i]));
        largeTotal += large[i];
    }
    for (int i = 0; total < target * 3 / 4; ++i)
        add(root / "medium" / ("m" + std::to_string(i) + (i % 4 ? ".txt" : ".bin")),
            i % 4 ? maker.make(mb + (i % 7) * mb / 4) : maker.random(mb / 2));
    std::mt19937 gen(7);
    for (int i = 0; total < target; ++i)
        add(root / "small" / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i) + ".txt"),
            maker.make(1024 + gen() % (24 * 1024)));
    return total;
}

// The large corpus, five times `megabytes` (in units of 10^6 bytes): a random
// file of 1.5 times it, random 10 MB files as much again, the rest text files.
std::uint64_t makeLargeCorpus(const fs::path& root, std::uint64_t megabytes) {
    TextMaker maker(43);
    std::uint64_t total = 0;
    auto add = [&](const fs::path& p, const std::string& bytes) {
        put(p, bytes);
        total += bytes.size();
    };
    const std::uint64_t mb = 1000000, share = megabytes * 3 / 2 * mb;
    add(root / "video" / "film.mkv", maker.random(share));
    for (std::uint64_t i = 0; i < std::max<std::uint64_t>(1, share / (10 * mb)); ++i)
        add(root / "photos" / ("p" + std::to_string(i) + ".jpg"), maker.random(10 * mb));
    std::mt19937 gen(11);
    for (std::uint64_t i = 0; total < megabytes * 5 * mb; ++i)
        add(root / "text" / ("d" + std::to_string(i % 50)) / ("t" + std::to_string(i) + ".txt"),
            maker.make(100000 + gen() % 200001));
    return total;
}

std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

struct Phase {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

Phase runChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Phase phase;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return phase;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phase.peakKb = usage.ru_maxrss;
    phase.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return phase;
}

// The archives to extract: the plain archive or its volumes, and the first
// piece of each cut file (which joins the whole set).
std::vector<std::string> archivesToExtract(const fs::path& day) {
    std::vector<std::string> out;
    const std::string base = archiveName;
    for (const std::string& f : filesUnder(day)) {
        std::string name = fs::path(f).filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".rar") continue;
        bool ours = name.rfind(base + ".", 0) == 0 || name.rfind(base + "-", 0) == 0;
        if (ours || name.substr(name.size() - 8) == "-000.rar") out.push_back(f);
    }
    return out;
}

int childMain(const std::string& mode, const std::string& from, const std::string& to, unsigned threads) {
    if (mode == "--corpus") {
        const std::uint64_t megabytes = std::strtoull(to.c_str(), nullptr, 10);
        std::uint64_t total = threads == 2 ? makeLargeCorpus(from, megabytes)
                                           : makeCorpus(from, megabytes << 20, threads != 0);
        std::printf("corpus: %zu files, %.1f MB\n", filesUnder(from).size(), total / 1048576.0);
        return 0;
    }
    platform::ziparchive::ZipArchive::setThreadCount(threads);
    ConsoleBackup backup;
    try {
        if (mode == "--pack") {
            fs::create_directories(to);
            Zip::pack((fs::path(to) / (std::string(archiveName) + ".rar")).string(), filesUnder(from));
        } else {
            fs::create_directories(to);
            for (const std::string& archive : archivesToExtract(from)) Zip::extract(archive, to);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

std::uint64_t bytesUnder(const fs::path& root) {
    std::uint64_t total = 0;
    for (const std::string& f : filesUnder(root)) total += fs::file_size(f);
    return total;
}

// `versus`: the Info-ZIP phase this one is compared with (its speed-up shown).
void report(const char* what, const Phase& p, std::uint64_t bytes, const Phase* versus = nullptr) {
    std::printf("%-28s %7.2f s %8.1f MB/s %8.1f MB peak", what, p.seconds, bytes / 1048576.0 / p.seconds,
                p.peakKb / 1024.0);
    if (versus) std::printf(" %6.2fx Info-ZIP", versus->seconds / p.seconds);
    std::printf("%s\n", p.status == 0 ? "" : "  FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5) return childMain(argv[1], argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));

    // This process stays small: a child's peak starts from its parent's.
    const std::string megabytes = argc > 1 ? argv[1] : "200";
    const std::string which = argc > 2 ? argv[2] : "cut,uncut";
    char tmpl[] = "/tmp/zip-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    // Corpus kinds: 1 with a cut file, 0 without, 2 the large one.
    for (const char* kind : {"cut", "uncut", "large"}) {
        if (("," + which + ",").find("," + std::string(kind) + ",") == std::string::npos) continue;
        const std::string code = kind == std::string("cut") ? "1" : kind == std::string("uncut") ? "0" : "2";
        const fs::path corpus = work / ("corpus-" + std::string(kind));
        std::printf("-- %s\n", code == "1" ? "with a cut file" : code == "0" ? "without a cut file" : "large corpus");
        std::fflush(stdout);
        if (runChild({self, "--corpus", corpus.string(), megabytes, code}).status != 0) return 1;
        const std::uint64_t total = bytesUnder(corpus);

        Phase zipped = runChild({"zip", "-6", "-r", "-q", (work / "info.zip").string(), corpus.string()});
        report("Info-ZIP zip -6", zipped, total);
        Phase unzipped =
            runChild({"unzip", "-q", (work / "info.zip").string(), "-d", (work / "info-out").string()});
        report("Info-ZIP unzip", unzipped, total);
        fs::remove_all(work / "info-out");
        fs::remove(work / "info.zip");

        for (unsigned threads : {1u, all}) {
            const std::string label = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
            const fs::path day = work / ("day-" + std::to_string(threads)), out = work / "out";
            Phase packed = runChild({self, "--pack", corpus.string(), day.string(), std::to_string(threads)});
            report(("Zip::pack, " + label).c_str(), packed, total, &zipped);
            Phase extracted = runChild({self, "--extract", day.string(), out.string(), std::to_string(threads)});
            report(("Zip::extract, " + label).c_str(), extracted, total, &unzipped);
            const std::uint64_t restored = bytesUnder(out);
            std::printf("  %zu archive files, %.1f MB; restored %.1f MB%s\n", filesUnder(day).size(),
                        bytesUnder(day) / 1048576.0, restored / 1048576.0,
                        restored == total ? " (all)" : " (MISSING)");
            fs::remove_all(out);
            fs::remove_all(day);
        }
        fs::remove_all(corpus);
    }
    fs::remove_all(work);
    return 0;
}
