#pragma once
// What the ZIP tests of the backup module share: their names for the types
// and helpers they use, a backup that keeps the reports it is given, and the
// folders a packing test works in.
#include <filesystem>
#include <gtest/gtest.h>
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

// A temporary folder with a day folder to pack into and a folder to restore to.
class PackingTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    RecordingBackup backup;
    std::string day = dir / "day";
    std::string target = dir / "restore";

    void SetUp() override {
        fs::create_directories(day);
        fs::create_directories(target);
    }
};

}  // namespace ziptest
