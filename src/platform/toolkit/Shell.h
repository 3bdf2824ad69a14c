#pragma once
// A top-level window: title, images, minimized and visible state, the Show
// and Close events, a default button.
#include <string>
#include <vector>

#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

class Button;
class Image;

class Shell : public Composite {
public:
    static constexpr int SHELL_TRIM = SWT::CLOSE | SWT::TITLE | SWT::MIN | SWT::MAX | SWT::RESIZE;

    explicit Shell(Display* display, int style = SHELL_TRIM);
    explicit Shell(Shell* parent, int style = SHELL_TRIM);

    Shell* getShell() const override { return const_cast<Shell*>(this); }
    Shell* getParentShell() const { return parentShell_; }

    void setText(const std::string& text);
    std::string getText() const { return text_; }
    // On a shell of the display itself, also the icon of windows that have
    // none of their own.
    void setImages(const std::vector<Image*>& images);
    std::vector<Image*> getImages() const { return images_; }
    void setImage(Image* image) { setImages({image}); }

    void setMinimized(bool minimized);
    bool getMinimized() const;
    // Showing sends Show first; hiding a shell that is not yet shown does nothing.
    void setVisible(bool visible) override;
    bool getVisible() const override;
    // Lays out, shows and activates.
    void open();
    // Brings a shown shell to the top and asks for the keyboard focus.
    void setActive();
    // Sends Close; the shell is disposed unless a listener cleared doit.
    void close();

    void setDefaultButton(Button* button);
    Button* getDefaultButton() const { return defaultButton_; }

private:
    void init(QWidget* parentWidget);

    Shell* parentShell_ = nullptr;
    std::string text_;
    std::vector<Image*> images_;
    Button* defaultButton_ = nullptr;
    bool shownMinimized_ = false;  // shown, minimized, but not on the screen
};

}  // namespace platform::toolkit
