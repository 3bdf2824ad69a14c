/*
 * Wraps a Qt check box or push button. Qt's clicked signal is passed on as a Selection event. Text
 * and image are also kept in members, so the getters answer even when the native widget is gone.
 */
#include "platform/toolkit/Button.h"

#include <QCheckBox>
#include <QIcon>
#include <QPushButton>

#include "platform/toolkit/Composite.h"
#include "platform/toolkit/Image.h"

namespace platform::toolkit {

Button::Button(Composite* parent, int style) : Control(parent, style) {
    QAbstractButton* button;
    // Only CHECK gives a check box; any other style gives a push button.
    if (style & SWT::CHECK) button = new QCheckBox(parent->handle());
    else button = new QPushButton(parent->handle());
    // clicked comes from a user press and from click(), not from setChecked, so setSelection sends
    // no Selection event.
    QObject::connect(button, &QAbstractButton::clicked, [this] { notifyListeners(SWT::Selection); });
    setHandle(button);
}

void Button::setText(const std::string& text) {
    text_ = text;
    // The text is kept even when the handle is not a button.
    if (auto* b = qobject_cast<QAbstractButton*>(handle())) b->setText(QString::fromStdString(text));
}

void Button::setImage(Image* image) {
    image_ = image;
    if (auto* b = qobject_cast<QAbstractButton*>(handle())) b->setIcon(image ? image->icon() : QIcon());
}

void Button::setSelection(bool selected) {
    // A push button is not checkable, so this call does nothing for it and getSelection gives
    // false.
    if (auto* b = qobject_cast<QAbstractButton*>(handle()); b && b->isCheckable()) b->setChecked(selected);
}

bool Button::getSelection() const {
    auto* b = qobject_cast<QAbstractButton*>(handle());
    return b && b->isCheckable() && b->isChecked();
}

void Button::click() {
    if (auto* b = qobject_cast<QAbstractButton*>(handle())) b->click();
}

}  // namespace platform::toolkit
