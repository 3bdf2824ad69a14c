#include "platform/toolkit/TrayItem.h"

#include <QIcon>

#include "platform/toolkit/Image.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/ToolTip.h"
#include "platform/toolkit/Tray.h"

namespace platform::toolkit {

TrayItem::TrayItem(Tray* parent, int style) : Widget(parent->getDisplay(), style) {
    parent->adopt(this);
    icon_ = new QSystemTrayIcon();
    QObject::connect(icon_.data(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Context) notifyListeners(SWT::MenuDetect);
        else if (reason == QSystemTrayIcon::Trigger) notifyListeners(SWT::Selection);
        else if (reason == QSystemTrayIcon::DoubleClick) notifyListeners(SWT::DefaultSelection);
    });
    setVisible(true);
}

TrayItem::~TrayItem() { TrayItem::releaseHandle(); }

void TrayItem::setImage(Image* image) {
    image_ = image;
    if (icon_) icon_->setIcon(image ? image->icon() : QIcon());
    showIfReady();
}

void TrayItem::setToolTipText(const std::string& text) {
    toolTipText_ = text;
    if (icon_) icon_->setToolTip(QString::fromStdString(text));
}

void TrayItem::setToolTip(ToolTip* toolTip) {
    toolTip_ = toolTip;
    if (toolTip) toolTip->attach(this);
}

void TrayItem::setVisible(bool visible) {
    visible_ = visible;
    showIfReady();
}

// Shown once it has a picture (an empty icon is only a warning). Qt docks a
// shown icon whenever a notification area appears, also one that starts
// after the program or starts again, so showing never waits for one.
void TrayItem::showIfReady() {
    if (!icon_) return;
    const bool show = visible_ && !icon_->icon().isNull();
    if (show != icon_->isVisible()) icon_->setVisible(show);
}

void TrayItem::releaseHandle() {
    if (icon_) {
        icon_->hide();
        delete icon_.data();
    }
}

}  // namespace platform::toolkit
