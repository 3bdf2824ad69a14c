#pragma once
// Static text (LEFT) or a separator line (SEPARATOR | HORIZONTAL).
#include <string>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class Label : public Control {
public:
    Label(Composite* parent, int style);
    void setText(const std::string& text);
    std::string getText() const { return text_; }

    // "&x" marks a mnemonic and "&&" a literal "&": the text as shown.
    static std::string withoutMnemonic(const std::string& text);

private:
    std::string text_;
};

}  // namespace platform::toolkit
