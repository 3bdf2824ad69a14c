/*
 * Tests for the Restore page: an archive path editor, a destination editor and an Extract button
 * placed among the dialog's own buttons. open() makes a dialog whose first node is About and then
 * shows Restore, because the page object is created only when it is first shown and publishes
 * itself through the static Restore::instance. extract() presses the button inside a dispatcher
 * scope that captures the text of any exception that escapes, so a test can assert that nothing
 * left the handler and that the button was enabled again. The tests trace the path checks, the
 * validation of stored paths, a real extraction from archives made with Zip::pack, and how errors
 * reach the message line, a balloon and standard error.
 */
#include "pelmora/page/Restore.h"

#include <exception>
#include <filesystem>

#include "pelmora/backup/Zip.h"
#include "pelmora/page/PageFixture.h"
#include "platform/toolkit/Guard.h"

namespace pagetest {
namespace {

namespace fs = std::filesystem;
namespace Zip = pelmora::backup::Zip;
using pelmora::page::Restore;
using testsupport::readFile;
using testsupport::writeFile;

class RestoreTest : public PageTest {
protected:
    void open() {
        // The dialog opens on its first node; the Restore page is chosen afterwards.
        addNode("About");
        auto* node = addNode("Restore");
        dialog.create();
        // A page that already exists here would show that it was made before it was shown.
        EXPECT_EQ(Restore::instance, nullptr) << "made when first shown";
        // showPage must report success before instance is read.
        ASSERT_TRUE(dialog.showPage(node));
        page = Restore::instance;
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dialog.getCurrentPage(), page);
    }
    // Applies the two paths as the user would: typed into the editors, then Apply.
    void applyPaths(const std::string& from, const std::string& to) {
        type(page->extractFromEditor, from);
        type(page->extractToEditor, to);
        // Apply stores what the editors show, so the config reads back exactly the typed text.
        page->getApplyButton()->click();
        ASSERT_EQ(config->getExtractFrom(), from);
        ASSERT_EQ(config->getExtractTo(), to);
    }
    // Presses "&Extract"; gives the text of an error that left the handler.
    std::string extract() {
        std::string error;
        // An exception thrown out of the click handler would otherwise reach the loop's
        // dispatcher. The scope turns it into the returned string, which is empty when the handler
        // dealt with every error itself.
        platform::toolkit::DispatcherScope scope(
            [&](std::exception_ptr e) { error = platform::toolkit::errorText(e); });
        page->extractButton->click();
        // Checked after every press, whichever path the handler took.
        EXPECT_TRUE(page->extractButton->getEnabled()) << "enabled again on every path";
        return error;
    }

