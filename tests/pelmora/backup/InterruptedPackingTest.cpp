// A packing cut short at every point of its publication, by a failure raised
// there or by the process ending there, followed by the next run: that run
// mails every file (the set completed, or the folder packed again), never a
// part of a set, and leaves nothing of the interrupted packing behind.
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BackupFixture.h"
#include "pelmora/backup/Publication.h"
#include "pelmora/backup/Zip.h"
#include "platform/ziparchive/ZipArchive.h"
#include "support/RandomBytes.h"

namespace backuptest {
namespace {

using pelmora::backup::Publication;
using platform::ziparchive::ZipArchive;
namespace Zip = pelmora::backup::Zip;

using testsupport::randomBytes;

// Runs body in a child process and waits for it to end; returns its exit
// code, or -1 when it did not end on its own within the deadline.
int inChild(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(3);
        }
        _exit(4);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Cut { Raised, ProcessEnded };

struct Case {
    const char* what;
    bool wholeRun;  // the packing of a whole run, or volumes and pieces with a small limit
};

class InterruptedPackingTest : public BackupFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        ZipArchive::setThreadCount(1);  // the points come in one order
        // Volumes of two members and a file cut in three, at a limit of 4000.
        files = {{"big.bin", randomBytes(9000, 1)}};
        for (int i = 0; i < 4; ++i) files.push_back({"m" + std::to_string(i), randomBytes(1500, 10 + i)});
        files.push_back({"sub/note.txt", "a note"});
        docs = makeSource("Docs", files);
        set("sourceDirectories", docs);
        set("scanSubDirectories", true);
        set("differentialBackup", true);
    }
    void TearDown() override {
        Publication::checkpoint = nullptr;
        ZipArchive::setThreadCount(0);
        BackupFixture::TearDown();
    }

    // The packing that is cut short.
    void packing() {
        if (GetParam().wholeRun) return job.run();
        ZipArchive built;
        for (const auto& [rel, content] : files) built.add(docs + "/" + rel, content);
        fs::create_directories(today());
        Zip::packVolumes(today() + "/Docs.rar", built, 0, 4000);
    }

    // What the mailed archives restore, by member name: volumes and whole
    // archives their members, piece sets (in number order) their cut file.
    // A member found twice is a failure.
    std::map<std::string, std::string> mailedContents() {
        std::map<std::string, std::string> out;
        std::map<std::string, std::map<std::string, std::string>> pieces;  // member -> mailed name -> data
        for (const Mail& m : mails) {
            const std::string mailed = m.attachment.substr(0, m.attachment.size() - 4) + ".zip";
            ZipArchive opened = ZipArchive::open(readFile(mailed), mailed);
            for (const auto& [name, entry] : opened.members()) {
                if (!opened.comment().empty())
                    pieces[name][mailed] = opened.expand(name);
                else
                    EXPECT_TRUE(out.emplace(name, opened.expand(name)).second) << name << " mailed twice";
            }
        }
        for (const auto& [name, parts] : pieces) {
            std::string joined;
            for (const auto& [mailed, data] : parts) joined += data;  // names sort by number
            EXPECT_TRUE(out.emplace(name, joined).second) << name << " mailed twice";
        }
        return out;
    }

    std::map<std::string, std::string> expected() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, content] : files) out[docs + "/" + rel] = content;
        return out;
    }

    std::vector<std::pair<std::string, std::string>> files;
    std::string docs;
};

