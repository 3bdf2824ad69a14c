/*
 * Finds and checks a ZIP archive's end record and central directory, then expands single members,
 * over a Source that holds either a whole image in memory or a file read with pread. read()
 * locates the end record by scanning backward, walks the directory through a Window so only a
 * bounded piece is buffered at a time, and builds one ZipMember per entry. It then calls
 * checkLocalRecords, which runs readLocal on every member and refuses overlapping records.
 * expand() runs readLocal again for its member and streams stored or inflated bytes to the sink
 * while summing CRC-32. Inflate state is kept per thread.
 */
#include "platform/ziparchive/ZipReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Records.h"

namespace platform::ziparchive::ZipReader {

using namespace Records;

namespace {

// How far back the end record is sought (a comment is at most 65535 bytes).
constexpr std::uint64_t endSearchSpan = 66000;
// Directory bytes read at a time from a file.
constexpr std::size_t directoryStep = std::size_t{1} << 20;
// Stored data handed on at a time.
constexpr std::size_t storedStep = std::size_t{1} << 20;

// Every rule break becomes a ZipError whose text starts with "invalid ZIP archive" and the label;
// being noreturn, it can end any branch.
[[noreturn]] void refuse(const std::string& label, const std::string& why) {
    throw ZipError("invalid ZIP archive " + label + ": " + why);
}

// Each byte is cast to unsigned char before shifting so a byte such as 0xFF does not sign-extend;
// bytes 0x34 0x12 give 0x1234.
std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
// Low half first: bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// read ignores the buffer and returns a pointer into the held string, and data() is non-null, so
// Window and findEnd never copy from this source.
class ImageSource : public Source {
public:
    explicit ImageSource(std::string image) : image_(std::move(image)) {}
    std::uint64_t size() const override { return image_.size(); }
    const char* read(std::uint64_t pos, std::size_t, char*) const override { return image_.data() + pos; }
    const char* data() const override { return image_.data(); }

private:
    std::string image_;
};

class FileSource : public Source {
public:
    // Opens read-only with close-on-exec and refuses anything but a regular file (a directory as
    // EISDIR, others as EINVAL); the size is taken once here and later reads are bounded by it.
    explicit FileSource(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail(errno);
        if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    // Loops until n bytes arrive, retrying on EINTR; pread carries its own offset, so threads
    // sharing the descriptor never share a file position. A zero return means the file is now
    // shorter than the size recorded at open.
    const char* read(std::uint64_t pos, std::size_t n, char* buffer) const override {
        for (std::size_t done = 0; done < n;) {
            const ssize_t got = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(pos + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            if (got == 0) refuse(path_, "the file ended early (did it change while it was read?)");
            done += static_cast<std::size_t>(got);
        }
        return buffer;
    }

private:
    [[noreturn]] void fail(int error) const {
        throw ZipError("cannot read " + path_ + ": " + std::strerror(error));
    }

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A window over part of a source, moved along as records are read, so a
// directory is never held whole.
class Window {
public:
    Window(const Source& source, std::uint64_t limit) : source_(source), limit_(limit) {}
    // The n bytes at pos; the caller checked that pos + n <= limit.
    const char* at(std::uint64_t pos, std::size_t n) {
        if (const char* all = source_.data()) return all + pos;
        // Refills when the span is not wholly inside the buffered one, reading at least
        // directoryStep bytes from pos but never past limit_; with limit 3 MiB, pos 2.5 MiB and n
        // 46, want is 0.5 MiB. The buffer only grows.
        if (pos < start_ || pos + n > start_ + length_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, directoryStep), limit_ - pos));
            if (buffer_.size() < want) buffer_.resize(want);
            data_ = source_.read(pos, want, buffer_.data());
            start_ = pos;
            length_ = want;
        }
        return data_ + (pos - start_);
    }

private:
    const Source& source_;
    std::uint64_t limit_;
    std::string buffer_;
    const char* data_ = nullptr;
    std::uint64_t start_ = 0, length_ = 0;
};

// Reads the last endSearchSpan bytes (or the whole source if shorter) once and scans backward from
// the last place an end record can start, so the signature nearest the end wins; for a 100000-byte
// file the scan stops at 34000.
bool findEnd(const Source& source, std::uint64_t& endPos) {
    const std::uint64_t length = source.size();
    if (length < endSize) return false;
    const std::uint64_t lowest = length > endSearchSpan ? length - endSearchSpan : 0;
    // No buffer is needed when the source is in memory, because read then returns bytes in place.
    std::string buffer(source.data() ? 0 : static_cast<std::size_t>(length - lowest), '\0');
    const char* tail = source.read(lowest, static_cast<std::size_t>(length - lowest), buffer.data());
    for (std::uint64_t pos = length - endSize;; --pos) {
        const char* p = tail + (pos - lowest);
        // The comment length at bytes 20-21 must fit before the source's end, which rejects a
        // signature that is only part of some member's data or comment.
        if (le32(p) == endSignature && pos + endSize + le16(p + 20) <= length) {
            endPos = pos;
            return true;
        }
        if (pos == lowest) return false;
    }
}

// What the reader cannot restore though the archive may be sound: the text
// names the archive and says what is not supported, never "damaged".
[[noreturn]] void unsupported(const std::string& label, const std::string& why) {
    // Unlike refuse, the text has no "invalid" prefix, since the archive may be sound.
    throw ZipError(label + ": " + why);
}

[[noreturn]] void unsupportedZip64(const std::string& label) {
    unsupported(label, "ZIP64 archives are not supported");
}

[[noreturn]] void unsupportedSplit(const std::string& label) {
    unsupported(label, "split archives (spread over several files or disks) are not supported");
}

// Matches on the ID alone, walking 4-byte headers plus their lengths and stopping when fewer than
// 4 bytes remain, so a record whose data is cut short still counts here.
bool hasExtra(const char* extra, std::size_t length, std::uint16_t id) {
    for (std::size_t pos = 0; pos + 4 <= length; pos += 4 + le16(extra + pos + 2))
        if (le16(extra + pos) == id) return true;
    return false;
}

// Info-ZIP's Unicode Path field gives the name in UTF-8 where the header's
// name is in a code page; it counts only while it was made from that name
// (version 1, the CRC-32 of the header's name), as unzip and others take it.
void takeUnicodePath(ZipMember& entry) {
    // A name already flagged UTF-8 is kept. The field is version byte 1, the header name's CRC-32
    // in bytes 1-4, then the UTF-8 name; a field of 5 bytes or fewer carries no name and is
    // ignored.
    if (entry.utf8Name) return;
    const std::optional<std::string_view> field = extraRecord(entry.extra, unicodePathId);
    if (!field || field->size() <= 5 || (*field)[0] != 1) return;
    if (le32(field->data() + 1) != Deflate::crc32(entry.name.data(), entry.name.size())) return;
    // read() takes the map key after this call, so the member is filed under the UTF-8 name.
    entry.name.assign(field->substr(5));
    entry.utf8Name = true;
}

// Only used for error texts; any number without a listed name is shown as a number.
std::string methodName(std::uint16_t method) {
    switch (method) {
        case 9: return "Deflate64";
        case 12: return "bzip2";
        case 14: return "LZMA";
        default: return "compression method " + std::to_string(method);
    }
}

// Refuses a member whose flags or method this reader cannot restore.
void checkSupported(const std::string& label, const ZipMember& entry, std::uint16_t flags, std::uint16_t method) {
    // Any of the encryption or masked-header flags refuses the member; of all methods, only 0
    // (stored) and 8 (deflate) pass.
    if (flags & (flagEncrypted | flagStrongEncryption | flagMaskedHeaders))
        unsupported(label, "member " + shownName(entry.name) + " is encrypted, which is not supported");
    if (method != 0 && method != 8)
        unsupported(label, "member " + shownName(entry.name) + " uses " + methodName(method) +
                               ", which is not supported");
}

// A member's local record as the reader uses it: its header's method and
// flags, and its CRC-32 and sizes, taken from the directory when a data
// descriptor follows the data.
struct Local {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0;
    std::uint64_t start = 0;  // the header
    std::uint64_t data = 0;   // the data
    // The first byte after the compressed data.
    std::uint64_t end() const { return data + packed; }
};

// A data descriptor after the data, with or without its signature, must
// repeat the directory's CRC-32 and sizes.
void checkDescriptor(const Source& source, std::uint64_t endRecord, const ZipMember& entry, const Local& local,
                     const std::string& label) {
    char buffer[16];
    // At most 16 bytes after the data are read, never reaching into the end record; fewer than 4
    // leaves nothing to check.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(16, endRecord - local.end()));
    if (n < 4) return;
    const char* d = source.read(local.end(), n, buffer);
    auto repeats = [&](const char* p, std::size_t at) {
        return n >= at + 12 && le32(p + at) == local.crc && le32(p + at + 4) == local.packed &&
               le32(p + at + 8) == local.size;
    };
    // A descriptor counts as present when its first word is the signature or equals the CRC-32; it
    // must then repeat CRC-32, compressed and expanded size as 32-bit values, at offset 4 (with
    // signature) or 0 (without). Any other first word is not checked.
    const bool present = le32(d) == descriptorSignature || le32(d) == local.crc;
    if (present && !repeats(d, 4) && !repeats(d, 0))
        refuse(label, "member " + shownName(entry.name) + ": its data descriptor does not match the central directory");
}

// Reads and checks the local record of a member; throws on what cannot be
// restored, before any of its data is read.
Local readLocal(const Source& source, std::uint64_t endRecord, const ZipMember& entry, const std::string& label) {
    const std::string what = "member " + shownName(entry.name) + ": ";
    Local local;
    local.start = entry.localOffset;
    char header[localSize];
    // The header's bounds are checked before it is read, so a directory offset past the end record
    // is refused instead of read.
    if (local.start + localSize > endRecord) refuse(label, what + "no local header at its offset");
    const char* h = source.read(local.start, localSize, header);
    if (le32(h) != localSignature) refuse(label, what + "no local header at its offset");
    const std::uint16_t flags = le16(h + 6);
    local.method = le16(h + 8);
    local.crc = le32(h + 14);
    local.packed = le32(h + 18);
    local.size = le32(h + 22);
    // The data start comes from the local header's own name and extra lengths, which may differ
    // from the directory entry's.
    const std::uint64_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    local.data = local.start + localSize + nameLength + extraLength;
    if (local.data > endRecord) refuse(label, what + "data runs past the end of the archive");
    // 0xFFFFFFFF in a 32-bit size marks that the true value lives in a ZIP64 record.
    if (local.packed == 0xFFFFFFFFu || local.size == 0xFFFFFFFFu) unsupportedZip64(label);
    if (extraLength > 0) {
        std::string buffer(static_cast<std::size_t>(extraLength), '\0');
        const char* extra = source.read(local.start + localSize + nameLength, buffer.size(), buffer.data());
        if (hasExtra(extra, buffer.size(), zip64ExtraId)) unsupportedZip64(label);
    }
    // Flags and method are those of the local header, so a member the directory shows as deflate
    // but whose local header names another method is refused here.
    checkSupported(label, entry, flags, local.method);
    // Method, flags and sizes count as the local header states them, unless
    // the sizes and CRC-32 come after the data: then the directory's count.
    const bool descriptor = flags & flagDescriptor;
    if (descriptor) {
        local.crc = entry.crc;
        local.packed = entry.compressedSize;
        local.size = entry.size;
    }
    // Checked only once the sizes are final, that is, after the directory's values replaced them
    // for a descriptor.
    if (local.end() > endRecord) refuse(label, what + "data runs past the end of the archive");
    if (descriptor) checkDescriptor(source, endRecord, entry, local, label);
    return local;
}

// Every member's local record is read and checked before any is expanded;
// members sharing bytes would expand the same data again and again.
void checkLocalRecords(const Source& source, const Directory& dir, const std::string& label) {
    // Records are sorted by start, and reach keeps the one ending furthest so far; with A [0,100),
    // B [50,80) and C [90,120), B is refused against A, and C would be too, although B ends at 80.
    // Records [0,100) and [100,150) do not overlap. Since members are keyed by name, this catches
    // two names pointing at one offset; it costs one header read per member.
    struct Extent {
        std::uint64_t start = 0, end = 0;
        const std::string* name = nullptr;
    };
    std::vector<Extent> extents;
    extents.reserve(dir.members.size());
    for (const auto& [name, entry] : dir.members) {
        const Local local = readLocal(source, dir.endRecord, entry, label);
        extents.push_back({local.start, local.end(), &entry.name});
    }
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    const Extent* reach = nullptr;  // the record reaching furthest so far
    for (const Extent& e : extents) {
        if (reach && e.start < reach->end)
            refuse(label, "members " + shownName(*reach->name) + " and " + shownName(*e.name) +
                              " overlap (their local records share bytes)");
        if (!reach || e.end > reach->end) reach = &e;
    }
}

}  // namespace

std::shared_ptr<const Source> imageSource(std::string image) {
    return std::make_shared<ImageSource>(std::move(image));
}

// The FileSource constructor throws ZipError naming the path when the file cannot be opened,
// stat'ed or is not regular.
std::shared_ptr<const Source> fileSource(const std::string& path) { return std::make_shared<FileSource>(path); }

std::optional<std::string_view> extraRecord(const std::string& extra, std::uint16_t id) {
    for (std::size_t pos = 0; pos + 4 <= extra.size();) {
        const std::size_t length = le16(extra.data() + pos + 2);
        // Stops at the first record whose stated length runs past the field, so only whole records
        // are found; the view points into extra and lasts while it is unchanged.
        if (pos + 4 + length > extra.size()) break;
        if (le16(extra.data() + pos) == id) return std::string_view(extra).substr(pos + 4, length);
        pos += 4 + length;
    }
    return std::nullopt;
}

std::string shownName(const std::string& name) {
    std::string out;
    // Each NUL byte becomes the five characters <NUL>; every other byte, non-UTF-8 ones included,
    // is copied unchanged.
    for (char c : name) out += c == '\0' ? std::string("<NUL>") : std::string(1, c);
    return out;
}

Directory read(const Source& source, const std::string& label) {
    Directory dir;
    std::uint64_t end = 0;
    if (!findEnd(source, end)) refuse(label, "no end of central directory record");
    dir.endRecord = end;

    char record[endSize];
    const char* e = source.read(end, endSize, record);
    const std::uint16_t thisDisk = le16(e + 4);
    const std::uint16_t directoryDisk = le16(e + 6);
    const std::uint16_t onDisk = le16(e + 8);
    const std::uint16_t total = le16(e + 10);
    const std::uint64_t dirSize = le32(e + 12);
    const std::uint64_t dirStart = le32(e + 16);
    const std::uint16_t commentLength = le16(e + 20);
    // A ZIP64 archive's locator lies between its directory and the end record.
    char locator[4];
    // The 20-byte ZIP64 locator is looked for only where the directory ends at or before it, so
    // directory bytes just before the end record are not mistaken for one.
    const bool hasLocator = end >= 20 && dirStart + dirSize <= end - 20 &&
                            le32(source.read(end - 20, 4, locator)) == zip64LocatorSignature;
    // 0xFFFF and 0xFFFFFFFF mark fields whose true values are kept in ZIP64 records.
    if (hasLocator || thisDisk == 0xFFFF || directoryDisk == 0xFFFF || dirSize == 0xFFFFFFFFu ||
        dirStart == 0xFFFFFFFFu)
        unsupportedZip64(label);
    // Entries on this disk differing from the total also means the set is split.
    if (thisDisk != 0 || directoryDisk != 0 || onDisk != total) unsupportedSplit(label);
    // Both values are 32-bit widened to 64 bits, so the sum cannot wrap.
    if (dirStart + dirSize > end) refuse(label, "central directory lies past its end record");
    const std::uint64_t dirEnd = dirStart + dirSize;

    // Limited to the directory's end, so a refill never reads past it.
    Window window(source, dirEnd);
    std::uint64_t pos = dirStart;
    // Exactly the end record's count of entries is read, and afterwards they must fill the
    // directory to its last byte.
    for (std::uint32_t i = 0; i < total; ++i) {
        if (pos + centralSize > dirEnd || le32(window.at(pos, 4)) != centralSignature)
            refuse(label, "bad central directory entry " + std::to_string(i));
        const char* c = window.at(pos, centralSize);
        const std::uint64_t nameLen = le16(c + 28);
        const std::uint64_t extraLen = le16(c + 30);
        const std::uint64_t commentLen = le16(c + 32);
        const std::uint64_t next = pos + centralSize + nameLen + extraLen + commentLen;
        if (next > dirEnd) refuse(label, "central directory entry " + std::to_string(i) + " runs past the directory");

        ZipMember entry;
        const std::uint16_t flags = le16(c + 8);
        entry.method = le16(c + 10);
        entry.crc = le32(c + 16);
        entry.compressedSize = le32(c + 20);
        entry.size = le32(c + 24);
        const std::uint16_t diskStart = le16(c + 34);
        entry.localOffset = le32(c + 42);
        entry.inImage = true;
        entry.utf8Name = flags & flagUtf8Name;
        // The name is taken only after every fixed field of c is read, since this call may refill
        // the window and invalidate c.
        entry.name.assign(window.at(pos + centralSize, nameLen), nameLen);
        entry.extra.assign(window.at(pos + centralSize + nameLen, extraLen), extraLen);
        // What cannot be restored is refused here, before any member is.
        if (entry.compressedSize == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu || entry.localOffset == 0xFFFFFFFFu ||
            diskStart == 0xFFFF || hasExtra(entry.extra.data(), entry.extra.size(), zip64ExtraId))
            unsupportedZip64(label);
        takeUnicodePath(entry);
        if (diskStart != 0) unsupportedSplit(label);
        checkSupported(label, entry, flags, entry.method);
        // The key is copied before the entry is moved from; a later entry with the same name
        // replaces an earlier one.
        std::string key = entry.name;
        dir.members.insert_or_assign(std::move(key), std::move(entry));
        pos = next;
    }
    if (pos != dirEnd) refuse(label, "central directory size does not match its entries");
    dir.comment.resize(commentLength);
    // findEnd already made sure the comment fits before the source's end.
    if (commentLength) dir.comment.assign(source.read(end + endSize, commentLength, dir.comment.data()), commentLength);
    // Runs last, once every entry is parsed and the comment read.
    checkLocalRecords(source, dir, label);
    return dir;
}

void expand(const Source& source, std::uint64_t endRecord, const ZipMember& entry, const std::string& label,
            const Sink& sink) {
    // Each expand reads and checks the local header again, instead of keeping what read() found.
    const Local local = readLocal(source, endRecord, entry, label);
    const std::string what = "member " + shownName(entry.name) + ": ";
    const std::uint64_t start = local.data, packed = local.packed;
    std::uint32_t sum = 0;
    // The sink gets each step before the CRC-32 is known, so it sees data that may still be
    // refused.
    auto take = [&](const char* data, std::size_t n) {
        sum = Deflate::crc32Update(sum, data, n);
        sink(data, n);
    };
    if (local.method == 0) {
        // Stored data goes out in steps of at most storedStep: 2.5 MiB gives 1, 1 and 0.5 MiB.
        // With an in-memory source no buffer is allocated and each step points into the image.
        std::string buffer(source.data() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(packed, storedStep)), '\0');
        for (std::uint64_t done = 0; done < packed;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed - done, storedStep));
            take(source.read(start + done, n, buffer.data()), n);
            done += n;
        }
    } else {
        // One inflater per thread, kept from member to member.
        thread_local Deflate::Inflater inflater;
        // Offsets in the read callback are relative to the data start; run is given the compressed
        // and expected expanded sizes and returns false for data it cannot inflate to that size.
        const bool ok = inflater.run(
            packed, local.size,
            [&](std::uint64_t offset, std::size_t n, char* buffer) { return source.read(start + offset, n, buffer); },
            take);
        if (!ok) refuse(label, what + "damaged compressed data");
    }
    // An empty member sums to 0, so it matches only a stated CRC-32 of 0.
    if (sum != local.crc) refuse(label, what + "CRC-32 mismatch");
}

}  // namespace platform::ziparchive::ZipReader
