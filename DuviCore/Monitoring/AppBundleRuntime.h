#pragma once
// Whether the running program is the packaged desktop application: an
// application bundle (a folder named "*.app") with the product's bundle
// identifier. Services that belong to the installed application only (user
// notifications, launch at login) do nothing outside it, so a development
// build or a bare executable never registers anything.
#include <optional>
#include <string>

namespace duvi::AppBundleRuntime {

inline constexpr const char* expectedBundleIdentifier = "com.kestrune.duvi";

/// True when the standardised path's extension is "app" (any letter case)
/// and the identifier equals "com.kestrune.duvi" exactly.
bool isBundledKestruneDuviApp(const std::string& bundlePath, const std::optional<std::string>& bundleIdentifier);

struct Bundle {
    std::string path;                       ///< the "*.app" folder
    std::optional<std::string> identifier;  ///< CFBundleIdentifier of Contents/Info.plist
    std::optional<std::string> executable;  ///< Contents/MacOS/ + CFBundleExecutable, when named
    std::optional<std::string> shortVersion; ///< CFBundleShortVersionString, as written
};

/// The bundle that holds `executablePath`: its nearest ancestor folder whose
/// name ends in ".app", with what its Info.plist says. Nothing outside a bundle.
std::optional<Bundle> bundleContaining(const std::string& executablePath);

/// The bundle of the running program (/proc/self/exe).
std::optional<Bundle> mainBundle();

/// The packaged-application test applied to the running program.
bool isRunningPackagedApp();

} // namespace duvi::AppBundleRuntime
