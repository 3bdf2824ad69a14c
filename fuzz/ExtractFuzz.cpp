// Extraction on arbitrary bytes, inside a scratch folder, with one thread
// and with several: both must write the same files, and nothing may appear
// beside the target folder. Errors are fine; crashes and escapes are not.
// The input is also the piece of a set of up to three copies of itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "pelmora/backup/Backup.h"
#include "pelmora/backup/Zip.h"
#include "platform/ziparchive/ZipArchive.h"

namespace fs = std::filesystem;
using platform::ziparchive::ZipArchive;

namespace {

class QuietBackup : public pelmora::backup::Backup {
public:
    void showStatus(const std::string&) override {}
    bool showError(const std::string&) override { return false; }
};

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz_extract: %s\n", what.c_str());
    std::abort();
}

const fs::path& scratch() {
    static const fs::path root = [] {
        // Under $TMPDIR, which scripts/fuzz.sh points at a memory-backed
        // folder it removes afterwards: each run makes and removes many files.
        std::string tmpl = (fs::temp_directory_path() / "pelmora-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fault("no scratch folder");
        return fs::path(tmpl);
    }();
    return root;
}

// What a restore left: every entry under the folder, files with content.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string rel = e.path().string().substr(folder.string().size());
        if (e.is_symlink()) fault("a link appeared: " + rel);
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            out[rel + "/"] = "";
        }
    }
    return out;
}

struct Restored {
    bool ok = true;
    std::map<std::string, std::string> files;
};

// The input, written as three pieces of one set.
const fs::path pieces[] = {scratch() / "in.bin-000.rar", scratch() / "in.bin-001.rar", scratch() / "in.bin-002.rar"};

Restored restore(const fs::path& archive, const fs::path& target, unsigned threads) {
    fs::remove_all(target);
    fs::create_directories(target);
    ZipArchive::setThreadCount(threads);
    Restored out;
    try {
        pelmora::backup::Zip::extract(archive.string(), target.string());
    } catch (const std::exception&) {
        out.ok = false;  // refused or damaged: what was written before may stay
    }
    for (const auto& e : fs::directory_iterator(scratch()))
        if (e.path() != pieces[0] && e.path() != pieces[1] && e.path() != pieces[2] && e.path() != target)
            fault("written beside the target: " + e.path().string());
    out.files = contents(target);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QuietBackup backup;
    // Named as pieces, so that an archive whose comment counts up to three
    // pieces is joined from copies of itself.
    for (const fs::path& piece : pieces) {
        std::ofstream out(piece, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const fs::path& archive = pieces[1];
    const fs::path target = scratch() / "target";
    const auto one = restore(archive, target, 1);
    const auto several = restore(archive, target, 4);
    // The same archive fails or succeeds whatever the thread count; an error
    // may stop the threads at different points, a clean restore may not.
    if (one.ok != several.ok) fault("one thread and several disagree on success");
    if (one.ok && one.files != several.files) fault("one thread and several restore different files");
    return 0;
}
