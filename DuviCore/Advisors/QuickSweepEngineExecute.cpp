// The quick sweep's execution: every item re-checked against the protected
// paths, tool prune commands run one at a time, folders moved to the Trash in
// one batch after the open-file check. Every item ends as a success or as one
// (title, reason) failure; nothing throws.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Advisors/QuickSweepEngine.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::QuickSweepEngine {

namespace {

// Cleaning runs as one pass over the items followed by one Trash batch. Each item first passes
// `protectionFailureReason`, then the alternative held by its execution kind decides the branch:
// advisory items fail with the command to run, prune items run at once and are measured before and
// after, and folders are checked for open files and collected in `trashList`. After the loop the
// batch result is matched back to the collected items by canonical path. Both stages write into
// the same `result`, so prune successes survive a failing batch.
constexpr int openFileConflictLimit = 4;

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A zero or negative amount leaves the total alone, which covers a store that grew while its prune
// command ran. The comparison subtracts instead of adding so that it cannot overflow itself: with
// a total of INT64_MAX - 10 and 20 more bytes, 20 > 10 holds and the sum stays at INT64_MAX.
std::int64_t addClamped(std::int64_t total, std::int64_t bytes) {
    if (bytes <= 0) return total;
    return bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
}

// Cuts off the fraction, so 90.7 reads "90" and 0.05 reads "0". NaN needs its own test because it
// compares false with everything, and the upper bound keeps the integer cast in range.
std::string wholeSeconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0.05) seconds = 0.05;
    if (seconds > 1e9) seconds = 1e9;
    return std::to_string(static_cast<long long>(seconds));
}

/// Why an item may not be touched now, or nothing.
std::optional<std::string> protectionFailureReason(const QuickSweepItem& item, const ProtectedPathsStore& store) {
    // Collects every absolute path the item could touch: its own path, its stores and the folder
    // to be trashed, which may differ from `path`. Text that is no absolute path, such as a
    // command shown in place of one, is left out, and standardising first lets two spellings of
    // one path count once.
    std::vector<std::string> candidates;
    const auto appendIfAbsolute = [&candidates](const std::string& path) {
        if (!isAbsolute(path)) return;
        std::string standardized = StandardPath::standardize(path);
        if (std::find(candidates.begin(), candidates.end(), standardized) == candidates.end()) {
            candidates.push_back(std::move(standardized));
        }
    };
    appendIfAbsolute(item.path);
    for (const auto& path : item.storePaths) appendIfAbsolute(path);
    if (const auto* trash = std::get_if<QuickSweepExecutionKind::MoveToTrash>(&item.execution.value())) {
        appendIfAbsolute(trash->url);
    }
    for (const auto& candidate : candidates) {
        // The first candidate with a conflict supplies the reason, and for each candidate the
        // system rule is asked before the user's own protected folders.
        if (SafeFileOperations::isProtectedSystemPath(candidate)) {
            return SafeFileError::protectedSystemPath(candidate).what();
        }
        if (const auto root = store.protectedPathConflict(candidate)) {
            return SafeFileError::userProtectedPath(candidate, *root).what();
        }
    }
    // Found protected by the scan: stays blocked until a new scan clears it.
    if (item.isSacredProtected) return "Blocked: '" + item.title + "' touches a locked Sacred Folder.";
    return std::nullopt;
}

std::vector<SafeFileOperations::OpenFileConflict> openFilesUnder(const std::string& url,
                                                                 const std::optional<OpenFilesProbe>& probe) {
    // Both tests are needed: the optional may be set yet hold an empty function, and calling that
    // would throw.
    if (probe && *probe) return (*probe)(url);
    auto conflicts = SafeFileOperations::findOpenFiles(url, true, openFileConflictLimit);
    if (conflicts.empty()) {
        const std::string standardized = StandardPath::standardize(url);
        // The second search runs only when the first found nothing and the folder is reached
        // through a link, since a process may hold its files under the resolved path.
        const std::string resolved = StandardPath::standardize(PathResolution::resolvingSymlinks(standardized));
        if (resolved != standardized) conflicts = SafeFileOperations::findOpenFiles(resolved, true, openFileConflictLimit);
    }
    return conflicts;
}

} // namespace

