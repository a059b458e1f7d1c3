// Matching nodes against a parsed query, and the (possibly parallel) filter.
#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Processors.h"
#include "Platform/UnicodeText.h"
#include "TreeLayout/ExplorerQueryEngine.h"
#include "TreeLayout/UnixTime.h"

namespace duvi::ExplorerQueryEngine {

namespace {

using QueryFlag = ParsedExplorerQuery::QueryFlag;

/// Nodes handled between two looks at the cancellation token. A regular
/// expression can spend milliseconds on one name, so with one in the query the
/// token is read before every node (and by the matcher during each match).
constexpr std::size_t cancelCheckInterval = 4096;
constexpr std::size_t regexCancelCheckInterval = 1;

// Plain substring search over bytes, so both sides must already be in the same search form. An
// empty list of needles passes any haystack.
bool containsAll(const std::string& haystack, const std::vector<std::string>& needles) {
    for (const std::string& needle : needles) {
        if (haystack.find(needle) == std::string::npos) return false;
    }
    return true;
}

// The flag and size tests run first because building the full path costs far more. The path test
// is case-sensitive and accepts a match at any depth: "/Users/a/Library/CloudStorage/b/c.txt"
// passes once the file takes up disk space and is not dataless.
bool isCloudLocalCopy(NodeID id, const FileTreeArena& arena) {
    const FileNode& n = arena.node(id);
    if (n.isDirectory() || n.flags.contains(NodeFlags::isDataless) || n.physicalSize <= 0) return false;
    const std::string path = arena.fullPath(id);
    return path.find("/Library/Mobile Documents/") != std::string::npos ||
           path.find("/Library/CloudStorage/") != std::string::npos;
}

// The switch has no default, so a compiler can warn when a new flag lacks a case; the closing
// return only serves a value outside the enumeration.
bool hasFlag(QueryFlag flag, NodeID id, const FileTreeArena& arena) {
    const FileNode& n = arena.node(id);
    const NodeFlags f = n.flags;
    switch (flag) {
    case QueryFlag::dir: return n.isDirectory();
    case QueryFlag::file: return !n.isDirectory();
    case QueryFlag::package: return f.contains(NodeFlags::isPackage);
    case QueryFlag::duplicate: return arena.duplicateNodeIDs().count(id) != 0;
    // Either flag is enough here, so a hard-linked file counts as a clone too.
    case QueryFlag::clone: return f.containsAny(NodeFlags::isSharedClone | NodeFlags::isHardlinked);
    case QueryFlag::sparse: return f.contains(NodeFlags::isSparse);
    case QueryFlag::purgeable: return f.contains(NodeFlags::isPurgeable);
    case QueryFlag::dataless: return f.contains(NodeFlags::isDataless);
    case QueryFlag::dev: return f.contains(NodeFlags::isDevArtifact);
    // A positive size change or the live flag is enough; a node that shrank matches only through
    // the flag.
    case QueryFlag::growing: return n.deltaBytes > 0 || f.contains(NodeFlags::isGrowingLive);
    case QueryFlag::hidden: return f.contains(NodeFlags::isHidden);
    case QueryFlag::compressed: return f.contains(NodeFlags::isCompressed);
    case QueryFlag::ai: return f.contains(NodeFlags::isAICache);
    case QueryFlag::symlink: return f.contains(NodeFlags::isSymlink);
    case QueryFlag::cloudlocal: return isCloudLocalCopy(id, arena);
    }
    return false;
}

// Name and category are joined by a space into one text, so a needle may match in either of them.
// The text gets the same folding as the query, without which the byte search would miss
// differences in case.
std::string kindText(const FileTreeArena& arena, std::uint16_t kindID) {
    const FileKindInfo& info = arena.kindRegistry().info(kindID);
    std::string text = info.displayName;
    text += ' ';
    text += rawValue(info.category);
    return searchForm(text);
}

bool kindPasses(const FileTreeArena& arena, NodeID id, const std::optional<std::uint16_t>& kindFilter) {
    return !kindFilter || arena.node(id).kindID == *kindFilter;
}

/// Takes "is:dev" and "is:ai" out of a query that lists no folders and
/// returns their flags: flags of cache folders, which the files inside such a
/// folder then match by.
NodeFlags takeFolderFlags(ParsedExplorerQuery& query, bool includeDirectories) {
    // The flags must leave the query, because matches() would otherwise test them on the file
    // itself and reject a file whose folder alone carries them. The query can end up empty through
    // this, which is why filter() looks at the returned flags as well as at isEmpty().
    NodeFlags flags;
    if (includeDirectories) return flags;
    if (query.requiredFlags.erase(QueryFlag::dev) != 0) flags.insert(NodeFlags::isDevArtifact);
    if (query.requiredFlags.erase(QueryFlag::ai) != 0) flags.insert(NodeFlags::isAICache);
    return flags;
}

/// Whether a node or a folder above it carries each of `flags`. Remembers
/// what it found for each folder; owned by one walk on one thread.
class FolderFlagCache {
public:
    FolderFlagCache(const FileTreeArena& arena, NodeFlags flags) : arena_(arena), flags_(flags) {}

