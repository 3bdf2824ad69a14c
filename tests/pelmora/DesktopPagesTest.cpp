// The pages as a user meets them on a real X server with a window manager:
// the program's start-up runs in this process, the pointer and the keyboard
// come from outside (xdotool), what shows is read from the widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pelmora/Pelmora.h"
#include "pelmora/backup/Zip.h"
#include "pelmora/config/Config.h"
#include "pelmora/page/Advanced.h"
#include "pelmora/page/Restore.h"
#include "pelmora/window/MainWindow.h"
#include "platform/preference/FieldEditor.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/LoopHelpers.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Text.h"
#include "platform/toolkit/Tree.h"
#include "support/TempDir.h"
#include "support/X11Session.h"

namespace {

namespace fs = std::filesystem;
using pelmora::config::Config;
using pelmora::window::MainWindow;
using testsupport::X11Session;

constexpr int patienceMillis = 30000;

class DesktopPagesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.error();
        desktop.exportEnvironment();
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        config = std::make_unique<Config>(dir / "config/Pelmora.config");
        Config::instance = config.get();
    }
    void TearDown() override { Config::instance = nullptr; }

    platform::toolkit::Display& display() { return *platform::toolkit::Display::getCurrent(); }
    // A real click at the middle of `widget`, once the program knows where
    // the window manager put its window: before that, a click aimed from
    // Qt's idea of the place lands beside the widget, on whatever is there.
    void click(QWidget* widget, QPoint at = {-1, -1}) {
        if (at.x() < 0) at = widget->rect().center();
        QWidget* top = widget->window();
        EXPECT_TRUE(testsupport::spinUntil(
            display(),
            [&] {
                const auto real = desktop.geometry(static_cast<xcb_window_t>(top->winId()));
                return top->mapToGlobal(QPoint(0, 0)) == QPoint(real.x, real.y);
            },
            patienceMillis))
            << "the program's idea of where its window is never matched the server's";
        const QPoint global = widget->mapToGlobal(at);
        EXPECT_TRUE(desktop.click(global.x(), global.y(), 1));
    }
    // The page laid out in the page area: Qt lays out when its events come.
    bool laidOut(QWidget* page) {
        return testsupport::spinUntil(
            display(), [&] { return page->isVisible() && page->height() >= page->parentWidget()->height() - 2; },
            patienceMillis);
    }
    // Picks a page in the tree with the pointer, as a user does.
    bool choosePage(const std::string& label) {
        auto* tree = qobject_cast<QTreeWidget*>(MainWindow::instance->getTreeControl()->handle());
        const auto items = tree->findItems(QString::fromStdString(label), Qt::MatchExactly | Qt::MatchRecursive);
        if (items.empty()) return false;
        click(tree->viewport(), tree->visualItemRect(items.front()).center());
        return testsupport::spinUntil(
            display(), [&] { return MainWindow::instance->getTreeControl()->getSelectionIndex() >= 0 &&
                                    tree->currentItem() == items.front(); },
            patienceMillis);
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

    testsupport::TempDir dir;
    X11Session desktop;
    std::unique_ptr<Config> config;
};

// The Advanced page's first field sits at the top of the page area, the page
// takes the whole area; Extract restores the archive the Restore page shows.
TEST_F(DesktopPagesTest, PagesFillThePageAreaAndExtractActsOnWhatTheRestorePageShows) {
    testsupport::writeFile(dir / "src/shown.txt", "shown");
    testsupport::writeFile(dir / "src/earlier.txt", "earlier");
    fs::create_directories(dir / "day");
    fs::create_directories(dir / "into");
    pelmora::backup::Zip::pack(dir / "day/Shown.zip", {dir / "src/shown.txt"});
    pelmora::backup::Zip::pack(dir / "day/Earlier.zip", {dir / "src/earlier.txt"});
    config->getPreferenceStore().setValue("extractFrom", dir / "day/Earlier.zip");
    config->getPreferenceStore().setValue("extractTo", dir / "into");

    bool probed = false;
    QTimer::singleShot(0, [&] {
        probed = true;
        // No dialog belongs to these steps: one that a stray click opened
        // would run its own loop, and the steps' waits with it would never
        // return. Still open at the next look, it fails the test and is
        // closed. (Made here: timers need the program's loop.)
        QPointer<QWidget> modalSeen;
        QTimer modalWatch;
        QObject::connect(&modalWatch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal == modalSeen) {
                ADD_FAILURE() << "a dialog opened: " << modal->windowTitle().toStdString();
                testsupport::closeModals();
                modal = nullptr;
            }
            modalSeen = modal;
        });
        modalWatch.start(2000);
        // However the steps end, a failed one too, the window closes and the
        // program's loop ends with it.
        struct CloseAtEnd {
            ~CloseAtEnd() {
                testsupport::closeModals();
                if (MainWindow::instance) MainWindow::instance->close();
            }
        } closeAtEnd;
        QWidget* window = MainWindow::instance->getShell()->handle();
        ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return window->isActiveWindow(); }, patienceMillis));

        ASSERT_TRUE(choosePage("Advanced"));
        auto* advanced = pelmora::page::Advanced::instance;
        ASSERT_NE(advanced, nullptr);
        QWidget* page = advanced->getControl()->handle();
        QWidget* area = page->parentWidget();
        EXPECT_TRUE(laidOut(page)) << "the page takes " << page->height() << " of " << area->height() << " px";
        QWidget* first = advanced->includeFilterEditor->getTextControl()->handle();
        const int fromTop = first->mapTo(area, QPoint(0, 0)).y();
        EXPECT_LT(fromTop, 40) << "the first field is " << fromTop << " px below the page area's top";
        QWidget* apply = advanced->getApplyButton()->handle();
        const int belowApply = area->height() - apply->mapTo(area, QPoint(0, apply->height())).y();
        EXPECT_LT(belowApply, 40) << "Apply is " << belowApply << " px above the page area's bottom";

        ASSERT_TRUE(choosePage("Restore"));
        auto* restore = pelmora::page::Restore::instance;
        ASSERT_NE(restore, nullptr);
        EXPECT_TRUE(laidOut(restore->getControl()->handle()));
        EXPECT_EQ(restore->extractFromEditor->getTextControl()->getText(), dir / "day/Earlier.zip");
        typeInto(restore->extractFromEditor->getTextControl(), dir / "day/Shown.zip");
        click(restore->extractButton->handle());
        EXPECT_TRUE(testsupport::spinUntil(
            display(), [&] { return fs::exists(dir / "into" + (dir / "src/shown.txt")); }, patienceMillis))
            << "the shown archive was not extracted";
        EXPECT_FALSE(fs::exists(dir / "into" + (dir / "src/earlier.txt")));
        EXPECT_EQ(config->getExtractFrom(), dir / "day/Shown.zip") << "stored as Apply would";
    });
    pelmora::Pelmora::run({"pelmora"});
    EXPECT_TRUE(probed);
}

}  // namespace
