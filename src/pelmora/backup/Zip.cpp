#include "pelmora/backup/Zip.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelmora/backup/Publication.h"
#include "pelmora/backup/ZipFiles.h"
#include "pelmora/backup/ZipPieces.h"
#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Memory.h"
#include "platform/ziparchive/Parallel.h"
#include "platform/ziparchive/ZipReader.h"
#include "tarlo/time/Ticks.h"

namespace pelmora::backup::Zip {

using platform::ziparchive::ZipArchive;
using platform::ziparchive::ZipMember;
namespace Parallel = platform::ziparchive::Parallel;
namespace files = ZipFiles;

Bounds bounds;

namespace {

// ZIP's end record counts members in 16 bits.
constexpr std::size_t maxMembers = 65535;

// Whether a name made by toAnsi is UTF-8 and must say so (below).
bool namedInUtf8(const std::string& bytes);
bool isUtf8Charset(std::string cs);
std::string ansiCharset();

// Compresses what is not compressed yet, whatever the member count.
void compress(ZipArchive& archive) {
    ZipArchive* self = &archive;
    ZipArchive::compressAll(&self, 1);
}

// The length the archive's image would have (each member's records and data,
// the end record of 22 and the comment), also where one image could not hold
// it all: then volumes are made.
std::uint64_t imageLength(const ZipArchive& archive) {
    std::uint64_t length = 22 + archive.comment().size();
    for (const auto& entry : archive.members())
        length += ZipArchive::recordsLength(entry.second) + entry.second.compressedSize;
    return length;
}

constexpr std::uint64_t maxField = 0xFFFFFFFFu;

std::string manifestText(const ZipArchive& archive) {
    std::string text = "file count:\t" + std::to_string(archive.size());
    for (const auto& entry : archive.members()) text += "\r\n\t" + entry.first;
    return text;
}

// What one packing stages: a volume, a piece, or the whole archive.
struct Staged {
    Publication::Kind kind;
    std::string wanted;  // name without number and suffix
    int number;
    std::string member;  // a piece's cut file
    ZipArchive archive;
};

void stageOne(Publication& publication, Staged& s) {
    publication.stage(s.kind, s.wanted, s.number, s.member, [&](int fd) { s.archive.write(fd); },
                      manifestText(s.archive));
    s.archive.releaseSpooled();  // its bytes are in the staged file now
}

// Lays out and stages archives (volumes, or the pieces of one file) together;
// their members are compressed already, so this is mostly disk time.
void stageAll(Publication& publication, std::vector<Staged>& archives) {
    Parallel::forEach(archives.size(), Parallel::defaultThreads(),
                      [&](std::size_t i, unsigned) { stageOne(publication, archives[i]); });
}

// The archive's own name without folder and ".rar".
std::string wantedName(const std::string& archivePath) { return files::withoutLast(files::fileName(archivePath), 4); }

// The file a member is read from, or its name when it is held in memory.
std::string memberFile(const ZipMember& member) {
    return member.source.empty() ? memberText(member) : member.source;
}

// Pieces made ahead of the cut, by member name: the sets packSplitMember
// would make for a guessed piece count, compressed alongside the whole file.
using PieceSets = std::map<std::string, std::vector<ZipArchive>>;

std::uint64_t pieceLength(std::uint64_t size, std::uint64_t parts, std::uint64_t i) {
    const std::uint64_t chunk = size / parts;
    return i + 1 == parts ? size - i * chunk : chunk;
}

// How many pieces a member of `size` bytes that compress to `compressed` is
// cut into, 1 when it is written whole. One more than the limit goes into
// its compressed data, so that each piece's stays below the limit where the
// file compresses evenly; and enough that each piece expands to what one
// member may, however well the file compresses.
std::uint64_t piecesFor(std::uint64_t size, std::uint64_t compressed, std::uint64_t limit) {
    const std::uint64_t largest = std::max<std::uint64_t>(bounds.memberBytes, 1);
    std::uint64_t parts = std::max<std::uint64_t>(compressed > limit ? compressed / limit + 1 : 1, size / largest);
    while (pieceLength(size, parts, parts - 1) > largest) ++parts;
    return parts;
}

std::uint64_t piecesFor(const ZipMember& member, std::uint64_t limit) {
    return piecesFor(member.size, member.compressedSize, limit);
}

// The body of an archive's mail carries its manifest, converted to UTF-8
// from the locale's character set unless that is UTF-8 already.
bool manifestInUtf8() { return isUtf8Charset(ansiCharset()); }

// At most the bytes of the mail that carries the archive.
std::uint64_t mailLength(const ZipArchive& archive, std::uint64_t imageBytes) {
    return MailSize::message(imageBytes, MailSize::text(manifestText(archive), manifestInUtf8()));
}

// The pieces of a member: ranges of its file, read when they are compressed,
// or copies of its data in memory.
std::vector<ZipArchive> makePieces(const ZipMember& member, std::uint64_t parts,
                                   const std::shared_ptr<platform::ziparchive::Spool>& spool) {
    const std::uint64_t size = member.size, chunk = size / parts;
    std::vector<ZipArchive> pieces(parts);
    for (std::uint64_t i = 0; i < parts; ++i) {
        pieces[i].setComment(std::to_string(parts));
        if (spool) pieces[i].setSpool(spool);
        const std::uint64_t length = pieceLength(size, parts, i);
        if (!member.source.empty()) {
            pieces[i].addFile(member.name, member.source, length, member.sourceOffset + i * chunk, length).utf8Name =
                member.utf8Name;
        } else {
            std::string data;
            platform::ziparchive::Memory::reserveLarge(data, length);
            data.assign(member.data, i * chunk, length);
            pieces[i].add(member.name, std::move(data)).utf8Name = member.utf8Name;
        }
    }
    return pieces;
}

// `length` bytes of a member's data from `offset`.
std::string readRange(const ZipMember& member, std::uint64_t offset, std::uint64_t length) {
    if (member.source.empty()) return member.data.substr(offset, length);
    return files::readRange(member.source, member.sourceOffset + offset, length);
}

// The compressed size of a member, estimated from a few slices of it.
std::uint64_t estimateCompressed(const ZipMember& member) {
    constexpr std::uint64_t slices = 4, slice = 256 * 1024;
    const std::uint64_t size = member.size;
    if (size < slices * slice) return size;
    std::vector<ZipMember> probes(slices);
    std::vector<ZipMember*> list;
    for (std::uint64_t i = 0; i < slices; ++i) {
        probes[i].name = member.name;
        probes[i].data = readRange(member, (size - slice) / (slices - 1) * i, slice);
        list.push_back(&probes[i]);
    }
    platform::ziparchive::Deflate::compressMembers(list, 1);
    std::uint64_t packed = 0;
    for (const ZipMember& p : probes) packed += p.compressedSize;
    return static_cast<std::uint64_t>(static_cast<double>(packed) / (slices * slice) * static_cast<double>(size));
}

// Whether deflate could make more than `limit` bytes of `size` bytes (it adds
// about 5 bytes to every 16 KiB of data it cannot compress).
bool mayExceed(std::uint64_t size, std::uint64_t limit) { return size + size / 2048 + 64 > limit; }

// A file larger than one member may expand to is cut whatever it compresses
// to: only its pieces need compressing.
bool cutForItsSize(const ZipMember& member) { return member.size > bounds.memberBytes; }

// With threads to spare, a file that looks as if it will be cut gets its
// pieces compressed at the same time as the whole file, whose compressed size
// alone settles the piece count. A wrong guess only costs idle time: the
// pieces are then made again after the whole file.
PieceSets guessPieces(const ZipArchive& archive, std::uint64_t limit) {
    PieceSets sets;
    const bool spare = Parallel::defaultThreads() >= 2;
    std::vector<const ZipMember*> large;
    for (const auto& entry : archive.members())
        if (!entry.second.compressedReady &&
            (cutForItsSize(entry.second) || (spare && mayExceed(entry.second.size, limit))))
            large.push_back(&entry.second);
    std::vector<std::vector<ZipArchive>> made(large.size());
    Parallel::forEach(large.size(), Parallel::defaultThreads(), [&](std::size_t i, unsigned) {
        const std::uint64_t parts = piecesFor(large[i]->size, estimateCompressed(*large[i]), limit);
        if (parts > 1) made[i] = makePieces(*large[i], parts, archive.spool());
    });
    for (std::size_t i = 0; i < large.size(); ++i)
        if (!made[i].empty()) sets.emplace(large[i]->name, std::move(made[i]));
    return sets;
}

// The size and CRC-32 of the bytes a cut file's compressed pieces hold
// together; none when a piece's range could not be read.
std::optional<ZipPieces::Identity> joinedOf(const std::vector<ZipArchive>& pieces) {
    ZipPieces::Identity joined;
    for (const ZipArchive& piece : pieces) {
        const ZipMember& m = piece.members().begin()->second;
        if (!m.readError.empty()) return std::nullopt;
        joined.crc = platform::ziparchive::Deflate::crc32Combine(joined.crc, m.crc, m.size);
        joined.size += m.size;
    }
    return joined;
}

// The pieces of one packing carry its identity, so that a join takes no
// piece of another packing of the file (see ZipPieces).
void markPieces(std::vector<ZipArchive>& pieces) {
    const ZipPieces::Identity joined = *joinedOf(pieces);
    const std::string field = ZipPieces::field(ZipPieces::fresh(joined.size, joined.crc));
    for (ZipArchive& piece : pieces) {
        ZipMember m = piece.take(piece.members().begin()->first);
        m.extra = field;
        piece.add(std::move(m));
    }
}

// Whether a cut file's pieces hold exactly the bytes its whole was compressed
// from: a file that changed between the reads would join from two versions.
bool piecesMatch(const ZipMember& member, const std::vector<ZipArchive>& pieces) {
    const std::optional<ZipPieces::Identity> joined = joinedOf(pieces);
    return joined && joined->crc == member.crc && joined->size == member.size;
}

// Takes a member's checksum and sizes from its compressed pieces, as if it
// had been compressed whole; false when a piece could not be read.
bool wholeFromPieces(ZipMember& member, const std::vector<ZipArchive>& pieces) {
    member.crc = 0;
    member.size = member.compressedSize = 0;
    for (const ZipArchive& piece : pieces) {
        const ZipMember& m = piece.members().begin()->second;
        if (!m.readError.empty()) return false;
        member.crc = platform::ziparchive::Deflate::crc32Combine(member.crc, m.crc, m.size);
        member.size += m.size;
        member.compressedSize += m.compressedSize;
    }
    member.compressedReady = true;
    member.kept = false;  // never written whole
    return true;
}

// Compresses the archive's members and the guessed pieces together, then
// keeps only the piece sets whose count turned out right and whose bytes are
// the whole file's (a file that grew since its size was taken is cut again).
// A file cut for its size alone is read once, as its pieces; it is compressed
// whole only when they could not all be read. Members whose files cannot be
// read are taken out and handed back.
std::vector<ZipMember> compressWithPieces(ZipArchive& archive, PieceSets& sets, std::uint64_t limit) {
    std::vector<ZipMember> piecesOnly;
    for (const auto& [name, pieces] : sets)
        if (cutForItsSize(archive.members().at(name))) piecesOnly.push_back(archive.take(name));
    std::vector<ZipArchive*> all{&archive};
    for (auto& [name, pieces] : sets)
        for (ZipArchive& piece : pieces) all.push_back(&piece);
    ZipArchive::compressAllReadable(all.data(), all.size());
    bool again = false;
    for (ZipMember& member : piecesOnly) {
        auto set = sets.find(member.name);
        const std::uint64_t sizeHint = member.size;
        member.spool = archive.spool();
        if (!wholeFromPieces(member, set->second)) {
            for (ZipArchive& piece : set->second) piece.releaseSpooled();
            sets.erase(set);
            member.size = sizeHint;
            member.compressedSize = 0;
            member.compressedReady = false;
            again = true;
        }
        archive.add(std::move(member));
    }
    if (again) {
        ZipArchive* self = &archive;
        ZipArchive::compressAllReadable(&self, 1);
    }
    std::vector<ZipMember> unreadable;
    std::vector<std::string> names;
    for (const auto& [name, m] : archive.members())
        if (!m.readError.empty()) names.push_back(name);
    for (const std::string& name : names) unreadable.push_back(archive.take(name));
    for (auto it = sets.begin(); it != sets.end();) {
        auto whole = archive.members().find(it->first);
        const bool wrong = whole == archive.members().end() ||
                           piecesFor(whole->second, limit) != it->second.size() ||
                           !piecesMatch(whole->second, it->second);
        if (!wrong) {
            ++it;
            continue;
        }
        for (ZipArchive& piece : it->second) piece.releaseSpooled();  // their disk space back
        it = sets.erase(it);
    }
    return unreadable;
}

// ZIP's fields are 32 bits wide and all ones stands for a ZIP64 size: a member
// written whole, or the largest piece of a cut one, must expand to less.
void checkSizes(const ZipArchive& archive, std::uint64_t limit, bool volumes) {
    for (const auto& [name, member] : archive.members()) {
        const std::uint64_t parts = volumes ? piecesFor(member, limit) : 1;
        const bool cut = parts > 1;
        if (pieceLength(member.size, parts, parts - 1) > std::min(bounds.memberBytes, maxField - 1))
            throw FileTooLarge(memberFile(member) + " is too large to pack: " + std::to_string(member.size) +
                               " bytes that compress to " + std::to_string(member.compressedSize) +
                               (cut ? ", cut into pieces of more than 4 GiB each" : ", more than 4 GiB in one archive"));
    }
}

// A copy of a file taken once into the spool's folder, unnamed: the one
// state of a file that changes while it is packed.
class Snapshot {
public:
    Snapshot(const ZipMember& member, const std::string& folder) {
        const int in = ::open(member.source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) failed("read", member.source, errno);
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string tmpl = folder + "/.pelmora-spool-XXXXXX";  // removed by recovery if left
            fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(tmpl.c_str());
        }
        if (fd_ < 0) {
            const int error = errno;
            ::close(in);
            failed("copy into", folder, error);
        }
        std::string buffer(std::size_t{1} << 20, '\0');
        std::uint64_t at = member.sourceOffset;
        for (;;) {
            std::size_t want = buffer.size();
            if (member.sourceLength) want = std::min<std::uint64_t>(want, member.sourceOffset + *member.sourceLength - at);
            if (want == 0) break;
            const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = errno;
                ::close(in);
                if (n < 0) failed("read", member.source, error);
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd_, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    const int error = errno;
                    ::close(in);
                    failed("copy into", folder, error);
                }
                done += w;
            }
            at += static_cast<std::uint64_t>(n);
            size_ += static_cast<std::uint64_t>(n);
        }
        ::close(in);
    }
    ~Snapshot() {
        if (fd_ >= 0) ::close(fd_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    std::uint64_t size() const { return size_; }

private:
    [[noreturn]] void failed(const std::string& what, const std::string& path, int error) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw platform::ziparchive::SourceError("cannot " + what + " " + path + ": " + std::strerror(error));
    }
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Compresses a file's pieces; true when they hold the whole file's bytes.
bool compressPieces(const ZipMember& member, std::vector<ZipArchive>& pieces) {
    std::vector<ZipArchive*> all;
    for (ZipArchive& piece : pieces) all.push_back(&piece);
    ZipArchive::compressAllReadable(all.data(), all.size());  // pieces share the threads
    if (piecesMatch(member, pieces)) return true;
    for (ZipArchive& piece : pieces) piece.releaseSpooled();
    return false;
}

// Cuts a member into pieces. A file that changed between the read of the
// whole and of its pieces (rewritten in place, cut shorter) is copied once
// and cut from the copy, whose bytes stay put.
void splitMember(Publication& publication, const ZipMember& member, std::uint64_t limit,
                 std::vector<ZipArchive>* made) {
    std::uint64_t parts = piecesFor(member, limit);
    std::vector<ZipArchive> fresh;
    if (!made || made->size() != parts) {
        fresh = makePieces(member, parts, member.spool);
        made = &fresh;
    }
    const ZipMember* whole = &member;
    std::optional<Snapshot> copy;
    ZipArchive copied;
    if (!compressPieces(member, *made)) {
        if (member.source.empty() || !member.spool)
            throw std::runtime_error(memberFile(member) + " changed while it was packed");
        copy.emplace(member, member.spool->folder());
        copied.setSpool(member.spool, limit);
        copied.addFile(member.name, copy->path(), copy->size(), 0, copy->size()).utf8Name = member.utf8Name;
        compress(copied);
        whole = &copied.members().begin()->second;
        parts = std::max<std::uint64_t>(2, piecesFor(*whole, limit));
        fresh = makePieces(*whole, parts, member.spool);
        made = &fresh;
        if (!compressPieces(*whole, fresh)) throw std::runtime_error(memberFile(member) + " changed while it was packed");
    }
    // A file that compresses unevenly can leave a piece whose mail is larger
    // than the mail service takes, refused every day: it is cut finer, by as
    // much as its densest piece asks for, a few times at most. Should the
    // file change meanwhile, the pieces made stay.
    markPieces(*made);  // their field counts in their mails' length
    for (int round = 0; round < 4; ++round) {
        std::uint64_t densest = 0, largestMail = 0;
        for (const ZipArchive& piece : *made) {
            densest = std::max(densest, piece.members().begin()->second.compressedSize);
            largestMail = std::max(largestMail, mailLength(piece, imageLength(piece)));
        }
        if (largestMail <= bounds.message || densest <= limit) break;
        const std::uint64_t finer = (parts * densest + limit - 1) / limit + 1;
        std::vector<ZipArchive> next = makePieces(*whole, finer, member.spool);
        if (!compressPieces(*whole, next)) break;
        markPieces(next);
        for (ZipArchive& piece : *made) piece.releaseSpooled();
        fresh = std::move(next);
        made = &fresh;
        parts = finer;
    }
    // Named after the cut file; the publication tells it apart from any
    // other archive of the day.
    const std::string wanted = files::fileName(fromAnsi(member.name));
    std::vector<Staged> pieces;
    for (std::uint64_t i = 0; i < parts; ++i)
        pieces.push_back({Publication::Kind::Piece, wanted, static_cast<int>(i), member.name, std::move((*made)[i])});
    stageAll(publication, pieces);
}

// A file left out of its packing: named, and the record held back to the
// moment it last changed, so that the next differential run takes it again.
void leaveOut(Publication& publication, std::vector<LeftOut>& leftOut, const std::string& path,
              const std::string& reason) {
    leftOut.push_back({path, reason});
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)  // one that is gone has nothing to take again
        publication.holdRecordAt(std::max(tarlo::time::Ticks::fromTimespec(st.st_mtim),
                                          tarlo::time::Ticks::fromTimespec(st.st_ctim)));
}

