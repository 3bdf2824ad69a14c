#pragma once
// A one-line label whose room never depends on its text: a text too long for
// its width is shortened in the middle with an ellipsis (the whole text is
// then its tool tip), and line breaks show as spaces. For a message line
// whose messages must not move or widen what is around it.
#include <string>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class CLabel : public Control {
public:
    CLabel(Composite* parent, int style);
    void setText(const std::string& text);
    std::string getText() const { return text_; }
    // The text as shown in the label's present width.
    std::string getShownText() const;

private:
    std::string text_;
};

}  // namespace platform::toolkit
