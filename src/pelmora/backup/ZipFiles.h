#pragma once
#include <string>
#include <vector>

// Whole-file reading and writing for the archives and what they restore.
// A write goes to a hidden temporary name in the same folder and is renamed
// over the target, so a crash never leaves a truncated file under its name.
namespace pelmora::backup::ZipFiles {

std::string readWhole(const std::string& path);
// durable: flush to disk before the rename (archives and manifests).
void writeWhole(const std::string& path, const std::string& bytes, bool durable);
// The same for a file given in consecutive parts (a joined cut file).
void writeWhole(const std::string& path, const std::vector<std::string>& parts, bool durable);
bool exists(const std::string& path);
void makeFolders(const std::string& path);
std::string parentOf(const std::string& path);
std::string fileName(const std::string& path);  // last path component
std::string join(const std::string& folder, const std::string& name);

}  // namespace pelmora::backup::ZipFiles
