// The backup job's operations one by one, on real folders and a real store.
#include "pelmora/backup/Backup.h"

#include <system_error>

#include "BackupFixture.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;

// One row of the table: a folder path as given, and the base name the job is expected to derive
// from it.
struct NameCase {
    const char* folder;
    const char* base;
};

class FolderBaseNameTest : public ::testing::TestWithParam<NameCase> {};

// Trailing slashes are stripped, then whatever follows the last '/' is kept; "/data//photos//"
// gives "photos", a path with no '/' comes back whole, and "/" or "//" leaves nothing.
TEST_P(FolderBaseNameTest, WhatFollowsTheLastSlash) {
    Backup job;
    EXPECT_EQ(job.folderBaseName(GetParam().folder), GetParam().base) << GetParam().folder;
}

// A backslash and ":" are ordinary characters of a Linux folder name.
INSTANTIATE_TEST_SUITE_P(Cases, FolderBaseNameTest, ::testing::Values(
    NameCase{"/data/Mail.2024", "Mail.2024"},
    NameCase{"/data/Photos/", "Photos"},
    NameCase{"/data//photos//", "photos"},
    NameCase{"/x/a:b", "a:b"},
    NameCase{"/x/back\\slash", "back\\slash"},
    NameCase{"C:\\Data\\Mail.2024", "C:\\Data\\Mail.2024"},
    NameCase{"/", ""},
    NameCase{"//", ""},
    NameCase{"plain", "plain"},
    NameCase{"a:b", "a:b"},
    NameCase{"", ""}));

// Backup's constructor publishes itself in the static Backup::instance and its destructor sets it
// to null rather than back to an earlier value, so the pointer held before is put back by hand for
// the tests that follow.
TEST(BackupInstanceTest, ConstructorSetsTheInstanceAndDestructorClearsIt) {
    Backup* before = Backup::instance;
    {
        Backup job;
        EXPECT_EQ(Backup::instance, &job);
    }
    EXPECT_EQ(Backup::instance, nullptr);
    Backup::instance = before;
}

class RecordTest : public BackupFixture {};

// recordSent stores the time under a key with one trailing "-" plus exactly three digits removed:
// "Photos-123-000" loses only "-000", while "x-12" (two digits), "Docs-3a1" and "-123" (nothing
// before the dash) stay whole. Digits are counted as characters, not bytes.
TEST_F(RecordTest, KeyDropsOneVolumeNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"Docs-003", "Docs"},         {"Docs-3a1", "Docs-3a1"}, {"Docs", "Docs"},
        {"-123", "-123"},             {"big.iso-000", "big.iso"}, {"x-12", "x-12"},
        {"Photos-123-000", "Photos-123"}, {"ab_123", "ab_123"},
        {"ab-\xd9\xa0\xd9\xa0\xd9\xa1", "ab"},  // Arabic-Indic digits count
        {"a-\xd9\xa0\xd9\xa1", "a-\xd9\xa0\xd9\xa1"},  // four characters, more bytes
    };
    // Each case stores a distinct tick count, so a value left by an earlier case cannot pass for
    // the current one.
    std::int64_t ticks = 638000000000000000LL;
    for (const auto& [name, key] : cases) {
        ++ticks;
        job.recordSent(name, ticks);
        EXPECT_EQ(config().getRecord(key), ticks) << name;
    }
    // The name as sent is never a key of its own when a volume number was dropped from it.
    EXPECT_EQ(config().getRecord("Docs-003"), 0);
}

// Builds today's day folder with the given files (each holding "x") and empty subfolders.
class TodayTest : public BackupFixture {
protected:
    void fill(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
        fs::create_directories(today());
        for (const auto& f : files) writeFile(today() + "/" + f, "x");
        for (const auto& d : folders) fs::create_directories(today() + "/" + d);
    }
};

