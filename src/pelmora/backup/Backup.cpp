#include "pelmora/backup/Backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "pelmora/Pelmora.h"
#include "pelmora/backup/Destination.h"
#include "pelmora/backup/Publication.h"
#include "pelmora/backup/Sender.h"
#include "pelmora/backup/Zip.h"
#include "pelmora/backup/ZipFiles.h"
#include "pelmora/config/Config.h"
#include "platform/preference/PreferenceStore.h"
#include "tarlo/text/convert/Utf.h"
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
namespace Utf = tarlo::text::convert::Utf;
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

// What to do with an entry that is not the user's own.
enum class Others { Skip, Name };

// Entries of folder whose suffix is exactly suffix, as full paths, in listing
// order: only the user's own (another's is the work of someone else), named
// when asked.
std::vector<std::string> listBySuffix(const std::string& folder, const std::string& suffix, bool filesOnly,
                                      Others others = Others::Name) {
    std::vector<std::string> paths;
    for (const PathScan::Entry& e : PathScan::list(folder)) {
        if ((filesOnly && e.isFolder) || suffixOf(e.name) != suffix) continue;
        const std::string path = PathScan::join(folder, e.name);
        if (std::string why = Destination::notOwn(path, e.isFolder); !why.empty()) {
            if (others == Others::Name) Destination::ignore(path, why);
            continue;
        }
        paths.push_back(path);
    }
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

// What an archive file is: a file that took its name since is another.
std::string identityOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_size) + " " + std::to_string(Ticks::fromTimespec(st.st_mtim)) + " " +
           std::to_string(st.st_ino);
}

// The server took this very archive in an earlier run, but it kept ".rar".
bool mailedBefore(const std::string& archive) {
    const std::string known = settings().getMailedArchive(archive);
    return !known.empty() && known == identityOf(archive);
}

