// A desktop without a notification area: the program's balloons reach the
// user as desktop notifications, through a real notification service on a
// private session bus that the test starts.
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "pelmora/Pelmora.h"
#include "pelmora/config/Config.h"
#include "pelmora/window/MainWindow.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Tray.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11Session.h"

namespace {

using namespace std::chrono_literals;
using pelmora::config::Config;
using pelmora::window::MainWindow;
using pelmora::window::TrayWindow;
using testsupport::ChildProcess;
using testsupport::X11Session;

// Reads the whole file into a string; a file that does not exist yet gives an empty string, so the
// polls below just keep waiting instead of failing.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no notification area in the session, the tray is unavailable from the start, and balloons
// can only reach the user through the notification service.
X11Session::Options withoutNotificationArea() {
    X11Session::Options options;
    options.notificationArea = false;
    return options;
}

// SetUp must run in this order: the X session, then the private bus, then its address exported,
// then the notification service, then the config. The service is started only after the bus
// address is in the environment.
class DesktopNotificationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.error();
        desktop.exportEnvironment();
        // A session bus of our own, and the notification service on it.
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"},
            std::vector<std::string>{}, dir / "bus.txt");
        // dbus-daemon prints the bus address followed by a newline, so the newline shows that the
        // address has been written in full.
        ASSERT_TRUE(X11Session::waitFor([&] { return contents(dir / "bus.txt").find('\n') != std::string::npos; }))
            << contents(dir / "bus.txt");
        // The first line of the output is the address; exporting it points later connections at
        // this private bus and not at the user's own.
        const std::string address = contents(dir / "bus.txt").substr(0, contents(dir / "bus.txt").find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        service = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", testsupport::sourcePath("scripts/notification_server.py")},
            std::vector<std::string>{}, dir / "notifications.txt");
        // The service writes READY at the very start of its log before it serves, so the match
        // must be at position 0.
        ASSERT_TRUE(X11Session::waitFor([&] { return contents(dir / "notifications.txt").find("READY") == 0; }))
            << contents(dir / "notifications.txt");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // The program reads Config::instance; TearDown clears it because the Config object it
        // points to is destroyed together with the fixture.
        config = std::make_unique<Config>(dir / "config/Pelmora.config");
        Config::instance = config.get();
    }
    void TearDown() override { Config::instance = nullptr; }

    // Each call reads the service's log afresh, so polling it picks up new NOTIFY lines.
    std::string notifications() { return contents(dir / "notifications.txt"); }

    testsupport::TempDir dir;
    // dir is declared first, so it is built before the session and the child processes that write
    // into it, and it is destroyed after them.
    X11Session desktop{withoutNotificationArea()};
    std::unique_ptr<ChildProcess> bus, service;
    std::unique_ptr<Config> config;
};

TEST_F(DesktopNotificationTest, BalloonsBecomeDesktopNotificationsAndTheNextReplacesTheLast) {
    bool probed = false;
    // A zero-delay timer fires only once Pelmora::run has started its event loop, so the balloons
    // are shown while the program is running.
    QTimer::singleShot(0, [&] {
        probed = true;
        EXPECT_FALSE(platform::toolkit::Tray::isAvailable()) << "this desktop has no notification area";
        TrayWindow::instance->showBalloon("Pelmora error", "Please select Source Directories first");
        TrayWindow::instance->showBalloon("Pelmora", "Extract finished: /tmp/a.zip");
        // Only the second balloon is awaited, because the service logs the notifications in the
        // order they arrive.
        EXPECT_TRUE(testsupport::spinUntil(
            *platform::toolkit::Display::getCurrent(),
            [&] { return notifications().find("Extract finished") != std::string::npos; }, 30000));
        // Closing the main window ends Pelmora::run, and control goes on to the checks below it.
        MainWindow::instance->close();
    });
    pelmora::Pelmora::run({"pelmora"});
    EXPECT_TRUE(probed);
    const std::string seen = notifications();
    // The two expected lines differ only in their third field, 0 for the first balloon and 1 for
    // the second. The failure message reads this as the second notification replacing the first.
    EXPECT_NE(seen.find("NOTIFY 1 0 [\"pelmora\", \"Pelmora error\", \"Please select Source Directories first\", 10000]"),
              std::string::npos) << seen;
    EXPECT_NE(seen.find("NOTIFY 1 1 [\"pelmora\", \"Pelmora\", \"Extract finished: /tmp/a.zip\", 10000]"),
              std::string::npos) << "the second replaces the first:\n" << seen;
}

