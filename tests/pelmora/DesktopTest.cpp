// The program as a user meets it on a Linux desktop: a real X server with a
// window manager and a notification area, the program started as itself,
// driven with the pointer and the keyboard (xdotool) and watched from outside.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "pelmora/window/MainWindow.h"
#include "support/TempDir.h"
#include "support/X11Session.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::X11Session;

constexpr auto patience = 30s;  // generous: CI may be a busy 2-core machine

class DesktopTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.error(); }

    void start(std::vector<std::string> switches = {}) {
        std::vector<std::string> argv{PELMORA_PROGRAM};
        argv.insert(argv.end(), switches.begin(), switches.end());
        std::vector<std::string> env = desktop.environment();
        env.push_back("XDG_CONFIG_HOME=" + home / "config");
        env.push_back("HOME=" + home.str());
        program = std::make_unique<ChildProcess>(argv, env, output());
    }
    std::string output() const { return home / "output.txt"; }
    std::string programOutput() const {
        std::ifstream in(output());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string settings() const {
        std::ifstream in(home / "config/Quenlow/Pelmora/Pelmora.config");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The first of the program's windows that `pick` accepts, once there is one.
    xcb_window_t await(const std::function<bool(xcb_window_t)>& pick, const char* what) {
        return await(desktop, pick, what);
    }
    xcb_window_t await(X11Session& desktop, const std::function<bool(xcb_window_t)>& pick, const char* what) {
        xcb_window_t found = 0;
        X11Session::waitFor(
            [&] {
                for (xcb_window_t w : desktop.windows("pelmora"))
                    if (pick(w)) return found = w, true;
                return false;
            },
            patience);
        if (!found) {
            std::string seen;
            for (xcb_window_t w : desktop.windows("pelmora")) {
                auto g = desktop.geometry(w);
                seen += "  [" + desktop.name(w) + "] " + std::to_string(g.x) + "," + std::to_string(g.y) + " " +
                        std::to_string(g.width) + "x" + std::to_string(g.height) +
                        (desktop.viewable(w) ? " shown" : " hidden") + "\n";
            }
            ADD_FAILURE() << "no " << what << " appeared; windows:\n" << seen << "the program said:\n"
                          << programOutput();
        }
        return found;
    }
    xcb_window_t mainWindow() {
        return await([&](xcb_window_t w) { return desktop.name(w) == pelmora::window::MainWindow::title(); },
                     "main window");
    }
    // The icon the notification area embeds: small and shown.
    xcb_window_t trayIcon() { return trayIcon(desktop); }
    xcb_window_t trayIcon(X11Session& desktop) {
        return await(desktop, 
            [&](xcb_window_t w) {
                auto g = desktop.geometry(w);
                return desktop.viewable(w) && g.width <= 64 && g.height <= 64;
            },
            "notification-area icon");
    }
    // A shown pop-up of the program's own: past the window manager, larger than the icon.
    bool isPopupMenu(xcb_window_t w) { return isPopupMenu(desktop, w); }
    static bool isPopupMenu(X11Session& desktop, xcb_window_t w) {
        auto g = desktop.geometry(w);
        return desktop.viewable(w) && desktop.overrideRedirect(w) && g.width > 64 && g.height > 64;
    }
    // A click the icon got while the program was still coming up may go
    // unanswered, as it would for a user, who clicks again: up to three
    // times. A menu that never opens fails all three.
    xcb_window_t rightClickTrayIcon() { return rightClickTrayIcon(desktop); }
    xcb_window_t rightClickTrayIcon(X11Session& desktop) {
        xcb_window_t icon = trayIcon(desktop);
        if (!icon) return 0;
        xcb_window_t menu = 0;
        for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
            auto g = desktop.geometry(icon);
            EXPECT_TRUE(desktop.click(g.x + g.width / 2, g.y + g.height / 2, 3));
            X11Session::waitFor(
                [&] {
                    for (xcb_window_t w : desktop.windows("pelmora"))
                        if (isPopupMenu(desktop, w)) return menu = w, true;
                    return false;
                },
                patience / 3);
        }
        EXPECT_NE(menu, 0u) << "no tray menu appeared; the program said:\n" << programOutput();
        return menu;
    }
    // The Basic page's "New..." opens the folder chooser; reached with Tab
    // from the page tree, which has the focus once the window is active.
    // Keys that came before the program had taken the focus would land
    // elsewhere: they go once the server has given the window the focus and
    // the program has answered a ping sent after that.
    xcb_window_t openFolderChooser(xcb_window_t window) {
        if (!X11Session::waitFor([&] { return desktop.viewable(window) && desktop.wmState(window) == 1; }, patience)) {
            ADD_FAILURE() << "the main window was not shown; the program said:\n" << programOutput();
            return 0;
        }
        desktop.runClient({"xdotool", "windowactivate", "--sync", std::to_string(window)});
        if (!X11Session::waitFor([&] { return desktop.hasInputFocus(window); }, patience)) {
            ADD_FAILURE() << "the main window did not get the keyboard focus";
            return 0;
        }
        if (!desktop.answersPing(window, patience)) {
            ADD_FAILURE() << "the program did not answer a ping; it said:\n" << programOutput();
            return 0;
        }
        // The tree, then the page: the list of folders, then "New...".
        EXPECT_EQ(desktop.runClient({"xdotool", "key", "Tab", "Tab", "space"}), 0);
        return await([&](xcb_window_t w) {
            return desktop.viewable(w) && desktop.name(w) == "Select The source directory for the backup";
        }, "folder chooser");
    }
    int exitCode() {
        auto code = program->wait(patience);
        EXPECT_TRUE(code.has_value()) << "the program did not end";
        return code.value_or(-1);
    }

    testsupport::TempDir home;
    X11Session desktop;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(DesktopTest, RightClickOnTheTrayIconOpensItsMenuWhileTheWindowIsOpen) {
    start();
    xcb_window_t window = mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(X11Session::waitFor([&] { return desktop.viewable(window); }, patience));
    EXPECT_NE(rightClickTrayIcon(), 0u);
    EXPECT_EQ(programOutput().find("No Icon set"), std::string::npos) << programOutput();
}

TEST_F(DesktopTest, MinimizedStartLeavesTheWindowIconic) {
    start({"--minimized"});
    xcb_window_t window = mainWindow();
    ASSERT_NE(window, 0u);
    // Mapped iconic from the start (WM_HINTS), the window gets its WM_STATE
    // once the manager takes it on; a miss says how far it had come.
    ASSERT_TRUE(X11Session::waitFor([&] { return desktop.wmState(window) != -1; }, patience))
        << "no WM_STATE; the window is " << (desktop.viewable(window) ? "shown" : "not shown")
        << ", the program " << (program->running() ? "runs" : "has ended") << " and said:\n" << programOutput();
    // The menu's answer shows the program has handled what followed the showing.
    ASSERT_NE(rightClickTrayIcon(), 0u);
    EXPECT_EQ(desktop.wmState(window), 3) << "not iconic";
    EXPECT_FALSE(desktop.viewable(window));
}

TEST_F(DesktopTest, EndSignalDuringAnOpenChooserEndsCleanlyWithTheSettingsSaved) {
    start({"--backup=7"});
    xcb_window_t window = mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_NE(openFolderChooser(window), 0u);
    program->signal(SIGTERM);
    EXPECT_EQ(exitCode(), 0) << programOutput();
    EXPECT_NE(settings().find("backupDaily=7"), std::string::npos) << settings();
}

TEST_F(DesktopTest, TrayExitDuringAnOpenChooserEndsCleanlyWithTheSettingsSaved) {
    start({"--backup=9"});
    xcb_window_t window = mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_NE(openFolderChooser(window), 0u);
    xcb_window_t menu = rightClickTrayIcon();
    ASSERT_NE(menu, 0u);
    // "&Exit": its mnemonic chooses it.
    EXPECT_EQ(desktop.runClient({"xdotool", "key", "e"}), 0);
    EXPECT_EQ(exitCode(), 0) << programOutput();
    EXPECT_NE(settings().find("backupDaily=9"), std::string::npos) << settings();
}

// Without a window manager nobody turns a window iconic: the program must
// not put it on the screen then either.
TEST_F(DesktopTest, MinimizedStartWithoutAWindowManagerKeepsTheWindowOffTheScreen) {
    X11Session::Options bare;
    bare.windowManager = false;
    X11Session plain(bare);
    ASSERT_TRUE(plain.ready()) << plain.error();
    std::vector<std::string> env = plain.environment();
    env.push_back("XDG_CONFIG_HOME=" + home / "config");
    env.push_back("HOME=" + home.str());
    program = std::make_unique<ChildProcess>(std::vector<std::string>{PELMORA_PROGRAM, "--minimized"}, env, output());
    // The menu's answer shows the program has handled what followed the showing.
    ASSERT_NE(rightClickTrayIcon(plain), 0u);
    auto mainWindowShown = [&] {
        for (xcb_window_t w : plain.windows("pelmora"))
            if (plain.name(w) == pelmora::window::MainWindow::title() && plain.viewable(w)) return true;
        return false;
    };
    EXPECT_FALSE(mainWindowShown()) << "on the screen";
    // "&Show" brings it up.
    EXPECT_EQ(plain.runClient({"xdotool", "key", "s"}), 0);
    EXPECT_TRUE(X11Session::waitFor(mainWindowShown, patience)) << "not restored";
}

}  // namespace

namespace {

// Without a display to reach, the program says so on standard output and
// ends with 1, its settings still saved (Qt itself would abort).
TEST(DesktopAbsent, NoDisplayIsAnErrorOnStandardOutputWithTheSettingsSaved) {
    testsupport::TempDir home;
    ChildProcess program({PELMORA_PROGRAM, "--backup=6"},
                         {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + home / "config",
                          "HOME=" + home.str()},
                         home / "output.txt");
    EXPECT_EQ(program.wait(patience), std::optional<int>(1));
    std::ifstream output(home / "output.txt");
    std::stringstream said;
    said << output.rdbuf();
    EXPECT_NE(said.str().find("cannot open the display"), std::string::npos) << said.str();
    std::ifstream settings(home / "config/Quenlow/Pelmora/Pelmora.config");
    std::stringstream saved;
    saved << settings.rdbuf();
    EXPECT_NE(saved.str().find("backupDaily=6"), std::string::npos) << saved.str();
}

}  // namespace
