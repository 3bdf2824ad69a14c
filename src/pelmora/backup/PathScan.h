#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Walks one source folder and returns the files the backup's filters accept.
// Paths use "/" with one separator between folder and name. Hidden entries
// (names beginning with "."), links to folders and entries that are neither
// files nor folders are left out of every listing; a link to a file stands
// for the file it points to.
namespace pelmora::backup::PathScan {

struct FolderInfo {
    std::vector<std::string> files;   // accepted files, in scan order
    std::vector<std::string> errors;  // texts of the I/O errors met
    std::string path;                 // the folder as configured
    std::int32_t volume = 0;
    std::uint64_t size = 0;           // total size of the accepted files
    std::int64_t scannedAt = 0;       // UTC ticks at which the scan began
};

extern std::vector<std::string> includePatterns;
extern std::vector<std::string> excludePatterns;
extern std::int64_t changedSince;  // local ticks; 0 = no time test
extern bool recursive;

FolderInfo scan(const std::string& folder);
// Throws std::system_error when the file's size or time cannot be read.
bool accept(const std::string& entryPath, bool isFolder);
// Glob match of a whole path, as the filters use it.
bool matches(const std::string& pattern, const std::string& path);

// The folder listing the scan and the backup job share: entries in the
// system's order; throws std::system_error when the folder cannot be listed.
struct Entry {
    std::string name;
    bool isFolder = false;
};
std::vector<Entry> list(const std::string& folder);
// folder + "/" + name, without doubling a trailing "/".
std::string join(const std::string& folder, const std::string& name);

}  // namespace pelmora::backup::PathScan
