// Whole backup runs: settings file -> scan -> real archives -> fake mail ->
// renamed archives and records; nested runs inside the job's waits.
#include "pelmora/backup/Backup.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <csignal>
#include <sys/wait.h>

#include "BackupFixture.h"
#include "platform/ziparchive/ZipArchive.h"
#include "support/FileCalls.h"
#include "support/Subprocess.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The balloons of a loop that mailed every archive, in the order mailed.
std::vector<std::string> allSentMessages(const std::vector<std::string>& names) {
    // Builds the balloon messages a fully successful mail loop shows: each name gives a
    // "beginning" and a "sent!" message in mailing order, so {"Docs", "Photos"} gives five
    // messages in all.
    std::vector<std::string> out;
    for (const std::string& name : names) {
        out.push_back("send " + name + " beginning");
        out.push_back(name + " sent!");
    }
    // The closing message comes once, after every archive; runs that end on a failure close with a
    // summary instead, so those tests build their lists by hand.
    out.push_back("sent finished");
    return out;
}

// Every test starts from two source folders, Docs with two files and Photos with one, both listed
// in the sourceDirectories setting and separated by ";".
class RunTest : public BackupFixture {
protected:
    // The base setup runs first so that makeSource and set work on the fixture's home and settings
    // store.
    void SetUp() override {
        BackupFixture::SetUp();
        // makeSource returns the created folder's path, which tests then match against paths in
        // manifests and mail bodies.
        docs = makeSource("Docs", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
        photos = makeSource("Photos", {{"p.jpg", "picture"}});
        set("sourceDirectories", docs + ";" + photos);
    }
    // Attachment paths in the order the mails were captured, so a test can compare them as a
    // sequence or as an unordered set.
    std::vector<std::string> attachments() const {
        std::vector<std::string> out;
        for (const Mail& m : mails) out.push_back(m.attachment);
        return out;
    }
    // Paths of the two source folders, filled by SetUp.
    std::string docs, photos;
};

TEST_F(RunTest, FromSettingsFileToMailedArchivesAndRecords) {
    // Settings as a user left them in the file, read by a fresh store.
    writeFile(home / "config/Quenlow/Pelmora/Pelmora.config",
              "sourceDirectories=" + docs + ";" + photos + "\n" + "destinationDirectory=" + destination + "\n" +
                  "emailFilter=[nightly]\ndirectoryNameInSubject=true\nfilePathInMessage=true\n" +
                  "emailTo=box@example.org\ngmailUsername=me\n");
    // load reads the file just written, so the run uses these settings rather than the ones SetUp
    // stored.
    config().load();

    // Taken before the run: each record written during the run must lie between one second before
    // this moment and the time after the run.
    const std::int64_t before = Ticks::nowUtc();
    job.run();

    // The two mails may go out in either order, so only the set of attachments is checked.
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    ASSERT_EQ(mails.size(), 2u);
    // Picks the Docs mail whichever of the two went out first.
    const Mail& docsMail = mails[0].attachment.ends_with("Docs.rar") ? mails[0] : mails[1];
    EXPECT_EQ(docsMail.subject, "[nightly] Docs");
    EXPECT_EQ(docsMail.to, "box@example.org");
    // With filePathInMessage set, the body gives the archive path, the file count and one
    // tab-indented path per file, joined by CRLF. The order of files inside a folder is not fixed,
    // so both orders are accepted.
    EXPECT_THAT(docsMail.body, ::testing::AnyOf(
        today() + "/Docs.rar\r\nfile count:\t2\r\n\t" + docs + "/a.txt\r\n\t" + docs + "/b.txt",
        today() + "/Docs.rar\r\nfile count:\t2\r\n\t" + docs + "/b.txt\r\n\t" + docs + "/a.txt"));
    EXPECT_EQ(messages(), allSentMessages(mailedNames()));
    // The offline test shows that the 500 ms waits come from packing and the 3000 ms waits from
    // mailing: one of each per folder.
    EXPECT_THAT(waits, ElementsAre(500u, 500u, 3000u, 3000u));
    // Each mailed .rar is renamed to .zip; the .txt manifest beside it stays.
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
    // isTodayDone is true only when no .rar is left waiting in the day folder, as the offline and
    // unsent-archive tests also show.
    EXPECT_TRUE(job.isTodayDone());
    EXPECT_FALSE(Backup::running);

    // The renamed archive must pass the external unzip check; the tool's output is printed if it
    // fails.
    testsupport::RunResult check = testsupport::run({"unzip", "-t", today() + "/Docs.zip"});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    // Records are keyed by each folder's last path component and hold UTC ticks.
    for (const char* key : {"Docs", "Photos"}) {
        std::int64_t recorded = config().getRecord(key);
        EXPECT_GE(recorded, before - Ticks::perSecond) << key;
        EXPECT_LE(recorded, Ticks::nowUtc()) << key;
    }
}

TEST_F(RunTest, SecondRunOnTheSameDayPacksAgainAndReplacesTheMailed) {
    job.run();
    // The added file makes the second manifest count three. This test does not set
    // differentialBackup.
    writeFile(docs + "/c.txt", "gamma");
    mails.clear();
    job.run();
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    // The new .zip replaces the one mailed earlier, so the day folder still holds one archive and
    // one manifest per source.
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
    // A count of three shows the folder was packed again rather than the first archive being kept.
    EXPECT_NE(readFile(today() + "/Docs.txt").find("file count:\t3"), std::string::npos);
}

TEST_F(RunTest, UnsentArchivesAreMailedWithoutScanning) {
    // A .zip counts as mailed and a .rar as waiting. With B.rar waiting, the run mails it alone,
    // and the single 3000 ms wait (no 500 ms packing waits) shows that nothing was scanned or
    // packed.
    fs::create_directories(today());
    writeFile(today() + "/A.zip", "mailed");
    writeFile(today() + "/B.rar", "unsent");
    EXPECT_FALSE(job.isTodayDone());
    job.run();
    EXPECT_THAT(attachments(), ElementsAre(today() + "/B.rar"));
    // B.rar took the .zip name; A.zip is left untouched.
    EXPECT_THAT(namesIn(today()), ElementsAre("A.zip", "B.zip"));
    EXPECT_THAT(waits, ElementsAre(3000u));
}

TEST_F(RunTest, ArchivesAreMailedInNameOrderWhateverTheirCreationOrder) {
    fs::create_directories(today());
    std::vector<std::string> names;
    // Names run from Docs-000 to Docs-011 (i = 11 gives "0" + "1" + "1"). "B" and "a" are added to
    // test byte order with mixed case.
    for (int i = 0; i < 12; ++i) names.push_back("Docs-00" + std::to_string(i / 10) + std::to_string(i % 10));
    names.push_back("B");
    names.push_back("a");
    std::vector<std::string> created = names;
    // Seed 3 gives a shuffled creation order that is the same on every run.
    std::shuffle(created.begin(), created.end(), std::mt19937(3));
    for (const std::string& name : created) writeFile(today() + "/" + name + ".rar", name);
    job.run();
    std::sort(names.begin(), names.end());  // "B" before "Docs-000" before "a"
    // The mailing order must follow the sorted names and not the order in which the files were
    // created.
    EXPECT_EQ(mailedNames(), names);
}

TEST_F(RunTest, SourceGivenWithDoubledSeparatorsIsArchivedUnderItsLastComponent) {
    // The folder name contains ':' and '\\', so only '/' may split path components.
    const std::string folder = makeSource("odd:name\\x", {{"f.txt", "f"}, {"sub/g.txt", "g"}});
    set("scanSubDirectories", true);
    set("sourceDirectories", home.str() + "//sources//odd:name\\x//");
    // The setting doubles every slash and ends with one. The archive is still named after the last
    // non-empty component, and scanSubDirectories brings in sub/g.txt.
    job.run();
    EXPECT_THAT(namesIn(today()), ElementsAre("odd:name\\x.txt", "odd:name\\x.zip"));
    // The manifest lists the files under the folder's path without the doubled separators typed in
    // the setting.
    EXPECT_EQ(readFile(today() + "/odd:name\\x.txt"),
              "file count:\t2\r\n\t" + folder + "/f.txt\r\n\t" + folder + "/sub/g.txt");
    // The record is keyed by the same last component.
    EXPECT_NE(config().getRecord("odd:name\\x"), 0);
}

TEST_F(RunTest, OfflineRunPacksButMailsNothing) {
    // With online false, the run packs both folders and then stops before mailing, showing one
    // message that asks for a connection.
    online = false;
    job.run();
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("Please connected to internet first"));
    // Only the two packing waits occur: no mail was attempted.
    EXPECT_THAT(waits, ElementsAre(500u, 500u));
    // Nothing was mailed, so both archives keep .rar and the day is not done.
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.rar", "Docs.txt", "Photos.rar", "Photos.txt"));
    EXPECT_FALSE(job.isTodayDone());

