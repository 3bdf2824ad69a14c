// A real backup job started from the window and the tray, with the program's
// own waits: heavy work on a worker thread while the event loop turns. The
// packing and the mail step are held on the worker until the loop has shown
// it keeps turning; were they run on the loop's thread, no tick could come
// and the hold would run out.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pelmora/window/WindowFixture.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/ToolTip.h"
#include "tarlo/sys/win32/Process.h"

namespace pelmora::window::test {
namespace {

namespace fs = std::filesystem;
namespace Process = tarlo::sys::win32::Process;
using namespace platform::toolkit;
using pelmora::backup::Backup;

// A toolkit timer that calls `onTick` every `ms` until stopped.
class Ticker : public Runnable {
public:
    Ticker(platform::toolkit::Display* display, int ms, std::function<void()> onTick)
        : display(display), ms(ms), onTick(std::move(onTick)) {}
    ~Ticker() override { stop(); }
    void start() { display->timerExec(ms, this); }
    void stop() {
        if (!display->isDisposed()) display->timerExec(-1, this);
    }
    void run() override {
        display->timerExec(ms, this);
        onTick();
    }

private:
    platform::toolkit::Display* display;
    int ms;
    std::function<void()> onTick;
};

class ResponsiveRunTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        backup.reset();  // the scripted job goes; a real one takes its place
        job = std::make_unique<Backup>();
        saved = Backup::services;
        source = dir / "Docs";
        fs::create_directories(source);
        testsupport::writeFile(source + "/a.txt", "alpha");
        auto& store = config->getPreferenceStore();
        store.setValue("sourceDirectories", source);
        store.setValue("destinationDirectory", dir / "dest");
        store.setValue("emailFilter", std::string("[backup]"));

        // The program's waits, a tenth as long; the steps counted, and held
        // on the worker when the test asks for it.
        Backup::services.sleep = [this](std::uint32_t ms) {
            waits.push_back(ms);
            Process::sleep(ms / 10);
        };
        Backup::services.offload = [this](const std::function<void()>& work) {
            const int step = ++steps;
            Process::waitFor([&] {
                work();
                if (holdSteps.count(step)) hold(step);
            });
        };
        Backup::services.isOnline = [](std::uint32_t) { return true; };
        Backup::services.removeFolder = [](const std::string&) { return true; };
        Backup::services.validate = [] { return true; };
        Backup::services.send = [this] {
            ++mailsSent;
            return true;
        };
        Backup::services.showBalloon = [this](const std::string& title, const std::string& message) {
            tray->showBalloon(title, message);
            balloons.push_back(title + ": " + message);
        };
        windowShell()->open();
    }

    void TearDown() override {
        Backup::services = saved;
        Backup::running = false;
        job.reset();
        WindowFixture::TearDown();
    }

    // On the worker: holds the step until the loop's thread releases it.
    void hold(int step) {
        std::unique_lock<std::mutex> lock(m);
        heldStep = step;
        // Generous for a busy machine; a step never released still ends, and
        // the ticks counted for it fail the test.
        released.wait_for(lock, std::chrono::seconds(60), [&] { return releasedStep >= step; });
        heldStep = 0;
    }
    // On the loop's thread: the step being held now, 0 when none.
    int held() {
        std::lock_guard<std::mutex> lock(m);
        return heldStep;
    }
    void release(int step) {
        std::lock_guard<std::mutex> lock(m);
        releasedStep = step;
        released.notify_all();
    }
    void choose(MenuItem* item) { item->notifyListeners(SWT::Selection); }
    MenuItem* trayItem(std::size_t position) { return tray->getMenu()->getItems().at(position); }
    std::string today() { return config->getTodayFolder(); }

    std::unique_ptr<Backup> job;
    Backup::Services saved;
    std::string source;
    std::vector<std::uint32_t> waits;
    std::vector<std::string> balloons;
    std::atomic<int> mailsSent{0};
    int steps = 0;  // heavy steps so far: listing 1, scan 2, pack 3, probe 4, mail 5
    std::set<int> holdSteps;

private:
    std::mutex m;
    std::condition_variable released;
    int heldStep = 0;
    int releasedStep = 0;
};

