#pragma once
// A desktop notification through the session's notification service
// (org.freedesktop.Notifications on D-Bus): where the desktop has no
// notification area, balloons still reach the user this way.
#include <cstdint>
#include <string>

namespace platform::toolkit {

class DesktopNotification {
public:
    // Sends title and message; a later show() replaces this one while the
    // service still shows it. `millis` <= 0: the service decides how long.
    // False when no notification service answers the call.
    bool show(const std::string& title, const std::string& message, int millis);

private:
    std::uint32_t shown_ = 0;  // the service's id of the last notification
};

}  // namespace platform::toolkit
