#pragma once
// What a run reads back from its destination (set files, the pending list,
// staging folders, archives, manifests) counts as its own only when no one
// else could have written it. The destination folder and each day folder
// must belong to the user and be writable by no one else, as ssh asks of a
// key's folder; inside a day folder, an entry still counts only when it is
// the user's own and not a link. Anything else is left alone and named.
// FAT and exFAT keep no owners: every entry shows the mount's owner and
// mode, which is also what the kernel grants there, so the same rules hold;
// only tightening a mode, which the mount decides there, is not tried.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace pelmora::backup::Destination {

// Why folder cannot hold backups, or "" when it can. A day folder must also
// be a folder itself, not a link to one. Raises when it cannot be examined
// or is no folder at all.
std::string refusal(const std::string& folder, bool dayFolder);
// Makes a day folder of the user's own owner-only (earlier versions made
// them readable by all); errors are left alone.
void tighten(const std::string& dayFolder);

// Whether an entry is the user's own: owned by the user, writable by no one
// else (a folder's sticky bit aside).
bool isOwn(const struct stat& st);
// Why the entry at path (not followed) is not the user's own regular file,
// or folder, or "" when it is.
std::string notOwn(const std::string& path, bool folder);
// The content of a file of the user's own, read without following a link or
// waiting on a pipe; nullopt, with the file named, when it is another's or a
// link. Missing: nullopt, and nothing named. Raises when the user's own
// cannot be read (or is no regular file).
std::optional<std::string> readOwn(const std::string& path);
// A name that stays in its folder: not empty, not "." or "..", no "/".
bool isPlainName(const std::string& name);

// Names something found in a destination and left alone: on standard error
// at once, and for the run's balloon; each path once per run.
void ignore(const std::string& path, const std::string& why);
// What was named since the last call, one text each.
std::vector<std::string> takeIgnored();
// A new run names everything again.
void newRun();

// Whether a folder lies on a file system without owners (FAT, exFAT);
// tests replace it.
extern std::function<bool(const std::string& folder)> withoutOwners;

}  // namespace pelmora::backup::Destination
