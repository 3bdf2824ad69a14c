#pragma once
// A control that holds other controls and lays them out with a GridLayout.
#include <memory>
#include <vector>

#include "platform/toolkit/Control.h"
#include "platform/toolkit/GridLayout.h"

namespace platform::toolkit {

class Composite : public Control {
public:
    Composite(Composite* parent, int style);

    void setLayout(const GridLayout& layout);
    // The layout, or null; changes take effect on the next layout().
    GridLayout* getLayout() { return layout_ ? layout_.get() : nullptr; }
    std::vector<Control*> getChildren() const;
    // Places the children, and those of the composites inside, again.
    void layout();
    void pack() override;

protected:
    Composite(Display* display, Widget* owner, int style);
    // A composite on a native widget of a kind of its own.
    Composite(Composite* parent, int style, QWidget* widget);

private:
    std::unique_ptr<GridLayout> layout_;
};

}  // namespace platform::toolkit
