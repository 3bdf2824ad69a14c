#include "pelmora/backup/Backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>

#include "pelmora/Pelmora.h"
#include "pelmora/backup/Publication.h"
#include "pelmora/backup/Sender.h"
#include "pelmora/backup/Zip.h"
#include "pelmora/backup/ZipFiles.h"
#include "pelmora/config/Config.h"
#include "tarlo/time/Ticks.h"

namespace pelmora::backup {

namespace {

// Only the mail step has a default in the engine; the program plugs in the
// rest at start-up.
Backup::Services defaultServices() {
    Backup::Services services;
    services.send = [] { return Sender::send(); };
    return services;
}

}  // namespace

Backup::Services Backup::services = defaultServices();
Backup* Backup::instance = nullptr;
bool Backup::running = false;
bool Backup::abandoned = false;
const std::string Backup::archiveSuffix = ".rar";

namespace {

namespace Ticks = tarlo::time::Ticks;
using PathScan::FolderInfo;

const std::string mailedSuffix = ".zip";
constexpr std::size_t keptDays = 10;

config::Config& settings() {
    if (!config::Config::instance) throw std::logic_error("the settings are not loaded");
    return *config::Config::instance;
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    int code = errno;
    throw std::system_error(code, std::generic_category(), what + " " + path);
}

// The suffix starts at the last "." or at the first dot of the run it ends;
// a name whose suffix would start at its first character has none.
std::string suffixOf(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    while (dot > 0 && name[dot - 1] == '.') --dot;
    return dot == 0 ? "" : name.substr(dot);
}

// Entries of folder whose suffix is exactly suffix, as full paths, in listing order.
std::vector<std::string> listBySuffix(const std::string& folder, const std::string& suffix, bool filesOnly) {
    std::vector<std::string> paths;
    for (const PathScan::Entry& e : PathScan::list(folder))
        if ((!filesOnly || !e.isFolder) && suffixOf(e.name) == suffix) paths.push_back(PathScan::join(folder, e.name));
    return paths;
}

bool isDayFolderName(const std::string& name) {
    return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters of UTF-8 text: continuation bytes belong to the byte before.
bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), startsCharacter));
}

// Byte offset at which the last n characters of text begin.
std::size_t startOfLast(const std::string& text, std::size_t n) {
    std::size_t pos = text.size();
    for (; n > 0 && pos > 0; --n)
        while (pos > 0 && !startsCharacter(text[--pos])) {
        }
    return pos;
}

// All volumes of one archive share one key: a trailing "-" and three digits
// go, when the name is longer than four characters.
std::string archiveKey(const std::string& name) {
    if (characterCount(name) <= 4) return name;
    std::size_t digits = startOfLast(name, 3);
    if (digits == 0 || name[digits - 1] != '-' || !Pelmora::isNumeric(name.substr(digits))) return name;
    return name.substr(0, digits - 1);
}

// A drive root has no base name; its archive still needs one.
std::string archiveBaseName(Backup& job, const std::string& folder) {
    std::string name = job.folderBaseName(folder);
    return name.empty() ? "root" : name;
}

// A short, stable tag of a folder's path (FNV-1a).
std::string folderTag(const std::string& folder) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : PathScan::normalize(folder)) h = (h ^ c) * 16777619u;
    char buf[12];
    std::snprintf(buf, sizeof buf, "~%08x", h);
    return buf;
}

// The name of a source folder's archive, which is also its record key (once
// a volume number is dropped). A folder whose key an earlier configured
// folder has already gets a tag of its own path, so that neither replaces
// the other's archive nor moves the other's record.
std::string archiveNameOf(Backup& job, const std::string& folder, const std::vector<std::string>& configured) {
    const std::string name = archiveBaseName(job, folder);
    const std::string key = archiveKey(name);
    const std::string self = PathScan::normalize(folder);
    for (const std::string& other : configured) {
        const std::string otherPath = PathScan::normalize(other);
        if (otherPath == self) break;
        if (archiveKey(archiveBaseName(job, other)) == key) return name + folderTag(folder);
    }
    return name;
}