// Entries are judged by name, folders included: a "y.zip" folder alone counts as mailed and an
// "x.rar" folder blocks the day. A ".rar" ending in another case is not an unsent archive, and a
// dot-named ".A.zip" is no mailed one.
TEST_F(TodayTest, DoneWithAMailedArchiveAndNoUnsentOne) {
    struct Case {
        std::vector<std::string> files, folders;
        bool done;
    };
    const Case cases[] = {
        {{"A.zip", "B.rar"}, {}, false},
        {{"A.zip", "A.txt"}, {}, true},
        {{}, {}, false},
        {{"A.zip"}, {"x.rar"}, false},
        {{"Data.RAR"}, {}, false},
        {{"A.zip", "Data.RAR"}, {}, true},
        // Unsent archives no listing sees (named after a dot-folder by an
        // earlier version): the day waits until they are packed again.
        {{"A.zip", "x..rar"}, {}, false},
        {{"A.zip", ".x.rar"}, {}, false},
        {{}, {"y.zip"}, true},
        {{".A.zip"}, {}, false},
    };
    // The day folder is emptied between cases so no entry carries over.
    for (const Case& c : cases) {
        fs::remove_all(today());
        fill(c.files, c.folders);
        EXPECT_EQ(job.isTodayDone(), c.done) << ::testing::PrintToString(c.files);
    }
}

// Asking whether today is done creates the missing day folder as a side effect.
TEST_F(TodayTest, MissingDayFolderIsCreatedAndNotDone) {
    EXPECT_FALSE(fs::exists(today()));
    EXPECT_FALSE(job.isTodayDone());
    EXPECT_TRUE(fs::is_directory(today()));
}

// The match is case-sensitive and files only: "Data.RAR", "x..rar" and the "x.rar" folder are all
// left out.
TEST_F(TodayTest, CollectTakesOnlyFilesEndingExactlyInRar) {
    fill({"A.rar", "Data.RAR", "x..rar", "B.zip", "C.rar"}, {"x.rar"});
    std::vector<std::string> got = job.collectArchives();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{today() + "/A.rar", today() + "/C.rar"}));
}

// With an unsent archive already waiting, that archive is returned and no source is packed, so the
// day folder still holds nothing new.
TEST_F(TodayTest, CollectDoesNotScanWhileUnsentArchivesRemain) {
    std::string source = makeSource("Docs", {{"a.txt", "a"}});
    set("sourceDirectories", source);
    fill({"Old.rar"}, {});
    EXPECT_EQ(job.collectArchives(), std::vector<std::string>{today() + "/Old.rar"});
    EXPECT_THAT(namesIn(today()), ElementsAre("Old.rar"));
}

class RemoveOldTest : public BackupFixture {};

// Only folders named by exactly eight characters count as days; of twelve, the two oldest go
// through the deletion service, oldest first. Seven or nine characters, dashes, other names and a
// plain file named like an older day are left alone.
TEST_F(RemoveOldTest, KeepsTheNewestTenDayFolders) {
    for (int day = 1; day <= 12; ++day) fs::create_directories(destination + "/202401" + (day < 10 ? "0" : "") + std::to_string(day));
    for (const char* other : {"Music", "2024010", "2024-01-01", "202401011"}) fs::create_directories(destination + "/" + other);
    writeFile(destination + "/20230101", "a file, not a day folder");
    job.removeOldFolders();
    EXPECT_EQ(removed, (std::vector<std::string>{destination + "/20240101", destination + "/20240102"}));
    EXPECT_TRUE(fs::exists(destination + "/Music"));
    EXPECT_TRUE(fs::exists(destination + "/20230101"));
}

// Exactly ten day folders are within the limit, so none is removed.
TEST_F(RemoveOldTest, TenOrFewerAreLeftAlone) {
    for (int day = 10; day < 20; ++day) fs::create_directories(destination + "/202402" + std::to_string(day));
    job.removeOldFolders();
    EXPECT_TRUE(removed.empty());
}

// A missing destination is created; one whose parent is missing, or a name of blanks, ends quietly
// with nothing removed.
TEST_F(RemoveOldTest, MissingDestinationIsCreatedAndErrorsAreSwallowed) {
    job.removeOldFolders();
    EXPECT_TRUE(fs::is_directory(destination));

    set("destinationDirectory", home / "missing-parent/dest");
    EXPECT_NO_THROW(job.removeOldFolders());
    set("destinationDirectory", std::string("   "));
    EXPECT_NO_THROW(job.removeOldFolders());
    EXPECT_TRUE(removed.empty());
}

// With no deletion service set, all twelve folders stay.
TEST_F(RemoveOldTest, WithoutDeletionServiceNothingHappens) {
    for (int day = 10; day < 22; ++day) fs::create_directories(destination + "/202403" + std::to_string(day));
    Backup::services.removeFolder = nullptr;
    EXPECT_NO_THROW(job.removeOldFolders());
    EXPECT_EQ(namesIn(destination).size(), 12u);
}

