#include "platform/toolkit/Control.h"

#include <QAbstractScrollArea>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "platform/toolkit/Composite.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {

namespace {

// Turns Qt input events of a control's widgets into toolkit events.
class Bridge : public QObject {
public:
    explicit Bridge(Control* control) : control_(control) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        Event event;
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            // A press that a watched child (a viewport) left unaccepted comes
            // up to the control's own widget too: it was reported already.
            if (watched == control_->handle() && insideChild(m->position().toPoint())) break;
            event.button = m->button() == Qt::LeftButton ? 1 : m->button() == Qt::MiddleButton ? 2 : 3;
            event.x = static_cast<int>(m->position().x());
            event.y = static_cast<int>(m->position().y());
            control_->notifyListeners(SWT::MouseDown, event);
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
            event.keyCode = k->key();
            event.character = k->text().toStdString();
            control_->notifyListeners(e->type() == QEvent::KeyPress ? SWT::KeyDown : SWT::KeyUp, event);
            break;
        }
        case QEvent::FocusIn:
            control_->notifyListeners(SWT::FocusIn, event);
            break;
        case QEvent::FocusOut:
            control_->notifyListeners(SWT::FocusOut, event);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }

    void addChild(QWidget* child) { children_.emplace_back(child); }

private:
    bool insideChild(const QPoint& at) const {
        for (const auto& child : children_)
            if (child && child->geometry().contains(at)) return true;
        return false;
    }

    Control* control_;
    std::vector<QPointer<QWidget>> children_;  // inside the control's widget
};

bool takesTab(Control* control) {
    return control->handle() && (control->handle()->focusPolicy() & Qt::TabFocus);
}

// The first or last control within `control`, itself included, that Tab stops at.
Control* tabStopIn(Control* control, bool last) {
    if (auto* composite = dynamic_cast<Composite*>(control)) {
        std::vector<Control*> children = composite->getChildren();
        if (last) std::reverse(children.begin(), children.end());
        for (Control* child : children)
            if (Control* found = tabStopIn(child, last)) return found;
    }
    return takesTab(control) ? control : nullptr;
}

// The nearest control before `control` as the controls nest that Tab stops
// at; for the first one, the last of its window (Tab goes round).
Control* tabStopBefore(Control* control) {
    Control* node = control;
    for (; Composite* parent = node->getParent(); node = parent) {
        std::vector<Control*> siblings = parent->getChildren();
        auto at = std::find(siblings.rbegin(), siblings.rend(), node);
        if (at == siblings.rend()) continue;
        for (++at; at != siblings.rend(); ++at)
            if (Control* found = tabStopIn(*at, true)) return found;
    }
    Control* last = tabStopIn(node, true);
    return last == control ? nullptr : last;
}

Qt::CursorShape shapeOf(int id) {
    return id == SWT::CURSOR_HAND ? Qt::PointingHandCursor : Qt::ArrowCursor;
}

}  // namespace

Control::Control(Composite* parent, int style)
    : Widget(parent ? parent->getDisplay() : nullptr, style), parent_(parent) {
    if (parent) parent->adopt(this);
}

Control::Control(Display* display, Widget* owner, int style) : Widget(display, style) {
    if (owner) owner->adopt(this);
}

Control::~Control() {
    destroyOwned();
    Control::releaseHandle();
}

void Control::setHandle(QWidget* widget) {
    handle_ = widget;
    bridge_ = new Bridge(this);
    bridge_->setParent(widget);
    watch(widget);
    // A child made after its parent was shown must be shown by hand.
    if (parent_) widget->setVisible(true);
    // Qt tabs through a window in the order its widgets were made; here Tab
    // follows the controls as they nest, as native toolkits do: a control
    // made later inside an earlier composite comes before the later ones.
    if (parent_ && takesTab(this))
        if (Control* before = tabStopBefore(this)) QWidget::setTabOrder(before->handle(), widget);
}

void Control::watch(QWidget* widget) {
    widget->installEventFilter(bridge_);
    if (widget != handle_) static_cast<Bridge*>(bridge_)->addChild(widget);
}

void Control::releaseHandle() {
    if (!handle_) return;
    QWidget* widget = handle_;
    handle_ = nullptr;
    // No events may reach this object while the native widgets go.
    for (QObject* o : widget->findChildren<QObject*>()) o->removeEventFilter(bridge_);
    widget->removeEventFilter(bridge_);
    widget->hide();
    delete widget;
}

Shell* Control::getShell() const { return parent_ ? parent_->getShell() : nullptr; }

void Control::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (handle_) handle_->setEnabled(enabled);
}

void Control::setVisible(bool visible) {
    visible_ = visible;
    if (handle_) handle_->setVisible(visible);
}

void Control::setToolTipText(const std::string& text) {
    if (handle_) handle_->setToolTip(QString::fromStdString(text));
}

std::string Control::getToolTipText() const { return handle_ ? handle_->toolTip().toStdString() : std::string(); }

void Control::setCursor(const Cursor& cursor) {
    cursor_ = cursor;
    if (!handle_) return;
    handle_->setCursor(QCursor(shapeOf(cursor.id)));
    // A scrolling control shows its contents in a viewport with a cursor of its own.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(handle_.data()))
        area->viewport()->setCursor(QCursor(shapeOf(cursor.id)));
}

void Control::setBackground(const Color& color) {
    if (!handle_) return;
    const QColor c(color.red, color.green, color.blue);
    QPalette palette = handle_->palette();
    // Base is what text fields and the viewports of scrolling controls fill with.
    palette.setColor(QPalette::Window, c);
    palette.setColor(QPalette::Base, c);
    handle_->setPalette(palette);
}

void Control::setFont(const QFont& font) {
    if (handle_) handle_->setFont(font);
}

QFont Control::getFont() const { return handle_ ? handle_->font() : QApplication::font(); }

bool Control::setFocus() {
    if (!handle_) return false;
    handle_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool Control::isFocusControl() const { return handle_ && handle_->hasFocus(); }

void Control::setSize(int width, int height) {
    if (handle_) handle_->resize(width, height);
}

Point Control::getSize() const {
    if (!handle_) return {};
    return {handle_->width(), handle_->height()};
}

void Control::pack() {
    if (handle_) handle_->resize(handle_->sizeHint());
}

}  // namespace platform::toolkit