    online = true;
    job.run();  // the next run mails what was left
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
}

TEST_F(RunTest, FailedMailKeepsItsArchiveAndTheLoopGoesOn) {
    // Only the Docs mail fails; Sender::failure carries the reason the run shows in its error
    // balloons.
    mailResult = [](const Mail& m) {
        if (m.attachment.find("Docs") == std::string::npos) return true;
        Sender::failure = "login refused";
        return false;
    };
    job.run();
    std::vector<Balloon> docsBalloons{{"Pelmora", "send Docs beginning"},
                                      {"Pelmora error", "send failed: " + today() + "/Docs.rar (login refused)"}};
    std::vector<Balloon> photosBalloons{{"Pelmora", "send Photos beginning"}, {"Pelmora", "Photos sent!"}};
    // The two folders may be mailed in either order, so the expected balloons are put together in
    // the order mailedNames reports.
    std::vector<Balloon> expected = mailedNames()[0] == "Docs" ? docsBalloons : photosBalloons;
    for (const Balloon& b : mailedNames()[0] == "Docs" ? photosBalloons : docsBalloons) expected.push_back(b);
    // Not "sent finished": the run ends saying what waits for the next one.
    expected.push_back({"Pelmora error", "1 archive waits for the next run: login refused"});
    // Titles are compared too: failures use the error title and successes the plain title.
    EXPECT_EQ(balloons, expected);
    // A failed mail still takes its 3000 ms wait.
    EXPECT_THAT(waits, ElementsAre(500u, 500u, 3000u, 3000u));
    // Docs keeps .rar for the next run, while Photos was renamed.
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.rar", "Docs.txt", "Photos.txt", "Photos.zip"));
    // A failed mail leaves its folder's record at 0; the successful folder's record is set.
    EXPECT_EQ(config().getRecord("Docs"), 0);
    EXPECT_NE(config().getRecord("Photos"), 0);
}

