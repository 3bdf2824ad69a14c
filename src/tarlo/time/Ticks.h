#pragma once
// Time as the program counts it: signed 100-ns ticks since 0001-01-01.
// UTC ticks come from the system clock; local ticks are UTC minus the zone
// bias the system reports now (so a file time and a mailing time compare on
// one clock, whatever daylight saving did in between).
#include <cstdint>
#include <ctime>

namespace tarlo::time::Ticks {

// Ticks from 0001-01-01 to 1970-01-01.
inline constexpr std::int64_t unixEpoch = 621355968000000000LL;
inline constexpr std::int64_t perSecond = 10000000LL;

inline std::int64_t fromTimespec(const timespec& ts) {
    return unixEpoch + static_cast<std::int64_t>(ts.tv_sec) * perSecond + ts.tv_nsec / 100;
}

inline std::int64_t nowUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimespec(ts);
}

// Seconds east of UTC of local time at this moment.
inline std::int64_t currentOffsetSeconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

inline std::int64_t toLocal(std::int64_t utcTicks) {
    return utcTicks + currentOffsetSeconds() * perSecond;
}

inline std::int64_t nowLocal() { return toLocal(nowUtc()); }

// A local tick count broken into calendar fields (no zone applied again).
inline std::tm toCalendar(std::int64_t localTicks) {
    std::int64_t secs = localTicks / perSecond - unixEpoch / perSecond;
    if (localTicks % perSecond < 0) --secs;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

}  // namespace tarlo::time::Ticks
