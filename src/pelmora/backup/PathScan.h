#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Walks one source folder and returns the files the backup's filters accept.
// Paths use "/" with single separators; listings come in bytewise name order.
// Hidden entries (names beginning with ".") are left out of every listing. A
// link stands for what it points to: links to folders are walked like folders
// (no folder twice in one scan); what cannot be backed up (pipes, sockets,
// devices, dangling links, link loops) is left out and named in the scan's
// errors, unless the include and exclude patterns leave it out anyway.
namespace pelmora::backup::PathScan {

struct FolderInfo {
    std::vector<std::string> files;   // accepted files, in scan order
    std::vector<std::string> errors;  // texts of the I/O errors met
    std::string path;                 // the folder as configured
    std::int32_t volume = 0;
    std::uint64_t size = 0;           // total size of the accepted files
    std::int64_t scannedAt = 0;       // UTC ticks at which the scan began
    // Not 0: the record its archives may move the folder on to, held back
    // below scannedAt (set by the backup job for a partial scan).
    std::int64_t recordAt = 0;
    // Something the scan could not read (a folder it could not list, an entry
    // it could not examine) was skipped: its files may be older than the scan.
    bool partial = false;
    // What the scan covered (scopeOf): the folder, sub-folders, patterns.
    std::string scope;
};

extern std::vector<std::string> includePatterns;
extern std::vector<std::string> excludePatterns;
// UTC ticks; 0 = no time test. A file passes when it changed or arrived (was
// copied, moved or linked in) at or after it, and so does everything below a
// sub-folder that changed, moved or arrived since (its files keep older dates).
extern std::int64_t changedSince;
extern bool recursive;
// Folders no scan enters (the destination, whose archives would otherwise
// be packed into the next ones), whatever path leads to them.
extern std::vector<std::string> leftOut;

FolderInfo scan(const std::string& folder);
// Throws std::system_error when the file's size or time cannot be read.
bool accept(const std::string& entryPath, bool isFolder);
// The scope of a scan of folder under these settings, as text: two scans
// cover the same files (differential time test aside) when their texts are
// equal.
std::string scopeOf(const std::string& folder, bool recursive, const std::vector<std::string>& include,
                    const std::vector<std::string>& exclude);
// Glob match of a whole path, as the filters use it.
bool matches(const std::string& pattern, const std::string& path);

// The folder listing the scan and the backup job share: entries in bytewise
// name order; throws std::system_error when the folder cannot be opened.
// Entries left out go to skipped, saying why: neither file nor folder (with
// its path, for the filters), or (then unread is set) one that could not be
// examined (no path: it may be a folder). Without skipped, such an entry,
// or a listing that breaks off, throws; with it, the listing goes on (or keeps
// what it read) and sets unread. An entry gone since it was listed is left out.
struct Entry {
    std::string name;
    bool isFolder = false;
};
struct Skipped {
    std::string path;
    std::string text;
};
std::vector<Entry> list(const std::string& folder, std::vector<Skipped>* skipped = nullptr, bool* unread = nullptr);
// folder + "/" + name, without doubling a trailing "/".
std::string join(const std::string& folder, const std::string& name);
// The path with every run of "/" made one and no trailing "/" (except "/").
std::string normalize(const std::string& path);

}  // namespace pelmora::backup::PathScan
