// What a differential run takes after the backup's view of a folder changed:
// a folder or file moved or linked in, sub-folders switched on, a filter
// widened, another folder under an old folder's name. Each case is a run,
// a change, a run that must take what is new to the backup, and a run that
// finds nothing more.
#include <unistd.h>

#include "BackupFixture.h"
#include "platform/ziparchive/ZipArchive.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using platform::ziparchive::ZipArchive;

class DifferentialScopeTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        docs = makeSource("Docs", {{"a.txt", "alpha"}, {"r.pdf", "report"}, {"sub/inner.txt", "inner"}});
        // Outside every source folder, all dated a month ago.
        for (const char* rel : {"projX/p.txt", "projX/deep/q.txt", "old.txt"}) {
            writeFile(elsewhere + "/" + rel, rel);
            setMtime(elsewhere + "/" + rel, Ticks::nowUtc() - 30 * 86400 * Ticks::perSecond);
        }
        set("sourceDirectories", docs);
        set("differentialBackup", true);
        set("scanSubDirectories", true);
        // The members of every archive as it is mailed.
        mailResult = [this](const Mail& m) {
            const ZipArchive archive = ZipArchive::openFile(m.attachment);
            for (const auto& entry : archive.members()) mailed.push_back(entry.first);
            return true;
        };
    }

public:
    // One run; the members it mailed, sorted.
    std::vector<std::string> run() {
        mailed.clear();
        balloons.clear();
        job.run();
        std::sort(mailed.begin(), mailed.end());
        return mailed;
    }

    std::string at(const std::string& rel) const { return home / rel; }
    void setFor(const std::string& key, const std::string& value) { set(key, value); }
    void setFor(const std::string& key, const char* value) { set(key, std::string(value)); }
    void setFor(const std::string& key, bool value) { set(key, value); }
    // A folder of two files, one in a sub-folder, dated an hour ago.
    std::string folder(const std::string& rel) {
        const std::string path = home / rel;
        for (const char* name : {"a.txt", "sub/b.txt"}) {
            writeFile(path + "/" + name, name);
            setMtime(path + "/" + name, Ticks::nowUtc() - 3600 * Ticks::perSecond);
        }
        return path;
    }
    pelmora::config::Config& settings() { return config(); }

    std::string docs;
    const std::string elsewhere = home / "elsewhere";
    std::vector<std::string> mailed;
};

struct Case {
    const char* name;
    std::function<void(DifferentialScopeTest&)> before;  // settings of the first run
    std::function<void(DifferentialScopeTest&)> change;  // between the runs
    std::function<std::vector<std::string>(DifferentialScopeTest&)> taken;  // by the second run
};

class ScopeCases : public DifferentialScopeTest, public ::testing::WithParamInterface<Case> {};

std::vector<std::string> under(const std::string& folder, std::vector<std::string> rels) {
    for (std::string& rel : rels) rel = folder + "/" + rel;
    std::sort(rels.begin(), rels.end());
    return rels;
}