TEST_F(RunTest, RunWhoseMailsAllFailEndsSayingHowManyWaitAndWhy) {
    // Each failure names its kind; the run's last balloon counts what waits
    // and gives the first failure's kind.
    std::vector<std::string> kinds{"no connection", "login refused"};
    // Each call takes the next kind off the front, so the first mail fails with "no connection"
    // and the second with "login refused".
    mailResult = [&kinds](const Mail&) {
        Sender::failure = kinds.front();
        kinds.erase(kinds.begin());
        return false;
    };
    job.run();
    // Asserted before names is indexed below.
    ASSERT_EQ(mailedNames().size(), 2u);
    const std::vector<std::string> names = mailedNames();
    // The summary uses the plural for two archives and quotes the first failure's kind, not the
    // last.
    EXPECT_EQ(balloons, (std::vector<Balloon>{
                            {"Pelmora", "send " + names[0] + " beginning"},
                            {"Pelmora error", "send failed: " + today() + "/" + names[0] + ".rar (no connection)"},
                            {"Pelmora", "send " + names[1] + " beginning"},
                            {"Pelmora error", "send failed: " + today() + "/" + names[1] + ".rar (login refused)"},
                            {"Pelmora error", "2 archives wait for the next run: no connection"}}));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.rar", "Docs.txt", "Photos.rar", "Photos.txt"));
}

// The program ending during the first mail (which its transport then
// abandons): the run stops there, returns as usual, and every archive stays
// unsent for the next run; nothing else is started.
TEST_F(RunTest, AbandonedRunStopsAtItsNextStepAndLeavesTheArchivesUnsent) {
    // Setting Backup::abandoned inside the mail stands in for the program ending mid-mail, and the
    // false result for the transport giving up.
    mailResult = [](const Mail&) {
        Backup::abandoned = true;
        return false;
    };
    // The destructor clears the global flag even when an assertion leaves the test early, so later
    // tests start unabandoned.
    struct Reset {
        ~Reset() { Backup::abandoned = false; }
    } reset;
    // run returns normally instead of throwing.
    EXPECT_NO_THROW(job.run());
    // Only one mail was tried: the loop stopped before the second archive.
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.rar", "Docs.txt", "Photos.rar", "Photos.txt"));
    // Neither record was written, so both folders are still due.
    EXPECT_EQ(config().getRecord("Docs"), 0);
    EXPECT_EQ(config().getRecord("Photos"), 0);
    // offloads counts work sent to other threads. A second run while abandoned stays set must send
    // none and mail nothing.
    const int heavyWork = offloads;
    EXPECT_NO_THROW(job.run());
    EXPECT_EQ(offloads, heavyWork);
    EXPECT_EQ(mails.size(), 1u);
}

TEST_F(RunTest, NothingAcceptedEndsWithCompressFailed) {
    set("includeFilter", std::string("|"));
    // The test expects includeFilter "|" to accept no file, so no archive is made, the connection
    // is never probed, and the run ends with "compress failed".
    job.run();
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
    EXPECT_THAT(namesIn(today()), IsEmpty());
    EXPECT_THAT(probes, IsEmpty());
}

TEST_F(RunTest, DifferentialRunTakesOnlyWhatChangedSinceTheScan) {
    set("differentialBackup", true);
    // A file changed while its folder's archive waits to be mailed.
    mailResult = [this](const Mail& m) {
        // While the Docs archive is being mailed, b.txt is edited and dated now: after the scan
        // that built the archive, but before the record is written.
        if (m.attachment.find("Docs") != std::string::npos) {
            writeFile(docs + "/b.txt", "beta, edited");
            setMtime(docs + "/b.txt", Ticks::nowUtc());
        }
        return true;
    };
    job.run();
    ASSERT_EQ(mails.size(), 2u);
    // With mailResult cleared, the fixture's default mail result applies, and later tests rely on
    // it succeeding.
    mailResult = nullptr;
    mails.clear();
    balloons.clear();

    // b.txt is taken again and a.txt is not, so the record holds the scan moment, not the moment
    // the mail finished.
    job.run();
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar"));
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t1\r\n\t" + docs + "/b.txt");

    mails.clear();
    balloons.clear();
    job.run();  // nothing changed since
    // With nothing newer than the record, nothing is packed and the run ends the same way as the
    // empty-filter case.
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
}

// Local time runs `hours` ahead of UTC in this process until the object goes.
class LocalZone {
public:
    // Keeps the current TZ so the destructor can restore it, including the case where it was
    // unset.
    explicit LocalZone(int hours) {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        set(hours);
    }
    // Restores TZ or removes it, then calls tzset so the C library reads it again.
    ~LocalZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void set(int hours) {
        // POSIX zones count west of UTC as positive.
        setenv("TZ", ("XXX" + std::to_string(-hours)).c_str(), 1);
        tzset();
        // For hours = 2, TZ becomes "XXX-2" and the offset must read 7200 seconds. A zone string
        // with no rules keeps the offset fixed.
        ASSERT_EQ(Ticks::currentOffsetSeconds(), hours * 3600);
    }

private:
    // Empty when TZ was unset at construction.
    std::optional<std::string> saved_;
};

