/*
 * Main preference dialog and the daily backup timer. configureShell sets the title and icons,
 * creates the TimerRun and arms it, and hooks the first showing for a minimized start; the button
 * bar adds Backup Now, which runs Backup::instance. TimerRun re-arms itself through the display
 * every interval and starts a backup at most once a day, in the configured hour. Its interval and
 * hour source are static, so all timers share them.
 */
#include "pelmora/window/MainWindow.h"

#include <ctime>

#include "kvo/Crypt.h"
#include "pelmora/backup/Backup.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/window/DisabledWhileRunning.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::window {

using namespace platform::toolkit;
using pelmora::backup::Backup;
using pelmora::config::Config;
using pelmora::config::ImageManager;

MainWindow* MainWindow::instance = nullptr;
bool MainWindow::startMinimized = false;
std::int32_t MainWindow::TimerRun::interval = MainWindow::TimerRun::defaultInterval;
std::function<int()> MainWindow::TimerRun::currentHour = MainWindow::TimerRun::localHour;

namespace {

// The title as the program carries it (39 bytes, scrambled).
constexpr unsigned char storedTitle[] = {
    0xB3, 0xCF, 0xE1, 0x91, 0x48, 0x8C, 0x50, 0x10, 0x1A, 0x3C, 0xA5, 0x04, 0xC2,
    0xC6, 0xD4, 0xB9, 0x1A, 0x16, 0xBD, 0x2E, 0xD6, 0xAD, 0x2A, 0xF5, 0xCB, 0xC2,
    0xCA, 0x12, 0x5F, 0xCF, 0xA6, 0x5D, 0x71, 0x6A, 0xCB, 0xF5, 0x2B, 0xFB, 0x22};

}  // namespace

std::string MainWindow::title() {
    return kvo::Crypt::decrypt(std::string(reinterpret_cast<const char*>(storedTitle), sizeof storedTitle));
}

// The instance is set before the dialog part is built.
MainWindow::MainWindow(Shell* parentShell, platform::preference::PreferenceManager* manager)
    : PreferenceDialog((instance = this, parentShell), manager), display(parentShell->getDisplay()) {}

MainWindow::~MainWindow() {
    // The display keeps the timer's address while armed.
    if (timer && !display->isDisposed()) display->timerExec(-1, timer.get());
    if (instance == this) instance = nullptr;
}

void MainWindow::configureShell(Shell* shell) {
    PreferenceDialog::configureShell(shell);
    shell->setText(title());
    shell->setImages({ImageManager::instance->getImage("soft32.ico"), ImageManager::instance->getImage("soft32.png")});
    timer = std::make_unique<TimerRun>(this);
    timer->start();
    shell->addListener(SWT::Show, [this](Event& event) { onShellShown(event); });
}

// The OR adds the minimize box; the XOR flips the maximize bit, so it is cleared when the base
// style sets it.
int MainWindow::getShellStyle() { return (PreferenceDialog::getShellStyle() | SWT::MIN) ^ SWT::MAX; }

void MainWindow::buttonPressed(int buttonId) {
    switch (buttonId) {
        case OK_ID:
        case CANCEL_ID:
        case HELP_ID:
            PreferenceDialog::buttonPressed(buttonId);
            break;
        case BACKUP_NOW:
            backupNowPressed();
            break;
        default:
            break;
    }
}

// The framework's bar (margins and spacing from the dialog's font), with
// columns of their own widths across the whole width.
Composite* MainWindow::createButtonBar(Composite* parent) {
    Composite* bar = PreferenceDialog::createButtonBar(parent);
    // With equal widths, the stretching gap and every button would be as wide as the widest cell.
    bar->getLayout()->makeColumnsEqualWidth = false;
    bar->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    return bar;
}

// Backup Now, a gap that pushes OK and Cancel to the right edge, OK, Cancel.
void MainWindow::createButtonsForButtonBar(Composite* bar) {
    backupButton = createButton(bar, BACKUP_NOW, "&Backup Now        ", false);
    backupButton->setImage(ImageManager::instance->getImage("soft16.png"));
    auto* gap = new Label(bar, SWT::NONE);
    gap->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
    // The gap is one more cell in the bar's row, so the column count grows by one for it.
    ++bar->getLayout()->numColumns;
    PreferenceDialog::createButtonsForButtonBar(bar);
}

void MainWindow::backupNowPressed() {
    DisabledWhileRunning<Button> disabled(backupButton);
    Backup::instance->run();
}

void MainWindow::onShellShown(Event&) {
    if (!startMinimized) return;
    // Cleared first, so only the first showing after start is minimized and later showings come up
    // normally.
    startMinimized = false;
    getShell()->setMinimized(true);
    getShell()->setVisible(false);
}

int MainWindow::TimerRun::localHour() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

void MainWindow::TimerRun::arm() { window->display->timerExec(interval, this); }

void MainWindow::TimerRun::run() {
    arm();
    // Re-arms before testing, so the next tick is already scheduled when check runs; a stopped
    // timer (interval -1) is cancelled by that arming and skips the test.
    if (interval > -1) check();
}

void MainWindow::TimerRun::setInterval(std::int32_t milliseconds) {
    interval = milliseconds;
    run();
}

// Only arms: the first test happens one interval after start, not at once.
void MainWindow::TimerRun::start() { arm(); }

void MainWindow::TimerRun::check() {
    const std::int32_t hour = Config::instance->getBackupDaily();
    const int now = currentHour();
    // With 14 configured: at 13:xx both early tests pass but hour != now returns; at 14:xx, unless
    // today is done, it stops and runs; at 15:xx it returns here; a stored -1 always returns here.
    if (hour < now) return;
    if (Backup::instance->isTodayDone()) return;
    if (hour != now) return;
    stop();
    // A run that raises must not leave the daily backup off until restart.
    struct Rearm {
        TimerRun* timer;
        ~Rearm() { timer->reset(); }
    } rearm{this};
    Backup::instance->run();
}

void MainWindow::TimerRun::stop() {
    interval = -1;
    window->display->timerExec(-1, this);
}

void MainWindow::TimerRun::reset() {
    interval = defaultInterval;
    arm();
}

}  // namespace pelmora::window
