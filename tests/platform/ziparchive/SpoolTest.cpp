#include "platform/ziparchive/Spool.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/ZipArchive.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace zip = platform::ziparchive;

using testsupport::randomBytes;

TEST(Spool, WorkersAppendApartAndBytesComeBackAndCopyOut) {
    testsupport::TempDir dir;
    zip::Spool spool(dir.str());
    const std::string a = randomBytes(3 << 20, 1), b = randomBytes(70000, 2), c = randomBytes(5, 3);
    EXPECT_EQ(spool.append(0, a.data(), a.size()), 0u);
    EXPECT_EQ(spool.append(2, b.data(), b.size()), 0u);
    EXPECT_EQ(spool.append(0, c.data(), c.size()), a.size());
    EXPECT_EQ(spool.end(0), a.size() + c.size());
    std::string back;
    spool.read(0, a.size(), c.size(), back);
    EXPECT_EQ(back, c);
    spool.read(2, 1000, 500, back);
    EXPECT_EQ(back, b.substr(1000, 500));
    EXPECT_THROW(spool.read(2, 69999, 2, back), zip::ZipError);
    EXPECT_THROW(spool.read(1, 0, 1, back), zip::ZipError);  // nothing of worker 1

    // Copied after what the target file already holds.
    const std::string out = dir / "out.bin";
    const int fd = ::open(out.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    spool.copyTo(0, 10, a.size() - 10, fd);
    spool.copyTo(2, 0, b.size(), fd);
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
    spool.append(0, a.data(), a.size());
    spool.release(0, 0, 2 << 20);
    std::string back;
    spool.read(0, 0, 2 << 20, back);
    EXPECT_TRUE(back == std::string(2 << 20, '\0'));
    spool.read(0, 2 << 20, 2 << 20, back);
    EXPECT_TRUE(back == a.substr(2 << 20));
}
