#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONWriter.h"

namespace duvi {

/// A failure of the benchmark: creating its fixture, or decoding a stored result.
class ScanBenchmarkError : public std::runtime_error {
public:
    ScanBenchmarkError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    /// The errno of a failed file creation; 0 otherwise.
    int code() const { return code_; }

private:
    int code_;
};

struct ScanBenchmarkConfig {
    std::int64_t fileCount = 1;
    std::int64_t filesPerDirectory = 1;
    std::int64_t fileSizeBytes = 0;
    std::int64_t warmupRuns = 0;
    std::int64_t measuredRuns = 1;
    std::int64_t maxConcurrency = 2;

    ScanBenchmarkConfig() = default;
    /// Clamps: file count, files per folder and measured runs at least 1, file
    /// size and warm-up runs at least 0, workers between 2 and 8.
    ScanBenchmarkConfig(std::int64_t fileCount, std::int64_t filesPerDirectory, std::int64_t fileSizeBytes,
                        std::int64_t warmupRuns, std::int64_t measuredRuns, std::int64_t maxConcurrency);

    bool operator==(const ScanBenchmarkConfig&) const = default;
    JSONValue toJSON() const;
    /// Takes the stored values as they are (no clamping). Throws ScanBenchmarkError.
    static ScanBenchmarkConfig fromJSON(std::string_view json);
};

struct ScanBenchmarkSample {
    std::int64_t runIndex = 0;
    double elapsedMilliseconds = 0;
    double itemsPerSecond = 0;
    double filesPerSecond = 0;
    double megabytesPerSecond = 0;
    std::int64_t totalFiles = 0;
    std::int64_t totalDirectories = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalPhysicalBytes = 0;
    std::uint64_t residentMemoryBytes = 0;

    bool operator==(const ScanBenchmarkSample&) const = default;
    JSONValue toJSON() const;
};

/// Whether the other vendor's analyser is installed, for a manual comparison.
class DaisyDuviComparisonStatus {
public:
    static DaisyDuviComparisonStatus notInstalled(std::string message);
    static DaisyDuviComparisonStatus installed(std::string appPath, std::string message);

    bool isInstalled() const { return installed_; }
    const std::string& message() const { return message_; }
    /// Empty for `notInstalled`.
    const std::string& appPath() const { return appPath_; }

    bool operator==(const DaisyDuviComparisonStatus&) const = default;
    /// {"notInstalled": {"message": ...}} or {"installed": {"appPath": ..., "message": ...}}.
    JSONValue toJSON() const;
    /// Throws ScanBenchmarkError ("Invalid number of keys found, expected one." for an
    /// object without exactly one case key).
    static DaisyDuviComparisonStatus fromJSON(std::string_view json);

private:
    bool installed_ = false;
    std::string appPath_;
    std::string message_;
};

struct ScanBenchmarkReport {
    ScanBenchmarkConfig config;
    std::string rootPath;
    std::vector<ScanBenchmarkSample> samples;
    double medianElapsedMilliseconds = 0;
    double medianItemsPerSecond = 0;
    double medianFilesPerSecond = 0;
    double medianMegabytesPerSecond = 0;
    std::uint64_t peakResidentMemoryBytes = 0;
    std::int64_t totalFiles = 0;
    std::int64_t totalDirectories = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalPhysicalBytes = 0;
    DaisyDuviComparisonStatus daisyDuviStatus = DaisyDuviComparisonStatus::notInstalled({});
    std::string timestampISO8601;

    bool operator==(const ScanBenchmarkReport&) const = default;
    const std::string& daisyDuviStatusMessage() const { return daisyDuviStatus.message(); }

    /// Sorted keys; pretty-printed when asked. Throws JSONEncodingError for a non-finite number.
    std::string jsonString(bool prettyPrinted) const;
    /// The Markdown summary, without a trailing line feed.
    std::string markdownSummary() const;
};

/// Counts of a synthetic fixture.
struct SyntheticTreeCounts {
    std::int64_t fileCount = 0;
    std::int64_t directoryCount = 0;
    std::int64_t logicalBytes = 0;
};

/// Measures the parallel scanner on a synthetic tree or an existing folder.
namespace ScanBenchmark {

inline constexpr std::string_view defaultDaisyDuviAppPath = "/Applications/DaisyDuvi.app";
inline constexpr std::string_view daisyDuviAbsentMessage =
    "DaisyDuvi not installed; local APFS fixture baseline recorded";

/// Builds a fixture under `baseFolder` (the temporary folder when absent),
/// measures it, and removes it whether or not that succeeded.
ScanBenchmarkReport runSyntheticAPFSBenchmark(const std::optional<std::string>& baseFolder,
                                              const ScanBenchmarkConfig& config, const std::string& daisyDuviAppPath);

/// Warm-up scans, then measured scans of an existing folder. Scan failures
/// (`DuviScanError`) are passed on. `readAheadThreads` overrides the scanner's
/// read-ahead (0 turns it off).
ScanBenchmarkReport benchmarkExistingTree(const std::string& folder, const ScanBenchmarkConfig& config,
                                          const std::string& daisyDuviAppPath,
                                          std::optional<int> readAheadThreads = std::nullopt);

/// Leaf folders root/bucket_%03d/dir_%04d holding files file_%06d.dat of a fixed byte pattern.
SyntheticTreeCounts createSyntheticTree(const std::string& root, std::int64_t fileCount, std::int64_t filesPerDirectory,
                                        std::int64_t fileSizeBytes);

DaisyDuviComparisonStatus detectDaisyDuviStatus(const std::string& appPath);

std::uint64_t currentResidentMemoryBytes();
std::uint64_t peakProcessResidentMemoryBytes();

/// 0 for no values; the middle value, or the mean of the two middle values.
double median(std::vector<double> values);

} // namespace ScanBenchmark

} // namespace duvi
