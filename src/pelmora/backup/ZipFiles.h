#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whole-file reading and writing for the archives and what they restore.
// A write goes to a hidden temporary name in the same folder and is renamed
// over the target, so a crash never leaves a truncated file under its name.
namespace pelmora::backup::ZipFiles {

std::string readWhole(const std::string& path);
// Up to `length` bytes from `offset` (fewer at the file's end).
std::string readRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
// durable: flush to disk before the rename (archives and manifests).
// mode: the new file's (less the umask); what a backup writes is 0600.
void writeWhole(const std::string& path, const std::string& bytes, bool durable, unsigned mode = 0666);
// The same for a file given in consecutive parts (a joined cut file).
void writeWhole(const std::string& path, const std::vector<std::string>& parts, bool durable);
// The same for a file whose bytes `fill` writes to the descriptor it is given.
void writeWith(const std::string& path, bool durable, const std::function<void(int fd)>& fill, unsigned mode = 0666);
bool exists(const std::string& path);
// Whether the process with this id may still be the one that made something
// at madeAt (UTC ticks, 0: unknown): alive, and started by then, since a
// process started later got the id of one that ended.
bool writerAlive(long pid, std::int64_t madeAt);
// Whether a file name is one of writeWhole's temporary names whose writer is
// gone (a write cut short), so that it can be removed; madeAt: its last
// modification.
bool isTemporary(const std::string& name, std::int64_t madeAt = 0);
// The size of a regular file that can be opened for reading; throws naming it.
std::uint64_t readableSize(const std::string& path);
// Creates the folder and its missing parents; safe when other threads create
// the same folders at the same time.
void makeFolders(const std::string& path);
std::string parentOf(const std::string& path);
std::string fileName(const std::string& path);  // last path component
// The text without its last `count` characters (empty when it is shorter).
std::string withoutLast(const std::string& text, std::size_t count);
std::string join(const std::string& folder, const std::string& name);

// A file written in steps under a hidden temporary name in its folder, and
// renamed over its path by commit(); removed when never committed. Its first
// bytes are held back until more come or commit(), so a small file that fails
// its checks leaves nothing behind, not even the folders it would need.
class Output {
public:
    Output(std::string path, bool makeParents, unsigned mode = 0666);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const char* data, std::size_t n);
    // The temporary file's descriptor, for writes straight to it after what
    // was written so far.
    int descriptor();
    // durable: flush to disk before the rename.
    void commit(bool durable);

private:
    void open();
    void put(const char* data, std::size_t n);

    std::string path_, temp_;
    bool makeParents_;
    unsigned mode_;
    int fd_ = -1;
    std::string held_;
    bool committed_ = false;
};

}  // namespace pelmora::backup::ZipFiles