    Restore* page = nullptr;
};

TEST_F(RestoreTest, EditorsAndTheExtractButtonBeforeTheFrameworksButtons) {
    open();
    EXPECT_EQ(page->getTitle(), "Restore");
    EXPECT_EQ(page->extractFromEditor->getPreferenceName(), "extractFrom");
    EXPECT_EQ(page->extractFromEditor->getLabelControl()->getText(), "Extract From:");
    EXPECT_EQ(page->extractToEditor->getPreferenceName(), "extractTo");
    EXPECT_EQ(page->extractToEditor->getLabelControl()->getText(), "Extract To:");
    ASSERT_NE(page->extractButton, nullptr);
    EXPECT_EQ(page->extractButton->getText(), "&Extract");
    EXPECT_NE(page->extractButton->getImage(), nullptr);
    // The button's image is the same object the image registry returns for that name.
    EXPECT_EQ(page->extractButton->getImage(), images.getImage("zip16.gif"));
    // Extract shares a parent with Apply, and that row composite has three columns.
    EXPECT_EQ(page->extractButton->getParent(), page->getApplyButton()->getParent());
    EXPECT_EQ(page->extractButton->getParent()->getLayout()->numColumns, 3);
    EXPECT_TRUE(page->validate());
    // With nothing stored, both editors are empty, and empty values pass validation.
    EXPECT_TRUE(page->isValid()) << "empty paths are accepted while nothing was chosen";
}

TEST_F(RestoreTest, ChecksOnTheShownPathsInOrder) {
    open();
    fs::create_directories(dir / "into");
    writeFile(dir / "a-file", "x");
    writeFile(dir / "real.zip", "not checked before extraction");
    // The trailing CRLF belongs to the message, and a refused path is appended after it.
    const std::string pick = "Please select a backuped zip file to extract\r\n";
    const std::string noTarget = "Please select a destination directory for extract";
    struct Case {
        std::string from, to, message;
    };
    // The checks run in this order. An empty path, or one under 8 characters, gets the pick
    // message. Next, a missing file is named as not existing before its ending is looked at. Next,
    // the ending of an existing file is checked with case: .ZIP, .Rar and .zip.txt are refused,
    // while .zip passes here and .rar passes in a later test. Only after that is the destination
    // checked, and it must be an existing directory.
    const std::vector<Case> cases = {
        {"", dir / "into", pick},
        {"/b/.zip", dir / "into", pick + "/b/.zip"},  // 7 characters
        {"/b/a.zip", dir / "into", "/b/a.zip not exists"},  // 8 pass the name test
        {"/b/a.rar", "", "/b/a.rar not exists"},
        {dir / "real.ZIP", dir / "into", pick + dir / "real.ZIP"},
        {dir / "real.Rar", dir / "into", pick + dir / "real.Rar"},
        {dir / "real.zip.txt", dir / "into", pick + dir / "real.zip.txt"},
        {dir / "real.zip", "", noTarget},
        {dir / "real.zip", dir / "nowhere", noTarget},
        {dir / "real.zip", dir / "a-file", noTarget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        type(page->extractFromEditor, c.from);
        type(page->extractToEditor, c.to);
        // Cleared so that only this press's balloon is compared.
        balloons.clear();
        EXPECT_EQ(extract(), "");
        EXPECT_EQ(page->getErrorMessage(), c.message);
        EXPECT_EQ(dialog.getMessageText(), c.message);
        // Each refusal shows in three places: the page's error, the dialog's message line and one
        // error balloon.
        EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora error", c.message}}));
    }
}

// Paths applied earlier that no longer lead anywhere (the disk is gone):
// the page opens invalid and names the first refused field, through keys
// and presses of Extract, until the field is good.
TEST_F(RestoreTest, StoredPathsThatAreGoneAreNamedUntilTheyAreMended) {
    const std::string noFile = "Value must be an existing file", noFolder = "Value must be an existing directory";
    // Stored before the page opens, so the editors load paths under a folder that does not exist.
    store().setValue("extractFrom", dir / "unplugged/day/Docs.zip");
    store().setValue("extractTo", dir / "unplugged/into");
    open();
    // The stored values are validated when they are loaded, so the page starts invalid, Apply is
    // disabled and the first failing field's message is shown.
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(page->getApplyButton()->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), noFile) << "from the start, no field focused";

    platform::toolkit::Event down;
    // A raw KeyDown on the archive field's text control leaves that field's own message in place,
    // rather than the message of the extract checks.
    page->extractFromEditor->getTextControl()->notifyListeners(platform::toolkit::SWT::KeyDown, down);
    EXPECT_EQ(dialog.getMessageText(), noFile) << "a key takes the message, not the reason";
    balloons.clear();
    // Extract still answers with one balloon, but the message line keeps the field's error.
    EXPECT_EQ(extract(), "");
    EXPECT_EQ(balloons.size(), 1u) << "the press is answered in a balloon";
    EXPECT_EQ(dialog.getMessageText(), noFile);

    fs::create_directories(dir / "unplugged/day");
    writeFile(dir / "unplugged/day/Docs.zip", "x");
    // Once the file exists and focus leaves the field, the archive field passes and the
    // destination's refusal takes over the message line.
    type(page->extractFromEditor, dir / "unplugged/day/Docs.zip");
    leave(page->extractFromEditor);
    EXPECT_EQ(dialog.getMessageText(), noFolder) << "the next refused field";
    EXPECT_FALSE(page->isValid());

    fs::create_directories(dir / "unplugged/into");
    type(page->extractToEditor, dir / "unplugged/into");
    leave(page->extractToEditor);
    EXPECT_TRUE(page->isValid());
    // When both fields are valid, the message line falls back to the page title.
    EXPECT_EQ(dialog.getMessageText(), "Restore");
}

TEST_F(RestoreTest, NothingEverAppliedShowsTheBareMessage) {
    open();
    EXPECT_EQ(extract(), "");
    // Empty editors give the pick message with no path appended.
    EXPECT_EQ(dialog.getMessageText(), "Please select a backuped zip file to extract\r\n");
}

TEST_F(RestoreTest, ExtractsARealArchiveFromTheAppliedPaths) {
    const std::string a = dir / "src/a.txt";
    const std::string b = dir / "src/sub/b.bin";
    writeFile(a, "alpha\n");
    writeFile(b, std::string(70000, '\x07') + "tail");
    const std::string archive = dir / "day/Docs.zip";
    fs::create_directories(dir / "day");
    // Members are stored under their full paths, so extraction recreates them beneath the
    // destination, and they are read back at dir/restore followed by the original path.
    Zip::pack(archive, {a, b});
    fs::create_directories(dir / "restore");
    open();

    // An earlier failure, then the real thing.
    EXPECT_EQ(extract(), "");
    applyPaths(archive, dir / "restore");
    balloons.clear();
    std::vector<bool> enabledWhileReporting;
    // The wrapper samples the button state at the moment the result is reported, which shows the
    // button stays disabled for the whole handling and is not merely enabled again afterwards.
    pelmora::backup::Backup::services.showBalloon = [&](const std::string& title, const std::string& message) {
        enabledWhileReporting.push_back(page->extractButton->getEnabled());
        tray.showBalloon(title, message);
    };
    EXPECT_EQ(extract(), "");
    EXPECT_EQ(enabledWhileReporting, std::vector<bool>{false}) << "disabled while the press is handled";
    EXPECT_EQ(readFile(dir / "restore" + a), "alpha\n");
    EXPECT_EQ(readFile(dir / "restore" + b), readFile(b));
    EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora", "Extract finished: " + archive}}));
    // A successful extract leaves the earlier failure's text on the message line and reports only
    // through the balloon.
    EXPECT_EQ(dialog.getMessageText(), "Please select a backuped zip file to extract\r\n")
        << "a success leaves the earlier message";
}

// What the page shows is what Extract acts on, stored as Apply would; an
// earlier applied pair is neither checked nor extracted.
TEST_F(RestoreTest, ExtractActsOnThePathsTheFieldsShowAndStoresThem) {
    writeFile(dir / "src/earlier.txt", "earlier");
    writeFile(dir / "src/shown.txt", "shown");
    fs::create_directories(dir / "day");
    Zip::pack(dir / "day/Earlier.zip", {dir / "src/earlier.txt"});
    Zip::pack(dir / "day/Shown.zip", {dir / "src/shown.txt"});
    fs::create_directories(dir / "applied-into");
    fs::create_directories(dir / "shown-into");
    open();
    // One pair is committed with Apply, then a different pair is typed without Apply; Extract must
    // act on the typed pair.
    applyPaths(dir / "day/Earlier.zip", dir / "applied-into");
    type(page->extractFromEditor, dir / "day/Shown.zip");
    type(page->extractToEditor, dir / "shown-into");
    balloons.clear();
    EXPECT_EQ(extract(), "");
    EXPECT_EQ(readFile(dir / "shown-into" + (dir / "src/shown.txt")), "shown");
    // The applied archive was neither extracted into the shown destination nor into its own
    // applied one.
    EXPECT_FALSE(fs::exists(dir / "shown-into" + (dir / "src/earlier.txt")));
    EXPECT_TRUE(fs::is_empty(dir / "applied-into"));
    EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora", "Extract finished: " + dir / "day/Shown.zip"}}));
    // Extract stores the shown paths just as Apply would.
    EXPECT_EQ(config->getExtractFrom(), dir / "day/Shown.zip");
    EXPECT_EQ(config->getExtractTo(), dir / "shown-into");

    // A shown path that fails the checks is the one named, though a good one was applied.
    type(page->extractFromEditor, dir / "day/Missing.zip");
    EXPECT_EQ(extract(), "");
    EXPECT_EQ(dialog.getMessageText(), dir / "day/Missing.zip" + " not exists");
}

// An archive that cannot be read, is damaged or is refused is named in an
// error balloon and the page's message line, with the button enabled again.
TEST_F(RestoreTest, ExtractionErrorsShowAsAnErrorBalloonWithTheButtonEnabled) {
    // A directory with an archive's name passes the checks but cannot be read as a file.
    fs::create_directories(dir / "folder.zip");
    writeFile(dir / "damaged.rar", "PK\x03\x04 this is no archive");
    platform::ziparchive::ZipArchive bzip2;
    bzip2.add("/src/a.txt", "stored", 0);
    std::string image = bzip2.build();
    // In the zip format, the compression method sits at offset 8 of the local header and at offset
    // 10 of the central directory entry. Both are set, so the two records name the same method.
    image[8] = 12;  // the local header's method: bzip2
    image[image.find(std::string("PK\x01\x02", 4)) + 10] = 12;
    writeFile(dir / "bzip2.zip", image);
    fs::create_directories(dir / "into");
    open();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "folder.zip", "cannot read"},
        {dir / "damaged.rar", "no end of central directory"},
        {dir / "bzip2.zip", "member /src/a.txt uses bzip2, which is not supported"},
    };
    for (const auto& [from, why] : cases) {
        SCOPED_TRACE(from);
        type(page->extractFromEditor, from);
        type(page->extractToEditor, dir / "into");
        // Cleared on each round, so the message read below comes from this press only.
        page->setErrorMessage("");
        balloons.clear();
        EXPECT_EQ(extract(), "") << "handled on the page";
        const std::string message = page->getErrorMessage();
        EXPECT_NE(message.find(from), std::string::npos) << message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
        EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora error", message}}));
        // A failed extraction leaves the destination empty.
        EXPECT_TRUE(fs::is_empty(dir / "into"));
    }
}

