// A destination that others can write is refused, with a balloon that says
// what to do; day folders and everything a packing writes are the user's
// alone, whatever the umask.
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "BackupFixture.h"
#include "pelmora/backup/Destination.h"
#include "pelmora/backup/Publication.h"
#include "pelmora/backup/Zip.h"
#include "support/OrdinaryUser.h"
#include "support/RandomBytes.h"

namespace backuptest {
namespace {

namespace Destination = pelmora::backup::Destination;
namespace Zip = pelmora::backup::Zip;
using pelmora::backup::Publication;

mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string octal(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode));
    return buf;
}

class DestinationTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        docs = makeSource("Docs", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
        set("sourceDirectories", docs);
    }
    void TearDown() override {
        Destination::withoutOwners = saved_;
        BackupFixture::TearDown();
    }
    void asIfOnFat() {
        Destination::withoutOwners = [](const std::string&) { return true; };
    }

    std::string docs;

private:
    std::function<bool(const std::string&)> saved_ = Destination::withoutOwners;
};

struct Case {
    const char* name;
    // Makes the destination (and perhaps today's folder) as the case has it;
    // spare: a folder it may use.
    std::function<void(const std::string& spare, const std::string& destination, const std::string& day)> make;
    bool needsRoot;
    bool onFat;
    const char* refusedWith;  // nullptr: the run goes on
};

void folder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void giveAway(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), testsupport::ordinaryUid, testsupport::ordinaryGid), 0) << path;
}

