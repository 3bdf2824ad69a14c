/*
 * Tests for MainWindow::TimerRun, the daily timer. On each tick it compares the hour, taken from
 * the replaceable static currentHour, with the configured daily hour, asks the scripted backup
 * whether today is done, and may start a run. The static interval is shared between timers: it is
 * -1 while a timer is stopped or a run lasts, and defaultInterval otherwise, so tests set it back
 * when they finish. CountingTimer counts calls to reset, which re-arms the timer after a run.
 * Ticks are driven directly through run, check or setInterval, or by spinning the display.
 */
#include <gtest/gtest.h>

#include <QTime>

#include "pelmora/window/WindowFixture.h"
#include "platform/toolkit/LoopHelpers.h"

namespace pelmora::window::test {
namespace {

using Timer = MainWindow::TimerRun;

// A timer of its own on the window's display, counting its re-arms.
class CountingTimer : public Timer {
public:
    using Timer::Timer;
    // Counts, then defers to the base, so the real re-arm still happens.
    void reset() override {
        ++resets;
        Timer::reset();
    }
    int resets = 0;
};

class TimerRunTest : public WindowFixture {
protected:
    void atHour(int hour) {
        // Replaces the static hour source with a fixed hour.
        Timer::currentHour = [hour] { return hour; };
    }
};

// One row of the tick table: the configured hour (-1 for off), the current hour, what isTodayDone
// returns, and the two expected outcomes.
struct Tick {
    std::int32_t configured;
    int now;
    bool todayDone;
    bool asksDay;  // Backup::isTodayDone consulted (it makes today's folder)
    bool runs;
};

TEST_F(TimerRunTest, EachTickTestsHourThenDayThenHourAgain) {
    // For example, configured 11 at hour 10 is not yet past, so the day is asked. The second hour
    // test needs an exact match, though, so nothing starts. Configured 9 at hour 10 is already
    // past, so the day is never asked.
    const Tick ticks[] = {
        {-1, 0, false, false, false},   // off: never looks at the day
        {-1, 23, false, false, false},
        {9, 10, false, false, false},   // the hour has passed today
        {10, 10, true, true, false},    // today complete
        {10, 10, false, true, true},    // the hour, day incomplete
        {0, 0, false, true, true},
        {11, 10, false, true, false},   // later today: asks, starts nothing
        {25, 23, false, true, false},   // an hour that never comes
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(testing::Message() << "configured " << tick.configured << " at " << tick.now);
        // Each row resets the counters, the hour and the interval, and stops its own timer, so
        // rows do not leak into one another.
        backup->runs = backup->dayTests = 0;
        backup->todayDone = tick.todayDone;
        setDailyHour(tick.configured);
        atHour(tick.now);
        CountingTimer timer(window.get());
        timer.run();
        EXPECT_EQ(backup->dayTests > 0, tick.asksDay);
        EXPECT_EQ(backup->runs, tick.runs ? 1 : 0);
        // A run re-arms exactly once; with no run there is no re-arm.
        EXPECT_EQ(timer.resets, tick.runs ? 1 : 0);
        EXPECT_EQ(Timer::interval, Timer::defaultInterval);
        timer.stop();
        Timer::interval = Timer::defaultInterval;
    }
}

TEST_F(TimerRunTest, TheTimerIsStoppedWhileItsRunLastsAndReArmedAfter) {
    setDailyHour(14);
    atHour(14);
    std::int32_t during = 0;
    // During the run, interval reads -1, which shows the timer is stopped while the run lasts.
    backup->during = [&] { during = Timer::interval; };
    CountingTimer timer(window.get());
    timer.check();
    EXPECT_EQ(during, -1);
    EXPECT_EQ(timer.resets, 1);
    EXPECT_EQ(Timer::interval, Timer::defaultInterval);
    timer.stop();
}

TEST_F(TimerRunTest, ARunThatRaisesStillReArmsTheTimer) {
    setDailyHour(14);
    atHour(14);
    backup->during = [] { throw RunFailed(); };
    CountingTimer timer(window.get());
    // The re-arm happens even when the run throws, and the exception still reaches the caller.
    EXPECT_THROW(timer.check(), RunFailed);
    EXPECT_EQ(timer.resets, 1);
    EXPECT_EQ(Timer::interval, Timer::defaultInterval);
    timer.stop();
}

TEST_F(TimerRunTest, TicksComeFromTheDisplayUntilStopped) {
    setDailyHour(25);  // every tick asks for the day and starts nothing
    atHour(3);
    CountingTimer timer(window.get());
    // 20 ms, so several ticks arrive quickly.
    Timer::interval = 20;
    timer.start();
    EXPECT_EQ(backup->dayTests, 0);  // start tests nothing
    ASSERT_TRUE(testsupport::spinUntil(*display, [&] { return backup->dayTests >= 3; }));
    timer.stop();
    // stop sets interval to -1, and no tick arrives during a further 100 ms of spinning.
    EXPECT_EQ(Timer::interval, -1);
    const int seen = backup->dayTests;
    testsupport::spinFor(*display, 100);
    EXPECT_EQ(backup->dayTests, seen);
    EXPECT_EQ(backup->runs, 0);
}

TEST_F(TimerRunTest, AStoppedTimerTicksWithoutTesting) {
    setDailyHour(5);
    atHour(5);
    CountingTimer timer(window.get());
    Timer::interval = -1;
    timer.run();
    EXPECT_EQ(backup->dayTests, 0);
    EXPECT_EQ(backup->runs, 0);
    timer.setInterval(30);  // sets the delay, then ticks at once
    EXPECT_EQ(backup->runs, 1);
    // The run that setInterval triggers re-arms the timer to defaultInterval, replacing the 30.
    EXPECT_EQ(Timer::interval, Timer::defaultInterval);
    timer.stop();
}

TEST_F(TimerRunTest, StartedWithinTheHourTheFirstTestWaitsTenMinutes) {
    setDailyHour(5);
    atHour(5);
    Timer* timer = window->getTimer();
    ASSERT_NE(timer, nullptr);
    // start only schedules the first tick. Even at the configured hour, nothing is tested within
    // 150 ms, because the first tick waits defaultInterval, 600000 ms.
    timer->start();
    testsupport::spinFor(*display, 150);
    EXPECT_EQ(backup->dayTests, 0);
    EXPECT_EQ(backup->runs, 0);
    EXPECT_EQ(Timer::interval, 600000);
    EXPECT_EQ(Timer::defaultInterval, 600000);
}

TEST_F(TimerRunTest, TheHourIsReadAfreshOnEveryTick) {
    atHour(8);
    CountingTimer timer(window.get());
    // Changing the daily hour between ticks takes effect on the next tick, so the configured hour
    // is not cached.
    setDailyHour(7);
    timer.run();
    EXPECT_EQ(backup->runs, 0);
    setDailyHour(8);
    timer.run();
    EXPECT_EQ(backup->runs, 1);
    timer.stop();
}

TEST(TimerRunClock, TheHourIsTheLocalWallClockHour) {
    // Reading the clock before and after the call allows for an hour boundary between the
    // readings.
    const int before = QTime::currentTime().hour();
    const int hour = MainWindow::TimerRun::localHour();
    const int after = QTime::currentTime().hour();
    EXPECT_TRUE(hour == before || hour == after) << hour;
}

}  // namespace
}  // namespace pelmora::window::test