void fillVolumes(Publication& publication, const std::string& wanted, ZipArchive& built, int volume,
                 std::uint64_t limit, PieceSets& sets, std::vector<LeftOut>& leftOut) {
    compress(built);  // compressed sizes must be known
    checkSizes(built, limit, true);
    // Each volume's mail is counted as the volume grows: its image, and its
    // manifest in the body (the count line taken at its longest).
    const bool utf8 = manifestInUtf8();
    const std::uint64_t countLine = MailSize::textLine("file count:\t" + std::to_string(maxMembers), utf8);
    std::vector<Staged> volumes;
    for (int v = volume; !built.empty(); ++v) {
        ZipArchive part;
        std::uint64_t total = 0, image = 22, text = countLine;
        std::vector<std::string> names;
        for (const auto& entry : built.members()) names.push_back(entry.first);
        for (const std::string& name : names) {
            const ZipMember& member = built.members().at(name);
            const std::uint64_t c = member.compressedSize;
            if (piecesFor(member, limit) > 1) {
                auto made = sets.find(name);
                try {
                    splitMember(publication, member, limit, made == sets.end() ? nullptr : &made->second);
                } catch (const platform::ziparchive::SourceError& e) {
                    leaveOut(publication, leftOut, memberFile(member), e.what());
                }
                if (made != sets.end()) sets.erase(made);
                built.remove(name);
                continue;
            }
            const std::uint64_t grownImage = image + ZipArchive::recordsLength(member) + c;
            const std::uint64_t grownText = text + MailSize::textLine("\t" + name, utf8);
            // A volume takes at least one member, whatever the message bound.
            if (total + c > limit || part.size() == maxMembers ||
                (!part.empty() && MailSize::message(grownImage, grownText) > bounds.message))
                break;
            part.add(built.take(name));
            total += c;
            image = grownImage;
            text = grownText;
        }
        if (!part.empty()) volumes.push_back({Publication::Kind::Volume, wanted, v, "", std::move(part)});
    }
    stageAll(publication, volumes);
}

