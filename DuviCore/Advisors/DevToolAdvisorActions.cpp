// Carrying out one developer-tool opportunity: the tool's own cleanup command,
// run only after its stores pass the protection checks.
#include <cmath>

#include "Advisors/DevToolAdvisor.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/StandardPath.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::DevToolAdvisor {

namespace {

/// A time limit as the whole seconds shown to the user (truncated toward
/// zero; a limit that is not a finite number of seconds shows the runner's
/// own bounds).
std::string wholeSeconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0.05) seconds = 0.05;
    if (seconds > 1e9) seconds = 1e9;
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
}

} // namespace

std::string executeSafeAction(const DevToolOpportunity& opportunity, double timeoutSeconds,
                              const ProtectedPathsStore& protectedStore, std::stop_token cancel) {
    // The stores are checked now, whatever the inspection found earlier.
    for (const auto& entry : opportunity.storePaths) {
        if (entry.empty() || entry.front() != '/') continue;
        const std::string path = StandardPath::standardize(entry);
        if (SafeFileOperations::isProtectedSystemPath(path)) throw SafeFileError::protectedSystemPath(path);
        if (const auto root = protectedStore.protectedPathConflict(path)) {
            throw SafeFileError::userProtectedPath(path, *root);
        }
    }

    const bool runnable = opportunity.canExecuteInApp && opportunity.executablePath &&
                          isExecutableFile(*opportunity.executablePath) && !opportunity.executableArguments.empty();
    if (!runnable) {
        throw SafeFileError::operationFailed("'" + opportunity.title + "' is read-only inside Kestrune Dova. Run '" +
                                             opportunity.commandPreview + "' in Terminal if appropriate.");
    }

    if (cancel.stop_requested()) throw BoundedSubprocessError::cancelled();
    // A stop during the run ends the tool's whole process group and throws the
    // runner's cancellation error; a start failure passes through unchanged.
    const auto result =
        BoundedSubprocessRunner::runCancellable(*opportunity.executablePath, opportunity.executableArguments,
                                                timeoutSeconds, maxCaptureBytes, std::nullopt, cancel);
    if (result.timedOut) {
        throw SafeFileError::operationFailed(opportunity.commandPreview + " timed out after " +
                                             wholeSeconds(timeoutSeconds) + "s.");
    }
    const std::string output = result.combinedOutput();
    if (result.exitCode == 0) return output.empty() ? "Completed: " + opportunity.commandPreview : output;
    throw SafeFileError::operationFailed(opportunity.commandPreview + " failed: " +
                                         (output.empty() ? "Exited with status " + std::to_string(result.exitCode) + "."
                                                         : output));
}

} // namespace duvi::DevToolAdvisor
