#pragma once
#include <cstdint>
#include <string>

#include "platform/ziparchive/ZipArchive.h"

// The reader's rules: where the end record is, what the directory must look
// like, and how one member is found again through its local header.
namespace platform::ziparchive::ZipReader {

struct Directory {
    ZipArchive::Members members;  // later entries replace earlier ones of the same name
    std::string comment;
    std::uint64_t endRecord = 0;  // position of the end record
};

// Throws ZipError (naming `label`) when the image breaks a rule.
Directory read(const std::string& image, const std::string& label);

// Inflates the member whose directory entry is `entry` into `out` (reusing
// its memory) and checks its CRC-32.
void expand(const std::string& image, std::uint64_t endRecord, const ZipMember& entry, const std::string& label,
            std::string& out);

}  // namespace platform::ziparchive::ZipReader
