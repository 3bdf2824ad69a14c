#pragma once
// ZIP archives over zlib. Writing: members are added with their expanded
// data, build() deflates them (in parallel, see Deflate) and lays out local
// records, central directory and end record as one image. Reading: open()
// takes a whole image, openFile() reads a file piece by piece; both check the
// end record and directory (see ZipReader), and expand() inflates one member
// in bounded steps and verifies its CRC-32.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform::ziparchive {

namespace ZipReader {
class Source;
}

// Any refused archive or failed build; the text names the archive.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipMember {
    std::string name;          // raw name bytes, as stored
    std::uint16_t method = 8;  // 0 stored, 8 deflate
    std::string data;          // expanded data (empty for a member of an opened image)
    std::string compressed;    // set by build
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;    // expanded size
    bool compressedReady = false;  // compressed/crc match data
    bool inImage = false;      // read from an opened image, data not loaded
    std::uint32_t localOffset = 0;
    // A member whose data is the first bytes of this one's: it is compressed
    // on the way, from a copy of this stream, at no extra cost.
    ZipMember* head = nullptr;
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

    // Adds a member, replacing one of the same name.
    void add(const std::string& name, std::string data, std::uint16_t method = 8);
    void add(ZipMember member);
    bool remove(const std::string& name);
    // Removes a member and hands it over (with its compressed data).
    ZipMember take(const std::string& name);

    const Members& members() const { return members_; }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }

    // Lets member `name` compress the one member of `piece`, which holds its
    // first bytes, on the way (see ZipMember::head).
    void shareHead(const std::string& name, ZipArchive& piece);

    const std::string& comment() const { return comment_; }
    void setComment(std::string comment) { comment_ = std::move(comment); }

    // Compresses every member not compressed yet and returns the image's
    // length, without laying it out.
    std::uint64_t prepare();
    // Compresses every member not compressed yet and returns the image.
    std::string build();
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

    // Threads used to compress; 0 means one per hardware thread.
    static void setThreadCount(unsigned count);
    static unsigned threadCount();

private:
    void load(ZipMember& m) const;  // expands a member of the opened image

    Members members_;
    std::string comment_;
    std::shared_ptr<const ZipReader::Source> source_;  // of an opened archive
    std::uint64_t endRecord_ = 0;               // its end record's position
    std::string label_;
};

}  // namespace platform::ziparchive
