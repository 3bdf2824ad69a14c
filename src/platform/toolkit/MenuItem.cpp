/*
 * Adds a QAction to the parent menu's QMenu, a separator or a push item with empty text, and
 * raises Selection when it is triggered. The action is held by QPointer, so each setter checks it
 * before use. Text and image are also kept here so the getters answer without the action.
 */
#include "platform/toolkit/MenuItem.h"

#include <QIcon>

#include "platform/toolkit/Image.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/SWT.h"

namespace platform::toolkit {

MenuItem::MenuItem(Menu* parent, int style) : Widget(parent->getDisplay(), style) {
    parent->adopt(this);
    QMenu* menu = parent->handle();
    action_ = (style & SWT::SEPARATOR) ? menu->addSeparator() : menu->addAction(QString());
    QObject::connect(action_.data(), &QAction::triggered, [this] { notifyListeners(SWT::Selection); });
}

MenuItem::~MenuItem() { MenuItem::releaseHandle(); }

void MenuItem::setText(const std::string& text) {
    text_ = text;
    if (action_) action_->setText(QString::fromStdString(text));
}

void MenuItem::setImage(Image* image) {
    image_ = image;
    // A null image clears the icon; otherwise the icon is built from the image's frames at this
    // moment.
    if (action_) action_->setIcon(image ? image->icon() : QIcon());
}

void MenuItem::setEnabled(bool enabled) {
    if (action_) action_->setEnabled(enabled);
}

// False once the action is gone.
bool MenuItem::getEnabled() const { return action_ && action_->isEnabled(); }

void MenuItem::releaseHandle() {
    // Deleting a QAction also takes it out of the menu that shows it.
    if (action_) delete action_.data();
}

}  // namespace platform::toolkit
