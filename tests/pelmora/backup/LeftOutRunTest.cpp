// Whole runs over the folders A, B and C where something of B cannot be
// backed up: a file its user cannot read, entries the scan cannot read, a
// packing that fails or is killed. The rest is packed and mailed, the user is
// told what was left out, and what failed is packed again by the next run.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BackupFixture.h"
#include "pelmora/backup/Publication.h"
#include "support/FileCalls.h"
#include "support/OrdinaryUser.h"

namespace backuptest {
namespace {

using pelmora::backup::Publication;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LeftOutRunTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        a = makeSource("A", {{"a.txt", "alpha"}});
        b = makeSource("B", {{"b1.txt", "one"}, {"b2.txt", "two"}, {"secret.txt", "locked away"}});
        c = makeSource("C", {{"c.txt", "gamma"}});
        set("sourceDirectories", a + ";" + b + ";" + c);
    }
    void TearDown() override {
        Publication::checkpoint = nullptr;
        BackupFixture::TearDown();
    }
    std::vector<std::string> mailedFiles() const {
        std::vector<std::string> out;
        for (const Mail& m : mails) out.push_back(fs::path(m.attachment).filename().string());
        return out;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const Balloon& x : balloons)
            if (x.title == "Pelmora error") out.push_back(x.message);
        return out;
    }
    std::string a, b, c;
};

std::int64_t changedAt(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return std::max(Ticks::fromTimespec(st.st_mtim), Ticks::fromTimespec(st.st_ctim));
}

TEST_F(LeftOutRunTest, WhatAnOrdinaryUserCannotReadLeavesOnlyItselfOutAndIsNamed) {
    set("differentialBackup", true);
    set("scanSubDirectories", true);
    // In B a file its user cannot read; in C a folder it cannot list and a pipe.
    writeFile(c + "/closed/inside.txt", "never seen");
    ASSERT_EQ(::mkfifo((c + "/pipe").c_str(), 0644), 0);
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(home.str()));
    fs::permissions(b + "/secret.txt", fs::perms::none);
    fs::permissions(c + "/closed", fs::perms::none);

    // The run as that user (root reads everything), its findings on output.
    auto r = testsupport::runAsOrdinaryUser([&] {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        job.run();
        for (const std::string& f : mailedFiles()) std::printf("mailed %s\n", f.c_str());
        for (const Balloon& x : balloons) std::printf("balloon %s: %s\n", x.title.c_str(), x.message.c_str());
        for (const char* key : {"A", "B", "C"})
            std::printf("record %s %lld\n", key, static_cast<long long>(config().getRecord(key)));
        std::printf("done %d\n", job.isTodayDone() ? 1 : 0);
        return 0;
    });
    ASSERT_TRUE(r.ran) << r.reason;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_THAT(out, HasSubstr("mailed A.rar\nmailed B.rar\nmailed C.rar\n"));
    EXPECT_EQ(readFile(today() + "/B.txt"), "file count:\t2\r\n\t" + b + "/b1.txt\r\n\t" + b + "/b2.txt");
    EXPECT_EQ(readFile(today() + "/C.txt"), "file count:\t1\r\n\t" + c + "/c.txt");
    // One balloon for the run, the count and the first; one line each.
    EXPECT_THAT(out, HasSubstr("balloon Pelmora error: 3 files or folders were not backed up, the first: neither a file "
                               "nor a folder: " + c + "/pipe\n"));
    EXPECT_THAT(out, HasSubstr("Pelmora: not backed up: cannot read " + b + "/secret.txt: Permission denied\n"));
    EXPECT_THAT(out, HasSubstr("Pelmora: not backed up: cannot list " + c + "/closed: Permission denied\n"));
    EXPECT_THAT(out, HasSubstr("Pelmora: not backed up: neither a file nor a folder: " + c + "/pipe\n"));
    EXPECT_THAT(out, HasSubstr("done 1\n"));
    // Records never pass what was left out: B's stops when its file last
    // changed, C's stays where it was (none), A's is its scan.
    auto recordOf = [&](const std::string& key) {
        const std::size_t at = out.find("record " + key + " ");
        return at == std::string::npos ? -2 : std::stoll(out.substr(at + 9));
    };
    EXPECT_LE(recordOf("B"), changedAt(b + "/secret.txt"));
    EXPECT_GT(recordOf("B"), 0);
    EXPECT_EQ(recordOf("C"), Ticks::unixEpoch);
    EXPECT_GT(recordOf("A"), changedAt(a + "/a.txt"));
}

