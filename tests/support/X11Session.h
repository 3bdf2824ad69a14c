#pragma once
// A private desktop for tests that must see what a user sees: an Xvfb
// server on a display number it picks itself (-displayfd, so tests can run
// side by side), a window manager (openbox) and a notification-area host
// (trayer), started by the test and stopped when the object goes. Every wait
// is bounded; a desktop that does not come up is reported, never waited on.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testsupport {

// A program started beside the test, its output kept in a file; killed when
// the object goes if it is still running.
class ChildProcess {
public:
    // `env` entries ("NAME=value") replace or add to this process's own;
    // `passFd`, when set, is the child's descriptor 3.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& outputFile = "/dev/null", int passFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // The exit code (128 + signal when killed), or nothing when it is still
    // running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Ends it: SIGTERM, then SIGKILL when it does not go within `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class X11Session {
public:
    struct Options {
        bool windowManager = true;
        bool notificationArea = true;
        int width = 1024, height = 768;
        // Bound of each start-up step.
        std::chrono::milliseconds startTimeout = std::chrono::seconds(30);
    };
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;  // x, y on the screen
    };

    X11Session();
    explicit X11Session(Options options);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // False, with the reason in error(), when the desktop did not come up.
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N"
    const std::string& display() const { return display_; }
    // "DISPLAY=:N" and friends, for ChildProcess or setenv.
    std::vector<std::string> environment() const;
    // Sets environment() in this process, for a program run in the test itself.
    void exportEnvironment() const;

    // Top-level client windows (mapped or not) whose WM_CLASS names `wmClass`
    // (instance or class); the icons embedded in the notification area too.
    std::vector<xcb_window_t> windows(const std::string& wmClass);
    std::string name(xcb_window_t window);  // _NET_WM_NAME, else WM_NAME
    bool viewable(xcb_window_t window);
    // Placed by its program alone, past the window manager: menus, tool tips.
    bool overrideRedirect(xcb_window_t window);
    // WM_STATE: 1 normal, 3 iconic, 0 withdrawn; -1 when the manager set none.
    int wmState(xcb_window_t window);
    // The names of the atoms of a property holding atoms (_NET_WM_WINDOW_TYPE...).
    std::vector<std::string> atomNames(xcb_window_t window, const std::string& property);
    Geometry geometry(xcb_window_t window);
    // _NET_WM_ICON: the window's icon as the panel and the window manager
    // show it; empty when it has none.
    std::vector<std::uint32_t> icon(xcb_window_t window);
    // The keyboard focus is on `window` or within it (the server's view).
    bool hasInputFocus(xcb_window_t window);
    // The window's program answered a _NET_WM_PING within `timeout`: its
    // event loop has handled every event the server sent it before.
    bool answersPing(xcb_window_t window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool notificationAreaOwned();
    // Starts the notification-area host (trayer) now, as a session whose
    // panel comes up late; false, with the reason in error(), when it did
    // not take the notification area. Ends one started before.
    bool startNotificationArea();
    void stopNotificationArea();
    // Takes the selection and the clipboard from whoever owns them: a paste
    // then has nothing to paste. True when nobody owns either afterwards.
    bool clearSelections();
    // The work area the window manager leaves to windows (_NET_WORKAREA),
    // the screen less the panels' room.
    Geometry workArea();

    // Runs an X client (xdotool, ...) on this display to its end; its exit code.
    int runClient(const std::vector<std::string>& argv);
    // Pointer moves to x, y and clicks `button` there (1 left, 3 right).
    bool click(int x, int y, int button);

    // Polls `done` until it holds or `timeout` passes; true when it held.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    void start(const Options& options);
    xcb_atom_t atom(const std::string& name);
    std::vector<std::string> helperEnvironment() const;

    std::string error_;
    std::string display_;
    ChildProcess* server_ = nullptr;
    ChildProcess* windowManager_ = nullptr;
    ChildProcess* trayHost_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::string home_;  // the window manager's and the host's own files
    std::chrono::milliseconds startTimeout_{};
};

}  // namespace testsupport
