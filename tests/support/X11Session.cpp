/*
 * Runs a private X session for tests: an X server and, optionally, a window manager and a
 * notification-area host, each a ChildProcess that dies with the test. start launches them in
 * order and learns the display number through a pipe. It then connects with xcb, and the session's
 * queries on windows, properties, selections and focus use that connection. Any step that fails
 * records error_ and ends start early. The queries that check connection_ return empty or false
 * results afterwards. The destructor disconnects, stops the children in reverse order of start,
 * and removes the session's temporary home folder.
 */
#include "support/X11Session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This process's environment with `extra` ("NAME=value") put over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    // Any inherited entry whose name matches an entry of `extra` is dropped, and `extra` is then
    // appended. For example, inherited DISPLAY=:0 with extra DISPLAY=:5 leaves only DISPLAY=:5.
    std::vector<std::string> env;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// fork + exec, so the child can be told to die with the test (a test killed
// by its time-out must not leave an X server behind). `passFd`, when set,
// becomes descriptor 3 of the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& output,
            int passFd = -1) {
    // Every allocation happens before fork, because the child may only make async-signal-safe
    // calls.
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no death signal would ever
    // come.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);  // a terminal's Ctrl-C goes to the test, which stops us
    int in = ::open("/dev/null", O_RDONLY);
    // Appending with mode 0600 lets several children share one log file.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    // dup2 does not copy O_CLOEXEC, so descriptor 3 survives exec while the original pipe end is
    // closed by it.
    if (passFd >= 0) ::dup2(passFd, 3);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

std::string propertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    // The length is counted in 32-bit units, so at most 4096 bytes are read; only 8-bit properties
    // give text.
    auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> propertyWords(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                         std::uint32_t maxWords = 1024) {
    auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxWords);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    // Anything but a 32-bit property, or no reply, gives an empty vector.
    if (!reply || reply->format != 32) return {};
    auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so it is divided by 4 for the number of words.
    return {words, words + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

// ---------------------------------------------------------------- ChildProcess

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& outputFile, int passFd) {
    pid_ = spawn(argv, env, outputFile, passFd);
}

ChildProcess::~ChildProcess() { stop(); }

// A zero-length wait only checks whether the child has ended, and reaps it if so.
bool ChildProcess::running() { return pid_ > 0 && !wait(0ms).has_value(); }

void ChildProcess::signal(int sig) {
    // Nothing is sent once the child has been reaped, since its pid may by then belong to another
    // process.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // Once reaped, the status is cached, so later calls return it at once.
    if (status_ || pid_ <= 0) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // As in the other helpers, a signal ending gives 128 plus its number.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // Any error other than an interrupt, e.g. no such child, gives up at once.
        if (got < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);  // polling a child's end; the deadline bounds it
    }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    // A child that ignores SIGTERM for the grace period is killed and waited for up to ten
    // seconds.
    if (!wait(grace)) {
        ::kill(pid_, SIGKILL);
        wait(10s);
    }
}

// ------------------------------------------------------------------ X11Session

X11Session::X11Session() : X11Session(Options()) {}

X11Session::X11Session(Options options) {
    char tmpl[] = "/tmp/pelmora-x11-XXXXXX";
    // On failure home_ stays empty and start records the error.
    if (::mkdtemp(tmpl)) home_ = tmpl;
    start(options);
}

X11Session::~X11Session() {
    // The connection closes first, then the host, the manager and last the server they depend on;
    // each delete stops its process.
    if (connection_) xcb_disconnect(connection_);
    delete trayHost_;
    delete windowManager_;
    delete server_;
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

std::vector<std::string> X11Session::environment() const {
    return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "XAUTHORITY=/dev/null"};
}

void X11Session::exportEnvironment() const {
    for (const std::string& entry : environment()) {
        const auto at = entry.find('=');
        ::setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
    }
}

