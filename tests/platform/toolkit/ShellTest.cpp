/*
 * Checks the toolkit's Shell against the Qt widget it wraps. Each test builds shells on the
 * fixture's Display, drives them through toolkit calls or straight through Qt (close(), key
 * events, layout queries), then compares the toolkit getters with the handle's Qt state. Tests
 * that depend on focus or on posted events run the loop with the LoopHelpers spin functions before
 * checking. The grid tests read the QGridLayout that the shell's handle carries after layout() to
 * see where each child landed and which columns stretch.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QMessageBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <map>
#include <QLabel>
#include <QPushButton>

#include "LoopHelpers.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Text.h"

namespace platform::toolkit {
namespace {

// Shells and controls are made with new on this display and never deleted by the tests themselves.
class ShellTest : public testing::Test {
protected:
    // A value member, so each test gets a display built before its body and destroyed after it.
    Display display;
};

// A display's own shell carries the program's icon: a message box, which
// has none of its own, shows it; a dialog shell's images stay its own.
TEST_F(ShellTest, ADisplaysShellGivesItsImagesToWindowsWithoutAnIcon) {
    // Makes a 16x16 PNG of one colour as a byte string, the form the Image constructor takes here.
    auto pngOf = [](Qt::GlobalColor colour) {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return bytes.toStdString();
    };
    // The two images differ only in colour, so which icon a window got can be read from a single
    // pixel.
    Image programs(&display, pngOf(Qt::red)), dialogs(&display, pngOf(Qt::blue));
    auto* top = new Shell(&display);
    top->setImages({&programs});
    auto* dialog = new Shell(top, SWT::TITLE | SWT::CLOSE);
    dialog->setImages({&dialogs});
    // Made after both shells set their images and given no icon of its own, so the icon it reports
    // is the application-wide one.
    QMessageBox box;
    // Samples the centre pixel; the images are filled evenly, so any pixel would tell the colour.
    const auto colourOf = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(8, 8); };
    EXPECT_EQ(colourOf(box.windowIcon()), QColor(Qt::red));
    EXPECT_EQ(colourOf(dialog->handle()->windowIcon()), QColor(Qt::blue));
    // Setting the dialog's images must not replace the application icon that the top shell set.
    EXPECT_EQ(colourOf(QApplication::windowIcon()), QColor(Qt::red)) << "a dialog's images are not the program's";
    // Clears the application-wide icon so later tests in the same process do not inherit the red
    // one.
    QApplication::setWindowIcon(QIcon());
}

TEST_F(ShellTest, KeepsStyleTitleAndStartsHidden) {
    // RESIZE is set but MAX is not, so the Qt window gets a minimize hint and no maximize hint.
    const int style = SWT::TITLE | SWT::CLOSE | SWT::MIN | SWT::BORDER | SWT::RESIZE | SWT::APPLICATION_MODAL;
    auto* shell = new Shell(&display, style);
    EXPECT_EQ(shell->getStyle(), style);
    shell->setText("Pelmora settings");
    EXPECT_EQ(shell->getText(), "Pelmora settings");
    EXPECT_EQ(shell->handle()->windowTitle().toStdString(), "Pelmora settings");
    EXPECT_FALSE(shell->getVisible());
    EXPECT_TRUE(shell->handle()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(shell->handle()->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(shell->handle()->windowModality(), Qt::ApplicationModal);
    // A shell made on the display alone is listed among the display's shells.
    EXPECT_EQ(display.getShells(), std::vector<Shell*>{shell});
}

TEST_F(ShellTest, ShowIsSentBeforeTheWindowBecomesVisible) {
    auto* shell = new Shell(&display);
    std::vector<bool> visibleAtShow;
    shell->addListener(SWT::Show, [&](Event&) { visibleAtShow.push_back(shell->handle()->isVisible()); });
    shell->open();
    // The one value recorded is false: Show ran while the handle was still hidden.
    EXPECT_EQ(visibleAtShow, std::vector<bool>{false});
    EXPECT_TRUE(shell->getVisible());
    // Asking for visibility again on a visible shell must not send a second Show.
    shell->setVisible(true);
    EXPECT_EQ(visibleAtShow.size(), 1u) << "no second Show while visible";
}

TEST_F(ShellTest, MinimizedAndHiddenInShowComesUpMinimized) {
    auto* shell = new Shell(&display);
    // Inside Show the window is not yet visible, so open() still finishes showing it, now
    // minimized.
    shell->addListener(SWT::Show, [&](Event&) {
        shell->setMinimized(true);
        shell->setVisible(false);  // not yet visible: does nothing
    });
    shell->open();
    EXPECT_TRUE(shell->getVisible());
    EXPECT_TRUE(shell->getMinimized());
    shell->setMinimized(false);
    EXPECT_FALSE(shell->getMinimized());
    shell->setVisible(false);
    EXPECT_FALSE(shell->getVisible());
}

TEST_F(ShellTest, HiddenParentIsNeverShownWhileItsChildIs) {
    auto* parent = new Shell(&display);
    auto* child = new Shell(parent, SWT::TITLE | SWT::CLOSE);
    // Opening a child whose parent was never opened shows only the child.
    child->open();
    EXPECT_TRUE(child->getVisible());
    EXPECT_FALSE(parent->getVisible());
    EXPECT_EQ(child->getParentShell(), parent);
    EXPECT_EQ(display.getShells(), std::vector<Shell*>{parent}) << "child shells belong to their parent";
    // Disposing the parent takes its child shell with it.
    parent->dispose();
    EXPECT_TRUE(child->isDisposed());
}

TEST_F(ShellTest, CloseBoxSendsCloseAndDisposesUnlessVetoed) {
    auto* shell = new Shell(&display);
    auto* label = new Label(shell, SWT::LEFT);
    bool veto = true;
    int closes = 0, disposed = 0;
    // While veto is true the listener clears doit, which keeps the shell alive.
    shell->addListener(SWT::Close, [&](Event& e) {
        ++closes;
        e.doit = !veto;
    });
    label->addDisposeListener([&](Event&) { ++disposed; });
    shell->open();
    shell->handle()->close();  // as the window manager's close box does
    EXPECT_EQ(closes, 1);
    // The first close was vetoed, so nothing was disposed.
    EXPECT_FALSE(shell->isDisposed());
    veto = false;
    shell->handle()->close();
    EXPECT_EQ(closes, 2);
    // With doit left true, the close disposes the shell and its label, runs the label's dispose
    // listener once and leaves the shell without a handle.
    EXPECT_TRUE(shell->isDisposed());
    EXPECT_TRUE(label->isDisposed());
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(shell->handle(), nullptr);
}

TEST_F(ShellTest, DefaultButtonIsTheQtDefault) {
    auto* shell = new Shell(&display);
    auto* ok = new Button(shell, SWT::PUSH);
    auto* cancel = new Button(shell, SWT::PUSH);
    // Setting a second default button must clear the Qt default flag on the first, so at most one
    // push button is default.
    shell->setDefaultButton(ok);
    shell->setDefaultButton(cancel);
    EXPECT_EQ(shell->getDefaultButton(), cancel);
    // The cast relies on a PUSH button's handle being a QPushButton.
    EXPECT_FALSE(static_cast<QPushButton*>(ok->handle())->isDefault());
    EXPECT_TRUE(static_cast<QPushButton*>(cancel->handle())->isDefault());
}

// The keys a dialog answers when the focused control leaves them: Enter
// presses the focused push button, else the default one while it can be
// pressed; Escape closes a shell with a parent, never a top-level one.
TEST_F(ShellTest, EnterPressesTheFocusedOrDefaultButtonAndEscapeClosesADialog) {
    // Focus arrives through the event loop, so the helper waits until the control reports it
    // before sending the key. On a timeout, ASSERT_TRUE returns from this lambda only: the failure
    // is recorded and no key is sent.
    auto press = [&](Control* at, Qt::Key key) {
        at->setFocus();
        ASSERT_TRUE(testsupport::spinUntil(display, [&] { return at->isFocusControl(); }));
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers the press at once to the control's handle; no release is sent.
        QCoreApplication::sendEvent(at->handle(), &down);
    };
    auto* parent = new Shell(&display);
    auto* top = new Text(parent, SWT::SINGLE);
    parent->open();
    press(top, Qt::Key_Escape);
    // Gives the loop time to act on any posted close before checking that the top-level shell
    // survived Escape.
    testsupport::spinFor(display, 100);
    EXPECT_FALSE(parent->isDisposed()) << "Escape closed a top-level window";

    auto* dialog = new Shell(parent);
    auto* field = new Text(dialog, SWT::SINGLE);
    auto* other = new Button(dialog, SWT::PUSH);
    auto* ok = new Button(dialog, SWT::PUSH);
    dialog->setDefaultButton(ok);
    std::map<Button*, int> pressed;
    for (Button* b : {other, ok}) b->addListener(SWT::Selection, [&pressed, b](Event&) { ++pressed[b]; });
    dialog->open();
    // Return in the text field presses the default button ok.
    press(field, Qt::Key_Return);
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return pressed[ok] == 1; }));
    // Keypad Enter on a focused push button presses that button, not the default one.
    press(other, Qt::Key_Enter);
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return pressed[other] == 1; }));
    // With the default button disabled, Return in the field presses neither button.
    ok->setEnabled(false);
    press(field, Qt::Key_Return);
    testsupport::spinFor(display, 100);
    EXPECT_EQ(pressed[ok], 1) << "a disabled default button was pressed";
    EXPECT_EQ(pressed[other], 1);
    // Escape in a shell with a parent disposes that shell only.
    press(field, Qt::Key_Escape);
    EXPECT_TRUE(testsupport::spinUntil(display, [&] { return dialog->isDisposed(); }));
    EXPECT_FALSE(parent->isDisposed());
}

// With two columns, labels[0] takes row 0, column 0. labels[1] spans two columns and does not fit
// in the one column left, so it starts row 1. labels[2] and labels[3] then share row 2.
TEST_F(ShellTest, GridLayoutPlacesChildrenRowByRowWithSpans) {
    auto* shell = new Shell(&display);
    GridLayout layout(2, false);
    layout.marginWidth = 7;
    layout.horizontalSpacing = 4;
    shell->setLayout(layout);
    std::vector<Label*> labels;
    for (int i = 0; i < 4; ++i) labels.push_back(new Label(shell, SWT::LEFT));
    GridData wide(SWT::FILL, SWT::CENTER, true, false, 2, 1);
    labels[1]->setLayoutData(wide);  // pushed to a row of its own
    GridData line(SWT::FILL, SWT::CENTER, true, false);
    line.heightHint = 15;
    labels[3]->setLayoutData(line);
    shell->layout();
    auto* grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    ASSERT_NE(grid, nullptr);
    auto position = [&](Label* l) {
        int row, col, rs, cs;
        grid->getItemPosition(grid->indexOf(l->handle()), &row, &col, &rs, &cs);
        return std::vector<int>{row, col, cs};
    };
    EXPECT_EQ(position(labels[0]), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(position(labels[1]), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(position(labels[2]), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(position(labels[3]), (std::vector<int>{2, 1, 1}));
    // labels[3] grabs horizontally in column 1, so that column gets stretch 1.
    EXPECT_EQ(grid->columnStretch(1), 1) << "a grabbing child stretches its column";
    EXPECT_EQ(grid->horizontalSpacing(), 4);
    EXPECT_EQ(grid->contentsMargins().left(), 7);
    // A heightHint of 15 becomes at least that much minimum height on the Qt widget.
    EXPECT_GE(labels[3]->handle()->minimumHeight(), 15);

    // With three columns, labels[1]'s span of two fits in columns 1 and 2 beside labels[0], which
    // pulls labels[2] and labels[3] up to row 1.
    shell->getLayout()->numColumns = 3;  // columns added later count on the next layout
    shell->layout();
    // Fetched again rather than reusing the earlier pointer, which the second layout() is not
    // assumed to keep.
    grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    EXPECT_EQ(position(labels[1]), (std::vector<int>{0, 1, 2})) << "now fits beside the first";
    EXPECT_EQ(position(labels[2]), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(position(labels[3]), (std::vector<int>{1, 1, 1}));
}

// Label, field, button rows under a line that spans them all (a check box):
// spare width goes to the field column, never to the labels; a width hint
// is the width of a control that does not grab; an excluded child takes no
// cell; only grabbing controls grow.
TEST_F(ShellTest, GridLayoutGivesSpareWidthToTheFieldsAndLeavesExcludedChildrenOut) {
    auto* shell = new Shell(&display);
    // Three columns: the check box spans row 0, label, field and button fill row 1, and the
    // multi-line text spans row 2.
    shell->setLayout(GridLayout(3, false));
    auto* box = new Button(shell, SWT::CHECK);
    box->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false, 3, 1));
    auto* label = new Label(shell, SWT::LEFT);
    label->setText("Destination Directory:");
    auto* field = new Text(shell, SWT::BORDER);
    field->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    auto* button = new Button(shell, SWT::PUSH);
    GridData narrow(SWT::FILL, SWT::CENTER, false, false);
    narrow.widthHint = 90;
    // A control with a width hint that does not grab is fixed at that width: the Qt minimum and
    // maximum are both 90.
    button->setLayoutData(narrow);
    auto* hidden = new Label(shell, SWT::LEFT);
    GridData left;
    // An excluded child gets no cell, so the grid never holds its handle.
    left.exclude = true;
    hidden->setLayoutData(left);
    auto* tall = new Text(shell, SWT::MULTI);  // Qt lets it grow by default; it does not grab here
    tall->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, false, 3, 1));
    shell->layout();
    auto* grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    ASSERT_NE(grid, nullptr);
    // The field grabs in column 1. The check box and the multi-line text also grab but span all
    // three columns, and they add no stretch to column 2.
    EXPECT_EQ(grid->columnStretch(0), 0) << "the label column";
    EXPECT_EQ(grid->columnStretch(1), 1) << "the field column";
    EXPECT_EQ(grid->columnStretch(2), 0) << "the button column";
    EXPECT_EQ(grid->indexOf(hidden->handle()), -1);
    EXPECT_EQ(button->handle()->minimumWidth(), 90);
    EXPECT_EQ(button->handle()->maximumWidth(), 90);
    // It grabs horizontally only, so its vertical size policy must not be Expanding.
    EXPECT_NE(tall->handle()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // Showing at 900x300 and processing events makes the grid assign real widths, so the spare
    // width can be measured.
    shell->handle()->resize(900, 300);
    shell->handle()->show();
    QCoreApplication::processEvents();
    EXPECT_LT(label->handle()->width(), 250) << "the label column keeps its own width";
    EXPECT_GT(field->handle()->width(), 500);
}

// A lone spanning child that grabs widens the last column it spans.
TEST_F(ShellTest, ASpanningChildThatGrabsAloneWidensItsLastColumn) {
    auto* shell = new Shell(&display);
    shell->setLayout(GridLayout(3, false));
    auto* line = new Label(shell, SWT::LEFT);
    // The only grabbing child spans columns 0 and 1, and the button in column 2 does not grab, so
    // column 1, the last one spanned, gets the stretch.
    line->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false, 2, 1));
    new Button(shell, SWT::PUSH);
    shell->layout();
    auto* grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnStretch(0), 0);
    EXPECT_EQ(grid->columnStretch(1), 1);
    EXPECT_EQ(grid->columnStretch(2), 0);
}

// A modal dialog shell blocks its parent only, so the tray icon and its menu
// stay usable; without a parent there is nothing narrower to block.
TEST_F(ShellTest, ModalShellBlocksOnlyItsParentWindow) {
    auto* parent = new Shell(&display);
    auto* dialog = new Shell(parent, SWT::TITLE | SWT::APPLICATION_MODAL);
    // Given a parent, APPLICATION_MODAL becomes window modality on the parent.
    EXPECT_EQ(dialog->handle()->windowModality(), Qt::WindowModal);
    auto* alone = new Shell(&display, SWT::TITLE | SWT::APPLICATION_MODAL);
    // With no parent, application modality stays as asked.
    EXPECT_EQ(alone->handle()->windowModality(), Qt::ApplicationModal);
}

}  // namespace
}  // namespace platform::toolkit