// The usual race at login: the program starts before the panel. Until a
// notification area appears, balloons are desktop notifications; once one
// appears the icon docks and the balloons come at the icon, and so again
// when the notification area starts anew.
TEST_F(DesktopNotificationTest, TheIconDocksWhenTheNotificationAreaStartsLate) {
    // Ours and shown: the docked icon, and the balloon at it (a window of
    // its own, placed past the window manager).
    auto icon = [&] {
        // The docked icon is a viewable window of the program that is at most 64 by 64 pixels.
        for (xcb_window_t w : desktop.windows("pelmora")) {
            auto g = desktop.geometry(w);
            if (desktop.viewable(w) && g.width <= 64 && g.height <= 64) return w;
        }
        return xcb_window_t{0};
    };
    auto balloonShown = [&] {
        for (xcb_window_t w : desktop.windows("pelmora")) {
            auto g = desktop.geometry(w);
            // The balloon at the icon is an override-redirect window wider than 64 pixels, so the
            // icon itself never counts as a balloon.
            if (desktop.viewable(w) && desktop.overrideRedirect(w) && g.width > 64) return true;
        }
        return false;
    };
    bool before = false, docked = false, after = false, redocked = false, ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        // The destructor closes the main window even when an ASSERT returns early from this
        // lambda, so run still ends.
        struct Close {
            ~Close() { MainWindow::instance->close(); }
        } close;
        auto* loop = platform::toolkit::Display::getCurrent();
        TrayWindow::instance->showBalloon("Pelmora", "before the panel");
        before = testsupport::spinUntil(
            *loop, [&] { return notifications().find("before the panel") != std::string::npos; }, 30000);
        // The panel comes five seconds after the program.
        testsupport::spinFor(*loop, 5000);
        // After the five seconds pass with no panel, no icon may be shown.
        EXPECT_EQ(icon(), 0u) << "an icon without a notification area";
        ASSERT_TRUE(desktop.startNotificationArea()) << desktop.error();
        docked = testsupport::spinUntil(*loop, [&] { return icon() != 0; }, 30000);
        TrayWindow::instance->showBalloon("Pelmora", "after the panel");
        after = testsupport::spinUntil(*loop, balloonShown, 30000);
        // The panel ends and starts again.
        desktop.stopNotificationArea();
        EXPECT_TRUE(testsupport::spinUntil(*loop, [&] { return icon() == 0; }, 30000))
            << "the icon stayed on the screen without its notification area";
        ASSERT_TRUE(desktop.startNotificationArea()) << desktop.error();
        redocked = testsupport::spinUntil(*loop, [&] { return icon() != 0; }, 30000);
    });
    pelmora::Pelmora::run({"pelmora"});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(before) << "the first balloon went nowhere:\n" << notifications();
    EXPECT_TRUE(docked) << "the icon did not dock in the late notification area";
    EXPECT_TRUE(after) << "no balloon at the icon";
    // Once the icon is docked, a balloon that also shows up in the notification log went past the
    // icon.
    EXPECT_EQ(notifications().find("after the panel"), std::string::npos)
        << "the balloon went past the icon:\n" << notifications();
    EXPECT_TRUE(redocked) << "the icon did not dock again when the notification area restarted";
}

}  // namespace
