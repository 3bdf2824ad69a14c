/*
 * A control that holds other controls and can lay them out with a GridLayout. layout() works from
 * the innermost composites outward before applying this composite's own grid.
 */
#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

Composite::Composite(Composite* parent, int style)
    : Composite(parent, style, new QWidget(parent ? parent->handle() : nullptr)) {}

Composite::Composite(Composite* parent, int style, QWidget* widget) : Control(parent, style) { setHandle(widget); }

// No native widget is made here; the subclass supplies one.
Composite::Composite(Display* display, Widget* owner, int style) : Control(display, owner, style) {}

void Composite::setLayout(const GridLayout& layout) { layout_ = std::make_unique<GridLayout>(layout); }

std::vector<Control*> Composite::getChildren() const {
    std::vector<Control*> children;
    for (const auto& w : owned()) {
        auto* control = dynamic_cast<Control*>(w.get());
        // Only live controls whose parent is this composite count as its children.
        if (control && !control->isDisposed() && control->getParent() == this) children.push_back(control);
    }
    return children;
}

void Composite::layout() {
    if (isDisposed()) return;
    // Inner composites are laid out first, so this grid places children that are already arranged.
    for (Control* child : getChildren())
        if (auto* composite = dynamic_cast<Composite*>(child)) composite->layout();
    if (layout_) layout_->apply(*this);
}

void Composite::pack() {
    // The layout runs first, so Control::pack sizes the widget to its arranged children.
    layout();
    Control::pack();
}

}  // namespace platform::toolkit
