/*
 * Information page listing the records from config::getProducts. Each record is decrypted into a
 * name field, a features field and a clickable home link, followed by a separator.
 */
#include "pelmora/page/Products.h"

#include "kvo/Crypt.h"
#include "pelmora/config/Config.h"
#include "pelmora/page/InfoLayout.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::page {

using namespace platform::toolkit;

Products::Products() : PreferencePage("") {}

Control* Products::createContents(Composite* parent) {
    noDefaultAndApplyButton();
    Composite* grid = InfoLayout::createGrid(parent);
    for (const auto& record : config::getProducts()) {
        // Each record must hold at least three entries; at() throws std::out_of_range otherwise.
        InfoLayout::addField(grid, "Name:", kvo::Crypt::decrypt(record.at(0)));
        InfoLayout::addField(grid, "Features:", kvo::Crypt::decrypt(record.at(1)));
        InfoLayout::addLink(grid, "Home:", kvo::Crypt::decrypt(record.at(2)),
                            [this](Event& event) { onLinkClick(event); });
        auto* line = new Label(grid, SWT::SEPARATOR | SWT::HORIZONTAL);
        // A horizontal span of 2 stretches the separator across both columns; heightHint 15 adds
        // vertical space between records.
        GridData data(SWT::FILL, SWT::CENTER, true, false, 2);
        data.heightHint = 15;
        line->setLayoutData(data);
    }
    return grid;
}

void Products::onLinkClick(Event& event) {
    if (auto* link = dynamic_cast<custom::LinkText*>(event.widget)) config::openAddress(link->getText());
}

}  // namespace pelmora::page
