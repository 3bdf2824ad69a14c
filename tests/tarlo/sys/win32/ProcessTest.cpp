#include "tarlo/sys/win32/Process.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/toolkit/Guard.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/winapi/Com.h"
#include "support/Subprocess.h"

namespace Process = tarlo::sys::win32::Process;
using Clock = std::chrono::steady_clock;

namespace {
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How much later than asked a wait may end on a busy machine and still be
// right; a wait that runs into it is one that never ends by itself.
constexpr double slackMs = 10000;

// A toolkit-style handler: runs inside the guard, as every listener does.
void after(int ms, std::function<void()> handler) {
    QTimer::singleShot(ms, Qt::PreciseTimer, [handler] { platform::toolkit::guard(handler); });
}

class Wait : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_process";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void TearDown() override { Process::setErrorDialog(nullptr); }
};
}  // namespace

TEST_F(Wait, ShortWaitsOnlyDispatchWhatIsQueued) {
    for (std::uint32_t ms : {0u, 1u, 3u}) {
        bool ran = false, later = false;
        QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
        // Only a wait for further messages would see this one.
        QTimer marker;
        marker.setSingleShot(true);
        QObject::connect(&marker, &QTimer::timeout, [&] { later = true; });
        marker.start(static_cast<int>(slackMs));
        auto start = Clock::now();
        Process::sleep(ms);
        EXPECT_TRUE(ran) << ms;
        EXPECT_FALSE(later) << ms << ": waited for a message that came later";
        EXPECT_LT(msSince(start), slackMs) << ms;
    }
}

TEST_F(Wait, FourMillisecondsStartsATimer) {
    auto start = Clock::now();
    Process::sleep(4);
    EXPECT_GE(msSince(start), 3.5);
}

TEST_F(Wait, TimerFiresInsideTheWait) {
    double firedAt = -1;
    auto start = Clock::now();
    after(200, [&] { firedAt = msSince(start); });
    Process::sleep(600);
    double took = msSince(start);
    EXPECT_GE(firedAt, 150);
    EXPECT_LE(firedAt, took) << "the handler ran after the wait";
    EXPECT_GE(took, 590);
    EXPECT_LT(took, 600 + slackMs);
}

TEST_F(Wait, NestedWaitEndsTheOuterAfterTheInner) {
    double innerEnded = -1;
    auto start = Clock::now();
    after(800, [&] {
        Process::sleep(500);
        innerEnded = msSince(start);
    });
    Process::sleep(1000);
    double outer = msSince(start);
    EXPECT_GE(innerEnded, 1250);
    EXPECT_GE(outer, innerEnded);
    EXPECT_LT(outer, innerEnded + slackMs) << "the outer wait, already due, went on waiting";
}

TEST_F(Wait, HandlerErrorGoesToTheDialogAndContinueKeepsWaiting) {
    std::vector<std::string> seen;
    Process::setErrorDialog([&](const std::string& text) {
        seen.push_back(text);
        return Process::ErrorChoice::Continue;
    });
    bool later = false;
    after(50, [] { throw std::runtime_error("disk full"); });
    after(150, [&] { later = true; });
    auto start = Clock::now();
    Process::sleep(400);
    EXPECT_GE(msSince(start), 390);
    EXPECT_EQ(seen, std::vector<std::string>{"disk full"});
    EXPECT_TRUE(later);
}

TEST_F(Wait, InnermostWaitReportsTheError) {
    int dialogs = 0;
    Process::setErrorDialog([&](const std::string&) {
        ++dialogs;
        return Process::ErrorChoice::Continue;
    });
    bool innerReturned = false;
    after(30, [&] {
        after(30, [] { throw std::runtime_error("inner"); });
        Process::sleep(200);
        innerReturned = true;
    });
    Process::sleep(400);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(innerReturned);
}

// Run by QuitPrintsTheErrorAndExitsWithOne in a process of its own.
TEST_F(Wait, DISABLED_QuitHelper) {
    if (!std::freopen("/dev/null", "w", stderr)) return;
    Process::setErrorDialog([](const std::string&) { return Process::ErrorChoice::Quit; });
    after(20, [] { throw std::runtime_error("cannot read folder"); });
    Process::sleep(2000);
    ADD_FAILURE() << "the wait came back after Quit";
}

