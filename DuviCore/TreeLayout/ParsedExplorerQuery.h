/*
 * Holds a search as plain values, with no parsing or matching of its own. An empty container or
 * unset optional means that the field asks for nothing, and a query with every field in that state
 * is empty. The flag list and the two functions at the end link the flag cases to their text form.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/CleanupSafetyTier.h"

namespace duvi {

/// The explorer's search text turned into tests. Text fields hold lower-case
/// text in canonical composition (NFC), so they compare with node texts
/// prepared the same way.
struct ParsedExplorerQuery {
    /// The words written after "is:".
    enum class QueryFlag {
        // The order here is also the iteration order of `requiredFlags`, since a set sorts by
        // enumerator value.
        dir, file, package, duplicate, clone, sparse, purgeable, dataless, dev, growing, hidden, compressed, ai,
        symlink, cloudlocal
    };

    std::set<std::string> extensions;
    // Unlike the sets, these lists keep order and repeats, and both count when two queries are
    // compared.
    std::vector<std::string> kindSubstrings;
    std::vector<std::string> pathSubstrings;
    std::vector<std::string> nameSubstrings;
    /// As typed, case kept.
    std::optional<std::string> regexPattern;
    // Optional, so that a limit of 0 stays distinct from no limit at all.
    std::optional<std::int64_t> minSizeBytes;
    std::optional<std::int64_t> maxSizeBytes;
    std::optional<double> minAgeDays;
    std::optional<double> maxAgeDays;
    std::set<QueryFlag> requiredFlags;
    std::optional<std::string> finderTag;
    std::optional<CleanupSafetyTier> safetyTier;

    // A new field has to be added here too, or a query using only that field would pass for empty.
    // The comparison below picks up new fields by itself.
    bool isEmpty() const {
        return extensions.empty() && kindSubstrings.empty() && pathSubstrings.empty() && nameSubstrings.empty() &&
               !regexPattern && !minSizeBytes && !maxSizeBytes && !minAgeDays && !maxAgeDays && requiredFlags.empty() &&
               !finderTag && !safetyTier;
    }
    bool operator==(const ParsedExplorerQuery&) const = default;
};

// A case added to the enumeration must be added here and the size raised: a case left out is not
// found by a search over this array, and a size raised alone would fill the spare slot with `dir`.
inline constexpr std::array<ParsedExplorerQuery::QueryFlag, 15> allQueryFlags{
    ParsedExplorerQuery::QueryFlag::dir,        ParsedExplorerQuery::QueryFlag::file,
    ParsedExplorerQuery::QueryFlag::package,    ParsedExplorerQuery::QueryFlag::duplicate,
    ParsedExplorerQuery::QueryFlag::clone,      ParsedExplorerQuery::QueryFlag::sparse,
    ParsedExplorerQuery::QueryFlag::purgeable,  ParsedExplorerQuery::QueryFlag::dataless,
    ParsedExplorerQuery::QueryFlag::dev,        ParsedExplorerQuery::QueryFlag::growing,
    ParsedExplorerQuery::QueryFlag::hidden,     ParsedExplorerQuery::QueryFlag::compressed,
    ParsedExplorerQuery::QueryFlag::ai,         ParsedExplorerQuery::QueryFlag::symlink,
    ParsedExplorerQuery::QueryFlag::cloudlocal};

std::string_view rawValue(ParsedExplorerQuery::QueryFlag flag);
/// Exact, case-sensitive match.
std::optional<ParsedExplorerQuery::QueryFlag> queryFlagFromRawValue(std::string_view text);

} // namespace duvi
