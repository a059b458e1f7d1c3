#pragma once
// Runs the one command the parser returns and turns every outcome into output
// and an exit status: 0 success, 2 usage/validation/protected path, 3 every
// other failure. Each failure is one line on standard error, with control
// characters and invalid UTF-8 shown as escapes; standard output
// that cannot be written completely is such a failure. Each folder or entry a
// scan could not read is a line on standard error too ("Scan warning: "), which
// does not fail the command.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CLIParser.h"
#include "LaunchAgentScheduler.h"

namespace duvi {
class FileTreeArena;
class SnapshotStore;
}

namespace duvi::cli {

enum class CLIExitCode : int { success = 0, usageError = 2, accessOrScanError = 3 };

class CLIRunner {
public:
    /// `serviceManager` loads and unloads the scheduled job when the default
    /// launch-agents folder is used; absent, `systemctl --user` is run.
    /// Names in the text, Markdown, HTML and CSV reports and in the
    /// `snapshot list` text are shown marked (`DisplayName::visible`) wherever
    /// they go, so nothing a terminal acts on reaches standard output; JSON
    /// keeps its own escaping.
    CLIRunner(std::ostream& out, std::ostream& err, std::string executablePath,
              std::optional<ServiceManagerRunner> serviceManager = std::nullopt);

    /// Runs the command, then flushes standard output: when any of it could not
    /// be written, a command that succeeded fails with status 3 and one line
    /// on standard error (none when the reader closed a pipe early).
    CLIExitCode run(const std::vector<std::string>& arguments);

    /// The tool's own executable: /proc/self/exe, else argv[0] made absolute.
    static std::string resolveExecutablePath(const char* argv0);

private:
    CLIExitCode runCommand(const std::vector<std::string>& arguments);
    CLIExitCode runScan(const ScanCommandOptions& options);
    CLIExitCode runSnapshotList(const SnapshotListOptions& options);
    CLIExitCode runDiff(const DiffCommandOptions& options);
    CLIExitCode runSchedule(const ScheduleCommandOptions& options);
    CLIExitCode writeScheduleStatus(const ScheduledReportStatus& status);
    /// Runs an install or uninstall and reports its outcome.
    CLIExitCode changeSchedule(const char* action, const char* agentFailure, const std::function<ScheduleOutcome()>& change);

    /// Standardises the path and refuses it (printing the refusal) when it is a
    /// protected system path. Returns the standardised path, or nothing when refused.
    std::optional<std::string> refuseProtected(const std::string& path);
    /// The two shared refusals of scan and diff: the output, then the database.
    bool refuseOutputAndDatabase(const std::optional<std::string>& outputPath, const std::optional<std::string>& databasePath);
    /// True, with the reason written as one line, while the Sacred Folder
    /// list cannot be read: no report may then call anything reclaimable.
    bool refuseWhileProtectionIsUnknown();
    SnapshotStore openSnapshotStore(const std::optional<std::string>& path);
    CLIExitCode writeReportFile(std::string_view bytes, const std::string& path);
    CLIExitCode emit(std::string_view bytes, const std::optional<std::string>& outputPath);
    /// Names on standard error the folders and entries a scan could not read
    /// for another reason than a refused permission (they are missing from
    /// the totals), with their causes; the command still succeeds.
    void warnAboutReadFailures(const FileTreeArena& tree);

    void writeOut(std::string_view text);
    /// Writes the message escaped (TerminalText) and one line feed.
    void writeErr(std::string_view message);
    /// Records the errno of the first failed write to standard output.
    void noteOutputFailure();
    CLIExitCode finishOutput(CLIExitCode status);

    std::ostream& out_;
    std::ostream& err_;
    std::string executablePath_;
    ServiceManagerRunner serviceManager_;
    std::optional<int> outputError_;
};

} // namespace duvi::cli
