/*
 * Tests the masked password field editor. Its text control is a single-line bordered field with
 * password echo, made for one parent and then reused, and validation follows the chosen strategy:
 * on every key release or when focus leaves. make builds an editor wired to a bare page for error
 * messages and to an in-memory store, and disallows empty text so the check has something to
 * reject. Framework assertions surface as AssertionFailedException with a fixed message.
 */
#include "pelmora/custom/PasswordFieldEditor.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "platform/preference/Assert.h"
#include "platform/preference/PreferenceStore.h"
#include "pelmora/custom/MessagePage.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace {

using customtest::MessagePage;

using pelmora::custom::PasswordFieldEditor;
using platform::preference::AssertionFailedException;
using platform::preference::PreferenceStore;
using platform::preference::StringFieldEditor;
using namespace platform::toolkit;

// Delivers an event of the given type straight to the field's listeners, with no real key press or
// focus change.
void send(Text* text, int type) {
    Event e;
    text->notifyListeners(type, e);
}

class PasswordFieldEditorTest : public testing::Test {
protected:
    // UNLIMITED sets no text limit on the field.
    PasswordFieldEditor* make(int strategy) {
        editor = std::make_unique<PasswordFieldEditor>("gmailPassword", "GMail Password:", StringFieldEditor::UNLIMITED,
                                                       strategy, box);
        editor->setPage(&page);
        editor->setPreferenceStore(&store);
        editor->setEmptyStringAllowed(false);
        editor->setErrorMessage("Field contains an invalid value");
        return editor.get();
    }

    platform::toolkit::Display display;
    Shell* shell = new Shell(&display);
    Composite* box = new Composite(shell, SWT::NONE);
    MessagePage page;
    PreferenceStore store;
    std::unique_ptr<PasswordFieldEditor> editor;
};

TEST_F(PasswordFieldEditorTest, MaskedFieldMadeOnceWithTheBasicPagesConstructor) {
    PasswordFieldEditor basic("gmailPassword", "GMail Password:", box);
    Text* text = basic.getTextControl(box);
    ASSERT_NE(text, nullptr);
    // The getter without arguments returns the field made for box, so the editor keeps one field
    // rather than making one per call.
    EXPECT_EQ(basic.getTextControl(), text) << "the framework keeps the masked field";
    EXPECT_EQ(text->getStyle() & (SWT::SINGLE | SWT::BORDER | SWT::PASSWORD), SWT::SINGLE | SWT::BORDER | SWT::PASSWORD);
    auto* line = qobject_cast<QLineEdit*>(text->handle());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    EXPECT_EQ(basic.getValidateStrategy(), StringFieldEditor::VALIDATE_ON_KEY_STROKE);
    EXPECT_EQ(basic.getLabelControl()->getText(), "GMail Password:");

    // The same parent gets the same field back; any other parent is refused by an assertion.
    EXPECT_EQ(basic.getTextControl(box), text);
    Composite* other = new Composite(shell, SWT::NONE);
    try {
        basic.getTextControl(other);
        FAIL() << "another parent must be refused";
    } catch (const AssertionFailedException& e) {
        EXPECT_STREQ(e.what(), "Different parents");
    }
}

TEST_F(PasswordFieldEditorTest, LoadsAndStoresThroughTheMaskedField) {
    store.setValue("gmailPassword", "old secret");
    make(StringFieldEditor::VALIDATE_ON_KEY_STROKE);
    // load puts the stored value into the masked field, and store writes the field's text back
    // under the same key.
    editor->load();
    EXPECT_EQ(editor->getTextControl()->getText(), "old secret");
    editor->getTextControl()->setText("new secret");
    editor->store();
    EXPECT_EQ(store.getString("gmailPassword"), "new secret");
}

TEST_F(PasswordFieldEditorTest, KeyStrokeStrategyChecksOnEveryKeyRelease) {
    make(StringFieldEditor::VALIDATE_ON_KEY_STROKE);
    Text* text = editor->getTextControl();
    text->setText("");
    // Empty text is invalid because make disallows empty strings, and the message set in make
    // reaches the page.
    send(text, SWT::KeyUp);
    EXPECT_FALSE(editor->isValid());
    EXPECT_EQ(page.getErrorMessage(), "Field contains an invalid value");
    text->setText("x");
    send(text, SWT::KeyUp);
    EXPECT_TRUE(editor->isValid());
    // A valid entry clears the page's message.
    EXPECT_EQ(page.getErrorMessage(), "");
}

TEST_F(PasswordFieldEditorTest, FocusLostStrategyChecksWhenLeaving) {
    make(StringFieldEditor::VALIDATE_ON_FOCUS_LOST);
    Text* text = editor->getTextControl();
    text->setText("");
    // Gaining focus already reports the error for the empty text.
    send(text, SWT::FocusIn);
    EXPECT_EQ(page.getErrorMessage(), "Field contains an invalid value");
    send(text, SWT::KeyDown);
    EXPECT_EQ(page.getErrorMessage(), "") << "a key press only clears the message";
    // Releasing a key does not check under this strategy.
    send(text, SWT::KeyUp);
    EXPECT_EQ(page.getErrorMessage(), "");
    send(text, SWT::FocusOut);
    EXPECT_FALSE(editor->isValid()) << "checked on leaving";
    text->setText("x");
    // Leaving the field with text in it makes the editor valid again.
    send(text, SWT::FocusOut);
    EXPECT_TRUE(editor->isValid());
}

TEST_F(PasswordFieldEditorTest, DisposedFieldIsMadeAgainWithTheSameListeners) {
    make(StringFieldEditor::VALIDATE_ON_KEY_STROKE);
    Text* first = editor->getTextControl(box);
    // After the field is disposed, the next request for box must make a fresh field rather than
    // return the dead one.
    first->dispose();
    Text* second = editor->getTextControl(box);
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->isDisposed());
    EXPECT_TRUE(second->getStyle() & SWT::PASSWORD);
    // The replacement carries the key-stroke strategy's listeners (KeyUp but not FocusOut) along
    // with a Dispose listener.
    EXPECT_TRUE(second->isListening(SWT::KeyUp));
    EXPECT_FALSE(second->isListening(SWT::FocusOut));
    EXPECT_TRUE(second->isListening(SWT::Dispose));
}

TEST_F(PasswordFieldEditorTest, TextLimitSetBeforeTheFieldIsApplied) {
    PasswordFieldEditor bare;
    EXPECT_EQ(bare.getValidateStrategy(), StringFieldEditor::VALIDATE_ON_KEY_STROKE);
    EXPECT_EQ(bare.getTextLimit(), StringFieldEditor::UNLIMITED);
    // The limit is remembered before any field exists and applied when getTextControl creates the
    // field.
    bare.setTextLimit(8);
    Text* text = bare.getTextControl(box);
    EXPECT_EQ(text->getTextLimit(), 8);
    EXPECT_TRUE(text->getStyle() & SWT::PASSWORD);

    PasswordFieldEditor unlimited;
    // With no limit set, the field reports Text::LIMIT.
    EXPECT_EQ(unlimited.getTextControl(box)->getTextLimit(), Text::LIMIT);
}

TEST_F(PasswordFieldEditorTest, UnknownStrategyIsRefused) {
    try {
        // 7 is not an accepted strategy, so the constructor throws.
        PasswordFieldEditor odd("gmailPassword", "GMail Password:", 10, 7, box);
        FAIL() << "strategy 7 must be refused";
    } catch (const AssertionFailedException& e) {
        EXPECT_STREQ(e.what(), "Unknown validate strategy");
    }
}

}  // namespace
