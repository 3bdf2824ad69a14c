/*
 * Exercises the Basic preference page inside the fixture's dialog. It checks the page's editors
 * and labels, its single three-column grid, the defaults a fresh store shows, and the
 * destination-directory check that drives the OK button and dialog message. It also checks what OK
 * writes to the settings file, and validate(), which reports the first missing or placeholder
 * setting through the page message and a balloon. storeComplete() seeds every required value, so
 * each validate case spoils just one or two of them. validate() reads stored values through
 * Config, not the editors, so typed text counts only once applied.
 */
#include "pelmora/page/Basic.h"

#include <filesystem>
#include <functional>

#include <QFileDialog>

#include "pelmora/page/PageFixture.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/LoopHelpers.h"

namespace pagetest {
namespace {

namespace fs = std::filesystem;
using pelmora::page::Basic;
using platform::preference::PreferenceDialog;
using platform::toolkit::SWT::PASSWORD;
using testsupport::readFile;

// Fixture that keeps the node, so the page can be taken from it after the dialog is created.
class BasicTest : public PageTest {
protected:
    void open() {
        node = addNode("Basic");
        dialog.create();
        // The node hands out the page only after the dialog has created it. The static_cast relies
        // on the node having been added for the Basic class.
        page = static_cast<Basic*>(node->getPage());
        ASSERT_NE(page, nullptr);
    }
    // Every required setting stored and usable.
    void storeComplete() {
        // The folders are made first so the source list and destination name real directories. The
        // list carries a trailing separator, which validate writes back without it.
        fs::create_directories(dir / "source");
        fs::create_directories(dir / "dest");
        store().setValue("sourceDirectories", dir / "source" + ";");
        store().setValue("destinationDirectory", dir / "dest");
        store().setValue("emailFrom", "me@example.org");
        store().setValue("emailTo", "you@example.org");
        store().setValue("gmailUsername", "me");
        store().setValue("gmailPassword", "app password");
    }
    bool okEnabled() { return dialog.getButton(PreferenceDialog::OK_ID)->getEnabled(); }

