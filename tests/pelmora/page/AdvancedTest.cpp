/*
 * Exercises the Advanced preference page inside the fixture's dialog. It checks the page's
 * editors, labels and defaults, and the range check on the hour field and how it drives the OK
 * button and the dialog message. It also checks the autostart desktop entry that applying the
 * autorun box writes, rewrites or deletes. Each test calls open() after any store seeding it
 * needs, since the page exists only once the dialog is created. Listener failures raised while
 * applying are captured through the store's static error handler, which the fixture swaps in on
 * construction and puts back on destruction, so tests can count them.
 */
#include "pelmora/page/Advanced.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "pelmora/page/PageFixture.h"
#include "platform/winapi/Com.h"
#include "platform/winapi/ShellLink.h"
#include "support/Subprocess.h"
#include "tarlo/sys/win32/Shell32.h"
#include "tarlo/sys/win32/com/Init.h"

namespace pagetest {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::winapi;
using pelmora::page::Advanced;
using platform::preference::PreferenceDialog;
using platform::preference::PreferenceStore;
using testsupport::readFile;
using testsupport::writeFile;

// Initialises COM when a test fixture is built and uninitialises it when the fixture goes away, so
// each initialise call is paired with one uninitialise.
struct ComUp {
    ComUp() { tarlo::sys::win32::com::Init::comInitialize(); }
    ~ComUp() { tarlo::sys::win32::com::Init::comUninitialize(); }
};

// Desktop entries read back as desktops read them: "KEY name=value" and "ARG word" lines.
std::vector<std::string> readEntry(const std::string& file) {
    // The reader runs as a separate Python process on the written file. A nonzero exit is reported
    // with its output, but the lines are still returned, so the caller's checks fail instead of
    // the test stopping here.
    auto r = testsupport::run({"/usr/bin/python3", testsupport::sourcePath("scripts/read_desktop_entry.py"), file});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fixture for the Advanced page, adding autorun helpers and a record of listener errors on top of
// PageTest.
class AdvancedTest : public PageTest {
protected:
    AdvancedTest() {
        // Member initializers run before this body, so savedHandler already holds the previous
        // handler when the recording one is installed.
        PreferenceStore::listenerErrorHandler = [this](const std::string& message) { listenerErrors.push_back(message); };
    }
    // Restores the earlier handler, since the recording one captures this and must not outlive the
    // fixture.
    ~AdvancedTest() override { PreferenceStore::listenerErrorHandler = savedHandler; }

    // Creating the dialog builds the page from the node, so Advanced::instance is read only
    // afterwards. A failing ASSERT here returns from this helper, not from the calling test.
    void open() {
        addNode("Advanced");
        dialog.create();
        page = Advanced::instance;
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dialog.getCurrentPage(), page);
    }
    // Clicks only when the state differs, so tick(true) on a ticked box keeps it ticked instead of
    // toggling it off. The click goes through the control, so the editor sees a user change.
    void tick(bool on) {
        if (page->autorunEditor->getBooleanValue() != on) page->autorunEditor->getChangeControl()->click();
    }
    void apply() { page->getApplyButton()->click(); }
    // The expected entry path under the fixture's config folder, compared with
    // Advanced::shortcutPath() and checked on disk.
    std::string shortcut() const { return dir / "config/autostart/Pelmora - Backup to your Mailbox.desktop"; }

    ComUp com;
    Advanced* page = nullptr;
    std::vector<std::string> listenerErrors;
    // Initialised at construction, before the constructor body replaces the static handler.
    decltype(PreferenceStore::listenerErrorHandler) savedHandler = PreferenceStore::listenerErrorHandler;
};

// A fresh store gives an unticked autorun box and the hour -1 with a two-character limit, and the
// page validates.
TEST_F(AdvancedTest, EditorsLabelsAndTheDefaultHour) {
    open();
    EXPECT_EQ(page->getTitle(), "Advanced");
    const std::vector<std::tuple<platform::preference::FieldEditor*, std::string, std::string>> fields = {
        {page->includeFilterEditor, "includeFilter", "Path Include Filter:"},
        {page->excludeFilterEditor, "excludeFilter", "Path Exclude Filter:"},
        {page->backupDailyEditor, "backupDaily", "Automate daily backup at(0-23):"},
    };
    for (const auto& [editor, key, label] : fields) {
        EXPECT_EQ(editor->getPreferenceName(), key);
        EXPECT_EQ(editor->getLabelControl()->getText(), label);
    }
    EXPECT_EQ(page->autorunEditor->getPreferenceName(), "autorun");
    EXPECT_EQ(page->autorunEditor->getChangeControl()->getText(), "Run Pelmora when the Desktop Starts");
    EXPECT_FALSE(page->autorunEditor->getBooleanValue());
    EXPECT_EQ(page->backupDailyEditor->getStringValue(), "-1");
    EXPECT_EQ(page->backupDailyEditor->getTextControl()->getTextLimit(), 2) << "a third character cannot be typed";
    EXPECT_EQ(store().getDefaultInt("backupDaily"), -1);
    EXPECT_TRUE(page->validate());
}

// Each text is typed in turn, and the page, the OK button and the dialog message are checked
// together. "24" is one above the top of the range and "-2" one below the bottom. "", "ab" and
// "1x" fail as non-integers with the same message.
TEST_F(AdvancedTest, HourFieldAcceptsMinusOneToTwentyThree) {
    open();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"-1", true}, {"0", true}, {"7", true}, {"23", true},
        {"24", false}, {"-2", false}, {"", false}, {"ab", false}, {"1x", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text);
        type(page->backupDailyEditor, text);
        EXPECT_EQ(page->isValid(), accepted);
        EXPECT_EQ(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled(), accepted);
        EXPECT_EQ(dialog.getMessageText(), accepted ? "Advanced" : "Value must be an Integer between -1 and 23");
    }
    // After the failing cases a good value must still go through: 5 typed and applied reaches
    // Config as the integer 5.
    type(page->backupDailyEditor, "5");
    apply();
    EXPECT_EQ(config->getBackupDaily(), 5);
}