// A packing's archives, volumes and pieces move its folder's record on once
// the whole set went out, and only then: were one volume left unsent, later
// differential runs would skip its unchanged files. The record is the scan
// moment, under the key of the folder packed, whatever the set holds.
void recordWhenSetIsOut(Backup& job, const std::string& mailed) {
    const std::string folder = ZipFiles::parentOf(mailed);
    if (std::optional<Publication::Set> set = Publication::setOf(folder, baseNameOf(mailed))) {
        for (const std::string& name : set->archives) {
            const std::string unsent = PathScan::join(folder, name + Backup::archiveSuffix);
            if (ZipFiles::exists(unsent) && !mailedBefore(unsent)) return;
        }
        settings().setRecord(set->key, set->scannedAt, set->scope);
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

// What the run found in the destination and left alone since it was last
// told, in one text; empty when nothing.
std::string ignoredSummary() {
    const std::vector<std::string> texts = Destination::takeIgnored();
    if (texts.empty()) return "";
    return texts.size() == 1 ? "left alone in the destination: " + texts.front()
                             : std::to_string(texts.size()) +
                                   " entries of the destination were left alone, the first: " + texts.front();
}

// What a run has to tell besides its mails: what it left out (a source
// folder that is gone, files it could not read, entries its scan skipped,
// folders it could not pack), mailed archives that kept their ".rar" name,
// and settings it could not save. Each goes to standard error when it comes;
// the run's last balloon, the one that stays, names them. Outside a run,
// each is shown at once.
class RunReport {
public:
    RunReport() : outer_(current) { current = this; }
    ~RunReport() {
        current = outer_;
        // A run inside another's wait that ended before its last word (the
        // sending loop was busy): the outer run tells what it found.
        if (outer_) outer_->take(*this);
    }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // text names what was left out; alone is the balloon when it is the only one.
    static void leftOut(Backup& job, const std::string& text, const std::string& alone) {
        add(job, &RunReport::leftOut_, {text, alone});
    }
    static void leftOut(Backup& job, const std::string& text) { leftOut(job, text, "not backed up: " + text); }
    static void unrenamed(Backup& job, const std::string& text) { add(job, &RunReport::unrenamed_, {text, text}); }
    // A save that failed has told itself already (Config); the run's last
    // word says it again, unless a later save went through.
    static void unsaved(const std::string& failure) {
        if (current) current->unsaved_ = failure;
    }

    // The run's last word: the sending loop's own outcome ("" when every mail
    // went), then what the run left out and what else went wrong. "sent
    // finished" only when there is nothing else to say. When nothing was
    // packed because something was left out, what was left out says why.
    static void lastWord(Backup& job, const std::string& outcome) {
        std::vector<std::string> parts;
        RunReport* r = current;
        const bool leftSomethingOut = r && !r->leftOut_.empty();
        if (!outcome.empty() && !(outcome == nothingToSend && leftSomethingOut)) parts.push_back(outcome);
        if (r) {
            for (const std::string& part : {summary(r->unrenamed_, " mailed archives kept their \".rar\" name, the first: "),
                                            summary(r->leftOut_, " files or folders were not backed up, the first: "),
                                            r->unsaved_})
                if (!part.empty()) parts.push_back(part);
            r->leftOut_.clear();
            r->unrenamed_.clear();
            r->unsaved_.clear();
        }
        // What the destination held that the sending loop left alone.
        if (std::string ignored = ignoredSummary(); !ignored.empty()) parts.push_back(ignored);
        if (parts.empty()) return job.showStatus("sent finished");
        std::string message;
        for (const std::string& part : parts) message += (message.empty() ? "" : "; ") + part;
        job.showError(message);
    }

    static constexpr const char* nothingToSend = "compress failed";

private:
    struct Item {
        std::string text, alone;
    };

    static void add(Backup& job, std::vector<Item> RunReport::*list, const Item& item) {
        std::cerr << "Pelmora: " << item.alone << std::endl;
        if (current)
            (current->*list).push_back(item);
        else
            job.showError(item.alone);
    }
    static std::string summary(const std::vector<Item>& items, const std::string& many) {
        if (items.empty()) return "";
        return items.size() == 1 ? items.front().alone : std::to_string(items.size()) + many + items.front().text;
    }
    void take(RunReport& inner) {
        leftOut_.insert(leftOut_.end(), inner.leftOut_.begin(), inner.leftOut_.end());
        unrenamed_.insert(unrenamed_.end(), inner.unrenamed_.begin(), inner.unrenamed_.end());
        if (!inner.unsaved_.empty()) unsaved_ = inner.unsaved_;
    }

    static RunReport* current;
    RunReport* outer_;
    std::vector<Item> leftOut_, unrenamed_;
    std::string unsaved_;
};

RunReport* RunReport::current = nullptr;

// The day folder of the run under way: a run packs into and mails from one
// day folder, also when it crosses midnight. Empty outside a run.
std::string runDay;

std::string dayFolder() { return runDay.empty() ? settings().getTodayFolder() : runDay; }

class DayOfRun {
public:
    explicit DayOfRun(std::string day) : outer_(std::exchange(runDay, std::move(day))) {}
    ~DayOfRun() { runDay = outer_; }
    DayOfRun(const DayOfRun&) = delete;
    DayOfRun& operator=(const DayOfRun&) = delete;

private:
    std::string outer_;
};

// Why the run has no day folder: its destination, or the day folder in it,
// cannot be made.
std::string noDayFolder(const std::exception& error) {
    std::string why = error.what();
    if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) why = fsError->code().message();
    const std::string destination =
        platform::preference::PreferenceStore::trim(settings().getPreferenceStore().getString("destinationDirectory"));
    std::error_code ignored;
    if (!std::filesystem::is_directory(destination, ignored))
        return "the destination folder " + destination + " cannot be created: " + why;
    return "the day folder cannot be created in " + destination + ": " + why;
}

// What the run learned goes to the settings file at once, so that a crash or
// a kill later loses none of it.
void saveSettings() {
    config::Config& config = settings();
    if (!config.getPreferenceStore().needsSaving()) return;
    config.save();
    RunReport::unsaved(config.lastSaveFailure());
}

// Marks whose archive has gone or been replaced are forgotten.
void forgetGoneMarks() {
    config::Config& config = settings();
    for (const std::string& path : config.getMailedArchives())
        if (!mailedBefore(path)) config.setMailedArchive(path, "");
}

// The server took the archive: it takes its ".zip" name and its folder's
// record moves on. When the name cannot be given (a destination turned
// read-only), it stays ".rar" and the settings keep that it was mailed, so
// that no run mails it again; the run's last word names it.
void markSent(Backup& job, const std::string& archive, const std::string& name) {
    const std::string mailed = archive.substr(0, archive.size() - suffixOf(ZipFiles::fileName(archive)).size()) + mailedSuffix;
    if (std::rename(archive.c_str(), mailed.c_str()) == 0) {
        settings().setMailedArchive(archive, "");
        job.showStatus(name + " sent!");
        recordWhenSetIsOut(job, mailed);
    } else {
        const std::string why = std::strerror(errno);
        settings().setMailedArchive(archive, identityOf(archive));
        RunReport::unrenamed(job, ZipFiles::fileName(archive) + " was mailed but cannot be renamed to " +
                                      ZipFiles::fileName(mailed) + ": " + why);
        recordWhenSetIsOut(job, archive);
    }
    saveSettings();
}

// Folders of the day whose packing has not been published yet: written
// before a run packs them and cleared as each is published, so a folder
// whose packing failed, or was killed before anything of it was staged, keeps
// the day incomplete and is packed again by the next run. Kept in the day
// folder (hidden), so that it survives the process.
const std::string pendingName = ".pelmora-pending";

struct Pending {
    std::string folder;     // as PathScan::normalize gives it
    std::string key;        // the record key of its archives
    std::int64_t since = 0;  // UTC ticks; a set of the key sealed since then publishes it
};

// Folders a packAll of this process is at (a run inside its wait must not
// take them for failed).
std::set<std::string> packingNow;

std::optional<std::vector<Pending>> readPending(const std::string& day) {
    const std::string path = PathScan::join(day, pendingName);
    // Another's list is none: a folder it names would only be packed again.
    std::optional<std::string> own = Destination::readOwn(path);
    if (!own) return std::nullopt;
    std::vector<std::string> fields;
    const std::string& text = *own;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\0', at);
        if (end == std::string::npos) break;
        fields.push_back(text.substr(at, end - at));
    }
    std::vector<Pending> list;
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
        list.push_back({fields[i], fields[i + 1], std::strtoll(fields[i + 2].c_str(), nullptr, 10)});
    return list;
}

