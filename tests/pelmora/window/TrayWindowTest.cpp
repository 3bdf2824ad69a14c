/*
 * Tests the tray icon object alongside a real main window. The fixture builds both, and SetUp
 * opens the main window's shell first. Each test then drives the tray through toolkit events
 * (MenuDetect on the icon, Selection on menu items) and never by real clicks. The tests check the
 * icon's tooltip, image and balloon, and the pop-up menu's six entries in order. They check that
 * the Show/Hide entry follows the window only when the menu is requested, and how Backup Now, Go
 * Home and Exit behave, including Exit while a modal chooser or a backup run is in progress.
 */
#include <gtest/gtest.h>

#include "pelmora/window/WindowFixture.h"
#include "platform/toolkit/DirectoryDialog.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/ToolTip.h"
#include "platform/toolkit/TrayItem.h"

namespace pelmora::window::test {
namespace {

using namespace platform::toolkit;

class TrayWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The shell must be open and not minimized, so the first menu request in the Show/Hide
        // tests finds a visible window and shows "&Hide".
        windowShell()->open();
    }
    void TearDown() override {
        // One test points this global hook at a lambda that captures a local vector; clearing it
        // here keeps that dangling capture out of later tests.
        pelmora::config::openWith = nullptr;
        WindowFixture::TearDown();
    }
    // Fires the listeners directly, as a menu pick would, so no event loop has to run.
    void choose(MenuItem* item) { item->notifyListeners(SWT::Selection); }
    // at() throws on a position past the menu's end, so a missing item fails the test; position 0
    // is Go Home and 5 is Exit, separators included.
    MenuItem* item(std::size_t position) { return tray->getMenu()->getItems().at(position); }
    // The MenuDetect listener is where the tray updates its menu; the menu is hidden again
    // straight after, so each call is a separate request.
    void askForMenu() {
        tray->getTrayItem()->notifyListeners(SWT::MenuDetect);
        tray->getMenu()->setVisible(false);
    }
};

TEST_F(TrayWindowTest, IconAndBalloonAreSetUp) {
    // The static instance must point at the tray the fixture built.
    EXPECT_EQ(TrayWindow::instance, tray.get());
    TrayItem* icon = tray->getTrayItem();
    EXPECT_EQ(icon->getToolTipText(), "Pelmora");
    EXPECT_EQ(icon->getImage(), images->getImage("soft16.png"));
    ToolTip* balloon = tray->getToolTip();
    EXPECT_EQ(icon->getToolTip(), balloon);
    EXPECT_EQ(balloon->getStyle(), 0x1002);
    EXPECT_TRUE(balloon->getAutoHide());
    // The balloon exists from the start but stays hidden until showBalloon is called.
    EXPECT_FALSE(balloon->getVisible());
    // Only the context menu is wired: a click on the icon does nothing.
    EXPECT_TRUE(icon->isListening(SWT::MenuDetect));
    EXPECT_FALSE(icon->isListening(SWT::Selection));
    EXPECT_FALSE(icon->isListening(SWT::DefaultSelection));
}

TEST_F(TrayWindowTest, MenuHoldsItsSixItemsInOrder) {
    struct Row {
        const char* text;
        int style;
        const char* image;  // null: none
    };
    const Row rows[] = {
        {"Go &Home", SWT::PUSH, "home16.png"},    {"", SWT::SEPARATOR, nullptr},
        {"&Backup Now", SWT::PUSH, "soft16.png"}, {"", SWT::SEPARATOR, nullptr},
        {"&Show", SWT::PUSH, nullptr},            {"&Exit", SWT::PUSH, "exit16.png"},
    };
    EXPECT_EQ(tray->getMenu()->getStyle(), SWT::POP_UP);
    std::vector<MenuItem*> items = tray->getMenu()->getItems();
    ASSERT_EQ(items.size(), std::size(rows));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->getText(), rows[i].text);
        EXPECT_EQ(items[i]->getStyle(), rows[i].style);
        // Rows with a null image expect no image at all, not a default one.
        EXPECT_EQ(items[i]->getImage(), rows[i].image ? images->getImage(rows[i].image) : nullptr);
        // Separators get no Selection listener; every push item has one.
        EXPECT_EQ(items[i]->isListening(SWT::Selection), rows[i].style == SWT::PUSH);
    }
    // The getters count separators too: Backup Now is at index 2 and Show at index 4.
    EXPECT_EQ(tray->getBackupItem(), items[2]);
    EXPECT_EQ(tray->getShowItem(), items[4]);
}

TEST_F(TrayWindowTest, ShowHideItemFollowsTheWindowAtEachMenuRequest) {
    MenuItem* showItem = tray->getShowItem();
    askForMenu();
    EXPECT_EQ(showItem->getText(), "&Hide");
    EXPECT_EQ(showItem->getImage(), images->getImage("goDown16.png"));

    windowShell()->setMinimized(true);
    EXPECT_EQ(showItem->getText(), "&Hide");  // only a menu request updates it
    askForMenu();
    EXPECT_EQ(showItem->getText(), "&Show");
    EXPECT_EQ(showItem->getImage(), images->getImage("showApp16.png"));

    // Even when not minimized, a hidden window still gives "&Show" at the next request.
    windowShell()->setMinimized(false);
    windowShell()->setVisible(false);
    askForMenu();
    EXPECT_EQ(showItem->getText(), "&Show");
}

