// The program's life on a desktop, as a session starts and ends it: one copy
// per settings folder (a second start hands over to the running one, a
// killed copy blocks nothing), the end signal honoured within seconds
// whatever is open or running, and homes whose paths are unusual.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "pelmora/Pelmora.h"
#include "pelmora/config/Config.h"
#include "pelmora/window/MainWindow.h"
#include "platform/cdo/SmtpTestServer.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Guard.h"
#include "platform/toolkit/LoopHelpers.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11Session.h"
#include "tarlo/sys/win32/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pelmora::window::MainWindow;
using testsupport::ChildProcess;
using testsupport::SmtpTestServer;
using testsupport::X11Session;

constexpr auto patience = 30s;  // generous: CI may be a busy 2-core machine

class DesktopLifeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.error(); }

    // A copy of the program on the test desktop; `config` is its settings'
    // parent (XDG_CONFIG_HOME), `output` where it writes.
    std::unique_ptr<ChildProcess> start(const std::string& output, const std::vector<std::string>& switches = {},
                                        const std::string& config = "config") {
        std::vector<std::string> argv{PELMORA_PROGRAM};
        argv.insert(argv.end(), switches.begin(), switches.end());
        std::vector<std::string> env = desktop.environment();
        env.push_back("XDG_CONFIG_HOME=" + home / config);
        env.push_back("HOME=" + home.str());
        return std::make_unique<ChildProcess>(argv, env, home / output);
    }
    std::string said(const std::string& output) const { return testsupport::readFile(home / output); }
    std::string settings(const std::string& config = "config") const {
        return testsupport::readFile(home / (config + "/Quenlow/Pelmora/Pelmora.config"));
    }

    std::vector<xcb_window_t> mainWindows(bool shownOnly) {
        std::vector<xcb_window_t> found;
        for (xcb_window_t w : desktop.windows("pelmora"))
            if (desktop.name(w) == MainWindow::title() && (!shownOnly || desktop.viewable(w))) found.push_back(w);
        return found;
    }
    // Once the program's main window is shown and its loop answers.
    xcb_window_t shownMainWindow() {
        std::vector<xcb_window_t> shown;
        X11Session::waitFor([&] { return !(shown = mainWindows(true)).empty(); }, patience);
        if (shown.empty() || !desktop.answersPing(shown.front(), patience)) return 0;
        return shown.front();
    }
    // The icons the notification area embeds: small and shown.
    std::vector<xcb_window_t> trayIcons() {
        std::vector<xcb_window_t> icons;
        for (xcb_window_t w : desktop.windows("pelmora")) {
            auto g = desktop.geometry(w);
            if (desktop.viewable(w) && g.width <= 64 && g.height <= 64) icons.push_back(w);
        }
        return icons;
    }
    // "&Backup Now" of the icon's menu, chosen by its mnemonic. A click the
    // icon got while the program was still coming up may go unanswered, as
    // it would for a user, who clicks again.
    void backupNowFromTheTray(xcb_window_t icon) {
        auto menuShown = [&] {
            for (xcb_window_t w : desktop.windows("pelmora")) {
                auto g = desktop.geometry(w);
                if (desktop.viewable(w) && desktop.overrideRedirect(w) && g.width > 64 && g.height > 64) return true;
            }
            return false;
        };
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            auto g = desktop.geometry(icon);
            EXPECT_TRUE(desktop.click(g.x + g.width / 2, g.y + g.height / 2, 3));
            shown = X11Session::waitFor(menuShown, patience / 3);
        }
        ASSERT_TRUE(shown) << "no tray menu";
        EXPECT_EQ(desktop.runClient({"xdotool", "key", "b"}), 0);
    }
    static int exitCode(ChildProcess& program, std::chrono::milliseconds within = patience) {
        auto code = program.wait(within);
        EXPECT_TRUE(code.has_value()) << "the program did not end";
        return code.value_or(-1);
    }

    // Settings for a real run: two folders, the test mail server's login.
    void writeRunSettings() {
        for (const char* folder : {"Docs", "Pics"}) testsupport::writeFile(home / (std::string(folder) + "/a.txt"), folder);
        testsupport::writeFile(home / "config/Quenlow/Pelmora/Pelmora.config",
                               "sourceDirectories=" + home / "Docs" + ";" + home / "Pics" +
                                   "\ndestinationDirectory=" + home / "dest" +
                                   "\nemailFrom=backup@example.com\nemailTo=box@example.org\ngmailUsername=" +
                                   SmtpTestServer::user + "\ngmailPassword=" + SmtpTestServer::password +
                                   "\nemailFilter=[backup]\n");
    }
    // The mail server holds each mail until `holdFile` exists (and makes
    // `holdFile`.holding meanwhile); the probe's server answers 200.
    struct HeldMail {
        explicit HeldMail(const std::string& holdFile)
            : server("normal", "", "localhost", {"--hold-file", holdFile}),
              use(server),
              http({"/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"), "--lifetime", "300"}),
              probe("PELMORA_PROBE_URL", "http://127.0.0.1:" + std::to_string(http.port()) + "/status/200") {}
        SmtpTestServer server;
        testsupport::UseServer use;
        testsupport::ServerProcess http;
        testsupport::EnvVar probe;
    };
    // The files of today's day folder (the one day folder there is), the
    // hidden ones of the packing aside.
    std::vector<std::string> dayFolder() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& day : fs::directory_iterator(home / "dest", ec))
            for (const auto& entry : fs::directory_iterator(day.path(), ec))
                if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir home;
    X11Session desktop;
};

