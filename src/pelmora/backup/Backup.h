#pragma once
// The backup engine: a run flows Config -> PathScan (which files) -> Zip (the
// day folder's ".rar" archives and manifests) -> Sender (one mail each) ->
// rename to ".zip" and a record in the settings store. The outside services a
// run needs (waits, probe, deletion, validation, balloons, mail) are reached
// through Backup::services, so tests and the user interface can plug them in.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pelmora/backup/PathScan.h"

namespace pelmora::backup {

class Backup {
public:
    // The operations a run takes from the support library and the user
    // interface. The program fills them at start-up; tests replace them.
    struct Services {
        std::function<void(std::uint32_t ms)> sleep;                  // message-pumping wait
        std::function<bool(std::uint32_t seconds)> isOnline;          // connectivity probe
        std::function<bool(const std::string& folder)> removeFolder;  // silent permanent deletion
        std::function<void(const std::string& title, const std::string& message)> showBalloon;
        std::function<bool()> validate;                               // Basic page's validation
        std::function<bool()> send;                                   // the mail step (Sender::send)
        // Runs heavy work (scan, pack, probe, mail transport) on another
        // thread while the event loop keeps turning; returns once it has
        // ended, raising what it raised.
        std::function<void(const std::function<void()>& work)> offload;
    };
    // A missing service does nothing, except: no probe counts as online, no
    // validation as incomplete settings, no mail step as a failed mail, and
    // without an offload the heavy work runs in place.
    static Services services;

    static Backup* instance;
    static bool running;
    // Set when the program ends: a run in progress stops before its next
    // step (what it had not mailed waits for the next run) and none starts.
    static bool abandoned;
    static const std::string archiveSuffix;           // ".rar"
    static constexpr std::uint64_t maxArchiveBytes = 19922944;

    Backup();
    virtual ~Backup();

    virtual void run();
    virtual bool isTodayDone();
    virtual std::vector<std::string> collectArchives();
    virtual bool sendArchive(const std::string& archive);
    // Records scannedAt (UTC ticks: when the mailed files were scanned)
    // under the archive's record key.
    virtual void recordSent(const std::string& baseName, std::int64_t scannedAt);
    virtual void loadMailSettings();
    virtual bool sendAll(const std::vector<std::string>& archives);
    virtual std::string composeBody(const std::string& archivePath);
    virtual std::vector<PathScan::FolderInfo> scanAll();
    virtual std::string folderBaseName(const std::string& folderPath);
    virtual bool packFolder(PathScan::FolderInfo info);
    virtual bool packAll(const std::vector<PathScan::FolderInfo>& infos);
    virtual bool showError(const std::string& message);
    virtual void showStatus(const std::string& message);
    virtual bool validateSettings();
    virtual void removeOldFolders();
};

}  // namespace pelmora::backup
