// The probe table of the System Data inspection and the two measurements that
// count each file, clone and folder once per inspection.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Monitoring/SystemDataInspector.h"
#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "native/orv_native.h"

namespace duvi::SystemDataInspector {

namespace {

using Kind = SystemDataCategoryKind;
using Safety = SystemDataSafetyLevel;
using Action = SystemDataAction;

// Other errors, such as ENOENT for a folder that vanished during the walk, are skipped without
// counting as denied.
bool isPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

// Gives a stat device number the 32-bit form that orv_fstat_dir reports. The walk compares the two
// directly, and measureVMFiles shares the seenFiles set with it, so a different encoding would
// break both the device check and the deduplication.
std::uint32_t encodedDevice(dev_t device) {
    return orv_encode_dev(major(device), minor(device));
}

// A text shorter than the prefix is simply unequal, since substr cuts at the end of the text.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first: for a shorter text the subtraction would wrap around and substr
// would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The added slash keeps the match to whole path components: "/var/vm/swapfile0" is below
// "/var/vm", but "/var/vm2" is not. The folder must come without a trailing slash.
bool isSameOrBelow(std::string_view path, std::string_view folder) {
    return path == folder || startsWith(path, std::string(folder) + "/");
}

/// A folder as a title shows it: "~/" and the rest below the home folder,
/// else the whole path, with its controls and invalid bytes written visibly.
std::string shownFolder(const std::string& folder, const std::string& home) {
    // With home "/home/a", the folder "/home/a/.cache" becomes "~/.cache". The home folder itself
    // fails the size test and is shown in full, as is everything when home is "/".
    if (home != "/" && folder.size() > home.size() && isSameOrBelow(folder, home)) {
        return DisplayName::visible("~" + folder.substr(home.size()));
    }
    return DisplayName::visible(folder);
}

} // namespace

// Only describes the probes; no folder is looked at here, so a row may name a path that does not
// exist. Probes can overlap, for instance when the temporary folder lies inside another probe's
// folder. Measured with one shared DeduplicationState, the shared files then count for whichever
// probe is measured first.
std::vector<ProbeSpec> buildProbeSpecs(const std::string& homeDirectory, bool includeSystemPaths) {
    const std::string home = StandardPath::standardize(homeDirectory);
    const auto inHome = [&](const char* relative) { return StandardPath::join(home, relative); };
    // Taken from the platform and not from homeDirectory, so this folder can lie outside the given
    // home. The title then shows its full path.
    const std::string caches = StandardPath::standardize(PlatformPaths::cachesDirectory());
    std::vector<ProbeSpec> probes{
        {"bloat::coreSimulator", Kind::appleAppBloat, "Xcode Simulators (CoreSimulator)",
         "Downloaded iOS/watchOS simulator runtimes and device data. Rebuildable from Xcode.",
         inHome("Library/Developer/CoreSimulator"), true, Safety::safeRebuildable, Action::stageSafeCache, false},
        {"bloat::xcodeDerivedData", Kind::appleAppBloat, "Xcode DerivedData",
         "Intermediate build products and module indexes. Rebuilt automatically on next build.",
         inHome("Library/Developer/Xcode/DerivedData"), true, Safety::safeRebuildable, Action::stageSafeCache, false},
        {"bloat::xcodeArchives", Kind::appleAppBloat, "Xcode Archives",
         "Signed .xcarchive app builds and dSYMs. Review before removing old releases.",
         inHome("Library/Developer/Xcode/Archives"), true, Safety::reviewRequired, Action::openInFinder, false},
        {"bloat::mobileSync", Kind::appleAppBloat, "iPhone & iPad Local Backups",
         "Local device backups in MobileSync/Backup. Review or relocate before deleting.",
         inHome("Library/Application Support/MobileSync/Backup"), true, Safety::reviewRequired, Action::openInFinder, false},
        {"bloat::messagesAttachments", Kind::appleAppBloat, "Messages Attachments",
         "Photos, videos, and files received in Apple Messages. Read-only inspection; review in Finder or Messages.",
         inHome("Library/Messages/Attachments"), true, Safety::reviewRequired, Action::openInFinder, false},
        {"bloat::mail", Kind::appleAppBloat, "Apple Mail Storage",
         "Locally cached mailboxes and attachments. Read-only inspection; manage inside Mail or Finder.",
         inHome("Library/Mail"), true, Safety::reviewRequired, Action::openInFinder, false},
        {"bloat::photosResources", Kind::appleAppBloat, "Photos Library Resources & Caches",
         "Photos Library internal derivatives and caches. Never modified by Kestrune Dova.",
         inHome("Pictures/Photos Library.photoslibrary/resources"), false, Safety::readOnlySystem, Action::openInFinder,
         false},
        {"bloat::groupContainers", Kind::appleAppBloat, "App Group Containers",
         "Shared sandboxes for Apple and third-party apps (iCloud, Office, messaging apps). Review before removing.",
         inHome("Library/Group Containers"), false, Safety::reviewRequired, Action::openInFinder, false},
        // The user's caches are the XDG cache folder, and the title names it.
        {"cache::userCaches", Kind::systemCachesAndVM, "User Application Caches (" + shownFolder(caches, home) + ")",
         "Rebuildable app caches regenerated automatically when apps relaunch.", caches, true, Safety::safeRebuildable,
         Action::stageSafeCache, false},
        {"cache::userLogs", Kind::systemCachesAndVM, "User Diagnostic Logs (~/Library/Logs)",
         "Application crash and diagnostic log files safe to clear.", inHome("Library/Logs"), true,
         Safety::safeRebuildable, Action::stageSafeCache, false},
    };
    // Everything above depends on the user's folders alone; the rows below are system-wide or
    // per-user system places.
    if (!includeSystemPaths) return probes;

    constexpr int kDarwinUserCacheDir = 65538;
    // A system that does not know this name reports length 0, and the row is left out.
    if (auto cache = darwinConfStrPath(kDarwinUserCacheDir)) {
        probes.push_back({"cache::darwinUserCache", Kind::systemCachesAndVM, "macOS Darwin User Cache",
                          "Per-user system sandbox cache directory managed by macOS.", *cache, true,
                          Safety::reviewRequired, Action::openInFinder, false});
    }
    // Tested before standardising, so an unset temporary folder adds no row.
    if (std::string temporary = PlatformPaths::temporaryDirectory(); !temporary.empty()) {
        probes.push_back({"cache::nsTemporaryDir", Kind::systemCachesAndVM, "User Temporary Directory",
                          "Temporary scratch files cleared on reboot.", StandardPath::standardize(temporary), true,
                          Safety::reviewRequired, Action::openInFinder, false});
    }
    // The final true sets isDirectVMFilesOnly, which no other row does: only the swap and sleep
    // image files directly in this folder are meant, not everything below it.
    probes.push_back({"vm::privateVarVM", Kind::systemCachesAndVM, "macOS Virtual Memory (Swap & Sleepimage)",
                      "Kernel-managed swapfile* and sleepimage in /private/var/vm. Read-only; reclaims automatically after "
                      "restart.",
                      "/private/var/vm", false, Safety::readOnlySystem, Action::none, true});
    probes.push_back({"system::libraryUpdates", Kind::systemCachesAndVM, "macOS Staged Updates (/Library/Updates)",
                      "Downloaded macOS system update staging files. Read-only system folder.", "/Library/Updates", false,
                      Safety::readOnlySystem, Action::openInFinder, false});
    return probes;
}

// Asks confstr twice: first without a buffer for the length, then for the value. The length
// includes the closing null, so "/a/b" reports 5, and an empty value reports 1 and is turned away
// after trimming.
std::optional<std::string> darwinConfStrPath(int name) {
    errno = 0;
    const std::size_t length = ::confstr(name, nullptr, 0);
    if (length < 1 || length > 2048) return std::nullopt;
    std::vector<char> buffer(length, '\0');
    if (::confstr(name, buffer.data(), buffer.size()) == 0) return std::nullopt;
    // strnlen stays within the buffer even if no null is found in it.
    std::string value = UnicodeText::trimmed(std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
    if (value.empty()) return std::nullopt;
    return StandardPath::standardize(value);
}

// Walks depth first with an explicit stack of paths instead of recursion, so deep trees cannot
// exhaust the call stack and only one folder is open at a time. Each folder is read in batches
// through orv_read_dir_bulk; subfolders go on the stack and files add to the total. The caller
// passes the same dedup to each measurement of an inspection, otherwise overlapping probes count
// the same bytes again.
std::optional<std::int64_t> measureDirectoryDeduplicated(const std::string& path, Deadline deadline, std::int64_t maxEntries,
                                                         DeduplicationState& dedup, std::stop_token cancel) {
    const std::string root = StandardPath::standardize(path);
    struct stat rootStat {};
    // lstat does not follow a link, so a root that is itself a symbolic link gives nothing.
    if (::lstat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return std::nullopt;
    const std::uint32_t rootDevice = encodedDevice(rootStat.st_dev);
    // A folder that an earlier probe has already walked or queued returns 0, not nothing: it
    // exists but adds no new bytes.
    if (!dedup.visitedDirectories.insert({rootDevice, static_cast<std::uint64_t>(rootStat.st_ino)}).second) return 0;

    // One set of buffers for the whole walk.
    constexpr std::size_t kAttrBufferSize = 256 * 1024, kEntryCount = 512, kNameBufferSize = 128 * 1024;
    auto attrBuffer = std::make_unique<char[]>(kAttrBufferSize);
    auto entries = std::make_unique<orv_raw_entry[]>(kEntryCount);
    auto names = std::make_unique<char[]>(kNameBufferSize);

    std::int64_t visited = 0, total = 0;
    std::vector<std::string> stack{root};
    const auto outOfTime = [&] { return std::chrono::steady_clock::now() >= deadline; };
    while (!stack.empty()) {
        // Stopping here drops the folders still on the stack, and the total so far is returned.
        if (cancel.stop_requested() || outOfTime() || visited >= maxEntries) break;
        const std::string folder = std::move(stack.back());
        stack.pop_back();

        int error = 0;
        const int fd = orv_open_dir(folder.c_str(), 0, &error);
        if (fd < 0) {
            if (isPermissionError(error)) ++dedup.deniedCount;
            continue;
        }
        std::uint32_t device = 0;
        std::uint64_t inode = 0;
        // Checked again on the open folder, because something may have been mounted at the path
        // after its parent was listed. Without this the walk could cross to another device.
        if (orv_fstat_dir(fd, &device, &inode) != 0 || device != rootDevice) {
            ::close(fd);
            continue;
        }
        // The limits are tested between batches, not between entries, so the last batch may carry
        // visited past maxEntries. Leaving this loop still reaches the close below, and the outer
        // loop then stops on the same condition.
        while (!cancel.stop_requested() && !outOfTime() && visited < maxEntries) {
            std::uint32_t nameUsed = 0;
            const int count = orv_read_dir_bulk(fd, attrBuffer.get(), kAttrBufferSize, entries.get(), kEntryCount,
                                                names.get(), kNameBufferSize, &nameUsed, &error);
            // Zero means the folder is read to its end; a negative count is a failed read, which
            // gives up this folder only.
            if (count == 0) break;
            if (count < 0) {
                if (isPermissionError(error)) ++dedup.deniedCount;
                break;
            }
            for (int i = 0; i < count; ++i) {
                const orv_raw_entry& entry = entries[i];
                // An error on one entry costs that entry alone; the rest of the batch is still
                // counted.
                if (entry.entry_error != 0) {
                    if (isPermissionError(static_cast<int>(entry.entry_error))) ++dedup.deniedCount;
                    continue;
                }
                // The name must lie within the bytes this call filled; beyond nameUsed the buffer
                // may hold names from an earlier batch.
                if (entry.name_len == 0 || std::size_t(entry.name_offset) + entry.name_len > nameUsed) continue;
                const std::string name =
                    UnicodeText::repairUTF8(std::string_view(names.get() + entry.name_offset, entry.name_len));
                if (name == "." || name == "..") continue;
                // Counted before the filters below, so links, mount points and repeated files use
                // up maxEntries too. This bounds the work and not just the number of files added.
                ++visited;
                if ((entry.flags & ORV_FLAG_DATALESS) || entry.obj_type == ORV_TYPE_SYMLINK) continue;
                if (entry.obj_type == ORV_TYPE_DIRECTORY) {
                    // What is mounted here belongs to another volume and must not add to this one.
                    if (entry.is_mountpoint) continue;
                    // Folders are marked when queued, so none with an identity is queued twice. An
                    // id of 0 means no identity is known; such folders are entered without the
                    // check.
                    if (entry.file_id != 0 && !dedup.visitedDirectories.insert({device, entry.file_id}).second) continue;
                    stack.push_back(StandardPath::join(folder, name));
                } else if (entry.obj_type == ORV_TYPE_REGULAR) {
                    // Further hard links to a file share its id and add nothing.
                    if (entry.file_id != 0 && !dedup.seenFiles.insert({device, entry.file_id}).second) continue;
                    const std::int64_t size = std::max<std::int64_t>(entry.physical_size, 0);
                    // The first clone seen adds its full allocated size, later ones only what they
                    // do not share. Two clones of 100 MiB with 4 MiB private to the second add 100
                    // + 4 = 104 MiB. A later clone whose private size is unknown adds nothing, so
                    // shared blocks are never counted twice.
                    if (entry.clone_id != 0 && !dedup.seenClones.insert({device, entry.clone_id}).second) {
                        if (entry.has_private_size && entry.private_size >= 0) total += entry.private_size;
                    } else {
                        total += size;
                    }
                }
            }
            if (cancel.stop_requested()) break;
        }
        ::close(fd);
    }
    return total;
}

// Looks at direct entries only and enters no subfolder. It collects the names first and closes the
// folder before examining the files.
std::optional<std::int64_t> measureVMFiles(const std::string& path, DeduplicationState& dedup) {
    struct stat folderStat {};
    if (::lstat(path.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) return std::nullopt;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        ++dedup.deniedCount;
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    // readdir returns null both at the end and on an error; only errno, cleared before the loop,
    // tells them apart. It is read before closedir, which may change it.
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) {
        ++dedup.deniedCount;
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (const auto& name : names) {
        // The swap files carry a number, as in "swapfile0", so a prefix is enough; the sleep image
        // must match exactly.
        if (!startsWith(name, "swapfile") && name != "sleepimage") continue;
        struct stat st {};
        if (::lstat(StandardPath::join(path, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // st_blocks counts units of 512 bytes whatever the file system's block size: 2,048 blocks
        // are 1 MiB. A sparse file thus counts what it occupies, not its length.
        const std::int64_t size = std::max<std::int64_t>(static_cast<std::int64_t>(st.st_blocks), 0) * 512;
        if (st.st_ino != 0 && !dedup.seenFiles.insert({encodedDevice(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}).second) {
            continue;
        }
        total += size;
    }
    return total;
}

// Compares in lower case, so each pattern added here must be written in lower case or it will
// never match.
bool isProhibitedFromOneClickDelete(const std::string& path) {
    std::string p = UnicodeText::lowercased(StandardPath::standardize(path));
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Removes the 20 characters of "/system/volumes/data" and keeps the slash after them:
    // "/system/volumes/data/users/a" becomes "/users/a". This must precede the "/system" test,
    // which would otherwise prohibit everything on the data volume. The data volume's own root has
    // no further slash, stays as it is and is prohibited.
    if (startsWith(p, "/system/volumes/data/")) p.erase(0, 20);
    if (isSameOrBelow(p, "/system") || isSameOrBelow(p, "/private/var/vm") || isSameOrBelow(p, "/var/vm") ||
        isSameOrBelow(p, "/library/updates")) {
        return true;
    }
    // Matches anywhere in the path, so a library is covered wherever it is kept, along with
    // everything inside it.
    if (p.find(".photoslibrary") != std::string::npos) return true;
    // Both tests are needed: the first covers the folder itself, the second its contents. A
    // neighbour such as "/library/mailboxes" matches neither.
    if (endsWith(p, "/library/mail") || p.find("/library/mail/") != std::string::npos) return true;
    if (endsWith(p, "/library/messages/attachments") || p.find("/library/messages/attachments/") != std::string::npos) {
        return true;
    }
    // Receives the path as given, not the lowered and shortened copy.
    return SafeFileOperations::isProtectedSystemPath(path);
}

} // namespace duvi::SystemDataInspector
