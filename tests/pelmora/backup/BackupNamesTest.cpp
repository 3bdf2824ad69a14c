// The names a day folder gives out: seen by its listings whatever the source
// folder is called, apart when compared without case, short enough for the
// file system, and still found by the sending loop, the records and the join.
#include <algorithm>
#include <map>
#include <set>

#include "BackupFixture.h"
#include "pelmora/backup/Zip.h"
#include "support/RandomBytes.h"

namespace backuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace Zip = pelmora::backup::Zip;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Every name of the folder (hidden ones included), and whether two of them
// are one name to a file system that ignores case.
std::vector<std::string> allNamesIn(const std::string& folder) {
    std::vector<std::string> names = namesIn(folder), hidden = hiddenIn(folder);
    names.insert(names.end(), hidden.begin(), hidden.end());
    return names;
}

::testing::AssertionResult apartWithoutCase(const std::vector<std::string>& names) {
    std::map<std::string, std::string> seen;
    for (const std::string& name : names) {
        auto [it, added] = seen.emplace(lower(name), name);
        if (!added) return ::testing::AssertionFailure() << it->second << " and " << name << " are one name without case";
    }
    return ::testing::AssertionSuccess();
}

class NamesTest : public BackupFixture {
protected:
    // The manifest of a mailed archive.
    std::string manifestOf(const std::string& name) { return readFile(today() + "/" + name + ".txt"); }
};

struct DotCase {
    const char* folder;
    const char* archive;
};

TEST_F(NamesTest, DotFoldersAreMailedRecordedAndRestored) {
    const std::vector<DotCase> cases = {
        {".thunderbird", "_thunderbird"}, {".ssh", "_ssh"}, {"v2.", "v2_"}, {"..x..", "__x__"}, {"Docs", "Docs"}};
    std::string sources;
    std::map<std::string, std::string> folderOf;
    for (const DotCase& c : cases) {
        const std::string folder = makeSource(c.folder, {{"f.txt", std::string("in ") + c.folder}});
        sources += (sources.empty() ? "" : ";") + folder;
        folderOf[c.archive] = folder;
    }
    set("sourceDirectories", sources);
    set("differentialBackup", true);
    job.run();

    std::vector<std::string> expected;
    for (const DotCase& c : cases) expected.push_back(c.archive);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mailedNames(), expected);
    for (const DotCase& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(manifestOf(c.archive), "file count:\t1\r\n\t" + folderOf[c.archive] + "/f.txt");
        EXPECT_TRUE(fs::exists(today() + "/" + c.archive + ".zip"));
        EXPECT_NE(config().getRecord(c.folder), 0);
    }
    for (const std::string& name : allNamesIn(today())) EXPECT_FALSE(name.ends_with(".rar")) << name;
    EXPECT_TRUE(job.isTodayDone());

    // Restored where the user picks it, with the dot-folder's own path.
    const std::string restore = home / "restore";
    fs::create_directories(restore);
    Zip::extract(today() + "/_thunderbird.zip", restore);
    EXPECT_EQ(readFile(restore + folderOf["_thunderbird"] + "/f.txt"), "in .thunderbird");

    // The records moved on: an unchanged second run has nothing to send.
    mails.clear();
    balloons.clear();
    job.run();
    EXPECT_THAT(mails, IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("compress failed"));
}

TEST_F(NamesTest, ArchivesNoListingSawFromBeforeArePackedAgain) {
    // Left by a version that named archives after dot-folders: hidden, or
    // with ".rar" inside a longer suffix; Docs's archive is still unsent.
    const std::string docs = makeSource("Docs", {{"a.txt", "alpha"}});
    const std::string bird = makeSource(".thunderbird", {{"prefs.js", "prefs"}});
    const std::string v2 = makeSource("v2.", {{"x.txt", "x"}});
    set("sourceDirectories", docs + ";" + bird + ";" + v2);
    fs::create_directories(today());
    for (const char* name : {"Docs", ".thunderbird", "v2."}) {
        writeFile(today() + "/" + name + ".rar", "old archive");
        writeFile(today() + "/" + name + ".txt", "file count:\t1");
    }
    EXPECT_FALSE(job.isTodayDone());

    job.run();
    EXPECT_THAT(mailedNames(), ElementsAre("Docs", "_thunderbird", "v2_"));
    EXPECT_EQ(readFile(today() + "/Docs.zip"), "old archive");  // mailed as it was, not packed again
    EXPECT_EQ(manifestOf("_thunderbird"), "file count:\t1\r\n\t" + bird + "/prefs.js");
    EXPECT_EQ(manifestOf("v2_"), "file count:\t1\r\n\t" + v2 + "/x.txt");
    for (const char* gone : {".thunderbird.rar", ".thunderbird.txt", "v2..rar", "v2..txt"})
        EXPECT_FALSE(fs::exists(today() + "/" + gone)) << gone;
    EXPECT_TRUE(job.isTodayDone());
}