// A member whose data does not inflate, between intact ones, stops none of
// them; the page, the balloon and standard error (one line) name it.
TEST_F(RestoreTest, ADamagedMemberBetweenIntactOnesIsNamedAndTheOthersRestored) {
    platform::ziparchive::ZipArchive archive;
    // 3 << 20 is 3145728 bytes, each filled from arithmetic on its index.
    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 2654435761u >> 13);
    archive.add("/src/a.txt", "alpha");
    archive.add("/src/b.bin", large);
    archive.add("/src/c.bin", large + "c");
    archive.add("/src/d.txt", "delta");
    std::string image = archive.build();
    // localOffset + 30 skips the fixed part of the local header, and + 10 skips the 10-character
    // name /src/b.bin. That lands on b.bin's first data byte, so only that member is damaged.
    image[platform::ziparchive::ZipArchive::open(image, "t").members().at("/src/b.bin").localOffset + 30 + 10] =
        '\xff';  // an invalid deflate block
    writeFile(dir / "damaged.zip", image);
    fs::create_directories(dir / "into");
    open();
    type(page->extractFromEditor, dir / "damaged.zip");
    type(page->extractToEditor, dir / "into");
    balloons.clear();
    // Standard error is captured only around the press, so the log holds only what the extraction
    // wrote.
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract(), "");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(dir / "into/src/a.txt"), "alpha");
    EXPECT_TRUE(readFile(dir / "into/src/c.bin") == large + "c");
    EXPECT_EQ(readFile(dir / "into/src/d.txt"), "delta");
    EXPECT_FALSE(fs::exists(dir / "into/src/b.bin"));
    const std::string message = page->getErrorMessage();
    // rfind with position 0 tests for a prefix. The reason in parentheses after the name is not
    // pinned down.
    EXPECT_EQ(message.rfind("1 of 4 members not restored from " + dir / "damaged.zip" + ": /src/b.bin (", 0), 0u)
        << message;
    EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora error", message}}));
    // (Without a notification area the balloon itself is also logged.)
    std::vector<std::string> restoreLines;
    // Only lines that start with the 18-character restore prefix are kept, so other logged lines
    // do not count, and exactly one of them must repeat the page's message.
    for (std::size_t at = 0, end; (end = logged.find('\n', at)) != std::string::npos; at = end + 1)
        if (logged.compare(at, 18, "Pelmora: restore: ") == 0) restoreLines.push_back(logged.substr(at, end - at));
    EXPECT_EQ(restoreLines, std::vector<std::string>{"Pelmora: restore: " + message}) << logged;
}

