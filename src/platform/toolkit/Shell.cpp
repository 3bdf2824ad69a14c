#include "platform/toolkit/Shell.h"

#include <QCloseEvent>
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

private:
    Shell* shell_;
};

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
}

void Shell::setMinimized(bool minimized) {
    QWidget* w = handle();
    if (!w) return;
    Qt::WindowStates state = w->windowState();
    state.setFlag(Qt::WindowMinimized, minimized);
    // Coming up minimized must not take the focus from the user.
    if (minimized && !w->isVisible()) w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setWindowState(state);
}

bool Shell::getMinimized() const { return handle() && (handle()->windowState() & Qt::WindowMinimized); }

void Shell::setVisible(bool visible) {
    QWidget* w = handle();
    if (!w || visible == w->isVisible()) return;
    if (visible) {
        notifyListeners(SWT::Show);
        if (isDisposed() || !handle()) return;
        w->show();
    } else {
        w->hide();
        notifyListeners(SWT::Hide);
    }
}

bool Shell::getVisible() const { return handle() && handle()->isVisible(); }

void Shell::open() {
    layout();
    setVisible(true);
    if (handle() && !handle()->testAttribute(Qt::WA_ShowWithoutActivating)) handle()->activateWindow();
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