TEST_F(LeftOutRunTest, LinksThatLeadNowhereAreNamedAndTheRestOfTheFolderGoesOut) {
    set("scanSubDirectories", true);
    writeFile(b + "/sub/deep.txt", "deep");
    ASSERT_EQ(::symlink("loop", (b + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (b + "/nowhere").c_str()), 0);
    job.run();
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "B.rar", "C.rar"));
    EXPECT_EQ(readFile(today() + "/B.txt"), "file count:\t4\r\n\t" + b + "/b1.txt\r\n\t" + b + "/b2.txt\r\n\t" + b +
                                                "/secret.txt\r\n\t" + b + "/sub/deep.txt");
    EXPECT_THAT(errors(), ElementsAre("2 files or folders were not backed up, the first: a link that "
                                      "loops: " + b + "/loop"));
}

TEST_F(LeftOutRunTest, WhatTheUsersOwnFiltersLeaveOutIsNotReported) {
    // A pipe, a socket and a link to nothing in B, all excluded by the user.
    ASSERT_EQ(::mkfifo((b + "/pipe").c_str(), 0600), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = b + "/sock";
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_EQ(::symlink("nowhere", (b + "/gone").c_str()), 0);
    set("excludeFilter", "*/pipe|*/sock|*/gone");
    testing::internal::CaptureStderr();
    job.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "B.rar", "C.rar"));
    EXPECT_THAT(errors(), ::testing::IsEmpty());
    EXPECT_THAT(log, ::testing::Not(HasSubstr("not backed up"))) << log;
    EXPECT_TRUE(job.isTodayDone());
}

TEST_F(LeftOutRunTest, ArchivesOfAPartialScanCarryTheScanMomentInFullMode) {
    // One file of C cannot be read when the scan looks at it.
    writeFile(c + "/locked.txt", "locked");
    const std::int64_t before = Ticks::nowUtc();
    {
        testsupport::FileCallLog calls;
        calls.failStats([&](const std::string& path) { return path == c + "/locked.txt"; }, EACCES);
        job.run();
    }
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "B.rar", "C.rar"));
    EXPECT_THAT(errors(), ElementsAre("not backed up: cannot read " + c + "/locked.txt: Permission denied"));
    for (const char* name : {"A.zip", "C.zip", "C.txt"}) {
        SCOPED_TRACE(name);
        struct stat st{};
        ASSERT_EQ(::stat((today() + "/" + name).c_str(), &st), 0);
        EXPECT_GE(Ticks::fromTimespec(st.st_mtim), before);
        EXPECT_LE(Ticks::fromTimespec(st.st_mtim), Ticks::nowUtc());
    }
    // The record never passes what the scan could not read.
    EXPECT_LE(config().getRecord("C"), changedAt(c + "/locked.txt"));
    EXPECT_GT(config().getRecord("A"), changedAt(a + "/a.txt"));
}

TEST_F(LeftOutRunTest, FolderWhosePackingFailsIsNamedTheOthersGoOutAndTheNextRunPacksIt) {
    // B's packing fails when its archive is written (a full disk, say).
    int published = 0;
    bool failed = false;
    Publication::checkpoint = [&](Publication::Stage stage, const std::string&) {
        if (stage == Publication::Stage::Published) ++published;
        if (stage == Publication::Stage::Staged && published == 1 && !failed) {
            failed = true;
            throw std::runtime_error("No space left on device");
        }
    };
    job.run();
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "C.rar"));
    EXPECT_THAT(errors(), ElementsAre(b + " was not backed up: No space left on device"));
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", b + " was not backed up: No space left on device"}))
        << "the run's last word";
    EXPECT_FALSE(job.isTodayDone());  // the daily timer's next tick runs again

    Publication::checkpoint = nullptr;
    mails.clear();
    balloons.clear();
    job.run();
    EXPECT_THAT(mailedFiles(), ElementsAre("B.rar"));
    EXPECT_THAT(errors(), ::testing::IsEmpty());
    EXPECT_TRUE(job.isTodayDone());
    EXPECT_THAT(namesIn(today()), ElementsAre("A.txt", "A.zip", "B.txt", "B.zip", "C.txt", "C.zip"));
    EXPECT_THAT(hiddenIn(today()), ::testing::Each(::testing::StartsWith(".pelmora-set-")));
}