void writePending(const std::string& day, const std::vector<Pending>& list) {
    const std::string path = PathScan::join(day, pendingName);
    if (list.empty()) {
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", path);
        return;
    }
    std::string text;
    for (const Pending& p : list) text += p.folder + '\0' + p.key + '\0' + std::to_string(p.since) + '\0';
    ZipFiles::writeWhole(path, text, true, 0600);
}

// The pending folders no packing has published since, and none of this
// process is at.
std::vector<Pending> stillPending(const std::string& day, const std::vector<Pending>& list) {
    std::vector<Pending> out;
    for (const Pending& p : list)
        if (!packingNow.count(p.folder) && !Publication::sealedSince(day, p.key, p.since)) out.push_back(p);
    return out;
}

// Whether the destination and today's day folder are the user's alone, so
// that what the run reads back there is its own; says why not. Today's
// folder, made readable by all by earlier versions, is made the user's alone.
bool destinationUsable(Backup& job, const std::string& day) {
    config::Config& config = settings();
    const std::string destination = config.getDestinationDirectory();
    std::string why = destination.empty() ? "" : Destination::refusal(destination, false);
    if (why.empty()) why = Destination::refusal(day, true);
    if (!why.empty()) return job.showError("not backed up: " + why);
    Destination::tighten(day);
    return true;
}

// What the run found in the destination and left alone, in one balloon.
void tellIgnored(Backup& job) {
    const std::string told = ignoredSummary();
    if (!told.empty()) job.showError(told);
}

}  // namespace

