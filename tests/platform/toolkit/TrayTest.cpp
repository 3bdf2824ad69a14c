/*
 * Checks the tray wrappers. The fixture makes a display, a shell, the display's system tray and
 * one item in it. Each test drives the item's QSystemTrayIcon handle or a balloon ToolTip attached
 * to the item.
 */
#include <gtest/gtest.h>

#include "LoopHelpers.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/ToolTip.h"
#include "platform/toolkit/Tray.h"
#include "platform/toolkit/TrayItem.h"

namespace platform::toolkit {
namespace {

// Members initialise in declaration order, so the display exists before the shell, the tray and
// the item are made from it.
class TrayTest : public testing::Test {
protected:
    Display display;
    Shell* shell = new Shell(&display);
    Tray* tray = display.getSystemTray();
    TrayItem* item = new TrayItem(tray, SWT::NONE);
};

TEST_F(TrayTest, ItemKeepsToolTipTextAndSendsMenuDetectOnContextRequest) {
    item->setToolTipText("Pelmora");
    EXPECT_EQ(item->getToolTipText(), "Pelmora");
    EXPECT_EQ(item->handle()->toolTip().toStdString(), "Pelmora");
    EXPECT_EQ(tray->getItems(), std::vector<TrayItem*>{item});
    int menuRequests = 0, clicks = 0;
    item->addListener(SWT::MenuDetect, [&](Event&) { ++menuRequests; });
    item->addListener(SWT::Selection, [&](Event&) { ++clicks; });
    // Emitting the handle's activated signal as Qt does on a click: Context must send MenuDetect
    // and Trigger must send Selection, once each.
    emit item->handle()->activated(QSystemTrayIcon::Context);
    emit item->handle()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(menuRequests, 1);
    EXPECT_EQ(clicks, 1);
}

TEST_F(TrayTest, BalloonKeepsLastTitleAndMessage) {
    auto* tip = new ToolTip(shell, SWT::BALLOON | SWT::ICON_INFORMATION);
    EXPECT_EQ(tip->getStyle(), 0x1002);
    tip->setAutoHide(true);
    item->setToolTip(tip);
    EXPECT_EQ(item->getToolTip(), tip);
    // Hiding a balloon that was never shown leaves it reported hidden.
    tip->setVisible(false);
    EXPECT_FALSE(tip->getVisible());

    tip->setText("Pelmora");
    tip->setMessage("send docs beginning");
    tip->setVisible(true);
    EXPECT_TRUE(tip->getVisible());
    tip->setText("Pelmora error");
    tip->setMessage("send failed: /tmp/x.rar");
    // Showing again while visible takes the new title and message; the getters return the latest
    // pair.
    tip->setVisible(true);
    EXPECT_EQ(tip->getText(), "Pelmora error");
    EXPECT_EQ(tip->getMessage(), "send failed: /tmp/x.rar");
    EXPECT_TRUE(tip->getAutoHide());
}

TEST_F(TrayTest, AutoHidingBalloonGoesAfterItsTime) {
    auto* tip = new ToolTip(shell, SWT::BALLOON | SWT::ICON_INFORMATION);
    item->setToolTip(tip);
    // With auto-hide off, the balloon stays visible after it is shown.
    tip->setAutoHide(false);
    tip->setVisible(true);
    EXPECT_TRUE(tip->getVisible());
    tip->setAutoHide(true);
    tip->setVisible(true);
    // Waits up to balloonMillis plus two seconds for the auto-hiding balloon to hide itself.
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return !tip->getVisible(); }, ToolTip::balloonMillis + 2000));
    // Only visibility changed; no title was ever set, so it is still empty.
    EXPECT_EQ(tip->getText(), "") << "nothing else changes";
}

TEST_F(TrayTest, DisplayDisposeRemovesTheIcon) {
    // Disposing the display disposes its tray and the tray's item, and leaves the item without a
    // handle.
    display.dispose();
    EXPECT_TRUE(tray->isDisposed());
    EXPECT_TRUE(item->isDisposed());
    EXPECT_EQ(item->handle(), nullptr);
}

}  // namespace
}  // namespace platform::toolkit
