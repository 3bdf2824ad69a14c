#include "pelmora/backup/PathScan.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

#include "tarlo/time/Ticks.h"

namespace pelmora::backup::PathScan {

std::vector<std::string> includePatterns;
std::vector<std::string> excludePatterns;
std::int64_t changedSince = 0;
bool recursive = false;

namespace {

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

struct Kept {
    std::string path;
    bool isFolder;
};

void walk(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& errors) {
    std::vector<Kept> kept;
    try {
        for (const Entry& e : list(folder)) {
            std::string path = join(folder, e.name);
            if (accept(path, e.isFolder)) kept.push_back({path, e.isFolder});
        }
    } catch (const std::system_error& ex) {
        errors.emplace_back(ex.what());
        return;
    }
    for (const Kept& k : kept) {
        bool isFolder = k.isFolder;
        if (!isFolder) {
            // Asked again now: the entry may have changed or vanished since
            // the listing. A link is never taken for a folder.
            struct stat st{};
            if (lstat(k.path.c_str(), &st) != 0) {
                errors.emplace_back(ioError("cannot read", k.path).what());
                return;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        if (!isFolder)
            files.push_back(k.path);
        else if (recursive)
            walk(k.path, files, errors);
    }
}

}  // namespace

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::vector<Entry> list(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) throw ioError("cannot list", folder);
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        dirent* d = readdir(dir.get());
        if (!d) {
            if (errno) throw ioError("cannot list", folder);
            break;
        }
        std::string name = d->d_name;
        if (name.empty() || name[0] == '.') continue;  // hidden, "." and ".."
        unsigned type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (lstat(join(folder, name).c_str(), &st) != 0) throw ioError("cannot list", folder);
            type = IFTODT(st.st_mode);
        }
        if (type == DT_LNK) {
            // A link to a file stands for that file; links to folders are not
            // followed (loops, leaving the tree) and dangling links hold nothing.
            struct stat st{};
            if (stat(join(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
        }
        // Pipes, sockets and devices are left out: reading them may never end.
        if (type == DT_DIR || type == DT_REG) entries.push_back({name, type == DT_DIR});
    }
    return entries;
}

bool matches(const std::string& pattern, const std::string& path) {
    return Matcher(pattern, path).at(0, 0);
}

bool accept(const std::string& entryPath, bool isFolder) {
    if (isFolder) return true;
    struct stat st{};
    if (stat(entryPath.c_str(), &st) != 0) throw ioError("cannot read", entryPath);
    if (!includePatterns.empty() && !anyMatches(includePatterns, entryPath)) return false;
    if (anyMatches(excludePatterns, entryPath)) return false;
    if (changedSince != 0) {
        std::int64_t modified = tarlo::time::Ticks::toLocal(tarlo::time::Ticks::fromTimespec(st.st_mtim));
        if (modified < changedSince) return false;
    }
    acceptedBytes += static_cast<std::uint64_t>(st.st_size);
    return true;
}

FolderInfo scan(const std::string& folder) {
    FolderInfo info;
    info.path = folder;
    info.scannedAt = tarlo::time::Ticks::nowUtc();
    acceptedBytes = 0;
    walk(folder, info.files, info.errors);
    info.size = acceptedBytes;
    return info;
}

}  // namespace pelmora::backup::PathScan
