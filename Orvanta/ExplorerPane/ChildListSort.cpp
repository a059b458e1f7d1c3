/*
 * Counts a folder's children along the sibling chain, stopping once the limit is passed; an id
 * outside the tree has none.
 */
#include "ExplorerPane/ChildListSort.h"

namespace orvanta {

using namespace duvi;

bool hasMoreChildrenThan(const FileTreeArena& tree, NodeID parentID, std::size_t limit) {
    if (!tree.contains(parentID)) return false;
    std::size_t count = 0;
    for (NodeID c = tree.node(parentID).firstChildID; c != noNode && tree.contains(c); c = tree.node(c).nextSiblingID) {
        if (++count > limit) return true;
    }
    return false;
}

} // namespace orvanta
