// Saves pictures of the main window as start-up builds it: the window, then
// one per page ("<name>-<page>.png" beside it), each page chosen in the tree.
// scripts/screenshot.sh --main-window runs it under Xvfb; the settings are
// the ones under $XDG_CONFIG_HOME.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "pelmora/Pelmora.h"
#include "pelmora/config/Config.h"
#include "pelmora/window/MainWindow.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/Tree.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " picture.png\n";
        return 2;
    }
    using pelmora::window::MainWindow;
    const std::filesystem::path first(argv[1]);
    pelmora::config::Config::create();
    { platform::toolkit::Display application; }  // Qt's application object, for the timer below
    std::vector<std::string> saved;
    bool all = true;
    auto save = [&](QWidget* widget, const std::filesystem::path& path) {
        if (widget->grab().save(QString::fromStdString(path.string()))) saved.push_back(path.string());
        else all = false;
    };
    QTimer::singleShot(300, [&] {
        QWidget* widget = MainWindow::instance->getShell()->handle();
        save(widget, first);
        platform::toolkit::Tree* tree = MainWindow::instance->getTreeControl();
        for (int i = 0; i < tree->getItemCount(); ++i) {
            tree->select(i);
            tree->notifyListeners(platform::toolkit::SWT::Selection);
            QApplication::processEvents();
            const std::string page = tree->getItemText(i);
            save(widget, first.parent_path() / (first.stem().string() + "-" + page + first.extension().string()));
        }
        MainWindow::instance->close();
    });
    pelmora::Pelmora::run({argv[0]});
    for (const std::string& path : saved) std::cout << "picture: " << path << std::endl;
    if (!all || saved.size() < 2) {
        std::cerr << "not every picture could be saved\n";
        return 1;
    }
    return 0;
}
