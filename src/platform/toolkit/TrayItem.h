#pragma once
// An icon in the notification area: image, tool tip text, a balloon tool tip,
// and MenuDetect when the user asks for its context menu.
#include <QPointer>
#include <QSystemTrayIcon>
#include <string>

#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class Image;
class ToolTip;
class Tray;

class TrayItem : public Widget {
public:
    TrayItem(Tray* parent, int style);
    ~TrayItem() override;

    QSystemTrayIcon* handle() const { return icon_; }
    void setImage(Image* image);
    Image* getImage() const { return image_; }
    void setToolTipText(const std::string& text);
    std::string getToolTipText() const { return toolTipText_; }
    // The balloon shown at this icon.
    void setToolTip(ToolTip* toolTip);
    ToolTip* getToolTip() const { return toolTip_; }
    void setVisible(bool visible);
    bool getVisible() const { return visible_; }

protected:
    void releaseHandle() override;

private:
    void showIfReady();
    QPointer<QSystemTrayIcon> icon_;
    Image* image_ = nullptr;
    ToolTip* toolTip_ = nullptr;
    std::string toolTipText_;
    bool visible_ = true;
};

}  // namespace platform::toolkit
