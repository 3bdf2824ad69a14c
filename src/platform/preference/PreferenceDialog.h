#pragma once
// The preference dialog: the page tree on the left, the current page with
// its message line on the right, OK and Cancel below. OK stores every page
// that was shown and saves the store, as a page's Apply does for its own
// values; Cancel, the close box and Escape store nothing. A page larger than the room left for it scrolls, and the dialog
// opens within the screen's free area.
#include <map>
#include <string>
#include <vector>

#include "platform/preference/PreferenceManager.h"
#include "platform/preference/PreferencePageContainer.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/CLabel.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tree.h"

namespace platform::preference {

class PreferenceDialog : public PreferencePageContainer {
public:
    static constexpr int OK = 0, CANCEL = 1;                             // return codes
    static constexpr int OK_ID = 0, CANCEL_ID = 1, HELP_ID = 17;        // button ids

    PreferenceDialog(platform::toolkit::Shell* parentShell, PreferenceManager* manager);
    ~PreferenceDialog() override;

    // Makes the shell and its contents and shows the first node's page.
    void create();
    // Creates when needed, opens, and runs the event loop until closed.
    int open();
    bool close();
    int getReturnCode() const { return returnCode_; }

    platform::toolkit::Shell* getShell() const { return shell_; }
    platform::toolkit::Shell* getParentShell() const { return parentShell_; }
    platform::toolkit::Button* getButton(int id) const;
    PreferencePage* getCurrentPage() const { return currentPage_; }
    // The text of the message line: error message, else message, else title.
    std::string getMessageText() const;
    platform::toolkit::Tree* getTreeControl() const { return tree_; }
    bool showPage(PreferenceNode* node);

    // Saves the page's store when it holds unsaved values; a failure is
    // reported in an error dialog naming the page.
    static void saveStoreOf(PreferencePage& page);

    void setPreferenceStore(PreferenceStore* store) { store_ = store; }
    PreferenceStore* getPreferenceStore() override { return store_; }
    void updateButtons() override;
    void updateMessage() override;

protected:
    virtual void configureShell(platform::toolkit::Shell* shell);
    virtual int getShellStyle();
    virtual platform::toolkit::Composite* createButtonBar(platform::toolkit::Composite* parent);
    virtual void createButtonsForButtonBar(platform::toolkit::Composite* parent);
    // A push button in `parent` whose selection calls buttonPressed(id);
    // adds a column to the parent's grid.
    platform::toolkit::Button* createButton(platform::toolkit::Composite* parent, int id, const std::string& label,
                                            bool defaultButton);
    virtual void buttonPressed(int buttonId);
    virtual void okPressed();
    virtual void cancelPressed();
    virtual void handleSave();
    void setReturnCode(int code) { returnCode_ = code; }
    // Dialog units (of the dialog's font) in pixels.
    int convertHorizontalDLUsToPixels(int dlus) const;
    int convertVerticalDLUsToPixels(int dlus) const;

private:
    void createTree(platform::toolkit::Composite* parent);
    std::vector<PreferencePage*> createdPages() const;

    platform::toolkit::Shell* parentShell_;
    PreferenceManager* manager_;
    PreferenceStore* store_ = nullptr;
    platform::toolkit::Shell* shell_ = nullptr;
    platform::toolkit::Tree* tree_ = nullptr;
    platform::toolkit::CLabel* messageLine_ = nullptr;
    platform::toolkit::Composite* pageContainer_ = nullptr;
    std::vector<PreferenceNode*> treeNodes_;  // by tree item index
    std::map<int, platform::toolkit::Button*> buttons_;
    PreferencePage* currentPage_ = nullptr;
    int returnCode_ = OK;
};

}  // namespace platform::preference
