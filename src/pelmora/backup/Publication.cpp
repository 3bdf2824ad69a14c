#include "pelmora/backup/Publication.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelmora/backup/Destination.h"
#include "pelmora/backup/ZipFiles.h"
#include "platform/ziparchive/ZipArchive.h"
#include "tarlo/time/Ticks.h"

namespace pelmora::backup {

std::function<void(Publication::Stage, const std::string&)> Publication::checkpoint;

namespace {

namespace Ticks = tarlo::time::Ticks;
namespace files = ZipFiles;

const std::string stagingPrefix = ".pelmora-staging-";
const std::string setPrefix = ".pelmora-set-";
// Sets of the first form carry no scope.
const std::string setMagic1 = "pelmora set 1\n";
const std::string setMagic = "pelmora set 2\n";
const std::string keyFile = "key";

std::atomic<unsigned> counter{0};

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

void reach(Publication::Stage stage, const std::string& path) {
    if (Publication::checkpoint) Publication::checkpoint(stage, path);
}

std::string d3(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%03lld", n);
    return buf;
}

std::string join(const std::string& folder, const std::string& name) { return files::join(folder, name); }

// The hidden entries of a folder (the ones the listings leave out, "." and
// ".." aside), or the others, by name.
std::vector<std::string> entriesOf(const std::string& folder, bool hidden) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) fail("list", folder, errno);
    while (dirent* d = readdir(dir.get())) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        if ((name[0] == '.') == hidden) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hiddenEntries(const std::string& folder) { return entriesOf(folder, true); }

void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("flush", folder, errno);
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) fail("flush", folder, error);
}

// Removes a staging folder: its files, then itself. Errors are left alone.
// Opened without following a link, so only that folder's entries go.
void removeStaging(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (std::unique_ptr<DIR, int (*)(DIR*)> dir{fdopendir(fd), closedir}) {
        while (dirent* d = readdir(dir.get())) {
            std::string name = d->d_name;
            if (name != "." && name != "..") ::unlinkat(fd, name.c_str(), 0);
        }
    } else {
        ::close(fd);
    }
    ::rmdir(folder.c_str());
}

void writeBytes(int fd, const std::string& bytes, const std::string& shownAs) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write", shownAs, errno);
        done += static_cast<std::size_t>(n);
    }
}

// Writes a new file with what fill writes to its descriptor, dated and
// flushed before it is closed. Errors name the file as shownAs.
void writeDated(const std::string& path, const std::function<void(int)>& fill, std::int64_t utcTicks,
                const std::string& shownAs) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("write", shownAs, errno);
    auto close = [&](int error) {
        ::close(fd);
        fail("write", shownAs, error);
    };
    try {
        fill(fd);
    } catch (const std::exception& e) {
        ::close(fd);
        if (std::string(e.what()).find(shownAs) != std::string::npos) throw;
        throw std::runtime_error("cannot write " + shownAs + ": " + e.what());
    }
    const std::int64_t since = utcTicks - Ticks::unixEpoch;
    std::int64_t seconds = since / Ticks::perSecond, rest = since % Ticks::perSecond;
    if (rest < 0) {
        --seconds;
        rest += Ticks::perSecond;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest * 100)}};
    if (::futimens(fd, times) != 0 || ::fsync(fd) != 0) close(errno);
    if (::close(fd) != 0) fail("write", shownAs, errno);
}

