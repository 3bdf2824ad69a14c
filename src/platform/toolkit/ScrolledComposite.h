#pragma once
// A composite that shows one content control (made with it as parent) and
// scrolls it: the content fills the visible area, and scroll bars (V_SCROLL,
// H_SCROLL) appear when the content's own minimum is larger. Focus moving to
// a control out of sight scrolls it into view.
#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

class ScrolledComposite : public Composite {
public:
    ScrolledComposite(Composite* parent, int style);
    void setContent(Control* content);
    Control* getContent() const { return content_; }

private:
    Control* content_ = nullptr;
};

}  // namespace platform::toolkit
