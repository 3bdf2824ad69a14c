/*
 * Wraps a plain-text QTextEdit, guarded against empty pastes, whose size hints follow its document
 * instead of the editor's fixed default. Scroll bars are always off, so the text's own size
 * decides the control's size. Every text change raises Modify. setStyleRange colours one range,
 * and ranges_ keeps only the latest one, emptied by setText. pack resizes the editor to its text
 * laid out without wrapping.
 */
#include "platform/toolkit/StyledText.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <cmath>

#include "platform/toolkit/Composite.h"
#include "platform/toolkit/PasteGuard.h"

namespace platform::toolkit {

namespace {
QColor qcolor(const Color& c) { return QColor(c.red, c.green, c.blue); }

// Asks the layout for the size of its text, as the control computes it,
// not for the editor's fixed default, which made a one-line link a box.
class TextArea : public PasteGuard<QTextEdit> {
public:
    using PasteGuard<QTextEdit>::PasteGuard;
    QSize sizeHint() const override {
        QTextDocument* doc = document();
        const int frame = 2 * frameWidth();
        // Without wrapping the width is the widest line plus the frame on both sides and 2 more:
        // an ideal width of 120.3 with a 1-pixel frame gives 121 + 2 + 2 = 125. With wrapping the
        // width is the editor's own hint, and the height comes from the document at its current
        // layout width.
        const int width = lineWrapMode() == NoWrap ? static_cast<int>(std::ceil(doc->idealWidth())) + frame + 2
                                                   : QTextEdit::sizeHint().width();
        return {width, static_cast<int>(std::ceil(doc->size().height())) + frame};
    }
    // Each side is the smaller of the text's hint and the editor's minimum, so a short text can
    // shrink below the editor's usual minimum.
    QSize minimumSizeHint() const override { return sizeHint().boundedTo(QTextEdit::minimumSizeHint()); }
};
}  // namespace

StyledText::StyledText(Composite* parent, int style) : Control(parent, style) {
    auto* edit = new TextArea(parent->handle());
    // Rich text that is pasted or dropped goes in as plain text.
    edit->setAcceptRichText(false);
    edit->setLineWrapMode(style & SWT::WRAP ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!(style & SWT::BORDER)) edit->setFrameShape(QFrame::NoFrame);
    // Like the native styled text: no edit menu of its own.
    edit->setContextMenuPolicy(Qt::PreventContextMenu);
    // setPlainText emits textChanged too, so setText also raises Modify, unlike List's silenced
    // changes.
    QObject::connect(edit, &QTextEdit::textChanged, [this] { notifyListeners(SWT::Modify); });
    setHandle(edit);
    watch(edit->viewport());
}

void StyledText::setText(const std::string& text) {
    // setPlainText drops the document's formats, so the stored range is dropped with them.
    ranges_.clear();
    if (auto* edit = qobject_cast<QTextEdit*>(handle())) edit->setPlainText(QString::fromStdString(text));
}

void StyledText::setEditable(bool editable) {
    auto* edit = qobject_cast<QTextEdit*>(handle());
    if (!edit) return;
    edit->setReadOnly(!editable);
    // Tab types a tab only where typing goes in; elsewhere it moves on.
    edit->setTabChangesFocus(!editable);
}

bool StyledText::getEditable() const {
    auto* edit = qobject_cast<QTextEdit*>(handle());
    return edit && !edit->isReadOnly();
}

std::string StyledText::getText() const {
    auto* edit = qobject_cast<QTextEdit*>(handle());
    return edit ? edit->toPlainText().toStdString() : std::string();
}

void StyledText::setStyleRange(const StyleRange& range) {
    // Only the newest range is stored, while formats set by earlier calls stay in the document
    // until setText.
    ranges_ = {range};
    auto* edit = qobject_cast<QTextEdit*>(handle());
    if (!edit) return;
    QTextCursor cursor(edit->document());
    cursor.setPosition(range.start);
    // The anchor stays at start, so start 4 and length 3 select characters 4, 5 and 6.
    cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
    // setCharFormat replaces the range's whole format, so only the colours set here survive on it.
    QTextCharFormat format;
    if (range.foreground) format.setForeground(qcolor(*range.foreground));
    if (range.background) format.setBackground(qcolor(*range.background));
    cursor.setCharFormat(format);
}

void StyledText::pack() {
    auto* edit = qobject_cast<QTextEdit*>(handle());
    if (!edit) return;
    QTextDocument* doc = edit->document();
    // A width of -1 lays the text out unwrapped, so idealWidth is the widest line; the sums below
    // match sizeHint's no-wrap case.
    doc->setTextWidth(-1);
    const int frame = 2 * edit->frameWidth();
    const int width = static_cast<int>(std::ceil(doc->idealWidth())) + frame + 2;
    const int height = static_cast<int>(std::ceil(doc->size().height())) + frame;
    // The minimum size keeps a layout from shrinking the editor below its text.
    edit->setMinimumSize(width, height);
    edit->resize(width, height);
}

}  // namespace platform::toolkit
