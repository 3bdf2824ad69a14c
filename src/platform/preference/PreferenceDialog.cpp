/*
 * Builds the dialog's shell on the first create or open, fills the tree from the manager and shows
 * pages on demand. showPage asks the current page whether it may be left, makes the next page and
 * its control on first show, and swaps which one the page area lays out. Pages talk back through
 * the container interface (updateMessage, updateButtons and getPreferenceStore), so close detaches
 * every created page before the shell goes. OK runs performOk on each created page and then saves
 * their stores; Cancel runs performCancel. Either one closes only when every page agrees. open
 * runs the event loop until the shell is disposed.
 */
#include "platform/preference/PreferenceDialog.h"

#include <QFontMetrics>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <iostream>

#include "platform/preference/JFaceResources.h"
#include "platform/preference/MessageDialog.h"
#include "platform/preference/PreferenceStore.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/ScrolledComposite.h"

namespace platform::preference {

using namespace platform::toolkit;

PreferenceDialog::PreferenceDialog(Shell* parentShell, PreferenceManager* manager)
    : parentShell_(parentShell), manager_(manager) {
    // Installs the listener error handler on the store class, which all stores share; each new
    // dialog sets it again.
    MessageDialog::reportStoreListenerErrors();
}

PreferenceDialog::~PreferenceDialog() {
    // The shell's listeners call back into this dialog: it goes with it.
    close();
}

int PreferenceDialog::getShellStyle() {
    // Application modal, resizable and maximizable, with a close box.
    return SWT::TITLE | SWT::CLOSE | SWT::BORDER | SWT::RESIZE | SWT::APPLICATION_MODAL | SWT::MAX;
}

void PreferenceDialog::configureShell(Shell* shell) {
    shell->setText(JFaceResources::getString("PreferenceDialog.title"));
    // The close box cancels: nothing is stored.
    shell->addListener(SWT::Close, [this](Event&) {
        setReturnCode(CANCEL);
        // Detaches the pages as close does, because the shell goes away without passing through
        // close.
        for (PreferencePage* page : createdPages()) page->setContainer(nullptr);
    });
}

void PreferenceDialog::create() {
    // Builds only once: open calls create every time, and later calls return here.
    if (shell_) return;
    // A child of the parent shell when there is one, else a top-level shell on the default
    // display.
    shell_ = parentShell_ ? new Shell(parentShell_, getShellStyle()) : new Shell(Display::getDefault(), getShellStyle());
    configureShell(shell_);
    shell_->setLayout(GridLayout(1, false));

    auto* body = new Composite(shell_, SWT::NONE);
    body->setLayout(GridLayout(2, false));
    body->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true));
    // The tree comes first in the two-column body and the page area second.
    createTree(body);

    auto* pageArea = new Composite(body, SWT::NONE);
    GridLayout areaLayout(1, false);
    areaLayout.marginWidth = areaLayout.marginHeight = 0;
    pageArea->setLayout(areaLayout);
    pageArea->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true));
    // One line whatever the message: a long one is shortened, never widens
    // the dialog or moves the page.
    messageLine_ = new CLabel(pageArea, SWT::LEFT);
    messageLine_->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    auto* line = new Label(pageArea, SWT::SEPARATOR | SWT::HORIZONTAL);
    line->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    auto* scroller = new ScrolledComposite(pageArea, SWT::V_SCROLL | SWT::H_SCROLL);
    scroller->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true));
    // Every page's control is a child of this composite, which scrolls as one.
    pageContainer_ = new Composite(scroller, SWT::NONE);
    GridLayout pagesLayout(1, false);
    pagesLayout.marginWidth = pagesLayout.marginHeight = 0;
    pageContainer_->setLayout(pagesLayout);
    scroller->setContent(pageContainer_);

    auto* bottom = new Label(shell_, SWT::SEPARATOR | SWT::HORIZONTAL);
    bottom->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    createButtonBar(shell_);

    // Shows the first node's page before sizing, so that page counts in the size hint.
    if (!treeNodes_.empty()) showPage(treeNodes_.front());
    shell_->layout();
    // At least the contents' own minimum: a window smaller than its minimum
    // is resized once mapped, and window managers then ignore an iconic
    // start. At most the screen's free area, less room for the window
    // manager's frame: the page scrolls when that is smaller than it asks.
    QWidget* window = shell_->handle();
    const int frame = QFontMetrics(window->font()).height();
    // With a 16-pixel font and 1920x1040 of free area, room is 1904x992.
    const QSize room = window->screen()->availableGeometry().size() - QSize(frame, 3 * frame);
    QSize needed = window->sizeHint().expandedTo(QSize(640, 480));
    // A page that scrolls down needs the scroll bar's width beside it.
    if (needed.height() > room.height()) needed.rwidth() += window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Clamps to the room, then raises to the minimum, which wins where the two clash: a hint of
    // 700x1100 with a 16-pixel scroll bar becomes 716x1100, then 716x992.
    needed = needed.boundedTo(room).expandedTo(window->minimumSizeHint());
    shell_->setSize(needed.width(), needed.height());
}

