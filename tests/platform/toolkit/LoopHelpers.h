#pragma once
// Running the display's loop from a test: until a condition holds or a time
// is up, and closing modal dialogs that a handler opens.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "platform/toolkit/Display.h"

namespace testsupport {

// Dispatches until `done` holds or `millis` pass; true when it held.
inline bool spinUntil(platform::toolkit::Display& display, const std::function<bool()>& done, int millis = 5000) {
    QTimer tick;  // keeps sleep() from waiting past the deadline
    tick.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > millis) return false;
        if (!display.readAndDispatch()) display.sleep();
    }
    return true;
}

inline void spinFor(platform::toolkit::Display& display, int millis) {
    spinUntil(display, [] { return false; }, millis);
}

// Closes every modal widget still open, innermost first; true when there was one.
inline bool closeModals() {
    bool any = false;
    for (int guard = 0; guard < 20; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        any = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        if (QApplication::activeModalWidget() == modal) modal->hide();
    }
    return any;
}

// Calls `action` on the next modal widget that opens (a dialog's exec()).
// Whatever the action leaves open (an answer the dialog refused, a warning
// its answer raised) fails the test and is closed after `millis`, so a test
// waiting on a dialog always ends by itself.
inline void onNextModal(std::function<void(QWidget*)> action, int millis = 20000) {
    auto* poll = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, action, millis] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < millis) return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (!modal) return;  // nothing opened: the test sees that itself
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (closeModals()) ADD_FAILURE() << "a dialog was still open long after it was answered";
        });
        watchdog.start(millis);
        QPointer<QWidget> answered(modal);
        action(modal);
        watchdog.stop();
        if (answered && answered->isVisible() && QApplication::activeModalWidget() == answered) {
            ADD_FAILURE() << "the dialog stayed open after its answer";
            closeModals();
        }
    });
    poll->start(10);
}

// Picks `path` in a file or folder chooser as Open/Choose would, or cancels
// it when `path` is empty.
inline void answerChooser(QFileDialog* chooser, const std::string& path) {
    if (path.empty()) return chooser->reject();
    // selectFile() leaves the name field alone while it has the keyboard
    // focus, which it gets once the window manager activates the chooser.
    if (QWidget* focused = chooser->focusWidget()) focused->clearFocus();
    chooser->selectFile(QString::fromStdString(path));
    // As the user's button: the chooser checks the selection itself.
    QMetaObject::invokeMethod(chooser, "accept");
}

}  // namespace testsupport
