// The main window on screens of other sizes and from the keyboard, on a real
// X server with a window manager and a notification area.
#include <QAbstractButton>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <set>

#include "DesktopWindowFixture.h"
#include "pelmora/custom/LinkText.h"
#include "pelmora/page/Advanced.h"
#include "pelmora/page/Restore.h"
#include "platform/preference/StringButtonFieldEditor.h"
#include "platform/toolkit/Button.h"

namespace {

namespace fs = std::filesystem;
using namespace desktoptest;
using pelmora::custom::LinkText;
using platform::preference::PreferenceDialog;

X11Session::Options screen(int width, int height) {
    X11Session::Options options;
    options.width = width;
    options.height = height;
    return options;
}

QWidget* button(int id) { return MainWindow::instance->getButton(id)->handle(); }

// Whole and in sight: nothing of it cut off by the page area or the window.
bool inSight(QWidget* widget) {
    if (!widget->isVisible()) return false;
    QRect shown = widget->rect();
    for (QWidget* w = widget; !w->isWindow(); w = w->parentWidget())
        shown = shown.translated(w->pos()) & w->parentWidget()->rect();
    return shown.size() == widget->size();
}

// The widget's place on the screen in the server's pixels.
QRect onScreen(QWidget* widget) {
    const qreal ratio = widget->devicePixelRatioF();
    return {widget->mapToGlobal(QPoint(0, 0)) * ratio, widget->size() * ratio};
}

class DesktopWindowKeysTest : public DesktopWindowTest {
protected:
    explicit DesktopWindowKeysTest(X11Session::Options options = {}) : DesktopWindowTest(options) {}

    // Picks a page, then goes round with Tab from the tree to the tree again:
    // the widgets the focus went to, in order.
    std::vector<QWidget*> tabRound(const std::string& page) {
        std::vector<QWidget*> visited;
        if (!choosePage(page)) return ADD_FAILURE() << "no page " << page, visited;
        QWidget* tree = MainWindow::instance->getTreeControl()->handle();
        if (!testsupport::spinUntil(display(), [&] { return tree->hasFocus(); }, patienceMillis))
            return ADD_FAILURE() << "the tree did not take the focus", visited;
        for (int step = 0; step < 60; ++step) {
            QWidget* from = QApplication::focusWidget();
            keys({"Tab"});
            if (!testsupport::spinUntil(display(), [&] { return QApplication::focusWidget() != from; }, patienceMillis))
                return ADD_FAILURE() << "Tab did not move the focus on", visited;
            QWidget* to = QApplication::focusWidget();
            if (to == tree) break;
            visited.push_back(to);
            EXPECT_TRUE(inSight(to)) << "the focus went out of sight to " << to->metaObject()->className() << " \""
                                     << to->property("text").toString().toStdString() << "\"";
        }
        return visited;
    }
};

// Tab goes through the window as it reads: the tree, the page's controls
// from top to bottom (left to right on a row), its buttons, then Backup Now,
// OK and Cancel, and round to the tree again.
TEST_F(DesktopWindowKeysTest, TabFollowsTheVisualOrderOnEveryPage) {
    runProgram([&] {
        for (const std::string page : {"Basic", "Advanced", "Restore", "About", "Products"}) {
            SCOPED_TRACE(page);
            std::vector<QWidget*> round = tabRound(page);
            ASSERT_GE(round.size(), 3u);
            const std::vector<QWidget*> bar(round.end() - 3, round.end());
            EXPECT_EQ(bar, (std::vector<QWidget*>{button(MainWindow::BACKUP_NOW), button(PreferenceDialog::OK_ID),
                                                  button(PreferenceDialog::CANCEL_ID)}));
            round.resize(round.size() - 3);
            QWidget* pageWidget = MainWindow::instance->getCurrentPage()->getControl()->handle();
            std::set<QWidget*> expected;
            for (QWidget* w : pageWidget->findChildren<QWidget*>())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) expected.insert(w);
            EXPECT_EQ(std::set<QWidget*>(round.begin(), round.end()), expected) << "not every control of the page once";
            EXPECT_EQ(std::set<QWidget*>(round.begin(), round.end()).size(), round.size());
            for (std::size_t i = 1; i < round.size(); ++i) {
                const QPoint before = round[i - 1]->mapTo(pageWidget, QPoint(0, 0));
                const QPoint at = round[i]->mapTo(pageWidget, QPoint(0, 0));
                const bool sameRow = std::abs(at.y() - before.y()) <= 4;
                EXPECT_TRUE(sameRow ? at.x() > before.x() : at.y() > before.y())
                    << "step " << i << " goes from " << before.x() << "," << before.y() << " back to " << at.x()
                    << "," << at.y();
            }
        }
    });
}

struct KeyCase {
    const char* key;
    bool stored;
    friend std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.key; }
};

class DesktopWindowEnterEscapeTest : public DesktopWindowTest, public testing::WithParamInterface<KeyCase> {};

// Enter in a field presses OK, the default button: the page's values are
// stored and the window closes. Escape cancels: it closes storing nothing.
TEST_P(DesktopWindowEnterEscapeTest, EnterInAFieldPressesOkAndEscapeCancels) {
    runProgram([&] {
        ASSERT_TRUE(choosePage("Advanced"));
        ASSERT_TRUE(MainWindow::instance->getButton(PreferenceDialog::OK_ID)->getEnabled());
        typeInto(pelmora::page::Advanced::instance->includeFilterEditor->getTextControl(), "*.txt");
        keys({GetParam().key});
        EXPECT_TRUE(testsupport::spinUntil(
            display(), [&] { return MainWindow::instance->getShell()->isDisposed(); }, patienceMillis))
            << "the window is still open";
    });
    EXPECT_EQ(config->getPreferenceStore().getString("includeFilter"), GetParam().stored ? "*.txt" : "");
}