void X11Session::start(const Options& options) {
    // Every later step writes logs and settings into home_, so nothing starts without it.
    if (home_.empty()) return void(error_ = "cannot make a temporary folder");
    // The server writes its display number to descriptor 3 once it accepts clients.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return void(error_ = "pipe failed");
    // For example, width 1024 and height 768 give "1024x768x24".
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    server_ = new ChildProcess({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                               {}, home_ + "/xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + options.startTimeout;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Giving poll at least 1 ms means it is never handed a negative, and so endless, timeout;
        // the loop condition checks the deadline.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
        char buf[32];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return void(error_ = "Xvfb did not start (is it installed?)");
    // For example, "5\n" gives ":5".
    display_ = ":" + number.substr(0, number.find('\n'));
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) return void(error_ = "cannot connect to " + display_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    if (options.windowManager) {
        windowManager_ = new ChildProcess({"openbox", "--sm-disable"}, helperEnvironment(), home_ + "/openbox.log");
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        // The manager shows it is running by setting this property on the root window.
        if (!waitFor([&] { return !propertyWords(connection_, root_, check).empty(); }, options.startTimeout))
            return void(error_ = "the window manager (openbox) did not start");
    }
    // Stored before the notification area starts because startNotificationArea uses it, also when
    // called again later.
    startTimeout_ = options.startTimeout;
    if (options.notificationArea) startNotificationArea();
}

// The desktop's own programs keep their files in the session's folder.
std::vector<std::string> X11Session::helperEnvironment() const {
    return {"DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_, "XDG_CACHE_HOME=" + home_,
            "XDG_DATA_HOME=" + home_};
}

bool X11Session::startNotificationArea() {
    // A host already running is stopped first, so there is never more than one.
    stopNotificationArea();
    trayHost_ = new ChildProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                  "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
                                  "--transparent", "false"},
                                 helperEnvironment(), home_ + "/trayer.log");
    // The host is ready once it owns the tray selection for screen 0.
    if (waitFor([&] { return notificationAreaOwned(); }, startTimeout_)) return true;
    error_ = "the notification-area host (trayer) did not start";
    return false;
}

void X11Session::stopNotificationArea() {
    delete trayHost_;
    trayHost_ = nullptr;
}

xcb_atom_t X11Session::atom(const std::string& name) {
    // only_if_exists is 0, so a name not known yet is created; a failed request gives
    // XCB_ATOM_NONE.
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool X11Session::notificationAreaOwned() {
    if (!connection_) return false;
    const int screen = 0;
    auto cookie = xcb_get_selection_owner(connection_, atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen)));
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection_, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool X11Session::clearSelections() {
    if (!connection_) return false;
    bool nobody = true;
    for (const char* name : {"PRIMARY", "CLIPBOARD"}) {
        const xcb_atom_t selection = atom(name);
        // Setting the owner sends no reply; the owner query that follows is handled after it, so
        // it sees the result.
        xcb_set_selection_owner(connection_, XCB_NONE, selection, XCB_CURRENT_TIME);
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr),
            &std::free);
        // True only when neither selection has an owner.
        nobody = nobody && reply && reply->owner == XCB_WINDOW_NONE;
    }
    return nobody;
}

X11Session::Geometry X11Session::workArea() {
    Geometry area;
    if (!connection_) return area;
    const std::vector<std::uint32_t> words = propertyWords(connection_, root_, atom("_NET_WORKAREA"));
    // The first four words describe the first desktop; fewer leave the default Geometry.
    if (words.size() < 4) return area;
    area.x = static_cast<int>(words[0]);
    area.y = static_cast<int>(words[1]);
    area.width = static_cast<int>(words[2]);
    area.height = static_cast<int>(words[3]);
    return area;
}

std::vector<xcb_window_t> X11Session::windows(const std::string& wmClass) {
    std::vector<xcb_window_t> found;
    if (!connection_) return found;
    std::function<void(xcb_window_t)> walk = [&](xcb_window_t parent) {
        auto cookie = xcb_query_tree(connection_, parent);
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection_, cookie, nullptr), &std::free);
        if (!tree) return;
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        // The search is depth-first, and a window that matches is not searched below.
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const std::string cls = propertyText(connection_, children[i], XCB_ATOM_WM_CLASS);
            // WM_CLASS is "instance\0class\0".
            const std::string instance = cls.substr(0, cls.find('\0'));
            // For "foo\0Foo\0", instance is "foo" and klass is "Foo\0", which the comparison cuts
            // at its NUL to "Foo"; either name may match.
            const std::string klass = cls.find('\0') == std::string::npos ? "" : cls.substr(cls.find('\0') + 1);
            if (!cls.empty() && (instance == wmClass || klass.substr(0, klass.find('\0')) == wmClass))
                found.push_back(children[i]);
            else
                walk(children[i]);  // frames of the manager and the host's embedders hold the clients
        }
    };
    walk(root_);
    return found;
}

std::string X11Session::name(xcb_window_t window) {
    std::string text = propertyText(connection_, window, atom("_NET_WM_NAME"));
    // The UTF-8 name is preferred; an empty one falls back to the older WM_NAME.
    return text.empty() ? propertyText(connection_, window, XCB_ATOM_WM_NAME) : text;
}