class SendAllTest : public BackupFixture {};

// Backup::running guards against a second send loop; when it is already set, sendAll returns false
// at once and leaves the flag to its owner.
TEST_F(SendAllTest, GuardedAgainstANestedLoop) {
    Backup::running = true;
    EXPECT_FALSE(job.sendAll({"/x.rar"}));
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(Backup::running);  // the outer loop still owns it
}

// An empty list ends before the online probe; when offline, the probe is called once with 6,
// nothing is mailed or waited on, and the archive stays. Both ways clear the running flag.
TEST_F(SendAllTest, NothingToSendOrOfflineEndsWithAnErrorBalloon) {
    EXPECT_FALSE(job.sendAll({}));
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora error", "compress failed"}));
    EXPECT_FALSE(Backup::running);
    EXPECT_TRUE(probes.empty());

    balloons.clear();
    online = false;
    writeFile(today() + "/A.rar", "a");
    EXPECT_FALSE(job.sendAll({today() + "/A.rar"}));
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora error", "Please connected to internet first"}));
    EXPECT_THAT(probes, ElementsAre(6u));
    EXPECT_TRUE(mails.empty());
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(fs::exists(today() + "/A.rar"));
    EXPECT_FALSE(Backup::running);
}

// A day-folder entry named "A.txt" that is a folder makes the body unreadable; the exception
// leaves sendAll, yet the running flag is still cleared.
TEST_F(SendAllTest, RunningIsClearedWhenAnErrorLeavesTheLoop) {
    // The manifest that goes into the mail body cannot be read.
    set("filePathInMessage", true);
    writeFile(today() + "/A.rar", "a");
    fs::create_directories(today() + "/A.txt");
    EXPECT_THROW(job.sendAll({today() + "/A.rar"}), std::runtime_error);
    EXPECT_FALSE(Backup::running);
}

// With no probe service the job proceeds as if online and mails the archive.
TEST_F(SendAllTest, MissingProbeCountsAsOnline) {
    Backup::services.isOnline = nullptr;
    writeFile(today() + "/A.rar", "a");
    EXPECT_TRUE(job.sendAll({today() + "/A.rar"}));
    EXPECT_EQ(mails.size(), 1u);
}

// The sender address carries blanks that the mail step receives trimmed.
class SendArchiveTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        set("emailFrom", "  me@example.org ");
        set("emailTo", "box@example.org");
        set("gmailUsername", "me");
        set("gmailPassword", "app-password");
        archive = today() + "/Docs-001.rar";
        writeFile(archive, "archive bytes");
    }
    std::string archive;
};

// On success the ".rar" is renamed to ".zip", replacing yesterday's file of that name, after a
// wait of 3000 and the two balloons; the body is the path and CRLF.
TEST_F(SendArchiveTest, MailedArchiveIsRenamedAnnouncedAndRecorded) {
    writeFile(today() + "/Docs-001.zip", "mailed yesterday");
    // Dated two hours back so the stored record can be told apart from the moment of sending.
    const std::int64_t scanned = Ticks::nowUtc() - 7200 * Ticks::perSecond;
    setMtime(archive, scanned);

    EXPECT_TRUE(job.sendArchive(archive));

    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "me@example.org");
    EXPECT_EQ(mails[0].to, "box@example.org");
    EXPECT_EQ(mails[0].user, "me");
    EXPECT_EQ(mails[0].password, "app-password");
    EXPECT_EQ(mails[0].subject, "[backup]");
    EXPECT_EQ(mails[0].attachment, archive);
    EXPECT_EQ(mails[0].body, archive + "\r\n");
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora", "send Docs-001 beginning"}, Balloon{"Pelmora", "Docs-001 sent!"}));
    EXPECT_THAT(waits, ElementsAre(3000u));
    EXPECT_THAT(namesIn(today()), ElementsAre("Docs-001.zip"));
    EXPECT_EQ(readFile(today() + "/Docs-001.zip"), "archive bytes");
    // The record is the moment the archive's files were scanned, not now.
    EXPECT_EQ(config().getRecord("Docs"), scanned);
}

