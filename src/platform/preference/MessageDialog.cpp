#include "platform/preference/MessageDialog.h"

#include <QMessageBox>
#include <QPointer>
#include <iostream>

#include "platform/preference/JFaceResources.h"
#include "platform/preference/PreferenceStore.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Shell.h"

namespace platform::preference {

void MessageDialog::openError(platform::toolkit::Shell* parent, const std::string& title, const std::string& message) {
    QWidget* owner = parent && !parent->isDisposed() ? parent->handle() : nullptr;
    // On the heap: should the owner go during the loop, it takes the box along.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title),
                                                QString::fromStdString(message), QMessageBox::Ok, owner);
    platform::toolkit::Display* display =
        parent ? parent->getDisplay() : platform::toolkit::Display::getDefault();
    display->runModal(box);
    delete box.data();
}

void MessageDialog::reportStoreListenerErrors() {
    PreferenceStore::listenerErrorHandler = [](const std::string& error) {
        // The details go to the log; the user sees the fixed text.
        std::cerr << "Error notifying a preference change listener: " << error << std::endl;
        openError(nullptr, JFaceResources::getString("error"),
                  JFaceResources::getString("PreferenceStore.listenerError"));
    };
}

}  // namespace platform::preference
