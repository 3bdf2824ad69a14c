#include "pelmora/custom/LinkText.h"

#include <QString>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::custom {

using namespace platform::toolkit;

LinkText::LinkText(Composite* parent, int style, const std::string& text) : StyledText(parent, style) {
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
    range.foreground = getDisplay()->getSystemColor(SWT::COLOR_BLUE);
    range.background = getDisplay()->getSystemColor(SWT::COLOR_WIDGET_BACKGROUND);
    setStyleRange(range);
    setCursor(getDisplay()->getSystemCursor(SWT::CURSOR_HAND));
}

}  // namespace pelmora::custom
