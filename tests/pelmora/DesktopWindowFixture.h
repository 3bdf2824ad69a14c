#pragma once
// The main window as a user meets it on a real X server with a window
// manager: the program's start-up runs in this process, the pointer and the
// keyboard come from outside (xdotool), what shows is read from the widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelmora/Pelmora.h"
#include "pelmora/config/Config.h"
#include "pelmora/window/MainWindow.h"
#include "platform/toolkit/Composite.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Text.h"
#include "platform/toolkit/Tree.h"
#include "support/TempDir.h"
#include "support/X11Session.h"

namespace desktoptest {

using pelmora::config::Config;
using pelmora::window::MainWindow;
using testsupport::X11Session;

constexpr int patienceMillis = 30000;

class DesktopWindowTest : public testing::Test {
protected:
    explicit DesktopWindowTest(X11Session::Options options = {}) : desktop(options) {}

    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.error();
        desktop.exportEnvironment();
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        config = std::make_unique<Config>(dir / "config/Pelmora.config");
        Config::instance = config.get();
    }
    void TearDown() override { Config::instance = nullptr; }

    // Runs the program in this process; `steps` run once its window is
    // active. However they end, a failed one too, the window then closes and
    // the program's loop ends with it.
    void runProgram(const std::function<void()>& steps) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            // No dialog belongs to the steps: one that a stray click opened
            // would run its own loop, and the steps' waits with it would
            // never return. Still open at the next look, it fails the test
            // and is closed. The main window itself is modal to its hidden
            // parent: it is no such dialog. (Made here: timers need the
            // program's loop.)
            QPointer<QWidget> mainWindow = window();
            QPointer<QWidget> modalSeen;
            QTimer modalWatch;
            QObject::connect(&modalWatch, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal == mainWindow) modal = nullptr;
                if (modal && modal == modalSeen) {
                    ADD_FAILURE() << "a dialog opened: " << modal->windowTitle().toStdString();
                    testsupport::closeModals();
                    modal = nullptr;
                }
                modalSeen = modal;
            });
            modalWatch.start(2000);
            struct CloseAtEnd {
                ~CloseAtEnd() {
                    testsupport::closeModals();
                    if (MainWindow::instance) MainWindow::instance->close();
                }
            } closeAtEnd;
            ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return window()->isActiveWindow(); }, patienceMillis));
            steps();
        });
        pelmora::Pelmora::run({"pelmora"});
        EXPECT_TRUE(ran);
    }

    platform::toolkit::Display& display() { return *platform::toolkit::Display::getCurrent(); }
    QWidget* window() { return MainWindow::instance->getShell()->handle(); }
    // The program's idea of where `top` is matches the server's: before
    // that, a click aimed from Qt's idea lands beside the widget.
    bool placed(QWidget* top) {
        return testsupport::spinUntil(
            display(),
            [&] {
                const auto real = desktop.geometry(static_cast<xcb_window_t>(top->winId()));
                // Scaled, Qt's place is the server's divided and rounded.
                const QPoint off = top->mapToGlobal(QPoint(0, 0)) * top->devicePixelRatioF() - QPoint(real.x, real.y);
                return std::abs(off.x()) < top->devicePixelRatioF() && std::abs(off.y()) < top->devicePixelRatioF();
            },
            patienceMillis);
    }
    // A real click of `button` (1 left, 2 middle, 3 right) at `at` in
    // `widget`, its middle by default.
    void click(QWidget* widget, QPoint at = {-1, -1}, int button = 1) {
        if (at.x() < 0) at = widget->rect().center();
        EXPECT_TRUE(placed(widget->window())) << "the program's idea of where its window is never matched the server's";
        const QPoint global = widget->mapToGlobal(at) * widget->devicePixelRatioF();
        EXPECT_TRUE(desktop.click(global.x(), global.y(), button));
    }
    // Keys as xdotool names them.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
        argv.insert(argv.end(), names.begin(), names.end());
        EXPECT_EQ(desktop.runClient(argv), 0);
    }
    // Counts the events of one type that reach a widget: once the count is
    // reached, the widget has handled them too (the count is read between
    // two dispatches).
    class Seen : public QObject {
    public:
        Seen(QWidget* widget, QEvent::Type type) : type_(type) { widget->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == type_;
            return false;
        }
        int count = 0;

    private:
        QEvent::Type type_;
    };
    bool waitSeen(const Seen& seen, int count) {
        return testsupport::spinUntil(display(), [&] { return seen.count >= count; }, patienceMillis);
    }
    // The page laid out in the page area: Qt lays out when its events come.
    bool laidOut(QWidget* page) {
        return testsupport::spinUntil(
            display(), [&] { return page->isVisible() && page->height() >= page->parentWidget()->height() - 2; },
            patienceMillis);
    }
    // Picks a page in the tree with the pointer, as a user does, and waits
    // until it is laid out.
    bool choosePage(const std::string& label) {
        auto* tree = qobject_cast<QTreeWidget*>(MainWindow::instance->getTreeControl()->handle());
        const auto items = tree->findItems(QString::fromStdString(label), Qt::MatchExactly | Qt::MatchRecursive);
        if (items.empty()) return false;
        click(tree->viewport(), tree->visualItemRect(items.front()).center());
        return testsupport::spinUntil(
                   display(), [&] { return MainWindow::instance->getTreeControl()->getSelectionIndex() >= 0 &&
                                           tree->currentItem() == items.front(); },
                   patienceMillis) &&
               laidOut(MainWindow::instance->getCurrentPage()->getControl()->handle());
    }
    void typeInto(platform::toolkit::Text* field, const std::string& text) {
        click(field->handle());
        ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return field->handle()->hasFocus(); }, patienceMillis))
            << "the click did not reach the field";
        EXPECT_EQ(desktop.runClient({"xdotool", "key", "ctrl+a", "BackSpace"}), 0);
        EXPECT_EQ(desktop.runClient({"xdotool", "type", "--delay", "5", text}), 0);
        EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return field->getText() == text; }, patienceMillis))
            << field->getText();
    }
    // Every control of type T within `root`, in the order they nest.
    template <class T>
    static std::vector<T*> controlsIn(platform::toolkit::Control* root) {
        std::vector<T*> found;
        if (auto* control = dynamic_cast<T*>(root)) found.push_back(control);
        if (auto* composite = dynamic_cast<platform::toolkit::Composite*>(root))
            for (platform::toolkit::Control* child : composite->getChildren())
                for (T* inner : controlsIn<T>(child)) found.push_back(inner);
        return found;
    }

    testsupport::TempDir dir;
    X11Session desktop;
    std::unique_ptr<Config> config;
};

}  // namespace desktoptest
