/*
 * Checks each wrapped control against the Qt widget under it. The fixture gives every test a
 * display and one shell, and each test builds controls on that shell. It then drives them through
 * the toolkit API or by sending Qt events to their handles, and compares the toolkit getters with
 * the Qt widget's state. sendEvent delivers at once, so most tests run no event loop; the layout
 * test that measures widths shows the shell and flushes posted events.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/toolkit/Button.h"
#include "platform/toolkit/CLabel.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/List.h"
#include "platform/toolkit/Menu.h"
#include "platform/toolkit/MenuItem.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/StyledText.h"
#include "platform/toolkit/Text.h"

namespace platform::toolkit {
namespace {

class WidgetsTest : public testing::Test {
protected:
    Display display;
    Shell* shell = new Shell(&display);
};

TEST_F(WidgetsTest, LabelShowsTextWithoutMnemonicMarks) {
    // A single & marks a mnemonic and is dropped from the shown text, && shows as one &, and a
    // trailing & is dropped. getText returns the text with its marks as given.
    struct Case { std::string text, shown; };
    for (const Case& c : std::vector<Case>{{"Name:", "Name:"}, {"&Browse...", "Browse..."},
                                           {"Fish && Chips", "Fish & Chips"}, {"end&", "end"}, {"", ""}}) {
        auto* label = new Label(shell, SWT::LEFT);
        label->setText(c.text);
        EXPECT_EQ(label->getText(), c.text);
        EXPECT_EQ(qobject_cast<QLabel*>(label->handle())->text().toStdString(), c.shown) << c.text;
    }
    // A horizontal separator label is a QFrame drawn as a horizontal line.
    auto* line = new Label(shell, SWT::SEPARATOR | SWT::HORIZONTAL);
    auto* frame = qobject_cast<QFrame*>(line->handle());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameShape(), QFrame::HLine);
}

TEST_F(WidgetsTest, SingleLineTextPasswordLimitAndModify) {
    auto* text = new Text(shell, SWT::SINGLE | SWT::BORDER | SWT::PASSWORD);
    auto* edit = qobject_cast<QLineEdit*>(text->handle());
    ASSERT_NE(edit, nullptr);
    // PASSWORD maps to password echo mode and BORDER to a framed QLineEdit.
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit->hasFrame());
    int modified = 0;
    text->addListener(SWT::Modify, [&](Event&) { ++modified; });
    text->setText("secret");
    EXPECT_EQ(text->getText(), "secret");
    // A program call to setText sends Modify once.
    EXPECT_EQ(modified, 1);
    text->setTextLimit(2);
    EXPECT_EQ(text->getTextLimit(), 2);
    // With the limit at 2, "123" is cut to "12".
    text->setText("123");
    EXPECT_EQ(text->getText(), "12") << "a third character cannot go in";
}

TEST_F(WidgetsTest, MultiLineTextWrapsWithoutScrollBars) {
    auto* text = new Text(shell, SWT::MULTI | SWT::WRAP | SWT::BORDER);
    auto* edit = qobject_cast<QPlainTextEdit*>(text->handle());
    ASSERT_NE(edit, nullptr);
    // WRAP wraps at the widget's width, and the vertical scroll bar is off.
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    text->setText("line one\nline two");
    EXPECT_EQ(text->getText(), "line one\nline two");
}

TEST_F(WidgetsTest, KeyAndFocusEventsReachListeners) {
    auto* text = new Text(shell, SWT::SINGLE);
    std::vector<int> seen;
    for (int type : {SWT::KeyDown, SWT::KeyUp, SWT::FocusIn, SWT::FocusOut})
        text->addListener(type, [&seen, type](Event& e) {
            seen.push_back(type);
            EXPECT_EQ(e.type, type);
        });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
    // Events are sent in the order in, press, release, out; the listeners must see that order,
    // each with e.type equal to the type it was registered for.
    for (QEvent* e : std::vector<QEvent*>{&in, &press, &release, &out})
        QCoreApplication::sendEvent(text->handle(), e);
    EXPECT_EQ(seen, (std::vector<int>{SWT::FocusIn, SWT::KeyDown, SWT::KeyUp, SWT::FocusOut}));
}

TEST_F(WidgetsTest, PushButtonSelectsOnlyWhenEnabled) {
    auto* button = new Button(shell, SWT::PUSH);
    // getText returns the label as set, with its & and trailing spaces.
    button->setText("&Backup Now        ");
    EXPECT_EQ(button->getText(), "&Backup Now        ");
    int pressed = 0;
    Widget* source = nullptr;
    button->addListener(SWT::Selection, [&](Event& e) {
        ++pressed;
        source = e.widget;
    });
    // An enabled button's click sends one Selection whose widget is the button itself.
    button->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(source, button);
    button->setEnabled(false);
    EXPECT_FALSE(button->getEnabled());
    // A disabled button's click sends nothing, and enabling it again restores Selection.
    button->click();
    EXPECT_EQ(pressed, 1);
    button->setEnabled(true);
    button->click();
    EXPECT_EQ(pressed, 2);
}

TEST_F(WidgetsTest, CheckBoxSelection) {
    auto* check = new Button(shell, SWT::CHECK);
    int selections = 0;
    check->addListener(SWT::Selection, [&](Event&) { ++selections; });
    EXPECT_FALSE(check->getSelection());
    // setSelection from the program changes the state without sending Selection.
    check->setSelection(true);
    EXPECT_TRUE(check->getSelection());
    EXPECT_EQ(selections, 0) << "only the user's press is a selection";
    // click() toggles the box from checked back to unchecked and sends one Selection.
    check->click();
    EXPECT_FALSE(check->getSelection());
    EXPECT_EQ(selections, 1);
}

TEST_F(WidgetsTest, StyledTextRangeToolTipCursorAndPack) {
    auto* styled = new StyledText(shell, SWT::NONE);
    styled->setText("https://example.org");
    styled->setToolTipText("Navigate to https://example.org");
    styled->pack();
    // The packed width of the short text, which the longer text must exceed later.
    const int shortWidth = styled->getSize().x;
    // The range covers all 19 characters of the first text: blue on the widget background.
    StyleRange range{0, 19, display.getSystemColor(SWT::COLOR_BLUE),
                     display.getSystemColor(SWT::COLOR_WIDGET_BACKGROUND)};
    styled->setStyleRange(range);
    styled->setCursor(display.getSystemCursor(SWT::CURSOR_HAND));

    EXPECT_EQ(styled->getText(), "https://example.org");
    EXPECT_EQ(styled->getToolTipText(), "Navigate to https://example.org");
    ASSERT_EQ(styled->getStyleRanges().size(), 1u);
    EXPECT_EQ(styled->getStyleRanges()[0].length, 19);
    EXPECT_EQ(styled->getCursor().id, SWT::CURSOR_HAND);
    EXPECT_EQ(styled->handle()->cursor().shape(), Qt::PointingHandCursor);
    // The text shows in the editor's viewport: the hand must be there too.
    EXPECT_EQ(qobject_cast<QTextEdit*>(styled->handle())->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // One line of text asks for one line of height, not an editor's box.
    EXPECT_LT(styled->handle()->sizeHint().height(), 3 * styled->handle()->fontMetrics().height());
    // Position 5 lies inside the styled range, so its character format carries the blue
    // foreground.
    auto* edit = qobject_cast<QTextEdit*>(styled->handle());
    QTextCursor cursor(edit->document());
    cursor.setPosition(5);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 0, 255));

    // New text drops the old ranges, and pack() widens the control to fit it.
    styled->setText("https://example.org/a/much/longer/address");
    styled->pack();
    EXPECT_GT(styled->getSize().x, shortWidth);
    EXPECT_TRUE(styled->getStyleRanges().empty()) << "new text, no ranges yet";
}

// A two-character field is that wide, shows two digits whole, and stands
// beside its label when the grid has width to spare: nobody takes it.
TEST_F(WidgetsTest, AShortFieldIsAsWideAsItsCharactersAndStaysBesideItsLabel) {
    shell->setLayout(GridLayout(2, false));
    auto* label = new Label(shell, SWT::LEFT);
    label->setText("Automate daily backup at(0-23):");
    auto* field = new Text(shell, SWT::SINGLE | SWT::BORDER);
    // BEGINNING without grab keeps the field at its width hint, which is two characters as
    // widthForCharacters reckons it.
    GridData data(SWT::BEGINNING, SWT::CENTER, false, false);
    data.widthHint = field->widthForCharacters(2);
    field->setLayoutData(data);
    // The shell is sized and shown, and posted events are flushed, so the handles have real
    // geometry before anything is measured.
    shell->setSize(800, 100);
    shell->layout();
    QWidget* top = shell->handle();
    top->show();
    QCoreApplication::sendPostedEvents();
    QWidget* line = field->handle();
    const QFontMetrics metrics(line->font());
    EXPECT_EQ(line->width(), field->widthForCharacters(2));
    EXPECT_GT(field->widthForCharacters(2), metrics.horizontalAdvance("23")) << "frame and margins are counted";
    EXPECT_LT(field->widthForCharacters(2), field->widthForCharacters(10));
    // The distance from the label's right edge to the field's left edge, both mapped into the
    // shell's coordinates.
    const int gap = line->mapTo(top, QPoint(0, 0)).x() - label->handle()->mapTo(top, QPoint(label->handle()->width(), 0)).x();
    EXPECT_LT(gap, 3 * metrics.averageCharWidth()) << gap << " px between the label and its field";
}

TEST_F(WidgetsTest, MouseDownOnStyledTextReachesListener) {
    auto* styled = new StyledText(shell, SWT::NONE);
    int button = 0;
    styled->addListener(SWT::MouseDown, [&](Event& e) { button = e.button; });
    // The event goes to the viewport, the widget that holds the text area, and the listener must
    // still hear it.
    auto* viewport = qobject_cast<QTextEdit*>(styled->handle())->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    // The right mouse button arrives as e.button 3.
    EXPECT_EQ(button, 3) << "any button, the right one included";
}

TEST_F(WidgetsTest, ListKeepsItemsAndSelection) {
    auto* list = new List(shell, SWT::SINGLE | SWT::BORDER);
    int selections = 0;
    list->addListener(SWT::Selection, [&](Event&) { ++selections; });
    // setItems replaces the list, add appends, and add with an index inserts there: "/first" ends
    // up at index 0.
    list->setItems({"/a", "/b"});
    list->add("/c");
    list->add("/first", 0);
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/first", "/a", "/b", "/c"}));
    EXPECT_EQ(list->getSelectionIndex(), -1);
    // Index 2 is "/b" after the insertion at the front.
    list->select(2);
    EXPECT_EQ(list->getSelectionIndex(), 2);
    list->remove(0);
    EXPECT_EQ(list->getItemCount(), 3);
    list->deselectAll();
    EXPECT_EQ(list->getSelectionIndex(), -1);
    // Program changes such as select, remove and deselectAll send no Selection.
    EXPECT_EQ(selections, 0) << "program changes send no Selection";
}

TEST_F(WidgetsTest, PopUpMenuItems) {
    auto* menu = new Menu(shell, SWT::POP_UP);
    auto* home = new MenuItem(menu, SWT::PUSH);
    new MenuItem(menu, SWT::SEPARATOR);
    auto* exit = new MenuItem(menu, SWT::PUSH);
    home->setText("Go &Home");
    exit->setText("&Exit");
    int chosen = 0;
    exit->addListener(SWT::Selection, [&](Event&) { ++chosen; });
    ASSERT_EQ(menu->getItems().size(), 3u);
    // The item at index 1 is the separator, and its QAction reports that.
    EXPECT_TRUE(menu->getItems()[1]->handle()->isSeparator());
    EXPECT_EQ(exit->getText(), "&Exit");
    exit->handle()->trigger();
    EXPECT_EQ(chosen, 1);
    exit->setEnabled(false);
    EXPECT_FALSE(exit->getEnabled());
    // A disabled item's action does not trigger, so no second Selection is sent.
    exit->handle()->trigger();
    EXPECT_EQ(chosen, 1);
    // A pop-up menu starts hidden; setVisible shows it and hides it again.
    EXPECT_FALSE(menu->getVisible());
    menu->setVisible(true);
    EXPECT_TRUE(menu->getVisible());
    menu->setVisible(false);
    EXPECT_FALSE(menu->getVisible());
}

TEST_F(WidgetsTest, DisposeListenersRunOnceAndChildrenGoFirst) {
    auto* composite = new Composite(shell, SWT::NONE);
    auto* button = new Button(composite, SWT::PUSH);
    std::vector<std::string> order;
    composite->addDisposeListener([&](Event&) { order.push_back("composite"); });
    button->addDisposeListener([&](Event&) { order.push_back("button"); });
    // The second dispose must run no listener again. The composite's listener is expected to run
    // before its button's.
    composite->dispose();
    composite->dispose();
    EXPECT_EQ(order, (std::vector<std::string>{"composite", "button"}));
    EXPECT_TRUE(button->isDisposed());
    EXPECT_EQ(button->handle(), nullptr);
    // A disposed composite is no longer among the shell's children.
    EXPECT_TRUE(shell->getChildren().empty());
    button->click();  // harmless after dispose
}

TEST_F(WidgetsTest, CLabelTakesOneLineWhateverItsTextAndShortensItInTheMiddle) {
    auto* label = new CLabel(shell, SWT::LEFT);
    label->setText("short");
    // The size hints taken with short text; a long text must leave them unchanged.
    const QSize room = label->handle()->sizeHint(), least = label->handle()->minimumSizeHint();
    // A message with a CRLF break and a path of more than 180 characters, far wider than the label
    // will get.
    const std::string path = "/home/user/" + std::string(180, 'a') + ".zip";
    const std::string message = "Please select a backuped zip file to extract\r\n" + path;
    label->setText(message);
    EXPECT_EQ(label->getText(), message);
    EXPECT_EQ(label->handle()->sizeHint(), room);
    EXPECT_EQ(label->handle()->minimumSizeHint(), least);
    EXPECT_EQ(room.height(), label->handle()->fontMetrics().height()) << "one line";
    // At 300 px wide the shown text keeps the start and the end, puts U+2026 in the middle, loses
    // the line break and fits in 300 px.
    label->handle()->resize(300, room.height());
    const QString shown = QString::fromStdString(label->getShownText());
    EXPECT_TRUE(shown.startsWith("Please select")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("aaa.zip")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_FALSE(shown.contains('\n') || shown.contains('\r'));
    EXPECT_LE(label->handle()->fontMetrics().horizontalAdvance(shown), 300);
    // While the text is shortened, the tooltip holds the whole text; short text shows whole and
    // clears the tooltip.
    EXPECT_EQ(label->handle()->toolTip().toStdString(), message) << "the whole text on demand";
    label->setText("short");
    EXPECT_EQ(label->getShownText(), "short");
    EXPECT_TRUE(label->handle()->toolTip().isEmpty());
}

// Tab follows the controls as they nest, not the order they were made in,
// and goes round from the last to the first.
TEST_F(WidgetsTest, TabOrderFollowsTheNestingOfTheControls) {
    // Creation order and nesting differ: later is made before deepest, but deepest sits in inner,
    // which comes before later in area.
    auto* first = new Text(shell, SWT::SINGLE);
    auto* area = new Composite(shell, SWT::NONE);
    auto* last = new Button(shell, SWT::PUSH);
    auto* inner = new Composite(area, SWT::NONE);
    auto* later = new Button(area, SWT::PUSH);
    auto* deepest = new StyledText(inner, SWT::NONE);
    // A second shell, where box is made before outside and afterIt but its button is made last.
    auto* alone = new Shell(&display);
    auto* box = new Composite(alone, SWT::NONE);
    auto* outside = new Text(alone, SWT::SINGLE);
    auto* afterIt = new Button(alone, SWT::PUSH);
    auto* inside = new Button(box, SWT::PUSH);
    // The stops Tab goes through from `start` round to it again.
    auto round = [](Control* start) {
        std::vector<QWidget*> stops{start->handle()};
        // Walks the focus chain once round back to start, keeping only widgets that take Tab
        // focus, so the composites drop out.
        for (QWidget* w = start->handle()->nextInFocusChain(); w != start->handle(); w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
        return stops;
    };
    // Nesting order: first, then area's children (inner's deepest, then later), then last, with no
    // stop for any composite.
    EXPECT_EQ(round(first), (std::vector<QWidget*>{first->handle(), deepest->handle(), later->handle(),
                                                   last->handle()}));
    // inside comes before outside and afterIt because box, its parent, was made first.
    EXPECT_EQ(round(inside), (std::vector<QWidget*>{inside->handle(), outside->handle(), afterIt->handle()}));
}

TEST_F(WidgetsTest, ReadOnlyTextsTakeNoTypingAndTabMovesOn) {
    // READ_ONLY makes the multi-line text read-only, and Tab moves focus on instead of being
    // typed.
    auto* text = new Text(shell, SWT::MULTI | SWT::WRAP | SWT::READ_ONLY);
    auto* styled = new StyledText(shell, SWT::NONE);
    // A StyledText is editable until setEditable(false) is called.
    EXPECT_TRUE(styled->getEditable());
    styled->setEditable(false);
    EXPECT_FALSE(styled->getEditable());
    auto* plain = qobject_cast<QPlainTextEdit*>(text->handle());
    auto* rich = qobject_cast<QTextEdit*>(styled->handle());
    EXPECT_TRUE(plain->isReadOnly() && plain->tabChangesFocus());
    EXPECT_TRUE(rich->isReadOnly() && rich->tabChangesFocus());
    // After setEditable(false) the rich editor offers no context menu of its own.
    EXPECT_EQ(rich->contextMenuPolicy(), Qt::PreventContextMenu) << "no edit menu of its own";
    styled->setEditable(true);
    // Making it editable again restores typing and lets Tab go into the text.
    EXPECT_FALSE(rich->isReadOnly() || rich->tabChangesFocus());
}

}  // namespace
}  // namespace platform::toolkit
