#pragma once
// The grammar of kestrune-disk-cli: one argument list in, exactly one command
// (or one parse error) out. Pure: no files, no output, no state.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ScanEngine/SizeMetric.h"

namespace duvi::cli {

enum class CLIScanFormat { json, csv, html, md, text };
enum class CLISnapshotFormat { json, text };
enum class CLIDiffFormat { json, html, csv };
enum class CLIMetric { physical, reclaimable, logical };
enum class CLIScheduleAction { install, uninstall, status };
enum class CLIScheduleInterval { daily, weekly };

std::string_view rawValue(CLIScanFormat value);
std::string_view rawValue(CLISnapshotFormat value);
std::string_view rawValue(CLIDiffFormat value);
std::string_view rawValue(CLIMetric value);
std::string_view rawValue(CLIScheduleAction value);
std::string_view rawValue(CLIScheduleInterval value);

/// Option values are matched without regard to case, with the accepted aliases.
std::optional<CLIScanFormat> scanFormatFromCLIValue(std::string_view value);
std::optional<CLISnapshotFormat> snapshotFormatFromCLIValue(std::string_view value);
std::optional<CLIDiffFormat> diffFormatFromCLIValue(std::string_view value);
std::optional<CLIMetric> metricFromCLIValue(std::string_view value);
std::optional<CLIScheduleInterval> intervalFromCLIValue(std::string_view value);
/// Actions are matched exactly.
std::optional<CLIScheduleAction> scheduleActionFromRawValue(std::string_view value);

/// The file extension of a diff report: the raw value.
inline std::string_view fileExtension(CLIDiffFormat format) { return rawValue(format); }
SizeMetric sizeMetric(CLIMetric metric);

struct ScanCommandOptions {
    std::string path;
    CLIScanFormat format = CLIScanFormat::text;
    std::optional<std::string> outputPath;
    CLIMetric metric = CLIMetric::physical;
    std::optional<std::int64_t> limit;
    bool saveSnapshot = false;
    std::optional<std::string> note;
    std::optional<std::string> snapshotDBPath;
    bool operator==(const ScanCommandOptions&) const = default;
};

struct SnapshotListOptions {
    std::optional<std::string> rootPath;
    std::optional<std::string> snapshotDBPath;
    CLISnapshotFormat format = CLISnapshotFormat::text;
    bool operator==(const SnapshotListOptions&) const = default;
};

struct DiffCommandOptions {
    std::string path;
    std::optional<std::int64_t> baselineID;
    CLIDiffFormat format = CLIDiffFormat::json;
    std::optional<std::string> outputPath;
    CLIMetric metric = CLIMetric::physical;
    std::int64_t limit = 100;
    std::optional<std::string> snapshotDBPath;
    bool saveSnapshot = false;
    bool createBaselineIfMissing = false;
    bool operator==(const DiffCommandOptions&) const = default;
};

struct ScheduleCommandOptions {
    CLIScheduleAction action = CLIScheduleAction::status;
    std::optional<std::string> rootPath;
    CLIScheduleInterval interval = CLIScheduleInterval::daily;
    CLIDiffFormat format = CLIDiffFormat::html;
    std::optional<std::string> outputDir;
    std::optional<std::string> launchAgentsDir;
    std::optional<std::string> snapshotDBPath;
    bool operator==(const ScheduleCommandOptions&) const = default;
};

struct HelpCommand {
    bool operator==(const HelpCommand&) const = default;
};
struct VersionCommand {
    bool operator==(const VersionCommand&) const = default;
};

using CLICommand = std::variant<ScanCommandOptions, SnapshotListOptions, DiffCommandOptions, ScheduleCommandOptions,
                                HelpCommand, VersionCommand>;

/// A parse failure; `what()` is the message the runner prints after "Error: ".
class CLIParseError : public std::runtime_error {
public:
    explicit CLIParseError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    bool operator==(const CLIParseError& other) const { return message() == other.message(); }
};

namespace CLIParser {

inline constexpr std::string_view cliVersion = "1.2.0";

/// The help text, without a final line feed.
const std::string& usageText();

/// Parses the arguments that follow the program name. Throws CLIParseError.
CLICommand parse(const std::vector<std::string>& arguments);

} // namespace CLIParser
} // namespace duvi::cli
