#pragma once
// Opening the application when the user logs in, through an XDG autostart
// entry ($XDG_CONFIG_HOME/autostart/com.kestrune.duvi.desktop) that starts the
// bundle's executable with "--launched-at-login", and detecting such a launch.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Monitoring/AppBundleRuntime.h"

namespace duvi {

enum class LaunchAtLoginStatus { enabled, disabled, requiresApproval, unavailableUnbundled };

inline bool isEnabled(LaunchAtLoginStatus status) {
    return status == LaunchAtLoginStatus::enabled;
}

class LaunchAtLoginError : public std::runtime_error {
public:
    enum class Kind { unbundledRuntime };
    static LaunchAtLoginError unbundledRuntime() { return LaunchAtLoginError(Kind::unbundledRuntime); }
    Kind kind() const { return kind_; }

private:
    explicit LaunchAtLoginError(Kind kind)
        : std::runtime_error("Launch at Login requires running inside the packaged Kestrune Dova.app bundle."),
          kind_(kind) {}
    Kind kind_;
};

class LaunchAtLoginManaging {
public:
    virtual ~LaunchAtLoginManaging() = default;
    virtual LaunchAtLoginStatus status() = 0;
    /// Registers or unregisters; returns the status afterwards.
    virtual LaunchAtLoginStatus setEnabled(bool enabled) = 0;
};

/// The autostart entry of the running bundle. Outside the packaged
/// application `status` is `unavailableUnbundled` and `setEnabled` throws
/// `LaunchAtLoginError`; file-system failures throw std::system_error.
class SystemLaunchAtLoginManager final : public LaunchAtLoginManaging {
public:
    /// The running program's bundle.
    SystemLaunchAtLoginManager();
    /// A given bundle (absent: not packaged).
    explicit SystemLaunchAtLoginManager(std::optional<AppBundleRuntime::Bundle> bundle);

    LaunchAtLoginStatus status() override;
    LaunchAtLoginStatus setEnabled(bool enabled) override;

    /// $XDG_CONFIG_HOME/autostart/com.kestrune.duvi.desktop
    static std::string autostartEntryPath();
    /// The entry's text for an executable.
    static std::string desktopEntry(const std::string& executablePath);
    /// One argument of an Exec= line: double-quoted, with `"`, `` ` ``, `$`
    /// and `\` escaped, the string escapes applied on top and `%` doubled.
    static std::string quoteExecArgument(const std::string& argument);

private:
    bool isPackaged() const;
    std::optional<AppBundleRuntime::Bundle> bundle_;
};

namespace LoginLaunchDetector {

inline constexpr const char* launchArgument = "--launched-at-login";
inline constexpr std::uint32_t coreEventClass = 0x61657674;       // 'aevt'
inline constexpr std::uint32_t openApplicationEvent = 0x6F617070; // 'oapp'
inline constexpr std::uint32_t propertyDataKeyword = 0x70726474;  // 'prdt'
inline constexpr std::uint32_t launchedAsLoginItem = 0x6C676974;  // 'lgit'

/// True when an argument equals "--launched-at-login" exactly, or when the
/// three given codes are 'aevt', 'oapp' and 'lgit'. Linux has no current
/// launch event to examine, so nothing else answers true.
bool isLaunchedAtLogin(const std::vector<std::string>& arguments, std::optional<std::uint32_t> appleEventClass = std::nullopt,
                       std::optional<std::uint32_t> appleEventID = std::nullopt,
                       std::optional<std::uint32_t> appleEventPropData = std::nullopt,
                       bool checkCurrentAppleEvent = true);

} // namespace LoginLaunchDetector
} // namespace duvi