TEST_F(RunTest, AFallOfTheUtcOffsetBetweenTwoRunsLosesNoEdit) {
    set("differentialBackup", true);
    set("sourceDirectories", docs);
    // Local time starts two hours ahead of UTC.
    LocalZone zone(2);
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    writeFile(docs + "/b.txt", "beta, edited");  // dated now
    zone.set(1);  // the autumn clock change, or a trip west
    mails.clear();
    balloons.clear();

    // The local clock now reads an hour less for the same moment, yet the edit must still be
    // taken, so the run cannot compare in local time.
    job.run();
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar"));
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t1\r\n\t" + docs + "/b.txt");
}

TEST_F(RunTest, ALocalTimeRecordFromBeforeTakesMoreFilesOnceNeverFewer) {
    set("differentialBackup", true);
    set("sourceDirectories", docs);
    // Now one hour ahead of UTC.
    LocalZone zone(1);
    // An older version scanned a minute ago at UTC+2 and kept local ticks;
    // a.txt is an hour old, b.txt is edited now.
    const std::int64_t scanned = Ticks::nowUtc() - 60 * Ticks::perSecond;
    // The value is written straight under the old key as that moment plus two hours, which is what
    // UTC+2 local ticks would give. Read as UTC, it lies about two hours in the future.
    config().getPreferenceStore().setValue("record/Docs/", scanned + 2 * 3600 * Ticks::perSecond);
    writeFile(docs + "/b.txt", "beta, edited");

    job.run();  // both, once
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar"));
    // Both files go into the archive even though a.txt is older than the stored moment.
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t2\r\n\t" + docs + "/a.txt\r\n\t" + docs + "/b.txt");
    // The old key is back at its default, so later runs read only the new UTC record.
    EXPECT_TRUE(config().getPreferenceStore().isDefault("record/Docs/"));

    mails.clear();
    balloons.clear();
    job.run();  // the record is in UTC now: nothing changed since
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("compress failed"));

    mails.clear();
    balloons.clear();
    // The third run takes only a.txt, so the UTC record now behaves like any other.
    writeFile(docs + "/a.txt", "alpha, edited");
    job.run();
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t1\r\n\t" + docs + "/a.txt");
}

TEST_F(RunTest, VolumeLeftUnsentHoldsTheRecordBack) {
    // Two incompressible files too large for one mail: two volumes.
    std::mt19937 random(7);
    // Each file is 11 MiB; the test expects two of them to need two volumes.
    std::string noise(11 * 1024 * 1024, '\0');
    std::string big = makeSource("Big", {});
    for (const char* name : {"one.bin", "two.bin"}) {
        // The seeded generator refills the buffer for each file, so the files neither compress nor
        // repeat each other.
        for (char& c : noise) c = static_cast<char>(random());
        writeFile(big + "/" + name, noise);
        // Dated an hour back, before the first scan.
        setMtime(big + "/" + name, Ticks::nowUtc() - 3600 * Ticks::perSecond);
    }
    set("sourceDirectories", big);
    set("differentialBackup", true);
    // Volume -001 fails and -000 goes out.
    mailResult = [](const Mail& m) { return !m.attachment.ends_with("-001.rar"); };
    job.run();
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Big-000.rar", today() + "/Big-001.rar"));
    // One unsent volume keeps the folder's record at 0, even though the other volume was mailed.
    EXPECT_EQ(config().getRecord("Big"), 0);

    mailResult = nullptr;
    mails.clear();
    job.run();  // the same day: the unsent volume goes out, and the record with it
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Big-001.rar"));
    // Once the last volume is out, the record is written.
    EXPECT_NE(config().getRecord("Big"), 0);

    balloons.clear();
    job.run();  // nothing changed since the scan
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
}

