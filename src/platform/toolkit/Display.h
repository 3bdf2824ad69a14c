#pragma once
// The widget toolkit, over Qt Widgets. The Display owns the event loop, the
// timers, the system tray and every shell; controls live in shells and
// composites, own one Qt widget each, and turn Qt's signals and input events
// into toolkit events for their listeners. Every listener and timer runs
// inside guard() (Guard.h), so an error leaving one reaches the innermost
// dispatcher and never Qt.
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/toolkit/Color.h"
#include "platform/toolkit/Cursor.h"
#include "platform/toolkit/Event.h"

namespace platform::toolkit {

class Shell;
class Tray;
class Widget;
}  // namespace platform::toolkit

class QDialog;

namespace platform::toolkit {
class Widget;

class Display {
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The display of this thread, made when there is none.
    static Display* getDefault();
    static Display* getCurrent();

    // Dispatches what is pending; false when there was nothing to do.
    bool readAndDispatch();
    // Waits until there is something to dispatch.
    void sleep();
    void wake();

    // Arms a one-shot timer for `runnable`: one arming per runnable, a new one
    // replaces the pending one, a negative delay cancels it. The arming is
    // removed before run() is called.
    void timerExec(int milliseconds, Runnable* runnable);
    // Work run when the display is disposed, after its shells.
    void disposeExec(std::function<void()> work);

    // Runs a dialog's own loop until it closes; the dialog's result, or
    // rejected when the dialog went away meanwhile. A dialog with a parent
    // window blocks that window only, so the tray icon and its menu stay
    // usable.
    int runModal(QDialog* dialog);
    bool modalLoopsRunning() const { return !modals_.empty(); }
    // Runs `work` at once when no dialog runs its loop; otherwise cancels
    // the open dialogs and runs it from the event loop once the last of them
    // has returned, so nothing is torn down under a nested loop.
    void afterModalLoops(std::function<void()> work);

    Color getSystemColor(int id) const;
    Cursor getSystemCursor(int id) const;
    Tray* getSystemTray();
    std::vector<Shell*> getShells() const;

    void dispose();
    bool isDisposed() const { return disposed_; }

    // Takes ownership of a top-level shell or of the tray.
    void adopt(Widget* widget);

private:
    bool disposed_ = false;
    std::map<Runnable*, std::unique_ptr<QTimer>> timers_;
    std::vector<std::function<void()>> disposeWork_;
    std::vector<std::unique_ptr<Widget>> owned_;
    Tray* tray_ = nullptr;
    std::vector<QPointer<QDialog>> modals_;
    std::vector<std::function<void()>> afterModals_;
};

}  // namespace platform::toolkit
