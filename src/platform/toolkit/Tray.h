#pragma once
// The system's notification area; holds the tray items.
#include <vector>

#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class TrayItem;

class Tray : public Widget {
public:
    explicit Tray(Display* display);
    ~Tray() override;
    std::vector<TrayItem*> getItems() const;
    // Whether the desktop shows tray icons and balloons at all.
    static bool isAvailable();
};

}  // namespace platform::toolkit
