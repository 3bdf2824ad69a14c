#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "LoopHelpers.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {
namespace {

class ShellTest : public testing::Test {
protected:
    Display display;
};

TEST_F(ShellTest, KeepsStyleTitleAndStartsHidden) {
    const int style = SWT::TITLE | SWT::CLOSE | SWT::MIN | SWT::BORDER | SWT::RESIZE | SWT::APPLICATION_MODAL;
    auto* shell = new Shell(&display, style);
    EXPECT_EQ(shell->getStyle(), style);
    shell->setText("Pelmora settings");
    EXPECT_EQ(shell->getText(), "Pelmora settings");
    EXPECT_EQ(shell->handle()->windowTitle().toStdString(), "Pelmora settings");
    EXPECT_FALSE(shell->getVisible());
    EXPECT_TRUE(shell->handle()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(shell->handle()->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(shell->handle()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(display.getShells(), std::vector<Shell*>{shell});
}

TEST_F(ShellTest, ShowIsSentBeforeTheWindowBecomesVisible) {
    auto* shell = new Shell(&display);
    std::vector<bool> visibleAtShow;
    shell->addListener(SWT::Show, [&](Event&) { visibleAtShow.push_back(shell->handle()->isVisible()); });
    shell->open();
    EXPECT_EQ(visibleAtShow, std::vector<bool>{false});
    EXPECT_TRUE(shell->getVisible());
    shell->setVisible(true);
    EXPECT_EQ(visibleAtShow.size(), 1u) << "no second Show while visible";
}

TEST_F(ShellTest, MinimizedAndHiddenInShowComesUpMinimized) {
    auto* shell = new Shell(&display);
    shell->addListener(SWT::Show, [&](Event&) {
        shell->setMinimized(true);
        shell->setVisible(false);  // not yet visible: does nothing
    });
    shell->open();
    EXPECT_TRUE(shell->getVisible());
    EXPECT_TRUE(shell->getMinimized());
    shell->setMinimized(false);
    EXPECT_FALSE(shell->getMinimized());
    shell->setVisible(false);
    EXPECT_FALSE(shell->getVisible());
}

TEST_F(ShellTest, HiddenParentIsNeverShownWhileItsChildIs) {
    auto* parent = new Shell(&display);
    auto* child = new Shell(parent, SWT::TITLE | SWT::CLOSE);
    child->open();
    EXPECT_TRUE(child->getVisible());
    EXPECT_FALSE(parent->getVisible());
    EXPECT_EQ(child->getParentShell(), parent);
    EXPECT_EQ(display.getShells(), std::vector<Shell*>{parent}) << "child shells belong to their parent";
    parent->dispose();
    EXPECT_TRUE(child->isDisposed());
}

TEST_F(ShellTest, CloseBoxSendsCloseAndDisposesUnlessVetoed) {
    auto* shell = new Shell(&display);
    auto* label = new Label(shell, SWT::LEFT);
    bool veto = true;
    int closes = 0, disposed = 0;
    shell->addListener(SWT::Close, [&](Event& e) {
        ++closes;
        e.doit = !veto;
    });
    label->addDisposeListener([&](Event&) { ++disposed; });
    shell->open();
    shell->handle()->close();  // as the window manager's close box does
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(shell->isDisposed());
    veto = false;
    shell->handle()->close();
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(shell->isDisposed());
    EXPECT_TRUE(label->isDisposed());
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(shell->handle(), nullptr);
}

TEST_F(ShellTest, DefaultButtonIsTheQtDefault) {
    auto* shell = new Shell(&display);
    auto* ok = new Button(shell, SWT::PUSH);
    auto* cancel = new Button(shell, SWT::PUSH);
    shell->setDefaultButton(ok);
    shell->setDefaultButton(cancel);
    EXPECT_EQ(shell->getDefaultButton(), cancel);
    EXPECT_FALSE(static_cast<QPushButton*>(ok->handle())->isDefault());
    EXPECT_TRUE(static_cast<QPushButton*>(cancel->handle())->isDefault());
}

TEST_F(ShellTest, GridLayoutPlacesChildrenRowByRowWithSpans) {
    auto* shell = new Shell(&display);
    GridLayout layout(2, false);
    layout.marginWidth = 7;
    layout.horizontalSpacing = 4;
    shell->setLayout(layout);
    std::vector<Label*> labels;
    for (int i = 0; i < 4; ++i) labels.push_back(new Label(shell, SWT::LEFT));
    GridData wide(SWT::FILL, SWT::CENTER, true, false, 2, 1);
    labels[1]->setLayoutData(wide);  // pushed to a row of its own
    GridData line(SWT::FILL, SWT::CENTER, true, false);
    line.heightHint = 15;
    labels[3]->setLayoutData(line);
    shell->layout();
    auto* grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    ASSERT_NE(grid, nullptr);
    auto position = [&](Label* l) {
        int row, col, rs, cs;
        grid->getItemPosition(grid->indexOf(l->handle()), &row, &col, &rs, &cs);
        return std::vector<int>{row, col, cs};
    };
    EXPECT_EQ(position(labels[0]), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(position(labels[1]), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(position(labels[2]), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(position(labels[3]), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(grid->columnStretch(1), 1) << "a grabbing child stretches its column";
    EXPECT_EQ(grid->horizontalSpacing(), 4);
    EXPECT_EQ(grid->contentsMargins().left(), 7);
    EXPECT_GE(labels[3]->handle()->minimumHeight(), 15);

    shell->getLayout()->numColumns = 3;  // columns added later count on the next layout
    shell->layout();
    grid = qobject_cast<QGridLayout*>(shell->handle()->layout());
    EXPECT_EQ(position(labels[1]), (std::vector<int>{0, 1, 2})) << "now fits beside the first";
    EXPECT_EQ(position(labels[2]), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(position(labels[3]), (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace platform::toolkit
