// The quick sweep's scan: tool stores first, then DerivedData and a
// breadth-first walk of the workspace folders within the time budget.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "Advisors/QuickSweepEngine.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "native/orv_native.h"

namespace duvi::QuickSweepEngine {

namespace {

// Gathers sweep candidates in three stages that append to one item list: developer-tool stores,
// Xcode's DerivedData, then build folders met by a queue-driven walk of the workspace roots. The
// stages share `claimed`, a set of canonical paths, so a folder taken by an earlier stage is not
// listed again, and the later two share one deadline. Each build folder found is measured, aged by
// `estimateProjectDaysUntouched` and tested for its tool's marker file; these results with the
// protection check decide whether it starts selected. Running out of time keeps what was found so
// far, while a stop request discards everything. Sorting and totals come last.
constexpr const char* protectedSubtitle = "Protected inside Sacred Folder \u2014 unlock in Safety settings before cleaning.";
constexpr double secondsPerDay = 86'400;
// Entries down to four levels below the project count: its direct children are level 1, and
// folders on level 4 are looked at but not listed.
constexpr int projectAgeMaxDepth = 4;
// Shared by the whole project, not granted per folder, so one crowded folder near the top can use
// it up.
constexpr int projectAgeMaxEntries = 512;

/// An entry's own attributes, a final link not followed.
struct EntryStatus {
    mode_t type = 0;
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    /// The later of modification and birth time (where the file system keeps one).
    double timestamp = 0;
    bool isDirectory() const { return S_ISDIR(type); }
    bool isSymlink() const { return S_ISLNK(type); }
};

// Any failure, from a missing entry to a denied one, gives nothing. `AT_STATX_DONT_SYNC` accepts
// cached attributes, which spares a round trip to the server on network file systems.
std::optional<EntryStatus> statusOf(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_INO | STATX_MTIME | STATX_BTIME, &sx) != 0) {
        return std::nullopt;
    }
    EntryStatus status;
    status.type = sx.stx_mode & S_IFMT;
    status.dev = orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
    status.ino = sx.stx_ino;
    status.timestamp = static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
    // The mask has to be asked because a file system may not supply a birth time. Taking the later
    // value catches a copy that kept its old modification time: modified at 100 and born at 250
    // counts as 250.
    if (sx.stx_mask & STATX_BTIME) {
        status.timestamp =
            std::max(status.timestamp, static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9);
    }
    return status;
}

/// A real folder: readable, a directory (never a link). Linux never marks an
/// item dataless, so no placeholder is skipped here.
std::optional<EntryStatus> qualifyingFolder(const std::string& path) {
    auto status = statusOf(path);
    if (!status || !status->isDirectory()) return std::nullopt;
    return status;
}

// Device and inode together name a directory however its path is spelled; an inode number alone is
// unique just within one file system.
struct DirIdentity {
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const DirIdentity&) const = default;
};

/// The directories already met, in one flat table (open addressing): a walk
/// over a few hundred thousand folders allocates and frees it in a handful of
/// blocks instead of one node per folder.
class DirIdentitySet {
public:
    /// True when `id` was not in the set (it is now).
    bool insert(DirIdentity id) {
        // Keeps the table at most 70 percent full, and makes the first 64 slots, since 10 > 0
        // holds for an empty table. With 64 slots the limit is 448, so the 44th entry still fits
        // (440) and the 45th (450) doubles the table first.
        if ((count_ + 1) * 10 > slots_.size() * 7) grow();
        // Works as a remainder only because the slot count is a power of two: it starts at 64 and
        // doubles.
        const std::size_t mask = slots_.size() - 1;
        // Steps to the next slot on a collision and wraps at the end. The loop has no other exit
        // than a free slot or a match, and the load limit guarantees a free one.
        for (std::size_t i = slotOf(id) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            // Entries are not removed, so the first free slot proves that the id is absent.
            if (!slot.used) {
                slot = Slot{id, true};
                ++count_;
                return true;
            }
            if (slot.id == id) return false;
        }
    }

private:
    struct Slot {
        DirIdentity id;
        bool used = false;
    };

