#pragma once
// A push button (PUSH) or check box (CHECK); "&" marks a mnemonic.
// Selection is sent when the user presses it.
#include <string>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class Image;

class Button : public Control {
public:
    Button(Composite* parent, int style);
    void setText(const std::string& text);
    std::string getText() const { return text_; }
    void setImage(Image* image);
    Image* getImage() const { return image_; }
    void setSelection(bool selected);
    bool getSelection() const;
    // Presses the button as the user would.
    void click();

private:
    std::string text_;
    Image* image_ = nullptr;
};

}  // namespace platform::toolkit
