#include "pelmora/backup/PathScan.h"

#include <cerrno>
#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

#include "tarlo/time/Ticks.h"

namespace pelmora::backup::PathScan {

std::vector<std::string> includePatterns;
std::vector<std::string> excludePatterns;
std::int64_t changedSince = 0;
bool recursive = false;
std::vector<std::string> leftOut;

namespace {

namespace Ticks = tarlo::time::Ticks;

// Size of the files accepted so far by the scan in progress.
std::uint64_t acceptedBytes = 0;

std::system_error ioError(const std::string& what, const std::string& path) {
    int code = errno;
    return std::system_error(code, std::generic_category(), what + " " + path);
}

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Backtracking matcher; an inner "*" never leaves an empty remainder. Failed
// (star, position) pairs are remembered so that patterns with many stars stay
// polynomial on long paths.
class Matcher {
public:
    Matcher(const std::string& pattern, const std::string& text) : p_(pattern), t_(text) {
        starIndex_.assign(p_.size(), -1);
        int stars = 0;
        for (std::size_t i = 0; i + 1 < p_.size(); ++i)
            if (p_[i] == '*') starIndex_[i] = stars++;
        if (stars) failed_.assign(static_cast<std::size_t>(stars) * (t_.size() + 1), false);
    }

    bool at(std::size_t pi, std::size_t ti) {
        while (pi < p_.size()) {
            unsigned char c = static_cast<unsigned char>(p_[pi]);
            if (c == '*') {
                if (pi + 1 == p_.size()) return true;
                std::size_t memo = static_cast<std::size_t>(starIndex_[pi]) * (t_.size() + 1) + ti;
                if (failed_[memo]) return false;
                for (std::size_t k = ti; k < t_.size(); ++k)
                    if (at(pi + 1, k)) return true;
                failed_[memo] = true;
                return false;
            }
            if (ti == t_.size()) return false;
            unsigned char b = static_cast<unsigned char>(t_[ti]);
            if (c == '[') {
                std::size_t first = pi + 1;
                bool negated = first < p_.size() && p_[first] == '!';
                if (negated) ++first;
                std::size_t close = p_.find(']', first);
                // Without a closing "]" the "[" is an ordinary character.
                if (close != std::string::npos) {
                    bool member = false;
                    for (std::size_t m = first; m < close; ++m)
                        if (fold(static_cast<unsigned char>(p_[m])) == fold(b)) member = true;
                    if (first == close ? !negated : member == negated) return false;
                    pi = close + 1;
                    ++ti;
                    continue;
                }
            } else if (c == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (fold(c) != fold(b)) return false;
            ++pi;
            ++ti;
        }
        return ti == t_.size();
    }

private:
    const std::string& p_;
    const std::string& t_;
    std::vector<int> starIndex_;
    std::vector<bool> failed_;
};

bool anyMatches(const std::vector<std::string>& patterns, const std::string& path) {
    for (const auto& pattern : patterns)
        if (matches(pattern, path)) return true;
    return false;
}

// What the include and exclude patterns leave out.
bool filteredOut(const std::string& path) {
    return (!includePatterns.empty() && !anyMatches(includePatterns, path)) || anyMatches(excludePatterns, path);
}

// When what is at path became what the backup sees there, in UTC ticks: the
// later of its modification and status-change times (a file copied or moved
// in keeps its modification time; its status-change time tells when it
// arrived), and for a link, the link's own as well. Both on UTC's clock: a
// change of the UTC offset moves neither.
std::int64_t arrivedAt(const std::string& path, const struct stat& st) {
    std::int64_t at = std::max(Ticks::fromTimespec(st.st_mtim), Ticks::fromTimespec(st.st_ctim));
    struct stat link{};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        at = std::max({at, Ticks::fromTimespec(link.st_mtim), Ticks::fromTimespec(link.st_ctim)});
    return at;
}

// The scan's moment, such that a change made before it is dated before it
// and one made after it at or after it. The kernel dates a change by its
// coarse clock, which lags the precise one by a tick or more, or by the
// precise one: the moment is read from the precise clock, and the scan begins
// once the coarse one has reached it.
std::int64_t fileClockNow() {
    timespec precise{}, coarse{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const std::int64_t moment = Ticks::fromTimespec(precise);
    for (int i = 0; i < 200; ++i) {
        clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        if (Ticks::fromTimespec(coarse) >= moment) return moment;
        const timespec pause{0, 500000};
        nanosleep(&pause, nullptr);
    }
    // A coarse clock that does not catch up: changes made just before are
    // taken again rather than later ones missed.
    return Ticks::fromTimespec(coarse);
}

// accept with the time test against since (0: none).
bool acceptSince(const std::string& entryPath, bool isFolder, std::int64_t since) {
    if (isFolder) return true;
    struct stat st{};
    if (stat(entryPath.c_str(), &st) != 0) throw ioError("cannot read", entryPath);
    if (filteredOut(entryPath)) return false;
    if (since != 0 && arrivedAt(entryPath, st) < since) return false;
    acceptedBytes += static_cast<std::uint64_t>(st.st_size);
    return true;
}

struct Kept {
    std::string path;
    bool isFolder;
};

// Folders walked by the scan in progress, by device and inode, so that a link
// back to a parent (or two links to one folder) is walked once.
using Walked = std::set<std::pair<dev_t, ino_t>>;

// since: the time test of this folder's files (0: none).
void walk(const std::string& folder, FolderInfo& info, Walked& walked, bool source, std::int64_t since) {
    struct stat self{};
    if (::stat(folder.c_str(), &self) == 0 && !walked.insert({self.st_dev, self.st_ino}).second) return;
    std::vector<Kept> kept;
    std::vector<Skipped> skipped;
    std::vector<Entry> entries;
    try {
        entries = list(folder, &skipped, &info.partial);
    } catch (const std::system_error& ex) {
        // A sub-folder gone since its parent was listed had nothing to read.
        if (source || ex.code().value() != ENOENT) {
            info.errors.emplace_back(ex.what());
            info.partial = true;
        }
        return;
    }
    // One entry that cannot be examined leaves only itself out.
    auto skip = [&](const std::system_error& ex) {
        if (ex.code().value() == ENOENT) return;
        info.errors.emplace_back(ex.what());
        info.partial = true;
    };
    for (const Entry& e : entries) {
        std::string path = join(folder, e.name);
        try {
            if (acceptSince(path, e.isFolder, since)) kept.push_back({path, e.isFolder});
        } catch (const std::system_error& ex) {
            skip(ex);
        }
    }
    // What the user's own filters leave out is no loss, whatever it is.
    for (const Skipped& s : skipped)
        if (s.path.empty() || !filteredOut(s.path)) info.errors.push_back(s.text);
    for (const Kept& k : kept) {
        // Asked again now: the entry may have changed or vanished since the
        // listing.
        bool isFolder = k.isFolder;
        struct stat st{};
        const bool known = ::stat(k.path.c_str(), &st) == 0;
        if (!isFolder) {
            if (!known) {
                skip(ioError("cannot read", k.path));
                continue;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        if (!isFolder) {
            info.files.push_back(k.path);
        } else if (recursive) {
            // A folder moved, renamed or linked in since the record brings
            // files dated before it: everything below it is new to the backup.
            const bool arrived = since != 0 && (!known || arrivedAt(k.path, st) >= since);
            walk(k.path, info, walked, false, arrived ? 0 : since);
        }
    }
}

}  // namespace

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string normalize(const std::string& path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<Entry> list(const std::string& folder, std::vector<Skipped>* skipped, bool* unread) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) throw ioError("cannot list", folder);
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, Skipped>> odd;  // by name
    // An entry that could not be examined may be a folder, which no filter
    // leaves out: it goes without a path.
    auto cannotRead = [&](const std::string& name, const std::system_error& error) {
        if (!skipped) throw error;
        odd.push_back({name, {"", error.what()}});
        if (unread) *unread = true;
    };
    for (;;) {
        errno = 0;
        dirent* d = readdir(dir.get());
        if (!d) {
            // What was read so far is kept; the rest is named as unread.
            if (errno) cannotRead("", ioError("cannot list all of", folder));
            break;
        }
        std::string name = d->d_name;
        if (name.empty() || name[0] == '.') continue;  // hidden, "." and ".."
        const std::string path = join(folder, name);
        unsigned type = d->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // A link stands for what it points to.
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0) {
                type = IFTODT(st.st_mode);
            } else {
                const bool loops = errno == ELOOP;
                if (::lstat(path.c_str(), &st) != 0) {
                    if (errno != ENOENT) cannotRead(name, ioError("cannot examine", path));
                    continue;  // gone since the listing began
                }
                if (S_ISLNK(st.st_mode)) {
                    odd.push_back({name, {path, (loops ? "a link that loops: " : "a link to nothing: ") + path}});
                    continue;
                }
                type = IFTODT(st.st_mode);
            }
        }
        if (type == DT_DIR || type == DT_REG)
            entries.push_back({name, type == DT_DIR});
        else  // reading a pipe or a device may never end
            odd.push_back({name, {path, "neither a file nor a folder: " + path}});
    }
    // Name order, the same on every machine, whatever the file system's own.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::sort(odd.begin(), odd.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (skipped)
        for (auto& entry : odd) skipped->push_back(std::move(entry.second));
    return entries;
}

std::string scopeOf(const std::string& folder, bool recursive, const std::vector<std::string>& include,
                    const std::vector<std::string>& exclude) {
    // Counted lengths keep any text apart from the next; the ends are never
    // blank, which the settings file would trim.
    auto text = [](const std::string& s) { return std::to_string(s.size()) + "," + s; };
    auto patterns = [&](const std::vector<std::string>& list) {
        std::string out = std::to_string(list.size());
        for (const std::string& p : list) out += "," + text(p);
        return out;
    };
    return "folder=" + text(normalize(folder)) + " subfolders=" + (recursive ? "on" : "off") +
           " include=" + patterns(include) + " exclude=" + patterns(exclude) + ";";
}

bool matches(const std::string& pattern, const std::string& path) {
    return Matcher(pattern, path).at(0, 0);
}

bool accept(const std::string& entryPath, bool isFolder) { return acceptSince(entryPath, isFolder, changedSince); }

FolderInfo scan(const std::string& folder) {
    FolderInfo info;
    info.path = folder;
    info.scannedAt = fileClockNow();
    acceptedBytes = 0;
    Walked walked;
    for (const std::string& path : leftOut) {
        struct stat st{};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0) walked.insert({st.st_dev, st.st_ino});
    }
    struct stat self{};
    if (::stat(folder.c_str(), &self) == 0 && walked.count({self.st_dev, self.st_ino}))
        info.errors.push_back("the folder the backups are written to: " + folder);
    info.scope = scopeOf(folder, recursive, includePatterns, excludePatterns);
    walk(normalize(folder), info, walked, true, changedSince);
    info.size = acceptedBytes;
    return info;
}

}  // namespace pelmora::backup::PathScan