TEST_F(RunTest, FolderOfMoreMembersThanOneArchiveCountsGoesIntoVolumes) {
    // One file more than ZIP's 16-bit member count; empty files keep it fast.
    constexpr int count = 65536;
    const std::string many = makeSource("Many", {});
    std::set<std::string> expected;
    for (int i = 0; i < count; ++i) {
        const std::string path = many + "/" + std::to_string(i);
        // O_EXCL makes a name clash fail instead of reusing a file; open and close alone leave an
        // empty file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
        // The test expects members to be named by the files' full paths.
        expected.insert(path);
    }
    set("sourceDirectories", many);
    job.run();
    // Exactly two volumes, -000 and -001, mailed in that order.
    EXPECT_EQ(attachments(), (std::vector<std::string>{today() + "/Many-000.rar", today() + "/Many-001.rar"}));
    std::set<std::string> members;
    std::vector<std::size_t> counts;  // a volume is filled up to the count before the next starts
    for (const char* volume : {"/Many-000.zip", "/Many-001.zip"}) {
        const std::string image = readFile(today() + volume);
        auto opened = platform::ziparchive::ZipArchive::open(image, volume);
        counts.push_back(opened.size());
        // insert(...).second is false for a name already seen, so no file may sit in both volumes
        // or appear twice in one.
        for (const auto& entry : opened.members()) EXPECT_TRUE(members.insert(entry.first).second) << entry.first;
    }
    // The first volume is filled to 65535 members and the one file left goes to the second: 65535
    // + 1 = 65536.
    EXPECT_EQ(counts, (std::vector<std::size_t>{65535, 1}));
    EXPECT_TRUE(members == expected) << members.size() << " members for " << expected.size() << " files";
    // -tq tests the first volume quietly with the external tool.
    testsupport::RunResult check = testsupport::run({"unzip", "-tq", today() + "/Many-000.zip"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(RunTest, FolderHoldingOnlyACutFileIsNotMailedAgainWhenUnchanged) {
    // Incompressible and just over the limit: the folder's packing is two
    // pieces of the file, and no archive of the folder's own name.
    std::mt19937 random(11);
    // 64 KiB of random bytes more than one archive allows, so even packed the file needs two
    // pieces.
    std::string noise(Backup::maxArchiveBytes + 65536, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string video = makeSource("Video", {{"film.avi", noise}});
    set("sourceDirectories", video);
    set("differentialBackup", true);
    job.run();
    // The pieces are named after the file with -000 and -001 suffixes, not after the folder.
    EXPECT_EQ(mailedNames(), (std::vector<std::string>{"film.avi-000", "film.avi-001"}));
    // The record is still kept under the folder's name, so the following run finds nothing new.
    EXPECT_NE(config().getRecord("Video"), 0);

    mails.clear();
    balloons.clear();
    job.run();  // nothing changed
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
}

TEST_F(RunTest, SourceFoldersOfOneNameKeepTheirOwnArchivesAndRecords) {
    // A second folder whose last component is also "Docs".
    const std::string other = home / "elsewhere/Docs";
    writeFile(other + "/z.txt", "zeta");
    // Dated an hour back so the first differential run takes it.
    setMtime(other + "/z.txt", Ticks::nowUtc() - 3600 * Ticks::perSecond);
    set("sourceDirectories", docs + ";" + other);
    set("differentialBackup", true);
    job.run();
    ASSERT_EQ(mails.size(), 2u);
    const std::vector<std::string> names = mailedNames();
    // The first folder keeps "Docs"; the second gets a name starting with "Docs~" (rfind at
    // position 0 tests the prefix).
    EXPECT_EQ(names[0], "Docs");
    EXPECT_EQ(names[1].rfind("Docs~", 0), 0u) << names[1];
    EXPECT_NE(readFile(today() + "/Docs.txt").find(docs + "/a.txt"), std::string::npos);
    EXPECT_NE(readFile(today() + "/" + names[1] + ".txt").find(other + "/z.txt"), std::string::npos);
    // Each folder has its own record under its own name.
    EXPECT_NE(config().getRecord("Docs"), 0);
    EXPECT_NE(config().getRecord(names[1]), 0);

    // Only the second folder's mail fails: its files go out with the next run.
    writeFile(other + "/y.txt", "new");
    writeFile(docs + "/c.txt", "new");
    // Kept to check that the failed mail leaves this record untouched.
    const std::int64_t otherRecord = config().getRecord(names[1]);
    // Only the second folder's attachment, whose name contains "Docs~", fails.
    mailResult = [&](const Mail& m) { return m.attachment.find("Docs~") == std::string::npos; };
    mails.clear();
    job.run();
    // The record is unchanged, so y.txt is still due.
    EXPECT_EQ(config().getRecord(names[1]), otherRecord);
    mailResult = nullptr;
    mails.clear();
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    // Only the second folder is mailed again, with y.txt alone; Docs and c.txt went out
    // successfully in the run before.
    EXPECT_EQ(readFile(today() + "/" + names[1] + ".txt"), "file count:\t1\r\n\t" + other + "/y.txt");
}

TEST_F(RunTest, FileMovedInWithAnOldModificationTimeIsTakenByTheNextDifferentialRun) {
    set("sourceDirectories", docs);
    set("differentialBackup", true);
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    // The file is made outside the source folder and dated thirty days back.
    const std::string arriving = home / "download/old.txt";
    writeFile(arriving, "kept its date");
    setMtime(arriving, Ticks::nowUtc() - 30 * 86400 * Ticks::perSecond);
    // The rename keeps the old modification time but changes the file's status-change time.
    fs::rename(arriving, docs + "/old.txt");
    // The file clock is coarse: touch the file's status until it is dated
    // after the record, as any later arrival is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Loops while the status-change time is older than the record. chmod to the same mode updates
    // that time on each pass, and the deadline stops the loop after ten seconds.
    for (struct stat st{}; stat((docs + "/old.txt").c_str(), &st) == 0 &&
                           Ticks::fromTimespec(st.st_ctim) < config().getRecord("Docs");) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        ASSERT_EQ(chmod((docs + "/old.txt").c_str(), 0644), 0);
    }

    mails.clear();
    // old.txt is taken alone despite its thirty-day-old modification time, so the run must also
    // look at the status-change time.
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t1\r\n\t" + docs + "/old.txt");
}

TEST_F(RunTest, RunInsideAMailWaitPacksNothingMailsNothingSaysNothing) {
    // Unset until the nested run starts, then the number of balloons that run added.
    std::optional<std::size_t> nestedBalloons;
    onWait = [&](std::uint32_t ms) {
        // Nests once, at the first 3000 ms wait, which is during a mail.
        if (ms != 3000 || nestedBalloons) return;
        std::size_t before = balloons.size();
        std::size_t mailsBefore = mails.size();
        std::vector<std::string> namesBefore = namesIn(today());
        // Set before the nested run so that a wait inside it does not nest again.
        nestedBalloons = 0;
        job.run();
        nestedBalloons = balloons.size() - before;
        // The nested run mails nothing, changes no file, and leaves the outer run's flag set.
        EXPECT_EQ(mails.size(), mailsBefore);
        EXPECT_EQ(namesIn(today()), namesBefore);
        EXPECT_TRUE(Backup::running);
    };
    job.run();
    ASSERT_TRUE(nestedBalloons.has_value());
    // The nested run adds no balloon.
    EXPECT_EQ(*nestedBalloons, 0u);
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    EXPECT_FALSE(Backup::running);
}

TEST_F(RunTest, RunInsideAMailWaitRepacksWhenNothingIsLeft) {
    set("sourceDirectories", docs);
    bool nested = false;
    onWait = [&](std::uint32_t ms) {
        if (ms != 3000 || nested) return;
        nested = true;
        // Only Docs is configured, so the outer run's single archive is the one being mailed when
        // this run starts.
        job.run();
    };
    // One mail only: the outer run's archive, which became Docs.zip.
    job.run();
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar"));
    // The nested run packed again; its archive stays unsent for the next run.
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.rar", "Docs.txt", "Docs.zip"));
}

TEST_F(RunTest, RunInsideAPackingWaitMailsWhatIsPackedSoFar) {
    bool nested = false;
    onWait = [&](std::uint32_t ms) {
        // Nests once, at the first 500 ms wait, after the first folder is packed.
        if (ms != 500 || nested) return;
        nested = true;
        job.run();
    };
    job.run();
    // The nested run mailed the first folder's archive; the first run then
    // packed the second folder and mailed that alone.
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    // Each run closes its own mail loop, so "sent finished" appears twice: once after Docs for the
    // nested run and once after Photos for the outer run.
    EXPECT_THAT(messages(), ElementsAre("send Docs beginning", "Docs sent!", "sent finished", "send Photos beginning",
                                        "Photos sent!", "sent finished"));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
}

TEST_F(RunTest, HeavyWorkRunsAsideWhileSettingsAndBalloonsStayHere) {
    std::vector<std::thread::id> mailThreads, probeThreads;
    mailResult = [&](const Mail&) {
        mailThreads.push_back(std::this_thread::get_id());
        return true;
    };
    // Replaced to record which thread probes; the argument is ignored.
    Backup::services.isOnline = [&](std::uint32_t) {
        probeThreads.push_back(std::this_thread::get_id());
        return true;
    };
    job.run();
    // The day folder's listing, two scans, two packings, the probe and two mails.
    EXPECT_EQ(offloads, 8);
    // workThreads lists the thread each offload ran on, in order.
    ASSERT_EQ(workThreads.size(), 8u);
    // No offload ran on the test's own thread.
    for (std::thread::id id : workThreads) EXPECT_NE(id, std::this_thread::get_id());
    ASSERT_EQ(mailThreads.size(), 2u);
    ASSERT_EQ(probeThreads.size(), 1u);
    // Counting from zero, the offloads are the listing (0), the scans (1 and 2), the packings (3
    // and 4), the probe (5) and the mails (6 and 7).
    EXPECT_EQ(mailThreads[0], workThreads[6]);
    EXPECT_EQ(mailThreads[1], workThreads[7]);
    EXPECT_EQ(probeThreads[0], workThreads[5]);
    EXPECT_EQ(messages(), allSentMessages(mailedNames()));
    EXPECT_THAT(waits, ElementsAre(500u, 500u, 3000u, 3000u));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
}

TEST_F(RunTest, RunStartedWhileAMailGoesOutMailsNothingSaysNothing) {
    bool nestedRan = false;
    // duringOffload counts from one, so 7 is the first mail, the one recorded at workThreads[6].
    duringOffload(7, Hook::WhileWorking, [&] {  // the first mail
        const int offloadsBefore = offloads;
        const std::size_t balloonsBefore = balloons.size();
        job.run();
        nestedRan = true;
        EXPECT_TRUE(Backup::running);
        EXPECT_EQ(offloads, offloadsBefore + 1);  // listed the day folder; packed nothing, probed nothing
        EXPECT_EQ(balloons.size(), balloonsBefore);
    });
    job.run();
    EXPECT_TRUE(nestedRan);
    EXPECT_THAT(attachments(), UnorderedElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    EXPECT_EQ(messages(), allSentMessages(mailedNames()));
    EXPECT_FALSE(Backup::running);
}

TEST_F(RunTest, RunStartedDuringAScanRunsToItsEndAndTheFirstGoesOn) {
    // The second offload, counted from one, is the first scan.
    duringOffload(2, Hook::WhileWorking, [&] {  // the first scan
        job.run();
        // Nothing was packed when it looked: it scanned, packed and mailed.
        EXPECT_EQ(mails.size(), 2u);
        EXPECT_FALSE(Backup::running);
    });
    job.run();
    // The first run then packed again and mailed its own archives.
    ASSERT_EQ(mails.size(), 4u);
    std::vector<std::string> names = mailedNames();
    // The nested run's two mails and its closing message come first, followed by the outer run's.
    std::vector<std::string> expected = allSentMessages({names[0], names[1]});
    for (const std::string& m : allSentMessages({names[2], names[3]})) expected.push_back(m);
    EXPECT_EQ(messages(), expected);
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
}

TEST_F(RunTest, FileGoneBeforeItsFolderIsPackedLeavesOnlyItselfOutAndIsNamed) {
    // A file scanned but gone by the time its folder is packed.
    duringOffload(4, Hook::BeforeWork, [&] { fs::remove(docs + "/a.txt"); });  // the first packing
    job.run();
    // Index 3, counted from zero, is that packing; it ran on a worker thread.
    EXPECT_NE(workThreads.at(3), std::this_thread::get_id());
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    EXPECT_EQ(readFile(today() + "/Docs.txt"), "file count:\t1\r\n\t" + docs + "/b.txt");
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().title, "Pelmora error");
    // Only the start of the message is fixed; the rest is left unchecked here.
    EXPECT_THAT(balloons.back().message, ::testing::StartsWith("not backed up: cannot read " + docs + "/a.txt"));
    // A vanished file does not keep the day undone.
    EXPECT_TRUE(job.isTodayDone());
    EXPECT_FALSE(Backup::running);
}

TEST_F(RunTest, OldDayFoldersGoBeforeTheRun) {
    // Twelve day folders, named 20200110 to 20200121.
    for (int day = 10; day < 22; ++day) fs::create_directories(destination + "/202001" + std::to_string(day));
    job.run();
    // The two oldest go, in order, leaving ten of them plus today's folder.
    EXPECT_EQ(removed, (std::vector<std::string>{destination + "/20200110", destination + "/20200111"}));
    EXPECT_EQ(namesIn(destination).size(), 11u);  // ten kept and today's
    EXPECT_FALSE(fs::exists(destination + "/20200111"));
    EXPECT_EQ(mails.size(), 2u);
}

TEST_F(RunTest, DriveRootArchiveGetsAName) {
    // A hand-built folder at "/", whose last component is empty; packFolder names its archive
    // "root".
    PathScan::FolderInfo info;
    info.path = "/";
    info.files = {docs + "/a.txt"};
    EXPECT_TRUE(job.packFolder(info));
    // packFolder only packs: the archive keeps .rar.
    EXPECT_THAT(namesIn(today()), ElementsAre("root.rar", "root.txt"));
}

TEST_F(RunTest, PackedArchivesCarryTheirScanMoment) {
    PathScan::FolderInfo info = PathScan::scan(docs);
    // Moves the scan moment an hour back so it cannot match the packing time.
    info.scannedAt -= 3600 * Ticks::perSecond;
    job.packFolder(info);
    struct stat st{};
    ASSERT_EQ(stat((today() + "/Docs.rar").c_str(), &st), 0);
    // The archive's modification time equals the scan moment exactly.
    EXPECT_EQ(Ticks::fromTimespec(st.st_mtim), info.scannedAt);
}

TEST_F(RunTest, DestinationThatCannotBeCreatedIsTold) {
    // Its parent is a file (a disk mounted elsewhere, a typing error).
    writeFile(home / "taken", "not a folder");
    set("destinationDirectory", home / "taken/backup");
    // stderr is captured to check that the balloon text is also logged with the program's prefix.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(job.run());
    const std::string log = testing::internal::GetCapturedStderr();
    // "Not a directory" is the system's text for ENOTDIR, which mkdir gives when a parent is a
    // file.
    const std::string told = "the destination folder " + home / "taken/backup" + " cannot be created: Not a directory";
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora error", told}));
    // The log line is the balloon text behind a prefix and ends with a newline.
    EXPECT_NE(log.find("Pelmora: " + told + "\n"), std::string::npos) << log;
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_FALSE(Backup::running);
}

// A folder in the way of each archive's mailed name, put there while the
// archive is mailed: its rename fails.
void blockMailedName(const Mail& m) {
    // Drops ".rar" (four characters) and makes a directory with the .zip name holding a file, so
    // renaming the .rar onto it fails with "Is a directory".
    writeFile(m.attachment.substr(0, m.attachment.size() - 4) + ".zip/inside", "in the way");
}

TEST_F(RunTest, MailedArchivesThatCannotTakeTheirNameAreNotMailedAgain) {
    mailResult = [](const Mail& m) {
        blockMailedName(m);
        return true;
    };
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(job.run());
    const std::string log = testing::internal::GetCapturedStderr();
    // Both archives were mailed despite the blocked names.
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    EXPECT_FALSE(Backup::running);
    const std::string first = "Docs.rar was mailed but cannot be renamed to Docs.zip: Is a directory";
    // The summary counts both archives and quotes the first one's error; that error is also logged
    // on its own line.
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "2 mailed archives kept their \".rar\" name, the first: " + first}));
    EXPECT_NE(log.find("Pelmora: " + first + "\n"), std::string::npos) << log;

    // Later runs give the names once they can, and mail nothing again.
    mailResult = nullptr;
    mails.clear();
    // Clears the way for Docs only; the next run renames it without mailing and reports that
    // Photos is still blocked.
    fs::remove_all(today() + "/Docs.zip");
    job.run();
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "Photos.rar was mailed but cannot be renamed to Photos.zip: Is a directory"}));
    fs::remove_all(today() + "/Photos.zip");
    job.run();
    EXPECT_THAT(mails, IsEmpty());
    // With both names given, the run ends with "sent finished" even though it mailed nothing.
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora", "sent finished"}));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
    EXPECT_NE(config().getRecord("Docs"), 0);
    EXPECT_NE(config().getRecord("Photos"), 0);
    // Archives leave the mailed list once they are renamed.
    EXPECT_THAT(config().getMailedArchives(), IsEmpty());
}

