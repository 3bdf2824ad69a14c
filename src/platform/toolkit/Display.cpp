/*
 * Keeps the toolkit's process-wide state on top of a single QApplication. The most recently
 * constructed Display becomes the current one, and its event loop is driven by hand through
 * readAndDispatch and sleep. Timers are one reusable single-shot QTimer per Runnable. Dialog loops
 * are tracked, so work that would tear widgets down can wait until every nested loop has returned.
 * Disposal runs in a fixed order: owned widgets, then disposeExec work, then the timers.
 */
#include "platform/toolkit/Display.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QPalette>
#include <algorithm>
#include <stdexcept>
#include <xcb/xcb.h>

#include "platform/toolkit/Guard.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tray.h"

namespace platform::toolkit {

namespace {

// The display most recently constructed and not yet destroyed; getDefault and getCurrent both read
// it.
Display* current = nullptr;

// Qt ends the process when its X server cannot be reached; tell it as an
// error instead, so the caller reports it and still saves what it must.
void requireDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // With no platform forced, a session without WAYLAND_DISPLAY is taken to be X11, and only that
    // case is probed with a throwaway connection.
    const bool x11 = platform == "xcb" || (platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    if (!x11) return;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    if (!reached)
        throw std::runtime_error("cannot open the display \"" + qEnvironmentVariable("DISPLAY").toStdString() + "\"");
}

// Qt needs one application object for the life of the process.
void ensureApplication() {
    if (QApplication::instance()) return;
    requireDisplay();
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "pelmora";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace

Display::Display() {
    ensureApplication();
    current = this;
}

Display::~Display() {
    dispose();
    // Clearing deletes the shells and tray taken through adopt(), which dispose() has already
    // disposed.
    owned_.clear();
    if (current == this) current = nullptr;
}

Display* Display::getDefault() {
    if (!current) {
        // The constructor sets current, so this static only keeps the made display alive until the
        // process exits.
        static std::unique_ptr<Display> made;
        made = std::make_unique<Display>();
    }
    return current;
}

Display* Display::getCurrent() { return current; }

bool Display::readAndDispatch() {
    QCoreApplication::sendPostedEvents();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
}

void Display::sleep() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

void Display::wake() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

void Display::timerExec(int milliseconds, Runnable* runnable) {
    if (disposed_ || !runnable) return;
    auto it = timers_.find(runnable);
    // A negative delay only stops the timer; its map entry stays for a later arming.
    if (milliseconds < 0) {
        if (it != timers_.end()) it->second->stop();
        return;
    }
    if (it == timers_.end()) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);  // never before the delay has passed
        // A single-shot timer is inactive (disarmed) by the time this runs.
        QObject::connect(timer.get(), &QTimer::timeout, [runnable] { guard([runnable] { runnable->run(); }); });
        it = timers_.emplace(runnable, std::move(timer)).first;
    }
    // start() on an armed timer restarts it: timerExec(500, r) and then timerExec(100, r) runs r
    // once, 100 ms after the second call.
    it->second->start(milliseconds);
}

void Display::disposeExec(std::function<void()> work) { disposeWork_.push_back(std::move(work)); }

int Display::runModal(QDialog* dialog) {
    QPointer<QDialog> alive(dialog);
    if (dialog->parentWidget()) dialog->setWindowModality(Qt::WindowModal);
    modals_.push_back(alive);
    const int result = dialog->exec();
    // Removes this dialog, then any other whose dialog was deleted while nested loops ran.
    modals_.erase(std::remove(modals_.begin(), modals_.end(), alive), modals_.end());
    std::erase_if(modals_, [](const QPointer<QDialog>& d) { return d.isNull(); });
    // Deferred work runs only once the outermost loop has returned; the callback checks again
    // because another dialog may have opened first.
    if (modals_.empty() && !afterModals_.empty()) {
        // From the loop the caller returns to, not from under its handler.
        QTimer::singleShot(0, qApp, [this] {
            if (!modals_.empty()) return;
            auto work = std::move(afterModals_);
            afterModals_.clear();
            for (auto& w : work) guard(w);
        });
    }
    // A dialog deleted during its loop counts as rejected, so callers never read a result from a
    // dead dialog.
    return alive ? result : QDialog::Rejected;
}

void Display::afterModalLoops(std::function<void()> work) {
    std::erase_if(modals_, [](const QPointer<QDialog>& d) { return d.isNull(); });
    if (modals_.empty()) return work();
    afterModals_.push_back(std::move(work));
    // Innermost first; each reject ends its dialog's loop.
    std::vector<QPointer<QDialog>> open = modals_;
    // Iterates a copy, because each runModal edits modals_ as its loop returns.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (*it) (*it)->reject();
}

Color Display::getSystemColor(int id) const {
    switch (id) {
    case SWT::COLOR_WHITE: return {255, 255, 255};
    case SWT::COLOR_RED: return {255, 0, 0};
    case SWT::COLOR_BLUE: return {0, 0, 255};
    case SWT::COLOR_WIDGET_BACKGROUND: {
        QColor c = QApplication::palette().color(QPalette::Window);
        return {c.red(), c.green(), c.blue()};
    }
    case SWT::COLOR_LINK_FOREGROUND: {
        QColor c = QApplication::palette().color(QPalette::Link);
        return {c.red(), c.green(), c.blue()};
    }
    default: return {0, 0, 0};
    }
}

Cursor Display::getSystemCursor(int id) const { return Cursor{id}; }

Tray* Display::getSystemTray() {
    // Made on first request and kept; after dispose() a tray that never existed stays null.
    if (!tray_ && !disposed_) tray_ = new Tray(this);
    return tray_;
}

std::vector<Shell*> Display::getShells() const {
    std::vector<Shell*> shells;
    for (const auto& w : owned_)
        if (auto* shell = dynamic_cast<Shell*>(w.get()); shell && !shell->isDisposed()) shells.push_back(shell);
    return shells;
}

void Display::adopt(Widget* widget) { owned_.emplace_back(widget); }

void Display::dispose() {
    if (disposed_) return;
    // Indexing rather than iterators keeps this loop valid should owned_ grow while a widget
    // disposes.
    for (std::size_t i = 0; i < owned_.size(); ++i) owned_[i]->dispose();
    for (auto& work : disposeWork_) guard(work);
    disposeWork_.clear();
    // Destroying the timers cancels any arming still pending, including ones made by the disposal
    // work.
    timers_.clear();
    disposed_ = true;
}

}  // namespace platform::toolkit
