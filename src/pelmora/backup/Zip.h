#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmora/backup/Backup.h"
#include "pelmora/backup/MailSize.h"
#include "platform/ziparchive/ZipArchive.h"

// Packs one folder's files into the day folder's archive (or its volumes and
// the pieces of files too large for one mail), each with a manifest; and
// restores an archive, or joins a cut file from its pieces.
namespace pelmora::backup::Zip {

// What one archive, volume or piece may hold besides `limit` (its compressed
// data): its whole mail within the mail service's message limit, counted as
// MailSize counts it, and each member's expanded data within ZIP's 32-bit
// fields (all ones means a ZIP64 size to readers, so 4 GiB - 2 bytes at
// most). A file larger than that is cut into pieces that each fit. Tests
// make them small.
struct Bounds {
    std::uint64_t message = MailSize::serviceLimit;
    std::uint64_t memberBytes = 0xFFFFFFFEu;
};
extern Bounds bounds;

// A file that ZIP's 32-bit fields cannot hold even once cut: it ends the
// packing of its folder only.
class FileTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that could not be packed (its rights, gone since the scan, an I/O
// error), and why; the rest of its folder still is.
struct LeftOut {
    std::string path;
    std::string reason;
};

// Reads and compresses the files in bounded chunks; memory does not grow with
// the folder. `limit` stands for the size limit in tests.
// One packing's files are published together (see Publication): the whole
// archive, or its volumes and pieces, with their manifests. Returns the files
// left out.
std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files);
std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files,
                          std::uint64_t limit);
// Who a packing is for: the record key its archives move on once all are
// mailed, the folder they hold (which tells its names from other packings'),
// and the moment its files were scanned (UTC ticks), the date of every file
// and the record (held back to when a file left out last changed, and to
// recordAt when that is not 0: a scan that could not read everything).
// Without it: the archive's name, its path, and now.
struct Origin {
    std::string key;
    std::string folder;
    std::int64_t scannedAt = 0;
    std::int64_t recordAt = 0;
    std::string scope;  // what the scan covered; empty when unknown
};
std::vector<LeftOut> pack(const std::string& archivePath, const std::vector<std::string>& files,
                          const Origin& origin, std::uint64_t limit = Backup::maxArchiveBytes);
// Restores every member that can be restored; then one error names those
// that could not be (the first few, and how many).
void extract(const std::string& archivePath, const std::string& targetFolder);
// A restore error as one line on standard error.
void logError(const std::string& text);

// The steps of pack and extract. The size limit is a parameter so that the
// splitting can be exercised with small files.
void packVolumes(const std::string& archivePath, platform::ziparchive::ZipArchive& built, int volume,
                 std::uint64_t limit = Backup::maxArchiveBytes);
void packSplitMember(const std::string& archivePath, const platform::ziparchive::ZipMember& member,
                     std::uint64_t limit = Backup::maxArchiveBytes);
// Lays the archive out straight into the file (through a temporary name).
void writeArchive(const std::string& path, platform::ziparchive::ZipArchive& archive);
void writeManifest(const std::string& archivePath, const platform::ziparchive::ZipArchive& archive);
void extractSplit(const std::string& archivePath, const std::string& targetFolder, const std::string& comment);

// Member names are kept in the locale's character set (UTF-8 in the C locale).
std::string toAnsi(const std::string& text);
std::string fromAnsi(const std::string& bytes);
// A member's name as text: UTF-8 when its flag says so, else in the locale's
// character set, as names without the flag always were.
std::string memberText(const platform::ziparchive::ZipMember& member);
// Converts between two iconv character sets; a character the target lacks
// becomes its nearest form or "?"; invalid input throws.
std::string recode(const std::string& text, const std::string& from, const std::string& to);

}  // namespace pelmora::backup::Zip
