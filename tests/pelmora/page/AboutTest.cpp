#include "pelmora/page/About.h"

#include "kvo/Crypt.h"
#include "pelmora/page/InfoPagesHelpers.h"
#include "pelmora/page/PageFixture.h"
#include "pelmora/window/MainWindow.h"

namespace pagetest {
namespace {

using pelmora::page::About;
using platform::preference::PreferenceDialog;

class AboutTest : public PageTest {
protected:
    AboutTest() {
        pelmora::config::openWith = [this](const std::string& address) { opened.push_back(address); };
    }
    ~AboutTest() override { pelmora::config::openWith = savedOpen; }
    void open() {
        addNode("About");
        dialog.create();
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
    auto rows = describe(grid);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0], "label Name:");
    EXPECT_EQ(rows[1], "field " + pelmora::window::MainWindow::title()) << "the name is the window's title";
    EXPECT_EQ(rows[2], "label Version:");
    EXPECT_EQ(rows[3], "field v1.0");
    EXPECT_EQ(rows[4], "label Update");
    EXPECT_EQ(rows[5].substr(0, 6), "field ");
    EXPECT_EQ(rows[5].size(), 6u + 12u);
    EXPECT_EQ(rows[6], "label Home:");
    EXPECT_EQ(rows[7], "link " + pelmora::config::getHomePageAddress());
    EXPECT_EQ(rows[8], "label Support:");
    EXPECT_EQ(rows[9].size(), 6u + 30u);
    ASSERT_EQ(rows[10].substr(0, 5), "text ");
    EXPECT_EQ(rows[10].size(), 5u + 1129u);
    EXPECT_EQ(grid->getLayout()->numColumns, 2);
    EXPECT_FALSE(grid->getLayout()->makeColumnsEqualWidth);
    auto* description = grid->getChildren()[10];
    EXPECT_EQ(description->getStyle() & (platform::toolkit::SWT::MULTI | platform::toolkit::SWT::WRAP |
                                         platform::toolkit::SWT::BORDER),
              platform::toolkit::SWT::MULTI | platform::toolkit::SWT::WRAP | platform::toolkit::SWT::BORDER);
    EXPECT_EQ(description->getLayoutData()->horizontalSpan, 2);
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
    pressMouse(links[0], Qt::RightButton);
    pressMouse(links[0], Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{pelmora::config::getHomePageAddress(),
                                                pelmora::config::getHomePageAddress()}));
}

TEST_F(AboutTest, TypedTextIsShownButNeverStored) {
    open();
    auto* field = dynamic_cast<platform::toolkit::Text*>(grid->getChildren()[3]);
    ASSERT_NE(field, nullptr);
    field->setText("typed");
    press(PreferenceDialog::OK_ID);
    EXPECT_FALSE(store().needsSaving());
    EXPECT_TRUE(store().preferenceNames().empty());
}

}  // namespace
}  // namespace pagetest
