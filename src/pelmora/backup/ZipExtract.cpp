#include "pelmora/backup/Zip.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "pelmora/backup/ZipFiles.h"
#include "pelmora/backup/ZipPieces.h"
#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Parallel.h"
#include "platform/ziparchive/ZipReader.h"

// Restoring an archive, and joining a cut file from its pieces.
namespace pelmora::backup::Zip {

using platform::ziparchive::ZipArchive;
using platform::ziparchive::ZipMember;
namespace Parallel = platform::ziparchive::Parallel;
namespace files = ZipFiles;

namespace {

std::string d3(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%03llu", static_cast<unsigned long long>(n));
    return buf;
}

Backup& reporter() {
    if (!Backup::instance) throw std::logic_error("no Backup object to report through");
    return *Backup::instance;
}

struct RelativeName {
    std::string path;     // its components joined by "/", without "." or empty ones
    bool folder = false;  // a folder entry (from other tools)
};

bool startsWithDrive(const std::string& s) {
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Where a member goes under the target folder, or nothing when it would leave
// it. Windows names ("C:\Data\x", "\\server\share\x") lose their first three
// characters and use "\" as separator; native names ("/home/u/x") lose the
// root; relative names from other tools stay as they are. "." and empty
// components are dropped, so that each output path has one spelling.
std::optional<RelativeName> relativeName(const std::string& name) {
    std::string rest;
    bool windows = true;
    if (startsWithDrive(name) && name.size() >= 3 && (name[2] == '\\' || name[2] == '/'))
        rest = name.substr(3);
    else if (name.rfind("\\\\", 0) == 0)
        rest = name.substr(3);
    else if (!name.empty() && name[0] == '/') {
        rest = name.substr(std::min(name.find_first_not_of('/'), name.size()));
        windows = false;  // "\" is an ordinary character here
    } else
        rest = name;
    if (windows)
        for (char& c : rest)
            if (c == '\\') c = '/';
    if (rest.empty() || rest[0] == '/' || (windows && startsWithDrive(rest))) return std::nullopt;

    RelativeName out;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find('/', start), rest.size());
        std::string part = rest.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out.path += (out.path.empty() ? "" : "/") + part;
        out.folder = part.empty() || part == ".";  // as the last component says
        start = end + 1;
    }
    if (out.path.empty()) return std::nullopt;
    return out;
}

// Runs a file-system step of a restore; its error says which archive was
// being restored (the reader's errors name it already).
template <typename Step>
void restoring(const std::string& archivePath, Step step) {
    try {
        step();
    } catch (const platform::ziparchive::ZipError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("restoring " + archivePath + ": " + e.what());
    }
}

// The number of pieces a comment counts, when it is one.
std::optional<std::uint64_t> pieceCount(const std::string& comment) {
    std::uint64_t count = 0;
    for (char c : comment) {
        if (c < '0' || c > '9' || count > (UINT64_MAX - 9) / 10) return std::nullopt;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (comment.empty()) return std::nullopt;
    return count;
}

// Any archive with a comment is taken for a piece of a cut file; when no set
// can be made of it, the refusal says that the comment is why.
[[noreturn]] void noSet(const std::string& archivePath, const std::string& comment, const std::string& why) {
    throw std::runtime_error(archivePath + " has the archive comment \"" + comment +
                             "\", which marks it as a piece of a cut file, but " + why);
}

// A member that could not be restored, as error texts show it, and why.
struct NotRestored {
    std::string member;
    std::string why;
};

// How many failures one error spells out; the rest are counted.
constexpr std::size_t failuresShown = 3;

// One error for the members of an archive that were not restored, raised once
// every other member was.
[[noreturn]] void notRestored(const std::string& archivePath, const std::vector<NotRestored>& failed,
                              std::size_t members) {
    std::string text = std::to_string(failed.size()) + " of " + std::to_string(members) +
                       (members == 1 ? " member" : " members") + " not restored from " + archivePath + ": ";
    for (std::size_t i = 0; i < failed.size() && i < failuresShown; ++i)
        text += (i ? "; " : "") + failed[i].member + " (" + failed[i].why + ")";
    if (failed.size() > failuresShown) text += "; and " + std::to_string(failed.size() - failuresShown) + " more";
    throw std::runtime_error(text);
}

// The restore's own error reports: a balloon, and a line on standard error.
void tellError(const std::string& text) {
    logError(text);
    reporter().showError(text);
}

}  // namespace

void logError(const std::string& text) {
    std::string line = "Pelmora: restore: " + text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
}

void extract(const std::string& archivePath, const std::string& targetFolder) {
    // Only the directory is read now; members are read as they are expanded.
    ZipArchive archive = ZipArchive::openFile(archivePath);
    if (!archive.comment().empty()) {
        extractSplit(archivePath, targetFolder, archive.comment());
        return;
    }
    // Where each member goes, in enumeration order; members whose names lead
    // outside the folder or hold a NUL byte (which the system would cut) are
    // left out and reported.
    struct Output {
        const std::string* member;
        std::string relative;
        bool folder;
    };
    std::vector<Output> outputs;
    std::map<std::string, std::size_t> byPath;
    std::vector<std::string> outside, inTheWay;
    std::vector<NotRestored> failed;
    for (const auto& entry : archive.members()) {
        std::string name;
        try {
            name = memberText(entry.second);
        } catch (const std::runtime_error& e) {
            failed.push_back({platform::ziparchive::ZipReader::shownName(entry.first), e.what()});
            continue;
        }
        std::optional<RelativeName> rel;
        if (name.find('\0') == std::string::npos) rel = relativeName(name);
        if (!rel) {
            outside.push_back(platform::ziparchive::ZipReader::shownName(name));
            continue;
        }
        Output out{&entry.first, rel->path, rel->folder};
        auto [it, added] = byPath.try_emplace(out.relative, outputs.size());
        if (added)
            outputs.push_back(std::move(out));
        else
            outputs[it->second] = std::move(out);  // the later member of that path wins
    }
    // A file whose path another member needs as a folder is left out too:
    // otherwise which of the two fails would depend on the threads' timing.
    std::set<std::string> folders;
    for (const Output& out : outputs) {
        if (out.folder) folders.insert(out.relative);
        for (std::size_t slash = out.relative.find('/'); slash != std::string::npos;
             slash = out.relative.find('/', slash + 1))
            folders.insert(out.relative.substr(0, slash));
    }
    std::erase_if(outputs, [&](const Output& out) {
        if (out.folder || !folders.count(out.relative)) return false;
        inTheWay.push_back(platform::ziparchive::ZipReader::shownName(memberText(archive.members().at(*out.member))));
        return true;
    });
    // Members are expanded, checked and written on several threads, each in
    // bounded steps into a temporary file renamed once the member checks out.
    // A member that cannot be restored (its write, its data, its CRC-32)
    // stops no other: each is tried, and the failures are told together.
    std::vector<std::string> why(outputs.size());
    Parallel::forEach(outputs.size(), Parallel::defaultThreads(), [&](std::size_t i, unsigned) {
        const Output& out = outputs[i];
        const std::string path = files::join(targetFolder, out.relative);
        try {
            if (out.folder) return files::makeFolders(path);
            files::Output file(path, true);
            archive.expand(*out.member, [&](const char* data, std::size_t n) { file.write(data, n); });
            file.commit(false);
        } catch (const std::exception& e) {
            why[i] = e.what();
        }
    });
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (!why[i].empty())
            failed.push_back({platform::ziparchive::ZipReader::shownName(memberText(archive.members().at(*outputs[i].member))),
                              why[i]});
    if (!outside.empty() || !inTheWay.empty()) {
        auto listed = [](const std::vector<std::string>& names) {
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            return list;
        };
        std::string text = "not extracted from " + archivePath;
        if (!outside.empty()) text += ", the names lead outside the folder or hold a NUL byte: " + listed(outside);
        if (!inTheWay.empty()) text += ", files where other members need a folder: " + listed(inTheWay);
        tellError(text);
    }
    if (!failed.empty()) notRestored(archivePath, failed, archive.size());
    reporter().showStatus("Extract finished: " + archivePath);
}

namespace {

// Opens one piece of a set and checks that it belongs: exactly one member,
// named `member` when that is given, and a comment counting `count` pieces.
ZipArchive openPiece(const std::string& path, const std::string* member, std::uint64_t count) {
    ZipArchive piece = ZipArchive::openFile(path);
    if (piece.size() != 1)
        throw std::runtime_error(path + ": a piece of a cut file holds one member, this one holds " +
                                 std::to_string(piece.size()));
    const std::string& name = piece.members().begin()->first;
    if (member && name != *member)
        throw std::runtime_error(path + ": holds " + platform::ziparchive::ZipReader::shownName(name) +
                                 ", not a piece of " + platform::ziparchive::ZipReader::shownName(*member));
    const std::optional<std::uint64_t> counted = pieceCount(piece.comment());
    if (!counted)
        throw std::runtime_error(path + ": the archive comment \"" + piece.comment() + "\" is not a piece count");
    if (*counted != count)
        throw std::runtime_error(path + ": its comment counts " + piece.comment() + " pieces, the set has " +
                                 std::to_string(count));
    return piece;
}

// The joined file takes the cut file's own name, whatever its pieces are
// called (a set named apart from another carries a tag); a member name that
// gives none keeps the name the pieces give.
std::string cutFileName(const ZipMember& member, const std::string& fromPieces) {
    try {
        std::optional<RelativeName> rel = relativeName(memberText(member));
        if (!rel || rel->folder || rel->path.find('\0') != std::string::npos) return fromPieces;
        return rel->path.substr(rel->path.rfind('/') + 1);
    } catch (const std::runtime_error&) {
        return fromPieces;
    }
}

// Pieces that carry their packing's identity must all carry one and the
// same: a folder of saved attachments may hold pieces of two packings of a
// file. The identity most pieces carry (the selected piece's on a tie) is the
// set's, and the pieces that do not belong are named. Pieces written before
// pieces carried one join as they always did.
std::optional<ZipPieces::Identity> setIdentity(const std::vector<std::string>& paths,
                                               const std::vector<ZipMember>& pieces, std::size_t selected,
                                               const std::string& joinedName) {
    std::vector<std::optional<ZipPieces::Identity>> ids;
    for (const ZipMember& piece : pieces) ids.push_back(ZipPieces::of(piece));
    if (std::none_of(ids.begin(), ids.end(), [](const auto& id) { return id.has_value(); })) return std::nullopt;
    auto carrying = [&](const std::optional<ZipPieces::Identity>& id) { return std::count(ids.begin(), ids.end(), id); };
    std::optional<ZipPieces::Identity> set = ids[selected];
    for (const auto& id : ids)
        if (carrying(id) > carrying(set)) set = id;
    std::string strangers;
    std::size_t count = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != set) {
            strangers += (strangers.empty() ? "" : ", ") + paths[i];
            ++count;
        }
    if (count)
        throw std::runtime_error("the pieces of " + joinedName + " come from more than one packing of it: " + strangers +
                                 (count == 1 ? " does" : " do") + " not belong with the others; nothing was joined");
    return set;
}

// The size and CRC-32 of what the pieces hold together, as their directories
// state them.
ZipPieces::Identity joinedOf(const std::vector<ZipMember>& pieces) {
    ZipPieces::Identity joined;
    for (const ZipMember& piece : pieces) {
        joined.crc = platform::ziparchive::Deflate::crc32Combine(joined.crc, piece.crc, piece.size);
        joined.size += piece.size;
    }
    return joined;
}

void checkJoined(const std::string& joinedName, const ZipPieces::Identity& whole,
                 const ZipPieces::Identity& joined) {
    if (joined.size == whole.size && joined.crc == whole.crc) return;
    char text[160];
    std::snprintf(text, sizeof text, "%llu bytes with CRC-32 %08x, where the cut file had %llu bytes with CRC-32 %08x",
                  static_cast<unsigned long long>(joined.size), joined.crc,
                  static_cast<unsigned long long>(whole.size), whole.crc);
    throw std::runtime_error("the pieces of " + joinedName + " make " + text + "; nothing was joined");
}

}  // namespace