// The process that made an id ("<ticks>-<pid>-<n>") may still be at work on
// it: this one (a packing in progress unwinds its own), or another alive that
// had started by then (a process that started later got the id of one that
// ended).
bool ownerAlive(const std::string& id) {
    std::size_t first = id.find('-');
    if (first == std::string::npos) return false;
    std::size_t second = id.find('-', first + 1);
    long pid = std::strtol(id.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    return files::writerAlive(pid, std::strtoll(id.substr(0, first).c_str(), nullptr, 10));
}

// Last modification in UTC ticks, 0 when unknown.
std::int64_t modifiedAt(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? Ticks::fromTimespec(st.st_mtim) : 0;
}

struct Entry {
    std::string staged, final, owner;
};

struct SetFile {
    std::string name;  // in the day folder
    std::string key, staging, scope;
    std::int64_t scannedAt = 0;
    std::vector<Entry> entries;
};

std::string encode(const SetFile& set) {
    std::string text = setMagic;
    auto field = [&](const std::string& s) {
        text += s;
        text += '\0';
    };
    field(set.key);
    field(std::to_string(set.scannedAt));
    field(set.staging);
    field(set.scope);
    for (const Entry& e : set.entries) {
        field(e.staged);
        field(e.final);
        field(e.owner);
    }
    return text;
}

bool endsWith(const std::string& s, const std::string& tail);

// A set names only files of its own staging folder and final names in its
// day folder; one that names anything else was not written by a packing.
std::string misnamed(const SetFile& set) {
    if (set.staging != stagingPrefix + set.name.substr(setPrefix.size())) return "names a staging folder not its own";
    for (const Entry& e : set.entries) {
        if (!Destination::isPlainName(e.staged) || !Destination::isPlainName(e.final))
            return "names a file outside its day folder";
        if (e.final.rfind(".pelmora-", 0) == 0 ||
            !(endsWith(e.final, ".txt") || endsWith(e.final, ".rar") || endsWith(e.final, ".zip")))
            return "names a file no packing writes: " + e.final;
    }
    return "";
}

std::optional<SetFile> decode(const std::string& name, const std::string& text) {
    const bool scoped = text.compare(0, setMagic.size(), setMagic) == 0;
    if (!scoped && text.compare(0, setMagic1.size(), setMagic1) != 0) return std::nullopt;
    std::vector<std::string> fields;
    for (std::size_t at = (scoped ? setMagic : setMagic1).size(); at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) return std::nullopt;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const std::size_t head = scoped ? 4 : 3;
    if (fields.size() < head || (fields.size() - head) % 3 != 0) return std::nullopt;
    SetFile set;
    set.name = name;
    set.key = fields[0];
    set.scannedAt = std::strtoll(fields[1].c_str(), nullptr, 10);
    set.staging = fields[2];
    if (scoped) set.scope = fields[3];
    for (std::size_t i = head; i < fields.size(); i += 3)
        set.entries.push_back({fields[i], fields[i + 1], fields[i + 2]});
    return set;
}

// Every readable set file of the day folder that the user's packings wrote,
// oldest first. Any other is named and left alone.
std::vector<SetFile> setFiles(const std::string& day) {
    std::vector<SetFile> sets;
    for (const std::string& name : hiddenEntries(day)) {
        if (name.rfind(setPrefix, 0) != 0) continue;
        std::optional<std::string> text;
        try {
            text = Destination::readOwn(join(day, name));
        } catch (const std::exception&) {
            continue;  // written whole or not at all: a set that cannot be read is none
        }
        if (!text) continue;
        std::optional<SetFile> set = decode(name, *text);
        if (!set) continue;
        if (std::string why = misnamed(*set); !why.empty()) {
            Destination::ignore(join(day, name), why);
            continue;
        }
        sets.push_back(std::move(*set));
    }
    return sets;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A set's entries are archives and their manifests.
bool isArchive(const Entry& e) { return !endsWith(e.final, ".txt"); }

std::string withoutSuffix(const std::string& name) { return name.substr(0, name.size() - 4); }

// A short, stable tag of an owner (FNV-1a), to tell names apart.
std::string tagOf(const std::string& owner) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : owner) h = (h ^ c) * 16777619u;
    char buf[12];
    std::snprintf(buf, sizeof buf, "~%08x", h);
    return buf;
}

// A file's name with the tag before its suffix, so that a joined file keeps
// its type; folder names take it at the end.
std::string tagged(const std::string& wanted, const std::string& owner, int attempt, bool beforeSuffix) {
    const std::string tag = tagOf(owner) + (attempt > 1 ? "-" + std::to_string(attempt) : "");
    std::size_t dot = beforeSuffix ? wanted.rfind('.') : std::string::npos;
    while (dot != std::string::npos && dot > 0 && wanted[dot - 1] == '.') --dot;
    if (dot == 0 || dot == std::string::npos) return wanted + tag;
    return wanted.substr(0, dot) + tag + wanted.substr(dot);
}

// Names compared as a case-folding file system (FAT, exFAT, SMB) compares them.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name the day's listings see: a leading "." would hide it, a trailing one
// would make ".rar" part of a longer suffix.
std::string visible(const std::string& wanted) {
    std::string name = wanted;
    for (std::size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == '.'; --i) name[i - 1] = '_';
    return name;
}

// Longest file name the day folder takes, in bytes.
std::size_t nameMax(const std::string& day) {
    const long max = ::pathconf(day.c_str(), _PC_NAME_MAX);
    return max > 0 && max < 255 ? static_cast<std::size_t>(max) : 255;
}

