// The pages as a user meets them on a real X server with a window manager:
// the program's start-up runs in this process, the pointer and the keyboard
// come from outside (xdotool), what shows is read from the widgets.
#include <QAbstractScrollArea>
#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QStyleOptionFrame>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "DesktopWindowFixture.h"
#include "pelmora/backup/Zip.h"
#include "pelmora/custom/LinkText.h"
#include "pelmora/page/Advanced.h"
#include "pelmora/page/Restore.h"
#include "platform/preference/FieldEditor.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/StyledText.h"
#include "tarlo/sys/win32/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace desktoptest;
using pelmora::custom::LinkText;
using platform::toolkit::Control;
using platform::toolkit::SWT::MULTI;

class DesktopPagesTest : public DesktopWindowTest {};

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

    runProgram([&] {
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
}

std::string textOf(Control* control) {
    if (auto* styled = dynamic_cast<platform::toolkit::StyledText*>(control)) return styled->getText();
    if (auto* text = dynamic_cast<platform::toolkit::Text*>(control)) return text->getText();
    return {};
}

// The links and the About description are for reading: with nothing to
// paste (no program owns the selection or the clipboard) a middle click or
// Ctrl+V changes nothing and ends nothing, typing goes nowhere, a right click
// brings no edit menu, and Tab moves the focus on.
TEST_F(DesktopPagesTest, ReadingTextsTakeNoPasteNoTypingAndNoEditMenu) {
    std::vector<std::string> opened;
    const auto openWith = pelmora::config::openWith;
    pelmora::config::openWith = [&](const std::string& address) { opened.push_back(address); };
    runProgram([&] {
        for (const std::string page : {"About", "Products"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(choosePage(page));
            Control* pageControl = MainWindow::instance->getCurrentPage()->getControl();
            ASSERT_TRUE(laidOut(pageControl->handle()));
            std::vector<Control*> reading;
            for (LinkText* link : controlsIn<LinkText>(pageControl)) reading.push_back(link);
            for (auto* text : controlsIn<platform::toolkit::Text>(pageControl))
                if (text->getStyle() & MULTI) reading.push_back(text);
            ASSERT_EQ(reading.size(), page == "About" ? 2u : 3u);
            for (Control* control : reading) {
                const std::string shown = textOf(control);
                SCOPED_TRACE(shown.substr(0, 40));
                QWidget* widget = control->handle();
                QWidget* surface = qobject_cast<QAbstractScrollArea*>(widget)->viewport();

                ASSERT_TRUE(desktop.clearSelections());
                Seen released(surface, QEvent::MouseButtonRelease);
                click(surface, surface->rect().center(), 2);
                ASSERT_TRUE(waitSeen(released, 1));
                EXPECT_EQ(textOf(control), shown) << "a middle click pasted";

                click(surface);
                ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return widget->hasFocus(); }, patienceMillis));
                ASSERT_TRUE(desktop.clearSelections());
                Seen typed(widget, QEvent::KeyPress);
                keys({"ctrl+v", "x", "Delete"});
                ASSERT_TRUE(waitSeen(typed, 4));  // Control, V, X, Delete
                EXPECT_EQ(textOf(control), shown) << "Ctrl+V or typing changed it";

                // A menu, if any, opens as the press is handled; the release
                // then goes to it.
                Seen rightPressed(surface, QEvent::MouseButtonPress), rightReleased(surface, QEvent::MouseButtonRelease);
                click(surface, surface->rect().center(), 3);
                ASSERT_TRUE(testsupport::spinUntil(
                    display(),
                    [&] { return rightPressed.count == 1 && (rightReleased.count == 1 || QApplication::activePopupWidget()); },
                    patienceMillis));
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    EXPECT_EQ(dynamic_cast<LinkText*>(control), nullptr) << "a menu on the link";
                    for (QAction* action : menu->actions()) {
                        const std::string entry = action->text().remove('&').toStdString();
                        for (const char* editing : {"Undo", "Redo", "Cut", "Paste", "Delete"})
                            EXPECT_EQ(entry.find(editing), std::string::npos) << "an edit menu: " << entry;
                    }
                    menu->close();
                }

                click(surface);
                ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return widget->hasFocus(); }, patienceMillis));
                keys({"Tab"});
                EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return !widget->hasFocus(); }, patienceMillis))
                    << "Tab did not move the focus on";
                EXPECT_EQ(textOf(control), shown) << "Tab typed into it";
            }
        }
    });
    pelmora::config::openWith = openWith;
    EXPECT_FALSE(opened.empty()) << "the links were pressed";
}