TEST_P(InterruptedPackingTest, NextRunMailsEveryFileAndLeavesNothingBehind) {
    // Every point the packing passes, counted on an uninterrupted packing.
    std::vector<Publication::Stage> points;
    Publication::checkpoint = [&](Publication::Stage stage, const std::string&) { points.push_back(stage); };
    packing();
    Publication::checkpoint = nullptr;
    ASSERT_GT(points.size(), 4u);
    EXPECT_EQ(points.front(), Publication::Stage::Staged);
    EXPECT_EQ(points.back(), Publication::Stage::Published);

    for (Cut cut : {Cut::Raised, Cut::ProcessEnded}) {
        for (std::size_t at = 0; at < points.size(); ++at) {
            const std::string label = std::string(cut == Cut::Raised ? "raised" : "process ended") + " at point " +
                                      std::to_string(at) + " of " + std::to_string(points.size());
            SCOPED_TRACE(label);
            fs::remove_all(destination);
            config().setRecord("Docs", 0);
            mails.clear();
            std::size_t reached = 0;
            if (cut == Cut::Raised) {
                Publication::checkpoint = [&](Publication::Stage, const std::string&) {
                    if (reached++ == at) throw std::runtime_error("injected failure");
                };
                if (GetParam().wholeRun) {
                    // The run names the folder it could not pack and goes on.
                    balloons.clear();
                    packing();
                    EXPECT_THAT(messages(), ::testing::Contains(docs + " was not backed up: injected failure"));
                } else {
                    EXPECT_THROW(packing(), std::runtime_error);
                }
            } else {
                Publication::checkpoint = [&](Publication::Stage, const std::string&) {
                    if (reached++ == at) _exit(0);
                };
                EXPECT_EQ(inChild([&] { packing(); }), 0);
            }
            Publication::checkpoint = nullptr;
            // Whatever the mails of a killed run were, the next run's mails
            // hold every file once; a run that met a failure goes on, and its
            // mails and the next run's hold every file once.
            if (cut == Cut::ProcessEnded || !GetParam().wholeRun) mails.clear();
            job.run();
            EXPECT_TRUE(mailedContents() == expected()) << ::testing::PrintToString(namesIn(today()));
            for (const std::string& name : namesIn(today()))
                EXPECT_FALSE(name.ends_with(".rar")) << name << " left unsent";
            for (const std::string& name : hiddenIn(today()))
                EXPECT_EQ(name.rfind(".pelmora-set-", 0), 0u) << name << " left behind";
            EXPECT_NE(config().getRecord("Docs"), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packings, InterruptedPackingTest,
                         ::testing::Values(Case{"volumes and pieces", false}, Case{"whole run", true}),
                         [](const auto& info) { return info.param.wholeRun ? "WholeRun" : "VolumesAndPieces"; });

class LeftoverTest : public BackupFixture {};

// A dead process's identity: a child that ended at once.
pid_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST_F(LeftoverTest, WhatAnEndedWriterLeftIsClearedAndItsFolderPackedAgain) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string photos = makeSource("Photos", {{"p.jpg", "picture"}});
    set("sourceDirectories", docs + ";" + photos);
    fs::create_directories(today());
    const std::string dead = std::to_string(deadPid());
    // Photos was packed and published; Docs's packing ended while staged,
    // and a write of some file was cut short.
    writeFile(today() + "/Photos.rar", "published");
    writeFile(today() + "/Photos.txt", "file count:\t0");
    const std::string staging = today() + "/.pelmora-staging-00000000000000000001-" + dead + "-0";
    writeFile(staging + "/key", "Docs");
    writeFile(staging + "/0.rar", "half");
    const std::string temp = today() + "/.Docs.rar." + dead + "-7";
    writeFile(temp, "cut short");
    const std::string alive = today() + "/.Other.rar." + std::to_string(getpid()) + "-7";
    writeFile(alive, "being written by this process");

    job.run();
    std::vector<std::string> attachments;
    for (const Mail& m : mails) attachments.push_back(m.attachment);
    EXPECT_EQ(attachments, (std::vector<std::string>{today() + "/Docs.rar", today() + "/Photos.rar"}));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(alive));
}

// The ticks of a staging folder's name, as its maker writes them.
std::string idTicks(std::int64_t utcTicks) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%020lld", static_cast<long long>(utcTicks));
    return buf;
}

