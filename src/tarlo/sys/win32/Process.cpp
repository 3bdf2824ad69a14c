#include "tarlo/sys/win32/Process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/Guard.h"
#include "platform/winapi/Com.h"

namespace tarlo::sys::win32::Process {

namespace {
bool quitSeen = false;
std::atomic<bool> ending{false};
std::function<void()> lastWords;
std::uint32_t endingGraceMs = 0;
ErrorDialog dialogOverride;
// Threads of waitFor() still running their work.
std::atomic<int> workInFlight{0};

void onHandlerError(std::exception_ptr error) {
    const std::string text = platform::toolkit::errorText(error);
    ErrorChoice choice = dialogOverride ? dialogOverride(text) : showErrorDialog(text);
    if (choice == ErrorChoice::Quit) {
        std::cout << "Error: " << text << std::endl;
        // Work still running on another thread would meet the objects that
        // exit() destroys: what must not be lost is saved here instead.
        if (workInFlight > 0) {
            if (lastWords) lastWords();
            std::cout.flush();
            std::_Exit(1);
        }
        std::exit(1);
    }
}
}  // namespace

ErrorChoice showErrorDialog(const std::string& errorText) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(QStringLiteral("An application exception has occured. Click Continue to allow the application "
                               "to ignore this error and attempt to continue."));
    box.setInformativeText(QString::fromStdString(errorText));
    QPushButton* cont = box.addButton(QStringLiteral("&Continue"), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QStringLiteral("&Quit"), QMessageBox::RejectRole);
    box.setDefaultButton(cont);
    box.setEscapeButton(cont);
    // Through the display's modal loops, so that the end of the program
    // dismisses it like any other dialog.
    if (auto* display = platform::toolkit::Display::getCurrent(); display && !display->isDisposed())
        display->runModal(&box);
    else
        box.exec();
    return box.clickedButton() == quit ? ErrorChoice::Quit : ErrorChoice::Continue;
}

void setLastWords(std::function<void()> words) { lastWords = std::move(words); }

void endNow(std::uint32_t graceMs) {
    endingGraceMs = graceMs;
    ending = true;
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

bool isEnding() { return ending; }

ErrorDialog setErrorDialog(ErrorDialog dialog) {
    ErrorDialog previous = std::move(dialogOverride);
    dialogOverride = std::move(dialog);
    return previous;
}

void sleep(std::uint32_t ms) {
    if (quitSeen || ending) return;
    if (!QCoreApplication::instance()) {
        // No event loop to keep alive: a plain wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    platform::toolkit::DispatcherScope dispatcher(onHandlerError);
    if (ms <= 3) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(static_cast<int>(std::min<std::uint32_t>(ms, INT32_MAX)));
    if (!timer.isActive()) throw std::runtime_error("Unable to start timer");
    loop.exec();
    // Left before the tick: the application was asked to quit.
    if (!timedOut) quitSeen = true;
}

namespace {
struct Work {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    QEventLoop* loop = nullptr;  // only the waiting thread touches it
};

// The worker's side: run, keep what it raised, wake the waiting loop.
void runWork(const std::shared_ptr<Work>& state, const std::function<void()>& work) {
    platform::winapi::CoInitialize(nullptr);  // the mail layer's objects are COM objects
    try {
        work();
    } catch (...) {
        state->error = std::current_exception();
    }
    platform::winapi::CoUninitialize();
    state->done = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [state] { if (state->loop) state->loop->quit(); }, Qt::QueuedConnection);
}
}  // namespace

void waitFor(const std::function<void()>& work) {
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    platform::toolkit::DispatcherScope dispatcher(onHandlerError);
    auto state = std::make_shared<Work>();
    ++workInFlight;
    struct Landed {
        ~Landed() { --workInFlight; }
    } landed;
    {
        // Joined before this scope ends, so `work` outlives its use.
        std::jthread worker(runWork, state, std::cref(work));
        if (!quitSeen && !ending) {
            QEventLoop loop;
            state->loop = &loop;
            if (!state->done) loop.exec();
            state->loop = nullptr;
            // Left before the work ended: the application was asked to quit.
            if (!state->done) quitSeen = true;
        }
        // Quitting, the work is waited for without dispatching; when the
        // program is ending, only for a while.
        if (ending && !state->done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endingGraceMs);
            while (!state->done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!state->done) {
                if (lastWords) lastWords();
                std::cout.flush();
                std::_Exit(0);
            }
        }
    }
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace tarlo::sys::win32::Process