    // The node's own flags and those from above are united before the test. With both flags asked
    // for, a file passes when one folder above it carries the first and another folder the second.
    bool carries(NodeID id) {
        const FileNode& n = arena_.node(id);
        return ((n.flags & flags_) | above(n.parentID)).contains(flags_);
    }

private:
    /// The flags that a folder and the folders above it carry.
    NodeFlags above(NodeID folder) {
        // Climbs from the folder until it meets a remembered one or the top, noting the folders
        // passed. For A/B/C with A remembered, the list becomes C, B.
        std::vector<NodeID> unknown;
        NodeFlags found;
        for (NodeID id = folder; id != noNode && arena_.contains(id); id = arena_.node(id).parentID) {
            if (const auto known = byFolder_.find(id); known != byFolder_.end()) {
                // A remembered entry already includes what lies above that folder, so the climb
                // can end here.
                found = known->second;
                break;
            }
            unknown.push_back(id);
        }
        // Down from the highest folder not yet known, each adds its own.
        for (auto id = unknown.rbegin(); id != unknown.rend(); ++id) {
            found = found | (arena_.node(*id).flags & flags_);
            byFolder_.emplace(*id, found);
        }
        return found;
    }

    // Held by reference: the arena must outlive the cache, and remembered entries go stale if
    // flags or parents change meanwhile.
    const FileTreeArena& arena_;
    NodeFlags flags_;
    std::unordered_map<NodeID, NodeFlags> byFolder_;
};

} // namespace

// Every test that the query sets must pass, and the first failure ends the call. Number and flag
// tests come early; building paths and reading tags wait until the end, so that few nodes pay for
// them.
bool matches(NodeID nodeID, const FileTreeArena& arena, const ParsedExplorerQuery& query, NameRegex::Matcher* regex,
             SizeMetric metric, std::int32_t now, ParentPathCache& parentPathCache, const NodeLookups& lookups) {
    if (!arena.contains(nodeID)) return false;
    const FileNode& n = arena.node(nodeID);
    if (n.isRemoved) return false;

    if (query.minSizeBytes || query.maxSizeBytes) {
        // Both bounds are inclusive: with a minimum of 1000, a node of exactly 1000 bytes passes.
        // The metric decides which size is compared.
        const std::int64_t size = n.size(metric);
        if (query.minSizeBytes && size < *query.minSizeBytes) return false;
        if (query.maxSizeBytes && size > *query.maxSizeBytes) return false;
    }
    if (query.minAgeDays || query.maxAgeDays) {
        const double age = n.daysSinceActivity(now);
        if (query.minAgeDays && age < *query.minAgeDays) return false;
        if (query.maxAgeDays && age > *query.maxAgeDays) return false;
    }
    for (const QueryFlag flag : query.requiredFlags) {
        if (!hasFlag(flag, nodeID, arena)) return false;
    }
    if (query.safetyTier) {
        // A node for which the lookup gives no tier fails, whichever tier was asked for.
        const auto tier = lookups.tierOf(arena, nodeID);
        if (!tier || *tier != *query.safetyTier) return false;
    }
    if (!query.extensions.empty()) {
        // The whole extension must equal one of the listed ones. ASCII text is already in composed
        // form, so the conversion is skipped for it.
        std::string extension = arena.fileExtension(nodeID);
        if (!UnicodeText::isASCII(extension)) extension = UnicodeText::nfc(extension);
        if (query.extensions.count(extension) == 0) return false;
    }
    if (!query.kindSubstrings.empty() && !containsAll(kindText(arena, n.kindID), query.kindSubstrings)) return false;

    // The folded name is built on first use and shared by the name and path tests, so a query
    // needing neither never pays for it.
    std::string loweredName;
    bool haveLoweredName = false;
    const auto lowerName = [&]() -> const std::string& {
        if (!haveLoweredName) {
            loweredName = searchForm(arena.name(nodeID));
            haveLoweredName = true;
        }
        return loweredName;
    };
    if (!query.nameSubstrings.empty() || regex != nullptr) {
        if (!query.nameSubstrings.empty() && !containsAll(lowerName(), query.nameSubstrings)) return false;
        // The pattern sees the composed name with its case kept, not the lower-cased search form.
        if (regex != nullptr && !regex->find(UnicodeText::nfc(arena.name(nodeID)))) return false;
    }
    if (!query.pathSubstrings.empty()) {
        std::string path;
        if (n.parentID == noNode) {
            path = searchForm(arena.fullPath(nodeID));
        } else {
            auto cached = parentPathCache.find(n.parentID);
            // Siblings share this entry, so a folder's path is built and folded once per walk
            // rather than once per child.
            if (cached == parentPathCache.end()) {
                cached = parentPathCache.emplace(n.parentID, searchForm(arena.fullPath(n.parentID))).first;
            }
            path = cached->second;
            // The root already ends in a slash: "/" and "usr" give "/usr", while "/usr" and "bin"
            // give "/usr/bin".
            if (path != "/") path += '/';
            path += lowerName();
        }
        if (!containsAll(path, query.pathSubstrings)) return false;
    }
    if (query.finderTag) {
        // One matching tag is enough, and a part of its text will do.
        const std::vector<std::string> tags = lookups.tagsOf(arena.fullPath(nodeID));
        const bool tagged = std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
            return searchForm(tag).find(*query.finderTag) != std::string::npos;
        });
        if (!tagged) return false;
    }
    return true;
}