// Another copy of the program packing into the same day folder: its staging
// folder, sealed or not yet, is its own to finish or clear.
TEST_F(LeftoverTest, AStagingFolderOfALiveProcessIsLeftAlone) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    set("sourceDirectories", docs);
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "not sealed");
        fs::remove_all(today());
        fs::create_directories(today());
        mails.clear();
        const pid_t owner = fork();  // alive until the test ends it
        if (owner == 0) {
            for (;;) pause();
        }
        ASSERT_GT(owner, 0);
        const std::string id = idTicks(Ticks::nowUtc()) + "-" + std::to_string(owner) + "-0";
        const std::string staging = today() + "/.pelmora-staging-" + id;
        writeFile(staging + "/key", "Other");
        writeFile(staging + "/0.rar", "half");
        if (sealed) {  // its set file: key, scan moment, staging folder, then staged, final and owner
            std::string text = "pelmora set 1\n";
            for (const std::string& field : {std::string("Other"), std::string("0"), ".pelmora-staging-" + id,
                                             std::string("0.rar"), std::string("Other.rar"),
                                             std::string("folder:/elsewhere/Other")})
                text += field + '\0';
            writeFile(today() + "/.pelmora-set-" + id, text);
        }

        job.run();
        const bool keyKept = fs::exists(staging + "/key"), archiveKept = fs::exists(staging + "/0.rar");
        const bool moved = fs::exists(today() + "/Other.rar");
        kill(owner, SIGKILL);
        waitpid(owner, nullptr, 0);
        EXPECT_TRUE(keyKept);
        EXPECT_TRUE(archiveKept);
        EXPECT_FALSE(moved);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].attachment, today() + "/Docs.rar");

        // Once its owner has ended, the next run clears or completes it.
        job.run();
        EXPECT_FALSE(fs::exists(staging));
        if (sealed) {
            EXPECT_TRUE(fs::exists(today() + "/Other.rar") || fs::exists(today() + "/Other.zip"));
        }
    }
}

TEST_F(LeftoverTest, WhatAnEndedPackingLeftInAnEarlierDayFolderIsCleared) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    set("sourceDirectories", docs);
    const std::string earlier = destination + "/20000101";
    const std::string dead = std::to_string(deadPid());
    const std::string staging = earlier + "/.pelmora-staging-00000000000000000001-" + dead + "-0";
    writeFile(staging + "/key", "Docs");
    writeFile(staging + "/0.rar", "half");
    const std::string temp = earlier + "/.Docs.rar." + dead + "-7";
    writeFile(temp, "cut short");
    const std::string spool = earlier + "/.pelmora-spool-a1B2c3";
    writeFile(spool, "compressed data");
    writeFile(earlier + "/Docs.zip", "mailed that day");

    job.run();
    EXPECT_EQ(mailedNames(), std::vector<std::string>{"Docs"});
    for (const std::string& gone : {staging, temp, spool}) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_EQ(readFile(earlier + "/Docs.zip"), "mailed that day");
}

TEST_F(LeftoverTest, WhatWasLeftUnderAProcessIdNowHeldByAnotherProgramIsCleared) {
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string photos = makeSource("Photos", {{"p.jpg", "picture"}});
    set("sourceDirectories", docs + ";" + photos);
    fs::create_directories(today());
    writeFile(today() + "/Photos.rar", "published");
    writeFile(today() + "/Photos.txt", "file count:\t0");
    // A program started now holds the id of the packer that ended an hour ago.
    const pid_t other = fork();
    if (other == 0) {
        ::sleep(60);
        _exit(0);
    }
    ASSERT_GT(other, 0);
    const std::int64_t hourAgo = Ticks::nowUtc() - 3600 * Ticks::perSecond;
    const std::string reused = today() + "/.pelmora-staging-" + idTicks(hourAgo) + "-" + std::to_string(other) + "-0";
    writeFile(reused + "/key", "Docs");
    const std::string temp = today() + "/.Docs.rar." + std::to_string(other) + "-7";
    writeFile(temp, "cut short");
    setMtime(temp, hourAgo);
    // The process that started this test was there before: its packing may
    // still be under way.
    const std::string running =
        today() + "/.pelmora-staging-" + idTicks(Ticks::nowUtc()) + "-" + std::to_string(getppid()) + "-0";
    writeFile(running + "/key", "Other");

    job.run();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(mailedNames(), (std::vector<std::string>{"Docs", "Photos"}));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(running));
}

}  // namespace
}  // namespace backuptest
