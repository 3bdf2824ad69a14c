#include "platform/toolkit/GridLayout.h"

#include <QGridLayout>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

namespace {

Qt::Alignment alignmentOf(int horizontal, int vertical) {
    Qt::Alignment a;
    if (horizontal == SWT::BEGINNING) a |= Qt::AlignLeft;
    if (horizontal == SWT::CENTER) a |= Qt::AlignHCenter;
    if (horizontal == SWT::END) a |= Qt::AlignRight;
    if (vertical == SWT::BEGINNING) a |= Qt::AlignTop;
    if (vertical == SWT::CENTER) a |= Qt::AlignVCenter;
    if (vertical == SWT::END) a |= Qt::AlignBottom;
    return a;
}

// Cells taken so far, grown a row at a time.
class Occupancy {
public:
    explicit Occupancy(int columns) : columns_(columns) {}
    bool freeAt(int row, int col, int span) {
        grow(row);
        for (int c = col; c < col + span; ++c)
            if (c >= columns_ || cells_[row][c]) return false;
        return true;
    }
    void take(int row, int col, int hSpan, int vSpan) {
        for (int r = row; r < row + vSpan; ++r) {
            grow(r);
            for (int c = col; c < col + hSpan; ++c) cells_[r][c] = true;
        }
    }

private:
    void grow(int row) {
        while (static_cast<int>(cells_.size()) <= row) cells_.emplace_back(columns_, false);
    }
    int columns_;
    std::vector<std::vector<bool>> cells_;
};

}  // namespace

void GridLayout::apply(Composite& composite) const {
    QWidget* widget = composite.handle();
    if (!widget) return;
    delete widget->layout();  // the children stay; only their placement goes
    auto* grid = new QGridLayout(widget);
    grid->setContentsMargins(marginLeft + marginWidth, marginTop + marginHeight,
                             marginRight + marginWidth, marginBottom + marginHeight);
    grid->setHorizontalSpacing(horizontalSpacing);
    grid->setVerticalSpacing(verticalSpacing);

    const int columns = std::max(1, numColumns);
    Occupancy cells(columns);
    int row = 0, col = 0, lastRow = 0;
    bool grabbedRow = false;
    for (Control* child : composite.getChildren()) {
        QWidget* w = child->handle();
        if (!w) continue;
        GridData data = child->getLayoutData() ? *child->getLayoutData() : GridData();
        if (data.exclude) continue;
        int hSpan = std::clamp(data.horizontalSpan, 1, columns);
        int vSpan = std::max(1, data.verticalSpan);
        while (!cells.freeAt(row, col, hSpan)) {
            if (++col + hSpan > columns) { col = 0; ++row; }
        }
        cells.take(row, col, hSpan, vSpan);
        if (data.widthHint != SWT::DEFAULT) w->setMinimumWidth(data.widthHint);
        if (data.heightHint != SWT::DEFAULT) w->setMinimumHeight(data.heightHint);
        if (data.horizontalAlignment == SWT::FILL && data.grabExcessHorizontalSpace) {
            auto policy = w->sizePolicy();
            policy.setHorizontalPolicy(QSizePolicy::Expanding);
            w->setSizePolicy(policy);
        }
        grid->addWidget(w, row, col, vSpan, hSpan, alignmentOf(data.horizontalAlignment, data.verticalAlignment));
        // A spanning child grows its first column, so buttons beside it keep their size.
        if (data.grabExcessHorizontalSpace) grid->setColumnStretch(col, 1);
        if (data.grabExcessVerticalSpace) {
            grid->setRowStretch(row, 1);
            grabbedRow = true;
        }
        lastRow = std::max(lastRow, row + vSpan - 1);
        col += hSpan;
    }
    // Space nobody takes stays below the rows, as the grid leaves it.
    if (!grabbedRow) grid->setRowStretch(lastRow + 1, 1);
    if (makeColumnsEqualWidth)
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

}  // namespace platform::toolkit
