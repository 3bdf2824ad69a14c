#include "platform/toolkit/ToolTip.h"

#include <QSystemTrayIcon>
#include <iostream>

#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tray.h"
#include "platform/toolkit/TrayItem.h"

namespace platform::toolkit {

ToolTip::ToolTip(Shell* parent, int style) : Widget(parent->getDisplay(), style), hideTimer_(new QTimer()) {
    parent->adopt(this);
    hideTimer_->setSingleShot(true);
    QObject::connect(hideTimer_.get(), &QTimer::timeout, [this] { visible_ = false; });
}

ToolTip::~ToolTip() = default;

void ToolTip::setVisible(bool visible) {
    visible_ = visible;
    hideTimer_->stop();
    if (visible && autoHide_) hideTimer_->start(balloonMillis);
    if (!visible || !item_ || item_->isDisposed() || !item_->handle()) return;
    if (!Tray::isAvailable()) {
        // No notification area: the desktop's notification service shows it,
        // and failing that the session's log keeps it; never nowhere.
        if (!notification_.show(text_, message_, autoHide_ ? balloonMillis : 0))
            std::cerr << text_ << ": " << message_ << std::endl;
        return;
    }
    auto icon = (getStyle() & SWT::ICON_ERROR) ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information;
    // Without auto-hide the balloon stays as long as the system allows.
    item_->handle()->showMessage(QString::fromStdString(text_), QString::fromStdString(message_), icon,
                                 autoHide_ ? balloonMillis : 0x7fffffff);
}

}  // namespace platform::toolkit
