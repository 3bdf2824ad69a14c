#pragma once
// ZIP archives over zlib. Writing: members are added with their expanded
// data or as a file (or a range of one) to read when compressed; compression
// reads and deflates in bounded chunks (in parallel, see Deflate) and keeps
// the compressed data in memory or, with a Spool, in temporary files. build()
// lays out local records, central directory and end record as one image;
// write() streams the same bytes into a file. Reading: open() takes a whole
// image, openFile() reads a file piece by piece; both check the end record
// and directory (see ZipReader), and expand() inflates one member in bounded
// steps and verifies its CRC-32.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ziparchive/Spool.h"

namespace platform::ziparchive {

namespace ZipReader {
class Source;
}

// Any refused archive or failed build; the text names the archive.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A member's source file could not be read whole: it cannot be opened or
// read, or a range of it is no longer there.
class SourceError : public ZipError {
public:
    using ZipError::ZipError;
};

struct ZipMember {
    std::string name;          // raw name bytes, as stored
    bool utf8Name = false;     // the name is UTF-8 and says so (flag bit 11, Unicode Path extra field)
    // Further extra-field records (ID, length, data each), written in both
    // headers after the Unicode Path field; of a member read from an archive,
    // its directory entry's whole extra field.
    std::string extra;
    std::uint16_t method = 8;  // 0 stored, 8 deflate
    std::string data;          // expanded data (empty for a member of an opened image)
    // Or the expanded data is read from this file when compressed: from
    // sourceOffset, sourceLength bytes, or to the file's end without a length.
    std::string source;
    std::uint64_t sourceOffset = 0;
    std::optional<std::uint64_t> sourceLength;
    std::string compressed;    // set by compression, unless spooled
    // Spooled compressed data: in the spool's file `spoolFile` at spoolOffset.
    std::shared_ptr<Spool> spool;
    unsigned spoolFile = 0;
    std::uint64_t spoolOffset = 0;
    // Compressed bytes past this many are counted, not kept (a member that
    // large is never written whole).
    std::uint64_t keepLimit = std::numeric_limits<std::uint64_t>::max();
    bool kept = true;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;    // expanded size (before compression: the file's size, as a hint)
    bool compressedReady = false;  // compressed/crc match data
    std::string readError;         // why its source could not be read (see compressAll)
    bool inImage = false;      // read from an opened image, data not loaded
    std::uint32_t localOffset = 0;
};

class ZipArchive {
public:
    // Members in their one enumeration order (by name bytes).
    using Members = std::map<std::string, ZipMember>;

    ZipArchive() = default;

    // Opens a whole image; throws ZipError when the image breaks a rule.
    // label names the archive in error texts.
    static ZipArchive open(std::string image, const std::string& label);
    // Opens an archive file, reading only its directory; members are read
    // from the file when expanded. Errors name the path.
    static ZipArchive openFile(const std::string& path);

    // Adds a member, replacing one of the same name; gives the member added.
    ZipMember& add(const std::string& name, std::string data, std::uint16_t method = 8);
    ZipMember& add(ZipMember member);
    // Adds a member whose data is read from `path` when it is compressed
    // (from `offset`, `length` bytes or to the end); `sizeHint` orders the work.
    ZipMember& addFile(const std::string& name, const std::string& path, std::uint64_t sizeHint,
                 std::uint64_t offset = 0, std::optional<std::uint64_t> length = std::nullopt);
    // Members compressed from now on keep their data in `spool`, up to
    // `keepLimit` compressed bytes each.
    void setSpool(std::shared_ptr<Spool> spool,
                  std::uint64_t keepLimit = std::numeric_limits<std::uint64_t>::max());
    const std::shared_ptr<Spool>& spool() const { return spool_; }
    bool remove(const std::string& name);
    // Removes a member and hands it over (with its compressed data).
    ZipMember take(const std::string& name);

    const Members& members() const { return members_; }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }

    const std::string& comment() const { return comment_; }
    void setComment(std::string comment) { comment_ = std::move(comment); }

    // The bytes a member's local header and directory entry take, name and
    // extra field included.
    static std::uint64_t recordsLength(const ZipMember& member);
    // Compresses every member not compressed yet and returns the image's
    // length, without laying it out; throws when a field would overflow.
    std::uint64_t prepare();
    // Compresses every member not compressed yet and returns the image.
    std::string build();
    // The same image, written to the current position of `fd`.
    void write(int fd);
    // Once written: the members' spooled data is given up, its disk space
    // returned. The archive cannot be written again.
    void releaseSpooled();
    // Expanded data of a member; for an opened image, inflated and checked.
    std::string expand(const std::string& name) const;
    // The same into `out`, whose memory is reused.
    void expand(const std::string& name, std::string& out) const;
    // The same handed to `sink` in order, in steps of bounded size; the checks
    // come last, so a sink must be ready to throw away what it was given.
    void expand(const std::string& name, const std::function<void(const char*, std::size_t)>& sink) const;

    // Compresses the members of several archives together, so that small
    // archives still share all threads.
    static void compressAll(ZipArchive* const* archives, std::size_t count);
    // The same, but a member whose source file cannot be read is left
    // uncompressed with its readError set, instead of raising; take it out
    // before the archive is written.
    static void compressAllReadable(ZipArchive* const* archives, std::size_t count);

    // Threads used to compress; 0 means one per hardware thread.
    static void setThreadCount(unsigned count);
    static unsigned threadCount();

private:
    static ZipArchive fromSource(std::shared_ptr<const ZipReader::Source> source, const std::string& label);
    void load(ZipMember& m) const;  // expands a member of the opened image
    // The members not compressed yet, loaded and set to use their spool.
    static std::vector<ZipMember*> toCompress(ZipArchive* const* archives, std::size_t count);
    // Emits the image's parts: header bytes, and members' compressed data.
    template <class Bytes, class Data>
    void layOut(Bytes&& bytes, Data&& data);

    Members members_;
    std::shared_ptr<Spool> spool_;
    std::uint64_t keepLimit_ = std::numeric_limits<std::uint64_t>::max();
    std::string comment_;
    std::shared_ptr<const ZipReader::Source> source_;  // of an opened archive
    std::uint64_t endRecord_ = 0;               // its end record's position
    std::string label_;
};

}  // namespace platform::ziparchive
