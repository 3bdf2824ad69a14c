// A backup run on a real desktop (Xvfb, window manager, notification area):
// Backup Now is clicked with the pointer, and while the packing and then the
// mail to a slow server are under way the window keeps repainting, answers
// the pings that tell a window manager it is alive, a timer keeps ticking
// and a right click on the tray icon opens its menu. The
// packing is held on its worker and the server holds its answer to the
// mail until the test has seen all that; a loop that stood still would let
// the holds run out instead.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "pelmora/backup/Backup.h"
#include "pelmora/backup/Sender.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/window/MainWindow.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/cdo/SmtpTestServer.h"
#include "platform/cdo/SmtpTransport.h"
#include "platform/preference/PreferenceManager.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/Shell.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11Session.h"
#include "tarlo/net/Net.h"
#include "tarlo/sys/win32/Process.h"
#include "tarlo/sys/win32/com/Init.h"

namespace {

namespace fs = std::filesystem;
namespace Process = tarlo::sys::win32::Process;
using namespace std::chrono_literals;
using pelmora::backup::Backup;
using pelmora::window::MainWindow;
using pelmora::window::TrayWindow;
using platform::toolkit::Display;
using testsupport::EnvVar;
using testsupport::SmtpTestServer;
using testsupport::X11Session;

class EmptyPage : public platform::preference::PreferencePage {
protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override {
        return new platform::toolkit::Label(parent, 0);
    }
};

// A toolkit timer calling `onTick` every `ms` until it goes.
class Ticker : public platform::toolkit::Runnable {
public:
    Ticker(Display* display, int ms, std::function<void()> onTick) : display(display), ms(ms), onTick(std::move(onTick)) {}
    ~Ticker() override {
        if (!display->isDisposed()) display->timerExec(-1, this);
    }
    void start() { display->timerExec(ms, this); }
    void run() override {
        display->timerExec(ms, this);
        onTick();
    }

private:
    Display* display;
    int ms;
    std::function<void()> onTick;
};

// Counts the paints of one window and its children.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(object); w && w->window() == window) ++paints;
        return false;
    }
    int paints = 0;

private:
    QWidget* window;
};

// A step of work held on its worker thread until the loop's thread lets it go.
class Gate {
public:
    void holdHere() {
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.wait_for(lock, 30s, [this] { return open; });
        holding = false;
    }
    bool isHolding() {
        std::lock_guard<std::mutex> lock(m);
        return holding;
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, open = false;
};

class DesktopRunTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.error();
        for (const std::string& entry : desktop.environment()) {
            const auto eq = entry.find('=');
            envNames.push_back(entry.substr(0, eq));
            env.push_back(std::make_unique<EnvVar>(envNames.back().c_str(), entry.substr(eq + 1)));
        }
        tarlo::sys::win32::com::Init::comInitialize();
        savedServices = Backup::services;
    }
    void TearDown() override {
        Backup::services = savedServices;
        Backup::running = false;
        pelmora::config::Config::instance = nullptr;
    }

    // The program's notification-area icon, once it is embedded and shown.
    xcb_window_t trayIcon() {
        for (xcb_window_t w : desktop.windows("pelmora")) {
            auto g = desktop.geometry(w);
            if (desktop.viewable(w) && g.width <= 64 && g.height <= 64) return w;
        }
        return 0;
    }

    testsupport::TempDir home;
    X11Session desktop;
    std::list<std::string> envNames;  // EnvVar keeps the name's address
    std::vector<std::unique_ptr<EnvVar>> env;
    Backup::Services savedServices;
};