TEST_F(DesktopLifeTest, ASecondStartShowsTheRunningWindowAndEnds) {
    auto first = start("first.txt", {"--minimized"});
    // The first copy's window comes up iconic.
    ASSERT_TRUE(X11Session::waitFor(
        [&] {
            auto windows = mainWindows(false);
            return !windows.empty() && desktop.wmState(windows.front()) == 3;
        },
        patience))
        << said("first.txt");
    const xcb_window_t window = mainWindows(false).front();

    auto second = start("second.txt", {"--backup=9"});
    EXPECT_EQ(exitCode(*second), 0) << said("second.txt");
    EXPECT_TRUE(X11Session::waitFor([&] { return desktop.viewable(window) && desktop.wmState(window) == 1; },
                                    patience))
        << "the running copy's window did not come forward";
    EXPECT_EQ(mainWindows(false).size(), 1u) << "a second main window";
    EXPECT_TRUE(first->running()) << said("first.txt");

    // The hour given to the second start reached the running copy's settings.
    first->signal(SIGTERM);
    EXPECT_EQ(exitCode(*first), 0) << said("first.txt");
    EXPECT_NE(settings().find("backupDaily=9"), std::string::npos) << settings();
}

TEST_F(DesktopLifeTest, AKilledCopyBlocksNoLaterStartAndOwnSettingsFoldersRunSideBySide) {
    auto killed = start("killed.txt");
    ASSERT_NE(shownMainWindow(), 0u) << said("killed.txt");
    killed->signal(SIGKILL);
    EXPECT_EQ(exitCode(*killed), 128 + SIGKILL);

    auto next = start("next.txt");
    auto other = start("other.txt", {}, "other-config");
    // Two copies, each with a window of its own: the next copy of the first
    // settings and one of other settings.
    EXPECT_TRUE(X11Session::waitFor([&] { return mainWindows(true).size() == 2; }, patience))
        << "next said:\n" << said("next.txt") << "other said:\n" << said("other.txt");
    EXPECT_TRUE(next->running()) << said("next.txt");
    EXPECT_TRUE(other->running()) << said("other.txt");
    for (auto* program : {next.get(), other.get()}) {
        program->signal(SIGTERM);
        EXPECT_EQ(exitCode(*program), 0);
    }
}

// Started twice at once on one settings file (the autostart entry and a
// click on the launcher), one copy runs and one backup engine mails: each
// archive once, its record kept in the settings.
TEST_F(DesktopLifeTest, TwoStartsAtOnceRunOneBackup) {
    SmtpTestServer server;
    testsupport::UseServer use(server);
    testsupport::ServerProcess http(
        {"/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"), "--lifetime", "300"});
    testsupport::EnvVar probe("PELMORA_PROBE_URL", "http://127.0.0.1:" + std::to_string(http.port()) + "/status/200");
    writeRunSettings();

    auto one = start("one.txt");
    auto two = start("two.txt");
    ASSERT_TRUE(X11Session::waitFor([&] { return !one->running() || !two->running(); }, patience))
        << "both copies run:\n" << said("one.txt") << said("two.txt");
    ChildProcess& ended = one->running() ? *two : *one;
    ChildProcess& running = one->running() ? *one : *two;
    EXPECT_EQ(exitCode(ended), 0);

    // Backup Now from every tray icon there is.
    ASSERT_NE(shownMainWindow(), 0u);
    for (xcb_window_t icon : trayIcons()) backupNowFromTheTray(icon);
    EXPECT_TRUE(X11Session::waitFor(
        [&] { return dayFolder() == std::vector<std::string>{"Docs.txt", "Docs.zip", "Pics.txt", "Pics.zip"}; },
        patience));
    running.signal(SIGTERM);
    EXPECT_EQ(exitCode(running), 0);
    EXPECT_EQ(server.mails().size(), 2u);
    const std::string saved = settings();
    EXPECT_NE(saved.find("/Docs/="), std::string::npos) << saved;
    EXPECT_NE(saved.find("/Pics/="), std::string::npos) << saved;
}