    platform::preference::PreferenceNode* node = nullptr;
    Basic* page = nullptr;
};

TEST_F(BasicTest, ConstructorSetsInstanceAndTheDialogGivesTheTitle) {
    open();
    EXPECT_EQ(Basic::instance, page);
    EXPECT_EQ(page->getTitle(), "Basic");
    EXPECT_EQ(dialog.getCurrentPage(), page);
}

TEST_F(BasicTest, EditorsInOrderWithTheirLabels) {
    open();
    const std::vector<std::pair<platform::preference::FieldEditor*, std::string>> editors = {
        {page->sourceDirectoriesEditor, "Source Directories:"},
        {page->destinationDirectoryEditor, "Destination Directory:"},
        {page->emailFromEditor, "EMail From:"},
        {page->emailToEditor, "EMail To:"},
        {page->gmailUsernameEditor, "GMail Username:"},
        {page->gmailPasswordEditor, "GMail Password:"},
        {page->emailFilterEditor, "Email Filter:"},
    };
    const std::vector<std::string> keys = {"sourceDirectories", "destinationDirectory", "emailFrom", "emailTo",
                                           "gmailUsername", "gmailPassword", "emailFilter"};
    // Editors and keys are matched by index, so both vectors must stay in the same order. The
    // ASSERTs stop at a missing editor or label instead of dereferencing null.
    for (std::size_t i = 0; i < editors.size(); ++i) {
        ASSERT_NE(editors[i].first, nullptr) << i;
        EXPECT_EQ(editors[i].first->getPreferenceName(), keys[i]);
        ASSERT_NE(editors[i].first->getLabelControl(), nullptr) << keys[i];
        EXPECT_EQ(editors[i].first->getLabelControl()->getText(), editors[i].second);
    }
    const std::vector<std::tuple<platform::preference::BooleanFieldEditor*, std::string, std::string>> boxes = {
        {page->scanSubDirectoriesEditor, "scanSubDirectories", "Scan sub Directories"},
        {page->directoryNameInSubjectEditor, "directoryNameInSubject", "Directory-name in EMail Subject"},
        {page->filePathInMessageEditor, "filePathInMessage", "File-path in EMail Message"},
        {page->differentialBackupEditor, "differentialBackup",
         "Keeps track of the backed up files and only does differential backup the second time you run it."},
    };
    for (const auto& [box, key, label] : boxes) {
        EXPECT_EQ(box->getPreferenceName(), key);
        EXPECT_EQ(box->getChangeControl()->getText(), label);
    }
    auto* destination = page->destinationDirectoryEditor;
    // The destination editor's button is fetched by passing the text's parent, the composite the
    // editor was laid out in.
    EXPECT_EQ(destination->getChangeControl(destination->getTextControl()->getParent())->getText(), "&Browse...");
    EXPECT_TRUE(page->gmailPasswordEditor->getTextControl()->getStyle() & PASSWORD);
}

TEST_F(BasicTest, OneGridForAllEditors) {
    open();
    // Every editor's controls share the parent of the sender's label, so one grid holds the whole
    // page.
    auto* grid = page->emailFromEditor->getLabelControl()->getParent();
    EXPECT_EQ(page->differentialBackupEditor->getChangeControl()->getParent(), grid);
    EXPECT_EQ(page->destinationDirectoryEditor->getLabelControl()->getParent(), grid);
    EXPECT_EQ(grid->getLayout()->numColumns, 3) << "the folder field's label, text and button";
}

TEST_F(BasicTest, SourceFolderChooserShowsItsMessage) {
    open();
    QString title;
    bool opened = false;
    // The modal is handled by a callback installed before the click, because the chooser blocks.
    // The callback records the title and rejects or closes the window, so nothing is added.
    testsupport::onNextModal([&](QWidget* modal) {
        opened = true;
        title = modal->windowTitle();
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) chooser->reject();
        else modal->close();
    });
    page->sourceDirectoriesEditor->getAddButton()->click();
    ASSERT_TRUE(opened);
    EXPECT_EQ(title.toStdString(), "Select The source directory for the backup");
    EXPECT_EQ(page->sourceDirectoriesEditor->getListControl()->getItemCount(), 0) << "cancelled: nothing added";
}

TEST_F(BasicTest, FreshStoreShowsTheDefaultsWithOkEnabled) {
    // The default destination lies under the settings folder and must not exist before open;
    // opening creates it so the page starts valid.
    const std::string backupFolder = settingsFolder() + "backup";
    ASSERT_FALSE(fs::exists(backupFolder));
    open();
    EXPECT_EQ(page->emailFilterEditor->getStringValue(), "[backup]");
    EXPECT_EQ(page->destinationDirectoryEditor->getStringValue(), backupFolder);
    EXPECT_TRUE(page->directoryNameInSubjectEditor->getBooleanValue());
    EXPECT_TRUE(page->filePathInMessageEditor->getBooleanValue());
    EXPECT_FALSE(page->scanSubDirectoriesEditor->getBooleanValue());
    EXPECT_FALSE(page->differentialBackupEditor->getBooleanValue());
    EXPECT_EQ(page->emailFromEditor->getStringValue(), "");
    EXPECT_EQ(page->gmailPasswordEditor->getStringValue(), "");

    // The default destination did not exist yet: the page still opens valid.
    EXPECT_TRUE(fs::is_directory(backupFolder));
    EXPECT_TRUE(page->isValid());
    EXPECT_TRUE(okEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Basic");

    // Defaults live in memory only.
    EXPECT_TRUE(store().isDefault("emailFilter"));
    EXPECT_TRUE(store().isDefault("destinationDirectory"));
    EXPECT_EQ(store().getString("emailFilter"), "[backup]");
    EXPECT_TRUE(store().getBoolean("directoryNameInSubject"));
    EXPECT_EQ(store().getInt("backupDaily"), -1);
    type(page->emailToEditor, "you@example.org");
    press(PreferenceDialog::OK_ID);
    const std::string file = readFile(settingsFolder() + "Pelmora.config");
    EXPECT_NE(file.find("emailTo=you@example.org"), std::string::npos);
    // Only the typed recipient reaches the file, and none of the keys still at their defaults are
    // written out.
    for (const char* key : {"emailFilter", "destinationDirectory", "directoryNameInSubject", "filePathInMessage"})
        EXPECT_EQ(file.find(key), std::string::npos) << key;
}

TEST_F(BasicTest, ValidStateFollowsTheDestinationEditor) {
    // A stored destination that does not exist is not created, and the page opens invalid with the
    // directory message.
    store().setValue("destinationDirectory", dir / "unplugged");
    open();
    EXPECT_FALSE(fs::exists(dir / "unplugged")) << "only the default folder is made";
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(okEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Value must be an existing directory") << "said from the start";
    // The fields after it are checked as the user types: their good checks
    // do not take the reason away.
    type(page->emailFromEditor, "me@example.org");
    type(page->gmailPasswordEditor, "app password");
    EXPECT_EQ(dialog.getMessageText(), "Value must be an existing directory");

    fs::create_directories(dir / "chosen");
    type(page->destinationDirectoryEditor, dir / "chosen");
    // Each destination change is followed by leave(), sending the focus-out event on which the
    // editor is also checked.
    leave(page->destinationDirectoryEditor);
    EXPECT_TRUE(page->isValid());
    EXPECT_TRUE(okEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Basic");

    type(page->destinationDirectoryEditor, dir / "missing");
    leave(page->destinationDirectoryEditor);
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(okEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Value must be an existing directory") << "also once the field is left";

    // An empty text passes the editor's check, unlike a path to a missing directory.
    type(page->destinationDirectoryEditor, "");
    leave(page->destinationDirectoryEditor);
    EXPECT_TRUE(page->isValid()) << "an empty destination is accepted by the editor";
    EXPECT_TRUE(okEnabled());
}

// Edits stay in the editors until OK. Afterwards the store returns the password as typed, yet the
// settings file must not contain that text.
TEST_F(BasicTest, OkStoresTheEditsAndThePasswordNeverInTheClear) {
    open();
    fs::create_directories(dir / "dest");
    type(page->emailFromEditor, "me@example.org");
    type(page->gmailPasswordEditor, "s3cret-app-pass");
    type(page->destinationDirectoryEditor, dir / "dest");
    leave(page->destinationDirectoryEditor);
    page->scanSubDirectoriesEditor->getChangeControl()->click();
    EXPECT_EQ(store().getString("emailFrom"), "") << "not before OK";

    press(PreferenceDialog::OK_ID);
    EXPECT_EQ(store().getString("emailFrom"), "me@example.org");
    EXPECT_EQ(store().getString("gmailPassword"), "s3cret-app-pass");
    EXPECT_EQ(store().getString("destinationDirectory"), dir / "dest");
    EXPECT_TRUE(store().getBoolean("scanSubDirectories"));
    const std::string file = readFile(settingsFolder() + "Pelmora.config");
    EXPECT_NE(file.find("emailFrom=me@example.org"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-app-pass"), std::string::npos);
}

// One validate case: a label for SCOPED_TRACE, a change applied to a complete store, and the
// message expected.
struct MissingCase {
    const char* name;
    std::function<void(pelmora::config::Config&)> spoil;
    std::string message;
};

TEST_F(BasicTest, ValidateReportsTheFirstMissingSetting) {
    open();
    // Builds a spoil function that stores one value. Key and value are captured by copy as
    // pointers to string literals, which outlive the cases.
    auto set = [](const char* key, const char* value) {
        return [=](pelmora::config::Config& c) { c.getPreferenceStore().setValue(key, value); };
    };
    // Blank or whitespace-only values count as missing, and a source list of separators and spaces
    // counts as empty. The placeholder address counts as missing even with spaces around it. With
    // several missing, the message is for the first in the order: sources, destination, sender,
    // recipient, username, password.
    const std::vector<MissingCase> cases = {
        {"no sources", set("sourceDirectories", ""), "Please select Source Directories first"},
        {"only separators", set("sourceDirectories", " ;; "), "Please select Source Directories first"},
        {"no destination", set("destinationDirectory", "  "), "Please select Destination Directory"},
        {"no sender", set("emailFrom", ""), "Please Enter Email From"},
        {"placeholder sender", set("emailFrom", " yourname@gmail.com "), "Please Enter Email From"},
        {"no recipient", set("emailTo", "\t"), "Please Enter Ematil To"},
        {"placeholder recipient", set("emailTo", "yourname@gmail.com"), "Please Enter Ematil To"},
        {"blank user", set("gmailUsername", "   "), "Please Enter GMail Username"},
        {"no password", set("gmailPassword", ""), "Please Enter GMail Password"},
        {"everything missing",
         [](pelmora::config::Config& c) {
             for (const char* key : {"sourceDirectories", "destinationDirectory", "emailFrom", "emailTo",
                                     "gmailUsername", "gmailPassword"})
                 c.getPreferenceStore().setValue(key, "");
         },
         "Please select Source Directories first"},
        {"user and password missing",
         [](pelmora::config::Config& c) {
             c.getPreferenceStore().setValue("gmailPassword", "");
             c.getPreferenceStore().setValue("gmailUsername", "");
         },
         "Please Enter GMail Username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a complete store with the message and balloons cleared, so
        // anything left by the previous case cannot make this one pass.
        storeComplete();
        page->setErrorMessage("");
        balloons.clear();
        c.spoil(*config);
        // Called through the static instance, which is the page the dialog shows.
        EXPECT_FALSE(Basic::instance->validate());
        EXPECT_EQ(page->getErrorMessage(), c.message);
        EXPECT_EQ(dialog.getMessageText(), c.message);
        EXPECT_EQ(balloons, (std::vector<Balloon>{{"Pelmora error", c.message}}));
    }
}

// Two values that pass: a destination that does not exist yet, and a sender matching the
// placeholder only when case is ignored. A passing validate keeps the earlier message and shows no
// balloon.
TEST_F(BasicTest, CompleteSettingsPassWithoutAnyMessage) {
    open();
    storeComplete();
    store().setValue("destinationDirectory", dir / "later");
    store().setValue("emailFrom", "YourName@gmail.com");  // differs from the placeholder in case only
    page->setErrorMessage("earlier");
    EXPECT_TRUE(page->validate());
    EXPECT_EQ(page->getErrorMessage(), "earlier");
    EXPECT_TRUE(balloons.empty());
    // Reading through Config: the list is written back normalised and the
    // destination made.
    EXPECT_EQ(store().getString("sourceDirectories"), dir / "source");
    EXPECT_TRUE(fs::is_directory(dir / "later"));
}

// The username typed into the editor is ignored by validate until Apply stores it; after that
// validate passes with no balloon.
TEST_F(BasicTest, ValidateSeesOnlyAppliedValues) {
    storeComplete();
    store().setValue("gmailUsername", "");
    open();
    type(page->gmailUsernameEditor, "typed-not-applied");
    EXPECT_FALSE(page->validate());
    EXPECT_EQ(page->getErrorMessage(), "Please Enter GMail Username");

    page->getApplyButton()->click();
    balloons.clear();
    EXPECT_TRUE(page->validate());
    EXPECT_TRUE(balloons.empty());
}

// A page made outside any dialog sets instance when constructed and clears it when destroyed.
TEST_F(BasicTest, DestroyedPageLeavesNoInstanceBehind) {
    {
        Basic loose;
        EXPECT_EQ(Basic::instance, &loose);
    }
    EXPECT_EQ(Basic::instance, nullptr);
}

}  // namespace
}  // namespace pagetest
