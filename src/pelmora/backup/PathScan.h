#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Walks one source folder and returns the files the backup's filters accept.
namespace pelmora::backup::PathScan {

struct FolderInfo {
    std::vector<std::string> files;   // accepted files, in scan order
    std::vector<std::string> errors;  // texts of the I/O errors met
    std::string path;                 // the folder as configured
    std::int32_t volume = 0;
    std::uint64_t size = 0;           // total size of the accepted files
};

extern std::vector<std::string> includePatterns;
extern std::vector<std::string> excludePatterns;
extern std::int64_t changedSince;  // local ticks; 0 = no time test
extern bool recursive;

FolderInfo scan(const std::string& folder);
bool accept(const std::string& entryPath, bool isFolder);
// Glob match of a whole path, as the filters use it.
bool matches(const std::string& pattern, const std::string& path);

}  // namespace pelmora::backup::PathScan