TEST_F(RunTest, AnArchiveOfTheSameNamePackedLaterIsMailed) {
    // Docs.rar was mailed and kept its name; then it was packed anew (another
    // file took the name): that one was never mailed.
    set("sourceDirectories", docs);
    mailResult = [](const Mail& m) {
        blockMailedName(m);
        return true;
    };
    job.run();
    mailResult = nullptr;
    ASSERT_EQ(mails.size(), 1u);
    // The list holds the full .rar path of the archive that was mailed but not renamed.
    ASSERT_THAT(config().getMailedArchives(), ElementsAre(today() + "/Docs.rar"));
    // A new file at the same path; the test expects it to be mailed, so the path alone does not
    // mark it as mailed.
    fs::remove(today() + "/Docs.rar");
    writeFile(today() + "/Docs.rar", "packed anew");
    fs::remove_all(today() + "/Docs.zip");
    mails.clear();
    job.run();
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar"));
    // The renamed .zip holds the new content.
    EXPECT_EQ(readFile(today() + "/Docs.zip"), "packed anew");
    EXPECT_THAT(config().getMailedArchives(), IsEmpty());
}

TEST_F(RunTest, RunThatCrossesMidnightMailsFromTheDayFolderItPackedInto) {
    // Local time starts twelve hours behind UTC.
    LocalZone zone(-12);
    const std::string firstDay = today();
    bool crossed = false;
    onWait = [&](std::uint32_t ms) {
        // Midnight passes while the first folder's packing is waited on.
        if (ms != 500 || crossed) return;
        crossed = true;
        // Jumping to twelve hours ahead moves the local date on by a day during the first packing
        // wait.
        zone.set(12);
    };
    job.run();
    ASSERT_TRUE(crossed);
    ASSERT_NE(today(), firstDay);
    // Both mails come from the day folder the run packed into, and the new day's folder stays
    // empty.
    EXPECT_THAT(attachments(), ElementsAre(firstDay + "/Docs.rar", firstDay + "/Photos.rar"));
    EXPECT_THAT(namesIn(firstDay), ElementsAre("Docs.txt", "Docs.zip", "Photos.txt", "Photos.zip"));
    EXPECT_THAT(namesIn(today()), IsEmpty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora", "sent finished"}));
}

TEST_F(RunTest, KilledBetweenTwoMailsTheNextDayMailsOnlyWhatWasNotMailed) {
    set("differentialBackup", true);
    LocalZone zone(-12);
    const std::string firstDay = today();
    // The program is killed (a power cut, SIGKILL at the session's end)
    // while the second folder's mail goes out.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        mailResult = [](const Mail& m) {
            // The child kills itself when Photos' mail is attempted, after Docs was mailed and
            // renamed.
            if (m.attachment.ends_with("/Photos.rar")) ::raise(SIGKILL);
            return true;
        };
        job.run();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must have died of SIGKILL and not reached _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Docs is renamed and Photos still waits as .rar.
    EXPECT_THAT(namesIn(firstDay), ElementsAre("Docs.txt", "Docs.zip", "Photos.rar", "Photos.txt"));

    // The next day starts from what the killed run left in the settings file.
    config().load();
    // Moves on to the next local day.
    zone.set(12);
    ASSERT_NE(today(), firstDay);
    job.run();
    // The test expects only Photos to be mailed, packed into the new day's folder; Docs is not
    // sent again.
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Photos.rar"));
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora", "sent finished"}));
}