std::vector<std::string> splitFilter(const std::string& filter) {
    std::vector<std::string> patterns;
    if (filter.empty()) return patterns;
    std::size_t start = 0;
    for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        patterns.push_back(filter.substr(start, bar - start));
    patterns.push_back(filter.substr(start));
    return patterns;
}

// Why the last sendArchive failed, in a few words; empty after a success.
std::string lastFailure;

// Raised through a run once the program ends; run() takes it back. It is no
// std::exception, so no step of the run mistakes it for a failure of its own.
struct Abandoned {};

void wait(std::uint32_t ms) {
    if (Backup::services.sleep && !Backup::abandoned) Backup::services.sleep(ms);
}

// Heavy work runs aside while the window stays responsive; settings and
// balloons stay on this thread. One piece of work at a time: a run started
// inside another run's wait queues behind it, since PathScan's and Sender's
// module variables and the day folder are shared.
std::mutex heavyWork;

void aside(const std::function<void()>& work) {
    if (Backup::abandoned) throw Abandoned{};
    auto alone = [&work] {
        std::lock_guard<std::mutex> lock(heavyWork);
        work();
    };
    if (Backup::services.offload)
        Backup::services.offload(alone);
    else
        alone();
}

std::string baseNameOf(const std::string& path) {
    std::string name = ZipFiles::fileName(path);
    return name.substr(0, name.size() - suffixOf(name).size());
}

// Modification time in UTC ticks, or 0 when it cannot be read.
std::int64_t modifiedAt(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? Ticks::fromTimespec(st.st_mtim) : 0;
}

// A packing's archives, volumes and pieces move its folder's record on once
// the whole set went out, and only then: were one volume left unsent, later
// differential runs would skip its unchanged files. The record is the scan
// moment, under the key of the folder packed, whatever the set holds.
void recordWhenSetIsOut(Backup& job, const std::string& mailed) {
    const std::string folder = ZipFiles::parentOf(mailed);
    if (std::optional<Publication::Set> set = Publication::setOf(folder, baseNameOf(mailed))) {
        for (const std::string& name : set->archives)
            if (ZipFiles::exists(PathScan::join(folder, name + Backup::archiveSuffix))) return;
        settings().setRecord(set->key, set->scannedAt);
        return;
    }
    // Archives from before sets were kept: a packing's files share their
    // date, the scan moment, and each is recorded under its own name.
    std::int64_t scannedAt = modifiedAt(mailed);
    if (scannedAt == 0) return job.recordSent(baseNameOf(mailed), Ticks::nowUtc());
    for (const std::string& unsent : listBySuffix(folder, Backup::archiveSuffix, true))
        if (modifiedAt(unsent) == scannedAt) return;
    for (const std::string& sent : listBySuffix(folder, mailedSuffix, true))
        if (modifiedAt(sent) == scannedAt) job.recordSent(baseNameOf(sent), scannedAt);
}

// The mail body must be valid UTF-8: what is not becomes U+FFFD.
std::string validUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("cannot check the text of", "the mail body");
    std::string out;
    char buf[4096];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

Backup::Backup() { instance = this; }

Backup::~Backup() {
    if (instance == this) instance = nullptr;
}

void Backup::run() {
    try {
        removeOldFolders();
        if (!validateSettings()) return;
        sendAll(collectArchives());
    } catch (const Abandoned&) {
        // The program is ending; the day stays incomplete for the next run.
    }
}

bool Backup::isTodayDone() {
    std::string day = settings().getTodayFolder();
    return !listBySuffix(day, mailedSuffix, false).empty() && listBySuffix(day, archiveSuffix, false).empty() &&
           Publication::stranded(day).empty();
}

