/*
 * Edits a list of folders. doFillIntoGrid builds a label, a list and a column of four buttons.
 * Each button handler changes the list and ends in selectionChanged, which keeps Remove, Up and
 * Down enabled only where they apply. doLoad and doLoadDefault fill the list by splitting the
 * stored text, and doStore joins the items back. The widget pointers stay null until
 * doFillIntoGrid runs, so the handlers and load steps test list_ first.
 */
#include "platform/preference/PathEditor.h"

#include <filesystem>

#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/DirectoryDialog.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::preference {

using namespace platform::toolkit;

PathEditor::PathEditor(const std::string& name, const std::string& labelText, const std::string& dirChooserLabelText,
                       Composite* parent)
    : FieldEditor(name, labelText), dirChooserLabelText_(dirChooserLabelText) {
    createControl(parent);
}

// Appends ';' after every item, the last one too: {"a", "b"} gives "a;b;", and an empty list gives
// empty text.
std::string PathEditor::createList(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += item + ";";
    return text;
}

std::vector<std::string> PathEditor::parseString(const std::string& stringList) {
    std::vector<std::string> items;
    std::string current;
    // Splits at ';', CR and LF and drops empty pieces, so "a;;b\r\n" and "a;b;" both give {"a",
    // "b"}.
    for (char c : stringList) {
        if (c == ';' || c == '\r' || c == '\n') {
            if (!current.empty()) items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Keeps a last item that has no separator after it.
    if (!current.empty()) items.push_back(current);
    return items;
}

void PathEditor::doFillIntoGrid(Composite* parent, int numColumns) {
    Label* label = getLabelControl(parent);
    label->setLayoutData(GridData(SWT::BEGINNING, SWT::CENTER, false, false, numColumns));

    list_ = new List(parent, SWT::SINGLE | SWT::BORDER | SWT::V_SCROLL);
    // The list takes every column but the last, which holds the button box; adjustForNumColumns
    // keeps these spans in step.
    list_->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true, numColumns - 1));
    list_->addListener(SWT::Selection, bound([this](Event&) { selectionChanged(); }));

    buttonBox_ = new Composite(parent, SWT::NONE);
    GridLayout boxLayout(1, false);
    boxLayout.marginWidth = boxLayout.marginHeight = 0;
    buttonBox_->setLayout(boxLayout);
    buttonBox_->setLayoutData(GridData(SWT::FILL, SWT::BEGINNING, false, false));
    addButton_ = makeButton(buttonBox_, "ListEditor.add", &PathEditor::addPressed);
    removeButton_ = makeButton(buttonBox_, "ListEditor.remove", &PathEditor::removePressed);
    upButton_ = makeButton(buttonBox_, "ListEditor.up", &PathEditor::upPressed);
    downButton_ = makeButton(buttonBox_, "ListEditor.down", &PathEditor::downPressed);
    // Sets the starting button states: with nothing selected, Remove, Up and Down are off and only
    // New stays on.
    selectionChanged();
}

Button* PathEditor::makeButton(Composite* box, const std::string& key, void (PathEditor::*action)()) {
    auto* button = new Button(box, SWT::PUSH);
    button->setText(JFaceResources::getString(key));
    button->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    // Calls the given member function on this editor when the button is selected.
    button->addListener(SWT::Selection, bound([this, action](Event&) { (this->*action)(); }));
    return button;
}

void PathEditor::adjustForNumColumns(int numColumns) {
    // Repeats the spans doFillIntoGrid set, for a new column count: the label spans all columns
    // and the list all but one.
    if (Label* label = getLabelControl(); label && label->getLayoutData()) label->getLayoutData()->horizontalSpan = numColumns;
    if (list_ && list_->getLayoutData()) list_->getLayoutData()->horizontalSpan = numColumns - 1;
}

