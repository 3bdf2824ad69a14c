#include "platform/toolkit/ScrolledComposite.h"

#include <QScrollArea>

namespace platform::toolkit {

namespace {

// Asks for the room its content asks for, not a scroll area's usual fixed
// bound; its minimum stays that of a scroll area.
class ScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return content->sizeHint().expandedTo(content->minimumSizeHint()) + QSize(frame, frame);
    }
};

QScrollArea* makeArea(Composite* parent, int style) {
    auto* area = new ScrollArea(parent->handle());
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // Tab goes to the controls inside, never to the area itself.
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(style & SWT::H_SCROLL ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(style & SWT::V_SCROLL ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return area;
}

}  // namespace

ScrolledComposite::ScrolledComposite(Composite* parent, int style) : Composite(parent, style, makeArea(parent, style)) {}

void ScrolledComposite::setContent(Control* content) {
    content_ = content;
    auto* area = qobject_cast<QScrollArea*>(handle());
    if (area && content && content->handle()) area->setWidget(content->handle());
}

}  // namespace platform::toolkit