void extractSplit(const std::string& archivePath, const std::string& targetFolder, const std::string& comment) {
    const std::string name = files::withoutLast(files::fileName(archivePath), 8);
    const std::string digits = name.empty() ? "" : archivePath.substr(archivePath.size() - 7, 3);
    if (name.empty() || name == "." || name == ".." || archivePath[archivePath.size() - 8] != '-' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        noSet(archivePath, comment, "its name is not a piece's (the file's name, \"-\", three digits, the extension)");
    const std::string extension = archivePath.substr(archivePath.size() - 4);
    const std::string prefix = files::withoutLast(archivePath, 7);
    const std::optional<std::uint64_t> counted = pieceCount(comment);
    if (!counted) noSet(archivePath, comment, "the comment is not a number of pieces");
    const std::uint64_t count = *counted;
    if (std::stoull(digits) >= count) noSet(archivePath, comment, "its number is not one of the pieces it counts");

    std::vector<std::string> paths;
    for (std::uint64_t i = 0; i < count; ++i) {
        paths.push_back(prefix + d3(i) + extension);
        if (!files::exists(paths.back())) {
            tellError(paths.back() + " not exists");
            return;
        }
    }
    // Every piece must belong to the set before anything is written.
    const ZipMember first = openPiece(archivePath, nullptr, count).members().begin()->second;
    const std::string& member = first.name;
    std::vector<ZipMember> pieces;
    for (const std::string& path : paths) pieces.push_back(openPiece(path, &member, count).members().begin()->second);
    const std::string joinedName = cutFileName(first, name);
    const std::optional<ZipPieces::Identity> identity =
        setIdentity(paths, pieces, static_cast<std::size_t>(std::stoull(digits)), joinedName);
    if (identity) restoring(archivePath, [&] { checkJoined(joinedName, *identity, joinedOf(pieces)); });

    // The pieces are expanded one after the other, in bounded steps, into a
    // temporary file renamed over the joined file once every piece checks out
    // and, where the pieces say, the whole file's size and CRC-32 too.
    restoring(archivePath, [&] {
        files::Output joined(files::join(targetFolder, joinedName), false);
        ZipPieces::Identity written;
        for (const std::string& path : paths) {
            ZipArchive piece = openPiece(path, &member, count);
            piece.expand(member, [&](const char* data, std::size_t n) {
                joined.write(data, n);
                written.crc = platform::ziparchive::Deflate::crc32Update(written.crc, data, n);
                written.size += n;
            });
        }
        if (identity) checkJoined(joinedName, *identity, written);
        joined.commit(false);
    });
}

}  // namespace pelmora::backup::Zip