Origin originOf(const std::string& archivePath) {
    return {wantedName(archivePath), archivePath, tarlo::time::Ticks::nowUtc(), 0, ""};
}

Publication publicationOf(const std::string& archivePath, const Origin& origin) {
    return Publication(files::parentOf(archivePath), origin.key, origin.folder, origin.scannedAt, origin.recordAt,
                       origin.scope);
}

}  // namespace

std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files) {
    return pack(archivePath, files, originOf(archivePath), Backup::maxArchiveBytes);
}

std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files,
                          std::uint64_t limit) {
    return pack(archivePath, files, originOf(archivePath), limit);
}

std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files,
                          const Origin& origin, std::uint64_t limit) {
    // A file that cannot be read (its rights, gone since the scan, an I/O
    // error) leaves only itself out; the rest of the folder is packed.
    std::vector<std::uint64_t> sizes(files.size());
    std::vector<std::string> unreadable(files.size());
    Parallel::forEach(files.size(), Parallel::defaultThreads(), [&](std::size_t i, unsigned) {
        try {
            sizes[i] = files::readableSize(files[i]);
        } catch (const std::exception& e) {
            unreadable[i] = e.what();
        }
    });
    // Files are read and compressed in chunks; what is compressed waits in
    // temporary files of the day folder. A member over the limit is cut, so
    // only its size and checksum are kept.
    ZipArchive archive;
    archive.setSpool(std::make_shared<platform::ziparchive::Spool>(files::parentOf(archivePath)), limit);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!unreadable[i].empty()) continue;
        ZipMember& member = archive.addFile(toAnsi(files[i]), files[i], sizes[i]);
        member.utf8Name = namedInUtf8(member.name);
    }
    PieceSets sets = guessPieces(archive, limit);
    std::vector<ZipMember> failed = compressWithPieces(archive, sets, limit);
    // The image's length and the member count decide; it is laid out only
    // when written whole. Everything is staged, then published together.
    Publication publication = publicationOf(archivePath, origin);
    std::vector<LeftOut> leftOut;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!unreadable[i].empty()) leaveOut(publication, leftOut, files[i], unreadable[i]);
    for (const ZipMember& m : failed) leaveOut(publication, leftOut, memberFile(m), m.readError);
    // Written whole only when nothing in it must be cut, and when it and its
    // mail are within their limits.
    const bool cut = std::any_of(archive.members().begin(), archive.members().end(),
                                 [&](const auto& entry) { return piecesFor(entry.second, limit) > 1; });
    const std::uint64_t length = imageLength(archive);
    if (archive.size() > maxMembers || length > limit || cut || mailLength(archive, length) > bounds.message) {
        fillVolumes(publication, wantedName(archivePath), archive, 0, limit, sets, leftOut);
    } else {
        checkSizes(archive, limit, false);
        // Written under the path given, suffix included.
        publication.stage(Publication::Kind::Archive, wantedName(archivePath), -1, "",
                          [&](int fd) { archive.write(fd); }, manifestText(archive),
                          archivePath.substr(archivePath.size() - std::min<std::size_t>(4, archivePath.size())));
    }
    publication.publish();
    return leftOut;
}