// A stored value outside the range makes the page invalid from the moment it opens, before
// anything is typed.
TEST_F(AdvancedTest, HourOutOfRangeFromTheCommandLineCanBeCorrected) {
    store().setValue("backupDaily", "30");
    open();
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    const std::string why = "Value must be an Integer between -1 and 23";
    EXPECT_EQ(dialog.getMessageText(), why);
    type(page->includeFilterEditor, "*.txt");
    EXPECT_EQ(dialog.getMessageText(), why) << "another field's good check keeps the reason";
    // Correcting the hour alone is enough to make the page valid, bring back OK and restore the
    // title as the message.
    type(page->backupDailyEditor, "6");
    EXPECT_TRUE(page->isValid()) << "the page follows its editors";
    EXPECT_TRUE(dialog.getButton(PreferenceDialog::OK_ID)->getEnabled());
    EXPECT_EQ(dialog.getMessageText(), "Advanced");
}

// The two filter editors sit in different parents, as do the autorun box and the hour editor, so
// each editor gets its own layout rather than one shared grid.
TEST_F(AdvancedTest, EachEditorLaysOutOnItsOwn) {
    open();
    EXPECT_NE(page->includeFilterEditor->getLabelControl()->getParent(),
              page->excludeFilterEditor->getLabelControl()->getParent());
    EXPECT_NE(page->autorunEditor->getChangeControl()->getParent(),
              page->backupDailyEditor->getLabelControl()->getParent());
}

// Making the autostart folder under a regular file fails, so getStartupFolder returns empty and
// shortcutPath follows it. Applying then stores autorun, writes nothing and reports no listener
// error.
TEST_F(AdvancedTest, NoAutostartFolderMeansNothingIsWritten) {
    open();
    // An autostart folder that cannot be made: its parent is a file.
    writeFile(dir / "blocked", "a file");
    // EnvVar restores the fixture's XDG_CONFIG_HOME when the test ends.
    EnvVar blocked("XDG_CONFIG_HOME", dir / "blocked");
    ASSERT_EQ(tarlo::sys::win32::Shell32::getStartupFolder(), "");
    EXPECT_EQ(Advanced::shortcutPath(), "");
    tick(true);
    apply();
    EXPECT_TRUE(config->isAutorun());
    EXPECT_FALSE(fs::exists("/Pelmora - Backup to your Mailbox.desktop")) << "never at the root";
    EXPECT_TRUE(listenerErrors.empty());
}

// Ticking alone writes nothing. Apply writes the entry, which is then read back through the reader
// script and checked line by line.
TEST_F(AdvancedTest, TickAndApplyWritesTheAutostartEntry) {
    open();
    EXPECT_EQ(Advanced::shortcutPath(), shortcut());
    tick(true);
    EXPECT_FALSE(fs::exists(shortcut())) << "nothing before Apply";
    apply();
    ASSERT_TRUE(fs::exists(shortcut()));
    EXPECT_TRUE(config->isAutorun());

    const std::string exe = tarlo::sys::win32::Shell32::getExePath();
    auto lines = readEntry(shortcut());
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("KEY Type=Application"));
    EXPECT_TRUE(has("KEY Name=Pelmora - Backup to your Mailbox"));
    // The program's own icon: none is installed beside the test program, so the theme's name.
    EXPECT_TRUE(has("KEY Icon=" + fs::path(exe).filename().string()));
    EXPECT_TRUE(has("KEY Path=" + tarlo::sys::win32::Shell32::getExeFolder()));
    std::vector<std::string> args;
    // Arguments come as separate "ARG " lines in order; the prefix is four characters, hence
    // substr(4).
    for (auto& l : lines)
        if (l.rfind("ARG ", 0) == 0) args.push_back(l.substr(4));
    EXPECT_EQ(args, (std::vector<std::string>{exe, "--minimized"}));
    EXPECT_TRUE(listenerErrors.empty());
}

