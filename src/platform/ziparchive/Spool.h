#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Compressed member data waiting to be laid out into archives. Each worker
// thread appends to a file of its own, so no lock is held while writing; the
// files are unnamed temporary files in the target folder (nothing is left
// behind, whatever happens to the process) and go with the last reference.
namespace platform::ziparchive {

class Spool {
public:
    explicit Spool(std::string folder);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends to the file of `worker`; only that worker appends to it.
    // Returns the offset the bytes start at.
    std::uint64_t append(unsigned worker, const char* data, std::size_t size);
    // Where the next append of `worker` goes.
    std::uint64_t end(unsigned worker);

    // Copies bytes of a worker's file to the current position of `fd`.
    void copyTo(unsigned worker, std::uint64_t offset, std::uint64_t length, int fd) const;
    void read(unsigned worker, std::uint64_t offset, std::uint64_t length, std::string& out) const;
    // Gives the disk space of bytes no longer needed back (where the file
    // system can); reading them afterwards gives zeros.
    void release(unsigned worker, std::uint64_t offset, std::uint64_t length);

private:
    struct File {
        int fd = -1;
        std::uint64_t end = 0;
    };
    File& file(unsigned worker);
    const File& existing(unsigned worker) const;

    std::string folder_;
    mutable std::mutex lock_;  // guards the list, not the files
    std::vector<std::unique_ptr<File>> files_;
};

}  // namespace platform::ziparchive