void packVolumes(const std::string& archivePath, ZipArchive& built, int volume, std::uint64_t limit) {
    Publication publication = publicationOf(archivePath, originOf(archivePath));
    PieceSets none;
    std::vector<LeftOut> leftOut;
    fillVolumes(publication, wantedName(archivePath), built, volume, limit, none, leftOut);
    if (!leftOut.empty()) throw std::runtime_error(leftOut.front().reason);
    publication.publish();
}

void packSplitMember(const std::string& archivePath, const ZipMember& member, std::uint64_t limit) {
    Publication publication = publicationOf(archivePath, originOf(archivePath));
    splitMember(publication, member, limit, nullptr);
    publication.publish();
}

void writeArchive(const std::string& path, ZipArchive& archive) {
    files::writeWith(path, true, [&](int fd) { archive.write(fd); }, 0600);
    writeManifest(path, archive);
}

void writeManifest(const std::string& archivePath, const ZipArchive& archive) {
    files::writeWhole(files::withoutLast(archivePath, 4) + ".txt", manifestText(archive), true, 0600);
}

namespace {

bool isUtf8Charset(std::string cs) {
    for (char& c : cs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The C/POSIX locale reports plain ASCII; it counts as UTF-8 here.
    return cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" || cs == "ASCII";
}

std::string ansiCharset() {
    const char* cs = nl_langinfo(CODESET);
    return cs ? cs : "";
}

// Length of the valid UTF-8 character at the start of s, or 0.
std::size_t utf8Length(const char* s, std::size_t left) {
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > left) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return len;
}

class Iconv {
public:
    Iconv(const std::string& from, const std::string& to) : cd_(iconv_open(to.c_str(), from.c_str())) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("no conversion from " + from + " to " + to);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::string recode(const std::string& text, const std::string& from, const std::string& to) {
    Iconv cd(from, to + "//TRANSLIT");
    const bool fromUtf8 = isUtf8Charset(from);
    std::string out(text.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    auto grow = [&] {
        std::size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        dst = out.data() + used;
        outLeft = out.size() - used;
    };
    while (inLeft > 0) {
        if (iconv(cd.get(), &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) break;
        std::size_t len = 0;
        if (errno == E2BIG) {
            grow();
        } else if (errno == EILSEQ && fromUtf8 && (len = utf8Length(in, inLeft)) > 0) {
            // A valid character the target lacks.
            if (outLeft == 0) grow();
            in += len;
            inLeft -= len;
            *dst++ = '?';
            --outLeft;
        } else {
            throw std::runtime_error("cannot convert the name \"" + text + "\" from " + from + " to " + to);
        }
    }
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

// Well-formed UTF-8 as other tools decode it: no overlong forms, surrogates
// or values past U+10FFFF.
bool wellFormedUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || utf8Length(s.data() + i, s.size() - i) != len) return false;
        const auto second = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0x80;
        if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
            (b == 0xF4 && second > 0x8F))
            return false;
        i += len;
    }
    return true;
}

// Where names are written in UTF-8, one that is not plain ASCII carries ZIP's
// flag saying so, so that other tools read it right; ASCII names need none,
// and keep the bytes they always had. A name that is not well-formed UTF-8
// (a file name's own bytes) stays without the flag, which other tools would
// refuse it with.
bool namedInUtf8(const std::string& bytes) {
    return isUtf8Charset(ansiCharset()) &&
           std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
           wellFormedUtf8(bytes);
}

}  // namespace

std::string memberText(const ZipMember& member) {
    return member.utf8Name ? member.name : fromAnsi(member.name);
}

std::string toAnsi(const std::string& text) {
    std::string cs = ansiCharset();
    return isUtf8Charset(cs) ? text : recode(text, "UTF-8", cs);
}

std::string fromAnsi(const std::string& bytes) {
    std::string cs = ansiCharset();
    return isUtf8Charset(cs) ? bytes : recode(bytes, cs, "UTF-8");
}

}  // namespace pelmora::backup::Zip
