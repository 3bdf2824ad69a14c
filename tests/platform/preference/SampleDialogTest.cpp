/*
 * Builds a preference dialog with two tree nodes that both use one page class of four field
 * editors, opens it, and checks the window's picture. The page factory is registered under a key
 * before the nodes that name that key are added. The store is attached to the dialog before
 * create(). The shell is opened after create(). Events are then pumped until the window is exposed
 * and the queue drains. Only then is the picture taken, checked for size and for more than one
 * colour, and saved when asked.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "platform/preference/BooleanFieldEditor.h"
#include "platform/preference/DirectoryFieldEditor.h"
#include "platform/preference/FieldEditorPreferencePage.h"
#include "platform/preference/IntegerFieldEditor.h"
#include "platform/preference/PreferenceDialog.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/LoopHelpers.h"

namespace platform::preference {
namespace {

using namespace platform::toolkit;

// A page in grid layout. Each editor's first argument is its store key, and two of them, emailFrom
// and backupDaily, match what the test puts into the store.
class SamplePage : public FieldEditorPreferencePage {
public:
    SamplePage() : FieldEditorPreferencePage(GRID) {}

protected:
    void createFieldEditors() override {
        addField(new StringFieldEditor("emailFrom", "EMail From:", getFieldEditorParent()));
        addField(new DirectoryFieldEditor("destinationDirectory", "Destination Directory:", getFieldEditorParent()));
        auto* hour = new IntegerFieldEditor("backupDaily", "Automate daily backup at(0-23):", getFieldEditorParent(), 2);
        // The range includes -1, the default the test stores for this key.
        hour->setValidRange(-1, 23);
        addField(hour);
        addField(new BooleanFieldEditor("scanSubDirectories", "Scan sub Directories", getFieldEditorParent()));
    }
};

// Opens a small preference dialog and takes its picture; with
// PELMORA_SCREENSHOT set (scripts/screenshot.sh) the picture is saved there.
TEST(SampleDialog, RendersPageTreeFieldsAndButtons) {
    // Both nodes below name "sample.Basic", so this one factory makes the page for each of them.
    PreferenceNode::registerPageClass("sample.Basic", [] { return new SamplePage(); });
    PreferenceStore store;
    store.setValue("emailFrom", std::string("me@example.org"));
    store.setDefault("backupDaily", -1);
    Display display;
    auto* parent = new Shell(&display);
    PreferenceManager manager;
    manager.addToRoot(new PreferenceNode("Basic", "Basic", nullptr, "sample.Basic"));
    manager.addToRoot(new PreferenceNode("Advanced", "Advanced", nullptr, "sample.Basic"));
    PreferenceDialog dialog(parent, &manager);
    // Set before create(), so the pages built then have a store to read from.
    dialog.setPreferenceStore(&store);
    dialog.create();
    dialog.getShell()->open();
    QWidget* window = dialog.getShell()->handle();
    // Taken once the window is on the screen and what that brought is handled.
    ASSERT_TRUE(testsupport::spinUntil(
        display, [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 60000))
        << "the dialog never came up";
    // Drains what exposure queued: up to 1000 rounds, stopping early once readAndDispatch reports
    // nothing was handled, so the grab shows the settled layout.
    for (int i = 0; i < 1000 && display.readAndDispatch(); ++i) {
    }

    QImage picture = window->grab().toImage();
    // On X11 the server's copy of the window replaces the widget's own rendering; if that grab
    // fails the rendering is kept.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && QGuiApplication::platformName() == "xcb") {
        QImage onScreen = screen->grabWindow(window->winId()).toImage();
        if (!onScreen.isNull()) picture = onScreen;  // what the X server shows
    }
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 400);
    EXPECT_GE(picture.height(), 300);
    // Samples every seventh pixel in each direction and stops at the first that differs from the
    // corner; an 800×600 window gives about 115×86 samples.
    QColor first = picture.pixelColor(0, 0);
    bool varied = false;
    for (int y = 0; y < picture.height() && !varied; y += 7)
        for (int x = 0; x < picture.width() && !varied; x += 7) varied = picture.pixelColor(x, y) != first;
    EXPECT_TRUE(varied) << "a blank picture";
    if (const char* out = std::getenv("PELMORA_SCREENSHOT")) {
        EXPECT_TRUE(picture.save(out, "PNG")) << out;
    }
    dialog.close();
}

}  // namespace
}  // namespace platform::preference
