/*
 * Keeps each widget's listeners in a map from event type to a list, called in the order they were
 * added, along with the children it owns. Disposing happens once: listeners hear Dispose, owned
 * children are disposed, and then the native handle is released.
 */
#include "platform/toolkit/Widget.h"

#include "platform/toolkit/Guard.h"
#include "platform/toolkit/SWT.h"

namespace platform::toolkit {

Widget::Widget(Display* display, int style) : display_(display), style_(style) {}

Widget::~Widget() = default;

void Widget::addListener(int eventType, Listener listener) {
    listeners_[eventType].push_back(std::move(listener));
}

void Widget::addDisposeListener(Listener listener) { addListener(SWT::Dispose, std::move(listener)); }

bool Widget::isListening(int eventType) const {
    auto it = listeners_.find(eventType);
    return it != listeners_.end() && !it->second.empty();
}

void Widget::notifyListeners(int eventType, Event& event) {
    // After dispose only Dispose still reaches listeners, which is why dispose() sends it before
    // setting disposed_.
    if (disposed_ && eventType != SWT::Dispose) return;
    auto it = listeners_.find(eventType);
    if (it == listeners_.end()) return;
    event.type = eventType;
    // A widget that a caller already set on the event is kept.
    if (!event.widget) event.widget = this;
    // A copy: a listener may add listeners while we iterate.
    std::vector<Listener> current = it->second;
    for (auto& listener : current) guard([&] { listener(event); });
}

void Widget::notifyListeners(int eventType) {
    Event event;
    notifyListeners(eventType, event);
}

void Widget::dispose() {
    if (disposed_) return;
    notifyListeners(SWT::Dispose);
    // Children are disposed before the parent's own handle is released, so each child releases its
    // native part first.
    for (auto& child : owned_) child->dispose();
    disposed_ = true;
    releaseHandle();
}

void Widget::adopt(Widget* child) { owned_.emplace_back(child); }

void Widget::destroyOwned() { owned_.clear(); }

}  // namespace platform::toolkit