// A base name cut to `room` bytes (at a character's start) when it is longer,
// with a tag of the whole name so that long names sharing their start stay
// apart; a piece keeps its file type.
std::string fitted(const std::string& base, std::size_t room, bool keepSuffix) {
    if (base.size() <= room) return base;
    std::string suffix;
    if (keepSuffix) {
        std::size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0 && base.size() - dot <= 16) suffix = base.substr(dot);
    }
    const std::string tag = tagOf(base);
    if (room < tag.size() + suffix.size() + 1) throw std::runtime_error("no room for a name like " + base);
    std::size_t cut = room - tag.size() - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut) + tag + suffix;
}

// Who holds an archive that no set file names (one from before sets were
// kept): a piece's cut file, or "" for an archive or volume of some folder.
std::optional<std::string> unlistedOwner(const std::string& day, const std::string& base) {
    for (const char* suffix : {".rar", ".zip"}) {
        const std::string path = join(day, base + suffix);
        if (!files::exists(path)) continue;
        if (!Destination::notOwn(path, false).empty()) return std::string("?");  // not opened: keep its name
        try {
            auto archive = platform::ziparchive::ZipArchive::openFile(path);  // its directory alone
            if (archive.comment().empty()) return std::string();
            if (archive.size() != 1) return std::string("?");
            return "file:" + archive.members().begin()->first;
        } catch (const std::exception&) {
            return std::string("?");  // cannot tell: keep it
        }
    }
    return std::nullopt;
}

}  // namespace

Publication::Publication(std::string dayFolder, std::string key, std::string folder, std::int64_t scannedAtUtc,
                         std::int64_t recordAtUtc, std::string scope)
    : day_(std::move(dayFolder)),
      key_(std::move(key)),
      folder_(std::move(folder)),
      scope_(std::move(scope)),
      datedAt_(scannedAtUtc),
      recordAt_(recordAtUtc ? std::min(recordAtUtc, scannedAtUtc) : scannedAtUtc) {
    char ticks[24];
    std::snprintf(ticks, sizeof ticks, "%020lld", static_cast<long long>(Ticks::nowUtc()));
    id_ = std::string(ticks) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    staging_ = join(day_, stagingPrefix + id_);
    if (::mkdir(staging_.c_str(), 0700) != 0) fail("create", staging_, errno);
    try {
        // The key comes first: a packing cut short is then packed again.
        writeDated(join(staging_, keyFile), [&](int fd) { writeBytes(fd, key_, staging_); }, Ticks::nowUtc(),
                   join(staging_, keyFile));
        syncFolder(day_);
    } catch (...) {
        removeStaging(staging_);
        throw;
    }
}

Publication::~Publication() {
    if (done_) return;
    for (const std::string& path : moved_) ::unlink(path.c_str());
    if (!setFile_.empty()) ::unlink(setFile_.c_str());
    removeStaging(staging_);
}

void Publication::stage(Kind kind, const std::string& wanted, int number, const std::string& member,
                        const std::function<void(int fd)>& archive, const std::string& manifest,
                        const std::string& suffix) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name = std::to_string(staged_.size());
        staged_.push_back(
            {kind, wanted, number, kind == Kind::Piece ? "file:" + member : "folder:" + folder_, name, suffix});
    }
    const std::string shown = join(day_, wanted + (number < 0 ? "" : "-" + d3(number)));
    writeDated(join(staging_, name + ".txt"), [&](int fd) { writeBytes(fd, manifest, shown + ".txt"); }, datedAt_,
               shown + ".txt");
    reach(Stage::Staged, join(staging_, name + ".txt"));
    writeDated(join(staging_, name + ".rar"), archive, datedAt_, shown + suffix);
    reach(Stage::Staged, join(staging_, name + ".rar"));
}

