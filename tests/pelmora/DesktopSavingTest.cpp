// Settings the window never loses, on a real X server: an hour handed over
// by a later start while the Advanced page is open is what that page shows
// and what OK keeps; what Apply stored is in the settings file at once, so a
// kill afterwards loses nothing.
#include <csignal>
#include <filesystem>

#include "DesktopWindowFixture.h"
#include "pelmora/page/Advanced.h"
#include "platform/preference/IntegerFieldEditor.h"
#include "platform/session/SingleInstance.h"
#include "platform/toolkit/Button.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace desktoptest;
using platform::preference::PreferenceDialog;
using platform::session::SingleInstance;
using testsupport::ChildProcess;

class DesktopSavingTest : public DesktopWindowTest {
protected:
    platform::toolkit::Text* hourField() {
        return pelmora::page::Advanced::instance->backupDailyEditor->getTextControl();
    }
    std::string hourShown() { return hourField()->getText(); }
    QWidget* button(int id) { return MainWindow::instance->getButton(id)->handle(); }
};

// The program runs in this process as the running copy of its settings
// folder; a second start of the real program hands it "--backup=9" while
// the Advanced page shows 7. The page shows 9 from then on, and OK stores 9.
TEST_F(DesktopSavingTest, AnHourHandedOverWhileAdvancedIsOpenIsShownAndKeptByOk) {
    const std::string folder = dir / "config/Quenlow/Pelmora";
    fs::create_directories(folder);
    SingleInstance copy(folder, {"pelmora"});
    ASSERT_EQ(copy.role(), SingleInstance::Role::First);
    ASSERT_GE(copy.listenFd(), 0);
    pelmora::Pelmora::thisCopy = &copy;
    config->getPreferenceStore().setValue("backupDaily", "7");

    std::string secondSaid;
    runProgram([&] {
        ASSERT_TRUE(choosePage("Advanced"));
        ASSERT_EQ(hourShown(), "7");
        std::vector<std::string> env = desktop.environment();
        env.push_back("XDG_CONFIG_HOME=" + dir / "config");
        env.push_back("HOME=" + dir.str());
        ChildProcess second({PELMORA_PROGRAM, "--backup=9"}, env, dir / "second.txt");
        const bool ended = testsupport::spinUntil(display(), [&] { return !second.running(); }, patienceMillis);
        secondSaid = testsupport::readFile(dir / "second.txt");
        ASSERT_TRUE(ended) << secondSaid;
        EXPECT_EQ(second.wait(0ms), 0) << secondSaid;
        EXPECT_TRUE(testsupport::spinUntil(display(), [&] { return hourShown() == "9"; }, patienceMillis))
            << "the open page still shows " << hourShown();
        EXPECT_TRUE(pelmora::page::Advanced::instance->isValid());
        click(button(PreferenceDialog::OK_ID));
        EXPECT_TRUE(testsupport::spinUntil(
            display(), [&] { return MainWindow::instance->getShell()->isDisposed(); }, patienceMillis));
    });
    pelmora::Pelmora::thisCopy = nullptr;
    const std::string saved = testsupport::readFile(dir / "config/Pelmora.config");
    EXPECT_NE(saved.find("backupDaily=9\n"), std::string::npos) << saved << secondSaid;
}

// Run by AppliedSettingsSurviveAKill in a process of its own: Apply on the
// Advanced page with the hour 7, then a mark for the test, which kills it.
TEST_F(DesktopSavingTest, DISABLED_ApplyHelper) {
    const char* file = std::getenv("PELMORA_TEST_SETTINGS");
    const char* mark = std::getenv("PELMORA_TEST_MARK");
    if (!file || !mark) return;
    config = std::make_unique<Config>(file);
    Config::instance = config.get();
    runProgram([&] {
        ASSERT_TRUE(choosePage("Advanced"));
        typeInto(hourField(), "7");
        click(pelmora::page::Advanced::instance->getApplyButton()->handle());
        ASSERT_TRUE(testsupport::spinUntil(
            display(), [&] { return config->getPreferenceStore().getInt("backupDaily") == 7; }, patienceMillis));
        testsupport::writeFile(mark, "applied");
        // Running on, as a program left in the tray does, until killed.
        testsupport::spinUntil(display(), [] { return false; }, 4 * patienceMillis);
        ADD_FAILURE() << "not killed";
    });
}

TEST(DesktopSavingKill, AppliedSettingsSurviveAKill) {
    testsupport::TempDir dir;
    const std::string file = dir / "Pelmora.config";
    testsupport::writeFile(file, "emailFrom=me@example.org\n");
    ChildProcess helper({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                         "--gtest_filter=DesktopSavingTest.DISABLED_ApplyHelper"},
                        {"PELMORA_TEST_SETTINGS=" + file, "PELMORA_TEST_MARK=" + dir / "applied"}, dir / "helper.txt");
    const bool applied = testsupport::X11Session::waitFor(
        [&] { return fs::exists(dir / "applied") || !helper.running(); }, std::chrono::milliseconds(3 * patienceMillis));
    ASSERT_TRUE(applied && fs::exists(dir / "applied")) << testsupport::readFile(dir / "helper.txt");
    helper.signal(SIGKILL);
    EXPECT_EQ(helper.wait(std::chrono::milliseconds(patienceMillis)), 128 + SIGKILL);
    const std::string saved = testsupport::readFile(file);
    EXPECT_NE(saved.find("backupDaily=7\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("emailFrom=me@example.org\n"), std::string::npos) << saved;
}

}  // namespace