TEST_F(Wait, QuitPrintsTheErrorAndExitsWithOne) {
    auto r = testsupport::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=Wait.DISABLED_QuitHelper"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("\nError: cannot read folder\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("came back"), std::string::npos) << r.output;
}

TEST_F(Wait, RealDialogTitleTextAndButtons) {
    std::string title, text, errorText, buttons;
    testsupport::onNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        errorText = box->informativeText().toStdString();
        QPushButton* cont = nullptr;
        for (auto* b : box->buttons()) {
            buttons += b->text().toStdString() + ";";
            if (b->text() == "&Continue") cont = qobject_cast<QPushButton*>(b);
        }
        if (cont) cont->click();
    });
    EXPECT_EQ(Process::showErrorDialog("cannot read folder /home/u/Docs"), Process::ErrorChoice::Continue);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(errorText, "cannot read folder /home/u/Docs");
    EXPECT_EQ(text, "An application exception has occured. Click Continue to allow the application to ignore "
                    "this error and attempt to continue.");
    EXPECT_NE(buttons.find("&Continue;"), std::string::npos) << buttons;
    EXPECT_NE(buttons.find("&Quit;"), std::string::npos) << buttons;
}

TEST_F(Wait, RealDialogQuitButton) {
    testsupport::onNextModal([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            for (auto* b : box->buttons())
                if (b->text() == "&Quit") b->click();
    });
    EXPECT_EQ(Process::showErrorDialog("x"), Process::ErrorChoice::Quit);
}

// Leaves the quit remembered for the rest of this process: ctest runs each
// test in its own process.
TEST_F(Wait, QuitDuringAWaitIsRemembered) {
    auto start = Clock::now();
    // Waits far longer than any delay a busy machine adds, so that ending
    // early can only be the quit's doing.
    const std::uint32_t longWait = 6 * static_cast<std::uint32_t>(slackMs);
    after(100, [] { QCoreApplication::exit(0); });
    Process::sleep(longWait);
    EXPECT_LT(msSince(start), longWait / 2);
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    start = Clock::now();
    Process::sleep(longWait);
    Process::sleep(2);
    EXPECT_LT(msSince(start), longWait / 2);
    EXPECT_FALSE(ran);  // later waits dispatch nothing
}

// Work handed to another thread while the loop goes on.
namespace {

// A flag one thread raises and another waits for, with a deadline.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitOpen(int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace

TEST_F(Wait, WorkRunsAsideWhileTimersAndHandlersRun) {
    const auto caller = std::this_thread::get_id();
    std::thread::id workThread;
    Latch ticked;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        platform::toolkit::guard([&] {
            if (++ticks == 3) ticked.open();
        });
    });
    timer.start(20);
    bool sawTicks = false;
    Process::waitFor([&] {
        workThread = std::this_thread::get_id();
        sawTicks = ticked.waitOpen();  // only a turning loop opens it
    });
    timer.stop();
    EXPECT_TRUE(sawTicks);
    EXPECT_GE(ticks, 3);
    EXPECT_NE(workThread, caller);
}

TEST_F(Wait, WaitForReturnsOnlyOnceTheWorkHasEnded) {
    std::atomic<bool> ended{false};
    Process::waitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ended = true;
    });
    EXPECT_TRUE(ended);
}

