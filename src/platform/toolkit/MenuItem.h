/*
 * Binds a Widget to one QAction in its menu; text and image are stored alongside so the getters
 * never read the action back.
 */
#pragma once
// An item of a menu: PUSH (Selection when chosen) or SEPARATOR.
#include <QAction>
#include <QPointer>
#include <string>

#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class Image;
class Menu;

class MenuItem : public Widget {
public:
    MenuItem(Menu* parent, int style);
    ~MenuItem() override;

    QAction* handle() const { return action_; }
    void setText(const std::string& text);
    std::string getText() const { return text_; }
    void setImage(Image* image);
    Image* getImage() const { return image_; }
    void setEnabled(bool enabled);
    bool getEnabled() const;

protected:
    void releaseHandle() override;

private:
    // Becomes null by itself when Qt deletes the action, for example together with its menu.
    QPointer<QAction> action_;
    std::string text_;
    Image* image_ = nullptr;
};

}  // namespace platform::toolkit
