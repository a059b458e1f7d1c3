#pragma once
// Starts a system tool with a time limit, a cap on the bytes kept from each of
// its output streams and a fixed search path for the tools it starts itself.
//
// The program runs directly (an argument array, never a shell) in a process
// group of its own, so a time-out or a cancellation ends everything it started.
// A non-zero exit status, a time-out and truncated output are reported in the
// result, not thrown: the caller decides what they mean. Only a program that
// cannot be started, or a cancelled run, throws.
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace duvi {

/// What one run of a tool produced.
struct BoundedSubprocessResult {
    /// The exit status, the signal number when a signal ended the process, or
    /// -1 when the run timed out and the process outlived even the kill.
    std::int32_t exitCode = 0;
    /// Standard output as UTF-8, invalid sequences replaced by U+FFFD.
    std::string stdout;
    std::string stderr;
    bool timedOut = false;
    bool stdoutTruncated = false;
    bool stderrTruncated = false;

    /// Both streams trimmed of white space and line breaks at both ends, the
    /// non-empty ones joined by one "\n" (standard output first).
    std::string combinedOutput() const;

    bool operator==(const BoundedSubprocessResult&) const = default;
};

/// Thrown when a run cannot take place: the program could not be started, or
/// the caller cancelled the run.
class BoundedSubprocessError : public std::runtime_error {
public:
    enum class Kind { launchFailed, cancelled };

    static BoundedSubprocessError launchFailed(const std::string& executablePath, int errorNumber);
    static BoundedSubprocessError cancelled();

    Kind kind() const { return kind_; }
    /// The program that could not be started (launch failures only).
    const std::string& executablePath() const { return executablePath_; }
    /// The errno of the failed start (launch failures only), else 0.
    int errorNumber() const { return errorNumber_; }

private:
    BoundedSubprocessError(Kind kind, std::string message, std::string executablePath, int errorNumber);
    Kind kind_;
    std::string executablePath_;
    int errorNumber_;
};

namespace BoundedSubprocessRunner {

using Environment = std::map<std::string, std::string>;

/// Runs `executablePath` with `arguments` and blocks until it ends or
/// `timeoutSeconds` (at least 0.05) pass; then it is terminated, and killed
/// with its whole process group 0.3 s later if still running. Each stream
/// keeps at most `maxCaptureBytes` bytes (a negative cap counts as 0).
/// `environmentOverrides` are set on top of the inherited environment, and
/// PATH is rebuilt as `childEnvironment` describes. Standard input is
/// inherited. Throws `BoundedSubprocessError` (launchFailed) when the program
/// cannot be started.
BoundedSubprocessResult run(const std::string& executablePath,
                            const std::vector<std::string>& arguments,
                            double timeoutSeconds,
                            long long maxCaptureBytes,
                            const std::optional<Environment>& environmentOverrides = std::nullopt);

/// `run`, ended early when `cancel` is requested: the process group is
/// terminated (killed 0.3 s later if still running) and
/// `BoundedSubprocessError` (cancelled) is thrown. A token already stopped
/// starts nothing.
BoundedSubprocessResult runCancellable(const std::string& executablePath,
                                       const std::vector<std::string>& arguments,
                                       double timeoutSeconds,
                                       long long maxCaptureBytes,
                                       const std::optional<Environment>& environmentOverrides,
                                       std::stop_token cancel);

/// `runCancellable` on a thread of its own, so the caller is never blocked.
/// Throws `BoundedSubprocessError` (cancelled) at once when `cancel` is
/// already stopped; launch and cancellation errors of the run itself arrive
/// through the future.
std::future<BoundedSubprocessResult> runAsync(const std::string& executablePath,
                                              std::vector<std::string> arguments,
                                              double timeoutSeconds,
                                              long long maxCaptureBytes,
                                              std::optional<Environment> environmentOverrides,
                                              std::stop_token cancel);

/// The environment a child gets: `base` with the overrides set on top, and
/// PATH rebuilt as the executable's own folder, "/opt/homebrew/bin",
/// "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin", then the
/// merged PATH's entries; relative entries are dropped, each entry is
/// standardised without trailing "/", and only its first occurrence is kept.
Environment childEnvironment(const std::string& executablePath,
                             const Environment& base,
                             const std::optional<Environment>& environmentOverrides);

/// The current process's environment as a map.
Environment currentEnvironment();

} // namespace BoundedSubprocessRunner
} // namespace duvi