INSTANTIATE_TEST_SUITE_P(Keys, DesktopWindowEnterEscapeTest,
                         testing::Values(KeyCase{"Return", true}, KeyCase{"KP_Enter", true},
                                         KeyCase{"Escape", false}),
                         [](const auto& info) { return std::string(info.param.key) == "KP_Enter" ? "KeypadEnter"
                                                                                                  : info.param.key; });

class DesktopSmallScreenTest : public DesktopWindowTest {
protected:
    DesktopSmallScreenTest() : DesktopWindowTest(screen(1280, 800)) {}
};

// A Restore message naming a 190-character path, on one line or two, shows
// within the page's width: the window stays as wide as it was and on the
// screen, the fields stay where they were, every button stays in reach.
TEST_F(DesktopSmallScreenTest, ALongRestoreMessageNeitherWidensTheWindowNorMovesTheFields) {
    const std::string folder = dir / "";
    const std::string missing = folder + std::string(190 - folder.size() - 4, 'a') + ".zip";
    const std::string notAnArchive = missing.substr(0, 189) + "x";
    ASSERT_EQ(missing.size(), 190u);
    fs::create_directories(dir / "into");
    config->getPreferenceStore().setValue("extractTo", dir / "into");
    runProgram([&] {
        ASSERT_TRUE(choosePage("Restore"));
        auto* restore = pelmora::page::Restore::instance;
        ASSERT_TRUE(laidOut(restore->getControl()->handle()));
        QWidget* field = restore->extractFromEditor->getTextControl()->handle();
        const int fieldTop = field->mapToGlobal(QPoint(0, 0)).y();
        const int width = window()->width();
        auto* browse = restore->extractFromEditor->getChangeControl(restore->extractFromEditor->getTextControl()->getParent());
        const std::vector<QWidget*> buttons = {
            restore->extractButton->handle(), browse->handle(),
            restore->getApplyButton()->handle(), button(MainWindow::BACKUP_NOW), button(PreferenceDialog::OK_ID),
            button(PreferenceDialog::CANCEL_ID)};
        const struct {
            std::string path, message;
        } cases[] = {
            {missing, missing + " not exists"},
            {notAnArchive, "Please select a backuped zip file to extract\r\n" + notAnArchive},
        };
        for (const auto& [path, message] : cases) {
            SCOPED_TRACE(message);
            restore->extractFromEditor->getTextControl()->setText(path);
            click(restore->extractButton->handle());
            ASSERT_TRUE(testsupport::spinUntil(
                display(), [&] { return MainWindow::instance->getMessageText() == message; }, patienceMillis));
            // Whatever the message would change comes with the layout's next turn.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            testsupport::spinFor(display(), 500);
            EXPECT_EQ(window()->width(), width) << "the window grew";
            const auto real = desktop.geometry(static_cast<xcb_window_t>(window()->winId()));
            EXPECT_LE(real.x + real.width, 1280) << "off the screen";
            EXPECT_EQ(field->mapToGlobal(QPoint(0, 0)).y(), fieldTop) << "the fields moved";
            for (QWidget* b : buttons) {
                EXPECT_TRUE(inSight(b)) << b->property("text").toString().toStdString();
                EXPECT_LE(onScreen(b).right(), 1280) << b->property("text").toString().toStdString();
            }
        }
    });
}

class DesktopHiDpiTest : public DesktopWindowKeysTest {
protected:
    DesktopHiDpiTest() : DesktopWindowKeysTest(screen(1920, 1080)) {}
    void SetUp() override {
        ::setenv("QT_SCALE_FACTOR", "2", 1);
        DesktopWindowKeysTest::SetUp();
    }
    void TearDown() override {
        ::unsetenv("QT_SCALE_FACTOR");
        DesktopWindowKeysTest::TearDown();
    }
};

// At a scale factor of 2 on a 1920x1080 screen the window opens within the
// work area, Backup Now, OK and Cancel are in reach, and every control of
// every page comes into sight when Tab reaches it (a page scrolls).
TEST_F(DesktopHiDpiTest, AtScaleTwoTheWindowFitsTheWorkAreaAndEveryPageCanBeWorkedThrough) {
    runProgram([&] {
        ASSERT_TRUE(placed(window()));
        EXPECT_EQ(window()->devicePixelRatioF(), 2.0);
        const auto area = desktop.workArea();
        const QRect work(area.x, area.y, area.width, area.height);
        ASSERT_LT(work.height(), 1080) << "the notification area keeps its room";
        const auto real = desktop.geometry(static_cast<xcb_window_t>(window()->winId()));
        EXPECT_TRUE(work.contains(QRect(real.x, real.y, real.width, real.height)))
            << "the window is at " << real.x << "," << real.y << " " << real.width << "x" << real.height;
        for (int id : {int(MainWindow::BACKUP_NOW), PreferenceDialog::OK_ID, PreferenceDialog::CANCEL_ID}) {
            EXPECT_TRUE(inSight(button(id))) << id;
            EXPECT_TRUE(work.contains(onScreen(button(id)))) << id;
        }
        for (const std::string page : {"Basic", "Advanced", "Restore", "About", "Products"}) {
            SCOPED_TRACE(page);
            const std::vector<QWidget*> round = tabRound(page);
            EXPECT_NE(std::find(round.begin(), round.end(), button(PreferenceDialog::OK_ID)), round.end());
        }
    });
}

}  // namespace
