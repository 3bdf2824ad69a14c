// A file larger than one ZIP member may expand to (4 GiB - 2 bytes without
// ZIP64) is cut into pieces however well it compresses, and the rest of its
// folder is packed beside them: nothing of the folder is left out. One real
// case over 4 GiB (a sparse disk image, quick to read and to deflate); the
// piece counts and joins are tested with a small member limit beside the
// other ZIP tests.
#include <fcntl.h>
#include <unistd.h>

#include "BackupFixture.h"
#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/ZipArchive.h"
#include "support/Subprocess.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using platform::ziparchive::ZipArchive;
namespace Deflate = platform::ziparchive::Deflate;

class LargeFileRunTest : public BackupFixture {};

TEST_F(LargeFileRunTest, DiskImageOver4GiBIsCutAndItsFolderIsMailedWithIt) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string vms = makeSource("VMs", {{"notes.txt", "notes"}, {"vm.conf", "memory=4G"}});
    const std::string photos = makeSource("Photos", {{"p.jpg", "picture"}});
    // Zeros, without taking the disk space: they compress to a few megabytes.
    const std::uint64_t size = (std::uint64_t{4} << 30) + 1;
    const std::string image = vms + "/disk.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    set("sourceDirectories", docs + ";" + vms + ";" + photos);

    job.run();

    for (const Balloon& b : balloons) EXPECT_NE(b.title, "Pelmora error") << b.message;
    EXPECT_THAT(messages(), ::testing::Contains("sent finished"));
    std::vector<std::string> mailed;
    for (const Mail& m : mails) mailed.push_back(fs::path(m.attachment).filename().string());
    EXPECT_THAT(mailed,
                ElementsAre("Docs.rar", "Photos.rar", "VMs-000.rar", "disk.img-000.rar", "disk.img-001.rar"));
    const ZipArchive rest = ZipArchive::openFile(today() + "/VMs-000.zip");
    EXPECT_EQ(rest.size(), 2u);
    EXPECT_TRUE(rest.members().count(vms + "/notes.txt") && rest.members().count(vms + "/vm.conf"));

    // Each piece within ZIP's 32-bit fields, as Info-ZIP lists it; together
    // the whole file: its size, and the checksum of its zeros from theirs.
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    for (const char* name : {"disk.img-000.zip", "disk.img-001.zip"}) {
        const std::string piece = today() + "/" + name;
        const ZipArchive opened = ZipArchive::openFile(piece);
        ASSERT_EQ(opened.size(), 1u) << name;
        EXPECT_EQ(opened.comment(), "2");
        const platform::ziparchive::ZipMember& member = opened.members().at(image);
        EXPECT_LT(member.size, 0xFFFFFFFFu) << name;
        crc = Deflate::crc32Combine(crc, member.crc, member.size);
        total += member.size;
        const testsupport::RunResult listed = testsupport::run({"unzip", "-lq", piece});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
    }
    EXPECT_EQ(total, size);
    const std::string mebibyte(std::size_t{1} << 20, '\0');
    std::uint32_t zeros = Deflate::crc32(mebibyte.data(), mebibyte.size());
    for (std::uint64_t n = mebibyte.size(); n < size - 1; n *= 2) zeros = Deflate::crc32Combine(zeros, zeros, n);
    EXPECT_EQ(crc, Deflate::crc32Combine(zeros, Deflate::crc32(mebibyte.data(), 1), 1));
    // Their bytes are checked when they are joined (small pieces, beside the
    // other ZIP tests): inflating 4 GiB here would double this test's time.
    EXPECT_FALSE(Backup::running);
}

}  // namespace
}  // namespace backuptest
