#pragma once
#include <cstdint>
#include <string>

namespace tarlo::time::WallClock {

// compact: the given local time as "yyyyMMdd" (the day folder's name).
// Otherwise the current local date as "dd MMM yyyy" in English; the time
// given is ignored.
std::string dateText(std::int64_t localTicks, bool compact);

}  // namespace tarlo::time::WallClock
