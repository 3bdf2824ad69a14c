#pragma once
// Base of every toolkit object: style bits, typed listeners, dispose.
// Widgets are made with new and owned by their parent from the start (shells
// and the tray by the display); dispose() frees the native part at once, the
// object itself lives until its owner goes, so isDisposed() stays callable.
#include <map>
#include <memory>
#include <vector>

#include "platform/toolkit/Event.h"

namespace platform::toolkit {

class Display;

class Widget {
public:
    Widget(Display* display, int style);
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    Display* getDisplay() const { return display_; }
    int getStyle() const { return style_; }

    void addListener(int eventType, Listener listener);
    void addDisposeListener(Listener listener);
    bool isListening(int eventType) const;
    // Calls every listener of the type, each inside the error guard.
    void notifyListeners(int eventType, Event& event);
    void notifyListeners(int eventType);

    virtual void dispose();
    bool isDisposed() const { return disposed_; }

    // Takes ownership of a child made with this widget as parent.
    void adopt(Widget* child);

protected:
    // Frees the native object; runs once, on dispose or destruction.
    virtual void releaseHandle() {}
    // Frees the native parts of the children, then this one, without events.
    void destroyOwned();
    const std::vector<std::unique_ptr<Widget>>& owned() const { return owned_; }

private:
    Display* display_;
    int style_;
    bool disposed_ = false;
    std::map<int, std::vector<Listener>> listeners_;
    std::vector<std::unique_ptr<Widget>> owned_;
};

}  // namespace platform::toolkit