// Links stay readable: pure blue on a light theme, the theme's own link
// colour on a dark one, as set and as drawn.
TEST_F(DesktopPagesTest, LinksAreBlueOnALightThemeAndTheThemesLinkColourOnADarkOne) {
    runProgram([&] {
        QPalette light = QApplication::palette();
        ASSERT_GT(light.color(QPalette::Window).lightness(), 128);
        light.setColor(QPalette::Link, QColor(0x20, 0x60, 0xa0));
        QPalette dark = light;
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) dark.setColor(role, QColor(0x2a, 0x2a, 0x2a));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, Qt::white);
        dark.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
        const struct {
            const char* page;
            QPalette palette;
            QColor link;
        } cases[] = {{"About", dark, QColor(0x8a, 0xb4, 0xf8)}, {"Products", light, QColor(0, 0, 255)}};
        for (const auto& [page, palette, link] : cases) {
            SCOPED_TRACE(page);
            QApplication::setPalette(palette);
            ASSERT_TRUE(choosePage(page));
            Control* pageControl = MainWindow::instance->getCurrentPage()->getControl();
            ASSERT_TRUE(laidOut(pageControl->handle()));
            const std::vector<LinkText*> links = controlsIn<LinkText>(pageControl);
            ASSERT_FALSE(links.empty());
            for (LinkText* shown : links) {
                ASSERT_EQ(shown->getStyleRanges().size(), 1u);
                EXPECT_EQ(shown->getStyleRanges()[0].foreground,
                          (platform::toolkit::Color{link.red(), link.green(), link.blue()}));
                const QImage picture = shown->handle()->grab().toImage();
                int drawn = 0;
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x) drawn += picture.pixelColor(x, y).rgb() == link.rgb();
                EXPECT_GT(drawn, 0) << "the link is not drawn in its colour";
            }
        }
    });
}

// The same paste into a text that takes typing changes nothing either, and
// the program goes on (Qt's text areas crash on a paste with nothing in it).
TEST_F(DesktopPagesTest, AnEmptyPasteIntoAnEditableTextChangesNothing) {
    platform::toolkit::Display own;
    auto* shell = new platform::toolkit::Shell(&own);
    shell->setLayout(platform::toolkit::GridLayout(1, false));
    auto* multi = new platform::toolkit::Text(shell, MULTI | platform::toolkit::SWT::BORDER);
    multi->setText("several lines");
    auto* styled = new platform::toolkit::StyledText(shell, platform::toolkit::SWT::BORDER);
    styled->setText("styled");
    shell->setSize(300, 200);
    shell->open();
    // Managed by the window manager, which places it, before any click.
    ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return shell->handle()->isActiveWindow(); }, patienceMillis));
    for (Control* control : std::vector<Control*>{multi, styled}) {
        const std::string shown = textOf(control);
        SCOPED_TRACE(shown);
        QWidget* widget = control->handle();
        QWidget* surface = qobject_cast<QAbstractScrollArea*>(widget)->viewport();
        ASSERT_TRUE(desktop.clearSelections());
        Seen released(surface, QEvent::MouseButtonRelease);
        click(surface, surface->rect().center(), 2);
        ASSERT_TRUE(waitSeen(released, 1));
        click(surface);
        ASSERT_TRUE(testsupport::spinUntil(display(), [&] { return widget->hasFocus(); }, patienceMillis));
        ASSERT_TRUE(desktop.clearSelections());
        Seen typed(widget, QEvent::KeyPress);
        keys({"ctrl+v"});
        ASSERT_TRUE(waitSeen(typed, 2));  // Control, V
        EXPECT_EQ(textOf(control), shown);
    }
}