Backup::Backup() { instance = this; }

Backup::~Backup() {
    if (instance == this) instance = nullptr;
}

void Backup::run() {
    Destination::newRun();
    try {
        removeOldFolders();
        std::string day;
        try {
            if (!validateSettings()) return;
            day = settings().getTodayFolder();
        } catch (const std::exception& error) {
            // Nothing can be packed or mailed; the user is told why.
            const std::string message = noDayFolder(error);
            std::cerr << "Pelmora: " << message << std::endl;
            showError(message);
            return;
        }
        if (!destinationUsable(*this, day)) return;
        DayOfRun thisDay(day);
        RunReport report;
        forgetGoneMarks();
        const std::vector<std::string> archives = collectArchives();
        tellIgnored(*this);
        sendAll(archives);
        tellIgnored(*this);
    } catch (const Abandoned&) {
        // The program is ending; the day stays incomplete for the next run.
    }
}

bool Backup::isTodayDone() {
    // Only the user's own archives in a day folder of the user's alone count.
    const std::string destination = settings().getDestinationDirectory();
    if (!destination.empty() && !Destination::refusal(destination, false).empty()) return false;
    std::string day = settings().getTodayFolder();
    if (!Destination::refusal(day, true).empty()) return false;
    if (listBySuffix(day, mailedSuffix, false, Others::Skip).empty() ||
        !listBySuffix(day, archiveSuffix, false, Others::Skip).empty() || !Publication::stranded(day).empty())
        return false;
    // A folder that had files to pack and has no published set yet.
    if (std::optional<std::vector<Pending>> pending = readPending(day))
        for (const Pending& p : *pending)
            if (packingNow.count(p.folder) || !Publication::sealedSince(day, p.key, p.since)) return false;
    return true;
}

