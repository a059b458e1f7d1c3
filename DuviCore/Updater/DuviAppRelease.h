#pragma once
// What a release is: the record the signed feed carries, the dotted-version
// comparison and the decision whether an update is available.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvi {

struct DuviAppRelease {
    std::string version;
    std::string url;    ///< where the archive is downloaded from
    std::string sha256; ///< hex digest of the archive
    std::optional<std::string> notes;
    std::int64_t sequence = 0;  ///< grows with every release
    std::int64_t issuedAt = 0;  ///< seconds since 1970
    std::int64_t expiresAt = 0; ///< seconds since 1970

    bool operator==(const DuviAppRelease&) const = default;

    /// Compact JSON; "notes" is left out when absent.
    std::string encodeJSON() const;
    /// Decodes the JSON form (other keys ignored). Nothing when a required key
    /// is missing or has the wrong type.
    static std::optional<DuviAppRelease> decodeJSON(std::string_view json);
};

enum class ComparisonResult { ascending = -1, same = 0, descending = 1 };

struct DuviAppUpdateDecision {
    enum class Kind { available, upToDate };
    Kind kind = Kind::upToDate;
    std::optional<DuviAppRelease> release; ///< set for `available`

    bool operator==(const DuviAppUpdateDecision&) const = default;
};

namespace DuviAppUpdate {

/// Compares two dotted versions part by part as integers (a missing part is
/// 0, a non-numeric part is 0): 1.2 equals 1.2.0 and 1.10 is newer than 1.9.
ComparisonResult compare(std::string_view a, std::string_view b);

/// `available` when the release is newer than `current`, else `upToDate`.
DuviAppUpdateDecision evaluate(std::string_view current, std::optional<std::int64_t> installedSequence,
                               const DuviAppRelease& release);

/// The version of this build.
std::string currentAppVersion();

} // namespace DuviAppUpdate
} // namespace duvi