// The hour takes two characters: its field is that wide, not as wide as the
// page, and still shows the widest hours whole.
TEST_F(DesktopPagesTest, TheHourFieldIsAsWideAsTwoCharacters) {
    runProgram([&] {
        ASSERT_TRUE(choosePage("Advanced"));
        auto* advanced = pelmora::page::Advanced::instance;
        ASSERT_TRUE(laidOut(advanced->getControl()->handle()));
        auto page = [&] { return advanced->getControl()->handle(); };
        auto* hour = qobject_cast<QLineEdit*>(advanced->backupDailyEditor->getTextControl()->handle());
        ASSERT_NE(hour, nullptr);
        QWidget* filter = advanced->includeFilterEditor->getTextControl()->handle();
        const QFontMetrics metrics(hour->font());
        EXPECT_LT(hour->width(), filter->width() / 4) << "the hour field is " << hour->width() << " px wide";
        EXPECT_LT(hour->width(), metrics.horizontalAdvance("00000") + 2 * hour->height()) << "far wider than two digits";
        QStyleOptionFrame option;
        option.initFrom(hour);
        option.lineWidth = hour->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, hour);
        option.rect = hour->rect();
        const QRect inside = hour->style()->subElementRect(QStyle::SE_LineEditContents, &option, hour);
        for (const char* widest : {"-1", "23"})
            EXPECT_GE(inside.width() - 2 * 2, metrics.horizontalAdvance(widest)) << widest << " is cut";
        // Beside its label, not out in the page: the width nobody takes stays right.
        QWidget* label = advanced->backupDailyEditor->getLabelControl()->handle();
        const int gap = hour->mapTo(page(), QPoint(0, 0)).x() - label->mapTo(page(), QPoint(label->width(), 0)).x();
        EXPECT_LT(gap, 3 * metrics.averageCharWidth()) << "the field stands " << gap << " px right of its label";
    });
}

// The error dialog of a wait (an error left a handler it dispatched) shows
// the program's icon, as its main window does.
TEST_F(DesktopPagesTest, TheErrorDialogShowsTheProgramsIcon) {
    struct Failing : platform::toolkit::Runnable {
        void run() override { throw std::runtime_error("cannot read folder /home/u/Docs"); }
    } failing;
    runProgram([&] {
        ASSERT_TRUE(placed(window()));
        const std::vector<std::uint32_t> programIcon = desktop.icon(static_cast<xcb_window_t>(window()->winId()));
        ASSERT_FALSE(programIcon.empty()) << "the main window has no icon";
        std::vector<std::uint32_t> dialogIcon;
        std::string title;
        // The main window is modal to its hidden parent: the box is the other one.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll.stop();
            title = box->windowTitle().toStdString();
            const auto id = static_cast<xcb_window_t>(box->winId());
            EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return desktop.viewable(id); }, patienceMillis));
            dialogIcon = desktop.icon(id);
            box->reject();
        });
        poll.start(10);
        display().timerExec(10, &failing);
        tarlo::sys::win32::Process::sleep(200);
        EXPECT_EQ(title, "Error");
        EXPECT_FALSE(dialogIcon.empty()) << "the error dialog has no icon";
        EXPECT_EQ(dialogIcon, programIcon);
    });
}

// A link is text on the page: around and behind its letters the page's own
// background, no white field and no frame.
TEST_F(DesktopPagesTest, ALinkHasThePagesBackground) {
    runProgram([&] {
        for (const std::string page : {"About", "Products"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(choosePage(page));
            Control* pageControl = MainWindow::instance->getCurrentPage()->getControl();
            ASSERT_TRUE(laidOut(pageControl->handle()));
            testsupport::spinFor(display(), 100);  // painted
            const QImage shot = window()->grab().toImage();
            const qreal ratio = shot.devicePixelRatio();
            auto pixel = [&](QPoint at) { return shot.pixelColor((QPointF(at) * ratio).toPoint()).rgb(); };
            for (LinkText* link : controlsIn<LinkText>(pageControl)) {
                QWidget* widget = link->handle();
                const QRect box(widget->mapTo(window(), QPoint(0, 0)), widget->size());
                // Beside the link, between the label's column and it: the page.
                const QRgb pageColour = pixel(QPoint(box.left() - 2, box.center().y()));
                int differing = 0;
                for (int x = box.left(); x <= box.right(); ++x)
                    differing += (pixel({x, box.top()}) != pageColour) + (pixel({x, box.bottom()}) != pageColour);
                for (int y = box.top(); y <= box.bottom(); ++y)
                    differing += (pixel({box.left(), y}) != pageColour) + (pixel({box.right(), y}) != pageColour);
                EXPECT_EQ(differing, 0) << link->getText() << ": its edge is not the page's colour "
                                        << QColor(pageColour).name().toStdString() << " but e.g. "
                                        << QColor(pixel(box.topLeft())).name().toStdString();
                const auto range = link->getStyleRanges().at(0);
                ASSERT_TRUE(range.background);
                EXPECT_EQ(QColor(range.background->red, range.background->green, range.background->blue).rgb(),
                          pageColour) << "behind the letters";
            }
        }
    });
}

}  // namespace