TEST_F(RunTest, SettingsThatCannotBeSavedAreTheRunsLastWord) {
    // The log intercepts file calls and makes flushes of the settings temp file fail with ENOSPC.
    testsupport::FileCallLog calls;
    calls.failFlushes([](const std::string& path) { return path.find("/Pelmora.config.tmp-") != std::string::npos; },
                      ENOSPC);
    job.run();
    // Mailing goes ahead even though saving fails.
    EXPECT_THAT(attachments(), ElementsAre(today() + "/Docs.rar", today() + "/Photos.rar"));
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().title, "Pelmora error");
    EXPECT_THAT(balloons.back().message, ::testing::StartsWith("The settings were not saved: "));
    EXPECT_THAT(balloons.back().message, ::testing::EndsWith("No space left on device"));
    // lastSaveFailure holds the same text as the last balloon.
    EXPECT_EQ(config().lastSaveFailure(), balloons.back().message);
}

TEST_F(RunTest, FileErrorsLeaveTheRunWithTheFlagCleared) {
    // The manifest that goes into the mail body cannot be read.
    set("filePathInMessage", true);
    // A directory named A.txt stands where the manifest for A.rar should be read.
    fs::create_directories(today() + "/A.txt");
    writeFile(today() + "/A.rar", "a");
    // The read error escapes run as an exception.
    EXPECT_ANY_THROW(job.run());
    EXPECT_THAT(mails, IsEmpty());
    // Even so, the running flag is cleared and no "sent finished" is shown.
    EXPECT_FALSE(Backup::running);
    EXPECT_THAT(messages(), ::testing::Not(::testing::Contains("sent finished")));
}

}  // namespace
}  // namespace backuptest