TEST_F(RestoreTest, PageValidityFollowsTheArchiveField) {
    writeFile(dir / "day/Docs.zip", "x");
    open();
    auto* okButton = dialog.getButton(platform::preference::PreferenceDialog::OK_ID);
    // OK follows the page's validity. A relative path is resolved from the process's current
    // folder, not from dir, so it is refused, and an empty field becomes valid again.
    const std::vector<std::pair<std::string, bool>> steps = {
        {"day/Docs.zip", false},          // not found from the current folder
        {dir / "day/Docs.zip", true},
        {dir / "day", false},             // a folder
        {dir / "day/Other.zip", false},   // missing
        {"", true},
    };
    for (const auto& [text, valid] : steps) {
        SCOPED_TRACE(text);
        type(page->extractFromEditor, text);
        leave(page->extractFromEditor);
        EXPECT_EQ(page->isValid(), valid);
        EXPECT_EQ(okButton->getEnabled(), valid);
    }
}

TEST_F(RestoreTest, DestroyedPageLeavesNoInstanceBehind) {
    {
        // A page built outside any dialog registers itself on construction.
        Restore loose;
        EXPECT_EQ(Restore::instance, &loose);
    }
    // Destruction clears instance again, so no dangling pointer remains.
    EXPECT_EQ(Restore::instance, nullptr);
}

}  // namespace
}  // namespace pagetest
