/*
 * Shows one line of text that is shortened in the middle with an ellipsis to fit its width. The
 * inner widget keeps the raw text for the tool tip and a copy with line breaks turned into spaces
 * for drawing. The shortened text is worked out again on each paint and query, and the tool tip is
 * renewed on each text change and resize.
 */
#include "platform/toolkit/CLabel.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

namespace {

class ShortenedLine : public QWidget {
public:
    using QWidget::QWidget;

    void setLine(const QString& text) {
        text_ = text;
        line_ = text;
        // Listing "\r\n" first makes a two-character break become one space, not two.
        line_.replace(QRegularExpression("\\r\\n|\\r|\\n"), " ");
        refresh();
    }
    // This depends on the present width, so the same text may show whole at one size and shortened
    // at another.
    QString shown() const { return fontMetrics().elidedText(line_, Qt::ElideMiddle, contentsRect().width()); }
    // One line of the font, whatever the text.
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                              shown(), foregroundRole());
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // A new width can change whether the text is shortened, and so whether the tool tip is
        // needed.
        refresh();
    }

private:
    void refresh() {
        // The tool tip shows the raw text, breaks included, and only when something was cut.
        setToolTip(shown() == line_ ? QString() : text_);
        update();
    }

    QString text_, line_;
};

}  // namespace

CLabel::CLabel(Composite* parent, int style) : Control(parent, style) {
    auto* line = new ShortenedLine(parent->handle());
    // Ignored keeps the width set by the layout, whatever the text; the height stays one line.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setHandle(line);
}

void CLabel::setText(const std::string& text) {
    text_ = text;
    if (auto* line = dynamic_cast<ShortenedLine*>(handle())) line->setLine(QString::fromStdString(text));
}

std::string CLabel::getShownText() const {
    auto* line = dynamic_cast<ShortenedLine*>(handle());
    // Gives an empty string when the handle is not a ShortenedLine.
    return line ? line->shown().toStdString() : std::string();
}

}  // namespace platform::toolkit
