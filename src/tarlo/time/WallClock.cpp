/*
 * Formats a tick count as a date text: Ticks::toCalendar gives calendar fields, and snprintf
 * prints them into a small fixed buffer.
 */
#include "tarlo/time/WallClock.h"

#include <cstdio>

#include "tarlo/time/Ticks.h"

namespace tarlo::time::WallClock {

std::string dateText(std::int64_t localTicks, bool compact) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    if (compact) {
        std::tm t = Ticks::toCalendar(localTicks);
        // Years count from 1900 and months from 0, so 5 March 2026 prints as 20260305.
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    } else {
        // Reads the clock itself, so two calls either side of midnight give different days.
        std::tm t = Ticks::toCalendar(Ticks::nowLocal());
        std::snprintf(buf, sizeof buf, "%02d %s %04d", t.tm_mday, months[t.tm_mon], t.tm_year + 1900);
    }
    return buf;
}

}  // namespace tarlo::time::WallClock
