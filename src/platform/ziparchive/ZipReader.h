#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ziparchive/ZipArchive.h"

// The reader's rules: where the end record is, what the directory must look
// like, that no two members share bytes, and how one member is found again
// through its local header and expanded in bounded steps. The archive's bytes
// come from a Source: a whole image in memory, or a file read piece by piece.
namespace platform::ziparchive::ZipReader {

class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // The n bytes at pos (pos + n <= size()), in place or copied into buffer,
    // which has room for n bytes. Safe to call from several threads.
    virtual const char* read(std::uint64_t pos, std::size_t n, char* buffer) const = 0;
    // All bytes, when they are in memory (then no buffer is needed), else null.
    virtual const char* data() const { return nullptr; }
};

std::shared_ptr<const Source> imageSource(std::string image);
// Throws ZipError naming the path when the file cannot be opened or read.
std::shared_ptr<const Source> fileSource(const std::string& path);

struct Directory {
    ZipArchive::Members members;  // later entries replace earlier ones of the same name
    std::string comment;
    std::uint64_t endRecord = 0;  // position of the end record
};

// Throws ZipError (naming `label`) when the archive breaks a rule, among them
// members whose local records overlap, or holds what expand() would refuse
// though it may be sound (ZIP64 records, a split set, encryption, a method
// other than stored and deflate): that text says what is not supported. Every
// member's local header is read and checked here, so a refusal comes before
// any member is expanded.
Directory read(const Source& source, const std::string& label);

// Takes a member's expanded bytes in order, in steps of bounded size.
using Sink = std::function<void(const char* data, std::size_t n)>;

// Expands the member whose directory entry is `entry`, checks its size and
// CRC-32, and hands the data to sink as it comes; throws ZipError (naming
// `label`) on any fault, possibly after some data went to the sink. Method,
// flags and sizes are those of the local header; when a data descriptor
// follows the data (flag bit 3), CRC-32 and sizes are the directory's, and
// the descriptor, where there is one, must repeat them.
void expand(const Source& source, std::uint64_t endRecord, const ZipMember& entry, const std::string& label,
            const Sink& sink);

// The data of the first record with this ID in an extra field (records of
// ID, length and data), when there is one whole.
std::optional<std::string_view> extraRecord(const std::string& extra, std::uint16_t id);

// A member's name as error texts show it (a NUL byte as "<NUL>").
std::string shownName(const std::string& name);

}  // namespace platform::ziparchive::ZipReader
