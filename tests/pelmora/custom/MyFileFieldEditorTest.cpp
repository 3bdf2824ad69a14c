/*
 * Tests the file field editor used to choose an archive. Its check requires an existing regular
 * file and, when asked, an absolute path; its Browse button opens a file chooser in a folder
 * derived from the current text. The fixture points the configuration at a temporary folder
 * through XDG variables and a Config instance, and makes that folder the working directory, so
 * relative paths resolve inside it. answerNextChooser installs a one-shot handler for the next
 * modal window that records what the chooser showed and then picks a path or cancels.
 */
#include "pelmora/custom/MyFileFieldEditor.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <filesystem>

#include "pelmora/config/Config.h"
#include "pelmora/custom/MessagePage.h"
#include "pelmora/page/PageFixture.h"
#include "platform/toolkit/LoopHelpers.h"

namespace {

using customtest::MessagePage;

namespace fs = std::filesystem;
using pagetest::EnvVar;
using pelmora::custom::MyFileFieldEditor;
using platform::preference::StringFieldEditor;
using testsupport::writeFile;
using namespace platform::toolkit;

// What the next file chooser showed; it then picks `path`, or is cancelled when empty.
struct Chooser {
    QString folder;
    QStringList filters;
    bool opened = false;
};

// seen is captured by reference, so it must outlive the click that opens the modal. A modal that
// is not a file chooser is closed, so the test does not hang on it.
void answerNextChooser(Chooser& seen, const std::string& path) {
    testsupport::onNextModal([&seen, path](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) return void(modal->close());
        seen.opened = true;
        seen.folder = chooser->directory().absolutePath();
        seen.filters = chooser->nameFilters();
        testsupport::answerChooser(chooser, path);
    });
}

class MyFileFieldEditorTest : public testing::Test {
protected:
    // Relative paths are taken from the temporary folder.
    MyFileFieldEditorTest() {
        // Config::instance is static; the destructor sets it back to null so no later test reaches
        // this fixture's config.
        pelmora::config::Config::instance = &config;
        savedCwd = fs::current_path().string();
        // The working directory belongs to the whole process, so the destructor restores it.
        fs::current_path(dir.path());
    }
    ~MyFileFieldEditorTest() override {
        pelmora::config::Config::instance = nullptr;
        fs::current_path(savedCwd);
    }
    // Each call replaces the previous editor, so one test can try several settings in turn.
    MyFileFieldEditor* make(bool enforceAbsolute, int strategy = StringFieldEditor::VALIDATE_ON_KEY_STROKE) {
        editor = std::make_unique<MyFileFieldEditor>("extractFrom", "Extract From:", enforceAbsolute, strategy, box);
        editor->setPage(&page);
        return editor.get();
    }
    // Setting the text alone triggers no check. The KeyUp event is what the key-stroke strategy
    // reacts to.
    void typeAndRelease(const std::string& text) {
        editor->getTextControl()->setText(text);
        Event up;
        editor->getTextControl()->notifyListeners(SWT::KeyUp, up);
    }
    void browse() { editor->getChangeControl(box)->click(); }

    testsupport::TempDir dir;
    // Declared before config, so both variables are in place when Config is constructed.
    EnvVar configHome{"XDG_CONFIG_HOME", dir / "config"};
    EnvVar dataHome{"XDG_DATA_HOME", dir / "data"};
    pelmora::config::Config config{dir / "config/Quenlow/Pelmora/Pelmora.config"};
    std::string savedCwd;
    platform::toolkit::Display display;
    Shell* shell = new Shell(&display);
    Composite* box = new Composite(shell, SWT::NONE);
    MessagePage page;
    std::unique_ptr<MyFileFieldEditor> editor;
};

TEST_F(MyFileFieldEditorTest, RestorePagesConstructorChecksOnFocusLostWithBrowse) {
    // The four-argument constructor chooses focus-lost checking, unlike make, which defaults to
    // key-stroke checking.
    MyFileFieldEditor restore("extractFrom", "Extract From:", true, box);
    EXPECT_EQ(restore.getValidateStrategy(), StringFieldEditor::VALIDATE_ON_FOCUS_LOST);
    EXPECT_EQ(restore.getErrorMessage(), "Value must be an existing file");
    EXPECT_EQ(restore.getChangeControl(box)->getText(), "&Browse...");
    EXPECT_EQ(restore.getLabelControl()->getText(), "Extract From:");
    // Three controls: label, text field and Browse button.
    EXPECT_EQ(restore.getNumberOfControls(), 3);
}

