#pragma once
// A widget with a native Qt widget: enabled, visible, tool tip, cursor,
// layout data, focus; mouse, key and focus events reach its listeners.
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "platform/toolkit/Color.h"
#include "platform/toolkit/Cursor.h"
#include "platform/toolkit/GridData.h"
#include "platform/toolkit/Widget.h"

namespace platform::toolkit {

class Composite;
class Shell;

struct Point {
    int x = 0, y = 0;
};

class Control : public Widget {
public:
    Control(Composite* parent, int style);
    ~Control() override;

    QWidget* handle() const { return handle_; }
    Composite* getParent() const { return parent_; }
    virtual Shell* getShell() const;

    virtual void setEnabled(bool enabled);
    bool getEnabled() const { return enabled_; }
    virtual void setVisible(bool visible);
    virtual bool getVisible() const { return visible_; }
    void setToolTipText(const std::string& text);
    std::string getToolTipText() const;
    void setCursor(const Cursor& cursor);
    Cursor getCursor() const { return cursor_; }
    // The colour behind the control's contents (a text's own field too).
    void setBackground(const Color& color);
    void setFont(const QFont& font);
    QFont getFont() const;
    void setLayoutData(const GridData& data) { layoutData_ = data; }
    GridData* getLayoutData() { return layoutData_ ? &*layoutData_ : nullptr; }
    bool setFocus();
    bool isFocusControl() const;
    void setSize(int width, int height);
    Point getSize() const;
    // Sizes the control to its preferred size.
    virtual void pack();

protected:
    // For shells: owned by `owner` (display or parent shell), no parent composite.
    Control(Display* display, Widget* owner, int style);
    // Takes the native widget and routes its events to the listeners.
    void setHandle(QWidget* widget);
    // Widgets whose mouse events arrive on a child (scroll areas' viewports).
    void watch(QWidget* widget);
    void releaseHandle() override;

private:
    Composite* parent_ = nullptr;
    QPointer<QWidget> handle_;
    QObject* bridge_ = nullptr;
    std::optional<GridData> layoutData_;
    bool enabled_ = true;
    bool visible_ = true;
    Cursor cursor_;
};

}  // namespace platform::toolkit
