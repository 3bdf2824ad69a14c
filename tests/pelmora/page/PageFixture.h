#pragma once
// The pages inside a real preference dialog over a real Config in a temporary
// settings folder ($XDG_CONFIG_HOME and $XDG_DATA_HOME point into it); the
// pages' error balloons are recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/page/PageClasses.h"
#include "platform/preference/PreferenceDialog.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Event.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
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

class PageTest : public testing::Test {
protected:
    PageTest() {
        pelmora::page::PageClasses::registerAll();
        pelmora::config::Config::instance = config.get();
        pelmora::backup::Backup::services.showBalloon = [this](const std::string& title, const std::string& message) {
            balloons.push_back({title, message});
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

}  // namespace pagetest
