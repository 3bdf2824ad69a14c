/*
 * Tests the About page opened as a node of the preference dialog. It checks the order and text of
 * the page's rows in a two-column grid, the wrapped description spanning both columns, and the
 * absence of Defaults and Apply buttons. It also checks the link that opens the home page and that
 * typed text never reaches the store. The fixture swaps the global openWith hook for one that
 * records addresses, so no browser starts, and restores it in the destructor. PageTest supplies
 * the dialog, the store and helpers such as describe and linksOf.
 */
#include "pelmora/page/About.h"

#include "pelmora/page/InfoPagesHelpers.h"
#include "pelmora/page/PageFixture.h"
#include "pelmora/window/MainWindow.h"

namespace pagetest {
namespace {

using pelmora::page::About;
using platform::preference::PreferenceDialog;

// MainWindow::title must return exactly this text.
const std::string productName = "Pelmora 1.0 - mail backup of your files";
const std::string homePage = "https://www.quenlow.com/products/pelmora.html";
// Its exact length is asserted below, so any change to the wording must update that count.
const std::string description =
    "Pelmora keeps copies of the folders you choose in your own mailbox. It scans each source folder, "
    "packs its files into a ZIP archive and mails every archive as an attachment through the SMTP "
    "service of your Gmail account, so your backups live wherever your mail lives and can be reached "
    "from any computer. An archive larger than the mail service accepts is split into volumes, and a "
    "single file too large for one mail is cut into pieces that Pelmora joins again on restore. In "
    "differential mode only the files changed since the folder was last mailed are packed, so daily "
    "backups stay small and very quick to send. Include and exclude filters choose which paths are "
    "taken. Backups start from the Backup Now button, from the menu of the notification-area icon, or "
    "every day at the hour you set; Pelmora can start with your desktop session and wait quietly beside "
    "the clock. To restore, pick an archive you saved from a mail on the Restore page and a folder to "
    "extract it into. Your mail password is kept protected in the settings file. Use an app password of "
    "your account: the account's own password is refused by the mail service.";

class AboutTest : public PageTest {
protected:
    AboutTest() {
        // The hook captures this, so it must be replaced before the fixture is destroyed, which
        // the destructor does.
        pelmora::config::openWith = [this](const std::string& address) { opened.push_back(address); };
    }
    ~AboutTest() override { pelmora::config::openWith = savedOpen; }
    void open() {
        addNode("About");
        dialog.create();
        // After create, the current page is the node just added. The cast yields null if it is
        // some other page type.
        page = dynamic_cast<About*>(dialog.getCurrentPage());
        ASSERT_NE(page, nullptr);
        grid = gridOf(page);
        ASSERT_NE(grid, nullptr);
    }

    decltype(pelmora::config::openWith) savedOpen = pelmora::config::openWith;
    std::vector<std::string> opened;
    About* page = nullptr;
    platform::toolkit::Composite* grid = nullptr;
};

TEST_F(AboutTest, RowsInOrderWithTheirTexts) {
    open();
    // describe lists each grid child by kind and text, so this fixes the order as well as the
    // wording. The eleven entries are five label and value pairs followed by the description.
    const std::vector<std::string> expected = {
        "label Name:",     "field " + productName,
        "label Version:",  "field v1.0",
        "label Update",    "field Dec 14, 2026",
        "label Home:",     "link " + homePage,
        "label Support:",  "field support@quenlow.com (any time)",
        "text " + description,
    };
    EXPECT_EQ(describe(grid), expected);
    EXPECT_EQ(description.size(), 1129u);
    EXPECT_EQ(pelmora::window::MainWindow::title(), productName) << "the name is the window's title";
    EXPECT_EQ(grid->getLayout()->numColumns, 2);
    EXPECT_FALSE(grid->getLayout()->makeColumnsEqualWidth);
    // Index 10 is the last child, the description box.
    auto* box = grid->getChildren()[10];
    EXPECT_EQ(box->getStyle() & (platform::toolkit::SWT::MULTI | platform::toolkit::SWT::WRAP |
                                         platform::toolkit::SWT::BORDER),
              platform::toolkit::SWT::MULTI | platform::toolkit::SWT::WRAP | platform::toolkit::SWT::BORDER);
    EXPECT_EQ(box->getLayoutData()->horizontalSpan, 2);
}

TEST_F(AboutTest, NoDefaultsOrApplyAndTheTitleFromTheNode) {
    open();
    EXPECT_EQ(page->getTitle(), "About");
    EXPECT_EQ(page->getDefaultsButton(), nullptr);
    EXPECT_EQ(page->getApplyButton(), nullptr);
}

TEST_F(AboutTest, AnyMouseButtonOnTheLinkOpensTheHomePage) {
    open();
    auto links = linksOf(grid);
    ASSERT_EQ(links.size(), 1u);
    // A right click opens the page just as a left click does, and each press is recorded.
    pressMouse(links[0], Qt::RightButton);
    pressMouse(links[0], Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{homePage, homePage}));
}

TEST_F(AboutTest, TypedTextIsShownButNeverStored) {
    open();
    // Index 3 is the version field, the second value in the grid.
    auto* field = dynamic_cast<platform::toolkit::Text*>(grid->getChildren()[3]);
    ASSERT_NE(field, nullptr);
    field->setText("typed");
    press(PreferenceDialog::OK_ID);
    // Pressing OK after typing leaves the store untouched: nothing needs saving and no preference
    // name exists.
    EXPECT_FALSE(store().needsSaving());
    EXPECT_TRUE(store().preferenceNames().empty());
}

}  // namespace
}  // namespace pagetest
