#include "platform/toolkit/Menu.h"

#include <QCursor>

#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {

Menu::Menu(Shell* parent, int style) : Widget(parent->getDisplay(), style) {
    parent->adopt(this);
    // A pop-up is a window of its own: without a Qt parent no modal window
    // over its shell can block it (the tray icon's menu must always open).
    menu_ = new QMenu();
}

Menu::~Menu() {
    destroyOwned();
    Menu::releaseHandle();
}

std::vector<MenuItem*> Menu::getItems() const {
    std::vector<MenuItem*> items;
    for (const auto& w : owned())
        if (auto* item = dynamic_cast<MenuItem*>(w.get()); item && !item->isDisposed()) items.push_back(item);
    return items;
}

void Menu::setVisible(bool visible) {
    if (!menu_) return;
    if (visible) menu_->popup(QCursor::pos());
    else menu_->hide();
}

void Menu::releaseHandle() {
    if (menu_) delete menu_.data();
}

}  // namespace platform::toolkit
