#pragma once
// An editable text: one line (SINGLE, optionally PASSWORD) or several
// (MULTI, optionally WRAP); READ_ONLY takes no typing and no paste.
// Modify is sent on every change of the text.
#include <string>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class Text : public Control {
public:
    static constexpr int LIMIT = 0x7fffffff;

    Text(Composite* parent, int style);
    void setText(const std::string& text);
    std::string getText() const;
    // At most `limit` characters can be typed (one-line texts).
    void setTextLimit(int limit);
    int getTextLimit() const { return limit_; }
    // The control's whole width (frame and margins too) when it shows
    // `count` characters of its font at once.
    int widthForCharacters(int count) const;

private:
    int limit_ = LIMIT;
};

}  // namespace platform::toolkit
