#pragma once
// The notification-area icon: its pop-up menu (home page, Backup Now,
// Show/Hide, Exit) and the balloon through which the backup job and the
// pages report progress and errors.
#include <string>

#include "platform/toolkit/Event.h"

namespace platform::toolkit {
class Display;
class Menu;
class MenuItem;
class Shell;
class ToolTip;
class Tray;
class TrayItem;
}  // namespace platform::toolkit

namespace pelmora::window {

class TrayWindow {
public:
    // `shell` is the hidden parent shell: it owns the menu and the balloon.
    explicit TrayWindow(platform::toolkit::Shell* shell);
    virtual ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    virtual void showBalloon(const std::string& title, const std::string& message);
    virtual void createMenu();
    virtual void onMenuDetect(platform::toolkit::Event& event);
    virtual void onGoHome(platform::toolkit::Event& event);
    virtual void onBackupNow(platform::toolkit::Event& event);
    virtual void onShowHide(platform::toolkit::Event& event);
    virtual void hideWindow();
    virtual void exit();
    virtual void onExit(platform::toolkit::Event& event);

    platform::toolkit::TrayItem* getTrayItem() const { return trayItem; }
    platform::toolkit::Menu* getMenu() const { return menu; }
    platform::toolkit::ToolTip* getToolTip() const { return toolTip; }
    platform::toolkit::MenuItem* getBackupItem() const { return backupItem; }
    platform::toolkit::MenuItem* getShowItem() const { return showItem; }

    static TrayWindow* instance;

private:
    platform::toolkit::Display* display = nullptr;
    platform::toolkit::Shell* shell = nullptr;
    platform::toolkit::Tray* tray = nullptr;
    platform::toolkit::TrayItem* trayItem = nullptr;
    platform::toolkit::Menu* menu = nullptr;
    platform::toolkit::ToolTip* toolTip = nullptr;
    platform::toolkit::MenuItem* backupItem = nullptr;
    platform::toolkit::MenuItem* showItem = nullptr;
};

}  // namespace pelmora::window
