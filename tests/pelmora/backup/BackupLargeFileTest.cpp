// A folder whose file ZIP cannot hold (more than 4 GiB that compress to less
// than one mail, so it is not cut) is left out of the run with an error that
// names the file; the run's other folders are still packed and mailed.
#include <fcntl.h>
#include <unistd.h>

#include "BackupFixture.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LargeFileRunTest : public BackupFixture {};

TEST_F(LargeFileRunTest, FileOver4GiBNotCutEndsOnlyItsOwnFolder) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string disks = makeSource("Disks", {{"small.txt", "small"}});
    const std::string photos = makeSource("Photos", {{"p.jpg", "picture"}});
    // Zeros, without taking the disk space: they compress to a few megabytes.
    const std::string image = disks + "/zeros.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{4} << 30) + 1), 0);
    ::close(fd);
    set("sourceDirectories", docs + ";" + disks + ";" + photos);

    job.run();

    std::vector<std::string> mailed;
    for (const Mail& m : mails) mailed.push_back(fs::path(m.attachment).filename().string());
    EXPECT_THAT(mailed, ElementsAre("Docs.rar", "Photos.rar"));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
    std::vector<Balloon> errors;
    for (const Balloon& b : balloons)
        if (b.title == "Pelmora error") errors.push_back(b);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(balloons);
    EXPECT_THAT(errors[0].message, HasSubstr(image));
    EXPECT_THAT(messages(), ::testing::Contains("sent finished"));
    EXPECT_FALSE(Backup::running);
}

}  // namespace
}  // namespace backuptest
