#pragma once
// The synthetic tree of the treemap benchmarks: `top` folders of `mid`
// folders of `files` files each (100 x 100 x 99 gives 1,000,101 nodes, the
// layout benchmarks' tree), sizes spread over five orders of magnitude, three
// file kinds.
#include <cstdint>
#include <memory>
#include <string>

#include "ScanEngine/FileTreeArena.h"

namespace duvi::bench {

inline std::shared_ptr<FileTreeArena> treemapBenchTree(int top = 100, int mid = 100, int files = 99) {
    auto arena = std::make_shared<FileTreeArena>("/bench", 1 + top + top * mid + top * mid * files);
    arena->appendNode(NewNode{.name = "bench", .flags = NodeFlags::isDirectory});
    std::string name;
    std::uint64_t fileID = 0;
    for (int a = 0; a < top; ++a) {
        name = "group" + std::to_string(a);
        const NodeID topID = arena->appendNode(NewNode{.parentID = 0, .name = name, .flags = NodeFlags::isDirectory});
        for (int b = 0; b < mid; ++b) {
            name = "folder" + std::to_string(b);
            const NodeID midID = arena->appendNode(NewNode{.parentID = topID, .name = name, .flags = NodeFlags::isDirectory});
            for (int c = 0; c < files; ++c) {
                name = "file" + std::to_string(c) + (c % 3 == 0 ? ".jpg" : c % 3 == 1 ? ".txt" : ".o");
                const std::int64_t size =
                    1 + (static_cast<std::int64_t>(c * 7919 + b * 104729 + a * 1299709) % 100000) * (1 + (c % 7) * (c % 7) * 50);
                arena->appendNode(NewNode{.parentID = midID, .name = name, .logicalSize = size, .physicalSize = size,
                                          .reclaimableSize = size, .fileID = ++fileID, .modTime = 1'600'000'000 + c,
                                          .linkCount = 1});
            }
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

} // namespace duvi::bench
