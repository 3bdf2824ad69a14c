#pragma once
// The flushes (fsync, fdatasync) and renames (rename, link: a file taking
// its name) a program makes, seen from a test, and a flush, a rename or a
// stat made to fail. A test binary that uses this carries its
// own definitions of those calls, which take the C library's place for the
// whole program and hand each call on to it; they only watch while a
// FileCallLog lives.
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct FileCall {
    enum Kind { Flush, Rename } kind;
    std::string path;  // what was flushed, or the renamed or linked file (real paths)
    std::string to;    // the name it took
};

class FileCallLog {
public:
    FileCallLog();
    ~FileCallLog();
    FileCallLog(const FileCallLog&) = delete;
    FileCallLog& operator=(const FileCallLog&) = delete;

    std::vector<FileCall> calls() const;
    // From now on, flushes of files whose real path `matches` fail with
    // `error` (and flush nothing); they are still recorded.
    void failFlushes(std::function<bool(const std::string& path)> matches, int error);
    // From now on, each stat (stat, stat64) whose path, as the program gave
    // it, `fails` picks fails with `error` without being made. `fails` is
    // asked once per call, so it can pick the n-th call on a path.
    void failStats(std::function<bool(const std::string& path)> fails, int error);
    // From now on, renames whose source and target (real paths) `match`
    // fail with `error` and rename nothing; they are not recorded.
    void failRenames(std::function<bool(const std::string& from, const std::string& to)> matches, int error);
};

// A path as the log records it: symbolic links and "." resolved.
std::string realPath(const std::string& path);

// Whether the file that last took the name `path` was flushed before it did;
// false when nothing took that name.
bool flushedBeforeItsName(const std::vector<FileCall>& calls, const std::string& path);

}  // namespace testsupport