std::vector<std::string> Publication::publish() {
    syncFolder(staging_);

    // Names other packings of the day gave out, with their owners, and the
    // archives on disk; all compared without case, as some destinations do.
    std::map<std::string, std::set<std::string>> claims;
    for (const SetFile& set : setFiles(day_))
        for (const Entry& e : set.entries)
            if (isArchive(e)) claims[folded(withoutSuffix(e.final))].insert(e.owner);
    std::map<std::string, std::set<std::string>> onDisk;
    for (const std::string& name : entriesOf(day_, false))
        if (endsWith(name, ".rar") || endsWith(name, ".zip")) onDisk[folded(withoutSuffix(name))].insert(withoutSuffix(name));
    std::set<std::string> reserved;
    auto heldByOther = [&](const std::string& base, const std::string& owner, Kind kind) {
        const std::string key = folded(base);
        if (reserved.count(key)) return true;
        if (auto it = claims.find(key); it != claims.end())
            return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& o) { return o != owner; });
        auto disk = onDisk.find(key);
        if (disk == onDisk.end()) return false;
        for (const std::string& actual : disk->second) {
            // Another spelling is another folder's or file's archive.
            if (actual != base) return true;
            std::optional<std::string> held = unlistedOwner(day_, actual);
            if (!held) continue;
            // An unlisted archive of a folder is replaced, as before sets were kept.
            if (held->empty() ? kind == Kind::Piece : *held != owner) return true;
        }
        return false;
    };

    // One name per family (the volumes of the folder, the pieces of one file).
    // The folder's own archive or volumes are named first: a clash tags the
    // pieces of a cut file rather than them.
    std::vector<std::size_t> order;
    for (int pieces = 0; pieces < 2; ++pieces)
        for (std::size_t i = 0; i < staged_.size(); ++i)
            if ((staged_[i].kind == Kind::Piece) == (pieces == 1)) order.push_back(i);
    std::vector<std::string> finals(staged_.size());
    std::vector<bool> named(staged_.size(), false);
    for (std::size_t first : order) {
        if (named[first]) continue;
        const Staged& f = staged_[first];
        std::vector<std::size_t> family;
        for (std::size_t i = 0; i < staged_.size(); ++i)
            if (!named[i] && staged_[i].kind == f.kind && staged_[i].wanted == f.wanted && staged_[i].owner == f.owner)
                family.push_back(i);
        // Room for the base name beside the number and the suffix.
        int highest = -1;
        for (std::size_t i : family) highest = std::max(highest, staged_[i].number);
        const std::size_t numbered = highest < 0 ? 0 : 1 + std::max<std::size_t>(3, std::to_string(highest).size());
        const std::size_t longest = nameMax(day_), used = numbered + std::max<std::size_t>(f.suffix.size(), 4);
        const std::size_t room = longest > used ? longest - used : 0;
        const std::string wanted = visible(f.wanted);
        for (int attempt = 0;; ++attempt) {
            if (attempt > 1000) throw std::runtime_error("no free name for " + join(day_, f.wanted));
            const std::string base = fitted(attempt == 0 ? wanted : tagged(wanted, f.owner, attempt, f.kind == Kind::Piece),
                                            room, f.kind == Kind::Piece);
            auto nameOf = [&](std::size_t i) {
                return staged_[i].number < 0 ? base : base + "-" + d3(staged_[i].number);
            };
            if (std::any_of(family.begin(), family.end(), [&](std::size_t i) { return heldByOther(nameOf(i), f.owner, f.kind); }))
                continue;
            for (std::size_t i : family) {
                finals[i] = nameOf(i);
                reserved.insert(folded(finals[i]));
                named[i] = true;
            }
            break;
        }
    }

    // Sealed: from here on the set is complete on disk.
    SetFile set;
    set.key = key_;
    set.scannedAt = recordAt_;
    set.staging = stagingPrefix + id_;
    set.scope = scope_;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        set.entries.push_back({staged_[i].name + ".txt", finals[i] + ".txt", staged_[i].owner});
        set.entries.push_back({staged_[i].name + ".rar", finals[i] + staged_[i].suffix, staged_[i].owner});
    }
    setFile_ = join(day_, setPrefix + id_);
    files::writeWhole(setFile_, encode(set), true, 0600);
    syncFolder(day_);
    reach(Stage::Sealed, setFile_);

    // Each manifest before its archive: an archive is never seen without it.
    std::vector<std::string> archives;
    for (const Entry& e : set.entries) {
        const std::string target = join(day_, e.final);
        if (::rename(join(staging_, e.staged).c_str(), target.c_str()) != 0) fail("write", target, errno);
        moved_.push_back(target);
        if (isArchive(e)) archives.push_back(target);
        reach(Stage::Moved, target);
    }
    syncFolder(day_);
    done_ = true;
    removeStaging(staging_);
    reach(Stage::Published, setFile_);
    return archives;
}

