// The explorer's query language: parsing, the helpers it is built from, and
// the filter over a small tree (name patterns compile through ICU).
#include <cstdint>

#include "FuzzSupport.h"
#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/ExplorerQueryEngine.h"

using namespace duvi;

namespace {

// The arena is built on the first call and kept for the whole process, so each input is filtered
// over the same tree and no build cost is paid again.
const FileTreeArena& sampleTree() {
    static FileTreeArena* arena = [] {
        auto* tree = new FileTreeArena("/data", 16);
        // The root goes in first: the nodes below name it as parent 0, and the filter starts from
        // node 0.
        tree->appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
        const NodeID media = tree->appendNode(NewNode{.parentID = 0, .name = "Media", .flags = NodeFlags::isDirectory, .linkCount = 1});
        tree->appendNode(NewNode{.parentID = media, .name = "clip.mov", .logicalSize = 2'900'000, .physicalSize = 3'000'000,
                                 .reclaimableSize = 3'000'000, .modTime = 1'709'285'400, .linkCount = 1});
        // The space ends the \xA9 escape; an "a" right behind it would be read as another hex
        // digit. The long run of one letter before "1!" makes a pattern with nested repeats
        // backtrack.
        tree->appendNode(NewNode{.parentID = media, .name = "caf\xC3\xA9 aaaaaaaaaaaaaaaaaaaa1!", .logicalSize = 12,
                                 .physicalSize = 4096, .modTime = 1'600'000'000, .linkCount = 2});
        tree->appendNode(NewNode{.parentID = 0, .name = "notes.txt", .logicalSize = 1'500, .physicalSize = 4'096, .linkCount = 1});
        tree->finalizeHierarchy();
        return tree;
    }();
    return *arena;
}

// Fixed answers keep a query on tags or tiers repeatable, whatever tags the machine's own files
// carry.
const NodeLookups& fixedLookups() {
    static const NodeLookups lookups{
        .finderTags = [](const std::string&) { return std::vector<std::string>{"Red", "work"}; },
        .safetyTier = [](const FileTreeArena&, NodeID) { return CleanupSafetyTier::userData; },
    };
    return lookups;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query = fuzz::text(data, size);
    const ParsedExplorerQuery parsed = ExplorerQueryEngine::parse(query);
    (void)parsed;
    (void)ExplorerQueryEngine::tokenize(query);
    (void)ExplorerQueryEngine::parseByteAmount(query);
    (void)ExplorerQueryEngine::parseDurationDays(query);
    (void)ExplorerQueryEngine::searchForm(query);
    // The metrics can disagree: clip.mov has 2,900,000 logical and 3,000,000 physical bytes, so a
    // bound between them separates the two passes.
    for (const SizeMetric metric : {SizeMetric::physical, SizeMetric::logical}) {
        (void)ExplorerQueryEngine::filter(sampleTree(), 0, query, metric, true, true, std::nullopt, 100, {}, fixedLookups());
    }
    return 0;
}
