#pragma once
// The records of the JSON audit report, a stable format read by scripts: each
// record's keys are its field names, written sorted by the project's JSON
// writer. Only `safeReclaimSummary` and `diff` may be absent; no value is ever
// null, and every double is finite by construction.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Audit/SafeReclaimSummary.h"
#include "Platform/JSONWriter.h"

namespace duvi::ReportExporter {

struct JSONAuditPayload {
    /// One top space consumer.
    struct Entry {
        std::string path;
        std::string name;
        bool isDirectory = false;
        std::string kind;
        std::string safetyTier;
        std::int64_t physicalBytes = 0;
        std::int64_t logicalBytes = 0;
        std::int64_t reclaimableBytes = 0;
        std::int64_t deltaBytes = 0;
        /// Empty when the node has no modification time.
        std::string modifiedISO8601;
        bool operator==(const Entry&) const = default;
    };

    struct KindEntry {
        std::string name;
        std::int64_t fileCount = 0;
        std::int64_t totalBytes = 0;
        double percentage = 0;
        bool operator==(const KindEntry&) const = default;
    };

    struct HygieneSummary {
        std::string category;
        std::string title;
        std::string path;
        std::int64_t reclaimableBytes = 0;
        bool isSafeRebuildable = false;
        bool operator==(const HygieneSummary&) const = default;
    };

    /// The summary's own record: its keys are its field names.
    using SafeReclaimSummaryEntry = SafeReclaimSummary;

    struct DiffDeltaEntryPayload {
        std::string relPath;
        std::string fullPath;
        bool isDirectory = false;
        std::int64_t previousBytes = 0;
        std::int64_t currentBytes = 0;
        std::int64_t deltaBytes = 0;
        double deltaPercent = 0;
        double velocityBytesPerDay = 0;
        std::int64_t fileCountDelta = 0;
        bool operator==(const DiffDeltaEntryPayload&) const = default;
    };

    struct DiffPayload {
        std::int64_t baselineId = 0;
        std::string baselineRootPath;
        std::string baselineCreatedAtISO8601;
        std::string baselineNote;
        std::int64_t baselineTotalPhysicalBytes = 0;
        std::int64_t baselineTotalLogicalBytes = 0;
        std::int64_t baselineTotalReclaimableBytes = 0;
        std::int64_t netDeltaBytes = 0;
        /// The same value as netDeltaBytes, under the name older readers use.
        std::int64_t deltaBytes = 0;
        double elapsedSeconds = 0;
        double velocityBytesPerDay = 0;
        std::int64_t maxDeltaMagnitude = 0;
        std::vector<DiffDeltaEntryPayload> topGrowingDirs;
        std::vector<DiffDeltaEntryPayload> topGrowingFiles;
        std::vector<DiffDeltaEntryPayload> topShrunkPaths;
        bool operator==(const DiffPayload&) const = default;
    };

    std::string generatedAtISO8601;
    std::string rootPath;
    std::string metric;
    std::int64_t totalPhysicalBytes = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalReclaimableBytes = 0;
    std::int64_t duplicateWasteBytes = 0;
    std::int64_t totalFiles = 0;
    std::int64_t totalDirectories = 0;
    std::optional<SafeReclaimSummaryEntry> safeReclaimSummary;
    std::vector<KindEntry> kinds;
    std::vector<HygieneSummary> hygiene;
    std::vector<Entry> topEntries;
    std::optional<DiffPayload> diff;

    bool operator==(const JSONAuditPayload&) const = default;

    /// The payload as a JSON value; absent optionals leave their keys out.
    JSONValue toJSON() const;
    /// Reads a payload back from report text. Every key but the two optional
    /// ones is required. Throws JSONAuditDecodingError.
    static JSONAuditPayload decode(std::string_view text);
};

/// The report text is not JSON, or lacks a key or has a value of the wrong type.
class JSONAuditDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace duvi::ReportExporter