std::vector<std::string> Backup::collectArchives() {
    // What a packing cut short left is completed or cleared first, so that
    // no part of a set is ever mailed; a packing never sealed is done again.
    // The listing waits for a packing under way, so it never sees half a set.
    const std::string day = settings().getTodayFolder();
    const std::string destination = settings().getDestinationDirectory();
    std::vector<std::string> again, archives;
    aside([&] {
        again = Publication::recover(day);
        archives = listBySuffix(day, archiveSuffix, true);
        // What a packing cut short left in an earlier day folder goes too;
        // those folders are never packed into again. A failure there is
        // only told on standard error: today's run goes on.
        try {
            for (const PathScan::Entry& e : PathScan::list(destination))
                if (e.isFolder && isDayFolderName(e.name) && e.name != ZipFiles::fileName(day))
                    Publication::recover(PathScan::join(destination, e.name));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Pelmora: %s\n", error.what());
        }
    });
    if (!archives.empty() && again.empty()) return archives;
    std::vector<FolderInfo> infos = scanAll();
    if (!archives.empty()) {
        const std::vector<std::string> configured = settings().getSourceDirectories();
        std::erase_if(infos, [&](const FolderInfo& info) {
            const std::string key = archiveKey(archiveNameOf(*this, info.path, configured));
            return std::find(again.begin(), again.end(), key) == again.end();
        });
    }
    packAll(infos);
    return listBySuffix(settings().getTodayFolder(), archiveSuffix, true);
}

bool Backup::sendArchive(const std::string& archive) {
    loadMailSettings();
    config::Config& config = settings();
    const std::string name = baseNameOf(archive);
    Sender::subject = config.getEmailFilter();
    if (config.isDirectoryNameInSubject()) Sender::subject += " " + name;
    Sender::attachment = archive;
    Sender::body = composeBody(archive);
    showStatus("send " + name + " beginning");
    // Sender's variables were set above; no other sendArchive can set them
    // before this mail ends, since the sending loop is guarded.
    bool ok = false;
    Sender::failure.clear();
    try {
        aside([&ok] { ok = services.send && services.send(); });
    } catch (const std::exception&) {
        ok = false;  // the mail step promises not to raise; a failure is a failed mail
    }
    lastFailure = ok ? "" : Sender::failure.empty() ? "mail not sent" : Sender::failure;
    if (ok) {
        const std::string mailed = archive.substr(0, archive.size() - suffixOf(ZipFiles::fileName(archive)).size()) + mailedSuffix;
        if (std::rename(archive.c_str(), mailed.c_str()) != 0) fail("cannot rename", archive);
        showStatus(name + " sent!");
        recordWhenSetIsOut(*this, mailed);
    } else {
        showError("send failed: " + archive + " (" + lastFailure + ")");
    }
    wait(3000);
    return ok;
}

void Backup::recordSent(const std::string& baseName, std::int64_t scannedAt) {
    settings().setRecord(archiveKey(baseName), scannedAt);
}

void Backup::loadMailSettings() {
    config::Config& config = settings();
    Sender::userName = config.getGmailUsername();
    Sender::password = config.getGmailPassword();
    Sender::mailFrom = config.getEmailFrom();
    Sender::mailTo = config.getEmailTo();
}

bool Backup::sendAll(const std::vector<std::string>& archives) {
    if (running) return false;
    running = true;
    struct Clear {
        ~Clear() { running = false; }
    } clear;
    if (archives.empty()) return showError("compress failed");
    bool online = true;
    if (services.isOnline) aside([&online] { online = services.isOnline(6); });
    if (!online) return showError("Please connected to internet first");
    // The run's last word says whether everything went out, and if not, how
    // much waits and why (the first failure's kind).
    std::size_t unsent = 0;
    std::string why;
    for (const std::string& archive : archives) {
        if (sendArchive(archive)) continue;
        if (unsent++ == 0) why = lastFailure;
    }
    if (unsent > 0)
        return showError(std::to_string(unsent) + (unsent == 1 ? " archive waits" : " archives wait") +
                         " for the next run: " + why);
    showStatus("sent finished");
    return true;
}

