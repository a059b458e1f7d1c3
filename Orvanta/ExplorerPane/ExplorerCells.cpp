/*
 * Turns one node of the file tree into what an explorer row displays: its share of the parent, its
 * change in size, its date, its name with badges and its icon name. The cell functions read the
 * tree they are given and keep nothing between calls; only the icon lookup remembers its answers,
 * one per kind key. Share, name and icon functions read the node without checking the id, so the
 * caller must pass one the tree contains.
 */
#include "ExplorerPane/ExplorerCells.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

#include "Platform/ByteFormat.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

// The caller's reference moves into the task, so the caller's pointer is empty at once and the
// task drops the reference on a pool thread. The tree is freed there only if no one else still
// holds it.
void releaseTreeOffGuiThread(std::shared_ptr<FileTreeArena>& tree) {
    if (!tree) return;
    QThreadPool::globalInstance()->start([held = std::move(tree)]() mutable { held.reset(); });
    tree.reset();
}

QString metricName(SizeMetric metric) {
    switch (metric) {
    case SizeMetric::reclaimable: return QStringLiteral("Reclaimable");
    case SizeMetric::physical: return QStringLiteral("Physical");
    case SizeMetric::logical: return QStringLiteral("Logical");
    }
    return QStringLiteral("Physical");
}

ShareOfParent shareOfParent(const FileTreeArena& tree, NodeID nodeID, NodeID rootID, SizeMetric metric) {
    ShareOfParent share;
    const FileNode& node = tree.node(nodeID);
    const NodeID parent = node.parentID == noNode ? rootID : node.parentID;
    std::int64_t parentSize = tree.contains(parent) ? tree.node(parent).size(metric) : 1;
    // Keeps the division below defined when the parent is empty or is not in the tree.
    if (parentSize <= 1) parentSize = 1;
    // The cap covers a child larger than the size used for its parent: 500 bytes against a parent
    // counted as 1 would otherwise read 50000%.
    share.percent = std::min(static_cast<double>(node.size(metric)) / static_cast<double>(parentSize) * 100.0, 100.0);
    // One block stands for 20%, rounded to the nearest: 47.3% gives 2.365, so two blocks, and 30%
    // gives 1.5, so also two. Below 10% no block is left and the text is the percentage alone.
    share.blocks = std::clamp(static_cast<int>(std::round(share.percent / 20.0)), 0, 5);
    const QString percent = QString::asprintf("%.1f%%", share.percent);
    share.text = share.blocks > 0 ? QString(share.blocks, QChar(0x2588)) + QLatin1Char(' ') + percent : percent;
    share.toolTip = QString::asprintf("%.1f%% of parent folder (", share.percent) + metricName(metric) + QLatin1Char(')');
    return share;
}

QString deltaText(std::int64_t deltaBytes) {
    if (deltaBytes == 0) return QStringLiteral("\u2014");
    return treeText(ByteFormat::signedDelta(deltaBytes));
}

CellColor deltaColor(std::int64_t deltaBytes) {
    if (deltaBytes > 0) return CellColor::growing;
    if (deltaBytes < 0) return CellColor::shrinking;
    return CellColor::tertiary;
}

QString modifiedText(std::int32_t modTime, const QLocale& locale) {
    if (modTime <= 0) return QStringLiteral("\u2014");
    return locale.toString(QDateTime::fromSecsSinceEpoch(modTime), QLocale::ShortFormat);
}

NameCell makeNameCell(const FileTreeArena& tree, NodeID nodeID, bool isSacred, BadgeSet badges) {
    struct Badge {
        bool holds;
        const char* badge;
        const char* outlineLine;
        const char* tableLine;
    };
    const FileNode& node = tree.node(nodeID);
    const NodeFlags flags = node.flags;
    // The order here is the order of the badges in the name and of the lines in the tooltip. A
    // null table line keeps that badge out of the table altogether.
    const Badge all[] = {
        {isSacred, " [Sacred]", "Sacred Folder: protected from Trash, Delete, Move, Rename & Relocate.",
         "Sacred Folder: protected from Trash, Delete, Move, Rename & Relocate."},
        {flags.contains(NodeFlags::isSymlink), " [Symlink]", "Symbolic link: points to a location on this or another volume.",
         "Symbolic link."},
        {flags.contains(NodeFlags::isAICache), " [AI]", "AI / LLM model weights or ML cache.", "AI / LLM model weights or ML cache."},
        {flags.contains(NodeFlags::isSharedClone), " [Clone]",
         "APFS copy-on-write clone sharing physical blocks (zero extra disk cost until modified).",
         "APFS copy-on-write clone sharing physical blocks."},
        {flags.contains(NodeFlags::isSparse), " [Sparse]", "Sparse file: physical blocks used are smaller than logical size.", nullptr},
        {flags.contains(NodeFlags::isDataless), " [Cloud]",
         "Evicted cloud placeholder (takes near-zero local SSD space until opened).", nullptr},
        {flags.contains(NodeFlags::isPurgeable), " [Purgeable]", "Marked purgeable by macOS when storage runs low.", nullptr},
        {flags.contains(NodeFlags::permissionDenied), " [Locked]",
         "Skipped due to macOS privacy/permissions (grant Full Dova Access to measure).", nullptr},
    };
    NameCell cell;
    cell.text = displayName(tree.rawName(nodeID));
    cell.toolTip = displayName(tree.fullPath(nodeID));
    cell.hidden = flags.contains(NodeFlags::isHidden);
    for (const Badge& badge : all) {
        const char* line = badges == BadgeSet::outline ? badge.outlineLine : badge.tableLine;
        // Name and tooltip are skipped together: a sparse symlink gets both badges in the outline,
        // but only " [Symlink]" in the table.
        if (!badge.holds || !line) continue;
        cell.text += QLatin1String(badge.badge);
        cell.toolTip += QLatin1Char('\n') + QLatin1String(line);
    }
    return cell;
}

QString KindIconNames::genericFileIconName() { return QStringLiteral("application-octet-stream"); }
QString KindIconNames::folderIconName() { return QStringLiteral("folder"); }
QString KindIconNames::packageIconName() { return QStringLiteral("application-x-executable"); }

QString KindIconNames::iconName(const FileTreeArena& tree, NodeID nodeID, bool showPackageContents) {
    (void)showPackageContents;
    const FileNode& node = tree.node(nodeID);
    const bool folder = node.isDirectory() && !node.isPackage();
    const std::uint32_t key = folder ? 0 : node.kindID;
    // The first node met with a kind id settles the icon name for later nodes of that kind,
    // whatever their own extension.
    if (const auto found = names_.find(key); found != names_.end()) return found->second;
    QString name;
    if (folder) {
        name = folderIconName();
    } else {
        const QString extension = treeText(tree.fileExtension(nodeID));
        QMimeType type;
        if (!extension.isEmpty()) {
            static const QMimeDatabase database;
            // The made-up name "x." plus the extension is enough, because this match mode goes by
            // the name and does not open a file.
            type = database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        }
        // The default type means that the database does not know the extension, so packages and
        // files fall back to their own names.
        if (type.isValid() && !type.isDefault()) {
            name = type.iconName();
        } else {
            name = node.isPackage() ? packageIconName() : genericFileIconName();
        }
    }
    names_.emplace(key, name);
    return name;
}

} // namespace orvanta