std::optional<Publication::Set> Publication::setOf(const std::string& dayFolder, const std::string& baseName) {
    std::optional<Set> found;
    for (const SetFile& file : setFiles(dayFolder)) {  // oldest first: the newest wins
        Set set{file.key, file.scannedAt, {}, file.scope};
        bool lists = false;
        for (const Entry& e : file.entries) {
            if (!isArchive(e)) continue;
            set.archives.push_back(withoutSuffix(e.final));
            if (set.archives.back() == baseName) lists = true;
        }
        if (lists) found = std::move(set);
    }
    return found;
}

std::vector<std::string> Publication::stranded(const std::string& dayFolder) {
    std::vector<std::string> names;
    for (bool hidden : {true, false})
        for (const std::string& name : entriesOf(dayFolder, hidden)) {
            if (!endsWith(name, ".rar") || name.rfind(".pelmora-", 0) == 0) continue;
            if (!hidden && !endsWith(name, "..rar")) continue;
            if (std::string why = Destination::notOwn(join(dayFolder, name), false); !why.empty())
                Destination::ignore(join(dayFolder, name), why);
            else
                names.push_back(name);
        }
    return names;
}

bool Publication::sealedSince(const std::string& dayFolder, const std::string& key, std::int64_t sinceUtc) {
    for (const SetFile& set : setFiles(dayFolder)) {
        // Its name carries the moment its packing began: ".pelmora-set-<ticks>-<pid>-<n>".
        const std::int64_t began = std::strtoll(set.name.substr(setPrefix.size()).c_str(), nullptr, 10);
        if (set.key == key && began >= sinceUtc) return true;
    }
    return false;
}

std::vector<std::string> Publication::recover(const std::string& dayFolder) {
    std::vector<std::string> again;
    std::set<std::string> sealed;
    const std::vector<SetFile> sets = setFiles(dayFolder);
    // Unsent archives named so that no listing saw them (by versions that
    // named a dot-folder's archive after it): packed again under names seen.
    for (const std::string& name : stranded(dayFolder)) {
        const std::string base = withoutSuffix(name);
        std::string key = base;
        for (const SetFile& set : sets)
            for (const Entry& e : set.entries)
                if (e.final == name) key = set.key;
        if (::unlink(join(dayFolder, name).c_str()) != 0 && errno != ENOENT) fail("remove", join(dayFolder, name), errno);
        if (Destination::notOwn(join(dayFolder, base + ".txt"), false).empty())
            ::unlink(join(dayFolder, base + ".txt").c_str());
        again.push_back(key);
    }
    for (const SetFile& set : sets) {
        sealed.insert(set.staging);
        const std::string staging = join(dayFolder, set.staging);
        if (!files::exists(staging) || ownerAlive(set.staging.substr(stagingPrefix.size()))) continue;
        if (std::string why = Destination::notOwn(staging, true); !why.empty()) {
            Destination::ignore(staging, why);
            continue;
        }
        // Sealed but not all moved: finish the moves.
        for (const Entry& e : set.entries) {
            const std::string from = join(staging, e.staged);
            if (files::exists(from) && ::rename(from.c_str(), join(dayFolder, e.final).c_str()) != 0)
                fail("write", join(dayFolder, e.final), errno);
        }
        syncFolder(dayFolder);
        removeStaging(staging);
    }
    for (const std::string& name : hiddenEntries(dayFolder)) {
        const std::string path = join(dayFolder, name);
        if (name.rfind(stagingPrefix, 0) == 0) {
            if (sealed.count(name) || ownerAlive(name.substr(stagingPrefix.size()))) continue;
            if (std::string why = Destination::notOwn(path, true); !why.empty()) {
                Destination::ignore(path, why);
                continue;
            }
            // Never sealed: nothing of it reached a final name. Cut short
            // before its key was written, it has nothing to pack again.
            try {
                if (std::optional<std::string> key = Destination::readOwn(join(path, keyFile))) again.push_back(*key);
            } catch (const std::exception&) {
                // unreadable: as if cut short before it was written
            }
            removeStaging(path);
        } else if (files::isTemporary(name, modifiedAt(path)) || name.rfind(".pelmora-spool-", 0) == 0) {
            // A spool file's name goes the moment it is made; one left had
            // its maker end in between.
            if (std::string why = Destination::notOwn(path, false); !why.empty())
                Destination::ignore(path, why);
            else
                ::unlink(path.c_str());
        }
    }
    return again;
}

}  // namespace pelmora::backup