std::vector<NodeID> filter(const FileTreeArena& arena, NodeID under, std::string_view queryText, SizeMetric metric,
                           bool includeDirectories, bool showPackageContents, std::optional<std::uint16_t> kindFilter,
                           std::size_t limit, std::stop_token cancel, const NodeLookups& lookups) {
    if (limit == 0) return {};
    ParsedExplorerQuery query = parse(queryText);
    // Must run before the shortcuts below, which would otherwise not see that folder flags still
    // need testing.
    const NodeFlags folderFlags = takeFolderFlags(query, includeDirectories);
    std::vector<NodeID> candidates = arena.collectDescendants(under, includeDirectories, showPackageContents);
    if (cancel.stop_requested()) return {};

    if (query.isEmpty() && !kindFilter && folderFlags.isEmpty()) {
        if (candidates.size() > limit) candidates.resize(limit);
        return candidates;
    }
    // The kind filter is certain to be set here, since the branch above has taken the case without
    // it; the dereference below relies on that.
    if (query.isEmpty() && folderFlags.isEmpty()) {
        std::vector<NodeID> out;
        out.reserve(std::min<std::size_t>(candidates.size(), 4096));
        for (std::size_t i = 0; i < candidates.size() && out.size() < limit; ++i) {
            if (i % cancelCheckInterval == 0 && cancel.stop_requested()) return {};
            if (arena.node(candidates[i]).kindID == *kindFilter) out.push_back(candidates[i]);
        }
        return out;
    }

    std::optional<NameRegex> regex;
    if (query.regexPattern) {
        regex = NameRegex::compile(*query.regexPattern);
        if (!regex) return {};
    }
    // Read once, so that all workers measure ages against the same moment.
    const std::int32_t now = currentUnixSeconds32();
    const std::size_t checkInterval = regex ? regexCancelCheckInterval : cancelCheckInterval;

    // Tests one run of candidates with its own matcher and path cache.
    const auto walk = [&](std::size_t begin, std::size_t end, std::size_t stopAt, std::vector<NodeID>& out) {
        std::optional<NameRegex::Matcher> matcher;
        if (regex) matcher.emplace(regex->matcher(cancel));
        ParentPathCache cache;
        FolderFlagCache folders(arena, folderFlags);
        for (std::size_t i = begin; i < end && out.size() < stopAt; ++i) {
            // Counting from the start of the run makes each worker read the token at its first
            // node, wherever its run begins.
            if ((i - begin) % checkInterval == 0 && cancel.stop_requested()) return;
            const NodeID id = candidates[i];
            // The cheap kind comparison goes first and the full match last. The folder lookup is
            // skipped when no folder flag was taken out of the query.
            if (kindPasses(arena, id, kindFilter) && (folderFlags.isEmpty() || folders.carries(id)) &&
                matches(id, arena, query, matcher ? &*matcher : nullptr, metric, now, cache, lookups)) {
                out.push_back(id);
            }
        }
    };

    const std::size_t count = candidates.size();
    if (count < parallelCandidateThreshold) {
        std::vector<NodeID> out;
        out.reserve(std::min<std::size_t>(count, 1024));
        walk(0, count, limit, out);
        // A stopped walk leaves a partial list, which must not pass for a result.
        if (cancel.stop_requested()) return {};
        return out;
    }

    const std::size_t workers = std::clamp<std::size_t>(availableProcessorCount(), 2, 8);
    // Rounded up so that the runs cover every candidate. With 8001 candidates and 8 workers a run
    // is 8008 / 8 = 1001 long, and the last one covers 7007 up to 8001, which is 994 nodes.
    const std::size_t chunk = (count + workers - 1) / workers;
    std::vector<std::vector<NodeID>> slots(workers);
    std::mutex slotLock;
    {
        // Leaving this block joins the threads, so the slots are complete before they are read
        // below. The captured locals also outlive the workers this way.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                const std::size_t begin = std::min(count, w * chunk);
                const std::size_t end = std::min(count, begin + chunk);
                std::vector<NodeID> local;
                local.reserve(256);
                // A worker cannot know how many matches the earlier runs hold, so it collects all
                // of its own and the limit is applied after joining.
                walk(begin, end, std::numeric_limits<std::size_t>::max(), local);
                std::lock_guard<std::mutex> guard(slotLock);
                slots[w] = std::move(local);
            });
        }
    }
    if (cancel.stop_requested()) return {};
    std::vector<NodeID> out;
    // Slots are joined by run number, not by finishing time, which keeps candidate order and gives
    // the same list as a single walk.
    for (const auto& slot : slots) {
        out.insert(out.end(), slot.begin(), slot.end());
        if (out.size() >= limit) break;
    }
    // The last slot added may overshoot: with a limit of 100, slots of 70 and 50 give 120, cut
    // back to 100.
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace duvi::ExplorerQueryEngine