    // Inode numbers often run in sequence, so they are multiplied to spread them. The shift folds
    // high bits into the low ones, which are all that the caller's mask keeps.
    static std::size_t slotOf(DirIdentity id) {
        std::uint64_t h = id.ino * 0x9e3779b97f4a7c15ull ^ (static_cast<std::uint64_t>(id.dev) * 0xc2b2ae3d27d4eb4full);
        h ^= h >> 31;
        return static_cast<std::size_t>(h);
    }

    // Every entry has to be placed again because its slot depends on the table size. `insert` does
    // this and counts afresh, hence the reset of `count_`; it cannot trigger another growth, as
    // the old entries fill about a third of the doubled table.
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        count_ = 0;
        for (const auto& slot : old) {
            if (slot.used) insert(slot.id);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

using VisitedSet = DirIdentitySet;

/// A folder waiting in the walk's queue; its path lives in the walk's one
/// path buffer (one block for the whole queue, not one per folder).
struct QueueEntry {
    // An offset and not a pointer, because the shared buffer may move in memory whenever a path is
    // appended.
    std::size_t pathOffset = 0;
    std::size_t pathLength = 0;
    int depth = 0;
    // Device of the workspace root that the folder was reached from; the walk compares it to stay
    // on that file system.
    std::uint32_t rootDev = 0;
};

// Compares whole names, upper and lower case being distinct.
bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct ListedName {
    std::string name;
    /// The listing's type of the entry (DT_UNKNOWN where the file system gives none).
    unsigned char type = DT_UNKNOWN;
};

/// The names of a folder as the listing returns them; nothing on an error.
std::optional<std::vector<ListedName>> listEntries(const std::string& folder) {
    const int fd = orv_open_dir(folder.c_str(), 0, nullptr);
    if (fd < 0) return std::nullopt;
    // On success the stream takes over the descriptor and `closedir` closes it; it must be closed
    // by hand only when this call fails.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<ListedName> entries;
    // `readdir` returns null both at the end and on an error. Clearing `errno` before the loop is
    // what tells the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) entries.push_back({entry->d_name, entry->d_type});
    // Read before `closedir`, which may change `errno` itself.
    const bool failed = errno != 0;
    ::closedir(stream);
    // A listing that broke off is dropped whole, so callers do not mistake part of a folder for
    // all of it.
    if (failed) return std::nullopt;
    return entries;
}


double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Cuts off the fraction, so 13.9 days shows as 13 and an active project is not displayed with the
// 14 days of the guard.
std::string daysText(double days) { return std::to_string(static_cast<long long>(days)); }

/// Days since the project around a build folder last changed: version-control
/// signals, then up to 512 entries of the project (build and tool folders left
/// out), then the build folder itself, else a year.
double estimateProjectDaysUntouched(const std::string& parentURL, const std::string& artifactURL,
                                    const std::string& artifactName,
                                    std::chrono::system_clock::time_point referenceDate) {
    // Zero stands for "no signal yet"; the fallbacks at the end depend on it.
    double newest = 0;
    const auto raise = [&newest](double timestamp) { newest = std::max(newest, timestamp); };

    const std::string git = StandardPath::join(parentURL, ".git");
    if (const auto gitStatus = statusOf(git)) {
        // `.git` is a folder in an ordinary repository and a plain file in a linked worktree or
        // submodule. In the first case the files that Git rewrites are consulted, in the second
        // the file's own time is all that is used.
        if (gitStatus->isDirectory()) {
            for (const char* name : {"index", "HEAD", "COMMIT_EDITMSG"}) {
                const auto status = statusOf(StandardPath::join(git, name));
                // `statusOf` describes a link and not its target, so the time of a link would say
                // nothing about the repository.
                if (status && !status->isSymlink()) raise(status->timestamp);
            }
            const std::string logs = StandardPath::join(git, "logs");
            if (qualifyingFolder(logs)) {
                const auto status = statusOf(StandardPath::join(logs, "HEAD"));
                if (status && !status->isSymlink()) raise(status->timestamp);
            }
        } else if (S_ISREG(gitStatus->type) && gitStatus->timestamp >= 0) {
            newest = gitStatus->timestamp;
        }
    }

    // Runs even when Git gave a time, since files edited without a commit may be newer.
    if (const auto project = qualifyingFolder(parentURL)) {
        VisitedSet visited;
        visited.insert({project->dev, project->ino});
        std::vector<std::pair<std::string, int>> queue{{parentURL, 0}};
        int examined = 0;
        for (std::size_t index = 0; index < queue.size(); ++index) {
            if (examined > projectAgeMaxEntries - 1) break;
            // Copied out of the queue on purpose: `emplace_back` below may move the elements and
            // would leave references dangling.
            const auto [folder, depth] = queue[index];
            if (depth + 1 > projectAgeMaxDepth) continue;
            auto listed = listEntries(folder);
            if (!listed) continue;
            std::vector<std::string> names;
            names.reserve(listed->size());
            for (ListedName& entry : *listed) names.push_back(std::move(entry.name));
            // The listing order is up to the file system. Sorting makes the entry limit cut at the
            // same names each time, so an unchanged project keeps its result.
            std::sort(names.begin(), names.end());
            for (const auto& name : names) {
                if (examined > projectAgeMaxEntries - 1) break;
                if (name == "." || name == ".." || name == ".git") continue;
                if (depth == 0 && name == artifactName) continue;
                if (contains(siblingArtifactExclusions(), name)) continue;
                const std::string child = StandardPath::join(folder, name);
                const auto status = statusOf(child);
                if (!status) continue;
                // Counted before the link and device tests, so skipped links and mount points use
                // up the limit too; entries without a readable status do not.
                ++examined;
                if (status->isSymlink() || status->dev != project->dev) continue;
                raise(status->timestamp);
                // A folder on the last level has had its own time counted, and queuing it would be
                // useless because its listing would be refused. The visited set keeps one
                // directory from being listed twice.
                if (status->isDirectory() && depth + 1 != projectAgeMaxDepth &&
                    visited.insert({status->dev, status->ino})) {
                    queue.emplace_back(child, depth + 1);
                }
            }
        }
    }

    // With no signal from the project the build folder's own time decides. If that gives nothing
    // either, 365 puts the item past the active guard, so the marker test and the protection check
    // remain to decide its selection.
    if (newest <= 0) {
        if (const auto artifact = statusOf(artifactURL)) newest = artifact->timestamp;
        if (newest <= 0) return 365;
    }
    // A newest change 1,728,000 seconds before the reference date gives 20 days. A time in the
    // future gives a negative number, which becomes 0 and makes the project active.
    const double days = (secondsSince1970(referenceDate) - newest) / secondsPerDay;
    return days < 0 ? 0 : days;
}

/// The files that show a build folder was made by its tool, and whether they
/// stand beside it (in the project folder) or inside it.
struct BuildMarkers {
    std::vector<std::string_view> names;
    bool inside = false;
    std::string_view description;
};

// Any name without a branch of its own gets the markers of "target", the remaining entry of
// `matchedWorkspaceArtifacts`. The description goes into the item's subtitle, so it has to name
// the same files as the list.
const BuildMarkers& markersOf(std::string_view artifactName) {
    static const BuildMarkers target{{"Cargo.toml", "pom.xml", "build.sbt"}, false, "Cargo.toml, pom.xml or build.sbt"};
    static const BuildMarkers nodeModules{{"package.json"}, false, "package.json"};
    static const BuildMarkers swiftBuild{{"Package.swift"}, false, "Package.swift"};
    static const BuildMarkers virtualEnvironment{{"pyvenv.cfg"}, true, "pyvenv.cfg"};
    if (artifactName == "node_modules") return nodeModules;
    if (artifactName == ".build") return swiftBuild;
    if (artifactName == ".venv") return virtualEnvironment;
    return target;
}

/// A folder merely named like a build folder is not one: only its tool's
/// marker file beside or inside it makes it safe to rebuild.
bool hasToolMarker(const std::string& projectURL, const std::string& artifactURL, const BuildMarkers& markers) {
    const std::string& folder = markers.inside ? artifactURL : projectURL;
    return std::any_of(markers.names.begin(), markers.names.end(), [&](std::string_view name) {
        const auto status = statusOf(StandardPath::join(folder, name));
        // One match is enough. A link with the right name counts as a marker, a directory does
        // not.
        return status && !status->isDirectory();
    });
}

// Used for the tool stores. The later stages ask just the user's protected folders here, and
// `execute` asks both rules again before it acts.
bool isProtectedAnywhere(const std::string& path, const ProtectedPathsStore& store) {
    return SafeFileOperations::isProtectedSystemPath(path) || store.protectedPathConflict(path).has_value();
}

// Estimates of zero or less add nothing, and a sum beyond the range stays at INT64_MAX.
std::int64_t addClamped(std::int64_t total, std::int64_t bytes) {
    if (bytes <= 0) return total;
    return bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
}

} // namespace

QuickSweepReport scan(const std::string& homeDirectory, const std::optional<std::vector<std::string>>& workspaceRoots,
                      const ProtectedPathsStore& protectedStore, std::chrono::system_clock::time_point referenceDate,
                      int maxDepth, double timeBudgetSeconds, std::int64_t minStoreBytes, std::int64_t minArtifactBytes,
                      const std::optional<ExecutableOverrides>& executableOverrides, std::stop_token cancel) {
    // Every time limit of the scan is on the monotonic clock: a step of the
    // wall clock can neither stretch nor cut the budget.
    const Clock::time_point start = Clock::now();
    // The comparison is written so that NaN fails it and gets the minimum, as does -1. The upper
    // bound keeps the conversion to clock ticks from overflowing.
    const double budget = timeBudgetSeconds >= 0.05 ? std::min(timeBudgetSeconds, 1e9) : 0.05;
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
    // Asked between steps and not during them; the measuring calls get the deadline and the stop
    // token themselves.
    const auto outOfTime = [&] { return cancel.stop_requested() || Clock::now() >= deadline; };
    const std::string home = StandardPath::standardize(homeDirectory);
    std::set<std::string> claimed;
    // True for the first claim of a folder, however the path is spelled. Equal paths collide,
    // nested ones do not: a build folder below a claimed store can still be claimed.
    const auto claim = [&claimed](const std::string& path) {
        return claimed.insert(SafeFileOperations::canonicalSymlinkIdentityPath(path)).second;
    };
    std::vector<QuickSweepItem> items;

    // The developer-tool stores, measured to the end.
    std::vector<DevToolOpportunity> opportunities;
    const auto keep = [&opportunities](std::optional<DevToolOpportunity> opportunity) {
        if (opportunity) opportunities.push_back(std::move(*opportunity));
    };
    // The simulator query gets half the budget but at most one second: a budget of 2 gives 1.0, a
    // budget of 0.4 gives 0.2.
    keep(DevToolAdvisor::inspectUnavailableSimulators(std::min(budget * 0.5, 1.0), home, executableOverrides, cancel));
    keep(DevToolAdvisor::inspectHomebrewCache(home, minStoreBytes, executableOverrides, cancel));
    keep(DevToolAdvisor::inspectPnpmStore(home, minStoreBytes, executableOverrides, cancel));
    keep(DevToolAdvisor::inspectUvCache(home, minStoreBytes, executableOverrides, cancel));
    // One check serves all four inspectors, since each of them receives the token.
    if (cancel.stop_requested()) return {};
    std::stable_sort(opportunities.begin(), opportunities.end(),
                     [](const DevToolOpportunity& a, const DevToolOpportunity& b) {
                         return a.estimatedBytes > b.estimatedBytes;
                     });
    for (const auto& opportunity : opportunities) {
        std::vector<std::string> stores;
        for (const auto& path : opportunity.storePaths) {
            if (path.empty() || path.front() != '/') continue;
            stores.push_back(path);
            // The answer is ignored: tool stores come first and are listed in any case, and the
            // claim serves to keep the later stages from listing the same folder.
            claim(path);
        }
        std::string itemPath;
        // Looks for the best text to show as the item's path: the named store, else the first
        // absolute store, else a fixed label for simulators, else the command itself. The last two
        // are labels and not folders found on disk.
        if (opportunity.storePath && !opportunity.storePath->empty()) {
            itemPath = *opportunity.storePath;
            claim(itemPath);
        } else if (!stores.empty()) {
            itemPath = stores.front();
        } else if (opportunity.kind == DevToolActionKind::xcodeUnavailableSimulators) {
            itemPath = StandardPath::join(home, "Library/Developer/CoreSimulator/Devices (unavailable)");
        } else {
            itemPath = opportunity.commandPreview;
        }

        // The named store need not be in the store list, so it is added before the protection
        // check; one protected path is enough to block the item.
        std::vector<std::string> examined = stores;
        if (!itemPath.empty() && itemPath.front() == '/' && !contains(examined, itemPath)) examined.push_back(itemPath);
        const bool isProtected = std::any_of(examined.begin(), examined.end(), [&](const std::string& path) {
            return isProtectedAnywhere(path, protectedStore);
        });

        // All four conditions are needed, because `execute` refuses a prune without an executable
        // or arguments. Anything less becomes an advisory that shows the command.
        const bool runnable = opportunity.canExecuteInApp && opportunity.executablePath &&
                              !opportunity.executablePath->empty() && !opportunity.executableArguments.empty();
        QuickSweepExecutionKind execution =
            runnable ? QuickSweepExecutionKind::nativeCLIPrune(*opportunity.executablePath,
                                                               opportunity.executableArguments,
                                                               opportunity.commandPreview)
                     : QuickSweepExecutionKind::advisoryOnly(opportunity.commandPreview);
        const auto category = opportunity.kind == DevToolActionKind::xcodeUnavailableSimulators
                                  ? QuickSweepCategory::xcodeBuildCache
                                  : QuickSweepCategory::managedPackageStore;
        // A protected item keeps its prune command but starts unselected and is not selectable.
        // `stores` is passed even when empty, so that the constructor does not derive a store from
        // a path that may be a label. The prefix keeps ids of the three stages apart.
        items.emplace_back("cli::" + opportunity.id(), category, opportunity.title,
                           isProtected ? protectedSubtitle : opportunity.subtitle, itemPath,
                           opportunity.estimatedBytes, std::nullopt, false, isProtected, runnable && !isProtected,
                           std::move(execution), stores);
    }

    // Xcode's DerivedData, within the budget.
    if (!outOfTime()) {
        const std::string derivedData = StandardPath::join(home, "Library/Developer/Xcode/DerivedData");
        // The order matters: a missing or linked DerivedData must not be claimed.
        if (qualifyingFolder(derivedData) && claim(derivedData)) {
            const std::int64_t bytes = DevToolAdvisor::measureDirectoryBytes(derivedData, deadline, cancel);
            if (bytes >= minArtifactBytes) {
                const bool isProtected = protectedStore.protectedPathConflict(derivedData).has_value();
                items.emplace_back("xcode::" + derivedData, QuickSweepCategory::xcodeBuildCache, "Xcode DerivedData",
                                   isProtected ? protectedSubtitle
                                               : "Rebuildable Xcode intermediate build products, module caches, and indexes.",
                                   derivedData, bytes, std::nullopt, false, isProtected, !isProtected,
                                   QuickSweepExecutionKind::moveToTrash(derivedData),
                                   std::vector<std::string>{derivedData});
            }
        }
    }

    // A breadth-first walk of the workspace folders; build folders are
    // reported and never entered.
    if (maxDepth >= 1 && !outOfTime()) {
        // Shared by all roots, so overlapping roots, or a folder reachable by two paths, are
        // walked once.
        VisitedSet visited;
        std::vector<QueueEntry> queue;
        std::string queuedPaths;
        const auto enqueue = [&](const std::string& path, int depth, std::uint32_t rootDev) {
            queue.push_back({queuedPaths.size(), path.size(), depth, rootDev});
            queuedPaths += path;
        };
        // The defaults apply when no list was given; a list that is given but empty means that no
        // folder is walked.
        for (const auto& given : workspaceRoots ? *workspaceRoots : defaultWorkspaceRoots(home)) {
            const std::string root = StandardPath::standardize(given);
            const auto status = qualifyingFolder(root);
            // All roots are marked before the walk starts. Given both "Work" and "Work/app", the
            // second is walked as a root with its full depth and skipped when it turns up below
            // the first.
            if (!status || !visited.insert({status->dev, status->ino})) continue;
            enqueue(root, 0, status->dev);
        }
        bool walkEnded = false;
        for (std::size_t index = 0; !walkEnded && index < queue.size() && !outOfTime(); ++index) {
            // Copied, as is the path below, because `enqueue` may move both the queue and the path
            // buffer while this folder is being read.
            const QueueEntry entry = queue[index];
            // A depth of 1 lists the roots alone; a depth of 2 also lists their direct subfolders.
            // Build folders are thus found at most `maxDepth` levels below a root.
            if (entry.depth + 1 > maxDepth) continue;
            const std::string url = queuedPaths.substr(entry.pathOffset, entry.pathLength);
            const auto listed = listEntries(url);
            if (!listed) continue;
            for (const auto& [name, type] : *listed) {
                // Checked for each entry because one folder can hold very many; the flag carries
                // the end out to the outer loop.
                if (outOfTime()) {
                    walkEnded = true;
                    break;
                }
                if (name == "." || name == "..") continue;
                if (contains(excludedTraversalDirectoryNames(), name)) continue;
                const bool isArtifact = contains(matchedWorkspaceArtifacts(), name);
                // Hidden folders are passed over, except for ".build" and ".venv", which are
                // artifacts themselves.
                if (name.front() == '.' && !isArtifact) continue;
                // An entry the listing already shows as no folder cannot qualify:
                // it needs no status call.
                if (type != DT_UNKNOWN && type != DT_DIR) continue;
                const std::string child = StandardPath::join(url, name);
                const auto status = qualifyingFolder(child);
                // Drops links, mount points of other file systems and directories met before.
                if (!status || status->dev != entry.rootDev || !visited.insert({status->dev, status->ino})) continue;
                if (!isArtifact) {
                    // The depth test here avoids queuing folders whose listing would be refused
                    // anyway.
                    if (entry.depth + 1 < maxDepth) enqueue(child, entry.depth + 1, entry.rootDev);
                    continue;
                }
                // A build folder.
                if (!claim(child)) continue;
                const std::int64_t bytes = DevToolAdvisor::measureDirectoryBytes(child, deadline, cancel);
                // Comes before the age estimate and the marker test, so small folders are spared
                // that work. They are not entered either.
                if (bytes < minArtifactBytes) continue;
                const double days = estimateProjectDaysUntouched(url, child, name, referenceDate);
                const bool isProtected = protectedStore.protectedPathConflict(child).has_value();
                // The limit itself is no longer active: 13.9 days is, 14.0 is not.
                const bool active = days < activeProjectGuardDays;
                const BuildMarkers& markers = markersOf(name);
                const bool marked = hasToolMarker(url, child, markers);
                // The first reason that applies is shown: protection, then activity, then a
                // missing marker. A "node_modules" untouched for 40 days without a package.json
                // reads "Untouched 40d, but no package.json beside it" and starts unselected.
                std::string subtitle =
                    isProtected ? protectedSubtitle
                    : active    ? "Active project (touched " + daysText(days) +
                                   "d ago) \u2014 unchecked by default to protect active builds."
                    : !marked   ? "Untouched " + daysText(days) + "d, but no " + std::string(markers.description) +
                                    (markers.inside ? " inside" : " beside") +
                                    " it \u2014 may not be a build folder, so it is unchecked by default."
                                : "Stale project (untouched " + daysText(days) +
                                   "d) \u2014 safe to move to Trash and rebuild when needed.";
                // Selected from the start only if unprotected, inactive and marked. An active or
                // unmarked folder remains selectable by hand, since its execution kind is still
                // the Trash; a protected one does not.
                items.emplace_back("artifact::" + child, QuickSweepCategory::workspaceBuildArtifact,
                                   DisplayName::visible(StandardPath::lastComponent(url) + "/" + name), std::move(subtitle),
                                   child,
                                   bytes, days, active, isProtected, !isProtected && !active && marked,
                                   QuickSweepExecutionKind::moveToTrash(child), std::vector<std::string>{child});
            }
        }
    }
    // Catches a stop during either of the later stages, whose sizes may then be incomplete.
    if (cancel.stop_requested()) return {};

    // Order and totals.
    std::stable_sort(items.begin(), items.end(), [](const QuickSweepItem& a, const QuickSweepItem& b) {
        // The path settles equal sizes, so the order does not depend on how the folders were
        // listed.
        if (a.estimatedBytes != b.estimatedBytes) return a.estimatedBytes > b.estimatedBytes;
        return a.path < b.path;
    });
    QuickSweepReport report;
    // Has to run before the items are moved into the report. Protected and advisory items count
    // towards the discovered total, but not towards the selected one.
    for (const auto& item : items) {
        report.totalDiscoveredBytes = addClamped(report.totalDiscoveredBytes, item.estimatedBytes);
        if (item.defaultSelected) report.defaultSelectedBytes = addClamped(report.defaultSelectedBytes, item.estimatedBytes);
    }
    report.items = std::move(items);
    report.elapsedSeconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
    return report;
}

} // namespace duvi::QuickSweepEngine
