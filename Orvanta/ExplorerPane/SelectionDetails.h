#pragma once
// What the inspector's details show for the selected node, computed in one
// pass from the workspace model: the header, at most one protection banner,
// the size rows, the metadata rows and which action buttons apply. The
// buttons act on the captured target (the tree's identity and the node's
// path), never on a bare id. Qt Core only; GUI thread only: the checks ask
// the file system (links, cloud state, sidecars) and read the tree without
// its lock.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

namespace inspectorText {
inline constexpr const char* noSelectionTitle = "No Selection";
inline constexpr const char* noSelectionSymbol = "info.circle";
inline constexpr const char* noSelectionDescription = "Select any file or folder to inspect APFS metrics.";
inline constexpr const char* sizeGroupTitle = "APFS Size Accounting";
inline constexpr const char* sizeExplanation =
    "Logical Size is the file length shown by Finder. Physical Size is how many blocks it uses on SSD. Reclaimable is "
    "the actual space you get back if you delete this item (after accounting for APFS shared clones and hardlinks).";
inline constexpr const char* sizeHint = "Use Reclaimable when deciding which large folders will actually free SSD space.";
inline constexpr const char* metadataGroupTitle = "Metadata & APFS Flags";
inline constexpr const char* lockToolTip =
    "Sacred items cannot be Trashed, Permanently Deleted, Moved, Renamed, Relocated, or auto-selected by Duplicate Cleanup.";
inline constexpr const char* systemProtectedBanner = "Protected macOS System Path \u2014 destructive actions blocked.";
inline constexpr const char* sacredLockedBanner = "Sacred Folder Locked \u2014 Trash, Delete, Move, Rename & Relocate blocked.";
inline constexpr const char* sacredInsideBanner = "Protected by Sacred Folder: ";
} // namespace inspectorText

/// One label and value row.
struct DetailRow {
    QString label;
    QString value;
    QString toolTip;
    bool highlight = false;
    bool operator==(const DetailRow&) const = default;
};

enum class BannerTone { danger, warning };

struct ProtectionBanner {
    QString text;
    BannerTone tone = BannerTone::warning;
    bool operator==(const ProtectionBanner&) const = default;
};

struct LockButton {
    QString title;
    QString symbolName;
};

struct SelectionDetails {
    /// False: the placeholder is shown (no tree, no selection, or an id past the tree).
    bool hasNode = false;
    /// The node with its tree's identity and its path, as the buttons act on it.
    ExplorerNodeTarget target;
    duvi::NodeID nodeID = duvi::noNode;
    std::string path;
    QString name;
    QString kindName;
    std::optional<ProtectionBanner> banner;
    std::vector<DetailRow> sizeRows;
    std::vector<DetailRow> metadataRows;
    /// "Stage in Basket" and "Trash".
    bool canStageAndTrash = false;
    bool canRelocate = false;
    /// "Evict Cloud Copy" is offered.
    bool showsEvict = false;
    /// Absent for a system path and for the scan root.
    std::optional<LockButton> lockButton;

    /// The row of that label, if shown.
    const DetailRow* row(const QString& label) const;
};

/// Everything the details depend on: they are built again only when this changes.
struct SelectionDetailsKey {
    std::uint64_t treeIdentity = 0;
    std::int64_t arenaRevision = 0;
    OptionalNodeID selectedNodeID;
    TextList protectedUserPaths;
    bool operator==(const SelectionDetailsKey&) const = default;
};
SelectionDetailsKey selectionDetailsKey(const WorkspaceViewModel& vm);

SelectionDetails buildSelectionDetails(const WorkspaceViewModel& vm);

/// "—" for a time of 0 or less, else "d MMM yy, HH:mm" in the default locale and the local time zone.
QString conciseDateText(std::int64_t secondsSince1970);

} // namespace orvanta
