/*
 * Builders for the information pages: a grid of two columns of unequal width, into which each call
 * appends one row. Each row is a left-aligned label in the first column and a value field or link
 * in the second, and rows appear in call order.
 */
#include "pelmora/page/InfoLayout.h"

#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::page::InfoLayout {

using namespace platform::toolkit;

Composite* createGrid(Composite* parent) {
    auto* grid = new Composite(parent, SWT::NONE);
    grid->setLayout(GridLayout(2, false));
    return grid;
}

namespace {
void addLabel(Composite* grid, const std::string& text) {
    auto* label = new Label(grid, SWT::LEFT);
    label->setText(text);
}
}  // namespace

Text* addField(Composite* grid, const std::string& label, const std::string& value) {
    addLabel(grid, label);
    auto* field = new Text(grid, SWT::SINGLE | SWT::BORDER);
    field->setText(value);
    // The value cell takes the spare width, so long texts get the whole second column.
    field->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    return field;
}

custom::LinkText* addLink(Composite* grid, const std::string& label, const std::string& address,
                          Listener onMouseDown) {
    addLabel(grid, label);
    auto* link = new custom::LinkText(grid, SWT::NONE, address);
    link->addListener(SWT::MouseDown, std::move(onMouseDown));
    return link;
}

}  // namespace pelmora::page::InfoLayout