void PreferenceDialog::createTree(Composite* parent) {
    tree_ = new Tree(parent, SWT::SINGLE | SWT::BORDER);
    GridData data(SWT::FILL, SWT::FILL, false, true);
    // A fixed width hint, and the tree does not grab extra width, so the page area gets the extra
    // space when the dialog grows.
    data.widthHint = 150;
    tree_->setLayoutData(data);
    // Maps each added node to its tree item. A node's parent is found by scanning the sub-nodes of
    // the nodes already added, which works because getElements lists parents first; -1 makes a
    // top-level item.
    std::map<PreferenceNode*, int> items;
    for (PreferenceNode* node : manager_->getElements()) {
        int parentItem = -1;
        for (auto& [candidate, item] : items)
            for (PreferenceNode* child : candidate->getSubNodes())
                if (child == node) parentItem = item;
        items[node] = tree_->addItem(node->getLabelText(), node->getLabelImage(shell_->getDisplay()), parentItem);
        // treeNodes_ follows the add order, so its index matches the tree item index the selection
        // listener reads.
        treeNodes_.push_back(node);
    }
    tree_->addListener(SWT::Selection, [this](Event&) {
        int index = tree_->getSelectionIndex();
        // Ignores an index that is not a tree item, as when nothing is selected.
        if (index < 0 || index >= static_cast<int>(treeNodes_.size())) return;
        // A page that is not valid keeps the focus: select it again.
        if (!showPage(treeNodes_[static_cast<std::size_t>(index)])) {
            for (std::size_t i = 0; i < treeNodes_.size(); ++i)
                if (treeNodes_[i]->getPage() == currentPage_) tree_->select(static_cast<int>(i));
        }
    });
}

bool PreferenceDialog::showPage(PreferenceNode* node) {
    if (!node || !shell_) return false;
    // Reselecting the shown page does nothing and skips okToLeave.
    if (node->getPage() == currentPage_ && currentPage_) return true;
    // The current page can refuse to be left; the tree listener then restores the selection.
    if (currentPage_ && !currentPage_->okToLeave()) return false;
    // Throws when the node's page class is not registered.
    if (!node->getPage()) node->createPage();
    PreferencePage* page = node->getPage();
    if (!page->getControl()) {
        // The container is set before createControl, so the page can reach the store and the
        // message line while it builds its contents. Each page's control is built once and
        // afterwards only hidden and shown.
        page->setContainer(this);
        page->createControl(pageContainer_);
        page->getControl()->setLayoutData(GridData(SWT::FILL, SWT::FILL, true, true));
    }
    // The shown page takes the whole page area; hidden ones take no share.
    if (currentPage_) {
        currentPage_->setVisible(false);
        if (GridData* data = currentPage_->getControl()->getLayoutData()) data->exclude = true;
    }
    currentPage_ = page;
    if (GridData* data = page->getControl()->getLayoutData()) data->exclude = false;
    page->setVisible(true);
    for (std::size_t i = 0; i < treeNodes_.size(); ++i)
        if (treeNodes_[i] == node) tree_->select(static_cast<int>(i));
    pageContainer_->layout();
    // The message line and the OK button follow the new page.
    updateMessage();
    updateButtons();
    return true;
}

Composite* PreferenceDialog::createButtonBar(Composite* parent) {
    auto* bar = new Composite(parent, SWT::NONE);
    // Starts with no columns; each createButton adds one, and equal widths keep the buttons the
    // same size.
    GridLayout layout(0, true);
    // 7 horizontal dialog units at an average character width of 7 pixels give (49 + 2) / 4 = 12
    // pixels.
    layout.marginWidth = convertHorizontalDLUsToPixels(7);
    layout.marginHeight = convertVerticalDLUsToPixels(7);
    layout.horizontalSpacing = convertHorizontalDLUsToPixels(4);
    layout.verticalSpacing = convertVerticalDLUsToPixels(4);
    bar->setLayout(layout);
    bar->setLayoutData(GridData(SWT::END, SWT::CENTER, true, false));
    bar->setFont(parent->getFont());
    createButtonsForButtonBar(bar);
    return bar;
}

void PreferenceDialog::createButtonsForButtonBar(Composite* parent) {
    createButton(parent, OK_ID, JFaceResources::getString("ok"), true);
    createButton(parent, CANCEL_ID, JFaceResources::getString("cancel"), false);
}