// The end signal while a mail waits for the server's answer: the mail is
// abandoned, its archive and the next stay unsent for the next run, and the
// program ends within seconds with its settings saved.
TEST_F(DesktopLifeTest, EndSignalDuringAHeldMailEndsWithinSecondsAndLeavesTheArchivesUnsent) {
    const std::string holdFile = home / "answer-now";
    HeldMail held(holdFile);
    SmtpTestServer& server = held.server;
    writeRunSettings();

    auto program = start("output.txt", {"--backup=7"});
    ASSERT_NE(shownMainWindow(), 0u) << said("output.txt");
    ASSERT_TRUE(X11Session::waitFor([&] { return !trayIcons().empty(); }, patience));
    backupNowFromTheTray(trayIcons().front());
    ASSERT_TRUE(X11Session::waitFor([&] { return fs::exists(holdFile + ".holding"); }, patience))
        << said("output.txt");

    const auto signalled = Clock::now();
    program->signal(SIGTERM);
    EXPECT_EQ(exitCode(*program), 0) << said("output.txt");
    EXPECT_LT(Clock::now() - signalled, 10s);
    // Stopped by the signal, not cut off by the bound on the ending (which
    // ends the process without a word from the mail).
    EXPECT_NE(said("output.txt").find("Mail not sent: stopped"), std::string::npos) << said("output.txt");
    EXPECT_EQ(dayFolder(), (std::vector<std::string>{"Docs.rar", "Docs.txt", "Pics.rar", "Pics.txt"}));
    EXPECT_TRUE(server.mails().empty());
    EXPECT_NE(settings().find("backupDaily=7"), std::string::npos) << settings();
}

// Run by QuitInTheErrorDialogDuringAHeldMailSavesTheSettings in a process
// of its own, on that test's desktop: the program in this process, Backup
// Now, and once the mail is held, a handler that fails; its Error dialog is
// answered with Quit.
TEST(DesktopQuit, DISABLED_Helper) {
    const char* hold = std::getenv("PELMORA_TEST_HOLD_FILE");
    if (!hold) return;
    pelmora::config::Config::create();
    const std::string holding = std::string(hold) + ".holding";
    QTimer::singleShot(0, [holding] {
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, [poll, holding] {
            if (!fs::exists(holding)) return;
            poll->stop();
            QTimer::singleShot(0, [] {
                platform::toolkit::guard([] { throw std::runtime_error("cannot read folder /home/u/Docs"); });
            });
        });
        poll->start(50);
        auto* quit = new QTimer();
        QObject::connect(quit, &QTimer::timeout, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "&Quit") button->click();
        });
        quit->start(50);
        platform::toolkit::guard([] { MainWindow::instance->backupNowPressed(); });
    });
    pelmora::Pelmora::run({"pelmora", "--backup=7"});
    std::cout << "the program came back" << std::endl;
}

