// What a packing's publication asks of the disk: each staged archive and
// manifest, and the set file, flushed before it takes its name; the day
// folder flushed once the set file is there and again after the moves; and
// a flush that fails ends the packing before anything is replaced.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "ZipFixture.h"
#include "support/FileCalls.h"

namespace ziptest {
namespace {

using testsupport::FileCall;
using testsupport::FileCallLog;
using testsupport::realPath;

class PublicationTest : public PackingTest {
protected:
    // Volumes of the folder and a cut file, at a limit of 1000 bytes.
    void packSome() {
        ZipArchive built;
        built.add("/data/Docs/big.iso", randomBytes(3000, 1));
        for (int i = 0; i < 3; ++i) built.add("/data/Docs/m" + std::to_string(i), randomBytes(700, 2 + i));
        built.build();
        Zip::packVolumes(day + "/Docs.rar", built, 0, 1000);
    }

    // Every entry of the day folder, hidden ones too, with its bytes.
    std::map<std::string, std::string> dayContents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(day))
            out[e.path().filename().string()] = e.is_regular_file() ? readFile(e.path().string()) : "<folder>";
        return out;
    }
};

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
bool isSetFile(const std::string& path) { return nameOf(path).rfind(".pelmora-set-", 0) == 0; }

TEST_F(PublicationTest, EachFileIsFlushedBeforeItsRenameAndTheDayFolderAfterTheSetFileAndTheMoves) {
    FileCallLog files;
    packSome();
    const std::vector<FileCall> calls = files.calls();
    const std::string dayPath = realPath(day);
    auto flushed = [&](const std::string& path, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < calls.size(); ++i)
            if (calls[i].kind == FileCall::Flush && calls[i].path == path) return true;
        return false;
    };
    std::size_t sealed = calls.size(), firstMove = calls.size(), lastMove = 0, moves = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const FileCall& c = calls[i];
        if (c.kind != FileCall::Rename || parentOf(c.to) != dayPath) continue;
        EXPECT_TRUE(flushed(c.path, 0, i)) << nameOf(c.to) << " took its name before its bytes were flushed";
        if (isSetFile(c.to)) {
            sealed = i;
            continue;
        }
        firstMove = std::min(firstMove, i);
        lastMove = i;
        ++moves;
    }
    ASSERT_LT(sealed, calls.size()) << "no set file";
    ASSERT_LT(firstMove, calls.size()) << "nothing moved";
    EXPECT_LT(sealed, firstMove) << "a file moved before the set was sealed";
    // Archives and manifests of four volumes or pieces at least.
    EXPECT_GE(moves, 8u);
    EXPECT_EQ(moves + 1, dayContents().size());
    EXPECT_TRUE(flushed(parentOf(calls[firstMove].path), 0, sealed)) << "staging folder not flushed before the seal";
    EXPECT_TRUE(flushed(dayPath, sealed + 1, firstMove)) << "day folder not flushed between the seal and the moves";
    EXPECT_TRUE(flushed(dayPath, lastMove + 1, calls.size())) << "day folder not flushed after the moves";
}

struct FailingFlush {
    const char* what;
    // Whether the flush of `path` fails, the day folder's real path given.
    std::function<bool(const std::string& path, const std::string& day)> fails;
};

TEST_F(PublicationTest, AFlushThatFailsEndsThePackingAndReplacesNothing) {
    // A volume of the folder from a day folder of before set files: a
    // packing takes its name over, so a failed one must leave it alone.
    ZipArchive old;
    old.add("/data/Docs/old", "old");
    Zip::writeArchive(day + "/Docs-000.rar", old);
    const std::map<std::string, std::string> before = dayContents();
    ASSERT_EQ(before.size(), 2u);

    auto staged = [](const std::string& path, const char* suffix) {
        return path.find("/.pelmora-staging-") != std::string::npos && path.ends_with(suffix);
    };
    const FailingFlush cases[] = {
        {"a staged archive", [&](const std::string& p, const std::string&) { return staged(p, ".rar"); }},
        {"a staged manifest", [&](const std::string& p, const std::string&) { return staged(p, ".txt"); }},
        {"the set file", [](const std::string& p, const std::string&) {
             return nameOf(p).find(".pelmora-set-") != std::string::npos;
         }},
        {"the day folder once the set file is written", [](const std::string& p, const std::string& dayPath) {
             if (p != dayPath) return false;
             for (const auto& e : fs::directory_iterator(dayPath))
                 if (isSetFile(e.path().string())) return true;
             return false;
         }},
    };
    const std::string dayPath = realPath(day);
    for (const FailingFlush& c : cases) {
        SCOPED_TRACE(c.what);
        FileCallLog files;
        bool failed = false;
        files.failFlushes(
            [&](const std::string& path) {
                if (!c.fails(path, dayPath)) return false;
                failed = true;
                return true;
            },
            EIO);
        EXPECT_THROW(packSome(), std::exception);
        EXPECT_TRUE(failed) << "no such flush";
        EXPECT_TRUE(dayContents() == before) << ::testing::PrintToString(dayContents());
    }
    // Without a failure the same packing does replace it.
    packSome();
    EXPECT_NE(readFile(day + "/Docs-000.rar"), before.at("Docs-000.rar"));
}

}  // namespace
}  // namespace ziptest
