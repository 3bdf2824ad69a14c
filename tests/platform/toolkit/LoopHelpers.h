#pragma once
// Running the display's loop from a test: until a condition holds or a time
// is up, and closing modal dialogs that a handler opens.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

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

// Calls `action` on the next modal widget that opens (a dialog's exec()).
inline void onNextModal(std::function<void(QWidget*)> action) {
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start(10);
}

}  // namespace testsupport
