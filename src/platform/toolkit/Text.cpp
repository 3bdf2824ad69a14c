/*
 * Builds a Qt-backed text control whose native widget depends on the style bits: a QPlainTextEdit
 * for MULTI, otherwise a QLineEdit. Each accessor uses qobject_cast to find out which of the two
 * the handle is and acts on that one, so a call on a control with neither handle does nothing or
 * returns empty. Text changes in either widget reach listeners as Modify, and Return in a one-line
 * text as DefaultSelection. widthForCharacters repeats the line edit's own size-hint arithmetic so
 * that the result matches what the widget would ask for.
 */
#include "platform/toolkit/Text.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "platform/toolkit/Composite.h"
#include "platform/toolkit/PasteGuard.h"

namespace platform::toolkit {

Text::Text(Composite* parent, int style) : Control(parent, style) {
    if (style & SWT::MULTI) {
        auto* edit = new PasteGuard<QPlainTextEdit>(parent->handle());
        // WRAP wraps at the widget's width, and without it lines run on unwrapped; scroll bars
        // stay off unless their style bit asks for them.
        edit->setLineWrapMode(style & SWT::WRAP ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        if (!(style & SWT::V_SCROLL)) edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (!(style & SWT::H_SCROLL)) edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (!(style & SWT::BORDER)) edit->setFrameShape(QFrame::NoFrame);
        edit->setReadOnly(style & SWT::READ_ONLY);
        // Tab types a tab only where typing goes in; elsewhere it moves on.
        edit->setTabChangesFocus(style & SWT::READ_ONLY);
        QObject::connect(edit, &QPlainTextEdit::textChanged, [this] { notifyListeners(SWT::Modify); });
        setHandle(edit);
        watch(edit->viewport());
    } else {
        auto* edit = new QLineEdit(parent->handle());
        edit->setFrame(style & SWT::BORDER);
        if (style & SWT::PASSWORD) edit->setEchoMode(QLineEdit::Password);
        edit->setReadOnly(style & SWT::READ_ONLY);
        QObject::connect(edit, &QLineEdit::textChanged, [this] { notifyListeners(SWT::Modify); });
        // Only the one-line text sends DefaultSelection, because in the multi-line text Return
        // inserts a line break.
        QObject::connect(edit, &QLineEdit::returnPressed, [this] { notifyListeners(SWT::DefaultSelection); });
        setHandle(edit);
    }
}

void Text::setText(const std::string& text) {
    QString q = QString::fromStdString(text);
    // The same text goes to whichever widget the handle is; the multi-line one takes it as plain
    // text, with no markup interpreted.
    if (auto* line = qobject_cast<QLineEdit*>(handle())) line->setText(q);
    else if (auto* multi = qobject_cast<QPlainTextEdit*>(handle())) multi->setPlainText(q);
}

std::string Text::getText() const {
    if (auto* line = qobject_cast<QLineEdit*>(handle())) return line->text().toStdString();
    if (auto* multi = qobject_cast<QPlainTextEdit*>(handle())) return multi->toPlainText().toStdString();
    return {};
}

// Gives 0 when there is no native widget yet.
int Text::widthForCharacters(int count) const {
    QWidget* widget = handle();
    if (!widget) return 0;
    const QFontMetrics metrics(widget->font());
    // Numbers are the usual short contents: their digits must fit whole.
    const int character = std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    int width = count * character;
    auto* line = qobject_cast<QLineEdit*>(widget);
    // The multi-line editor is a QFrame, so its frame is added once on each side, and its margins
    // are not added.
    if (!line) return width + 2 * static_cast<QFrame*>(widget)->frameWidth();
    // As the line edit sizes itself: its fixed inner margin of 2 on each
    // side (with room for the cursor), its margins, then the style's frame.
    const QMargins text = line->textMargins(), contents = line->contentsMargins();
    // For count 5 at 7 pixels with zero margins, 35 grows to 39 here, and the style then adds its
    // frame.
    width += 2 * 2 + text.left() + text.right() + contents.left() + contents.right();
    QStyleOptionFrame option;
    option.initFrom(line);
    // A frameless line edit gets a zero line width, so the style adds no frame for it.
    option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    return line->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, line->sizeHint().height()), line).width();
}

void Text::setTextLimit(int limit) {
    // A limit of zero or less resets to LIMIT; a multi-line text only stores the value, because
    // only QLineEdit takes a maximum length.
    limit_ = limit > 0 ? limit : LIMIT;
    if (auto* line = qobject_cast<QLineEdit*>(handle())) line->setMaxLength(limit_);
}

}  // namespace platform::toolkit