const Case cases[] = {
    {"FolderMovedIn", nullptr,
     [](auto& t) { fs::rename(t.elsewhere + "/projX", t.docs + "/projX"); },
     [](auto& t) { return under(t.docs, {"projX/p.txt", "projX/deep/q.txt"}); }},
    {"FolderRenamedInside", nullptr,
     [](auto& t) { fs::rename(t.docs + "/sub", t.docs + "/renamed"); },
     [](auto& t) { return under(t.docs, {"renamed/inner.txt"}); }},
    // Right after the run: the record is never dated after the arrival.
    {"FileMovedIn", nullptr,
     [](auto& t) { fs::rename(t.elsewhere + "/old.txt", t.docs + "/old.txt"); },
     [](auto& t) { return under(t.docs, {"old.txt"}); }},
    {"FolderAndFileLinkedIn", nullptr,
     [](auto& t) {
         ASSERT_EQ(::symlink((t.elsewhere + "/projX").c_str(), (t.docs + "/linked").c_str()), 0);
         ASSERT_EQ(::symlink((t.elsewhere + "/old.txt").c_str(), (t.docs + "/old-link.txt").c_str()), 0);
     },
     [](auto& t) { return under(t.docs, {"linked/deep/q.txt", "linked/p.txt", "old-link.txt"}); }},
    {"SubFoldersSwitchedOn", [](auto& t) { t.setFor("scanSubDirectories", false); },
     [](auto& t) { t.setFor("scanSubDirectories", true); },
     [](auto& t) { return under(t.docs, {"a.txt", "r.pdf", "sub/inner.txt"}); }},
    {"ExcludeFilterRemoved", [](auto& t) { t.setFor("excludeFilter", "*.pdf"); },
     [](auto& t) { t.setFor("excludeFilter", ""); },
     [](auto& t) { return under(t.docs, {"a.txt", "r.pdf", "sub/inner.txt"}); }},
    {"IncludeFilterWidened", [](auto& t) { t.setFor("includeFilter", "*.txt"); },
     [](auto& t) { t.setFor("includeFilter", "*.txt|*.pdf"); },
     [](auto& t) { return under(t.docs, {"a.txt", "r.pdf", "sub/inner.txt"}); }},
    // A new folder under an old folder's last name starts from nothing.
    {"FolderReplacedInTheList",
     [](auto& t) {
         t.folder("new/Docs");  // there all along, only not in the list
         t.setFor("sourceDirectories", t.folder("old/Docs"));
     },
     [](auto& t) { t.setFor("sourceDirectories", t.at("new/Docs")); },
     [](auto& t) { return under(t.at("new/Docs"), {"a.txt", "sub/b.txt"}); }},
    {"FolderLosesItsTag",
     [](auto& t) { t.setFor("sourceDirectories", t.folder("a/Docs") + ";" + t.folder("b/Docs")); },
     [](auto& t) { t.setFor("sourceDirectories", t.at("b/Docs")); },
     [](auto& t) { return under(t.at("b/Docs"), {"a.txt", "sub/b.txt"}); }},
    // A record kept before scopes were is taken as it is.
    {"RecordWithoutScope", nullptr,
     [](auto& t) {
         auto& store = t.settings().getPreferenceStore();
         ASSERT_FALSE(store.isDefault(pelmora::config::Config::recordScopeKey("Docs")));
         store.setToDefault(pelmora::config::Config::recordScopeKey("Docs"));
         writeFile(t.docs + "/a.txt", "alpha, edited");
     },
     [](auto& t) { return under(t.docs, {"a.txt"}); }},
    {"NothingChanged", nullptr, [](auto&) {}, [](auto&) { return std::vector<std::string>{}; }},
};

TEST_P(ScopeCases, SecondRunTakesWhatIsNewToTheBackupAndAThirdNothing) {
    const Case& c = GetParam();
    if (c.before) c.before(*this);
    ASSERT_FALSE(run().empty());
    c.change(*this);
    if (HasFatalFailure()) return;
    const std::vector<std::string> expected = c.taken(*this);
    EXPECT_THAT(run(), ElementsAreArray(expected));
    if (expected.empty()) {
        EXPECT_THAT(messages(), ElementsAre("compress failed"));
    }
    EXPECT_THAT(run(), IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
}

INSTANTIATE_TEST_SUITE_P(Changes, ScopeCases, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DifferentialScopeTest, ScopeOfAnyFolderNameSurvivesTheSettingsFile) {
    // Blanks at the ends, and every character the file escapes or splits at.
    const std::string odd = makeSource(" odd: =|\\#\tname ", {{"a.txt", "alpha"}});
    set("sourceDirectories", odd + ";" + docs);
    set("includeFilter", std::string("*.t?t|*\\:"));
    set("excludeFilter", std::string("*.pdf|"));
    std::vector<std::string> all = {docs + "/a.txt", docs + "/sub/inner.txt", odd + "/a.txt"};
    std::sort(all.begin(), all.end());
    ASSERT_THAT(run(), ElementsAreArray(all));
    config().save();
    {
        pelmora::config::Config reloaded;  // the program started again
        pelmora::config::Config::instance = &reloaded;
        EXPECT_EQ(reloaded.getRecordScope(" odd: =|\\#\tname "), config().getRecordScope(" odd: =|\\#\tname "));
        EXPECT_THAT(run(), IsEmpty());
        EXPECT_THAT(messages(), ElementsAre("compress failed"));
        reloaded.getPreferenceStore().setValue("excludeFilter", std::string(""));
        EXPECT_THAT(run(), ElementsAreArray(all));
        pelmora::config::Config::instance = &config();
    }
}

}  // namespace
}  // namespace backuptest
