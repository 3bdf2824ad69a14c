/*
 * Checks the link widget: a styled text showing one address, a tooltip that names it, a single
 * blue style range over all its characters on the widget background, and a hand cursor. expectLink
 * gathers those checks, so each test supplies only the text and its length in characters. The
 * widget sits on a Qt text edit, which the last test inspects directly for its fill colour and
 * frame.
 */
#include "pelmora/custom/LinkText.h"

#include <gtest/gtest.h>

#include <QTextEdit>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace {

using pelmora::custom::LinkText;
using namespace platform::toolkit;

class LinkTextTest : public testing::Test {
protected:
    // length counts characters, so it differs from text.size() whenever the text holds multi-byte
    // UTF-8.
    void expectLink(LinkText* link, const std::string& text, int length) {
        EXPECT_EQ(link->getText(), text);
        EXPECT_EQ(link->getToolTipText(), "Navigate to " + text);
        ASSERT_EQ(link->getStyleRanges().size(), 1u);
        const StyleRange& range = link->getStyleRanges()[0];
        EXPECT_EQ(range.start, 0);
        EXPECT_EQ(range.length, length);
        EXPECT_EQ(range.foreground, display.getSystemColor(SWT::COLOR_BLUE));
        EXPECT_EQ(range.background, display.getSystemColor(SWT::COLOR_WIDGET_BACKGROUND));
        EXPECT_EQ(link->getCursor(), display.getSystemCursor(SWT::CURSOR_HAND));
    }

    Display display;
    Shell* shell = new Shell(&display);
};

TEST_F(LinkTextTest, LooksLikeALinkAndListensToNothing) {
    auto* link = new LinkText(shell, SWT::NONE, "https://www.quenlow.com/");
    expectLink(link, "https://www.quenlow.com/", 24);
    EXPECT_EQ(link->getStyle(), SWT::NONE);
    // The widget itself attaches no mouse-down or selection listener.
    EXPECT_FALSE(link->isListening(SWT::MouseDown));
    EXPECT_FALSE(link->isListening(SWT::Selection));
}

TEST_F(LinkTextTest, EmptyTextHasTheBareTooltip) {
    auto* link = new LinkText(shell, SWT::NONE, "");
    expectLink(link, "", 0);
    EXPECT_EQ(link->getToolTipText(), "Navigate to ");
}

TEST_F(LinkTextTest, ALongerLinkIsSizedAndStyledWholeAgain) {
    auto* link = new LinkText(shell, SWT::NONE, "short");
    const int shortWidth = link->getSize().x;
    link->setLink("https://www.quenlow.com/products/a-much-longer-address.html");
    expectLink(link, "https://www.quenlow.com/products/a-much-longer-address.html", 59);
    // setLink resizes the widget to fit the new text as well as replacing the text.
    EXPECT_GT(link->getSize().x, shortWidth);
    // Characters, not bytes, are styled.
    link->setLink("https://example.org/caf\xc3\xa9");
    // The two UTF-8 bytes near the end form one character, so this 25-byte address is styled over
    // 24 characters.
    expectLink(link, "https://example.org/caf\xc3\xa9", 24);
}

// The field behind the letters is the page's colour, not a text field's.
TEST_F(LinkTextTest, FillsWithTheWidgetBackground) {
    auto* link = new LinkText(shell, SWT::NONE, "https://www.quenlow.com/");
    const Color page = display.getSystemColor(SWT::COLOR_WIDGET_BACKGROUND);
    // The fill is read from the text edit's viewport palette, since the viewport is what paints
    // behind the letters.
    QWidget* surface = qobject_cast<QTextEdit*>(link->handle())->viewport();
    const QColor filled = surface->palette().color(surface->backgroundRole());
    EXPECT_EQ(Color({filled.red(), filled.green(), filled.blue()}), page);
    EXPECT_EQ(qobject_cast<QFrame*>(link->handle())->frameWidth(), 0) << "no frame";
}

}  // namespace