std::optional<std::string> PathEditor::getNewInputObject() {
    DirectoryDialog dialog(list_ ? list_->getShell() : nullptr);
    dialog.setMessage(dirChooserLabelText_);
    std::error_code ec;
    // Opens the chooser at the last folder picked, but only while it still is a directory; the
    // error_code form keeps is_directory from throwing.
    if (!lastPath_.empty() && std::filesystem::is_directory(lastPath_, ec)) dialog.setFilterPath(lastPath_);
    auto chosen = dialog.open();
    if (!chosen) return std::nullopt;
    // A cancelled or blank choice adds nothing and leaves lastPath_ as it was.
    std::string folder = PreferenceStore::trim(*chosen);
    if (folder.empty()) return std::nullopt;
    lastPath_ = folder;
    return folder;
}

void PathEditor::addPressed() {
    // Marks the field as edited before the chooser opens, so this holds even when the chooser is
    // cancelled.
    setPresentsDefaultValue(false);
    auto input = getNewInputObject();
    if (!input || !list_) return;
    const int index = list_->getSelectionIndex();
    // Inserts after the selection, else at the end: with three items and item 1 selected the
    // folder goes to index 2; with none selected it goes to index 3.
    const int at = index >= 0 ? index + 1 : list_->getItemCount();
    list_->add(*input, at);
    list_->select(at);
    selectionChanged();
}

void PathEditor::removePressed() {
    setPresentsDefaultValue(false);
    const int index = list_ ? list_->getSelectionIndex() : -1;
    if (index < 0) return;
    list_->remove(index);
    // Selects the item that moved into the gap, or else the new last one: removing index 2 of
    // three items leaves two and selects min(2, 1) = 1.
    if (list_->getItemCount() > 0) list_->select(std::min(index, list_->getItemCount() - 1));
    selectionChanged();
}

void PathEditor::upPressed() { swap(true); }

void PathEditor::downPressed() { swap(false); }

void PathEditor::swap(bool up) {
    setPresentsDefaultValue(false);
    const int index = list_ ? list_->getSelectionIndex() : -1;
    const int target = up ? index - 1 : index + 1;
    // Ignores moves past either end: Up on index 0 gives target -1, and Down on the last item
    // gives the item count.
    if (index < 0 || target < 0 || target >= list_->getItemCount()) return;
    std::vector<std::string> items = list_->getItems();
    std::swap(items[static_cast<std::size_t>(index)], items[static_cast<std::size_t>(target)]);
    // Rewrites the whole list with the pair swapped, then selects the moved folder at its new
    // place.
    list_->setItems(items);
    list_->select(target);
    selectionChanged();
}

void PathEditor::selectionChanged() {
    if (!list_) return;
    const int index = list_->getSelectionIndex();
    const int size = list_->getItemCount();
    removeButton_->setEnabled(index >= 0);
    // Up needs an item above the selection and Down one below it: index 0 of two items enables
    // Down only.
    upButton_->setEnabled(size > 1 && index > 0);
    downButton_->setEnabled(size > 1 && index >= 0 && index < size - 1);
}

void PathEditor::doLoad() {
    if (!list_) return;
    // Splits the stored text back into folders; doLoadDefault does the same with the default
    // value.
    list_->setItems(parseString(getPreferenceStore()->getString(getPreferenceName())));
    selectionChanged();
}

void PathEditor::doLoadDefault() {
    if (!list_) return;
    list_->setItems(parseString(getPreferenceStore()->getDefaultString(getPreferenceName())));
    selectionChanged();
}

void PathEditor::doStore() {
    // Joins the items with createList, so the stored text ends in ';' whenever the list is not
    // empty.
    if (list_) getPreferenceStore()->setValue(getPreferenceName(), createList(list_->getItems()));
}

void PathEditor::setFocus() {
    if (list_) list_->setFocus();
}

void PathEditor::setEnabled(bool enabled, Composite* parent) {
    FieldEditor::setEnabled(enabled, parent);
    for (Control* c : std::vector<Control*>{list_, addButton_, removeButton_, upButton_, downButton_})
        if (c) c->setEnabled(enabled);
    // Enabling turns on every button, so this switches Remove, Up and Down back off where the
    // selection does not allow them.
    if (enabled) selectionChanged();
}

}  // namespace platform::preference
