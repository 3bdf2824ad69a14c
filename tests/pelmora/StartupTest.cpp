/*
 * Drives the program's start-up inside the test process and once as a child process. StartupTest
 * points XDG_CONFIG_HOME and Config::instance at a temporary folder. start() then queues a
 * zero-delay timer and calls Pelmora::run. Once the loop runs, that timer registers recording page
 * factories, calls look() to read the window, tree, services and tray tooltip into a Seen, and
 * closes the main window so run returns. The tests check how switches reach "backupDaily", what
 * start-up builds, how a failed save shows in the tray, and that the real program saves and exits
 * 0 on SIGTERM.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "pelmora/Pelmora.h"
#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/window/MainWindow.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/ToolTip.h"
#include "platform/toolkit/Tree.h"
#include "support/FileCalls.h"
#include "support/TempDir.h"

namespace pelmora {
namespace {

using namespace std::chrono_literals;
using pelmora::backup::Backup;
using pelmora::config::Config;
using pelmora::window::MainWindow;
using pelmora::window::TrayWindow;

// Same order as the tree. They are registered only after the loop starts, so the first page is
// already made when look() visits nodes 1 to 4, and only the last four names are recorded.
const char* const pageClasses[] = {"pelmora.page.Basic.Basic", "pelmora.page.Advanced.Advanced",
                                   "pelmora.page.Restore.Restore", "pelmora.page.About.About",
                                   "pelmora.page.Products.Products"};

// Every registered factory returns this page with a lone Label, so visiting a node records its
// class name without building that page's own controls.
class PlainPage : public platform::preference::PreferencePage {
protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override {
        return new platform::toolkit::Label(parent, 0);
    }
};

// What the running program looked like, seen from inside its event loop.
struct Seen {
    bool minimized = false;
    bool visible = false;
    std::vector<std::string> tree;
    std::vector<std::string> pagesMade;
    bool servicesSet = false;
    bool validateSet = false;
    bool heavyWorkAside = false;  // the run's heavy work goes to another thread
    std::string balloonTitle, balloonMessage;
    bool parentImages = false;
    bool parentHidden = false;
    bool everyInstance = false;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pages' default folders land in the test's folder.
        if (const char* home = std::getenv("XDG_CONFIG_HOME")) savedHome = home;
        ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
        // A fresh Config per test, owned here; Config::instance only borrows it and is cleared in
        // TearDown before the unique_ptr frees it.
        config = std::make_unique<Config>(dir / "Pelmora.config");
        Config::instance = config.get();
        { platform::toolkit::Display application; }  // Qt's application object, for the probe's timer
    }
    void TearDown() override {
        Config::instance = nullptr;
        // Reset so a test whose run was asked to start minimized cannot leave later tests starting
        // minimized.
        MainWindow::startMinimized = false;
        // Backup::services is global and run() fills it; the copy taken when the fixture was
        // constructed is put back for the next test.
        Backup::services = savedServices;
        if (savedHome) ::setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }

    // Runs start-up with `words`; a probe inside the loop looks, then closes.
    Seen start(const std::vector<std::string>& words) {
        Seen seen;
        made.clear();
        // Fires once run()'s loop turns, after start-up has built the window; without the close at
        // its end run() would not return.
        QTimer::singleShot(0, [&] {
            // Pages made from here on are recorded by class name.
            for (const char* name : pageClasses)
                platform::preference::PreferenceNode::registerPageClass(name, [this, name] {
                    made.push_back(name);
                    return new PlainPage;
                });
            look(seen);
            MainWindow::instance->close();
        });
        Pelmora::run(words);
        return seen;
    }

    void look(Seen& seen) {
        MainWindow* window = MainWindow::instance;
        platform::toolkit::Shell* shell = window->getShell();
        // Read at probe time, inside the loop, so it reflects what start-up did with the minimized
        // switch.
        seen.minimized = shell->getMinimized();
        seen.visible = shell->getVisible();
        seen.everyInstance = TrayWindow::instance && Backup::instance && pelmora::config::ImageManager::instance;
        auto* images = pelmora::config::ImageManager::instance;
        platform::toolkit::Shell* parent = window->getParentShell();
        seen.parentImages = parent->getImages() ==
                            std::vector<platform::toolkit::Image*>{images->getImage("soft32.ico"), images->getImage("soft32.png")};
        seen.parentHidden = !parent->getVisible();
        platform::toolkit::Tree* tree = window->getTreeControl();
        for (int i = 0; i < tree->getItemCount(); ++i) seen.tree.push_back(tree->getItemText(i));
        // Visit every other node so each page is made from its class name.
        for (int i = 1; i < tree->getItemCount(); ++i) {
            // Each page is marked valid before it is left, so its state cannot keep the selection
            // from moving on.
            window->getCurrentPage()->setValid(true);
            tree->select(i);
            // select() alone sends no event; the Selection notification is what the window reacts
            // to when it makes the chosen page.
            tree->notifyListeners(platform::toolkit::SWT::Selection);
        }
        seen.pagesMade = made;
        const Backup::Services& services = Backup::services;
        seen.servicesSet = services.sleep && services.isOnline && services.removeFolder && services.showBalloon &&
                           services.send;
        seen.validateSet = static_cast<bool>(services.validate);
        // The id stays default-constructed if the closure has not run by the check, which counts
        // as not aside, as does running on this thread.
        if (services.offload) {
            std::thread::id worker;
            services.offload([&worker] { worker = std::this_thread::get_id(); });
            seen.heavyWorkAside = worker != std::thread::id() && worker != std::this_thread::get_id();
        }
        // Goes through the service and then reads the tray's tooltip, so it proves the balloon
        // service shows on the tray.
        if (services.showBalloon) services.showBalloon("Pelmora", "sent finished");
        seen.balloonTitle = TrayWindow::instance->getToolTip()->getText();
        seen.balloonMessage = TrayWindow::instance->getToolTip()->getMessage();
    }

    testsupport::TempDir dir;
    std::unique_ptr<Config> config;
    std::vector<std::string> made;
    Backup::Services savedServices = Backup::services;
    std::optional<std::string> savedHome;
};

struct CommandLine {
    std::vector<std::string> words;  // after the program's path
    // Compared as the stored string, so "0007" and the Arabic-Indic digits must be kept exactly as
    // typed.
    std::optional<std::string> stored;  // "backupDaily" afterwards; none: untouched
    bool minimized;
};

TEST_F(StartupTest, SwitchesAreReadByTheCommandLineRules) {
    const CommandLine lines[] = {
        {{"--backup=7"}, "7", false},
        {{"--backup:7"}, "7", false},
        {{"--backup", "7"}, "7", false},
        {{"-backup=7"}, std::nullopt, false},  // one-letter switches b, a, c, k, u, p
        {{"-backup", "7"}, std::nullopt, false},
        {{"--backup"}, std::nullopt, false},
        {{"--backup="}, std::nullopt, false},
        {{"--backup", "--minimized"}, std::nullopt, true},
        {{"--backup=-1"}, std::nullopt, false},
        {{"--backup", "-1"}, std::nullopt, false},
        {{"--backup=7x"}, std::nullopt, false},
        {{"--backup", " 7"}, std::nullopt, false},
        {{"--backup=1.5"}, std::nullopt, false},
        {{"--backup=0007"}, "0007", false},
        {{"--backup=25"}, "25", false},
        {{"--backup", "7", "--backup", "9"}, "7", false},
        {{"--backup", "7", "8"}, "7", false},
        {{"--backup", "", "7"}, "7", false},
        {{"--backup=3:4"}, std::nullopt, false},
        {{"--backup:5=6"}, std::nullopt, false},
        {{"--", "-", "--backup=3"}, "3", false},
        {{"backup", "7"}, std::nullopt, false},
        {{"--backup=\u0660\u0667"}, "\u0660\u0667", false},  // Arabic-Indic digits, kept as written
        {{"minimized"}, std::nullopt, false},
        {{"--MINIMIZED"}, std::nullopt, false},
        {{"-minimized"}, std::nullopt, false},
        {{"--minimized=yes"}, std::nullopt, true},
        {{"--minimized", "--backup", "12"}, "12", true},
    };
    for (const CommandLine& line : lines) {
        std::string shown;
        for (const std::string& word : line.words) shown += "[" + word + "]";
        SCOPED_TRACE(shown);
        // A new Config per line, so each line starts with "backupDaily" at its default and
        // needsSaving false.
        config = std::make_unique<Config>(dir / "Pelmora.config");
        Config::instance = config.get();
        std::vector<std::string> words{"/usr/bin/pelmora"};
        words.insert(words.end(), line.words.begin(), line.words.end());
        Seen seen = start(words);
        platform::preference::PreferenceStore& store = config->getPreferenceStore();
        // A taken value is stored and marks the store dirty; a refused one leaves the key at its
        // default, which getBackupDaily reads as -1.
        if (line.stored) {
            EXPECT_EQ(store.getString("backupDaily"), *line.stored);
            EXPECT_TRUE(store.needsSaving());
        } else {
            EXPECT_TRUE(store.isDefault("backupDaily"));
            EXPECT_EQ(config->getBackupDaily(), -1);
        }
        EXPECT_EQ(seen.minimized, line.minimized);
        // run() clears the flag by the time it returns, whatever the switches asked.
        EXPECT_FALSE(MainWindow::startMinimized);
        EXPECT_TRUE(seen.visible);
    }
}

TEST_F(StartupTest, LeadingZerosAreStoredAndReadAsTheHour) {
    start({"pelmora", "--backup=0007"});
    EXPECT_EQ(config->getPreferenceStore().getString("backupDaily"), "0007");
    // Stored as text "0007" but read as the number 7.
    EXPECT_EQ(config->getBackupDaily(), 7);
}

TEST_F(StartupTest, BuildsTheWindowsTreeAndServicesThenEndsWhenTheWindowCloses) {
    Seen seen = start({"pelmora"});
    EXPECT_TRUE(seen.everyInstance);
    EXPECT_TRUE(seen.parentImages);
    EXPECT_TRUE(seen.parentHidden);
    EXPECT_EQ(seen.tree, (std::vector<std::string>{"Basic", "Advanced", "Restore", "About", "Products"}));
    // Basic is left out: it was made before the factories were registered.
    EXPECT_EQ(seen.pagesMade, (std::vector<std::string>(std::begin(pageClasses) + 1, std::end(pageClasses))));
    EXPECT_TRUE(seen.servicesSet);
    EXPECT_TRUE(seen.validateSet);
    EXPECT_TRUE(seen.heavyWorkAside);
    EXPECT_EQ(seen.balloonTitle, "Pelmora");
    EXPECT_EQ(seen.balloonMessage, "sent finished");
    // run() has returned: the window and the display are gone.
    EXPECT_EQ(MainWindow::instance, nullptr);
    EXPECT_EQ(TrayWindow::instance, nullptr);
    EXPECT_EQ(platform::toolkit::Display::getCurrent(), nullptr);
}

TEST_F(StartupTest, ASettingsSaveThatFailsWhileTheProgramRunsIsShownAsAnError) {
    std::string title, message;
    QTimer::singleShot(0, [&] {
        // The settings folder's disk is full.
        testsupport::FileCallLog calls;
        // Only flushes of the temporary file that save() writes beside Pelmora.config fail, with
        // ENOSPC; the log's scope ends with the lambda.
        calls.failFlushes([](const std::string& path) { return path.find("/Pelmora.config.tmp-") != std::string::npos; },
                          ENOSPC);
        config->save();
        title = TrayWindow::instance->getToolTip()->getText();
        message = TrayWindow::instance->getToolTip()->getMessage();
        MainWindow::instance->close();
    });
    Pelmora::run({"pelmora"});
    // The failure reaches the user as the tray's error balloon, not as an exception out of save().
    EXPECT_EQ(title, "Pelmora error");
    // rfind at position 0 is a prefix test: true only if the message starts with that text.
    EXPECT_EQ(message.rfind("The settings were not saved: ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("No space left on device")) << message;
}

// The program itself, offscreen: it comes up, the session's end signal
// closes its window, and it exits after saving the settings.
TEST(StartupProgram, RunsUntilAskedToEndAndSavesTheSettings) {
    testsupport::TempDir home;
    const std::string output = home / "stdout.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's stdout goes to a file, which is printed if the exit status is wrong;
        // _exit(127) marks an exec that failed.
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::setenv("XDG_CONFIG_HOME", home.str().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(PELMORA_PROGRAM, PELMORA_PROGRAM, "--backup=7", "--minimized", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The settings folder appears once the program is past its signal set-up;
    // from then on the signal ends it, however early in the start-up it comes.
    const auto settingsFolder = home.path() / "Quenlow" / "Pelmora";
    int status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    // Polls every 10 ms until the settings folder exists, the child ends on its own, or 120 s
    // pass.
    while (!std::filesystem::exists(settingsFolder) && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    // SIGTERM goes only to a child still running; one that already ended fails the next check.
    if (!ended) ::kill(pid, SIGTERM);
    EXPECT_FALSE(ended) << "the program ended before it was asked to";
    deadline = std::chrono::steady_clock::now() + 120s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    // A child that ignored SIGTERM for 120 s is killed and reaped so no process outlives the test.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status));
    const std::string settings = testsupport::readFile((settingsFolder / "Pelmora.config").string());
    // backupDaily=7 on disk shows the "--backup=7" switch was saved at exit after SIGTERM.
    EXPECT_NE(settings.find("backupDaily=7"), std::string::npos) << settings;
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(output);
}

}  // namespace
}  // namespace pelmora
