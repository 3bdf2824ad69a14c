#pragma once
#include <string>
#include <vector>

// Packs one folder's files into the day folder's archive (or its volumes and
// the pieces of files too large for one mail), each with a manifest; and
// restores an archive, or joins a cut file from its pieces.
namespace pelmora::backup::Zip {

void pack(const std::string& archivePath, const std::vector<std::string>& files);
void extract(const std::string& archivePath, const std::string& targetFolder);

}  // namespace pelmora::backup::Zip
