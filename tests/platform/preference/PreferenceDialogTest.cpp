/*
 * Runs PreferenceDialog with real pages against a settings file in a temporary folder. The fixture
 * registers page factories by class name, writes and loads the file, sets a default for the hour,
 * adds two nodes and creates the dialog, which shows the first node's page. Tests type into
 * editors through KeyUp and FocusOut events and press dialog or page buttons. They check page
 * validity, the dialog message, whether OK is enabled, and what reaches the store and the file.
 * Modal error boxes are closed by a hook set before the click, and standard error is captured
 * around failing saves.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <filesystem>
#include <system_error>
#include <QTimer>

#include "support/TempDir.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/preference/BooleanFieldEditor.h"
#include "platform/preference/DirectoryFieldEditor.h"
#include "platform/preference/FieldEditorPreferencePage.h"
#include "platform/preference/IntegerFieldEditor.h"
#include "platform/preference/PathEditor.h"
#include "platform/preference/PreferenceDialog.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {
namespace {

using namespace platform::toolkit;
using testsupport::readFile;
using testsupport::writeFile;

class TextsPage : public FieldEditorPreferencePage {
public:
    // GRID layout, with labels and fields in columns.
    TextsPage() : FieldEditorPreferencePage(GRID) {}
    StringFieldEditor* from = nullptr;
    IntegerFieldEditor* hour = nullptr;
    DirectoryFieldEditor* destination = nullptr;
    Button* extract = nullptr;

protected:
    void createFieldEditors() override {
        from = new StringFieldEditor("emailFrom", "EMail From:", getFieldEditorParent());
        addField(from);
        // The text limit of 2 plus the range -1..23 set next mean "24" is refused by range and
        // "123" cannot be typed.
        hour = new IntegerFieldEditor("backupDaily", "Automate daily backup at(0-23):", getFieldEditorParent(), 2);
        hour->setValidRange(-1, 23);
        addField(hour);
        destination = new DirectoryFieldEditor("destinationDirectory", "Destination Directory:", getFieldEditorParent());
        addField(destination);
    }
    // Adds a button to the page's button row and widens that row's grid by one column, which is
    // why the row ends with three columns.
    void contributeButtons(Composite* parent) override {
        extract = new Button(parent, SWT::PUSH);
        extract->setText("&Extract");
        ++parent->getLayout()->numColumns;
    }
};

class OptionsPage : public FieldEditorPreferencePage {
public:
    // FLAT layout, with editors laid out one after another.
    OptionsPage() : FieldEditorPreferencePage(FLAT) {}
    BooleanFieldEditor* scan = nullptr;
    PathEditor* sources = nullptr;

protected:
    void createFieldEditors() override {
        scan = new BooleanFieldEditor("scanSubDirectories", "Scan sub Directories", getFieldEditorParent());
        addField(scan);
        sources = new PathEditor("sourceDirectories", "Source Directories:", "Select The source directory for the backup",
                                 getFieldEditorParent());
        addField(sources);
    }
};

class InfoPage : public PreferencePage {
protected:
    Control* createContents(Composite* parent) override {
        // Called before the contents are returned, so the page builds no Restore Defaults and
        // Apply row.
        noDefaultAndApplyButton();
        return new Label(parent, SWT::LEFT);
    }
};

// As the user types: the text changes, then the key comes up.
void type(StringFieldEditor* editor, const std::string& text) {
    // Unlike a direct setStringValue, the KeyUp runs the editors' key validation, so page validity
    // and the dialog message follow.
    editor->getTextControl()->setText(text);
    Event up;
    editor->getTextControl()->notifyListeners(SWT::KeyUp, up);
}

// FocusOut runs the focus-lost check that the destination editor uses.
void leave(StringFieldEditor* editor) {
    Event out;
    editor->getTextControl()->notifyListeners(SWT::FocusOut, out);
}

class PreferenceDialogTest : public testing::Test {
protected:
    // The order matters. Pages must be registered before nodes name them. The file is written and
    // loaded before the default is set, and the dialog is created last, so the first page reads
    // loaded values. moreStored is appended here, so a subclass must set it before calling this
    // SetUp.
    void SetUp() override {
        PreferenceNode::registerPageClass("test.page.Texts", [] { return new TextsPage(); });
        PreferenceNode::registerPageClass("test.page.Options", [] { return new OptionsPage(); });
        writeFile(file, "emailFrom=me@example.org\nbackupDaily=7\nsourceDirectories=/a;/b;\n" + moreStored);
        store.load();
        store.setDefault("backupDaily", -1);
        textsNode = new PreferenceNode("Texts", "Texts", nullptr, "test.page.Texts");
        optionsNode = new PreferenceNode("Options", "Options", nullptr, "test.page.Options");
        manager.addToRoot(textsNode);
        manager.addToRoot(optionsNode);
        dialog.setPreferenceStore(&store);
        dialog.create();
    }
    TextsPage* texts() { return static_cast<TextsPage*>(textsNode->getPage()); }
    OptionsPage* options() { return static_cast<OptionsPage*>(optionsNode->getPage()); }
    // Goes through the real button click, so the dialog's own OK and Cancel handling runs.
    void press(int id) { dialog.getButton(id)->click(); }
    // Presses OK and closes the error dialog it opens; gives the dialog's
    // text, and what went to standard error in `log`.
    std::string pressOkClosingErrorDialog(std::string& log) {
        std::string shown;
        // The hook is registered before the press because the message box opens during the click;
        // whatever it shows is recorded before it is closed.
        testsupport::onNextModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text().toStdString();
            modal->close();
        });
        testing::internal::CaptureStderr();
        press(PreferenceDialog::OK_ID);
        log = testing::internal::GetCapturedStderr();
        return shown;
    }

    testsupport::TempDir dir;
    std::string moreStored;  // further lines of the settings file
    // Members initialise in declaration order, so the folder exists before this path is built, and
    // the path before the store that uses it.
    std::string file = dir / "Pelmora.config";
    PreferenceStore store{file};
    Display display;
    Shell* parent = new Shell(&display);
    PreferenceManager manager;
    PreferenceNode* textsNode = nullptr;
    PreferenceNode* optionsNode = nullptr;
    // Declared last because it needs the parent shell and the manager built above.
    PreferenceDialog dialog{parent, &manager};
};

// Only the first node's page exists after create(); the second is made when first shown. With no
// error, the dialog's message is the page title, which comes from the node.
TEST_F(PreferenceDialogTest, FirstNodesPageIsShownWithValuesFromTheStore) {
    ASSERT_NE(texts(), nullptr);
    EXPECT_EQ(dialog.getCurrentPage(), texts());
    EXPECT_EQ(optionsNode->getPage(), nullptr) << "made on first showing only";
    EXPECT_EQ(texts()->getTitle(), "Texts") << "title from the node";
    EXPECT_EQ(dialog.getMessageText(), "Texts");
    EXPECT_EQ(texts()->from->getStringValue(), "me@example.org");
    EXPECT_EQ(texts()->hour->getStringValue(), "7");
    EXPECT_TRUE(texts()->isValid());
    EXPECT_TRUE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getTreeControl()->getItemCount(), 2);
    EXPECT_EQ(dialog.getTreeControl()->getItemText(1), "Options");
    EXPECT_EQ(dialog.getTreeControl()->getSelectionIndex(), 0);
    EXPECT_EQ(dialog.getShell()->getParentShell(), parent);
}

// Both pages are shown before OK, and OK stores every page that was shown; nothing reaches the
// store before then. The saved file is read back through a second store to show that the values
// were written, not just set in memory.
TEST_F(PreferenceDialogTest, OkStoresEveryShownPageAndSavesTheFile) {
    type(texts()->from, "you@example.org");
    type(texts()->hour, "23");
    ASSERT_TRUE(dialog.showPage(optionsNode));
    EXPECT_EQ(options()->sources->getListControl()->getItems(), (std::vector<std::string>{"/a", "/b"}));
    options()->scan->getChangeControl()->click();
    EXPECT_EQ(store.getString("emailFrom"), "me@example.org") << "nothing stored before OK";

    press(PreferenceDialog::OK_ID);
    EXPECT_EQ(dialog.getReturnCode(), PreferenceDialog::OK);
    EXPECT_TRUE(dialog.getShell()->isDisposed());
    EXPECT_EQ(store.getString("emailFrom"), "you@example.org");
    EXPECT_EQ(store.getInt("backupDaily"), 23);
    EXPECT_TRUE(store.getBoolean("scanSubDirectories"));
    EXPECT_EQ(store.getString("sourceDirectories"), "/a;/b;");
    EXPECT_FALSE(store.needsSaving());
    PreferenceStore reread(file);
    reread.load();
    EXPECT_EQ(reread.getString("emailFrom"), "you@example.org");
    EXPECT_EQ(reread.getString("backupDaily"), "23");
    EXPECT_EQ(reread.getString("scanSubDirectories"), "true");
}

// Cancel and the window's close box both give CANCEL, leave the store unchanged and leave the file
// byte for byte as before. The second dialog uses setStringValue, which fires no key events,
// before closing.
TEST_F(PreferenceDialogTest, CancelAndCloseBoxStoreNothing) {
    const std::string before = readFile(file);
    type(texts()->from, "changed@example.org");
    press(PreferenceDialog::CANCEL_ID);
    EXPECT_EQ(dialog.getReturnCode(), PreferenceDialog::CANCEL);
    EXPECT_TRUE(dialog.getShell()->isDisposed());
    EXPECT_EQ(store.getString("emailFrom"), "me@example.org");
    EXPECT_FALSE(store.needsSaving());
    EXPECT_EQ(readFile(file), before);

    PreferenceManager manager2;
    manager2.addToRoot(new PreferenceNode("Texts", "Texts", nullptr, "test.page.Texts"));
    PreferenceDialog second(parent, &manager2);
    second.setPreferenceStore(&store);
    second.create();
    static_cast<TextsPage*>(manager2.getElements()[0]->getPage())->from->setStringValue("closed@example.org");
    second.getShell()->handle()->close();  // the close box
    EXPECT_EQ(second.getReturnCode(), PreferenceDialog::CANCEL);
    EXPECT_TRUE(second.getShell()->isDisposed());
    EXPECT_EQ(store.getString("emailFrom"), "me@example.org");
    EXPECT_EQ(readFile(file), before);
}

// "24" is out of range, so the page turns invalid, OK and Apply are disabled and the dialog
// refuses to switch pages. Typing "-1", the low end of the range, makes everything valid again.
TEST_F(PreferenceDialogTest, InvalidEditorDisablesOkAndKeepsThePage) {
    type(texts()->hour, "24");
    EXPECT_FALSE(texts()->isValid());
    EXPECT_EQ(dialog.getMessageText(), "Value must be an Integer between -1 and 23");
    EXPECT_FALSE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_FALSE(texts()->getApplyButton()->getEnabled());
    EXPECT_FALSE(dialog.showPage(optionsNode));
    EXPECT_EQ(dialog.getCurrentPage(), texts());

    type(texts()->hour, "-1");
    EXPECT_TRUE(texts()->isValid()) << "the page follows its editors";
    EXPECT_EQ(dialog.getMessageText(), "Texts");
    EXPECT_TRUE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_TRUE(dialog.showPage(optionsNode));
}

// The missing-folder message appears on FocusOut and is still shown when the field regains focus.
// A real folder followed by FocusOut restores the title.
TEST_F(PreferenceDialogTest, MissingDestinationIsReportedWhenTheFieldIsLeft) {
    texts()->destination->getTextControl()->setText(dir / "missing");
    leave(texts()->destination);
    EXPECT_FALSE(texts()->isValid());
    EXPECT_FALSE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Value must be an existing directory") << "without the focus too";
    Event in;
    texts()->destination->getTextControl()->notifyListeners(SWT::FocusIn, in);
    EXPECT_EQ(dialog.getMessageText(), "Value must be an existing directory");
    texts()->destination->getTextControl()->setText(dir.str());
    leave(texts()->destination);
    EXPECT_TRUE(texts()->isValid());
    EXPECT_TRUE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Texts");
}

// A destination on a disk that is not plugged in: the page opens invalid and
// says why, and keeps saying it through keys and other fields' checks until
// the field is good; then the page's own message or title comes back.
class InvalidAtStartTest : public PreferenceDialogTest {
protected:
    // moreStored must be set before the base SetUp writes and loads the file.
    void SetUp() override {
        moreStored = "destinationDirectory=" + unplugged + "\n";
        PreferenceDialogTest::SetUp();
    }
    // Built from the temporary folder, so it does not exist until the test creates it.
    std::string unplugged = dir / "unplugged/backup";
};

// The file already holds a destination that does not exist, so the page is invalid before any
// field is touched.
TEST_F(InvalidAtStartTest, TheFirstInvalidFieldSaysWhyForAsLongAsItIsInvalid) {
    const std::string noFolder = "Value must be an existing directory";
    const std::string noHour = "Value must be an Integer between -1 and 23";
    Text* destination = texts()->destination->getTextControl();
    EXPECT_FALSE(texts()->isValid());
    EXPECT_FALSE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), noFolder) << "from the start, the field never focused";

    // A key in the field takes its message away, not the reason.
    Event down;
    // KeyDown clears a field's own message, yet the dialog still names the field that is invalid.
    destination->notifyListeners(SWT::KeyDown, down);
    EXPECT_EQ(dialog.getMessageText(), noFolder);
    // Another field's good check clears the message: the reason stays.
    type(texts()->from, "other@example.org");
    EXPECT_EQ(dialog.getMessageText(), noFolder);
    // Leaving the page is refused as before; the reason is still shown.
    EXPECT_FALSE(dialog.showPage(optionsNode));
    EXPECT_EQ(dialog.getMessageText(), noFolder);

    // Two refused fields: the first on the page is the one named.
    type(texts()->hour, "24");
    // Hour comes after destination on the page, yet with destination still refused the message
    // names the hour until it is valid again.
    EXPECT_EQ(dialog.getMessageText(), noHour);
    type(texts()->hour, "5");
    EXPECT_EQ(dialog.getMessageText(), noFolder);
    texts()->setErrorMessage("a page message");
    EXPECT_EQ(dialog.getMessageText(), noFolder) << "the reason comes before the page's own message";

    // The disk comes back: the field is good as soon as it is looked at again.
    std::filesystem::create_directories(unplugged);
    Event in;
    destination->notifyListeners(SWT::FocusIn, in);
    EXPECT_TRUE(texts()->isValid());
    EXPECT_TRUE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Texts");
    EXPECT_TRUE(dialog.showPage(optionsNode));
}

// Restore Defaults loads -1 for the hour from the default set in SetUp, and "" for a key with no
// default. After OK, keys at their default are dropped from the file. The Options page was never
// shown, so its stored list stays.
TEST_F(PreferenceDialogTest, RestoreDefaultsThenOkRemovesStoredValues) {
    texts()->getDefaultsButton()->click();
    EXPECT_EQ(texts()->hour->getStringValue(), "-1");
    EXPECT_EQ(texts()->from->getStringValue(), "");
    press(PreferenceDialog::OK_ID);
    EXPECT_TRUE(store.isDefault("backupDaily"));
    EXPECT_TRUE(store.isDefault("emailFrom"));
    EXPECT_EQ(readFile(file).find("backupDaily"), std::string::npos);
    EXPECT_NE(readFile(file).find("sourceDirectories"), std::string::npos) << "a page never shown stores nothing";
}

// Applied values reach the file at once: a program left running for weeks
// must not lose them to a crash or a kill.
TEST_F(PreferenceDialogTest, ApplyStoresAndSavesWithoutClosing) {
    // Apply stores and saves at once, and the dialog stays open.
    type(texts()->from, "applied@example.org");
    texts()->getApplyButton()->click();
    EXPECT_EQ(store.getString("emailFrom"), "applied@example.org");
    EXPECT_FALSE(dialog.getShell()->isDisposed());
    EXPECT_FALSE(store.needsSaving());
    EXPECT_NE(readFile(file).find("emailFrom=applied@example.org"), std::string::npos) << readFile(file);
}

// The store's new file path points into a folder that does not exist, so the save fails. Apply
// shows the error box naming the page, keeps the values in the store and leaves needsSaving true.
// The captured error output is discarded.
TEST_F(PreferenceDialogTest, ApplyReportsAFailedSaveAndKeepsTheValues) {
    store.setFileName(dir / "no-such-folder/Pelmora.config");
    type(texts()->from, "kept@example.org");
    std::string shown;
    testsupport::onNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text().toStdString();
        modal->close();
    });
    testing::internal::CaptureStderr();
    texts()->getApplyButton()->click();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, "A problem was encountered saving the page Texts.");
    EXPECT_FALSE(dialog.getShell()->isDisposed());
    EXPECT_EQ(store.getString("emailFrom"), "kept@example.org");
    EXPECT_TRUE(store.needsSaving());
}

// The contributed button comes first in the row, ahead of Restore Defaults and Apply; the row has
// 2 columns of its own plus the 1 added by contributeButtons.
TEST_F(PreferenceDialogTest, ContributedButtonsStandBeforeDefaultsAndApply) {
    Composite* row = texts()->getApplyButton()->getParent();
    auto children = row->getChildren();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0], texts()->extract);
    EXPECT_EQ(static_cast<Button*>(children[1])->getText(), "Restore Defaults");
    EXPECT_EQ(static_cast<Button*>(children[2])->getText(), "Apply");
    EXPECT_EQ(row->getLayout()->numColumns, 3);
}

// After a failed save, OK still closes the dialog, and the typed value stays in the store.
TEST_F(PreferenceDialogTest, FailedSaveIsReportedAndTheDialogStillCloses) {
    store.setFileName(dir / "no-such-folder/Pelmora.config");
    type(texts()->from, "lost@example.org");
    std::string log;
    std::string shown = pressOkClosingErrorDialog(log);
    EXPECT_EQ(shown, "A problem was encountered saving the page Texts.");
    EXPECT_TRUE(dialog.getShell()->isDisposed());
    EXPECT_EQ(store.getString("emailFrom"), "lost@example.org");
}

TEST_F(PreferenceDialogTest, FileNotReadWholeIsReportedOnOkAndKeptAsItWas) {
    // A file that opens but cannot be read (nothing is mapped at address 0).
    const std::string unreadable = dir / "Unreadable.config";
    // Opening this link succeeds but reading it fails, so load() throws. OK then refuses to write
    // over the file, logs "not saved over" and leaves the link in place.
    std::filesystem::create_symlink("/proc/self/mem", unreadable);
    store.setFileName(unreadable);
    EXPECT_THROW(store.load(), std::system_error);
    type(texts()->from, "session@example.org");
    std::string log;
    std::string shown = pressOkClosingErrorDialog(log);
    EXPECT_EQ(shown, "A problem was encountered saving the page Texts.");
    EXPECT_NE(log.find("not saved over"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_symlink(unreadable));
    EXPECT_EQ(std::filesystem::read_symlink(unreadable), "/proc/self/mem");
    EXPECT_EQ(store.getString("emailFrom"), "session@example.org");
}

TEST_F(PreferenceDialogTest, StoreListenerErrorIsShownInTheErrorDialog) {
    // A store listener that throws makes OK show a general message box, while its own text goes to
    // standard error and the value stays set.
    store.addPropertyChangeListener([](const PropertyChangeEvent&) { throw std::runtime_error("shortcut refused"); });
    type(texts()->from, "other@example.org");
    std::string err;
    std::string shown = pressOkClosingErrorDialog(err);
    EXPECT_EQ(shown, "Error notifying a preference change listener. Check the log for details.");
    EXPECT_NE(err.find("shortcut refused"), std::string::npos);
    EXPECT_EQ(store.getString("emailFrom"), "other@example.org") << "the value stays set";
}

TEST_F(PreferenceDialogTest, OpenRunsTheLoopUntilOk) {
    PreferenceManager manager2;
    manager2.addToRoot(new PreferenceNode("Texts", "Texts", nullptr, "test.page.Texts"));
    PreferenceDialog opened(parent, &manager2);
    opened.setPreferenceStore(&store);
    // open() blocks in the event loop, so the click is queued on a timer to run inside that loop;
    // open() then returns OK with the shell disposed.
    QTimer::singleShot(50, [&] { opened.getButton(PreferenceDialog::OK_ID)->click(); });
    EXPECT_EQ(opened.open(), PreferenceDialog::OK);
    EXPECT_TRUE(opened.getShell()->isDisposed());
}

// Pages come from factories registered by class name, and the page title comes from the node.
// createPage makes the page once and returns it on later calls. A class name that was never
// registered throws runtime_error.
TEST(PreferenceNodeTest, PagesComeFromRegisteredClassNames) {
    PreferenceNode::registerPageClass("test.page.Info", [] { return new InfoPage(); });
    PreferenceNode node("About", "About", nullptr, "test.page.Info");
    node.createPage();
    ASSERT_NE(node.getPage(), nullptr);
    EXPECT_EQ(node.getPage()->getTitle(), "About");
    PreferencePage* first = node.getPage();
    node.createPage();
    EXPECT_EQ(node.getPage(), first) << "made once";
    PreferenceNode unknown("X", "X", nullptr, "test.page.Unknown");
    EXPECT_THROW(unknown.createPage(), std::runtime_error);
}

// The page is created outside any dialog. With noDefaultAndApplyButton it has no button row, so
// the label is its only child.
TEST(PreferenceNodeTest, PageWithoutDefaultAndApplyHasNoButtonRow) {
    Display display;
    auto* shell = new Shell(&display);
    InfoPage page;
    page.createControl(shell);
    EXPECT_EQ(page.getApplyButton(), nullptr);
    EXPECT_EQ(page.getDefaultsButton(), nullptr);
    EXPECT_EQ(page.getControl()->getChildren().size(), 1u);
}

}  // namespace
}  // namespace platform::preference
