/*
 * Tests WallClock::dateText and the Ticks conversions, with times built as Ticks::unixEpoch plus
 * whole seconds. The compact date form must format the day it is given, while the long form
 * ignores its argument and shows today's local date.
 */
#include "tarlo/time/WallClock.h"

#include <gtest/gtest.h>

#include "tarlo/time/Ticks.h"

using namespace tarlo::time;

namespace {
// Local ticks of a calendar day at noon.
std::int64_t day(int year, int month, int dayOfMonth) {
    // Built with timegm so that no time zone shifts the date; noon keeps the same calendar day for
    // the expected text.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = dayOfMonth;
    t.tm_hour = 12;
    // Seconds since 1970 times Ticks::perSecond, offset by unixEpoch; for 1601 the seconds are
    // negative and must still land on the right day.
    return Ticks::unixEpoch + static_cast<std::int64_t>(timegm(&t)) * Ticks::perSecond;
}
}  // namespace

TEST(DateText, CompactIsTheGivenDay) {
    struct Case { std::int64_t ticks; const char* text; } cases[] = {
        {day(2026, 3, 5), "20260305"},
        {day(1999, 12, 31), "19991231"},
        {day(2024, 2, 29), "20240229"},
        {day(1601, 1, 1), "16010101"},  // before the Unix epoch
    };
    for (auto c : cases) EXPECT_EQ(WallClock::dateText(c.ticks, true), c.text);
}

TEST(DateText, LongFormIsTodayWhateverIsGiven) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm now = Ticks::toCalendar(Ticks::nowLocal());
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d %s %04d", now.tm_mday, months[now.tm_mon], now.tm_year + 1900);
    std::string text = WallClock::dateText(day(2001, 3, 5), false);
    // Retries once in case the date changed between reading the clock and calling dateText.
    if (text != expected) {  // midnight passed between the two readings
        now = Ticks::toCalendar(Ticks::nowLocal());
        std::snprintf(expected, sizeof expected, "%02d %s %04d", now.tm_mday, months[now.tm_mon], now.tm_year + 1900);
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.size(), 11u);
}

TEST(Ticks, FromTimespecAndLocalOffset) {
    EXPECT_EQ(Ticks::fromTimespec(timespec{0, 0}), Ticks::unixEpoch);
    // 500 ns becomes 5 ticks, so a tick is 100 ns.
    EXPECT_EQ(Ticks::fromTimespec(timespec{1, 500}), Ticks::unixEpoch + Ticks::perSecond + 5);
    std::int64_t utc = Ticks::nowUtc();
    // toLocal adds the current offset, given in whole seconds.
    EXPECT_EQ(Ticks::toLocal(utc) - utc, Ticks::currentOffsetSeconds() * Ticks::perSecond);
    // One tick before noon must give 11:59:59, so the fraction of a second is dropped downward and
    // not rounded up.
    std::tm t = Ticks::toCalendar(day(2026, 3, 5) - 1);  // negative remainder rounds down
    EXPECT_EQ(t.tm_hour, 11);
    EXPECT_EQ(t.tm_sec, 59);
}
