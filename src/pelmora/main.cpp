// The executable: the module set-up and tear-down around the start-up
// sequence (settings -> COM -> registry roots before it; COM -> settings after).
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "pelmora/Pelmora.h"
#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/config/PasswordProtection.h"
#include "pelmora/page/Advanced.h"
#include "pelmora/page/Basic.h"
#include "pelmora/page/PageClasses.h"
#include "pelmora/window/MainWindow.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/preference/PreferenceManager.h"
#include "platform/session/SingleInstance.h"
#include "platform/toolkit/DesktopNotification.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Guard.h"
#include "platform/toolkit/Shell.h"
#include "tarlo/io/Path.h"
#include "tarlo/net/Net.h"
#include "tarlo/net/smtp/MailSender.h"
#include "tarlo/sys/win32/Process.h"
#include "tarlo/sys/win32/Registry.h"
#include "tarlo/sys/win32/com/Init.h"


namespace pelmora::Pelmora {

// The running copy of this settings folder, when this process is it.
platform::session::SingleInstance* thisCopy = nullptr;

namespace {

using platform::preference::PreferenceManager;
using platform::preference::PreferenceNode;
using platform::toolkit::Display;
using platform::toolkit::Shell;
using pelmora::backup::Backup;
using pelmora::config::Config;
using pelmora::config::ImageManager;
using pelmora::window::MainWindow;
using pelmora::window::TrayWindow;

// The switches named on a command line, each with its values in order.
using Switches = std::map<std::string, std::vector<std::string>>;

Switches parse(const std::vector<std::string>& words) {
    Switches switches;
    const std::string* last = nullptr;
    auto name = [&](const std::string& text) { last = &switches.try_emplace(text).first->first; };
    for (const std::string& word : words) {
        const std::size_t prefix = word.starts_with("--") ? 2 : word.starts_with("-") ? 1 : 0;
        if (prefix == 0) {
            if (!word.empty() && last) switches[*last].push_back(word);
            continue;
        }
        const std::string rest = word.substr(prefix);
        const std::size_t separator = rest.find_first_of(":=");
        const std::string text = rest.substr(0, separator);
        if (prefix == 2) {
            if (!text.empty()) name(text);
        } else {
            // One switch per character (UTF-8 sequence) of the text.
            for (std::size_t i = 0; i < text.size();) {
                std::size_t length = 1;
                while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
                    ++length;
                name(text.substr(i, length));
                i += length;
            }
        }
        if (separator != std::string::npos && separator + 1 < rest.size() && last)
            switches[*last].push_back(rest.substr(separator + 1));
    }
    return switches;
}

void addNodes(PreferenceManager& manager) {
    struct Node {
        const char* name;
        const char* image;
        const char* pageClass;
    };
    static const Node nodes[] = {
        {"Basic", "preferencesSystem16.png", "pelmora.page.Basic.Basic"},
        {"Advanced", "applicationsSystem16.png", "pelmora.page.Advanced.Advanced"},
        {"Restore", "zip16.gif", "pelmora.page.Restore.Restore"},
        {"About", "about16.png", "pelmora.page.About.About"},
        {"Products", "goDown16.png", "pelmora.page.Products.Products"},
    };
    for (const Node& node : nodes)
        manager.addToRoot(
            new PreferenceNode(node.name, node.name, ImageManager::instance->getImageDescriptor(node.image), node.pageClass));
}

// What a run takes from the support library and the windows.
void connectServices() {
    Backup::services.sleep = [](std::uint32_t ms) { tarlo::sys::win32::Process::sleep(ms); };
    Backup::services.offload = [](const std::function<void()>& work) { tarlo::sys::win32::Process::waitFor(work); };
    Backup::services.isOnline = [](std::uint32_t seconds) { return tarlo::net::Net::isOnline(seconds); };
    Backup::services.removeFolder = [](const std::string& folder) { return tarlo::io::Path::remove(folder); };
    Backup::services.showBalloon = [](const std::string& title, const std::string& message) {
        if (TrayWindow::instance) TrayWindow::instance->showBalloon(title, message);
    };
    Backup::services.validate = [] {
        return pelmora::page::Basic::instance ? pelmora::page::Basic::instance->validate() : false;
    };
    // A settings save that fails while the program runs is shown, not only
    // written to standard output.
    Config::tellSaveFailure = [](const std::string& message) {
        if (TrayWindow::instance) TrayWindow::instance->showBalloon("Pelmora error", message);
    };
}

// The session ending (SIGTERM, SIGINT, SIGHUP) ends the program within a few
// seconds, whatever is open or running: open dialogs are dismissed, a run
// stops before its next step and a mail under way is abandoned (its archive
// waits, unsent, for the next run), the main window closes as its close box
// would, and the settings are saved on the way out. The signal handler only
// writes a byte; the event loop does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void endNow() {
    Backup::abandoned = true;
    tarlo::net::smtp::MailSender::stopSending();
    // Work that does not stop in time (a long packing) is left as a kill
    // would leave it, which the next run clears; the last words still save
    // the settings.
    tarlo::sys::win32::Process::endNow();
    // As the tray's Exit: open choosers first, then the window.
    if (TrayWindow::instance) TrayWindow::instance->exit();
}

// Made once the display exists; the first dispatch after a signal ends.
// Nothing to watch unless catchEndSignals() ran (the program, not tests).
std::unique_ptr<QSocketNotifier> watchEndSignals() {
    if (signalPipe[0] < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char byte;
        [[maybe_unused]] ssize_t got = ::read(signalPipe[0], &byte, 1);
        platform::toolkit::guard(endNow);
    });
    return notifier;
}