std::vector<std::string> Backup::collectArchives() {
    // What a packing cut short left is completed or cleared first, so that
    // no part of a set is ever mailed; a packing never sealed, and a folder
    // whose packing failed or never ended, is done again.
    // The listing waits for a packing under way, so it never sees half a set.
    const std::string day = dayFolder();
    const std::string destination = settings().getDestinationDirectory();
    std::vector<std::string> again, archives;
    std::optional<std::vector<Pending>> pending;
    std::vector<Pending> redo;
    aside([&] {
        again = Publication::recover(day);
        archives = listBySuffix(day, archiveSuffix, true);
        // What a packing cut short left in an earlier day folder goes too;
        // those folders are never packed into again. A failure there is
        // only told on standard error: today's run goes on.
        try {
            for (const PathScan::Entry& e : PathScan::list(destination)) {
                if (!e.isFolder || !isDayFolderName(e.name) || e.name == ZipFiles::fileName(day)) continue;
                const std::string earlier = PathScan::join(destination, e.name);
                if (std::string why = Destination::refusal(earlier, true); !why.empty()) {
                    Destination::ignore(earlier, why);
                    continue;
                }
                Destination::tighten(earlier);
                Publication::recover(earlier);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Pelmora: %s\n", error.what());
        }
        pending = readPending(day);
        if (!pending) return;
        redo = stillPending(day, *pending);
        // Those published since (a packing completed by recovery) go.
        std::vector<Pending> kept = redo;
        for (const Pending& p : *pending)
            if (packingNow.count(p.folder)) kept.push_back(p);
        if (kept.size() != pending->size()) writePending(day, kept);
    });
    if (!archives.empty() && again.empty() && redo.empty()) return archives;
    std::vector<FolderInfo> infos = scanAll();
    // A day folder from before pending folders were kept packs everything
    // again when nothing waits to be mailed, as it did then.
    if (!archives.empty() || !redo.empty() || (!again.empty() && pending)) {
        const std::vector<std::string> configured = settings().getSourceDirectories();
        std::erase_if(infos, [&](const FolderInfo& info) {
            const std::string key = archiveKey(archiveNameOf(*this, info.path, configured));
            const std::string folder = PathScan::normalize(info.path);
            return std::find(again.begin(), again.end(), key) == again.end() &&
                   std::none_of(redo.begin(), redo.end(), [&](const Pending& p) { return p.folder == folder; });
        });
    }
    packAll(infos);
    return listBySuffix(dayFolder(), archiveSuffix, true);
}

bool Backup::sendArchive(const std::string& archive) {
    const std::string name = baseNameOf(archive);
    // The server took it in an earlier run: it is only given its name.
    if (mailedBefore(archive)) {
        markSent(*this, archive, name);
        return true;
    }
    loadMailSettings();
    config::Config& config = settings();
    // Names are file names, which need not be UTF-8 (Latin-1 from an old
    // disk): the mail spells them as text; the archive keeps their bytes.
    Sender::subject = config.getEmailFilter();
    if (config.isDirectoryNameInSubject()) Sender::subject += " " + name;
    Sender::subject = Utf::toValidString(Sender::subject);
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
    if (ok)
        markSent(*this, archive, name);
    else
        showError("send failed: " + archive + " (" + lastFailure + ")");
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
    if (archives.empty()) {
        RunReport::lastWord(*this, RunReport::nothingToSend);
        return false;
    }
    // Archives the server took already need no connection.
    bool online = true;
    if (services.isOnline && !std::all_of(archives.begin(), archives.end(), mailedBefore))
        aside([&online] { online = services.isOnline(6); });
    if (!online) {
        RunReport::lastWord(*this, "Please connected to internet first");
        return false;
    }
    // The run's last word says whether everything went out, and if not, how
    // much waits and why (the first failure's kind).
    std::size_t unsent = 0;
    std::string why;
    for (const std::string& archive : archives) {
        if (sendArchive(archive)) continue;
        if (unsent++ == 0) why = lastFailure;
    }
    RunReport::lastWord(*this, unsent == 0 ? "" : std::to_string(unsent) + (unsent == 1 ? " archive waits" : " archives wait") +
                                                  " for the next run: " + why);
    return unsent == 0;
}

std::string Backup::composeBody(const std::string& archivePath) {
    std::string body = archivePath + "\r\n";
    if (settings().isFilePathInMessage() && archivePath.size() >= 4) {
        std::string manifest = archivePath.substr(0, archivePath.size() - 4) + ".txt";
        if (std::optional<std::string> text = Destination::readOwn(manifest)) body += Zip::fromAnsi(*text);
    }
    return Utf::toValidString(body);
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
        // A record speaks for the scope its scan covered: a folder now under
        // another folder's record, or whose sub-folder switch or filters
        // changed, is taken whole once.
        std::int64_t since = 0;
        if (config.isDifferentialBackup()) {
            const std::string key = archiveKey(archiveNameOf(*this, folder, folders));
            const std::string covered = config.getRecordScope(key);
            if (covered.empty() || covered == PathScan::scopeOf(folder, recursive, include, exclude))
                since = config.getRecord(key);
        }
        FolderInfo info;
        bool missing = false;
        // PathScan's variables are set with the heavy work held, so a run
        // started during this scan cannot change them under it.
        aside([&] {
            struct stat st{};
            if ((missing = !ZipFiles::exists(folder))) return;
            if (::stat(folder.c_str(), &st) == 0 && !scanned.insert({st.st_dev, st.st_ino}).second) return;
            PathScan::includePatterns = include;
            PathScan::excludePatterns = exclude;
            PathScan::recursive = recursive;
            PathScan::changedSince = since;
            PathScan::leftOut = {destination};
            info = PathScan::scan(folder);
        });
        if (missing) RunReport::leftOut(*this, "the source folder " + folder + " does not exist");
        for (const std::string& error : info.errors) RunReport::leftOut(*this, error);
        // What the scan could not read may be older than the scan: the record
        // stays where it was until it is read (the archives still carry the
        // scan moment as their date).
        if (info.partial) info.recordAt = std::min(info.scannedAt, std::max(since, Ticks::unixEpoch));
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
    std::string day = dayFolder();
    const std::string name = archiveNameOf(*this, info.path, settings().getSourceDirectories());
    const Zip::Origin origin{archiveKey(name), PathScan::normalize(info.path), scannedAt, info.recordAt, info.scope};
    std::vector<Zip::LeftOut> leftOut;
    aside([&] { leftOut = Zip::pack(PathScan::join(day, name) + archiveSuffix, info.files, origin); });
    for (const Zip::LeftOut& file : leftOut) RunReport::leftOut(*this, file.reason);
    wait(500);
    return true;
}

bool Backup::packAll(const std::vector<FolderInfo>& infos) {
    // Every folder about to be packed is pending until its set is published.
    const std::string day = dayFolder();
    const std::vector<std::string> configured = settings().getSourceDirectories();
    std::vector<Pending> pending;
    if (std::optional<std::vector<Pending>> known = readPending(day))
        for (const Pending& p : *known)
            if (packingNow.count(p.folder)) pending.push_back(p);  // an outer run's, under way
    std::vector<std::string> mine;
    for (const FolderInfo& info : infos) {
        const std::string folder = PathScan::normalize(info.path);
        if (!packingNow.insert(folder).second) continue;
        mine.push_back(folder);
        pending.push_back({folder, archiveKey(archiveNameOf(*this, info.path, configured)), Ticks::nowUtc()});
    }
    struct Done {
        std::vector<std::string>& folders;
        ~Done() {
            for (const std::string& f : folders) packingNow.erase(f);
        }
    } done{mine};
    writePending(day, pending);
    // Read again each time: a run inside a wait may have written it since.
    auto settle = [&](const std::string& folder) {
        std::vector<Pending> now = readPending(day).value_or(std::vector<Pending>{});
        std::erase_if(now, [&](const Pending& p) { return p.folder == folder; });
        writePending(day, now);
    };
    for (const FolderInfo& info : infos) {
        const std::string folder = PathScan::normalize(info.path);
        if (std::find(mine.begin(), mine.end(), folder) == mine.end()) continue;  // an outer run packs it
        try {
            packFolder(info);
            settle(folder);
        } catch (const Zip::FileTooLarge& e) {
            // Only this folder is left out, and packing it again would not help.
            RunReport::leftOut(*this, e.what(), e.what());
            settle(folder);
        } catch (const std::exception& e) {
            // The others are still packed and mailed; this one waits for the
            // next run, and the day is not done without it.
            RunReport::leftOut(*this, "cannot pack " + info.path + ": " + e.what(),
                               info.path + " was not backed up: " + e.what());
        }
        packingNow.erase(folder);
    }
    return true;
}

// Balloons are text; the names in them may not be.
bool Backup::showError(const std::string& message) {
    if (services.showBalloon) services.showBalloon("Pelmora error", Utf::toValidString(message));
    return false;
}

void Backup::showStatus(const std::string& message) {
    if (services.showBalloon) services.showBalloon("Pelmora", Utf::toValidString(message));
}

bool Backup::validateSettings() { return services.validate && services.validate(); }

void Backup::removeOldFolders() {
    try {
        std::string destination = settings().getDestinationDirectory();
        if (destination.empty() || !Destination::refusal(destination, false).empty()) return;
        // Another's folders are neither counted nor removed: planted ones
        // would otherwise push the user's own out.
        std::vector<std::string> days;
        for (const PathScan::Entry& e : PathScan::list(destination)) {
            if (!e.isFolder || !isDayFolderName(e.name)) continue;
            const std::string path = PathScan::join(destination, e.name);
            if (std::string why = Destination::notOwn(path, true); !why.empty())
                Destination::ignore(path, why);
            else
                days.push_back(e.name);
        }
        if (days.size() <= keptDays) return;
        std::sort(days.begin(), days.end());
        for (std::size_t i = 0; i + keptDays < days.size(); ++i)
            if (services.removeFolder) services.removeFolder(PathScan::join(destination, days[i]));
    } catch (const std::exception&) {
        // Old day folders are tidied on a best-effort basis; the run goes on.
    }
}

}  // namespace pelmora::backup
