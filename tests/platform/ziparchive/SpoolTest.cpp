#include "platform/ziparchive/Spool.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/ZipArchive.h"
#include "support/MemoryLimit.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace zip = platform::ziparchive;

using testsupport::randomBytes;

TEST(Spool, WorkersAppendApartAndBytesComeBackAndCopyOut) {
    testsupport::TempDir dir;
    zip::Spool spool(dir.str());
    const std::string a = randomBytes(3 << 20, 1), b = randomBytes(70000, 2), c = randomBytes(5, 3);
    const unsigned f0 = spool.start(0, a.size()), f2 = spool.start(2, b.size());
    EXPECT_NE(f0, f2);
    EXPECT_EQ(spool.append(f0, a.data(), a.size()), 0u);
    EXPECT_EQ(spool.append(f2, b.data(), b.size()), 0u);
    EXPECT_EQ(spool.start(0, c.size()), f0);  // room left: the same file
    EXPECT_EQ(spool.append(f0, c.data(), c.size()), a.size());
    EXPECT_EQ(spool.end(f0), a.size() + c.size());
    std::string back;
    spool.read(f0, a.size(), c.size(), back);
    EXPECT_EQ(back, c);
    spool.read(f2, 1000, 500, back);
    EXPECT_EQ(back, b.substr(1000, 500));
    EXPECT_THROW(spool.read(f2, 69999, 2, back), zip::ZipError);
    EXPECT_THROW(spool.read(f0 + f2 + 1, 0, 1, back), zip::ZipError);  // no such file

    // Copied after what the target file already holds.
    const std::string out = dir / "out.bin";
    const int fd = ::open(out.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    spool.copyTo(f0, 10, a.size() - 10, fd);
    spool.copyTo(f2, 0, b.size(), fd);
    ::close(fd);
    EXPECT_TRUE(testsupport::readFile(out) == "head" + a.substr(10) + b);
    // The spool's files have no names: only the copy shows in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Spool, ReleasedBytesGiveTheirDiskSpaceBack) {
    testsupport::TempDir dir;
    {  // Hole punching is the file system's to offer.
        const std::string probe = dir / "probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        const bool holes = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
        ::close(fd);
        ::unlink(probe.c_str());
        if (!holes) GTEST_SKIP() << "no hole punching here";
    }
    zip::Spool spool(dir.str());
    const std::string a = randomBytes(4 << 20, 4);
    const unsigned file = spool.start(0, a.size());
    spool.append(file, a.data(), a.size());
    spool.release(file, 0, 2 << 20);
    std::string back;
    spool.read(file, 0, 2 << 20, back);
    EXPECT_TRUE(back == std::string(2 << 20, '\0'));
    spool.read(file, 2 << 20, 2 << 20, back);
    EXPECT_TRUE(back == a.substr(2 << 20));
}

// Where files may not pass a size (FAT's 4 GiB - 1, here the process's own
// limit), a worker starts a new file before its file would pass it, and
// bytes that could never fit are refused with an error.
TEST(Spool, WorkerGoesOnInANewFileBeforeOnePassesTheLimit) {
    testsupport::TempDir dir;
    const std::string result = testsupport::underFileSizeLimit(64 << 10, [&] {
        if (zip::Spool::fileSizeLimit(dir.str()) != 64 << 10) return std::string("limit not seen");
        zip::Spool spool(dir.str());
        std::vector<std::pair<unsigned, std::uint64_t>> at;  // file, offset of each block
        std::set<unsigned> used;
        for (unsigned i = 0; i < 10; ++i) {
            const std::string block = randomBytes(20000, 20 + i);
            const unsigned file = spool.start(0, block.size());
            at.emplace_back(file, spool.append(file, block.data(), block.size()));
            used.insert(file);
        }
        for (unsigned i = 0; i < 10; ++i) {
            std::string back;
            spool.read(at[i].first, at[i].second, 20000, back);
            if (back != randomBytes(20000, 20 + i)) return "block " + std::to_string(i) + " differs";
        }
        const std::string tooLarge(70000, 'x');
        const unsigned file = spool.start(1, tooLarge.size());
        try {
            spool.append(file, tooLarge.data(), tooLarge.size());
            return std::string("passed the limit");
        } catch (const zip::ZipError& e) {
            return std::to_string(used.size()) + " files; " + e.what();
        }
    });
    EXPECT_EQ(result, "4 files; cannot write the temporary data in " + dir.str() + ": File too large");
}

// Where the kernel will not copy between the two files (another file system,
// or no regular file at all), the bytes are copied by hand, a chunk at a time.
TEST(Spool, CopyTheKernelRefusesIsMadeByHandWithTheSameBytes) {
    testsupport::TempDir dir;
    zip::Spool spool(dir.str());
    const std::string a = randomBytes((3 << 20) + 12345, 7);
    const unsigned file = spool.start(0, a.size());
    spool.append(file, a.data(), a.size());
    const std::string expected = "head" + a.substr(10);

    {  // A memory file: its own file system, never the spool's.
        const int fd = ::memfd_create("spool-copy", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "head", 4), 4);
        spool.copyTo(file, 10, a.size() - 10, fd);
        std::string back(expected.size() + 1, '\0');
        const ssize_t n = ::pread(fd, back.data(), back.size(), 0);
        ::close(fd);
        ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
        back.resize(expected.size());
        EXPECT_TRUE(back == expected) << "memory file";
    }
    {  // A pipe, which the kernel's copy never takes.
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::string back;
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
                back.append(buffer, static_cast<std::size_t>(n));
        });
        EXPECT_EQ(::write(ends[1], "head", 4), 4);
        EXPECT_NO_THROW(spool.copyTo(file, 10, a.size() - 10, ends[1]));
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        EXPECT_TRUE(back == expected) << "pipe";
    }
}
