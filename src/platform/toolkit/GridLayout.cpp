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
    std::vector<bool> grabbingColumn(static_cast<std::size_t>(columns), false);
    std::vector<std::pair<int, int>> spanningGrabs;  // first column, span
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
        // A width hint is the control's own width unless it takes spare width.
        if (data.widthHint != SWT::DEFAULT) {
            if (data.grabExcessHorizontalSpace) w->setMinimumWidth(data.widthHint);
            else w->setFixedWidth(data.widthHint);
        }
        if (data.heightHint != SWT::DEFAULT) w->setMinimumHeight(data.heightHint);
        // Only controls that grab take spare space; others keep their size.
        auto policy = w->sizePolicy();
        if (data.horizontalAlignment == SWT::FILL && data.grabExcessHorizontalSpace)
            policy.setHorizontalPolicy(QSizePolicy::Expanding);
        else if (policy.horizontalPolicy() == QSizePolicy::Expanding)
            policy.setHorizontalPolicy(QSizePolicy::Preferred);
        if (data.verticalAlignment == SWT::FILL && data.grabExcessVerticalSpace)
            policy.setVerticalPolicy(QSizePolicy::Expanding);
        else if (policy.verticalPolicy() == QSizePolicy::Expanding)
            policy.setVerticalPolicy(QSizePolicy::Preferred);
        w->setSizePolicy(policy);
        grid->addWidget(w, row, col, vSpan, hSpan, alignmentOf(data.horizontalAlignment, data.verticalAlignment));
        if (data.grabExcessHorizontalSpace) {
            if (hSpan == 1) grabbingColumn[static_cast<std::size_t>(col)] = true;
            else spanningGrabs.emplace_back(col, hSpan);
        }
        if (data.grabExcessVerticalSpace) {
            grid->setRowStretch(row, 1);
            grabbedRow = true;
        }
        lastRow = std::max(lastRow, row + vSpan - 1);
        col += hSpan;
    }
    // A spanning child that grabs widens a column of its span only when none
    // of them grows already, and then its last one: spare width goes to the
    // fields, never to the label column before them.
    for (auto [first, span] : spanningGrabs) {
        bool grows = false;
        for (int c = first; c < first + span; ++c) grows = grows || grabbingColumn[static_cast<std::size_t>(c)];
        if (!grows) grabbingColumn[static_cast<std::size_t>(first + span - 1)] = true;
    }
    bool anyGrows = false;
    for (int c = 0; c < columns; ++c)
        if (grabbingColumn[static_cast<std::size_t>(c)]) {
            grid->setColumnStretch(c, 1);
            anyGrows = true;
        }
    // Likewise width nobody takes stays right of the columns: a short field
    // stands beside its label, not out in the page.
    if (!anyGrows && !makeColumnsEqualWidth) grid->setColumnStretch(columns, 1);
    // Space nobody takes stays below the rows, as the grid leaves it.
    if (!grabbedRow) grid->setRowStretch(lastRow + 1, 1);
    if (makeColumnsEqualWidth)
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

}  // namespace platform::toolkit
