/*
 * Tests the file and folder choosers by setting up an answer for the next modal window before
 * calling open(), which blocks in that window's loop. The answer records the chooser's title,
 * filters and starting folder, then picks a path or cancels. Further tests cover work queued with
 * afterModalLoops, which runs at once when no modal loop is running and otherwise waits until the
 * chooser has returned. One test disposes the chooser's window while the chooser is open. Each
 * test gets its own temporary folder, display and shell from the fixture.
 */
#include <gtest/gtest.h>

#include <QFileDialog>

#include "LoopHelpers.h"
#include "support/TempDir.h"
#include "platform/toolkit/DirectoryDialog.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/FileDialog.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {
namespace {

// Picks `path` in the next chooser that opens, or cancels it when empty.
void answerNextChooser(const std::string& path, QString* seenTitle = nullptr, QStringList* seenFilters = nullptr,
                       QString* seenFolder = nullptr) {
    // Must be queued before open(). A modal that is not a file chooser is closed so its loop ends
    // and the test cannot hang.
    testsupport::onNextModal([=](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) {
            modal->close();
            return;
        }
        if (seenTitle) *seenTitle = chooser->windowTitle();
        if (seenFilters) *seenFilters = chooser->nameFilters();
        if (seenFolder) *seenFolder = chooser->directory().absolutePath();
        testsupport::answerChooser(chooser, path);
    });
}

class DialogsTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    Display display;
    // Members initialise in declaration order, so the display exists before this shell is made on
    // it.
    Shell* shell = new Shell(&display);
};

TEST_F(DialogsTest, FileDialogOpensInTheFileFolderWithFilters) {
    testsupport::writeFile(dir / "backup/a.zip", "x");
    FileDialog dialog(shell, SWT::OPEN);
    // Given a full path, the chooser starts in its folder and getFileName() keeps only the last
    // part, "a.zip".
    dialog.setFileName(dir / "backup/a.zip");
    dialog.setFilterExtensions({"*.zip", "*.rar"});
    QStringList filters;
    QString folder;
    answerNextChooser(dir / "backup/a.zip", nullptr, &filters, &folder);
    auto chosen = dialog.open();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir / "backup/a.zip");
    EXPECT_EQ(folder.toStdString(), dir / "backup");
    // The filters reach the chooser unchanged and in the order given.
    EXPECT_EQ(filters, (QStringList{"*.zip", "*.rar"}));
    EXPECT_EQ(dialog.getFileName(), "a.zip");
}

TEST_F(DialogsTest, CancelledChoosersGiveNothing) {
    FileDialog files(shell, SWT::OPEN);
    // The hook serves only the next modal, so each open() needs its own answer.
    answerNextChooser("");
    EXPECT_FALSE(files.open().has_value());
    DirectoryDialog folders(shell);
    // A directory chooser answered with an empty path also gives no value.
    answerNextChooser("");
    EXPECT_FALSE(folders.open().has_value());
}

TEST_F(DialogsTest, DirectoryDialogShowsItsMessageAndGivesTheFolder) {
    std::filesystem::create_directories(dir / "src");
    DirectoryDialog dialog(shell);
    // The message becomes the chooser's window title, as checked at the end.
    dialog.setMessage("Select The source directory for the backup");
    dialog.setFilterPath(dir.str());
    EXPECT_EQ(dialog.getMessage(), "Select The source directory for the backup");
    QString title;
    answerNextChooser(dir / "src", &title);
    auto chosen = dialog.open();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir / "src");
    EXPECT_EQ(title.toStdString(), "Select The source directory for the backup");
}

// Work that would tear the window down waits until the open chooser, which
// it cancels, has returned to its caller.
TEST_F(DialogsTest, WorkAfterModalLoopsCancelsTheOpenChooserAndRunsOnceItHasReturned) {
    std::vector<std::string> order;
    bool ranAtOnce = false;
    // With no modal loop running, the work runs inside this call.
    display.afterModalLoops([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce) << "no dialog open: at once";

    // Inside the chooser's loop: the queued work must not run yet, so "asked" is recorded first.
    testsupport::onNextModal([&](QWidget*) {
        display.afterModalLoops([&] { order.push_back("work"); });
        order.push_back("asked");
    });
    DirectoryDialog dialog(shell);
    EXPECT_FALSE(dialog.open().has_value()) << "cancelled";
    order.push_back("returned");
    // Once open() has returned, no modal loop is counted as running.
    EXPECT_FALSE(display.modalLoopsRunning());
    // The deferred work runs only when further events are dispatched, which makes "work" the third
    // entry.
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"asked", "returned", "work"}));
}

// A chooser whose window goes while it runs is gone with it, and open()
// answers nothing instead of freeing it twice.
TEST_F(DialogsTest, ChooserWhoseWindowGoesDuringItsLoopGivesNothing) {
    auto* window = new Shell(&display);
    // The chooser's own parent goes away while its loop runs.
    testsupport::onNextModal([&](QWidget*) { window->dispose(); });
    FileDialog dialog(window, SWT::OPEN);
    EXPECT_FALSE(dialog.open().has_value());
    EXPECT_TRUE(window->isDisposed());
}

}  // namespace
}  // namespace platform::toolkit
