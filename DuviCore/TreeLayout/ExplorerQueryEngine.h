#pragma once
// The explorer's query language and the filter built on it. Parsing is a pure
// function of the text that never fails: a piece it cannot read is ignored or
// clears the bound it was meant to set. Matching reads the tree and, for tag
// and safety tests, the injected lookups.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/NameRegex.h"
#include "TreeLayout/NodeLookups.h"
#include "TreeLayout/ParsedExplorerQuery.h"

namespace duvi::ExplorerQueryEngine {

/// A parent's lower-cased full path by parent id; owned by one walk on one thread.
using ParentPathCache = std::unordered_map<NodeID, std::string>;

/// From this many candidates on, the filter spreads the work over worker threads.
inline constexpr std::size_t parallelCandidateThreshold = 8000;

ParsedExplorerQuery parse(std::string_view text);

/// "1.5G" and the like, decimal units only; nothing when not a valid amount.
std::optional<std::int64_t> parseByteAmount(std::string_view text);

/// "2w" and the like, in days; nothing when not a valid duration.
std::optional<double> parseDurationDays(std::string_view text);

/// The query text's tokens: white space separates them outside double quotes;
/// the quotes themselves are dropped.
std::vector<std::string> tokenize(std::string_view text);

/// The form in which query and node texts are compared: Unicode lower-case
/// (root locale), then canonical composition.
std::string searchForm(std::string_view text);

/// True when the node passes every test the query sets. `regex` is the
/// calling thread's matcher for the query's pattern, or null.
bool matches(NodeID nodeID, const FileTreeArena& arena, const ParsedExplorerQuery& query, NameRegex::Matcher* regex,
             SizeMetric metric, std::int32_t now, ParentPathCache& parentPathCache,
             const NodeLookups& lookups = NodeLookups::standard());

/// The ids below `under` of kind `kindFilter` (when given) that match the
/// query, in candidate order, at most `limit` of them. Without folders
/// (`includeDirectories` false), "is:dev" and "is:ai" match the files inside a
/// folder (at any depth) that carries the flag. A pattern that does not
/// compile gives nothing. When `cancel` is stopped the call returns early with
/// an incomplete result that the caller must drop.
std::vector<NodeID> filter(const FileTreeArena& arena, NodeID under, std::string_view queryText, SizeMetric metric,
                           bool includeDirectories, bool showPackageContents, std::optional<std::uint16_t> kindFilter,
                           std::size_t limit, std::stop_token cancel = {},
                           const NodeLookups& lookups = NodeLookups::standard());

} // namespace duvi::ExplorerQueryEngine
