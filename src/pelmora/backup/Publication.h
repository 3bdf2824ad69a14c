#pragma once
// One packing's archives, volumes, pieces and manifests reach their final names
// in the day folder together or not at all. They are written, flushed and dated
// in a hidden staging folder of the day folder; then a hidden set file, written
// last, seals the packing (its final names, record key and scan moment); then
// every file moves to its final name and the staging folder goes. A run that
// finds a sealed set whose staging folder is still there completes the moves
// (recover); a staging folder without its set file is removed, and the key of
// its packing is handed back so that its folder is packed again. The set files
// stay: they tell which names a day has given out, and which archives make up
// one packing, so that its record moves on once all of them are mailed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::backup {

class Publication {
public:
    // Points at which a packing can be cut short: after each file is staged,
    // once the set is sealed, after each file reached its final name, and once
    // all is published.
    enum class Stage { Staged, Sealed, Moved, Published };
    // Called at every stage with the file concerned. Tests make a packing fail
    // there, by raising or by ending the process; empty, it does nothing.
    static std::function<void(Stage stage, const std::string& path)> checkpoint;

    enum class Kind { Archive, Volume, Piece };

    // key: the record key of the packing's folder; folder: what its archives
    // and volumes hold (their owner); scannedAtUtc: the date of every file,
    // and the record the packing moves its folder on to unless recordAtUtc
    // (when not 0) holds it back further; scope: what the scan covered,
    // handed on to the record (empty: unknown).
    Publication(std::string dayFolder, std::string key, std::string folder, std::int64_t scannedAtUtc,
                std::int64_t recordAtUtc = 0, std::string scope = "");
    // Removes whatever of an unfinished publication it wrote.
    ~Publication();
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // Writes an archive (whose bytes `archive` writes to the descriptor it is
    // given) and its manifest out of sight. wanted is the name the file should
    // have without number and suffix ("Docs", or a cut file's name); number is
    // the volume or piece number, -1 for a whole archive; member is the cut
    // file's member name for a piece. Thread-safe.
    // suffix: the archive's (a whole archive keeps the one its path has).
    void stage(Kind kind, const std::string& wanted, int number, const std::string& member,
               const std::function<void(int fd)>& archive, const std::string& manifest,
               const std::string& suffix = ".rar");
    // The record the packing moves its folder on to is no later than
    // utcTicks; the files keep the scan moment as their date.
    void holdRecordAt(std::int64_t utcTicks) { recordAt_ = std::min(recordAt_, utcTicks); }
    // Gives every staged file a name no other archive of the day holds, seals
    // and moves them. Returns the final archive paths in staging order.
    std::vector<std::string> publish();

    // The packing an archive (by base name, without ".rar" or ".zip") was
    // published by: the newest set file that lists it.
    struct Set {
        std::string key;
        std::int64_t scannedAt = 0;        // UTC ticks
        std::vector<std::string> archives;  // base names
        std::string scope;                  // empty for a set written without one
    };
    static std::optional<Set> setOf(const std::string& dayFolder, const std::string& baseName);

    // Whether a packing under this record key was sealed in the day folder
    // at or after sinceUtc (UTC ticks).
    static bool sealedSince(const std::string& dayFolder, const std::string& key, std::int64_t sinceUtc);

    // Completes sealed publications and removes what unsealed ones and
    // interrupted writes left in the day folder. Returns the keys of packings
    // that have to be done again.
    static std::vector<std::string> recover(const std::string& dayFolder);
    // Unsent archives of the day folder (names) that its listings do not see:
    // hidden, or whose suffix is longer than ".rar". recover packs them again.
    static std::vector<std::string> stranded(const std::string& dayFolder);

private:
    struct Staged {
        Kind kind;
        std::string wanted;
        int number;
        std::string owner;
        std::string name;  // staged file name, without suffix
        std::string suffix;
    };
    std::string day_, key_, folder_, scope_, id_, staging_;
    const std::int64_t datedAt_;
    std::int64_t recordAt_;
    std::mutex mutex_;
    std::vector<Staged> staged_;
    std::vector<std::string> moved_;  // final paths made so far
    std::string setFile_;
    bool done_ = false;
};

}  // namespace pelmora::backup