std::string Backup::composeBody(const std::string& archivePath) {
    std::string body = archivePath + "\r\n";
    if (settings().isFilePathInMessage() && archivePath.size() >= 4) {
        std::string manifest = archivePath.substr(0, archivePath.size() - 4) + ".txt";
        if (ZipFiles::exists(manifest)) body += validUtf8(Zip::fromAnsi(ZipFiles::readWhole(manifest)));
    }
    return body;
}

std::vector<FolderInfo> Backup::scanAll() {
    config::Config& config = settings();
    std::vector<FolderInfo> result;
    std::vector<std::string> folders = config.getSourceDirectories();
    if (folders.empty()) return result;
    const std::vector<std::string> include = splitFilter(config.getIncludeFilter());
    const std::vector<std::string> exclude = splitFilter(config.getExcludeFilter());
    const bool recursive = config.isScanSubDirectories();
    const std::string destination = config.getDestinationDirectory();
    std::set<std::pair<dev_t, ino_t>> scanned;  // one folder under two spellings is taken once
    for (const std::string& folder : folders) {
        const std::int64_t since =
            config.isDifferentialBackup() ? config.getRecord(archiveKey(archiveNameOf(*this, folder, folders))) : 0;
        FolderInfo info;
        // PathScan's variables are set with the heavy work held, so a run
        // started during this scan cannot change them under it.
        aside([&] {
            struct stat st{};
            if (!ZipFiles::exists(folder)) return;
            if (::stat(folder.c_str(), &st) == 0 && !scanned.insert({st.st_dev, st.st_ino}).second) return;
            PathScan::includePatterns = include;
            PathScan::excludePatterns = exclude;
            PathScan::recursive = recursive;
            PathScan::changedSince = since;
            PathScan::leftOut = {destination};
            info = PathScan::scan(folder);
        });
        if (!info.files.empty()) result.push_back(std::move(info));
    }
    return result;
}

std::string Backup::folderBaseName(const std::string& folderPath) {
    // On Linux a backslash and ":" are ordinary characters of a name.
    std::string path = PathScan::normalize(folderPath);
    std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool Backup::packFolder(FolderInfo info) {
    std::int64_t scannedAt = info.scannedAt ? info.scannedAt : Ticks::nowUtc();
    std::string day = settings().getTodayFolder();
    const std::string name = archiveNameOf(*this, info.path, settings().getSourceDirectories());
    const Zip::Origin origin{archiveKey(name), PathScan::normalize(info.path), scannedAt};
    aside([&] { Zip::pack(PathScan::join(day, name) + archiveSuffix, info.files, origin); });
    wait(500);
    return true;
}

bool Backup::packAll(const std::vector<FolderInfo>& infos) {
    for (const FolderInfo& info : infos) {
        try {
            packFolder(info);
        } catch (const Zip::FileTooLarge& e) {
            // Only this folder is left out: the others are still packed and mailed.
            showError(e.what());
        }
    }
    return true;
}

bool Backup::showError(const std::string& message) {
    if (services.showBalloon) services.showBalloon("Pelmora error", message);
    return false;
}

void Backup::showStatus(const std::string& message) {
    if (services.showBalloon) services.showBalloon("Pelmora", message);
}

bool Backup::validateSettings() { return services.validate && services.validate(); }

void Backup::removeOldFolders() {
    try {
        std::string destination = settings().getDestinationDirectory();
        if (destination.empty()) return;
        std::vector<std::string> days;
        for (const PathScan::Entry& e : PathScan::list(destination))
            if (e.isFolder && isDayFolderName(e.name)) days.push_back(e.name);
        if (days.size() <= keptDays) return;
        std::sort(days.begin(), days.end());
        for (std::size_t i = 0; i + keptDays < days.size(); ++i)
            if (services.removeFolder) services.removeFolder(PathScan::join(destination, days[i]));
    } catch (const std::exception&) {
        // Old day folders are tidied on a best-effort basis; the run goes on.
    }
}

}  // namespace pelmora::backup
