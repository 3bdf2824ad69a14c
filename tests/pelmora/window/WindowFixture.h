/*
 * SetUp builds each object after the ones it needs, and it resets MainWindow's static timer and
 * start-up settings. TearDown puts those statics back and frees the objects in the reverse order:
 * the windows go before the display is disposed, and the images go before the display object
 * itself. ScriptedBackup counts its calls, and a test can put its own code into run().
 * ExposedWindow only widens the access of two protected members.
 */
#pragma once
// The shell's objects on a real display, offscreen: settings on a temporary
// file, the embedded images, a main window over a one-page tree, the tray
// icon, and a backup job whose run and day test are scripted by the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/window/MainWindow.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/preference/PreferenceManager.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Shell.h"
#include "support/TempDir.h"

namespace pelmora::window::test {

// A backup job that only counts, and runs what the test gives it.
class ScriptedBackup : public pelmora::backup::Backup {
public:
    void run() override {
        ++runs;
        // `during` is optional; when it throws, `runs` has already been incremented.
        if (during) during();
    }
    bool isTodayDone() override {
        ++dayTests;
        // Each query is counted; the answer is whatever the test set, false by default.
        return todayDone;
    }

    int runs = 0;
    int dayTests = 0;
    bool todayDone = false;
    std::function<void()> during;
};

class EmptyPage : public platform::preference::PreferencePage {
protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override {
        // A single label is enough content for the page to build.
        return new platform::toolkit::Label(parent, 0);
    }
};

// The main window with its protected operations reachable from tests.
class ExposedWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    using MainWindow::buttonPressed;
    using MainWindow::getShellStyle;
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // `dir` is a member built before SetUp, so the config file lands in the temporary
        // directory.
        config = std::make_unique<pelmora::config::Config>(dir / "Pelmora.config");
        // The global must be set before the window reads settings; TearDown clears it again.
        pelmora::config::Config::instance = config.get();
        display = std::make_unique<platform::toolkit::Display>();
        // Kept raw: the fixture never deletes it and only disposes the display in TearDown.
        parent = new platform::toolkit::Shell(display.get());
        images = std::make_unique<pelmora::config::ImageManager>(display.get());
        // The node below names its page by this id, so the factory must be registered first.
        platform::preference::PreferenceNode::registerPageClass("test.EmptyPage", [] { return new EmptyPage; });
        manager.addToRoot(new platform::preference::PreferenceNode("Basic", "Basic", nullptr, "test.EmptyPage"));
        window = std::make_unique<ExposedWindow>(parent, &manager);
        // The store is set before create(), so the window has its settings when it is built.
        window->setPreferenceStore(&config->getPreferenceStore());
        window->create();
        // The tray hangs on `parent`, not on the main window's shell, so it outlives an Exit.
        tray = std::make_unique<TrayWindow>(parent);
        backup = std::make_unique<ScriptedBackup>();
        // Tests may change these statics; they start each test from the defaults.
        MainWindow::TimerRun::interval = MainWindow::TimerRun::defaultInterval;
        MainWindow::startMinimized = false;
    }

    void TearDown() override {
        // Tests may replace the clock function; it is set back to local time.
        MainWindow::TimerRun::currentHour = MainWindow::TimerRun::localHour;
        MainWindow::TimerRun::interval = MainWindow::TimerRun::defaultInterval;
        MainWindow::startMinimized = false;
        backup.reset();
        tray.reset();
        window.reset();
        display->dispose();
        images.reset();
        display.reset();
        pelmora::config::Config::instance = nullptr;
    }

    platform::toolkit::Shell* windowShell() const { return window->getShell(); }
    void setDailyHour(std::int32_t hour) { config->getPreferenceStore().setValue("backupDaily", hour); }

    testsupport::TempDir dir;
    std::unique_ptr<pelmora::config::Config> config;
    std::unique_ptr<platform::toolkit::Display> display;
    platform::toolkit::Shell* parent = nullptr;
    std::unique_ptr<pelmora::config::ImageManager> images;
    platform::preference::PreferenceManager manager;
    std::unique_ptr<ExposedWindow> window;
    std::unique_ptr<TrayWindow> tray;
    std::unique_ptr<ScriptedBackup> backup;
};

// Thrown from scripted runs to stand for a failed backup.
struct RunFailed : std::runtime_error {
    RunFailed() : std::runtime_error("destination cannot be written") {}
};

}  // namespace pelmora::window::test
