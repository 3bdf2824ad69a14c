// What a run takes from its source folders: never the destination's own
// archives, and a folder named twice (two spellings, a link) once.
#include <unistd.h>

#include "BackupFixture.h"
#include "platform/ziparchive/ZipArchive.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using platform::ziparchive::ZipArchive;

// The member names of an archive on disk.
std::vector<std::string> membersOf(const std::string& archive) {
    std::vector<std::string> names;
    const ZipArchive opened = ZipArchive::openFile(archive);
    for (const auto& entry : opened.members()) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

class ScopeTest : public BackupFixture {};

TEST_F(ScopeTest, DestinationInsideTheSourceIsLeftOutWhateverLeadsToIt) {
    // The home folder backed up into a destination below it, also reachable
    // through a link in another source folder.
    const std::string source = makeSource("home", {{"notes.txt", "notes"}});
    const std::string other = makeSource("other", {{"o.txt", "other"}});
    destination = source + "/config/Pelmora/backups";
    set("destinationDirectory", destination);
    ASSERT_EQ(::symlink(destination.c_str(), (other + "/to-backups").c_str()), 0);
    set("sourceDirectories", source + ";" + other);
    set("scanSubDirectories", true);

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        writeFile(source + "/notes.txt", "notes of run " + std::to_string(run));
        mails.clear();
        fs::remove_all(today());  // a new day: everything is packed again
        job.run();
        ASSERT_EQ(mailedNames(), (std::vector<std::string>{"home", "other"}));
        EXPECT_THAT(membersOf(today() + "/home.zip"), ElementsAre(source + "/notes.txt"));
        EXPECT_THAT(membersOf(today() + "/other.zip"), ElementsAre(other + "/o.txt"));
        // Earlier days' archives stay in the destination, unpacked.
        writeFile(destination + "/19991231/old.zip", "an earlier day's archive");
    }
}

TEST_F(ScopeTest, FolderGivenUnderSeveralSpellingsIsPackedOnce) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string link = home / "link-to-docs";
    ASSERT_EQ(::symlink(docs.c_str(), link.c_str()), 0);
    const std::string dotted = home / "sources/./Docs";
    set("sourceDirectories", docs + ";" + dotted + ";" + link + ";" + docs + "/");
    set("differentialBackup", true);
    job.run();
    EXPECT_THAT(mailedNames(), ElementsAre("Docs"));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip"));
    EXPECT_THAT(membersOf(today() + "/Docs.zip"), ElementsAre(docs + "/a.txt"));
    EXPECT_NE(config().getRecord("Docs"), 0);
    EXPECT_TRUE(job.isTodayDone());
}

}  // namespace
}  // namespace backuptest
