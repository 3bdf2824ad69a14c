// A page whose fields hold paths that lead nowhere (a disk that is not
// plugged in), as a user meets it on a real X server: the message line says
// why from the start, through keys and refused page changes, until the field
// is mended.
#include <filesystem>

#include "DesktopWindowFixture.h"
#include "pelmora/page/Basic.h"
#include "pelmora/page/Restore.h"
#include "platform/preference/PreferenceDialog.h"

namespace {

namespace fs = std::filesystem;
using namespace desktoptest;
using platform::preference::PreferenceDialog;

// Helpers over the desktop fixture: they read the main window's message line and OK button, and
// drive a field with real clicks and keys.
class DesktopInvalidPageTest : public DesktopWindowTest {
protected:
    std::string message() { return MainWindow::instance->getMessageText(); }
    bool okEnabled() { return MainWindow::instance->getButton(PreferenceDialog::OK_ID)->getEnabled(); }
    // Clicks into the field and types one more character at its end: the
    // path still leads nowhere.
    void keyInto(platform::toolkit::Text* field) {
        click(field->handle());
        // Keys go to the focused widget, so typing before focus has arrived would land elsewhere;
        // the wait is bounded by patienceMillis.
        ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return field->handle()->hasFocus(); }, patienceMillis));
        const std::string before = field->getText();
        // Seen is set up before the keys are sent so that the key press cannot be missed; the text
        // check afterwards proves the key reached the field.
        Seen pressed(field->handle(), QEvent::KeyPress);
        keys({"End", "x"});
        ASSERT_TRUE(waitSeen(pressed, 2));
        ASSERT_EQ(field->getText(), before + "x");
    }
    // Types `text` into the field and leaves it with Tab.
    void mend(platform::toolkit::Text* field, const std::string& text) {
        typeInto(field, text);
        keys({"Tab"});
        // The wait ends only once Tab has moved focus out of the field, the moment the page checks
        // the field's value again.
        ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return !field->handle()->hasFocus(); }, patienceMillis));
    }
};

TEST_F(DesktopInvalidPageTest, AMissingDestinationIsNamedFromTheStartUntilItIsMended) {
    const std::string unplugged = dir / "media/usb/backup";
    const std::string why = "Value must be an existing directory";
    // Stored before runProgram, so the page opens already holding a path that does not exist.
    config->getPreferenceStore().setValue("destinationDirectory", unplugged);
    runProgram([&] {
        auto* basic = pelmora::page::Basic::instance;
        ASSERT_NE(basic, nullptr);
        ASSERT_EQ(MainWindow::instance->getCurrentPage(), basic);
        platform::toolkit::Text* field = basic->destinationDirectoryEditor->getTextControl();
        EXPECT_FALSE(field->handle()->hasFocus());
        // The reason shows at start-up, before the field has ever had focus.
        EXPECT_EQ(message(), why) << "at start-up, the field never focused";
        EXPECT_FALSE(okEnabled());
        EXPECT_FALSE(basic->getApplyButton()->getEnabled());

        keyInto(field);
        EXPECT_EQ(message(), why) << "after a key that leaves it invalid";

        // Another page is refused while this one is invalid; the reason stays.
        auto* tree = qobject_cast<QTreeWidget*>(MainWindow::instance->getTreeControl()->handle());
        // MatchRecursive also finds the Restore item when it sits under a parent item.
        const auto restoreItem = tree->findItems("Restore", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(restoreItem.empty());
        // The release is watched so that the page is checked only after the click has reached the
        // tree.
        Seen released(tree->viewport(), QEvent::MouseButtonRelease);
        click(tree->viewport(), tree->visualItemRect(restoreItem.front()).center());
        ASSERT_TRUE(waitSeen(released, 1));
        EXPECT_EQ(MainWindow::instance->getCurrentPage(), basic);
        EXPECT_EQ(message(), why) << "after the field was left and the page change refused";

        // The directory is made before mend, so the path is valid by the time the field is left.
        fs::create_directories(unplugged);
        mend(field, unplugged);
        // Once nothing is refused, the message line shows the page's name again; it changes later,
        // so it is polled.
        EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return message() == "Basic"; }, patienceMillis))
            << message();
        EXPECT_TRUE(okEnabled());
        EXPECT_TRUE(choosePage("Restore")) << "a valid page can be left";
    });
}

TEST_F(DesktopInvalidPageTest, TheRestorePagesFieldsSayWhyTheyAreRefused) {
    // Both paths lead nowhere, so two fields are refused and the first one's reason is shown.
    config->getPreferenceStore().setValue("extractFrom", dir / "media/usb/20260101/Docs.zip");
    config->getPreferenceStore().setValue("extractTo", dir / "media/usb/into");
    runProgram([&] {
        ASSERT_TRUE(choosePage("Restore"));
        auto* restore = pelmora::page::Restore::instance;
        ASSERT_NE(restore, nullptr);
        platform::toolkit::Text* from = restore->extractFromEditor->getTextControl();
        platform::toolkit::Text* to = restore->extractToEditor->getTextControl();
        EXPECT_FALSE(from->handle()->hasFocus());
        EXPECT_EQ(message(), "Value must be an existing file") << "the first refused field, none focused";
        EXPECT_FALSE(okEnabled());

        keyInto(from);
        EXPECT_EQ(message(), "Value must be an existing file");

        // The file exists before mend, so leaving the field accepts it and the message moves on to
        // the next refused field.
        testsupport::writeFile(dir / "media/usb/20260101/Docs.zip", "x");
        mend(from, dir / "media/usb/20260101/Docs.zip");
        EXPECT_TRUE(testsupport::spinUntil(
            display(), [&] { return message() == "Value must be an existing directory"; }, patienceMillis))
            << "the next refused field: " << message();
        keyInto(to);
        EXPECT_EQ(message(), "Value must be an existing directory");

        fs::create_directories(dir / "media/usb/into");
        mend(to, dir / "media/usb/into");
        // With both fields valid, the message line shows the page's name and OK is enabled again.
        EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return message() == "Restore"; }, patienceMillis))
            << message();
        EXPECT_TRUE(okEnabled());
    });
}

}  // namespace