// Quit in the Error dialog while a mail is under way ends the process at
// once (the mail's thread cannot be waited for), and still saves the
// settings first: the hour the command line gave is in the file.
TEST_F(DesktopLifeTest, QuitInTheErrorDialogDuringAHeldMailSavesTheSettings) {
    const std::string holdFile = home / "answer-now";
    HeldMail held(holdFile);
    SmtpTestServer& server = held.server;
    writeRunSettings();

    std::vector<std::string> env = desktop.environment();
    env.push_back("XDG_CONFIG_HOME=" + home / "config");
    env.push_back("HOME=" + home.str());
    env.push_back("PELMORA_TEST_HOLD_FILE=" + holdFile);
    ChildProcess helper({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=DesktopQuit.DISABLED_Helper"},
                        env, home / "helper.txt");
    EXPECT_EQ(exitCode(helper, 3 * patience), 1) << said("helper.txt");
    EXPECT_TRUE(fs::exists(holdFile + ".holding")) << "no mail was held";
    EXPECT_NE(said("helper.txt").find("Error: cannot read folder /home/u/Docs"), std::string::npos)
        << said("helper.txt");
    EXPECT_EQ(said("helper.txt").find("came back"), std::string::npos) << said("helper.txt");
    EXPECT_NE(settings().find("backupDaily=7\n"), std::string::npos) << settings();
    EXPECT_TRUE(server.mails().empty());
}

// The ending copy saves its settings after its objects are gone: a later
// start meanwhile waits for the lock, and so reads what was saved. The save
// is held here by the password key, a pipe that the test fills when it is
// ready (the password is sealed with it on the way out).
TEST_F(DesktopLifeTest, ALaterStartWaitsUntilTheEndingCopyHasSavedItsSettings) {
    writeRunSettings();
    const std::string keyFolder = home / ".local/share/Quenlow/Pelmora";
    fs::create_directories(keyFolder);
    const std::string keyFile = keyFolder + "/key";
    ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0);

    auto first = start("first.txt", {"--backup=7"});
    ASSERT_NE(shownMainWindow(), 0u) << said("first.txt");
    first->signal(SIGTERM);
    // Opening the pipe for writing succeeds once the ending copy reads it.
    int writer = -1;
    ASSERT_TRUE(X11Session::waitFor(
        [&] { return (writer = ::open(keyFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, patience))
        << said("first.txt");

    auto later = start("later.txt");
    EXPECT_FALSE(X11Session::waitFor([&] { return !mainWindows(true).empty(); }, 5s))
        << "a later start ran while the first was still saving";
    EXPECT_TRUE(later->running()) << said("later.txt");

    // The key, then a key file in the pipe's place for the later copy.
    const std::string key(32, 'k');
    EXPECT_EQ(::write(writer, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    testsupport::writeFile(home / "key.new", key);
    fs::rename(home / "key.new", keyFile);
    ::close(writer);
    EXPECT_EQ(exitCode(*first), 0) << said("first.txt");
    ASSERT_NE(shownMainWindow(), 0u) << said("later.txt");
    later->signal(SIGTERM);
    EXPECT_EQ(exitCode(*later), 0) << said("later.txt");
    const std::string saved = settings();
    EXPECT_NE(saved.find("backupDaily=7\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(SmtpTestServer::password), std::string::npos) << "the password was not sealed";
}

// A crash leaves no core file, which would hold the mail password in the
// clear, even where the session allows core files.
TEST_F(DesktopLifeTest, ACrashLeavesNoCoreFile) {
    const std::string pattern = testsupport::readFile("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "core files are not written beside the program here (core_pattern " << pattern << ")";
    rlimit hard{};
    if (::getrlimit(RLIMIT_CORE, &hard) != 0 || hard.rlim_max == 0) GTEST_SKIP() << "core files are not allowed here";
    writeRunSettings();
    const std::string folder = home / "cwd";
    fs::create_directories(folder);
    std::vector<std::string> env = desktop.environment();
    env.push_back("XDG_CONFIG_HOME=" + home / "config");
    env.push_back("HOME=" + home.str());
    // Core files as large as may be, written in a folder of the test's.
    ChildProcess program({"/bin/sh", "-c", "cd \"$1\" && ulimit -S -c \"$(ulimit -H -c)\" && exec \"$2\"", "sh", folder,
                          PELMORA_PROGRAM},
                         env, home / "output.txt");
    ASSERT_NE(shownMainWindow(), 0u) << said("output.txt");
    program.signal(SIGSEGV);
    EXPECT_EQ(exitCode(program), 128 + SIGSEGV) << said("output.txt");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left: " << left.front();
}

// The close box (here the window manager's Alt+F4, which asks the window to
// close as the box does) ends the program with the settings saved.
TEST_F(DesktopLifeTest, TheCloseBoxEndsTheProgramWithTheSettingsSaved) {
    auto program = start("output.txt", {"--backup=5"});
    const xcb_window_t window = shownMainWindow();
    ASSERT_NE(window, 0u) << said("output.txt");
    EXPECT_EQ(desktop.runClient({"xdotool", "windowactivate", "--sync", std::to_string(window)}), 0);
    EXPECT_TRUE(X11Session::waitFor([&] { return desktop.hasInputFocus(window); }, patience));
    EXPECT_EQ(desktop.runClient({"xdotool", "key", "alt+F4"}), 0);
    EXPECT_EQ(exitCode(*program), 0) << said("output.txt");
    EXPECT_NE(settings().find("backupDaily=5\n"), std::string::npos) << settings();
}

// A home whose path is not UTF-8 (a valid Linux path all the same): the
// program says why it cannot keep settings there and ends, touching
// nothing; a home too long for a Windows path still gets its settings and
// its hand-overs.
TEST_F(DesktopLifeTest, HomesWithUnusualPaths) {
    const std::string latin1Home = home / "h\xE9la";
    fs::create_directories(latin1Home);
    std::vector<std::string> env = desktop.environment();
    env.push_back("HOME=" + latin1Home);
    env.push_back("XDG_CONFIG_HOME=");
    ChildProcess latin1({PELMORA_PROGRAM, "--backup=5"}, env, home / "latin1.txt");
    EXPECT_EQ(exitCode(latin1), 1) << said("latin1.txt");
    EXPECT_NE(said("latin1.txt").find("cannot find or make the settings folder"), std::string::npos)
        << said("latin1.txt");
    EXPECT_FALSE(fs::exists(latin1Home + "/.config"));

    // Its settings folder's path is too long for a socket address: a later
    // start still hands over.
    const std::string longHome = home / (std::string(150, 'l') + "/" + std::string(150, 'h'));
    fs::create_directories(longHome);
    std::vector<std::string> longEnv = desktop.environment();
    longEnv.push_back("HOME=" + longHome);
    longEnv.push_back("XDG_CONFIG_HOME=");
    auto program = std::make_unique<ChildProcess>(std::vector<std::string>{PELMORA_PROGRAM, "--backup=6"}, longEnv,
                                                  home / "long.txt");
    ASSERT_NE(shownMainWindow(), 0u) << said("long.txt");
    ChildProcess later({PELMORA_PROGRAM, "--backup=8"}, longEnv, home / "later.txt");
    EXPECT_EQ(exitCode(later), 0) << said("later.txt");
    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    EXPECT_EQ(exitCode(*program), 0) << said("long.txt");
    EXPECT_NE(testsupport::readFile(longHome + "/.config/Quenlow/Pelmora/Pelmora.config").find("backupDaily=8"),
              std::string::npos);
}

// In the program's own process: an error raised by a handler that a run's
// wait dispatched opens the "Error" dialog, which shows the error's text;
// the end signal then dismisses it and the program ends, without the Quit
// answer's "Error: " line.
TEST(DesktopEndSignal, TheErrorDialogShowsTheErrorAndTheEndSignalDismissesIt) {
    X11Session desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    desktop.exportEnvironment();
    testsupport::TempDir dir;
    testsupport::EnvVar configHome("XDG_CONFIG_HOME", dir / "config");
    pelmora::config::Config config(dir / "config/Pelmora.config");
    pelmora::config::Config::instance = &config;
    pelmora::Pelmora::catchEndSignals();

    const std::string error = "cannot rename /home/u/backup/20261215/Docs.rar";
    std::string shown;
    bool answeredByTest = false;
    Clock::time_point signalled{};
    QTimer::singleShot(0, [&] {
        // A handler in one of a run's waits, and a timer whose handler fails meanwhile.
        platform::toolkit::guard([&] {
            QTimer::singleShot(100, [&] { platform::toolkit::guard([&] { throw std::runtime_error(error); }); });
            auto* watch = new QTimer();
            QObject::connect(watch, &QTimer::timeout, [&, watch] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible() || signalled != Clock::time_point{}) return;
                shown = box->informativeText().toStdString();
                signalled = Clock::now();
                ::kill(::getpid(), SIGTERM);
                // Answered here only when the signal did not dismiss it.
                QTimer::singleShot(20000, box, [&, box] {
                    answeredByTest = true;
                    box->buttons().front()->click();
                });
                watch->deleteLater();
            });
            watch->start(50);
            tarlo::sys::win32::Process::sleep(120000);
        });
    });
    testing::internal::CaptureStdout();
    pelmora::Pelmora::run({"pelmora"});
    const std::string printed = testing::internal::GetCapturedStdout();
    pelmora::config::Config::instance = nullptr;

    ASSERT_NE(signalled, Clock::time_point{}) << "no Error dialog";
    EXPECT_EQ(shown, error);
    EXPECT_FALSE(answeredByTest) << "the end signal left the Error dialog open";
    EXPECT_LT(Clock::now() - signalled, 10s);
    EXPECT_EQ(printed.find("Error: "), std::string::npos) << printed;
}

}  // namespace