TEST_F(TrayWindowTest, ShowHideRestoresThenShowsThenHides) {
    windowShell()->setMinimized(true);
    windowShell()->setVisible(false);
    // The first pick only restores the minimized window and leaves it hidden; the second shows it;
    // the third hides it again.
    choose(tray->getShowItem());
    EXPECT_FALSE(windowShell()->getMinimized());
    EXPECT_FALSE(windowShell()->getVisible());
    choose(tray->getShowItem());
    EXPECT_TRUE(windowShell()->getVisible());
    choose(tray->getShowItem());
    EXPECT_FALSE(windowShell()->getVisible());
    // Hiding keeps the shell alive, so the window can be shown again later.
    EXPECT_FALSE(windowShell()->isDisposed());
    // hideWindow leaves the window in the same hidden state as the menu pick does.
    tray->hideWindow();
    EXPECT_FALSE(windowShell()->getVisible());
    choose(tray->getShowItem());
    EXPECT_TRUE(windowShell()->getVisible());
    tray->hideWindow();
    EXPECT_FALSE(windowShell()->getVisible());
}

TEST_F(TrayWindowTest, BackupNowDisablesOnlyItsItemWhileTheRunLasts) {
    bool itemDuringRun = true, buttonDuringRun = false;
    // ScriptedBackup calls this from inside run(), so it samples both enabled states while the run
    // is in progress.
    backup->during = [&] {
        itemDuringRun = tray->getBackupItem()->getEnabled();
        buttonDuringRun = window->getBackupButton()->getEnabled();
    };
    choose(tray->getBackupItem());
    EXPECT_EQ(backup->runs, 1);
    EXPECT_FALSE(itemDuringRun);
    EXPECT_TRUE(buttonDuringRun);
    // The item is enabled again once the run returns.
    EXPECT_TRUE(tray->getBackupItem()->getEnabled());
}

TEST_F(TrayWindowTest, BackupNowComesBackAfterARunThatRaisesAndTheErrorGoesOn) {
    // The exception comes from inside run(); onBackupNow is called directly with an empty Event so
    // the exception reaches the test.
    backup->during = [] { throw RunFailed(); };
    Event event;
    EXPECT_THROW(tray->onBackupNow(event), RunFailed);
    // The item is re-enabled even though the run threw.
    EXPECT_TRUE(tray->getBackupItem()->getEnabled());
    EXPECT_FALSE(tray->getToolTip()->getVisible());  // no balloon for it
}

TEST_F(TrayWindowTest, GoHomeOpensTheHomePage) {
    std::vector<std::string> opened;
    // The lambda captures `opened` by reference; TearDown clears the hook before the vector goes
    // away.
    pelmora::config::openWith = [&](const std::string& address) { opened.push_back(address); };
    choose(item(0));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], pelmora::config::getHomePageAddress());
}

TEST_F(TrayWindowTest, ExitClosesTheMainWindow) {
    // Disposing the main shell leaves the tray alone, because the tray hangs on the fixture's
    // separate parent shell.
    choose(item(5));
    EXPECT_TRUE(windowShell()->isDisposed());
}

// Exit while a chooser of the window runs its loop: the chooser is closed,
// its open() returns to its caller, and only then does the window go.
TEST_F(TrayWindowTest, ExitWithAChooserOpenLetsTheChoosersLoopReturnBeforeTheWindowGoes) {
    std::vector<std::string> order;
    windowShell()->addDisposeListener([&](Event&) { order.push_back("window gone"); });
    // The hook runs once, inside the chooser's modal loop, so Exit is chosen while open() is still
    // blocked.
    testsupport::onNextModal([&](QWidget*) {
        order.push_back("exit chosen");
        choose(item(5));
    });
    DirectoryDialog chooser(windowShell());
    // Closing the chooser this way gives no chosen directory.
    EXPECT_FALSE(chooser.open().has_value());
    order.push_back("chooser returned");
    // The window is only disposed after the chooser's loop has returned; spinUntil runs the
    // display's loop and reports whether the condition ever held.
    EXPECT_TRUE(testsupport::spinUntil(*display, [&] { return windowShell()->isDisposed(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"exit chosen", "chooser returned", "window gone"}));
}

TEST_F(TrayWindowTest, ExitDuringARunClosesAtOnceAndTheRunGoesOn) {
    bool closedDuringRun = false;
    bool runFinished = false;
    backup->during = [&] {
        // Exit chosen inside the run disposes the window at once, before the run finishes.
        choose(item(5));
        closedDuringRun = windowShell()->isDisposed();
        runFinished = true;
    };
    // The run is started from the button, which is disposed along with the window while the run
    // goes on.
    window->getBackupButton()->click();  // the button goes with the window
    EXPECT_TRUE(closedDuringRun);
    EXPECT_TRUE(runFinished);
    EXPECT_TRUE(window->getBackupButton()->isDisposed());
    choose(tray->getBackupItem());  // the tray item outlives the window
    // Both the button's run and the tray's run are counted.
    EXPECT_EQ(backup->runs, 2);
    EXPECT_TRUE(tray->getBackupItem()->getEnabled());
}

TEST_F(TrayWindowTest, BalloonShowsTitleAndMessageAndTheNextReplacesIt) {
    tray->showBalloon("Pelmora", "send docs beginning");
    EXPECT_TRUE(tray->getToolTip()->getVisible());
    EXPECT_EQ(tray->getToolTip()->getText(), "Pelmora");
    EXPECT_EQ(tray->getToolTip()->getMessage(), "send docs beginning");
    // The second call reuses the same tooltip and replaces its title and message.
    tray->showBalloon("Pelmora error", "Please connected to internet first");
    EXPECT_EQ(tray->getToolTip()->getText(), "Pelmora error");
    EXPECT_EQ(tray->getToolTip()->getMessage(), "Please connected to internet first");
    // The information icon stays set even for an error title.
    EXPECT_EQ(tray->getToolTip()->getStyle() & SWT::ICON_INFORMATION, SWT::ICON_INFORMATION);
}

}  // namespace
}  // namespace pelmora::window::test
