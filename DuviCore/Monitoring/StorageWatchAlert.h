#pragma once
// An alert of the storage watch: low space on the root volume, or a directory
// written so fast that it threatens the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvi {

enum class LowSpaceSeverity { warningUnder20GB, criticalUnder10GB };

/// "warningUnder20GB" or "criticalUnder10GB".
std::string_view toString(LowSpaceSeverity severity);
/// Exact match of the two texts; anything else gives no severity.
std::optional<LowSpaceSeverity> lowSpaceSeverityFromString(std::string_view text);

struct StorageWatchAlertKind {
    enum class Case { lowSpace, runawayWrite };

    Case kase = Case::lowSpace;
    LowSpaceSeverity severity = LowSpaceSeverity::warningUnder20GB; // lowSpace only
    std::string directoryPath;                                      // runawayWrite only
    std::int64_t bytesWrittenLast5Minutes = 0;                      // runawayWrite only

    static StorageWatchAlertKind lowSpace(LowSpaceSeverity severity) {
        return {Case::lowSpace, severity, {}, 0};
    }
    static StorageWatchAlertKind runawayWrite(std::string directoryPath, std::int64_t bytes) {
        return {Case::runawayWrite, LowSpaceSeverity::warningUnder20GB, std::move(directoryPath), bytes};
    }
    bool operator==(const StorageWatchAlertKind&) const = default;
};

struct StorageWatchAlert {
    std::string identifier; ///< the notification identifier
    std::string title;
    std::string body;
    StorageWatchAlertKind kind;

    std::optional<LowSpaceSeverity> lowSpaceSeverity() const {
        if (kind.kase == StorageWatchAlertKind::Case::lowSpace) return kind.severity;
        return std::nullopt;
    }
    bool operator==(const StorageWatchAlert&) const = default;
};

} // namespace duvi
