#pragma once
// A balloon tool tip (BALLOON, ICON_*): title, message, auto-hide. Shown at
// its tray item when the desktop has a notification area, else as a desktop
// notification; the last title and message are kept either way.
#include <QTimer>
#include <memory>
#include <string>

#include "platform/toolkit/DesktopNotification.h"
#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class Shell;
class TrayItem;

class ToolTip : public Widget {
public:
    ToolTip(Shell* parent, int style);
    ~ToolTip() override;

    // How long an auto-hiding balloon stays visible.
    static constexpr int balloonMillis = 10000;

    void setText(const std::string& title) { text_ = title; }
    std::string getText() const { return text_; }
    void setMessage(const std::string& message) { message_ = message; }
    std::string getMessage() const { return message_; }
    void setAutoHide(bool autoHide) { autoHide_ = autoHide; }
    bool getAutoHide() const { return autoHide_; }
    // Showing again replaces a balloon that is still up.
    void setVisible(bool visible);
    bool getVisible() const { return visible_; }

    // Called by the tray item the tool tip is given to.
    void attach(TrayItem* item) { item_ = item; }

private:
    TrayItem* item_ = nullptr;
    std::string text_;
    std::string message_;
    bool autoHide_ = true;
    bool visible_ = false;
    std::unique_ptr<QTimer> hideTimer_;
    DesktopNotification notification_;
};

}  // namespace platform::toolkit
