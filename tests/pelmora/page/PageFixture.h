#pragma once
// The pages inside a real preference dialog over a real Config in a temporary
// settings folder ($XDG_CONFIG_HOME and $XDG_DATA_HOME point into it), with
// the program's images, a backup job and a notification-area icon whose
// balloons are recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextEdit>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/page/PageClasses.h"
#include "platform/preference/PreferenceDialog.h"
#include "platform/preference/StringFieldEditor.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Event.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "pelmora/window/TrayWindow.h"
#include "support/TempDir.h"

namespace pagetest {

struct Balloon {
    std::string title, message;
    bool operator==(const Balloon&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Balloon& b) {
    return out << "[" << b.title << ": " << b.message << "]";
}

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* v = std::getenv(name_.c_str())) saved_ = v;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The icon, with every balloon it shows kept in order.
class RecordingTray : public pelmora::window::TrayWindow {
public:
    RecordingTray(platform::toolkit::Shell* shell, std::vector<Balloon>& into) : TrayWindow(shell), into_(into) {}
    void showBalloon(const std::string& title, const std::string& message) override {
        into_.push_back({title, message});
        TrayWindow::showBalloon(title, message);
    }

private:
    std::vector<Balloon>& into_;
};

class PageTest : public testing::Test {
protected:
    PageTest() {
        pelmora::page::PageClasses::registerAll();
        pelmora::config::Config::instance = config.get();
        // As the program connects them: the job reports through the icon.
        pelmora::backup::Backup::services.showBalloon = [](const std::string& title, const std::string& message) {
            if (pelmora::window::TrayWindow::instance) pelmora::window::TrayWindow::instance->showBalloon(title, message);
        };
        dialog.setPreferenceStore(&store());
    }
    ~PageTest() override {
        pelmora::backup::Backup::services.showBalloon = nullptr;
        pelmora::config::Config::instance = nullptr;
    }

    // Adds a node for the page class `name` ("pelmora.page.<name>.<name>").
    platform::preference::PreferenceNode* addNode(const std::string& name) {
        auto* node = new platform::preference::PreferenceNode(name, name, nullptr,
                                                              "pelmora.page." + name + "." + name);
        manager.addToRoot(node);
        return node;
    }
    platform::preference::PreferenceStore& store() { return config->getPreferenceStore(); }
    std::string settingsFolder() const { return dir / "config/Quenlow/Pelmora/"; }
    void press(int id) { dialog.getButton(id)->click(); }

    testsupport::TempDir dir;
    EnvVar configHome{"XDG_CONFIG_HOME", dir / "config"};
    EnvVar dataHome{"XDG_DATA_HOME", dir / "data"};
    std::unique_ptr<pelmora::config::Config> config =
        std::make_unique<pelmora::config::Config>(settingsFolder() + "Pelmora.config");
    std::vector<Balloon> balloons;
    platform::toolkit::Display display;
    platform::toolkit::Shell* parent = new platform::toolkit::Shell(&display);
    pelmora::config::ImageManager images{&display};
    RecordingTray tray{parent, balloons};
    pelmora::backup::Backup backup;
    platform::preference::PreferenceManager manager;
    platform::preference::PreferenceDialog dialog{parent, &manager};
};

// As the user types: the text changes, then the key comes up.
inline void type(platform::preference::StringFieldEditor* editor, const std::string& text) {
    editor->getTextControl()->setText(text);
    platform::toolkit::Event up;
    editor->getTextControl()->notifyListeners(platform::toolkit::SWT::KeyUp, up);
}

// The text leaves the focus (editors checked on focus lost).
inline void leave(platform::preference::StringFieldEditor* editor) {
    platform::toolkit::Event out;
    editor->getTextControl()->notifyListeners(platform::toolkit::SWT::FocusOut, out);
}

// A real press of `button` on a styled text (its viewport takes the mouse).
inline void pressMouse(platform::toolkit::Control* control, Qt::MouseButton button) {
    auto* edit = qobject_cast<QTextEdit*>(control->handle());
    ASSERT_NE(edit, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), edit->viewport()->mapToGlobal(QPointF(2, 2)), button,
                      button, Qt::NoModifier);
    QApplication::sendEvent(edit->viewport(), &press);
}

}  // namespace pagetest
