#pragma once
// What the ZIP tests of the backup module share: their names for the types
// and helpers they use, and a backup that keeps the reports it is given.
#include <filesystem>
#include <string>
#include <vector>

#include "pelmora/backup/Zip.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace ziptest {

namespace fs = std::filesystem;
namespace Zip = pelmora::backup::Zip;
using pelmora::backup::Backup;
using platform::ziparchive::ZipArchive;
using testsupport::randomBytes;
using testsupport::readFile;
using testsupport::writeFile;

// Catches the two reports the module makes.
class RecordingBackup : public Backup {
public:
    std::vector<std::string> statuses, errors;
    void showStatus(const std::string& message) override { statuses.push_back(message); }
    bool showError(const std::string& message) override {
        errors.push_back(message);
        return false;
    }
};

}  // namespace ziptest