// Archives in the day folder sharing one modification time belong to one packing; no record for
// any of them is written while one is still unsent. Photos, dated a second earlier, is outside the
// set and gets no record.
TEST_F(SendArchiveTest, RecordsWaitUntilEveryVolumeAndPieceOfAPackingIsOut) {
    // One packing wrote two volumes and a cut file's piece, all dated with
    // its scan moment; another folder's archive has a date of its own.
    const std::int64_t scanned = Ticks::nowUtc() - 7200 * Ticks::perSecond;
    const std::string first = today() + "/Docs-000.rar", piece = today() + "/big.iso-000.rar";
    writeFile(first, "v0");
    writeFile(piece, "p0");
    writeFile(today() + "/Photos.rar", "other folder");
    for (const std::string& path : {first, archive, piece}) setMtime(path, scanned);
    setMtime(today() + "/Photos.rar", scanned - Ticks::perSecond);

    EXPECT_TRUE(job.sendArchive(first));
    // Only mails carrying the big.iso piece fail from here on.
    mailResult = [](const Mail& m) { return m.attachment.find("big.iso") == std::string::npos; };
    EXPECT_FALSE(job.sendArchive(piece));
    EXPECT_TRUE(job.sendArchive(archive));
    EXPECT_EQ(config().getRecord("Docs"), 0);
    EXPECT_EQ(config().getRecord("big.iso"), 0);

    mailResult = nullptr;
    EXPECT_TRUE(job.sendArchive(piece));
    EXPECT_EQ(config().getRecord("Docs"), scanned);
    EXPECT_EQ(config().getRecord("big.iso"), scanned);
    EXPECT_EQ(config().getRecord("Photos"), 0);
}

// The subject gains the archive's name without its extension.
TEST_F(SendArchiveTest, SubjectCarriesTheNameWhenAsked) {
    set("directoryNameInSubject", true);
    job.sendArchive(archive);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "[backup] Docs-001");
}

// Each mail reads the account settings afresh, so a change between mails reaches the next one.
TEST_F(SendArchiveTest, AccountSettingsAreReadAgainForEveryMail) {
    job.sendArchive(archive);
    set("gmailUsername", "other");
    writeFile(today() + "/B.rar", "b");
    job.sendArchive(today() + "/B.rar");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].user, "other");
}

// Both a false result and an exception keep the ".rar" and write no record; the wait of 3000
// happens either way. The reason shown is Sender::failure when the mail step set one, else "mail
// not sent".
TEST_F(SendArchiveTest, FailedOrRaisingMailLeavesTheArchiveUnsent) {
    for (bool raise : {false, true}) {
        balloons.clear();
        waits.clear();
        mailResult = [raise](const Mail&) -> bool {
            if (raise) throw std::runtime_error("transport broke");
            Sender::failure = "no connection";
            return false;
        };
        EXPECT_FALSE(job.sendArchive(archive));
        // The balloon says what kind of failure it was, when the mail step knew.
        const std::string why = raise ? "mail not sent" : "no connection";
        EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora", "send Docs-001 beginning"},
                                          Balloon{"Pelmora error", "send failed: " + archive + " (" + why + ")"}));
        EXPECT_THAT(waits, ElementsAre(3000u));
        EXPECT_TRUE(fs::exists(archive));
        EXPECT_EQ(config().getRecord("Docs"), 0);
    }
}

// No mail step at all counts as a failed mail and the archive stays.
TEST_F(SendArchiveTest, MissingMailStepIsAFailedMail) {
    Backup::services.send = nullptr;
    EXPECT_FALSE(job.sendArchive(archive));
    EXPECT_TRUE(fs::exists(archive));
}