bool X11Session::viewable(xcb_window_t window) {
    auto cookie = xcb_get_window_attributes(connection_, window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection_, cookie, nullptr), &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11Session::overrideRedirect(xcb_window_t window) {
    auto cookie = xcb_get_window_attributes(connection_, window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection_, cookie, nullptr), &std::free);
    return reply && reply->override_redirect;
}

int X11Session::wmState(xcb_window_t window) {
    const xcb_atom_t wmStateAtom = atom("WM_STATE");
    auto cookie = xcb_get_property(connection_, 0, window, wmStateAtom, wmStateAtom, 0, 2);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    // Only a property of type WM_STATE with at least one 32-bit word counts; otherwise -1.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return -1;
    return static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
}

std::vector<std::string> X11Session::atomNames(xcb_window_t window, const std::string& property) {
    std::vector<std::string> names;
    for (std::uint32_t a : propertyWords(connection_, window, atom(property))) {
        auto cookie = xcb_get_atom_name(connection_, a);
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
            xcb_get_atom_name_reply(connection_, cookie, nullptr), &std::free);
        // An atom whose name cannot be fetched is skipped, so the result may be shorter than the
        // property.
        if (reply)
            names.emplace_back(xcb_get_atom_name_name(reply.get()),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }
    return names;
}

std::vector<std::uint32_t> X11Session::icon(xcb_window_t window) {
    // Every size the program gave, each a width, a height and its pixels.
    return propertyWords(connection_, window, atom("_NET_WM_ICON"), 1u << 20);
}

X11Session::Geometry X11Session::geometry(xcb_window_t window) {
    Geometry g;
    auto cookie = xcb_get_geometry(connection_, window);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return g;
    g.width = reply->width;
    g.height = reply->height;
    // The position is in root-window coordinates, so it includes any offset from frames of the
    // window manager; if translation fails, x and y keep their defaults.
    auto where = xcb_translate_coordinates(connection_, window, root_, 0, 0);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(connection_, where, nullptr), &std::free);
    if (at) {
        g.x = at->dst_x;
        g.y = at->dst_y;
    }
    return g;
}

bool X11Session::hasInputFocus(xcb_window_t window) {
    auto cookie = xcb_get_input_focus(connection_);
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return false;
    // Up from the focus to the root: a child of the window counts too.
    for (xcb_window_t w = reply->focus; w != XCB_WINDOW_NONE && w != root_ && w != XCB_INPUT_FOCUS_POINTER_ROOT;) {
        if (w == window) return true;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr), &std::free);
        if (!tree) return false;
        w = tree->parent;
    }
    return false;
}

bool X11Session::answersPing(xcb_window_t window, std::chrono::milliseconds timeout) {
    // A connection of its own, so the answers are not mixed with other events.
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(c, &xcb_disconnect);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto intern = [c](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    const xcb_atom_t protocols = intern("WM_PROTOCOLS"), ping = intern("_NET_WM_PING");
    // The answer goes to the root window, for its structure listeners.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Without these masks on this connection, the answer sent to the root would not reach it.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    static std::uint32_t lastStamp = 0x5e11;
    // The stamp changes on every call, so a late answer to an earlier ping does not match.
    const std::uint32_t stamp = ++lastStamp;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            bool answer = false;
            // The high bit marks events sent by a client, which the ping answer is, so it is
            // masked off before comparing.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                answer = reply->type == protocols && reply->data.data32[0] == ping &&
                         reply->data.data32[1] == stamp && reply->data.data32[2] == window;
            }
            std::free(event);
            if (answer) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A broken connection gives up at once instead of waiting out the timeout.
        if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

int X11Session::runClient(const std::vector<std::string>& argv) {
    ChildProcess client(argv, {"DISPLAY=" + display_}, home_ + "/clients.log");
    // A client still running after 60 s gives -1 and is then stopped by its destructor.
    return client.wait(60s).value_or(-1);  // generous: a busy machine; ends in a failure, not a hang
}

bool X11Session::click(int x, int y, int button) {
    // "mousemove --sync" waits for a motion, which takes long to give up
    // when the pointer is there already.
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        connection_ ? xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr) : nullptr,
        &std::free);
    if (pointer && pointer->root_x == x && pointer->root_y == y)
        return runClient({"xdotool", "click", std::to_string(button)}) == 0;
    // Success means the tool exited with 0.
    return runClient({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                      std::to_string(button)}) == 0;
}

bool X11Session::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);  // polling another process's state; the deadline bounds it
    }
    return true;
}

}  // namespace testsupport
