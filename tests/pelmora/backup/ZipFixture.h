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

// A piece's member names its packing in an extra field by a set identifier
// drawn anew every time: the same image with those 16 bytes zeroed, in the
// local header and the directory entry alike. Other archives stay as they are.
inline std::string withoutSetIdentifier(std::string image) {
    auto le = [&](std::size_t at, int bytes) {
        std::size_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(image.at(at + static_cast<std::size_t>(i)));
        return v;
    };
    const std::size_t end = image.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 == image.size()) return image;  // no comment: no piece
    const std::size_t entry = le(end + 16, 4);
    for (std::size_t extra : {30 + le(26, 2), entry + 46 + le(entry + 28, 2)}) {
        EXPECT_EQ(image.substr(extra, 5), std::string("\x50\x6c\x1d\x00\x01", 5)) << "a piece without its field";
        if (image.size() >= extra + 21) image.replace(extra + 5, 16, 16, '\0');
    }
    return image;
}

}  // namespace ziptest
