/*
 * A page builds its control inside the container's composite, with an optional row of Defaults and
 * Apply buttons under its contents. While a container is set, changes of title, message, error and
 * validity are passed to it, so the dialog's message line and OK button follow. The store is the
 * page's own when one is set, and the container's otherwise.
 */
#include "platform/preference/PreferencePage.h"

#include "platform/preference/JFaceResources.h"
#include "platform/preference/PreferenceDialog.h"
#include "platform/preference/PreferencePageContainer.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

PreferencePage::PreferencePage(std::string title) : title_(std::move(title)) {}

PreferencePage::~PreferencePage() = default;

void PreferencePage::createControl(Composite* parent) {
    control_ = new Composite(parent, SWT::NONE);
    GridLayout layout(1, false);
    layout.marginWidth = layout.marginHeight = 0;
    control_->setLayout(layout);
    Control* contents = createContents(control_);
    // The contents fill the page above the button row.
    if (contents) contents->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true));
    if (!createDefaultAndApplyButton_) return;

    auto* row = new Composite(control_, SWT::NONE);
    GridLayout rowLayout(0, false);
    rowLayout.marginWidth = rowLayout.marginHeight = 0;
    row->setLayout(rowLayout);
    row->setLayoutData(GridData(SWT::END, SWT::END, true, false));
    // Buttons from contributeButtons come first; the two columns added after them hold Defaults
    // and Apply.
    contributeButtons(row);
    row->getLayout()->numColumns += 2;
    defaultsButton_ = new Button(row, SWT::PUSH);
    defaultsButton_->setText(JFaceResources::getString("defaults"));
    // The listeners hold only a weak reference to alive_, so a click after the page has released
    // it does nothing.
    std::weak_ptr<int> alive = alive_;
    defaultsButton_->addListener(SWT::Selection, [this, alive](Event&) {
        if (alive.lock()) performDefaults();
    });
    applyButton_ = new Button(row, SWT::PUSH);
    applyButton_->setText(JFaceResources::getString("apply"));
    applyButton_->addListener(SWT::Selection, [this, alive](Event&) {
        if (alive.lock()) performApply();
    });
    // Apply starts enabled only when the page is valid.
    updateApplyButton();
}

Shell* PreferencePage::getShell() const { return control_ ? control_->getShell() : nullptr; }

void PreferencePage::setTitle(const std::string& title) {
    title_ = title;
    if (container_) container_->updateMessage();
}

void PreferencePage::setErrorMessage(const std::string& message) {
    errorMessage_ = message;
    if (container_) container_->updateMessage();
}

void PreferencePage::setMessage(const std::string& message) {
    message_ = message;
    if (container_) container_->updateMessage();
}

void PreferencePage::setValid(bool valid) {
    const bool changed = valid != valid_;
    valid_ = valid;
    // The container hears only of real changes in validity, while Apply is updated on every call.
    if (changed && container_) {
        container_->updateButtons();
        container_->updateMessage();
    }
    updateApplyButton();
}

PreferenceStore* PreferencePage::getPreferenceStore() const {
    if (store_) return store_;
    // Null when the page has neither its own store nor a container.
    return container_ ? container_->getPreferenceStore() : nullptr;
}

void PreferencePage::setVisible(bool visible) {
    if (control_) control_->setVisible(visible);
}

void PreferencePage::performDefaults() { updateApplyButton(); }

void PreferencePage::performApply() {
    performOk();
    // Apply stores the values and saves the store at once, without waiting for the dialog's OK.
    PreferenceDialog::saveStoreOf(*this);
}

void PreferencePage::updateApplyButton() {
    if (applyButton_) applyButton_->setEnabled(isValid());
}

}  // namespace platform::preference