TEST_F(DesktopRunTest, WindowRepaintsAndTheTrayMenuOpensWhilePackingAndMailing) {
    // A server that never answers ends the mail within this bound.
    const auto limits = platform::cdo::SmtpTransport::limits;
    platform::cdo::SmtpTransport::limits.stallSeconds = 30;
    struct Restore {
        platform::cdo::SmtpTransport::Limits limits;
        ~Restore() { platform::cdo::SmtpTransport::limits = limits; }
    } restore{limits};
    const std::string holdFile = home / "answer-now";
    SmtpTestServer server("normal", "", "localhost", {"--hold-file", holdFile});
    testsupport::UseServer use(server);
    testsupport::ServerProcess http(
        {"/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"), "--lifetime", "300"});
    EnvVar probe("PELMORA_PROBE_URL", "http://127.0.0.1:" + std::to_string(http.port()) + "/status/200");

    const std::string source = home / "Docs";
    fs::create_directories(source);
    testsupport::writeFile(source + "/a.txt", std::string(300000, 'a'));
    pelmora::config::Config config(home / "Pelmora.config");
    pelmora::config::Config::instance = &config;
    auto& store = config.getPreferenceStore();
    store.setValue("sourceDirectories", source);
    store.setValue("destinationDirectory", home / "dest");
    store.setValue("emailFilter", std::string("[backup]"));
    store.setValue("emailFrom", std::string("backup@example.com"));
    store.setValue("emailTo", std::string("box@example.org"));
    store.setValue("gmailUsername", std::string(SmtpTestServer::user));
    store.setValue("gmailPassword", std::string(SmtpTestServer::password));

    // The program's objects, as start-up makes them, on the real display.
    Display display;
    auto* parent = new platform::toolkit::Shell(&display);
    pelmora::config::ImageManager images(&display);
    platform::preference::PreferenceNode::registerPageClass("test.EmptyPage", [] { return new EmptyPage; });
    platform::preference::PreferenceManager manager;
    manager.addToRoot(new platform::preference::PreferenceNode("Basic", "Basic", nullptr, "test.EmptyPage"));
    MainWindow window(parent, &manager);
    window.setPreferenceStore(&store);
    window.create();
    TrayWindow tray(parent);
    Backup job;

    // The program's services; the packing (the third heavy step, after the
    // day folder's listing and the scan) is held.
    Gate packing;
    int steps = 0;
    Backup::services.sleep = [](std::uint32_t ms) { Process::sleep(ms); };
    Backup::services.offload = [&](const std::function<void()>& work) {
        const bool isPacking = ++steps == 3;
        Process::waitFor([&] {
            work();
            if (isPacking) packing.holdHere();
        });
    };
    Backup::services.isOnline = [](std::uint32_t seconds) { return tarlo::net::Net::isOnline(seconds); };
    Backup::services.removeFolder = [](const std::string&) { return true; };
    Backup::services.validate = [] { return true; };
    Backup::services.send = [] { return pelmora::backup::Sender::send(); };
    bool runEnded = false;
    std::vector<std::string> balloons;
    Backup::services.showBalloon = [&](const std::string& title, const std::string& message) {
        tray.showBalloon(title, message);
        balloons.push_back(message);
        if (message == "sent finished") runEnded = true;
    };

    platform::toolkit::Shell* shell = window.getShell();
    shell->open();
    QWidget* top = shell->handle();
    ASSERT_TRUE(testsupport::spinUntil(
        display, [&] { return top->windowHandle() && top->windowHandle()->isExposed() && trayIcon() != 0; }, 30000))
        << "the window or the tray icon did not come up";
    PaintCounter counter(top);

    // Asked from outside, as a window manager asks, once in each step.
    std::atomic<bool> packPinged{false}, mailPinged{false};
    std::atomic<bool> done{false};
    // Asked from a thread and a connection of its own, as a window manager asks:
    // a loop that stands still cannot answer for it.
    std::thread watcher([&, window = static_cast<xcb_window_t>(top->winId())] {
        auto until = [&](const std::function<bool()>& step) {
            return X11Session::waitFor([&] { return step() || done; }, 60s) && !done;
        };
        if (until([&] { return packing.isHolding(); })) packPinged = desktop.answersPing(window, 5s);
        if (until([&] { return fs::exists(holdFile + ".holding"); })) mailPinged = desktop.answersPing(window, 5s);
    });
    struct Join {
        std::thread& t;
        std::atomic<bool>& done;
        ~Join() {
            done = true;
            t.join();
        }
    } join{watcher, done};

    // What the loop does meanwhile, seen from its own timer.
    int packTicks = 0, packPaints = -1, mailTicks = 0, mailPaints = -1;
    bool menuAsked = false, menuSeen = false, mailAnswered = false, packLetGo = false;
    Ticker ticker(&display, 50, [&] {
        if (packing.isHolding()) {
            if (packPaints < 0) packPaints = counter.paints;
            ++packTicks;
            top->update();
            if (packTicks >= 3 && counter.paints > packPaints && packPinged) {
                packLetGo = true;
                packing.letGo();
            }
            return;
        }
        if (mailAnswered || !fs::exists(holdFile + ".holding")) return;
        // The mail is with the server, which holds its answer.
        if (mailPaints < 0) mailPaints = counter.paints;
        ++mailTicks;
        top->update();
        if (!menuAsked) {
            auto g = desktop.geometry(trayIcon());
            menuAsked = desktop.click(g.x + g.width / 2, g.y + g.height / 2, 3);
        }
        if (tray.getMenu()->getVisible()) {
            menuSeen = true;
            tray.getMenu()->setVisible(false);
        }
        if (menuSeen && mailTicks >= 3 && counter.paints > mailPaints && mailPinged) {
            std::ofstream(holdFile).close();
            mailAnswered = true;
        }
    });
    ticker.start();

    // Backup Now, clicked with the pointer.
    QWidget* button = window.getBackupButton()->handle();
    const QPoint at = button->mapToGlobal(button->rect().center());
    ASSERT_TRUE(desktop.click(at.x(), at.y(), 1));
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return runEnded; }, 120000)) << "the run did not end";

    EXPECT_TRUE(packPinged) << "the window did not answer a ping while packing";
    EXPECT_TRUE(mailPinged) << "the window did not answer a ping while mailing";
    EXPECT_TRUE(packLetGo) << "no tick and repaint while packing (" << packTicks << " ticks)";
    EXPECT_TRUE(menuSeen) << "the tray menu did not open while mailing";
    EXPECT_GE(mailTicks, 3) << "the timer stood still while mailing";
    EXPECT_TRUE(mailAnswered) << "no repaint while mailing";
    EXPECT_EQ(balloons, (std::vector<std::string>{"send Docs beginning", "Docs sent!", "sent finished"}));
    ASSERT_EQ(server.mails().size(), 1u);
    EXPECT_EQ(server.mails()[0].get("subject"), "[backup]");
    EXPECT_TRUE(fs::exists(config.getTodayFolder() + "/Docs.zip"));
    EXPECT_TRUE(window.getBackupButton()->getEnabled());
    display.dispose();
}

}  // namespace
