/*
 * Declares the folder list editor, a field editor whose framework calls doFillIntoGrid to build
 * the controls, and doLoad, doLoadDefault and doStore to move the value between the list and the
 * store. createList and parseString are static, so the stored form can be written and read without
 * an editor. getNewInputObject is virtual, so a subclass can supply folders in another way; the
 * New button goes through it.
 */
#pragma once
// A list of folders with "New...", "Remove", "Up" and "Down". Stored as one
// text in which every folder is followed by ";"; read back by splitting at
// ";", CR and LF.
#include <optional>
#include <string>
#include <vector>

#include "platform/preference/FieldEditor.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/List.h"

namespace platform::preference {

class PathEditor : public FieldEditor {
public:
    PathEditor(const std::string& name, const std::string& labelText, const std::string& dirChooserLabelText,
               platform::toolkit::Composite* parent);

    static std::string createList(const std::vector<std::string>& items);
    static std::vector<std::string> parseString(const std::string& stringList);

    platform::toolkit::List* getListControl() const { return list_; }
    platform::toolkit::Button* getAddButton() const { return addButton_; }
    platform::toolkit::Button* getRemoveButton() const { return removeButton_; }
    platform::toolkit::Button* getUpButton() const { return upButton_; }
    platform::toolkit::Button* getDownButton() const { return downButton_; }

    // The list and the button box share one row; the label takes a row of its own above them.
    int getNumberOfControls() const override { return 2; }
    void adjustForNumColumns(int numColumns) override;
    void setFocus() override;
    void setEnabled(bool enabled, platform::toolkit::Composite* parent) override;

protected:
    // The folder to add, from the folder chooser; nothing when cancelled.
    virtual std::optional<std::string> getNewInputObject();
    void doFillIntoGrid(platform::toolkit::Composite* parent, int numColumns) override;
    void doLoad() override;
    void doLoadDefault() override;
    void doStore() override;

private:
    platform::toolkit::Button* makeButton(platform::toolkit::Composite* box, const std::string& key,
                                          void (PathEditor::*action)());
    void addPressed();
    void removePressed();
    void upPressed();
    void downPressed();
    void swap(bool up);
    void selectionChanged();

    // The message shown in the folder chooser.
    std::string dirChooserLabelText_;
    // The folder last chosen, where the next chooser starts; empty until one is chosen.
    std::string lastPath_;
    // Null until doFillIntoGrid runs; the handlers and load steps test it before touching the
    // widgets.
    platform::toolkit::List* list_ = nullptr;
    platform::toolkit::Composite* buttonBox_ = nullptr;
    platform::toolkit::Button* addButton_ = nullptr;
    platform::toolkit::Button* removeButton_ = nullptr;
    platform::toolkit::Button* upButton_ = nullptr;
    platform::toolkit::Button* downButton_ = nullptr;
};

}  // namespace platform::preference