// True when the switch gave an hour to store.
bool applyBackupSwitch(const Switches& switches) {
    auto backup = switches.find("backup");
    if (backup == switches.end() || backup->second.empty() || !isNumeric(backup->second.front())) return false;
    Config::instance->getPreferenceStore().setValue("backupDaily", backup->second.front());
    return true;
}

// A later start handed its command line over: its "backup" switch is stored
// as at start-up (and shown by an open Advanced page, whose OK or Apply
// would otherwise store the older hour over it), and the window comes
// forward unless it asked for a minimized start.
void takeOver(const std::vector<std::string>& words) {
    const Switches switches = parse(words);
    if (applyBackupSwitch(switches) && pelmora::page::Advanced::instance)
        pelmora::page::Advanced::instance->reload("backupDaily");
    if (switches.contains("minimized") || !MainWindow::instance) return;
    Shell* shell = MainWindow::instance->getShell();
    if (!shell || shell->isDisposed()) return;
    if (shell->getMinimized()) shell->setMinimized(false);
    shell->setVisible(true);
    shell->setActive();
}

std::unique_ptr<QSocketNotifier> watchLaterStarts() {
    if (!thisCopy || thisCopy->listenFd() < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(thisCopy->listenFd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        platform::toolkit::guard([] {
            if (auto words = thisCopy->receive()) takeOver(*words);
        });
    });
    return notifier;
}

}  // namespace

void run(const std::vector<std::string>& words) {
    const Switches switches = parse(words);
    if (switches.contains("minimized")) MainWindow::startMinimized = true;
    applyBackupSwitch(switches);

    Display display;
    std::unique_ptr<QSocketNotifier> endSignals = watchEndSignals();
    std::unique_ptr<QSocketNotifier> laterStarts = watchLaterStarts();
    // The hidden parent of the main window and of the tray icon; never opened.
    Shell* parent = new Shell(&display);
    ImageManager images(&display);
    parent->setImages({ImageManager::instance->getImage("soft32.ico"), ImageManager::instance->getImage("soft32.png")});

    pelmora::page::PageClasses::registerAll();
    PreferenceManager manager;
    addNodes(manager);
    MainWindow window(parent, &manager);
    window.setPreferenceStore(&Config::instance->getPreferenceStore());
    TrayWindow tray(parent);
    Backup backup;
    connectServices();
    // Every way out saves the settings; these are for the ways that cannot
    // wait for the destructors (work still running on its thread).
    tarlo::sys::win32::Process::setLastWords([] {
        if (Config::instance) Config::instance->save();
    });

    window.open();
    parent->dispose();
    display.dispose();
}

int main(const std::vector<std::string>& words) {
    run(words);
    return 0;
}

void catchEndSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace pelmora::Pelmora

#ifndef PELMORA_NO_PROGRAM_MAIN
namespace pelmora::Pelmora {
namespace {

void report(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                               std::free);
    std::cout << (name ? name.get() : typeid(e).name()) << ": " << e.what() << std::endl;
}

// Another copy runs for these settings but did not answer: the user is told
// on standard output and, where the session has one, by its notification
// service.
int alreadyRunning() {
    const std::string text = "Pelmora is already running";
    std::cout << text << std::endl;
    static int argc = 1;
    static char name[] = "pelmora";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    platform::toolkit::DesktopNotification().show("Pelmora", text, 10000);
    return 1;
}

// A core dump would hold the mail password in the clear (and the settings
// in memory): none is written, whatever the session's core size allows.
// The kernel still lets this process read its own /proc entries.
void noCoreDumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
}

int programMain(const std::vector<std::string>& words) {
    noCoreDumps();
    // First of all, so that no end signal finds the default action (a death
    // without saving) once the settings folder exists.
    catchEndSignals();
    // One copy per settings folder, settled before the settings are read: a
    // later copy hands its command line to the running one and ends, so it
    // never runs a second backup nor saves over the settings.
    std::unique_ptr<platform::session::SingleInstance> copy;
    try {
        const std::string folder = config::getSettingsFolder();
        try {
            config::PasswordProtection::makePrivateFolders(folder);
        } catch (const std::exception&) {
            // Loading and saving the settings report it.
        }
        copy = std::make_unique<platform::session::SingleInstance>(folder, words);
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
    if (copy->role() == platform::session::SingleInstance::Role::HandedOver) return 0;
    if (copy->role() == platform::session::SingleInstance::Role::Unreachable) return alreadyRunning();
    thisCopy = copy.get();

    // Before the entry: settings, then COM, then the registry's root keys.
    Config::create();
    tarlo::sys::win32::com::Init::comInitialize();
    tarlo::sys::win32::Registry::initRootKeys();

    int code = 1;
    try {
        code = main(words);
    } catch (const std::exception& e) {
        report(e);
    } catch (...) {
        std::cout << "unknown error" << std::endl;
    }
    // After it: COM, then the settings file (saved by Config's owner at exit).
    tarlo::sys::win32::com::Init::comUninitialize();
    return code;
}

}  // namespace
}  // namespace pelmora::Pelmora

int main(int argc, char** argv) { return pelmora::Pelmora::programMain(std::vector<std::string>(argv, argv + argc)); }
#endif
