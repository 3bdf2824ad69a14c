/*
 * Exercises the preference field editors on a real toolkit display, each bound to one shared
 * PreferenceStore and to a page that receives their error messages. The fixture's bind attaches an
 * editor to that page and store, records every property change event it fires, loads the stored
 * value and takes ownership of it. Tests then drive the text controls, either by setting text and
 * sending a key release or by notifying listeners directly. They check validity, the page's
 * message, the events and what store() writes back. PathEditor is checked through a subclass whose
 * chooser answers come from a scripted queue.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include "support/TempDir.h"
#include "platform/preference/Assert.h"
#include "platform/preference/BooleanFieldEditor.h"
#include "platform/preference/DirectoryFieldEditor.h"
#include "platform/preference/IntegerFieldEditor.h"
#include "platform/preference/PathEditor.h"
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::preference {
namespace {

using namespace platform::toolkit;

// Collects the error messages editors show.
class SinkPage : public PreferencePage {
protected:
    // Returns no control: the page is never shown and only serves as the target of the editors'
    // setErrorMessage calls.
    Control* createContents(Composite*) override { return nullptr; }
};

class FieldEditorTest : public testing::Test {
protected:
    // Page and store are set before load(), so load reads this store and any message it raises
    // lands on this page. The listener is installed before load() as well, so events fired while
    // loading are recorded too; a test that counts events clears them first. The editor is then
    // owned by `editors`.
    template <class E>
    E* bind(E* editor) {
        editor->setPage(&page);
        editor->setPreferenceStore(&store);
        editor->setPropertyChangeListener([this](const PropertyChangeEvent& e) { events.push_back(e); });
        editor->load();
        editors.emplace_back(editor);
        return editor;
    }
    // The field's content comes only from setText; the release event that follows is sent to the
    // native widget so that validation tied to key release runs as it would after a user's
    // keystroke.
    static void typeKey(Text* text, const std::string& value) {
        text->setText(value);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        QCoreApplication::sendEvent(text->handle(), &release);
    }

    // Holds real files and folders for the directory editor cases.
    testsupport::TempDir dir;
    Display display;
    Shell* shell = new Shell(&display);
    Composite* parent = new Composite(shell, SWT::NONE);
    PreferenceStore store;
    SinkPage page;
    std::vector<PropertyChangeEvent> events;
    // Members are destroyed in reverse order of declaration, so being last puts the editors first
    // in line, before the store, the page and the display.
    std::vector<std::unique_ptr<FieldEditor>> editors;  // go before the display
};

// The range -1..23 is set after construction, and the error text is built from it. Leading zeros
// and a plus sign pass, while surrounding spaces, a lone sign and the empty string fail. The
// constructor's last argument limits the text to 2 characters.
TEST_F(FieldEditorTest, IntegerFieldAcceptsOnlyItsRange) {
    auto* hour = bind(new IntegerFieldEditor("backupDaily", "Automate daily backup at(0-23):", parent, 2));
    hour->setValidRange(-1, 23);
    struct Case { std::string typed; bool valid; };
    for (const Case& c : std::vector<Case>{{"-1", true}, {"0", true}, {"23", true}, {"07", true}, {"+5", true},
                                           {"24", false}, {"-2", false}, {"", false}, {"ab", false},
                                           {"1x", false}, {" 1", false}, {"-", false}}) {
        typeKey(hour->getTextControl(), c.typed);
        EXPECT_EQ(hour->isValid(), c.valid) << "'" << c.typed << "'";
        EXPECT_EQ(page.getErrorMessage(), c.valid ? "" : "Value must be an Integer between -1 and 23") << c.typed;
    }
    // With the limit of 2, setting "123" keeps only "12".
    hour->getTextControl()->setText("123");
    EXPECT_EQ(hour->getStringValue(), "12") << "at most 2 characters";
}

// The stored "0007" is shown as "7", so the editor shows the parsed number and not the stored
// string. parse covers exactly the 32-bit int range. The minimum is written as -2147483647 - 1
// because the literal 2147483648 does not fit in an int. store() writes nothing when the text is
// not a number.
TEST_F(FieldEditorTest, IntegerFieldLoadsTheStoresNumberAndStoresOnlyNumbers) {
    store.setValue("backupDaily", std::string("0007"));
    auto* hour = bind(new IntegerFieldEditor("backupDaily", "Hour:", parent));
    EXPECT_EQ(hour->getStringValue(), "7");
    EXPECT_EQ(IntegerFieldEditor::parse("2147483647"), 2147483647);
    EXPECT_EQ(IntegerFieldEditor::parse("2147483648"), std::nullopt);
    EXPECT_EQ(IntegerFieldEditor::parse("-2147483648"), -2147483647 - 1);
    hour->getTextControl()->setText("x");
    hour->store();
    EXPECT_EQ(store.getString("backupDaily"), "0007") << "no number, nothing stored";
    hour->getTextControl()->setText("9");
    hour->store();
    EXPECT_EQ(store.getInt("backupDaily"), 9);
}

// DirectoryFieldEditor validates on focus lost. Each case runs FocusIn, which shows the message
// for the current text, then KeyDown, which clears it, then FocusOut, which sets validity. Spaces
// around a real folder are ignored, and text of only spaces counts as empty, which is accepted. An
// existing file is refused because it is not a directory.
TEST_F(FieldEditorTest, DirectoryFieldChecksWhenTheFocusGoes) {
    auto* folder = bind(new DirectoryFieldEditor("destinationDirectory", "Destination Directory:", parent));
    EXPECT_TRUE(folder->isValid()) << "empty is accepted";
    EXPECT_EQ(folder->getValidateStrategy(), StringFieldEditor::VALIDATE_ON_FOCUS_LOST);
    struct Case { std::string value; bool valid; };
    testsupport::writeFile(dir / "file.txt", "x");
    for (const Case& c : std::vector<Case>{{dir.str(), true}, {"  " + dir.str() + " ", true}, {dir / "missing", false},
                                           {dir / "file.txt", false}, {"   ", true}}) {
        folder->getTextControl()->setText(c.value);
        Event in, key, out;
        folder->getTextControl()->notifyListeners(SWT::FocusIn, in);
        EXPECT_EQ(page.getErrorMessage(), c.valid ? "" : "Value must be an existing directory") << c.value;
        folder->getTextControl()->notifyListeners(SWT::KeyDown, key);
        EXPECT_EQ(page.getErrorMessage(), "") << "a key press clears the message";
        folder->getTextControl()->notifyListeners(SWT::FocusOut, out);
        EXPECT_EQ(folder->isValid(), c.valid) << c.value;
    }
}

// Empty text is refused after setEmptyStringAllowed(false), with the custom message. Exactly three
// events show that typing "alice" fired only a VALUE event. Clearing the text fires IS_VALID false
// before its VALUE event, whose oldValue is "alice".
TEST_F(FieldEditorTest, StringFieldReportsValueAndValidityChanges) {
    auto* name = bind(new StringFieldEditor("gmailUsername", "GMail Username:", parent));
    name->setEmptyStringAllowed(false);
    name->setErrorMessage("Please Enter GMail Username");
    events.clear();
    typeKey(name->getTextControl(), "alice");
    typeKey(name->getTextControl(), "");
    EXPECT_FALSE(name->isValid());
    EXPECT_EQ(page.getErrorMessage(), "Please Enter GMail Username");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].property, FieldEditor::VALUE);
    EXPECT_EQ(events[0].newValue, "alice");
    EXPECT_EQ(events[1].property, FieldEditor::IS_VALID);
    EXPECT_EQ(events[1].newValue, "false");
    EXPECT_EQ(events[2].oldValue, "alice");
    EXPECT_EQ(events[2].newValue, "");
}

// This editor is not bound, so it has no page or store and is deleted by hand at the end. Asking
// for the text control under a different parent raises AssertionFailedException, and so does a
// strategy number the editor does not know. After the control is disposed, the no-argument getter
// returns nullptr and a parent-taking call builds a fresh control.
TEST_F(FieldEditorTest, TextControlHasOneParentAndStrategiesAreChecked) {
    auto* name = new StringFieldEditor("emailTo", "EMail To:", parent);
    auto* other = new Composite(shell, SWT::NONE);
    EXPECT_EQ(name->getTextControl(parent), name->getTextControl());
    try {
        name->getTextControl(other);
        ADD_FAILURE() << "no parent check";
    } catch (const AssertionFailedException& e) {
        EXPECT_STREQ(e.what(), "Different parents");
    }
    try {
        name->setValidateStrategy(7);
        ADD_FAILURE() << "no strategy check";
    } catch (const AssertionFailedException& e) {
        EXPECT_STREQ(e.what(), "Unknown validate strategy");
    }
    name->getTextControl()->dispose();
    EXPECT_EQ(name->getTextControl(), nullptr);
    Text* again = name->getTextControl(parent);
    EXPECT_FALSE(again->isDisposed()) << "a new control after dispose";
    delete name;
}

// A subclass making its own (masked) control; the editor uses it throughout.
class MaskedEditor : public StringFieldEditor {
public:
    // Calling init and createControl in the constructor body means virtual calls made by
    // createControl already reach this class's getTextControl override.
    MaskedEditor(const std::string& name, const std::string& label, Composite* parent) {
        init(name, label);
        createControl(parent);
    }
    Text* masked = nullptr;
    // The first call makes a password Text and installs the base class's validation listeners on
    // it. Later calls return that same control after the same parent check the base class makes.
    Text* getTextControl(Composite* parent) override {
        if (masked) {
            checkParent(masked, parent);
            return masked;
        }
        masked = new Text(parent, SWT::SINGLE | SWT::BORDER | SWT::PASSWORD);
        installValidation(masked);
        return masked;
    }
    using StringFieldEditor::getTextControl;
};

// The stored value is loaded into the subclass's masked control, and store() reads from that
// control, so the base class never uses a control of its own.
TEST_F(FieldEditorTest, SubclassControlIsTheOneLoadedAndStored) {
    store.setValue("gmailPassword", std::string("s3cret"));
    auto* password = bind(new MaskedEditor("gmailPassword", "GMail Password:", parent));
    EXPECT_EQ(password->getTextControl(), password->masked);
    EXPECT_EQ(password->masked->getText(), "s3cret");
    typeKey(password->masked, "n3w");
    password->store();
    EXPECT_EQ(store.getString("gmailPassword"), "n3w");
}

// With no stored value, the check box loads the store's default true. One click turns it false,
// store() writes "false" and fires an event carrying it. loadDefault followed by store() leaves
// the key at its default.
TEST_F(FieldEditorTest, BooleanFieldLoadsStoresAndRestoresDefault) {
    store.setDefault("filePathInMessage", true);
    auto* check = bind(new BooleanFieldEditor("filePathInMessage", "File-path in EMail Message", parent));
    EXPECT_TRUE(check->getBooleanValue());
    EXPECT_EQ(check->getChangeControl()->getText(), "File-path in EMail Message");
    check->getChangeControl()->click();
    check->store();
    EXPECT_EQ(store.getString("filePathInMessage"), "false");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().newValue, "false");
    check->loadDefault();
    EXPECT_TRUE(check->presentsDefaultValue());
    check->store();
    EXPECT_TRUE(store.isDefault("filePathInMessage"));
}

// createList ends every item with ';', the last one included, and an empty list gives "".
// parseString splits on ';', CR and LF, drops empty pieces and keeps spaces inside each piece.
TEST(PathEditorText, StoredFormAndSplitting) {
    EXPECT_EQ(PathEditor::createList({"/a", "/b c"}), "/a;/b c;");
    EXPECT_EQ(PathEditor::createList({}), "");
    struct Case { std::string stored; std::vector<std::string> items; };
    for (const Case& c : std::vector<Case>{{"/a;/b;", {"/a", "/b"}},
                                           {"/a;;/b", {"/a", "/b"}},
                                           {"/a\r\n/b\n/c\r", {"/a", "/b", "/c"}},
                                           {";;", {}},
                                           {" /a ; /b", {" /a ", " /b"}},
                                           {"", {}}})
        EXPECT_EQ(PathEditor::parseString(c.stored), c.items) << c.stored;
}

// Each chooser request takes the first queued answer. The queue must hold one answer per Add
// click, since front() on an empty vector is undefined.
class ScriptedPathEditor : public PathEditor {
public:
    using PathEditor::PathEditor;
    std::vector<std::optional<std::string>> answers;

protected:
    std::optional<std::string> getNewInputObject() override {
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// Add appends the answer and selects it, which disables Down because the new item is last. A
// nullopt answer adds nothing. Up swaps the selected "/c" with the item above. After selecting 0,
// Down moves "/c" to the front and "/a", still selected at index 1, is what Remove takes. store()
// then writes the list in createList form.
TEST_F(FieldEditorTest, PathEditorButtonsEditTheList) {
    store.setValue("sourceDirectories", std::string("/a;/b;"));
    auto* paths = bind(new ScriptedPathEditor("sourceDirectories", "Source Directories:",
                                              "Select The source directory for the backup", parent));
    List* list = paths->getListControl();
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(paths->getAddButton()->getText(), "New...");
    EXPECT_FALSE(paths->getRemoveButton()->getEnabled()) << "nothing selected";

    paths->answers = {std::string("/c"), std::nullopt};
    paths->getAddButton()->click();
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(list->getSelectionIndex(), 2);
    paths->getAddButton()->click();  // cancelled chooser adds nothing
    EXPECT_EQ(list->getItemCount(), 3);
    EXPECT_FALSE(paths->getDownButton()->getEnabled()) << "last item";

    paths->getUpButton()->click();
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/a", "/c", "/b"}));
    list->select(0);
    paths->getDownButton()->click();
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/c", "/a", "/b"}));
    paths->getRemoveButton()->click();
    EXPECT_EQ(list->getItems(), (std::vector<std::string>{"/c", "/b"}));

    paths->store();
    EXPECT_EQ(store.getString("sourceDirectories"), "/c;/b;");
}

}  // namespace
}  // namespace platform::preference
