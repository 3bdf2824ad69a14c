#pragma once
// The flushes (fsync, fdatasync) and renames a program makes, seen from a
// test, and a flush made to fail. A test binary that uses this carries its
// own definitions of those calls, which take the C library's place for the
// whole program and hand each call on to it; they only watch while a
// FileCallLog lives.
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct FileCall {
    enum Kind { Flush, Rename } kind;
    std::string path;  // what was flushed, or the rename's source (real paths)
    std::string to;    // the rename's target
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
};

// A path as the log records it: symbolic links and "." resolved.
std::string realPath(const std::string& path);

}  // namespace testsupport