QuickSweepExecutionResult execute(const std::vector<QuickSweepItem>& items, const ProtectedPathsStore& protectedStore,
                                  double cliTimeoutSeconds, bool checkOpenFiles,
                                  const std::optional<OpenFilesProbe>& openFilesProbe,
                                  const std::optional<TrashHandler>& trashHandler, std::stop_token cancel) {
    QuickSweepExecutionResult result;
    // Keeps pointers into the caller's `items`, which stay valid because the vector is const here
    // and outlives the call.
    std::vector<std::pair<const QuickSweepItem*, std::string>> trashList;
    const auto fail = [&result](const QuickSweepItem& item, std::string reason) {
        result.failures.emplace_back(item.title, std::move(reason));
    };

    for (const auto& item : items) {
        // Comes before the branch on the execution kind, so a protected advisory item reports the
        // protection and not the command to run.
        if (auto reason = protectionFailureReason(item, protectedStore)) {
            fail(item, std::move(*reason));
            continue;
        }
        const auto& value = item.execution.value();
        if (const auto* advisory = std::get_if<QuickSweepExecutionKind::AdvisoryOnly>(&value)) {
            fail(item, "'" + item.title + "' is read-only inside Kestrune Dova. Run '" + advisory->commandPreview +
                           "' in Terminal.");
            continue;
        }
        if (const auto* prune = std::get_if<QuickSweepExecutionKind::NativeCLIPrune>(&value)) {
            // Tested before any measuring, so an unusable tool costs no folder walk. An empty
            // argument list is refused as well, because it would start the bare program instead of
            // a prune.
            if (!DevToolAdvisor::isExecutableFile(prune->executablePath) || prune->arguments.empty()) {
                fail(item, "CLI tool is unavailable or non-executable at '" + DisplayName::visible(prune->executablePath) +
                               "'.");
                continue;
            }
            std::vector<std::string> stores = item.storePaths;
            if (stores.empty() && isAbsolute(item.path)) stores.push_back(item.path);
            std::vector<std::string> existing;
            for (const auto& path : stores) {
                struct stat st {};
                // `lstat` also accepts a link whose target is away. Relative paths are dropped, as
                // they would depend on the working directory.
                if (isAbsolute(path) && ::lstat(path.c_str(), &st) == 0) existing.push_back(path);
            }
            const std::int64_t before = existing.empty() ? 0 : DevToolAdvisor::measureStorePathsBytes(existing);
            // Asked after the measurement, which can take long and is given no stop token, so a
            // stop during it still keeps the command from starting. Later prune items end here as
            // well, while folder items go on to the batch.
            if (cancel.stop_requested()) {
                fail(item, BoundedSubprocessError::cancelled().what());
                continue;
            }
            BoundedSubprocessResult run;
            try {
                // A stop while the command runs ends its whole process group.
                run = BoundedSubprocessRunner::runCancellable(prune->executablePath, prune->arguments,
                                                              cliTimeoutSeconds, DevToolAdvisor::maxCaptureBytes,
                                                              std::nullopt, cancel);
            } catch (const std::exception& error) {
                // An exception from the runner costs this one item; the loop goes on with the
                // next.
                fail(item, error.what());
                continue;
            }
            // Must precede the exit code test, so that a command ended by the time limit is
            // reported as a timeout and not by its status.
            if (run.timedOut) {
                fail(item, "'" + prune->commandPreview + "' timed out after " + wholeSeconds(cliTimeoutSeconds) + "s.");
                continue;
            }
            const std::string output = run.combinedOutput();
            if (run.exitCode != 0) {
                fail(item, "'" + prune->commandPreview + "' failed: " +
                               (output.empty() ? "Exited with status " + std::to_string(run.exitCode) + "." : output));
                continue;
            }
            // With stores on disk the gain is measured: 5 GB before and 2 GB after gives 3 GB.
            // With none found there is nothing to compare, so the scan's estimate is used.
            const std::int64_t freed =
                existing.empty() ? item.estimatedBytes : before - DevToolAdvisor::measureStorePathsBytes(existing);
            result.bytesReclaimed = addClamped(result.bytesReclaimed, freed);
            result.succeededIDs.push_back(item.id);
            result.cliSummaries.push_back(output.empty() ? "Completed: " + prune->commandPreview : output);
            continue;
        }
        const auto& folder = std::get<QuickSweepExecutionKind::MoveToTrash>(value).url;
        if (checkOpenFiles) {
            const auto conflicts = openFilesUnder(folder, openFilesProbe);
            if (!conflicts.empty()) {
                const auto& first = conflicts.front();
                fail(item, "Skipped: '" +
                               (first.processName.empty() ? std::string("process") : DisplayName::visible(first.processName)) +
                               "' (PID " + std::to_string(first.pid) + ") currently has open files inside '" +
                               DisplayName::visible(StandardPath::lastComponent(StandardPath::standardize(folder))) +
                               "'. Close it before moving to Trash.");
                continue;
            }
        }
        trashList.emplace_back(&item, folder);
    }

    // Neither the handler nor the built-in batch is called with an empty list.
    if (trashList.empty()) return result;
    std::vector<std::string> urls;
    for (const auto& entry : trashList) urls.push_back(entry.second);
    SafeFileOperations::PartialBatchResult batch;
    try {
        // A replacement handler receives the paths alone, without the protected store, so the
        // check at the top of the loop is what guards its folders.
        batch = trashHandler && *trashHandler ? (*trashHandler)(urls)
                                              : SafeFileOperations::moveToTrashWithPartialResult(urls, protectedStore);
    } catch (const std::exception& error) {
        // An exception gives no account of single folders, so every collected item is reported as
        // failed, even if some were moved before it.
        for (const auto& entry : trashList) fail(*entry.first, error.what());
        return result;
    } catch (...) {
        for (const auto& entry : trashList) fail(*entry.first, "Failed to move items to Trash.");
        return result;
    }
    // Paths are compared by their canonical identity because the batch may return a folder in
    // another spelling than the one it was given.
    std::set<std::string> moved;
    for (const auto& url : batch.succeededURLs) moved.insert(SafeFileOperations::canonicalSymlinkIdentityPath(url));
    for (const auto& [item, url] : trashList) {
        if (moved.count(SafeFileOperations::canonicalSymlinkIdentityPath(url)) != 0) {
            result.succeededIDs.push_back(item->id);
            result.trashedURLs.push_back(url);
            // Folders moved to the Trash count with the scan's estimate; they are not measured
            // again.
            result.bytesReclaimed = addClamped(result.bytesReclaimed, item->estimatedBytes);
        } else {
            // The batch carries at most one error text, so several folders left behind share the
            // same reason.
            fail(*item, batch.failedError ? *batch.failedError
                                          : "Failed to move '" +
                                                DisplayName::visible(StandardPath::lastComponent(StandardPath::standardize(url))) +
                                                "' to Trash.");
        }
    }
    return result;
}

} // namespace duvi::QuickSweepEngine
