#pragma once
// A backup job over a real settings store in a temporary settings folder and a
// temporary destination, with the outside services replaced by recorders:
// balloons, waits, probe, deletion, validation and the mail step. Heavy work
// runs on a thread of its own, as in the program, and while it runs the
// settings are out of its reach; balloons, waits, deletion and validation
// must come from the test's own thread.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pelmora/backup/Backup.h"
#include "pelmora/backup/PathScan.h"
#include "pelmora/backup/Sender.h"
#include "pelmora/config/Config.h"
#include "platform/winapi/Com.h"
#include "support/TempDir.h"
#include "tarlo/time/Ticks.h"
#include "tarlo/time/WallClock.h"

namespace backuptest {

namespace fs = std::filesystem;
using pelmora::backup::Backup;
namespace PathScan = pelmora::backup::PathScan;
namespace Sender = pelmora::backup::Sender;
namespace Ticks = tarlo::time::Ticks;
using testsupport::readFile;
using testsupport::writeFile;

// What the mail step was given for one mail.
struct Mail {
    std::string from, to, user, password, subject, body, attachment;
};

struct Balloon {
    std::string title, message;
    bool operator==(const Balloon&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Balloon& b) {
    return out << "[" << b.title << ": " << b.message << "]";
}

// Sets a file's modification time, in UTC ticks.
inline void setMtime(const std::string& path, std::int64_t utcTicks) {
    std::int64_t since = utcTicks - Ticks::unixEpoch;
    timespec times[2] = {{0, UTIME_OMIT},
                         {static_cast<time_t>(since / Ticks::perSecond),
                          static_cast<long>(since % Ticks::perSecond) * 100}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names a user sees in a folder, sorted: hidden ones (a packing's set
// file) are left out, as the job's own listings leave them out.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The hidden names in a folder, sorted.
inline std::vector<std::string> hiddenIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        config_ = std::make_unique<pelmora::config::Config>();
        pelmora::config::Config::instance = config_.get();
        destination = home / "dest";
        set("destinationDirectory", destination);
        set("emailFilter", "[backup]");
        Backup::running = false;
        savedServices_ = Backup::services;
        Backup::services.sleep = [this](std::uint32_t ms) {
            EXPECT_EQ(std::this_thread::get_id(), caller_) << "wait";
            waits.push_back(ms);
            if (onWait) onWait(ms);
        };
        Backup::services.isOnline = [this](std::uint32_t seconds) {
            probes.push_back(seconds);
            return online;
        };
        Backup::services.removeFolder = [this](const std::string& folder) {
            EXPECT_EQ(std::this_thread::get_id(), caller_) << "deletion";
            removed.push_back(folder);
            fs::remove_all(folder);
            return true;
        };
        Backup::services.showBalloon = [this](const std::string& title, const std::string& message) {
            EXPECT_EQ(std::this_thread::get_id(), caller_) << "balloon " << message;
            balloons.push_back({title, message});
        };
        Backup::services.validate = [this] {
            EXPECT_EQ(std::this_thread::get_id(), caller_) << "validation";
            return valid;
        };
        Backup::services.offload = [this](const std::function<void()>& work) { offload(work); };
        Backup::services.send = [this] {
            mails.push_back({Sender::mailFrom, Sender::mailTo, Sender::userName, Sender::password,
                             Sender::subject, Sender::body, Sender::attachment});
            return mailResult ? mailResult(mails.back()) : true;
        };
    }

    void TearDown() override {
        Backup::services = savedServices_;
        Backup::running = false;
        PathScan::includePatterns.clear();
        PathScan::excludePatterns.clear();
        PathScan::changedSince = 0;
        PathScan::recursive = false;
        PathScan::leftOut.clear();
        pelmora::config::Config::instance = nullptr;
        config_.reset();
        if (savedHome_)
            setenv("XDG_CONFIG_HOME", savedHome_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // As the program's offload: the work on another thread, the caller waiting
    // for it. The hook of the n-th offload (see duringOffload) runs on the
    // caller meanwhile, as a handler that the wait dispatches would.
    void offload(const std::function<void()>& work) {
        ++offloads;
        std::function<void()> hook;
        if (offloads == hookAt_) hook = std::exchange(hook_, nullptr);
        std::mutex m;
        std::condition_variable cv;
        bool go = !hook || !hookFirst_;
        std::exception_ptr error;
        std::thread worker([&] {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return go; });
            }
            {
                // A run started inside another's wait has its workers
                // start while the outer run's worker is still starting.
                std::lock_guard<std::mutex> lock(workThreadsLock_);
                workThreads.push_back(std::this_thread::get_id());
            }
            platform::winapi::CoInitialize(nullptr);  // as the program's worker has
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            platform::winapi::CoUninitialize();
        });
        if (hook) hook();
        // Out of the work's reach while it runs: the settings belong to the
        // caller's thread.
        pelmora::config::Config* settings = pelmora::config::Config::instance;
        pelmora::config::Config::instance = nullptr;
        {
            std::lock_guard<std::mutex> lock(m);
            go = true;
        }
        cv.notify_all();
        worker.join();
        pelmora::config::Config::instance = settings;
        if (error) std::rethrow_exception(error);
    }
    // Runs `hook` while the caller waits for the n-th piece of heavy work
    // (counted from 1): before the work starts, or while it runs.
    enum class Hook { BeforeWork, WhileWorking };
    void duringOffload(int n, Hook when, std::function<void()> hook) {
        hookAt_ = n;
        hookFirst_ = when == Hook::BeforeWork;
        hook_ = std::move(hook);
    }

    pelmora::config::Config& config() { return *config_; }
    void set(const std::string& key, const std::string& value) { config().getPreferenceStore().setValue(key, value); }
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void set(const std::string& key, bool value) { config().getPreferenceStore().setValue(key, value); }

    std::string today() const {
        return PathScan::join(destination, tarlo::time::WallClock::dateText(Ticks::nowLocal(), true));
    }

    // A source folder with the given files (relative name -> content), all
    // dated an hour ago so that a later scan moment is clearly after them.
    std::string makeSource(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        std::string folder = home / ("sources/" + name);
        fs::create_directories(folder);
        for (const auto& [rel, content] : files) {
            writeFile(folder + "/" + rel, content);
            setMtime(folder + "/" + rel, Ticks::nowUtc() - 3600 * Ticks::perSecond);
        }
        return folder;
    }

    // Base names of the mailed archives, in mailing order.
    std::vector<std::string> mailedNames() const {
        std::vector<std::string> out;
        for (const Mail& m : mails) {
            std::string file = fs::path(m.attachment).filename().string();
            out.push_back(file.substr(0, file.size() - 4));
        }
        return out;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Balloon& b : balloons) out.push_back(b.message);
        return out;
    }

    testsupport::TempDir home;
    Backup job;
    std::string destination;
    std::vector<Balloon> balloons;
    std::vector<std::uint32_t> waits;
    std::vector<std::uint32_t> probes;
    std::vector<std::string> removed;
    std::vector<Mail> mails;
    std::function<bool(const Mail&)> mailResult;
    std::function<void(std::uint32_t)> onWait;
    bool online = true;
    bool valid = true;
    int offloads = 0;
    std::vector<std::thread::id> workThreads;

private:
    std::thread::id caller_ = std::this_thread::get_id();
    std::mutex workThreadsLock_;
    int hookAt_ = 0;
    bool hookFirst_ = true;
    std::function<void()> hook_;
    std::optional<std::string> savedHome_;
    Backup::Services savedServices_;
    std::unique_ptr<pelmora::config::Config> config_;
};

}  // namespace backuptest
