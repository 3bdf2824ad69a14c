/*
 * Notification-area icon with its balloon and pop-up menu. The constructor builds the tray item, a
 * single hidden, auto-hiding balloon tooltip that every showBalloon call reuses, and the menu. The
 * menu handlers act on MainWindow::instance's shell, which must exist when they run. Backup Now
 * runs Backup::instance with its menu item disabled for the run, and Exit closes the main window
 * only after any modal loops have returned.
 */
#include "pelmora/window/TrayWindow.h"

#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/window/DisabledWhileRunning.h"
#include "pelmora/window/MainWindow.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/ToolTip.h"
#include "platform/toolkit/Tray.h"
#include "platform/toolkit/TrayItem.h"

namespace pelmora::window {

using namespace platform::toolkit;
using pelmora::config::ImageManager;

TrayWindow* TrayWindow::instance = nullptr;

namespace {

Image* image(const char* key) { return ImageManager::instance->getImage(key); }

}  // namespace

TrayWindow::TrayWindow(Shell* shell) : display(shell->getDisplay()), shell(shell) {
    tray = display->getSystemTray();
    trayItem = new TrayItem(tray, SWT::NONE);
    toolTip = new ToolTip(shell, SWT::BALLOON | SWT::ICON_INFORMATION);
    toolTip->setAutoHide(true);
    trayItem->setToolTip(toolTip);
    toolTip->setVisible(false);
    createMenu();
    // Set last, so callers reaching the tray through instance always find its tooltip built.
    instance = this;
}

TrayWindow::~TrayWindow() {
    if (instance == this) instance = nullptr;
}

void TrayWindow::showBalloon(const std::string& title, const std::string& message) {
    toolTip->setText(title);
    toolTip->setMessage(message);
    toolTip->setVisible(true);
}

void TrayWindow::createMenu() {
    trayItem->setToolTipText("Pelmora");
    trayItem->setImage(image("soft16.png"));
    trayItem->addListener(SWT::MenuDetect, [this](Event& event) { onMenuDetect(event); });

    menu = new Menu(shell, SWT::POP_UP);
    // Adds a push item, sets its picture when one is given, and routes selection to the given
    // member handler of this tray.
    auto add = [this](const std::string& text, Image* picture, void (TrayWindow::*handler)(Event&)) {
        auto* item = new MenuItem(menu, SWT::PUSH);
        item->setText(text);
        if (picture) item->setImage(picture);
        item->addListener(SWT::Selection, [this, handler](Event& event) { (this->*handler)(event); });
        return item;
    };
    add("Go &Home", image("home16.png"), &TrayWindow::onGoHome);
    new MenuItem(menu, SWT::SEPARATOR);
    backupItem = add("&Backup Now", image("soft16.png"), &TrayWindow::onBackupNow);
    new MenuItem(menu, SWT::SEPARATOR);
    showItem = add("&Show", nullptr, &TrayWindow::onShowHide);
    add("&Exit", image("exit16.png"), &TrayWindow::onExit);
}

void TrayWindow::onMenuDetect(Event&) {
    Shell* window = MainWindow::instance->getShell();
    // Minimized or hidden counts as hidden, so the item offers Show; only a visible, unminimized
    // window offers Hide.
    if (!window->getVisible() || window->getMinimized()) {
        showItem->setText("&Show");
        showItem->setImage(image("showApp16.png"));
    } else {
        showItem->setText("&Hide");
        showItem->setImage(image("goDown16.png"));
    }
    menu->setVisible(true);
}

void TrayWindow::onGoHome(Event&) { pelmora::config::openHomePage(); }

void TrayWindow::onBackupNow(Event&) {
    DisabledWhileRunning<MenuItem> disabled(backupItem);
    pelmora::backup::Backup::instance->run();
}

void TrayWindow::onShowHide(Event&) {
    Shell* window = MainWindow::instance->getShell();
    // Restoring from minimized comes first; visibility changes only when the window is not
    // minimized.
    if (window->getMinimized()) window->setMinimized(false);
    else if (!window->getVisible()) window->setVisible(true);
    else window->setVisible(false);
}

void TrayWindow::hideWindow() {
    Shell* window = MainWindow::instance->getShell();
    // Only hides; unlike onShowHide, it never shows or restores the window.
    if (window->getVisible()) window->setVisible(false);
}

// A chooser or message box of the window may be running its own loop: it is
// closed first, and the window once that loop has returned.
void TrayWindow::exit() {
    display->afterModalLoops([] {
        // Checked inside the deferred call, since the main window may be gone by the time the
        // modal loops end.
        if (MainWindow::instance) MainWindow::instance->close();
    });
}

void TrayWindow::onExit(Event&) { exit(); }

}  // namespace pelmora::window