// The entry follows changes of the stored autorun value, not presses of Apply, and OK stores the
// page the same way Apply does.
TEST_F(AdvancedTest, OnlyAStoredChangeTouchesTheEntry) {
    open();
    tick(true);
    apply();
    ASSERT_TRUE(fs::exists(shortcut()));

    fs::remove(shortcut());
    apply();
    EXPECT_FALSE(fs::exists(shortcut())) << "no change of the stored value, nothing re-created";

    tick(false);
    apply();
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(config->isAutorun());
    tick(true);
    apply();
    EXPECT_TRUE(fs::exists(shortcut()));

    tick(false);
    press(PreferenceDialog::OK_ID);
    EXPECT_FALSE(fs::exists(shortcut())) << "unticked and OK deletes it";
    EXPECT_TRUE(listenerErrors.empty());
}

// A file already at the entry's path is replaced when the box is ticked and applied; finding
// --minimized shows that new content was written.
TEST_F(AdvancedTest, TickingOverwritesAnExistingEntry) {
    writeFile(shortcut(), "not a desktop entry");
    open();
    tick(true);
    apply();
    const std::string written = readFile(shortcut());
    EXPECT_NE(written, "not a desktop entry");
    EXPECT_NE(written.find("--minimized"), std::string::npos);
}

// Restore Defaults unticks the box in the editor only. The store and the file change on the
// following Apply, after which autorun reads as default and the entry is gone.
TEST_F(AdvancedTest, RestoreDefaultsResetsAutorunAndRemovesTheEntry) {
    open();
    tick(true);
    apply();
    ASSERT_TRUE(fs::exists(shortcut()));
    page->getDefaultsButton()->click();
    EXPECT_FALSE(page->autorunEditor->getBooleanValue());
    apply();
    EXPECT_TRUE(store().isDefault("autorun"));
    EXPECT_FALSE(fs::exists(shortcut())) << "the reset, reported as text, reads as off";
    EXPECT_TRUE(listenerErrors.empty());
}

TEST_F(AdvancedTest, FailuresReachTheStoresErrorHandlerAndTheValueStays) {
    open();
    // The entry's place is taken by a folder that cannot simply be removed.
    writeFile(shortcut() + "/inside", "x");
    // Autorun is set true in the store after the editor has loaded false. The tick and Apply that
    // follow therefore store no change, and only the untick makes a stored change, producing
    // exactly one error.
    store().setValue("autorun", true);
    tick(true);
    apply();
    tick(false);
    apply();
    ASSERT_EQ(listenerErrors.size(), 1u);
    EXPECT_FALSE(config->isAutorun()) << "the stored value stays as set";
    EXPECT_TRUE(fs::exists(shortcut() + "/inside"));

    fs::remove_all(shortcut());
    listenerErrors.clear();
    // A null factory for the ShellLink class is expected to make creating the link fail. The
    // previous registration is kept and put back right after Apply, so later code sees the usual
    // class.
    auto previous = pw::registerClass(pw::CLSID_ShellLink, nullptr);
    tick(true);
    apply();
    pw::registerClass(pw::CLSID_ShellLink, previous);
    ASSERT_EQ(listenerErrors.size(), 1u);
    EXPECT_NE(listenerErrors[0].find("ShellLink"), std::string::npos) << listenerErrors[0];
    // The failure does not undo the store: autorun stays true while no entry exists.
    EXPECT_TRUE(config->isAutorun());
    EXPECT_FALSE(fs::exists(shortcut()));
}

// showError returns false, puts the text in the dialog message and shows exactly one balloon
// titled "error".
TEST_F(AdvancedTest, ShowErrorUsesItsOwnBalloonTitle) {
    open();
    EXPECT_FALSE(page->showError("bad filter"));
    EXPECT_EQ(dialog.getMessageText(), "bad filter");
    EXPECT_EQ(balloons, (std::vector<Balloon>{{"error", "bad filter"}}));
}

// A page made outside any dialog sets instance when constructed and clears it when destroyed.
TEST_F(AdvancedTest, DestroyedPageLeavesNoInstanceBehind) {
    {
        Advanced loose;
        EXPECT_EQ(Advanced::instance, &loose);
    }
    EXPECT_EQ(Advanced::instance, nullptr);
}

}  // namespace
}  // namespace pagetest
