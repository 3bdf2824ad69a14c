#pragma once
// A pop-up menu (POP_UP) of a shell; made visible at the pointer.
#include <QMenu>
#include <QPointer>
#include <vector>

#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class MenuItem;
class Shell;

class Menu : public Widget {
public:
    Menu(Shell* parent, int style);
    ~Menu() override;

    QMenu* handle() const { return menu_; }
    std::vector<MenuItem*> getItems() const;
    void setVisible(bool visible);
    bool getVisible() const { return menu_ && menu_->isVisible(); }

protected:
    void releaseHandle() override;

private:
    QPointer<QMenu> menu_;
};

}  // namespace platform::toolkit
