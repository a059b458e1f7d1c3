#pragma once
// Installs a verified update archive in place of the running application
// bundle and relaunches it. In the process: unpack into a private staging
// folder, find exactly one well-formed "Kestrune Dova.app", check its version
// and signature, and copy it beside the target as a hidden incoming copy. A
// detached installer script then waits for the application to quit, moves
// the old bundle aside, moves the new one in (putting the old one back if
// that fails), removes the old bundle and starts the new one.
//
// Bundle layout: <name>.app/Contents/Info.plist (CFBundleIdentifier,
// CFBundleShortVersionString, CFBundleExecutable) and
// <name>.app/Contents/MacOS/<CFBundleExecutable>.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "Updater/DuviCodeSignatureVerifier.h"
#include "Updater/DuviUpdateArchive.h"

namespace duvi::DuviMacOSAppBundleSwapper {

inline constexpr const char* expectedAppBundleName = "Kestrune Dova.app";
inline constexpr const char* expectedBundleIdentifier = "com.kestrune.duvi";

/// The maker's team identifier from the build settings; absent when unset.
std::optional<std::string> productionTeamIdentifier();
std::optional<std::string> defaultExpectedTeamIdentifier();
/// ~/Applications/Kestrune Dova.app
std::string defaultInstallURL();

/// The verifier used when the caller passes none.
const DuviCodeSignatureVerifier& defaultSignatureVerifier();

/// Where an update of the bundle at `currentBundleURL` is installed: the
/// bundle itself, or the default location when it is no ".app", runs
/// translocated or from /Volumes/, or is not our bundle identifier.
std::string resolveTargetAppURL(std::string_view currentBundleURL);

struct StagedBundle {
    std::string stagingFolder; ///< private temporary folder holding everything
    std::string bundle;        ///< the verified bundle inside it
    CodeSignatureCheck::Outcome signature = CodeSignatureCheck::Outcome::unavailable;
};

/// Unpacks and verifies the archive. Throws DuviAppUpdateError
/// (invalidArchive) or the file system's error; the staging folder is removed
/// on any failure.
StagedBundle stageAndVerify(std::string_view archiveData, const std::optional<std::string>& expectedVersion,
                            const std::optional<std::string>& expectedTeamIdentifier,
                            const DuviCodeSignatureVerifier& verifier = defaultSignatureVerifier(),
                            const DuviUpdateArchive::Limits& limits = {});

/// Stages, copies the bundle beside `targetAppURL` and starts the detached
/// installer script, which waits up to 30 s for `waitForPID` (0: no wait) to
/// exit. Returns once the script runs; the caller then quits. Throws
/// DuviAppUpdateError.
void installAndRelaunch(std::string_view archiveData, const std::optional<std::string>& expectedVersion,
                        const std::optional<std::string>& expectedTeamIdentifier, std::string_view targetAppURL,
                        pid_t waitForPID, bool relaunch,
                        const DuviCodeSignatureVerifier& verifier = defaultSignatureVerifier());

/// The one bundle candidate in `folder` (top level or one folder down), when
/// it is well formed; nothing otherwise.
std::optional<std::string> findExpectedAppBundle(const std::string& folder);

/// Absent, or ten of A-Z and 0-9; otherwise invalidArchive.
void validateExpectedTeamIdentifier(const std::optional<std::string>& teamIdentifier);

/// The installer script run by /bin/sh -c. Arguments: 1 process id, 2 incoming
/// copy, 3 target, 4 backup, 5 relaunch flag ("1"), 6 executable name of the
/// new bundle, 7 executable name of the bundle it replaces (may be empty).
const std::string& installerScript();

} // namespace duvi::DuviMacOSAppBundleSwapper