TEST_F(LeftOutRunTest, RunKilledBeforeAFolderIsStagedLeavesItAndTheRestToTheNextRun) {
    // A is packed; the program ends while B's files are compressed: before
    // anything of B is staged, and before A is mailed.
    pid_t pid = ::fork();
    if (pid == 0) {
        duringOffload(6, Hook::WhileWorking, [] { _exit(0); });  // collect, 3 scans, A, B
        job.run();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(namesIn(today()), ElementsAre("A.rar", "A.txt"));
    EXPECT_FALSE(job.isTodayDone());

    job.run();
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "B.rar", "C.rar"));
    EXPECT_EQ(readFile(today() + "/B.txt"),
              "file count:\t3\r\n\t" + b + "/b1.txt\r\n\t" + b + "/b2.txt\r\n\t" + b + "/secret.txt");
    EXPECT_TRUE(job.isTodayDone());
}

// What was left out is the run's last word, the balloon that stays: also when
// every mail went, and said with the mails' own outcome when one failed.
struct GoneCase {
    const char* name;
    std::vector<std::string> gone;  // of A, B, C
    bool cMailFails;
    std::string lastWord;  // $A, $B and $C stand for the folders' paths
    std::vector<std::string> mailed;
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }

class GoneSourceRunTest : public LeftOutRunTest, public ::testing::WithParamInterface<GoneCase> {
protected:
    std::string expand(std::string text) const {
        for (const auto& [mark, path] : {std::pair{"$A", a}, std::pair{"$B", b}, std::pair{"$C", c}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, path);
        return text;
    }
};

TEST_P(GoneSourceRunTest, TheLastBalloonSaysWhatWasLeftOut) {
    const GoneCase& param = GetParam();
    // An unplugged disk: the folder is configured but not there.
    for (const std::string& name : param.gone) fs::remove_all(name == "A" ? a : name == "B" ? b : c);
    if (param.cMailFails)
        mailResult = [](const Mail& m) {
            if (!m.attachment.ends_with("/C.rar")) return true;
            Sender::failure = "login refused";
            return false;
        };
    testing::internal::CaptureStderr();
    job.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(mailedFiles(), ::testing::ElementsAreArray(param.mailed));
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", expand(param.lastWord)}));
    EXPECT_THAT(messages(), ::testing::Not(::testing::Contains("sent finished")));
    EXPECT_THAT(messages(), ::testing::Not(::testing::Contains("compress failed")));
    for (const std::string& name : param.gone)
        EXPECT_THAT(log, HasSubstr("Pelmora: not backed up: the source folder " + expand("$" + name) + " does not exist\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoneSourceRunTest,
    ::testing::Values(
        GoneCase{"OneGoneEveryMailWent", {"B"}, false, "not backed up: the source folder $B does not exist",
                 {"A.rar", "C.rar"}},
        GoneCase{"TwoGoneEveryMailWent", {"A", "B"}, false,
                 "2 files or folders were not backed up, the first: the source folder $A does not exist", {"C.rar"}},
        GoneCase{"OneGoneAndAMailFailed", {"B"}, true,
                 "1 archive waits for the next run: login refused; not backed up: the source folder $B does not exist",
                 {"A.rar", "C.rar"}},
        // Nothing was packed: what was left out says why.
        GoneCase{"AllGone", {"A", "B", "C"}, false,
                 "3 files or folders were not backed up, the first: the source folder $A does not exist", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeftOutRunTest, NothingLeftOutEndsWithSentFinishedAlone) {
    job.run();
    EXPECT_THAT(mailedFiles(), ElementsAre("A.rar", "B.rar", "C.rar"));
    EXPECT_THAT(errors(), ::testing::IsEmpty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora", "sent finished"}));
}

TEST_F(LeftOutRunTest, WhatARunInsideAMailWaitLeftOutIsToldByTheOuterRun) {
    // The run inside the wait packs again (nothing is left unsent then),
    // finds C gone, and ends at the busy sending loop without a word.
    set("sourceDirectories", a);
    bool nested = false;
    onWait = [&](std::uint32_t ms) {
        if (ms != 3000 || nested) return;
        nested = true;
        set("sourceDirectories", a + ";" + c);
        fs::remove_all(c);
        const std::size_t before = balloons.size();
        job.run();
        EXPECT_EQ(balloons.size(), before);
    };
    job.run();
    ASSERT_TRUE(nested);
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "not backed up: the source folder " + c + " does not exist"}));
}

}  // namespace
}  // namespace backuptest