TEST_F(NamesTest, FoldersWhoseNamesDifferOnlyInCaseGetNamesApartWithoutCase) {
    // Checked on the names given out: the test's file system tells case.
    const std::string upper = makeSource("Docs", {{"a.txt", "upper"}});
    const std::string lowerCase = makeSource("docs", {{"b.txt", "lower"}});
    const std::string capitals = home / "more/DOCS";
    writeFile(capitals + "/c.txt", "capitals");
    set("sourceDirectories", upper + ";" + lowerCase + ";" + capitals);
    set("differentialBackup", true);
    job.run();

    ASSERT_EQ(mails.size(), 3u);
    const std::vector<std::string> first = mailedNames();
    EXPECT_TRUE(apartWithoutCase(allNamesIn(today())));
    std::map<std::string, std::string> listed;  // folder -> its archive's manifest
    for (const std::string& name : first) listed[name] = manifestOf(name);
    std::set<std::string> manifests;
    for (const auto& [name, text] : listed) manifests.insert(text);
    EXPECT_THAT(manifests, UnorderedElementsAre("file count:\t1\r\n\t" + upper + "/a.txt",
                                                "file count:\t1\r\n\t" + lowerCase + "/b.txt",
                                                "file count:\t1\r\n\t" + capitals + "/c.txt"));
    for (const char* key : {"Docs", "docs", "DOCS"}) EXPECT_NE(config().getRecord(key), 0) << key;

    // A second run the same day gives each folder its own name again.
    writeFile(lowerCase + "/b2.txt", "more");
    mails.clear();
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(std::find(first.begin(), first.end(), mailedNames()[0]), first.end());
    EXPECT_EQ(manifestOf(mailedNames()[0]), "file count:\t1\r\n\t" + lowerCase + "/b2.txt");
    EXPECT_TRUE(apartWithoutCase(allNamesIn(today())));
}

// Packings with a small limit, so that files are cut into pieces.
class PieceNamesTest : public NamesTest {
protected:
    // Packs one file of `folder` as the run would and returns the day's names.
    void pack(const std::string& folder, const std::string& file) {
        Zip::pack(today() + "/" + fs::path(folder).filename().string() + ".rar", {folder + "/" + file},
                  Zip::Origin{fs::path(folder).filename().string(), folder, Ticks::nowUtc(), 0, ""}, 4000);
    }
    // Joins the set from each of its pieces (base names) and checks the bytes.
    void joinsFromEveryPiece(const std::vector<std::string>& pieces, const std::string& name, const std::string& bytes) {
        for (const std::string& piece : pieces) {
            SCOPED_TRACE(piece);
            const std::string restore = home / ("restore/" + piece);
            fs::create_directories(restore);
            Zip::extract(today() + "/" + piece + ".rar", restore);
            ASSERT_TRUE(fs::exists(restore + "/" + name));
            EXPECT_TRUE(readFile(restore + "/" + name) == bytes);
        }
    }
    std::vector<std::string> piecesStartingWith(const std::string& start) {
        std::vector<std::string> out;
        for (const std::string& name : namesIn(today()))
            if (name.ends_with(".rar") && lower(name).rfind(lower(start), 0) == 0) out.push_back(name.substr(0, name.size() - 4));
        return out;
    }
};

TEST_F(PieceNamesTest, PiecesOfCutFilesWhoseNamesDifferOnlyInCaseAreApart) {
    const std::string a = makeSource("A", {{"Film.avi", testsupport::randomBytes(9000, 1)}});
    const std::string b = makeSource("B", {{"film.avi", testsupport::randomBytes(9000, 2)}});
    fs::create_directories(today());
    pack(a, "Film.avi");
    pack(b, "film.avi");
    EXPECT_TRUE(apartWithoutCase(allNamesIn(today())));
    const std::vector<std::string> pieces = piecesStartingWith("film");
    ASSERT_EQ(pieces.size(), 6u);
    std::map<std::string, std::vector<std::string>> sets;  // by the name before the number
    for (const std::string& p : pieces) sets[p.substr(0, p.size() - 4)].push_back(p);
    ASSERT_EQ(sets.size(), 2u);
    for (const auto& [prefix, members] : sets) {
        const bool ofA = readFile(today() + "/" + members[0] + ".txt").find(a) != std::string::npos;
        joinsFromEveryPiece(members, ofA ? "Film.avi" : "film.avi", testsupport::randomBytes(9000, ofA ? 1 : 2));
    }
}

TEST_F(PieceNamesTest, CutFilesWithNamesUpToTheLimitGetShorterPieceNamesTheJoinFinds) {
    const std::vector<std::string> names = {
        std::string(248, 'a'),
        std::string(251, 'b') + ".avi",  // 255 bytes
        std::string(247, 'c') + ".iso",  // 251
        [] {  // two-byte characters: 250 bytes, cut between characters never inside one
            std::string s;
            for (int i = 0; i < 123; ++i) s += "\xC3\xA9";
            return s + ".mpg";
        }(),
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        const std::string folder = makeSource("L" + std::to_string(i), {{names[i], testsupport::randomBytes(9000, 7 + i)}});
        fs::create_directories(today());
        pack(folder, names[i]);
        const std::vector<std::string> pieces = piecesStartingWith(names[i].substr(0, 20));
        ASSERT_EQ(pieces.size(), 3u);
        for (const std::string& p : pieces) {
            EXPECT_LE(p.size() + 4, 255u) << p;
            EXPECT_TRUE(fs::exists(today() + "/" + p + ".txt")) << p;
        }
        if (names[i].ends_with(".avi")) {
            EXPECT_TRUE(pieces[0].ends_with(".avi-000")) << pieces[0];  // keeps its type
        }
        joinsFromEveryPiece(pieces, names[i], testsupport::randomBytes(9000, 7 + i));
    }
}

TEST_F(NamesTest, FolderWithANameUpToTheLimitIsMailed) {
    const std::string name(253, 'd');
    const std::string folder = makeSource(name, {{"f.txt", "long"}});
    set("sourceDirectories", folder);
    set("differentialBackup", true);
    job.run();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_LE(fs::path(mails[0].attachment).filename().string().size(), 255u);
    EXPECT_EQ(manifestOf(mailedNames()[0]), "file count:\t1\r\n\t" + folder + "/f.txt");
    EXPECT_NE(config().getRecord(name), 0);
    EXPECT_TRUE(job.isTodayDone());
}

}  // namespace
}  // namespace backuptest
