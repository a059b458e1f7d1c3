#pragma once
// The scheduled report job: a launch-agent property list that runs the tool's
// own `diff` command daily or on Mondays at 09:00. On Linux the agent is
// "loaded" by a systemd user service and timer carrying the same program
// arguments, calendar and log file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CLIParser.h"

namespace duvi::cli {

struct ScheduledReportStatus {
    bool installed = false;
    std::string label;
    std::string plistPath;
    std::optional<std::string> rootPath;
    std::optional<std::string> interval;
    std::optional<std::string> format;
    std::optional<std::string> outputPath;

    bool operator==(const ScheduledReportStatus&) const = default;
    /// Pretty JSON with sorted keys, absent fields left out, no final line feed.
    std::string json() const;
};

/// The outcome of one service-manager command.
struct ServiceCommandResult {
    bool succeeded = false;
    std::string failureReason; ///< why it failed, for the user
};

/// Runs `systemctl --user` with the given arguments (tests inject their own).
using ServiceManagerRunner = std::function<ServiceCommandResult(const std::vector<std::string>& arguments)>;

/// The result of install or uninstall: the job's state, and why the agent
/// could not be loaded or unloaded when that step failed.
struct ScheduleOutcome {
    ScheduledReportStatus status;
    std::optional<std::string> agentError;
};

namespace LaunchAgentScheduler {

inline constexpr const char* label = "com.kestrune.duvi.report";
inline constexpr const char* plistFileName = "com.kestrune.duvi.report.plist";
inline constexpr const char* serviceFileName = "com.kestrune.duvi.report.service";
inline constexpr const char* timerFileName = "com.kestrune.duvi.report.timer";

std::string defaultLaunchAgentsDirectory();
std::string defaultReportsDirectory();
/// The folder systemd reads the user's own units from: $XDG_CONFIG_HOME/systemd/user.
std::string systemdUserUnitDirectory();
std::string plistPath(const std::string& launchAgentsDir);

/// `systemctl --user ...` through the bounded runner, with a time limit.
ServiceCommandResult runSystemctl(const std::vector<std::string>& arguments);

/// Writes the job (and, with `serviceManager`, loads it). Throws SafeFileError
/// for invalid or protected paths and std::system_error for file failures.
ScheduleOutcome install(const std::string& rootPath, CLIScheduleInterval interval, CLIDiffFormat format,
                        const std::string& outputDir, const std::string& launchAgentsDir,
                        const std::optional<std::string>& snapshotDBPath, const std::string& executablePath,
                        const ServiceManagerRunner* serviceManager);

/// Removes the job (unloading it first with `serviceManager`).
ScheduleOutcome uninstall(const std::string& launchAgentsDir, const ServiceManagerRunner* serviceManager);

/// Reads the job file. A missing or unparsable file reads as not installed;
/// a job file whose texts hold a NUL character throws std::runtime_error
/// naming it (such a text cannot be shown and is never read).
ScheduledReportStatus status(const std::string& launchAgentsDir);

/// The property list's XML text.
std::string plistXML(const std::vector<std::string>& programArguments, CLIScheduleInterval interval, const std::string& logPath);

/// One argument quoted for a systemd ExecStart= line ("%" as "%%", "$" as "$$",
/// backslash, quote and control characters escaped).
std::string systemdQuoted(const std::string& argument);

} // namespace LaunchAgentScheduler
} // namespace duvi::cli
