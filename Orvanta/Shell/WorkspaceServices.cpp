/*
 * Completes a partly filled set of injected services: each member tested here keeps what the
 * caller put in and gets a system-backed default only when empty. Most defaults are lambdas that
 * do their work when called, but the preferences store, the protected-paths store and the update
 * state path are obtained during the fill itself. The engine bundles fill their own members.
 */
#include "Shell/WorkspaceServices.h"

#include <cstdlib>

#include "Platform/Processors.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "Updater/DuviAppUpdateClient.h"
#include "Updater/DuviMacOSAppBundleSwapper.h"
#include "Updater/DuviSignedUpdateState.h"

namespace orvanta {

// Works on a copy, so the caller's set keeps its gaps. Members such as `scan` and `chooseFolder`
// stay empty; the model's constructor relies on that for `scan`, where it installs its own
// scanner, and it dereferences `preferences` and `protectedPaths` without a null test.
WorkspaceServices WorkspaceServices::withSystemDefaults() const {
    WorkspaceServices filled = *this;
    if (!filled.volumes.discoverVolumes) {
        filled.volumes.discoverVolumes = [](bool includeSnapshots) { return duvi::VolumeInfo::discoverVolumes(includeSnapshots); };
    }
    if (!filled.volumes.isNetworkMount) {
        filled.volumes.isNetworkMount = [](const std::string& path) { return duvi::VolumeInfo::isNetworkMount(path); };
    }
    if (!filled.volumes.fileSystemTypeName) {
        filled.volumes.fileSystemTypeName = [](const std::string& path) { return duvi::VolumeInfo::fileSystemTypeName(path); };
    }
    if (!filled.preferences) {
        filled.preferences = PreferencesStore::openStandard();
    }
    if (!filled.clock) filled.clock = [] { return std::chrono::system_clock::now(); };
    if (!filled.environment) {
        filled.environment = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            // Unset and set-but-empty stay distinct: an unset name gives nothing, while `NAME=`
            // gives an empty string.
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
    }
    if (!filled.processorCount) filled.processorCount = [] { return duvi::availableProcessorCount(); };
    if (!filled.protectedPaths) {
        // The process-wide store lives for the whole run; the pointer only borrows it.
        filled.protectedPaths = std::shared_ptr<duvi::ProtectedPathsStore>(&duvi::ProtectedPathsStore::shared(),
                                                                            [](duvi::ProtectedPathsStore*) {});
    }
    if (!filled.revealInFileManager) {
        filled.revealInFileManager = [](const std::vector<std::string>& paths) {
            duvi::SafeFileOperations::revealInFinder(paths);
        };
    }
    // Assigned without a test, because a bundle can be partly filled and emptiness is decided per
    // member.
    filled.diagnostics = diagnostics.withEngineDefaults();
    filled.quickSweep = quickSweep.withEngineDefaults();
    filled.cloudStorage = cloudStorage.withEngineDefaults();
    filled.duplicateFinder = duplicateFinder.withEngineDefaults();
    filled.snapshots = snapshots.withEngineDefaults();
    if (!filled.mainBundle) filled.mainBundle = [] { return duvi::AppBundleRuntime::mainBundle(); };
    // A reference, so the assignments below land in `filled`.
    UpdateServices& updates = filled.updates;
    if (!updates.makeTransport) {
        updates.makeTransport = [] { return std::make_shared<duvi::CurlDuviUpdateHTTPTransport>(); };
    }
    if (!updates.trustedKeys) updates.trustedKeys = [] { return duvi::DuviUpdateSigningKeys::activeTrusted(); };
    if (updates.stateFilePath.empty()) updates.stateFilePath = duvi::DuviSignedUpdateStateStore::defaultURL();
    if (!updates.now) updates.now = [] { return duvi::DuviAppUpdateClient::systemNow(); };
    if (!updates.installAndRelaunch) {
        updates.installAndRelaunch = [](const std::string& archive, const std::string& expectedVersion,
                                        const std::string& targetAppPath, pid_t waitForPID) {
            // Supplies the expected team identifier, which the service's signature leaves out,
            // looking it up at each install.
            duvi::DuviMacOSAppBundleSwapper::installAndRelaunch(
                archive, expectedVersion, duvi::DuviMacOSAppBundleSwapper::defaultExpectedTeamIdentifier(),
                targetAppPath, waitForPID, true);
        };
    }
    // A callable that does nothing, since invoking an empty `std::function` throws
    // `std::bad_function_call`.
    if (!updates.quitApplication) updates.quitApplication = [] {};
    return filled;
}

} // namespace orvanta