TEST_F(Wait, ErrorOfTheWorkIsRaisedToTheCaller) {
    struct DiskFull : std::runtime_error {
        DiskFull() : std::runtime_error("disk full") {}
    };
    EXPECT_THROW(Process::waitFor([] { throw DiskFull(); }), DiskFull);
    // The next wait is not disturbed by it.
    int runs = 0;
    Process::waitFor([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST_F(Wait, HandlerErrorDuringTheWorkGoesToTheDialog) {
    std::vector<std::string> seen;
    Process::setErrorDialog([&](const std::string& text) {
        seen.push_back(text);
        return Process::ErrorChoice::Continue;
    });
    Latch reported;
    after(20, [&] {
        reported.open();
        throw std::runtime_error("cannot read folder");
    });
    bool handled = false;
    Process::waitFor([&] { handled = reported.waitOpen(); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(seen, std::vector<std::string>{"cannot read folder"});
}

TEST_F(Wait, WaitsNestAndTheOuterEndsAfterTheInner) {
    Latch innerStarted;
    std::vector<std::string> order;
    after(20, [&] {
        Process::waitFor([&] { innerStarted.open(); });
        Process::sleep(50);  // a sleep inside, too
        order.push_back("inner returned");
    });
    Process::waitFor([&] {
        innerStarted.waitOpen();
    });
    order.push_back("outer returned");
    EXPECT_EQ(order, (std::vector<std::string>{"inner returned", "outer returned"}));
}

TEST_F(Wait, TheWorkerThreadHasCom) {
    int depth = -1;
    Process::waitFor([&] { depth = platform::winapi::apartmentDepth(); });
    EXPECT_GT(depth, 0);
}

// Leaves the quit remembered for the rest of this process.
TEST_F(Wait, QuitDuringTheWorkStillWaitsForIt) {
    Latch quitAsked;
    after(30, [&] {
        QCoreApplication::exit(0);
        quitAsked.open();
    });
    bool ended = false;
    Process::waitFor([&] {
        quitAsked.waitOpen();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = true;
    });
    EXPECT_TRUE(ended);
    auto start = Clock::now();
    const std::uint32_t longWait = 6 * static_cast<std::uint32_t>(slackMs);
    Process::sleep(longWait);  // the quit is remembered
    EXPECT_LT(msSince(start), longWait / 2);
    int runs = 0;
    Process::waitFor([&] { ++runs; });  // work still runs, in full
    EXPECT_EQ(runs, 1);
}

// Run by QuitDuringTheWorkExitsWithOne in a process of its own.
TEST_F(Wait, DISABLED_QuitDuringWorkHelper) {
    if (!std::freopen("/dev/null", "w", stderr)) return;
    Process::setErrorDialog([](const std::string&) { return Process::ErrorChoice::Quit; });
    Process::setLastWords([] { std::printf("last words\n"); });
    after(20, [] { throw std::runtime_error("cannot write archive"); });
    Latch never;
    Process::waitFor([&] { never.waitOpen(6 * static_cast<int>(slackMs)); });
    ADD_FAILURE() << "the wait came back after Quit";
}

TEST_F(Wait, QuitDuringTheWorkExitsWithOne) {
    auto start = Clock::now();
    auto r = testsupport::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=Wait.DISABLED_QuitDuringWorkHelper"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("\nError: cannot write archive\n"), std::string::npos) << r.output;
    // What must not be lost (the settings) is saved before the process ends.
    EXPECT_NE(r.output.find("\nlast words\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("came back"), std::string::npos) << r.output;
    EXPECT_LT(msSince(start), 3 * slackMs);  // it did not wait for the work (a minute)
}

// Run by EndingGivesWorkAGraceThenEndsWithZero in a process of its own.
TEST_F(Wait, DISABLED_EndingDuringWorkHelper) {
    after(20, [] {
        Process::setLastWords([] { std::printf("last words\n"); });
        Process::endNow(300);
    });
    Latch never;
    Process::waitFor([&] { never.waitOpen(6 * static_cast<int>(slackMs)); });
    ADD_FAILURE() << "the wait came back with the work still running";
}

// The program ending: work that does not stop within the grace is left as
// a kill would leave it, after the last words (the settings' save).
TEST_F(Wait, EndingGivesWorkAGraceThenEndsWithZero) {
    auto start = Clock::now();
    auto r = testsupport::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=Wait.DISABLED_EndingDuringWorkHelper"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("last words\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("came back"), std::string::npos) << r.output;
    EXPECT_LT(msSince(start), 3 * slackMs);  // it did not wait for the work (a minute)
}

// Leaves the program ending for the rest of this process. Work that ends
// within the grace returns as usual; waits and dialogs end at once.
TEST_F(Wait, EndingEndsWaitsAndDialogsButLetsShortWorkFinish) {
    bool lastWords = false;
    Process::setLastWords([&] { lastWords = true; });
    after(20, [] { Process::endNow(); });
    auto start = Clock::now();
    const std::uint32_t longWait = 6 * static_cast<std::uint32_t>(slackMs);
    Process::sleep(longWait);
    EXPECT_LT(msSince(start), longWait / 2);
    EXPECT_TRUE(Process::isEnding());
    int runs = 0;
    Process::waitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++runs;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(lastWords);
    Process::setLastWords(nullptr);
    start = Clock::now();
    EXPECT_EQ(Process::showErrorDialog("after the end"), Process::ErrorChoice::Continue);
    EXPECT_LT(msSince(start), slackMs);
}