// When a folder blocks the rename, sendArchive still returns true, keeps the ".rar", reports the
// error and saves its path in the settings' mailed list. Later calls do not mail it again: they
// retry the rename, and once the way is clear they rename it, report it sent and empty the list.
TEST_F(SendArchiveTest, MailedArchiveThatCannotTakeItsNameIsKeptAsMailedAndNotMailedAgain) {
    writeFile(today() + "/Docs-001.zip/inside", "a folder in the way");
    const std::string told = "Docs-001.rar was mailed but cannot be renamed to Docs-001.zip: Is a directory";
    EXPECT_TRUE(job.sendArchive(archive));
    EXPECT_TRUE(fs::exists(archive));
    // Told at once outside a run, and not as sent.
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora", "send Docs-001 beginning"}, Balloon{"Pelmora error", told}));
    EXPECT_THAT(config().getMailedArchives(), ElementsAre(archive));
    // Saved: a fresh read of the settings file knows it too.
    EXPECT_EQ(pelmora::config::Config(home / "config/Quenlow/Pelmora/Pelmora.config").getMailedArchive(archive),
              config().getMailedArchive(archive));

    balloons.clear();
    EXPECT_TRUE(job.sendArchive(archive));
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora error", told}));

    fs::remove_all(today() + "/Docs-001.zip");
    balloons.clear();
    EXPECT_TRUE(job.sendArchive(archive));
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora", "Docs-001 sent!"}));
    EXPECT_EQ(readFile(today() + "/Docs-001.zip"), "archive bytes");
    EXPECT_THAT(config().getMailedArchives(), ::testing::IsEmpty());
}

// The manifest read for an archive is the ".txt" of the same name in its folder.
class BodyTest : public BackupFixture {
protected:
    std::string archive = home / "day/Docs.rar";
};

// The manifest is appended after the path only while filePathInMessage is set and the ".txt"
// exists.
TEST_F(BodyTest, PathAloneUnlessTheManifestIsAskedForAndThere) {
    writeFile(archive, "zip");
    EXPECT_EQ(job.composeBody(archive), archive + "\r\n");
    set("filePathInMessage", true);
    EXPECT_EQ(job.composeBody(archive), archive + "\r\n");
    writeFile(home / "day/Docs.txt", "file count:\t1\r\n\t/src/a.txt");
    EXPECT_EQ(job.composeBody(archive), archive + "\r\n" + "file count:\t1\r\n\t/src/a.txt");
    set("filePathInMessage", false);
    EXPECT_EQ(job.composeBody(archive), archive + "\r\n");
}

// The invalid byte 0xff becomes U+FFFD (EF BF BD), while the valid two-byte "é" passes unchanged.
TEST_F(BodyTest, ManifestBytesBecomeValidText) {
    set("filePathInMessage", true);
    writeFile(home / "day/Docs.txt", "file count:\t1\r\n\t/src/caf\xc3\xa9-\xff.txt");
    EXPECT_EQ(job.composeBody(archive), archive + "\r\nfile count:\t1\r\n\t/src/caf\xc3\xa9-\xef\xbf\xbd.txt");
}

// A manifest path that is a folder throws rather than yielding a bare body.
TEST_F(BodyTest, UnreadableManifestLeavesTheOperation) {
    set("filePathInMessage", true);
    fs::create_directories(home / "day/Docs.txt");
    EXPECT_THROW(job.composeBody(archive), std::exception);
}

// Three files at the top level and one in "sub", so recursion shows as a fourth file.
class ScanAllTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        source = makeSource("Docs", {{"a.doc", "a"}, {"b.xls", "b"}, {"c.txt", "c"}, {"sub/d.doc", "d"}});
        set("sourceDirectories", source);
    }
    // Flattens the files of every folder the scan returned and sorts them.
    std::vector<std::string> scannedFiles() {
        std::vector<std::string> files;
        for (const auto& info : job.scanAll()) files.insert(files.end(), info.files.begin(), info.files.end());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string source;
};

// Patterns are split at '|' and used as written: "*.doc |*.xls" keeps only "b.xls", since "*.doc "
// with its blank matches nothing. An include of "|" matches nothing at all, while an exclude of
// "|" removes nothing.
TEST_F(ScanAllTest, FiltersSplitAtBarsWithoutTrimming) {
    struct Case {
        const char* include;
        const char* exclude;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"", "", {"a.doc", "b.xls", "c.txt"}},
        {"|", "", {}},
        {"*.doc|*.xls", "", {"a.doc", "b.xls"}},
        {"*.doc |*.xls", "", {"b.xls"}},
        {"*.doc | *.xls", "", {}},
        {"", "*.txt|*.xls", {"a.doc"}},
        {"", "|", {"a.doc", "b.xls", "c.txt"}},
        {"", "", {"a.doc", "b.xls", "c.txt"}},  // an emptied filter applies no pattern again
    };
    for (const Case& c : cases) {
        set("includeFilter", std::string(c.include));
        set("excludeFilter", std::string(c.exclude));
        std::vector<std::string> expected;
        for (const auto& f : c.files) expected.push_back(source + "/" + f);
        EXPECT_EQ(scannedFiles(), expected) << "include '" << c.include << "' exclude '" << c.exclude << "'";
    }
}

