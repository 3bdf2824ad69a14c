/*
 * Wraps the notification area as a widget that the display owns; tray items are its owned
 * children, and getItems returns only the undisposed ones.
 */
#include "platform/toolkit/Tray.h"

#include <QSystemTrayIcon>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/TrayItem.h"

namespace platform::toolkit {

Tray::Tray(Display* display) : Widget(display, 0) { display->adopt(this); }

Tray::~Tray() { destroyOwned(); }

std::vector<TrayItem*> Tray::getItems() const {
    std::vector<TrayItem*> items;
    for (const auto& w : owned())
        if (auto* item = dynamic_cast<TrayItem*>(w.get()); item && !item->isDisposed()) items.push_back(item);
    return items;
}

bool Tray::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace platform::toolkit
