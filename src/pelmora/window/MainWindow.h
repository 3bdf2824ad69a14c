#pragma once
// pelmora/window: the program's two faces. MainWindow is the preference
// dialog with the page tree, the Backup Now button and the daily timer;
// TrayWindow is the notification-area icon with its menu and the balloon
// that every report of the backup job goes through. Both start runs of
// Backup::instance on the user-interface thread and read settings through
// Config::instance.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/preference/PreferenceDialog.h"
#include "platform/toolkit/Event.h"

namespace platform::toolkit {
class Display;
}

namespace pelmora::window {

class MainWindow : public platform::preference::PreferenceDialog {
public:
    enum BtnConstants { BACKUP_NOW = 86 };

    // Starts one backup a day at the configured hour; one per program.
    class TimerRun : public platform::toolkit::Runnable {
    public:
        explicit TimerRun(MainWindow* window) : window(window) {}
        // The tick: re-arms, then tests.
        void run() override;
        virtual void setInterval(std::int32_t milliseconds);
        virtual void start();
        virtual void check();
        virtual void stop();
        virtual void reset();

        // Delay of the next arming; -1 while stopped.
        static std::int32_t interval;
        static constexpr std::int32_t defaultInterval = 600000;
        // The local wall-clock hour (0-23); tests replace it.
        static std::function<int()> currentHour;
        static int localHour();

    private:
        void arm();

        MainWindow* window;
    };

    MainWindow(platform::toolkit::Shell* parentShell, platform::preference::PreferenceManager* manager);
    ~MainWindow() override;

    virtual void backupNowPressed();
    // Show: the first showing after "--minimized" comes up minimized.
    void onShellShown(platform::toolkit::Event& event);

    platform::toolkit::Button* getBackupButton() const { return backupButton; }
    TimerRun* getTimer() const { return timer.get(); }

    static MainWindow* instance;
    static bool startMinimized;
    // The window title, kept scrambled in the program.
    static std::string title();

protected:
    void configureShell(platform::toolkit::Shell* shell) override;
    int getShellStyle() override;
    void buttonPressed(int buttonId) override;
    platform::toolkit::Composite* createButtonBar(platform::toolkit::Composite* parent) override;
    void createButtonsForButtonBar(platform::toolkit::Composite* bar) override;

private:
    platform::toolkit::Button* backupButton = nullptr;
    platform::toolkit::Display* display;
    std::unique_ptr<TimerRun> timer;
};

}  // namespace pelmora::window