TEST_F(MyFileFieldEditorTest, CheckStateMessages) {
    writeFile(dir / "backup/a.zip", "x");
    fs::create_directories(dir / "folder.zip");
    struct Case {
        std::string text;
        bool enforceAbsolute, emptyAllowed;
        std::string error;  // empty: valid
    };
    const std::string needFile = "Value must be an existing file";
    // Surrounding spaces and tabs are ignored by the check while the text stays as typed. A folder
    // named like an archive is not a file, and relative paths resolve against the working
    // directory. Blank text passes only when empty strings are allowed.
    const std::vector<Case> cases = {
        {"  " + dir / "backup/a.zip" + " \t", true, true, ""},
        {dir / "backup/a.zip", true, false, ""},
        {dir / "folder.zip", true, true, needFile},
        {dir / "missing.zip", false, true, needFile},
        {"backup/a.zip", true, true, "Value must be an absolute path"},
        {"backup/a.zip", false, true, ""},
        {"folder.zip", false, true, needFile},
        {"", true, true, ""},
        {"   ", true, true, ""},
        {"", true, false, needFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        make(c.enforceAbsolute);
        editor->setEmptyStringAllowed(c.emptyAllowed);
        // The message is seeded first, so a valid entry must clear it to empty rather than leave
        // it in place.
        page.setErrorMessage("earlier");
        typeAndRelease(c.text);
        EXPECT_EQ(editor->isValid(), c.error.empty());
        EXPECT_EQ(page.getErrorMessage(), c.error);
        EXPECT_EQ(editor->getTextControl()->getText(), c.text) << "the check never changes the text";
    }
}

TEST_F(MyFileFieldEditorTest, BrowseStartsInTheFolderOfTheNamedFileWithTheFilters) {
    writeFile(dir / "backup/day/a.zip", "x");
    writeFile(dir / "backup/day/b.rar", "y");
    make(true);
    editor->setFileExtensions({"*.zip", "*.rar"});
    // The text names an existing file, so the chooser must open in that file's folder.
    editor->getTextControl()->setText(dir / "backup/day/a.zip");
    Chooser seen;
    answerNextChooser(seen, dir / "backup/day/b.rar");
    browse();
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.folder.toStdString(), dir / "backup/day");
    EXPECT_EQ(seen.filters, (QStringList{"*.zip", "*.rar"}));
    EXPECT_EQ(editor->getTextControl()->getText(), dir / "backup/day/b.rar");
    EXPECT_TRUE(editor->isValid());
}

TEST_F(MyFileFieldEditorTest, BrowseFromAFolderOpensItsParent) {
    writeFile(dir / "backup/day/a.zip", "x");
    make(true);
    // The text names a folder, and the chooser opens in its parent, not in the folder itself.
    editor->getTextControl()->setText(dir / "backup/day");
    Chooser seen;
    // An empty path cancels the chooser.
    answerNextChooser(seen, "");
    browse();
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.folder.toStdString(), dir / "backup");
    EXPECT_EQ(editor->getTextControl()->getText(), dir / "backup/day") << "cancelled: unchanged";
}

TEST_F(MyFileFieldEditorTest, BrowseWithNothingNamedStartsInTheDestinationFolder) {
    // The text below names nothing that exists, so the chooser falls back to the destination
    // folder from the preference store.
    config.getPreferenceStore().setValue("destinationDirectory", dir / "dest");
    make(true);
    editor->getTextControl()->setText(dir / "no/such.zip");
    Chooser seen;
    answerNextChooser(seen, "");
    browse();
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.folder.toStdString(), dir / "dest");
    EXPECT_TRUE(fs::is_directory(dir / "dest")) << "Config makes the destination when missing";
    EXPECT_FALSE(seen.filters.contains("*.zip")) << "no filter without extensions";
    EXPECT_EQ(editor->getTextControl()->getText(), dir / "no/such.zip");
}

}  // namespace
