#pragma once
// Text with style ranges (foreground and background colours per run).
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/Color.h"
#include "platform/toolkit/Control.h"

namespace platform::toolkit {

struct StyleRange {
    int start = 0;
    int length = 0;
    std::optional<Color> foreground;
    std::optional<Color> background;
};

class StyledText : public Control {
public:
    StyledText(Composite* parent, int style);
    void setText(const std::string& text);
    std::string getText() const;
    // Editable by default; a text that is not takes no typing and no paste.
    void setEditable(bool editable);
    bool getEditable() const;
    // Replaces the ranges with this one.
    void setStyleRange(const StyleRange& range);
    const std::vector<StyleRange>& getStyleRanges() const { return ranges_; }
    // Sizes the widget to its text.
    void pack() override;

private:
    std::vector<StyleRange> ranges_;
};

}  // namespace platform::toolkit
