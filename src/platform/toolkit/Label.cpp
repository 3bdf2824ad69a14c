/*
 * Builds either a sunken line (SEPARATOR, vertical when VERTICAL is set, else horizontal) or a
 * QLabel. setText keeps the raw text and shows it with its mnemonic marks removed.
 */
#include "platform/toolkit/Label.h"

#include <QFrame>
#include <QLabel>

#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

Label::Label(Composite* parent, int style) : Control(parent, style) {
    if (style & SWT::SEPARATOR) {
        auto* line = new QFrame(parent->handle());
        line->setFrameShape(style & SWT::VERTICAL ? QFrame::VLine : QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        setHandle(line);
    } else {
        setHandle(new QLabel(parent->handle()));
    }
}

void Label::setText(const std::string& text) {
    text_ = text;
    // A separator's handle is no QLabel, so its text is only stored.
    if (auto* label = qobject_cast<QLabel*>(handle())) label->setText(QString::fromStdString(withoutMnemonic(text)));
}

std::string Label::withoutMnemonic(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "&x" drops the '&' and keeps x, and a trailing '&' is dropped: "a&&b&c&" becomes "a&bc".
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        shown += text[i];
    }
    return shown;
}

}  // namespace platform::toolkit