// With recursion on, "sub/d.doc" is scanned too, giving four files.
TEST_F(ScanAllTest, RecursionFollowsTheSetting) {
    set("scanSubDirectories", true);
    EXPECT_EQ(scannedFiles().size(), 4u);
}

// A missing folder and one with no files give no entry; an empty source list gives an empty
// result.
TEST_F(ScanAllTest, MissingSourcesAndEmptyResultsAreDropped) {
    std::string empty = makeSource("Empty", {});
    set("sourceDirectories", home / "nowhere" + ";" + empty + ";" + source);
    std::vector<PathScan::FolderInfo> infos = job.scanAll();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].path, source);
    set("sourceDirectories", std::string(""));
    EXPECT_TRUE(job.scanAll().empty());
}

// In differential mode a record in the future makes every file older than it, so the folder drops
// out; the trailing "/" on the source does not change the name read, and "Photos-123" reads the
// "Photos" record.
TEST_F(ScanAllTest, DifferentialModeReadsTheFolderRecord) {
    struct Case {
        const char* folderName;
        const char* key;
    };
    const Case cases[] = {{"Mail.2024", "Mail.2024"}, {"Photos", "Photos"}, {"Photos-123", "Photos"}};
    const std::int64_t future = Ticks::nowUtc() + 3600 * Ticks::perSecond;
    for (const Case& c : cases) {
        std::string folder = makeSource(c.folderName, {{"f.txt", "f"}});
        set("sourceDirectories", folder + "/");
        set("differentialBackup", true);
        EXPECT_EQ(job.scanAll().size(), 1u) << c.folderName;
        config().setRecord(c.key, future);
        EXPECT_TRUE(job.scanAll().empty()) << c.folderName << " should read " << c.key;
        set("differentialBackup", false);
        EXPECT_EQ(job.scanAll().size(), 1u) << "records are read only in differential mode";
        // "Photos" and "Photos-123" share the key "Photos", so the record is cleared before the
        // next case or it would already be in the future.
        config().setRecord(c.key, 0);
    }
}

class ServicesTest : public BackupFixture {};

// showError returns false; with no balloon service, showing a status is silently skipped.
TEST_F(ServicesTest, BalloonsCarryTheirTitles) {
    EXPECT_FALSE(job.showError("bad"));
    job.showStatus("good");
    EXPECT_THAT(balloons, ElementsAre(Balloon{"Pelmora error", "bad"}, Balloon{"Pelmora", "good"}));
    Backup::services.showBalloon = nullptr;
    EXPECT_NO_THROW(job.showStatus("unseen"));
}

// Validity comes from the validate service alone; without that service the settings count as
// invalid.
TEST_F(ServicesTest, ValidationComesFromTheSettingsPage) {
    EXPECT_TRUE(job.validateSettings());
    valid = false;
    EXPECT_FALSE(job.validateSettings());
    Backup::services.validate = nullptr;
    EXPECT_FALSE(job.validateSettings());
}

// Invalid settings still remove the two oldest of twelve day folders, but create no day folder,
// send no mail and show no balloon.
TEST_F(ServicesTest, IncompleteSettingsStillRemoveOldDayFolders) {
    for (int day = 10; day < 22; ++day) fs::create_directories(destination + "/202404" + std::to_string(day));
    std::string source = makeSource("Docs", {{"a.txt", "a"}});
    set("sourceDirectories", source);
    valid = false;
    job.run();
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(fs::exists(today()));
    EXPECT_TRUE(mails.empty());
    EXPECT_TRUE(balloons.empty());
}

// Settings are copied into Sender's static fields; the password " p " arrives trimmed to "p".
TEST_F(ServicesTest, MailSettingsAreCopiedToTheMailStep) {
    set("emailFrom", "a@x");
    set("emailTo", "b@x");
    set("gmailUsername", "u");
    set("gmailPassword", " p ");
    job.loadMailSettings();
    EXPECT_EQ(Sender::mailFrom, "a@x");
    EXPECT_EQ(Sender::mailTo, "b@x");
    EXPECT_EQ(Sender::userName, "u");
    EXPECT_EQ(Sender::password, "p");
}

}  // namespace
}  // namespace backuptest
