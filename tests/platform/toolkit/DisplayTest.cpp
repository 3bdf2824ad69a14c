/*
 * Tests the Display's timers, error routing, system resources and disposal by pumping its event
 * loop with the spin helpers. Timers are keyed by their Runnable. Arming one again replaces its
 * pending run, and a negative delay cancels it, also from inside its own run. An exception thrown
 * by a timer or a listener goes to the innermost DispatcherScope, or to standard error when there
 * is none, and later work still runs. Disposing first disposes the shells, then runs the
 * disposeExec work once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "LoopHelpers.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Guard.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tray.h"

namespace platform::toolkit {
namespace {

using testsupport::spinFor;
using testsupport::spinUntil;

// Counts before running the body, so the body sees the current run's number: in RunCanReArmItself
// the third run sees 3 and stops re-arming.
struct Counter : Runnable {
    int runs = 0;
    std::function<void()> body;
    void run() override {
        ++runs;
        if (body) body();
    }
};

using Clock = std::chrono::steady_clock;

TEST(DisplayTimer, ArmedRunsOnceAfterTheDelay) {
    Display display;
    Counter counter;
    auto start = Clock::now();
    display.timerExec(50, &counter);
    EXPECT_EQ(counter.runs, 0);
    ASSERT_TRUE(spinUntil(display, [&] { return counter.runs == 1; }));
    // 45 rather than 50 leaves room for timer granularity.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    spinFor(display, 120);
    EXPECT_EQ(counter.runs, 1) << "one-shot";
}

TEST(DisplayTimer, ReArmingReplacesThePendingArming) {
    Display display;
    Counter counter;
    std::chrono::steady_clock::duration ranAfter{};
    auto start = Clock::now();
    counter.body = [&] { ranAfter = Clock::now() - start; };
    display.timerExec(30, &counter);
    // Same runnable, so this replaces the 30 ms arming rather than adding a second one.
    display.timerExec(300, &counter);
    ASSERT_TRUE(spinUntil(display, [&] { return counter.runs == 1; }, 60000));
    // The first arming would have run it long before the second one's time.
    EXPECT_GE(ranAfter, std::chrono::milliseconds(290)) << "the first arming was not replaced";
    spinFor(display, 100);
    EXPECT_EQ(counter.runs, 1);
}

TEST(DisplayTimer, NegativeDelayCancelsAndArmsNothing) {
    Display display;
    Counter counter, other;
    display.timerExec(30, &counter);
    display.timerExec(30, &other);
    // Cancels only counter. Waiting for other's 30 ms, then 80 ms more, shows counter's run never
    // came.
    display.timerExec(-1, &counter);
    ASSERT_TRUE(spinUntil(display, [&] { return other.runs == 1; }));
    spinFor(display, 80);
    EXPECT_EQ(counter.runs, 0);
    display.timerExec(-1, &counter);  // nothing pending: still nothing
    spinFor(display, 50);
    EXPECT_EQ(counter.runs, 0);
}

TEST(DisplayTimer, RunCanReArmItself) {
    Display display;
    Counter counter;
    counter.body = [&] {
        // Runs one and two re-arm, run three does not, so exactly three runs.
        if (counter.runs < 3) display.timerExec(10, &counter);
    };
    display.timerExec(10, &counter);
    ASSERT_TRUE(spinUntil(display, [&] { return counter.runs == 3; }));
    spinFor(display, 60);
    EXPECT_EQ(counter.runs, 3);
}

TEST(DisplayTimer, RunThatCancelsItselfStaysCancelled) {
    Display display;
    Counter counter;
    counter.body = [&] {
        // A re-arm followed by a cancel inside the run must leave nothing pending.
        display.timerExec(10, &counter);   // re-arm first, as a tick does
        display.timerExec(-1, &counter);   // then stop
    };
    display.timerExec(10, &counter);
    ASSERT_TRUE(spinUntil(display, [&] { return counter.runs == 1; }));
    spinFor(display, 80);
    EXPECT_EQ(counter.runs, 1);
}

TEST(DisplayErrors, TimerErrorReachesStandardErrorAndLoopGoesOn) {
    Display display;
    Counter failing, after;
    failing.body = [] { throw std::runtime_error("disk on fire"); };
    display.timerExec(5, &failing);
    // Armed after the failing one, so its run shows the loop survived the throw.
    display.timerExec(40, &after);
    testing::internal::CaptureStderr();
    bool ran = spinUntil(display, [&] { return after.runs == 1; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran) << "the loop keeps running after the error";
    EXPECT_NE(err.find("disk on fire"), std::string::npos) << err;
}

TEST(DisplayErrors, ListenerErrorGoesToInnermostDispatcher) {
    Display display;
    auto* shell = new Shell(&display);  // owned by the display, like every shell
    auto* button = new Button(shell, SWT::PUSH);
    // The first listener throws. The second must still be called, as the counter checks.
    button->addListener(SWT::Selection, [](Event&) { throw std::runtime_error("handler failed"); });
    int secondListener = 0;
    button->addListener(SWT::Selection, [&](Event&) { ++secondListener; });

    testing::internal::CaptureStderr();
    button->click();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("handler failed"), std::string::npos);
    EXPECT_EQ(secondListener, 1);

    std::string caught;
    {
        // While the scope lives, listener errors go to this handler instead of standard error.
        DispatcherScope scope([&](std::exception_ptr e) { caught = errorText(e); });
        testing::internal::CaptureStderr();
        button->click();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(caught, "handler failed");
    EXPECT_EQ(secondListener, 2);
}

TEST(DisplayResources, SystemColoursCursorsAndTray) {
    Display display;
    EXPECT_EQ(display.getSystemColor(SWT::COLOR_BLUE), (Color{0, 0, 255}));
    Color background = display.getSystemColor(SWT::COLOR_WIDGET_BACKGROUND);
    QColor window = QApplication::palette().color(QPalette::Window);
    // The widget background follows the application palette's Window colour.
    EXPECT_EQ(background, (Color{window.red(), window.green(), window.blue()}));
    EXPECT_EQ(display.getSystemCursor(SWT::CURSOR_HAND).id, 21);
    Tray* tray = display.getSystemTray();
    ASSERT_NE(tray, nullptr);
    // Repeated calls give the same tray object.
    EXPECT_EQ(display.getSystemTray(), tray);
}

TEST(DisplayLifecycle, DisposeDisposesShellsThenRunsDisposeWork) {
    auto display = std::make_unique<Display>();
    auto* shell = new Shell(display.get());
    std::vector<std::string> order;
    shell->addDisposeListener([&](Event&) { order.push_back("shell"); });
    display->disposeExec([&] { order.push_back("work"); });
    Counter counter;
    display->timerExec(10, &counter);
    display->dispose();
    EXPECT_TRUE(display->isDisposed());
    EXPECT_TRUE(shell->isDisposed());
    EXPECT_EQ(order, (std::vector<std::string>{"shell", "work"}));
    // A second dispose changes nothing.
    display->dispose();
    EXPECT_EQ(order.size(), 2u) << "dispose runs once";
    // A disposed display is still current until it is destroyed.
    EXPECT_EQ(Display::getCurrent(), display.get());
    display.reset();
    EXPECT_EQ(Display::getCurrent(), nullptr);
}

}  // namespace
}  // namespace platform::toolkit
