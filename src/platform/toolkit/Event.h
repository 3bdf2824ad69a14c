#pragma once
// What a listener is handed, and the callback types of the toolkit.
#include <functional>
#include <string>

namespace platform::toolkit {

class Widget;

struct Event {
    int type = 0;
    Widget* widget = nullptr;
    int button = 0;     // mouse button, 1 = left
    int x = 0, y = 0;   // pointer position in the widget
    int keyCode = 0;
    std::string character;  // text of a key event
    bool doit = true;   // a Close listener clears it to keep the shell open
};

using Listener = std::function<void(Event&)>;

// Work armed on the display's timer; identity matters, so it is an object.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

}  // namespace platform::toolkit
