#include "pelmora/custom/LinkText.h"

#include <QString>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::custom {

using namespace platform::toolkit;

LinkText::LinkText(Composite* parent, int style, const std::string& text) : StyledText(parent, style) {
    // An address to read and press, never to type into or paste over.
    setEditable(false);
    setLink(text);
}

void LinkText::setLink(const std::string& text) {
    setText(text);
    setToolTipText("Navigate to " + text);
    pack();
    StyleRange range;
    range.start = 0;
    // Positions count the widget's characters, not the bytes of the text.
    range.length = static_cast<int>(QString::fromStdString(text).size());
    const Color background = getDisplay()->getSystemColor(SWT::COLOR_WIDGET_BACKGROUND);
    // Pure blue is barely readable on a dark theme: there the theme's own link colour.
    range.foreground = getDisplay()->getSystemColor(background.isDark() ? SWT::COLOR_LINK_FOREGROUND : SWT::COLOR_BLUE);
    range.background = background;
    setStyleRange(range);
    // Text on the page, not a field: no white box around it.
    setBackground(background);
    setCursor(getDisplay()->getSystemCursor(SWT::CURSOR_HAND));
}

}  // namespace pelmora::custom