Button* PreferenceDialog::createButton(Composite* parent, int id, const std::string& label, bool defaultButton) {
    // Widens the bar's grid by one column so the button lands beside the others.
    if (GridLayout* layout = parent->getLayout()) ++layout->numColumns;
    auto* button = new Button(parent, SWT::PUSH);
    button->setText(label);
    button->setFont(parent->getFont());
    button->setLayoutData(GridData(SWT::FILL, SWT::CENTER, false, false));
    button->addListener(SWT::Selection, [this, id](Event&) { buttonPressed(id); });
    // Only while the shell exists; the shell's default button is the one Enter presses.
    if (defaultButton && shell_) shell_->setDefaultButton(button);
    // A later button with the same id replaces the earlier one in this map.
    buttons_[id] = button;
    return button;
}

Button* PreferenceDialog::getButton(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void PreferenceDialog::buttonPressed(int buttonId) {
    // Other ids, such as HELP_ID, do nothing here.
    if (buttonId == OK_ID) okPressed();
    else if (buttonId == CANCEL_ID) cancelPressed();
}

void PreferenceDialog::okPressed() {
    for (PreferencePage* page : createdPages())
        if (!page->performOk()) return;
    // Saves only after every page has stored its values.
    handleSave();
    setReturnCode(OK);
    close();
}

void PreferenceDialog::cancelPressed() {
    for (PreferencePage* page : createdPages())
        if (!page->performCancel()) return;
    setReturnCode(CANCEL);
    close();
}

void PreferenceDialog::handleSave() {
    // Only pages that were shown, in tree order.
    for (PreferencePage* page : createdPages()) saveStoreOf(*page);
}

void PreferenceDialog::saveStoreOf(PreferencePage& page) {
    PreferenceStore* store = page.getPreferenceStore();
    // No store, or no unsaved values, means nothing is written.
    if (!store || !store->needsSaving()) return;
    try {
        store->save();
    } catch (const std::exception& e) {
        std::cerr << "Saving " << store->getFileName() << " failed: " << e.what() << std::endl;
        MessageDialog::openError(page.getShell(), JFaceResources::getString("PreferenceDialog.saveErrorTitle"),
                                 JFaceResources::format("PreferenceDialog.saveErrorMessage", {page.getTitle()}));
    }
}

bool PreferenceDialog::close() {
    // Does nothing once the shell is gone, so the destructor may call it after OK or Cancel has
    // closed the dialog.
    if (!shell_ || shell_->isDisposed()) return true;
    // Pages stop reporting to this dialog before its widgets are disposed.
    for (PreferencePage* page : createdPages()) page->setContainer(nullptr);
    shell_->dispose();
    return true;
}

int PreferenceDialog::open() {
    create();
    shell_->open();
    Display* display = shell_->getDisplay();
    // Returns once the shell is disposed, by close or by the close box.
    while (!shell_->isDisposed())
        if (!display->readAndDispatch()) display->sleep();
    return returnCode_;
}

std::vector<PreferencePage*> PreferenceDialog::createdPages() const {
    std::vector<PreferencePage*> pages;
    for (PreferenceNode* node : treeNodes_)
        if (node->getPage() && node->getPage()->getControl()) pages.push_back(node->getPage());
    return pages;
}

std::string PreferenceDialog::getMessageText() const { return messageLine_ ? messageLine_->getText() : std::string(); }

void PreferenceDialog::updateMessage() {
    if (!messageLine_ || !currentPage_) return;
    const PreferencePage& page = *currentPage_;
    const std::string error = page.getErrorMessage();
    // The error comes first, then the message, then the page title.
    messageLine_->setText(!error.empty()                ? error
                          : !page.getMessage().empty() ? page.getMessage()
                                                       : page.getTitle());
}

void PreferenceDialog::updateButtons() {
    bool valid = true;
    // OK is enabled only when every page built so far is valid; pages never shown are not counted.
    for (PreferencePage* page : createdPages()) valid = valid && page->isValid();
    if (Button* ok = getButton(OK_ID)) ok->setEnabled(valid);
}

int PreferenceDialog::convertHorizontalDLUsToPixels(int dlus) const {
    QFontMetrics metrics(shell_ ? shell_->getFont() : QFont());
    const int averageWidth = metrics.averageCharWidth();
    // A quarter of the average character width per unit, rounded to the nearest pixel.
    return (averageWidth * dlus + 2) / 4;
}

int PreferenceDialog::convertVerticalDLUsToPixels(int dlus) const {
    QFontMetrics metrics(shell_ ? shell_->getFont() : QFont());
    // An eighth of the line height per unit: a 16-pixel line and 7 units give (112 + 4) / 8 = 14.
    return (metrics.height() * dlus + 4) / 8;
}

}  // namespace platform::preference
