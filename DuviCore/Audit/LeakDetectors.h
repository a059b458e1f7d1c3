#pragma once
// Findings derived from a finished scan tree and from the running processes:
// the storage-hygiene scan, files deleted but still held open, cold giants and
// the safe-reclaim summary. Stateless; nothing here changes the tree or the
// file system.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Audit/ColdGiantItem.h"
#include "Audit/HygieneFinding.h"
#include "Audit/SafeReclaimSummary.h"
#include "Audit/UnlinkedOpenFile.h"

namespace duvi {
class FileTreeArena;
}

namespace duvi::LeakDetectors {

// MARK: Storage hygiene

/// Walks the subtree at `under` once and reports commonly reclaimable items
/// (nothing in a Trash folder, see TrashFolders),
/// largest `reclaimableBytes` first. `minSizeBytes` is the physical-size floor
/// of the folder rules and of virtual disks. The installed applications are
/// discovered first; the tree's lock is taken only afterwards, for the walk,
/// which copies out what the rules need. Link targets are checked, names
/// case-mapped and findings sorted after the lock is released.
/// Returns an empty list when `cancel` is requested during the walk.
std::vector<HygieneFinding> scanHygieneOpportunities(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                                     std::chrono::system_clock::time_point referenceDate,
                                                     std::stop_token cancel = {});

/// The same walk with the installed application tokens given by the caller.
std::vector<HygieneFinding> scanHygieneOpportunities(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                                     std::chrono::system_clock::time_point referenceDate,
                                                     const std::unordered_set<std::string>& installedAppTokens,
                                                     std::stop_token cancel = {});

/// True for tokens of system and well-known vendors' support folders, which
/// are never reported as left behind.
bool isProtectedAppSupportToken(std::string_view token);

/// Lower-cased, keeping only letters and digits: "com.apple.Safari" gives
/// "comapplesafari".
std::string normalizeAppToken(std::string_view text);

/// Adds the bundle's tokens: its normalised file name without extension, and
/// from its bundle identifier the whole normalised identifier and each
/// component of at least 4 characters.
void collectAppTokens(const std::string& bundleURL, std::unordered_set<std::string>& into);

/// The tokens of every ".app" bundle in the application folders, looking one
/// level into their sub-folders.
std::unordered_set<std::string> discoverInstalledAppIdentifiers();

/// Days since the project around a build folder was last touched: the newest
/// activity among the folder's siblings (other build folders and ".git" not
/// counted, at most 256 looked at), else the folder's own, else 365.
double estimateProjectDaysUntouched(NodeID artifactID, NodeID parentID, const FileTreeArena& arena,
                                    const std::unordered_set<std::string>& devDirs, std::int32_t nowSec);

// MARK: Leak detectors

/// Regular files deleted but still held open by running processes (memfd,
/// shared memory and tmpfs objects excluded), at most `maxItems`, largest first.
std::vector<UnlinkedOpenFile> scanUnlinkedOpenFiles(std::size_t maxItems);

/// Files and packages under `under` of at least `minSizeBytes` physical bytes
/// that were neither modified nor created for `minAgeDays`, ranked by
/// staleness, at most `limit`, each with its size and what trashing it frees.
/// Plain folders are walked, never reported;
/// Trash folders are not walked.
/// Returns an empty list when `cancel` is requested during the walk.
std::vector<ColdGiantItem> findColdGiants(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                          double minAgeDays, std::size_t limit, std::stop_token cancel = {});

/// Sorts the findings, the finders' totals, the cold giants that no finding
/// covers and the Trash into the highlight buckets. A finding that frees
/// nothing by its nature (an empty folder) counts in none. `trashBytes` is
/// what emptying the Trash frees; `trashLinkedOutsideBytes`, the bytes of its
/// files that have a link outside it, is carried beside it and added nowhere.
SafeReclaimSummary computeSafeReclaimSummary(const std::vector<HygieneFinding>& hygieneFindings,
                                             std::int64_t duplicateWasteBytes, std::int64_t duplicateGroupCount,
                                             std::int64_t hydratedCloudBytes, std::int64_t hydratedCloudCount,
                                             const std::vector<ColdGiantItem>& coldGiantItems, std::int64_t trashBytes,
                                             std::int64_t trashItemCount, std::int64_t trashLinkedOutsideBytes = 0);

} // namespace duvi::LeakDetectors
