#include "platform/toolkit/Shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <cstdlib>
#include <string>
#include <xcb/xcb.h>
#include <QIcon>
#include <QPushButton>

#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Guard.h"
#include "platform/toolkit/Image.h"

namespace platform::toolkit {

namespace {

// The close box asks the shell; Qt itself never closes the window.
class ShellWidget : public QWidget {
public:
    ShellWidget(Shell* shell, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), shell_(shell) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        guard([this] { shell_->close(); });
    }
    // The keys a dialog answers once the focused control has left them:
    // Enter presses the focused push button, else the default button; Escape
    // closes a dialog (a shell with a parent) as its close box does. Both act
    // after the key's delivery, which must not outlive the window it is in.
    void keyPressEvent(QKeyEvent* e) override {
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            if (QPushButton* button = buttonForReturn()) {
                QMetaObject::invokeMethod(button, [button] { button->click(); }, Qt::QueuedConnection);
                return;
            }
        } else if (plain && e->key() == Qt::Key_Escape && shell_->getParentShell()) {
            QMetaObject::invokeMethod(this, [this] { guard([this] { shell_->close(); }); }, Qt::QueuedConnection);
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    QPushButton* buttonForReturn() const {
        auto usable = [](QPushButton* b) { return b && b->isVisible() && b->isEnabled(); };
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        if (usable(focused) && isAncestorOf(focused)) return focused;
        Button* byDefault = shell_->getDefaultButton();
        auto* button = byDefault && !byDefault->isDisposed() ? qobject_cast<QPushButton*>(byDefault->handle()) : nullptr;
        return usable(button) ? button : nullptr;
    }

    Shell* shell_;
};

// On X11 only a window manager turns a window iconic; without one a window
// shown minimized would simply appear. The manager holds the WM_S<screen>
// selection (ICCCM).
bool windowManagerRunning() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool running = false;
    if (connection && !xcb_connection_has_error(connection)) {
        const std::string name = "WM_S" + std::to_string(screen);
        auto atomCookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
        if (auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr)) {
            auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
            if (auto* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr)) {
                running = owner->owner != XCB_WINDOW_NONE;
                std::free(owner);
            }
            std::free(atom);
        }
    }
    if (connection) xcb_disconnect(connection);
    return running;
}

Qt::WindowFlags flagsFor(int style) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (style & SWT::TITLE) flags |= Qt::WindowTitleHint;
    if (style & SWT::CLOSE) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    if (style & SWT::MIN) flags |= Qt::WindowMinimizeButtonHint;
    if (style & SWT::MAX) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

}  // namespace

Shell::Shell(Display* display, int style) : Composite(display, nullptr, style) {
    display->adopt(this);
    init(nullptr);
}

Shell::Shell(Shell* parent, int style) : Composite(parent->getDisplay(), parent, style), parentShell_(parent) {
    init(parent->handle());
}

void Shell::init(QWidget* parentWidget) {
    auto* widget = new ShellWidget(this, parentWidget, flagsFor(getStyle()));
    // Modal to its parent window only: application-wide modality would also
    // block the notification-area icon and its menu for the window's life.
    if (getStyle() & SWT::APPLICATION_MODAL)
        widget->setWindowModality(parentWidget ? Qt::WindowModal : Qt::ApplicationModal);
    setHandle(widget);
}

void Shell::setText(const std::string& text) {
    text_ = text;
    if (handle()) handle()->setWindowTitle(QString::fromStdString(text));
}

void Shell::setImages(const std::vector<Image*>& images) {
    images_ = images;
    QIcon icon;
    for (Image* image : images)
        if (image)
            for (const QSize& size : image->icon().availableSizes()) icon.addPixmap(image->icon().pixmap(size));
    if (handle()) handle()->setWindowIcon(icon);
    // A shell of the display itself carries the program's icon: windows
    // that have none of their own (message boxes, the error dialog) show it.
    if (!parentShell_) QApplication::setWindowIcon(icon);
}

void Shell::setMinimized(bool minimized) {
    QWidget* w = handle();
    if (!w) return;
    if (!minimized && shownMinimized_) {
        // Restored from a minimized start that nobody could iconify.
        shownMinimized_ = false;
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        return;
    }
    Qt::WindowStates state = w->windowState();
    state.setFlag(Qt::WindowMinimized, minimized);
    // Coming up minimized must not take the focus from the user.
    if (minimized && !w->isVisible()) w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setWindowState(state);
}

bool Shell::getMinimized() const { return handle() && (handle()->windowState() & Qt::WindowMinimized); }

void Shell::setVisible(bool visible) {
    QWidget* w = handle();
    if (!w || visible == getVisible()) return;
    if (visible) {
        if (shownMinimized_) return;
        notifyListeners(SWT::Show);
        if (isDisposed() || !handle()) return;
        // Minimized before it was ever shown, and no window manager to make
        // it iconic: it stays off the screen until restored.
        if ((w->windowState() & Qt::WindowMinimized) && !windowManagerRunning()) {
            shownMinimized_ = true;
            return;
        }
        w->show();
    } else {
        if (shownMinimized_) {
            shownMinimized_ = false;
            notifyListeners(SWT::Hide);
            return;
        }
        w->hide();
        notifyListeners(SWT::Hide);
    }
}

bool Shell::getVisible() const { return handle() && (handle()->isVisible() || shownMinimized_); }

void Shell::open() {
    layout();
    setVisible(true);
    if (handle() && !handle()->testAttribute(Qt::WA_ShowWithoutActivating)) handle()->activateWindow();
}

void Shell::setActive() {
    QWidget* w = handle();
    if (!w || !w->isVisible()) return;
    w->raise();
    w->activateWindow();
}

void Shell::close() {
    if (isDisposed()) return;
    Event event;
    notifyListeners(SWT::Close, event);
    if (event.doit) dispose();
}

void Shell::setDefaultButton(Button* button) {
    if (defaultButton_ && !defaultButton_->isDisposed())
        if (auto* b = qobject_cast<QPushButton*>(defaultButton_->handle())) b->setDefault(false);
    defaultButton_ = button;
    if (button)
        if (auto* b = qobject_cast<QPushButton*>(button->handle())) b->setDefault(true);
}

}  // namespace platform::toolkit