TEST_F(ResponsiveRunTest, BackupNowLeavesTheLoopTurningWhilePackingAndMailing) {
    holdSteps = {3, 5};
    std::map<int, int> ticksWhileHeld;
    bool buttonDisabled = true, trayRunStarted = false, trayRunReturned = false;
    std::size_t balloonsBeforeTrayRun = 0;
    Ticker ticker(display.get(), 20, [&] {
        const int step = held();
        if (step == 0) return;
        if (++ticksWhileHeld[step] < 3) return;
        buttonDisabled = buttonDisabled && !window->getBackupButton()->getEnabled();
        if (step == 5 && !trayRunStarted) {
            // A second run from the tray while the mail goes out: it finds the
            // unsent archive and stops at the guard, without a word. Started
            // once: ticks come on while its listing waits on the worker.
            trayRunStarted = true;
            balloonsBeforeTrayRun = balloons.size();
            choose(tray->getBackupItem());
            trayRunReturned = true;
            EXPECT_EQ(balloons.size(), balloonsBeforeTrayRun);
            EXPECT_TRUE(tray->getBackupItem()->getEnabled());
        }
        release(step);
    });
    ticker.start();
    window->getBackupButton()->click();
    ticker.stop();

    EXPECT_GE(ticksWhileHeld[3], 3) << "no tick while the packing ran";
    EXPECT_GE(ticksWhileHeld[5], 3) << "no tick while the mail went out";
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(window->getBackupButton()->getEnabled());
    EXPECT_TRUE(trayRunReturned);
    EXPECT_EQ(mailsSent, 1);
    EXPECT_EQ(steps, 6);  // the second run listed, packed nothing, probed nothing
    EXPECT_EQ(balloons, (std::vector<std::string>{"Pelmora: send Docs beginning", "Pelmora: Docs sent!",
                                                 "Pelmora: sent finished"}));
    EXPECT_EQ(tray->getToolTip()->getMessage(), "sent finished");
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{500, 3000}));
    EXPECT_TRUE(fs::exists(today() + "/Docs.zip"));
    EXPECT_FALSE(Backup::running);
}

TEST_F(ResponsiveRunTest, ExitDuringTheMailClosesAtOnceAndTheLoopEndsAfterTheRun) {
    holdSteps = {5};
    std::vector<std::string> order;
    bool closedAtOnce = false, exitChosen = false;
    Ticker ticker(display.get(), 20, [&] {
        // Once: the step may still read as held at the next tick, before the
        // worker has woken to the release.
        if (held() != 5 || exitChosen) return;
        exitChosen = true;
        choose(trayItem(5));  // "&Exit"
        closedAtOnce = windowShell()->isDisposed();
        order.push_back("window closed");
        release(5);
    });
    ticker.start();
    struct Press : Runnable {
        MainWindow* window;
        void run() override { window->getBackupButton()->click(); }
    } press;
    press.window = window.get();
    display->timerExec(0, &press);
    Backup::services.showBalloon = [&](const std::string& title, const std::string& message) {
        tray->showBalloon(title, message);
        if (message == "sent finished") order.push_back("run ended");
    };
    window->open();  // the program's loop: ends once the window is closed
    order.push_back("loop ended");
    ticker.stop();

    EXPECT_TRUE(closedAtOnce);
    EXPECT_EQ(order, (std::vector<std::string>{"window closed", "run ended", "loop ended"}));
    EXPECT_EQ(mailsSent, 1);
    EXPECT_TRUE(fs::exists(today() + "/Docs.zip"));
    EXPECT_TRUE(tray->getBackupItem()->getEnabled());
}

TEST_F(ResponsiveRunTest, AFileGoneBeforeItsFolderIsPackedIsNamedAndTheButtonComesBack) {
    // The file is scanned, then gone when its folder is packed.
    Backup::services.offload = [this](const std::function<void()>& work) {
        if (++steps == 3) fs::remove(source + "/a.txt");
        Process::waitFor(work);
    };
    testing::internal::CaptureStderr();
    window->getBackupButton()->click();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Pelmora: not backed up: cannot read " + source + "/a.txt"), std::string::npos) << written;
    EXPECT_TRUE(window->getBackupButton()->getEnabled());
    const std::string named = "Pelmora error: not backed up: cannot read " + source + "/a.txt";
    EXPECT_TRUE(std::any_of(balloons.begin(), balloons.end(), [&](const std::string& b) { return b.starts_with(named); }))
        << ::testing::PrintToString(balloons);
    EXPECT_FALSE(Backup::running);
}

}  // namespace
}  // namespace pelmora::window::test