TEST_F(DestinationTest, DestinationOrDayFolderOthersCanWriteIsRefusedWithABalloon) {
    const std::vector<Case> cases = {
        {"destination writable by all", [](auto&, auto& d, auto&) { folder(d, 0777); }, false, false,
         "can be written by other users: make it yours alone (chmod go-w '"},
        {"destination writable by its group", [](auto&, auto& d, auto&) { folder(d, 0770); }, false, false,
         "can be written by other users"},
        {"destination of another user", [](auto&, auto& d, auto&) { folder(d, 0755), giveAway(d); }, true, false,
         "belongs to another user (uid 65534): choose a folder of your own"},
        {"day folder writable by all", [](auto&, auto& d, auto& day) { folder(d, 0700), folder(day, 0777); }, false, false,
         "the day folder "},
        {"day folder of another user", [](auto&, auto& d, auto& day) { folder(d, 0700), folder(day, 0700), giveAway(day); },
         true, false, "belongs to another user (uid 65534): remove it, or choose another destination"},
        {"day folder that is a link",
         [](auto& spare, auto& d, auto& day) {
             folder(d, 0700);
             folder(spare, 0700);
             fs::create_directory_symlink(spare, day);
         },
         false, false, "is a link: remove it"},
        {"FAT mount writable by all",
         [](auto&, auto& d, auto&) { folder(d, 0777); }, false, true,
         "mount it for you alone (the options uid= your user and umask=077"},
        // Others may add entries to a sticky folder but not touch the user's.
        {"sticky destination writable by all", [](auto&, auto& d, auto&) { folder(d, 01777); }, false, false, nullptr},
        {"earlier version's day folder", [](auto&, auto& d, auto& day) { folder(d, 0755), folder(day, 0755); }, false,
         false, nullptr},
        {"FAT mount for the user alone",
         [](auto&, auto& d, auto& day) { folder(d, 0755), folder(day, 0755); }, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
        destination = home / ("dest-" + std::to_string(&c - cases.data()));
        set("destinationDirectory", destination);
        const std::string day = today();
        if (c.onFat) asIfOnFat();
        c.make(home / ("spare-" + std::to_string(&c - cases.data())), destination, day);
        const mode_t dayBefore = fs::exists(day) ? modeOf(day) : 0;
        balloons.clear();
        mails.clear();
        job.run();
        if (c.refusedWith) {
            ASSERT_EQ(balloons.size(), 1u) << ::testing::PrintToString(balloons);
            EXPECT_EQ(balloons[0].title, "Pelmora error");
            EXPECT_EQ(balloons[0].message.rfind("not backed up: ", 0), 0u) << balloons[0].message;
            EXPECT_NE(balloons[0].message.find(c.refusedWith), std::string::npos) << balloons[0].message;
            EXPECT_TRUE(mails.empty());
            EXPECT_TRUE(!fs::exists(day) || namesIn(day).empty()) << ::testing::PrintToString(namesIn(day));
            EXPECT_FALSE(job.isTodayDone());
        } else {
            EXPECT_EQ(mailedNames(), std::vector<std::string>{"Docs"}) << ::testing::PrintToString(balloons);
            EXPECT_EQ(messages().back(), "sent finished");
            EXPECT_TRUE(job.isTodayDone());
            // Tightened where the mode is the user's to set; on FAT the mount's.
            if (c.name == std::string("FAT mount for the user alone"))
                EXPECT_EQ(octal(modeOf(day)), octal(dayBefore));
            else
                EXPECT_EQ(octal(modeOf(day)), "0700");
        }
        std::error_code ec;
        if (fs::is_symlink(day)) fs::remove(day, ec);
        Destination::withoutOwners = nullptr;
    }
}

// An earlier version's day folder (0755) holding an unsent archive with no
// set file, readable by all: still the user's own, so it is mailed, and the
// folder becomes the user's alone.
TEST_F(DestinationTest, EarlierVersionsUnsentArchiveIsStillMailed) {
    const std::string day = today();
    folder(destination, 0755);
    folder(day, 0755);
    writeFile(day + "/Old.rar", "an archive from before");
    writeFile(day + "/Old.txt", "file count:\t0");
    ASSERT_EQ(::chmod((day + "/Old.rar").c_str(), 0644), 0);
    job.run();
    EXPECT_EQ(mailedNames(), std::vector<std::string>{"Old"});
    EXPECT_EQ(messages().back(), "sent finished");
    EXPECT_EQ(octal(modeOf(day)), "0700");
    EXPECT_TRUE(fs::exists(day + "/Old.zip"));
}

// What a packing writes is the user's alone however open the umask: the
// destination and day folders it makes, its staging folder, archives,
// volumes, pieces, manifests, set files and the pending list.
TEST_F(DestinationTest, EverythingAPackingWritesIsTheUsersAloneWhateverTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE("umask " + octal(mask));
        const std::string top = home / ("dest-" + octal(mask));
        destination = top + "/made/by/the/program";
        set("destinationDirectory", destination);
        mails.clear();
        const mode_t savedMask = ::umask(mask);
        std::map<std::string, mode_t> seen;  // path -> mode, as each appeared
        auto look = [&](const std::string& path) {
            struct stat st{};
            if (::lstat(path.c_str(), &st) == 0) seen[path] = st.st_mode;
        };
        Publication::checkpoint = [&](Publication::Stage, const std::string& path) {
            look(path);
            look(fs::path(path).parent_path());
            look(today() + "/.pelmora-pending");
        };
        job.run();
        // Volumes and pieces: a big random file under a small limit.
        const std::string big = home / ("big-" + octal(mask)), noise = home / ("noise-" + octal(mask));
        writeFile(big, std::string(4096, 'x'));
        writeFile(noise, testsupport::randomBytes(60000, 7));
        Zip::pack(today() + "/Big.rar", {big, noise, docs + "/a.txt"}, Zip::Origin{"Big", "/big", Ticks::nowUtc(), 0, ""},
                  20000);
        Publication::checkpoint = nullptr;
        ::umask(savedMask);

        EXPECT_EQ(mailedNames(), std::vector<std::string>{"Docs"});
        for (const auto& e : fs::recursive_directory_iterator(top)) look(e.path().string());
        look(top);
        std::set<std::string> kinds;
        for (const auto& [path, mode] : seen) {
            SCOPED_TRACE(path);
            if (path.size() < top.size()) continue;  // the test's own folders above it
            EXPECT_EQ(octal(mode & 07777), S_ISDIR(mode) ? "0700" : "0600");
            const std::string name = fs::path(path).filename().string();
            kinds.insert(name.rfind(".pelmora-", 0) == 0 ? name.substr(0, name.find('-', 9)) : fs::path(name).extension().string());
        }
        // Each kind was seen, so the modes above cover them all.
        for (const char* kind : {".pelmora-staging", ".pelmora-set", ".pelmora-pending", ".rar", ".zip", ".txt"})
            EXPECT_TRUE(kinds.count(kind)) << kind << " in " << ::testing::PrintToString(kinds);
        EXPECT_TRUE(fs::exists(today() + "/noise-" + octal(mask) + "-000.rar")) << ::testing::PrintToString(namesIn(today()));
        EXPECT_TRUE(fs::exists(today() + "/Big-000.rar")) << ::testing::PrintToString(namesIn(today()));
    }
}

}  // namespace
}  // namespace backuptest
