#pragma once
// What the explorer's outline and table show in their cells, as item-model
// data: the text, the tooltip, the alignment and, through the roles below,
// the font size and weight, the colour role and the icon name, which the
// views turn into fonts, colours and icons. Qt Core only.
#include <QLocale>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/SizeMetric.h"

namespace orvanta {

class WorkspaceViewModel;

/// Data roles beyond Qt's own.
enum ExplorerCellRole {
    /// double: the font's size in points.
    cellFontSizeRole = Qt::UserRole + 1,
    /// int: the font weight on the 100...900 scale (400 regular, 500 medium, 600 semibold).
    cellFontWeightRole,
    /// bool: every glyph of one width.
    cellMonospacedRole,
    /// int: a `CellColor`.
    cellColorRole,
    /// QString: the freedesktop icon name of the row's kind (name column only).
    cellIconNameRole,
    /// bool: the row is a folder (the icon's fallback when the theme has no such icon).
    cellIsFolderRole,
    /// uint: the row's node id (absent for a group header).
    cellNodeIDRole,
    /// bool: the row is a group header of the table.
    cellGroupHeaderRole,
};

enum class CellColor { label, secondary, tertiary, growing, shrinking };

/// The share of the parent, as the "%" column shows it.
struct ShareOfParent {
    double percent = 0;
    int blocks = 0;
    QString text;
    QString toolTip;
};

/// The node's share of its parent (the zoom root for a node without a parent)
/// under `metric`; a parent of size 1 or less counts as 1.
ShareOfParent shareOfParent(const duvi::FileTreeArena& tree, duvi::NodeID nodeID, duvi::NodeID rootID, duvi::SizeMetric metric);

/// "Reclaimable", "Physical" or "Logical".
QString metricName(duvi::SizeMetric metric);

/// "—" for 0, else the signed byte text; the colour: growing above 0, shrinking below, tertiary at 0.
QString deltaText(std::int64_t deltaBytes);
CellColor deltaColor(std::int64_t deltaBytes);

/// "—" for a time of 0 or less, else the locale's short date and time.
QString modifiedText(std::int32_t modTime, const QLocale& locale);

/// Which badges a name carries, and their tooltip lines.
enum class BadgeSet {
    /// The outline's eight badges with their long descriptions.
    outline,
    /// The table's four badges with their short descriptions.
    table,
};

/// The name column of one row: the name with its badges, the tooltip (the
/// full path, then one line per badge) and whether the node is hidden.
struct NameCell {
    QString text;
    QString toolTip;
    bool hidden = false;
};
NameCell makeNameCell(const duvi::FileTreeArena& tree, duvi::NodeID nodeID, bool isSacred, BadgeSet badges);

/// Takes the tree a view held and lets it go on a pool thread: the last
/// reference to a replaced tree of millions of nodes is not dropped on the
/// GUI thread, where freeing it would be felt.
void releaseTreeOffGuiThread(std::shared_ptr<duvi::FileTreeArena>& tree);

/// Text from the tree (UTF-8; invalid bytes become replacement characters).
inline QString treeText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// Icon names per kind key (0 for a folder, else the kind id), looked up in
/// the MIME database once per key.
class KindIconNames {
public:
    /// The name for the node: "folder" for a folder, the MIME type's icon for
    /// a file or package with a known extension, else the generic one.
    QString iconName(const duvi::FileTreeArena& tree, duvi::NodeID nodeID, bool showPackageContents);
    static QString genericFileIconName();
    static QString folderIconName();
    static QString packageIconName();

private:
    std::unordered_map<std::uint32_t, QString> names_;
};

} // namespace orvanta
