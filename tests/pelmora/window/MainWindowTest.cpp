/*
 * Tests for the main window that WindowFixture builds, with a scripted backup whose runs counter
 * and during hook observe each run. They check the title, icons and style bits, and the four-cell
 * button row. They also check that Backup Now disables only its own button while a run lasts and
 * is enabled again even when the run throws. The rest cover how buttonPressed dispatches
 * identifiers, and that the static startMinimized flag applies to one opening and is then cleared.
 */
#include <gtest/gtest.h>

#include "pelmora/window/WindowFixture.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::window::test {
namespace {

using namespace platform::toolkit;

using MainWindowTest = WindowFixture;

TEST_F(MainWindowTest, WindowCarriesItsTitleImagesAndStyle) {
    EXPECT_EQ(MainWindow::instance, window.get());
    EXPECT_EQ(MainWindow::title().size(), 39u);
    EXPECT_EQ(MainWindow::title(), "Pelmora 1.0 - mail backup of your files");
    EXPECT_EQ(windowShell()->getText(), MainWindow::title());
    // Two icons in this order, the same objects the image registry returns.
    std::vector<Image*> expected{images->getImage("soft32.ico"), images->getImage("soft32.png")};
    EXPECT_EQ(windowShell()->getImages(), expected);

    const int style = window->getShellStyle();
    EXPECT_EQ(windowShell()->getStyle(), style);
    // MIN is set and MAX is clear. The loop checks each other bit on its own, so a failure names
    // the missing bit.
    EXPECT_TRUE(style & SWT::MIN);
    EXPECT_FALSE(style & SWT::MAX);
    for (int bit : {SWT::TITLE, SWT::CLOSE, SWT::BORDER, SWT::RESIZE, SWT::APPLICATION_MODAL})
        EXPECT_TRUE(style & bit) << bit;
}

TEST_F(MainWindowTest, ButtonBarReadsBackupNowGapOkCancel) {
    Button* backupButton = window->getBackupButton();
    ASSERT_NE(backupButton, nullptr);
    // The trailing spaces are part of the expected label.
    EXPECT_EQ(backupButton->getText(), "&Backup Now        ");
    EXPECT_EQ(backupButton->getImage(), images->getImage("soft16.png"));
    // Backup Now is never the default button, so pressing Enter does not start a backup.
    EXPECT_NE(windowShell()->getDefaultButton(), backupButton);

    Composite* bar = backupButton->getParent();
    std::vector<Control*> row = bar->getChildren();
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], backupButton);
    // A label that takes the spare width sits between Backup Now and OK, pushing OK and Cancel to
    // the far end.
    ASSERT_NE(dynamic_cast<Label*>(row[1]), nullptr);
    EXPECT_TRUE(row[1]->getLayoutData()->grabExcessHorizontalSpace);
    EXPECT_EQ(row[2], window->getButton(MainWindow::OK_ID));
    EXPECT_EQ(row[3], window->getButton(MainWindow::CANCEL_ID));
    EXPECT_EQ(windowShell()->getDefaultButton(), window->getButton(MainWindow::OK_ID));
    ASSERT_NE(bar->getLayout(), nullptr);
    EXPECT_EQ(bar->getLayout()->numColumns, 4);
    EXPECT_FALSE(bar->getLayout()->makeColumnsEqualWidth);
    EXPECT_EQ(bar->getLayoutData()->horizontalAlignment, SWT::FILL);
    EXPECT_TRUE(bar->getLayoutData()->grabExcessHorizontalSpace);
}

TEST_F(MainWindowTest, BackupNowDisablesOnlyItsButtonWhileTheRunLasts) {
    Button* button = window->getBackupButton();
    bool enabledDuringRun = true;
    bool trayItemDuringRun = false;
    // during runs in the middle of the scripted run, so it records the state at that moment.
    backup->during = [&] {
        enabledDuringRun = button->getEnabled();
        trayItemDuringRun = tray->getBackupItem()->getEnabled();
    };
    button->click();
    EXPECT_EQ(backup->runs, 1);
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(trayItemDuringRun);
    EXPECT_TRUE(button->getEnabled());
}

TEST_F(MainWindowTest, BackupNowComesBackAfterARunThatRaisesAndTheErrorGoesOn) {
    backup->during = [] { throw RunFailed(); };
    // Called directly, the exception reaches the caller, yet the button is enabled again on the
    // way out.
    EXPECT_THROW(window->backupNowPressed(), RunFailed);
    EXPECT_TRUE(window->getBackupButton()->getEnabled());
    // Pressed by the user, the error reaches the loop's dispatcher instead.
    window->getBackupButton()->click();
    EXPECT_EQ(backup->runs, 2);
    EXPECT_TRUE(window->getBackupButton()->getEnabled());
}

TEST_F(MainWindowTest, ButtonIdentifiersOtherThanTheKnownOnesAreIgnored) {
    ExposedWindow* probe = window.get();
    // 5 and HELP_ID fall through with no effect; the window stays open and nothing runs.
    probe->buttonPressed(5);
    probe->buttonPressed(MainWindow::HELP_ID);
    EXPECT_EQ(backup->runs, 0);
    EXPECT_FALSE(windowShell()->isDisposed());
    probe->buttonPressed(MainWindow::BACKUP_NOW);
    EXPECT_EQ(backup->runs, 1);
    // CANCEL_ID disposes the shell and leaves CANCEL as the return code.
    probe->buttonPressed(MainWindow::CANCEL_ID);
    EXPECT_TRUE(windowShell()->isDisposed());
    EXPECT_EQ(window->getReturnCode(), MainWindow::CANCEL);
}

TEST_F(MainWindowTest, StartMinimizedAffectsOnlyTheFirstShowing) {
    // Opening consumes the flag: the first showing is minimized and the static is reset to false.
    MainWindow::startMinimized = true;
    windowShell()->open();
    EXPECT_TRUE(windowShell()->getMinimized());
    EXPECT_FALSE(MainWindow::startMinimized);

    // A later hide and show therefore comes up normal.
    windowShell()->setMinimized(false);
    windowShell()->setVisible(false);
    windowShell()->setVisible(true);
    EXPECT_TRUE(windowShell()->getVisible());
    EXPECT_FALSE(windowShell()->getMinimized());
}

TEST_F(MainWindowTest, WithoutTheSwitchTheWindowComesUpNormally) {
    windowShell()->open();
    EXPECT_TRUE(windowShell()->getVisible());
    EXPECT_FALSE(windowShell()->getMinimized());
}

}  // namespace
}  // namespace pelmora::window::test
