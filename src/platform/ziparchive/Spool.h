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
// No file grows past what the folder's file system (FAT: 4 GiB - 1) or the
// process may write to one file: a worker then goes on in a new file.
namespace platform::ziparchive {

class Spool {
public:
    explicit Spool(std::string folder);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The largest file that may be written into a folder.
    static std::uint64_t fileSizeLimit(const std::string& folder);
    const std::string& folder() const { return folder_; }

    // The file in which `worker` appends the next member, with room for
    // `room` more bytes where the limit allows. Only that worker appends to
    // it until it starts another.
    unsigned start(unsigned worker, std::uint64_t room);
    // Appends to a file; returns the offset the bytes start at.
    std::uint64_t append(unsigned file, const char* data, std::size_t size);
    // Where the next append to `file` goes.
    std::uint64_t end(unsigned file);

    // Copies bytes of a file to the current position of `fd`.
    void copyTo(unsigned file, std::uint64_t offset, std::uint64_t length, int fd) const;
    void read(unsigned file, std::uint64_t offset, std::uint64_t length, std::string& out) const;
    // Gives the disk space of bytes no longer needed back (where the file
    // system can); reading them afterwards gives zeros.
    void release(unsigned file, std::uint64_t offset, std::uint64_t length);

private:
    struct File {
        int fd = -1;
        std::uint64_t end = 0;
    };
    File& existing(unsigned file) const;

    std::string folder_;
    std::uint64_t limit_;
    mutable std::mutex lock_;  // guards the lists, not the files
    std::vector<std::unique_ptr<File>> files_;
    std::vector<unsigned> current_;  // by worker: its file, or none
};

}  // namespace platform::ziparchive
