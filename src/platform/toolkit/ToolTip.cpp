#include "platform/toolkit/ToolTip.h"

#include <QSystemTrayIcon>

#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tray.h"
#include "platform/toolkit/TrayItem.h"

namespace platform::toolkit {

namespace {
constexpr int balloonMillis = 10000;
}

ToolTip::ToolTip(Shell* parent, int style) : Widget(parent->getDisplay(), style) { parent->adopt(this); }

void ToolTip::setVisible(bool visible) {
    visible_ = visible;
    if (!visible || !item_ || item_->isDisposed() || !item_->handle() || !Tray::isAvailable()) return;
    auto icon = (getStyle() & SWT::ICON_ERROR) ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information;
    // Without auto-hide the balloon stays as long as the system allows.
    item_->handle()->showMessage(QString::fromStdString(text_), QString::fromStdString(message_), icon,
                                 autoHide_ ? balloonMillis : 0x7fffffff);
}

}  // namespace platform::toolkit
