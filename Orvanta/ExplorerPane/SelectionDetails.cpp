/*
 * Turns the selected node into ready-to-show text and button states for an inspector.
 * `buildSelectionDetails()` reads the node once, settles its protection, and derives the banner
 * and the action flags from that one result, so they agree with each other. The two row helpers
 * add the size and metadata tables, leaving out rows that would say nothing.
 * `selectionDetailsKey()` gives callers a value to compare before they build again.
 */
#include "ExplorerPane/SelectionDetails.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include "ExplorerPane/ExplorerCells.h"
#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "SafeOps/NodeSafetyTier.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

namespace {

QString bytes(std::int64_t value) { return treeText(ByteFormat::string(value)); }

// Adds the default locale's digit grouping, used for counts; ids are printed without it.
QString grouped(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

// The first three rows are always present, and only the reclaimable one is highlighted.
std::vector<DetailRow> sizeRows(const FileNode& node) {
    std::vector<DetailRow> rows{
        {QStringLiteral("Reclaimable (Private)"), bytes(node.reclaimableSize),
         QStringLiteral("Actual SSD space freed if deleted alone (counts unique blocks; excludes shared APFS clones/hardlinks)."),
         true},
        {QStringLiteral("Physical Allocated"), bytes(node.physicalSize),
         QStringLiteral("Actual 4KB APFS blocks allocated on SSD (zero for dataless cloud files or sparse regions).")},
        {QStringLiteral("Logical Content"), bytes(node.logicalSize),
         QStringLiteral("Apparent uncompressed file length reported to apps (can exceed Physical for sparse/cloned files).")},
    };
    // Zero or negative slack adds no row.
    if (node.slackWasteBytes() >= 1) {
        rows.push_back({QStringLiteral("Block Slack Overhead"), bytes(node.slackWasteBytes()),
                        QStringLiteral("Extra bytes rounded up to 4KB APFS allocation blocks.")});
    }
    // Shrinking is shown as well as growth; only an unchanged size is left out.
    if (node.deltaBytes != 0) {
        rows.push_back({QStringLiteral("Snapshot \u0394 Growth"), treeText(ByteFormat::signedDelta(node.deltaBytes)),
                        QStringLiteral("Growth compared against the active Snapshot baseline.")});
    }
    return rows;
}

// `id` must be in `tree`. `path` is passed in because the caller has already built it, and the
// sidecar lookup needs it too.
std::vector<DetailRow> metadataRows(const WorkspaceViewModel& vm, const FileTreeArena& tree, NodeID id,
                                    const std::string& path) {
    const FileNode& node = tree.node(id);
    std::vector<DetailRow> rows{{QStringLiteral("Path"), displayName(path)}};
    if (node.isDirectory()) {
        rows.push_back({QStringLiteral("Files / Subfolders"),
                        grouped(node.descendantFileCount) + QStringLiteral(" / ") + grouped(node.descendantDirCount)});
    }
    rows.push_back({QStringLiteral("Modified"), conciseDateText(node.modTime)});
    rows.push_back({QStringLiteral("Accessed"), conciseDateText(node.accTime)});
    rows.push_back({QStringLiteral("Created"), conciseDateText(node.crTime)});
    rows.push_back({QStringLiteral("Inode (fileID)"), QString::number(node.fileID)});
    // A clone id of 0 means that there is nothing to show.
    if (node.cloneID != 0) {
        rows.push_back({QStringLiteral("APFS CloneID"),
                        QStringLiteral("%1 (refs: %2)").arg(QString::number(node.cloneID), QString::number(node.cloneRefCount))});
    }
    // An ordinary file has a single link, so the row starts at two names for the same content.
    if (node.linkCount >= 2) rows.push_back({QStringLiteral("Hardlink Count"), QString::number(node.linkCount)});
    QStringList sidecars;
    for (const std::string& sidecar : SafeFileOperations::matchingCreativeSidecars(path)) {
        // Only the file names are shown, since the sidecars lie beside the item.
        sidecars << displayName(StandardPath::lastComponent(sidecar));
    }
    if (!sidecars.isEmpty()) {
        rows.push_back({QStringLiteral("Edit Sidecars"), sidecars.join(QStringLiteral(", ")),
                        (sidecars.size() == 1 ? QStringLiteral("Non-destructive Lightroom/Apple Photos edit sidecar lives")
                                              : QStringLiteral("Non-destructive Lightroom/Apple Photos edit sidecars live")) +
                            QStringLiteral(" beside this photo \u2014 keep them together when archiving or moving.")});
    }
    const CleanupSafetyTier tier = safetyTier(tree, id, vm.protectedPathsStore(), vm.services().clock());
    rows.push_back({QStringLiteral("Safety Tier"), treeText(std::string(label(tier)))});
    return rows;
}

} // namespace

// Size rows are searched before metadata rows, and the first match wins. The pointer leads into
// these vectors, so it holds only while the details live and their rows are unchanged.
const DetailRow* SelectionDetails::row(const QString& label) const {
    for (const auto* rows : {&sizeRows, &metadataRows}) {
        for (const DetailRow& entry : *rows) {
            if (entry.label == label) return &entry;
        }
    }
    return nullptr;
}

// The protected paths belong to the key because locking or unlocking changes the banner and
// buttons without touching the tree. Without a tree the identity is 0.
SelectionDetailsKey selectionDetailsKey(const WorkspaceViewModel& vm) {
    return {vm.arena() ? vm.arena()->identity() : 0, vm.arenaRevision(), vm.selectedNodeID(), vm.protectedUserPaths()};
}

QString conciseDateText(std::int64_t secondsSince1970) {
    // Only positive times are formatted: 86400 gives "2 Jan 70, 00:00" with an English locale in
    // UTC, while 0 gives the dash.
    if (secondsSince1970 <= 0) return QStringLiteral("\u2014");
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(secondsSince1970), QStringLiteral("d MMM yy, HH:mm"));
}

SelectionDetails buildSelectionDetails(const WorkspaceViewModel& vm) {
    SelectionDetails details;
    const ArenaPointer& tree = vm.arena();
    const OptionalNodeID selected = vm.selectedNodeID();
    // Also covers a selection that the current tree does not contain. The defaults returned have
    // `hasNode` false and no action enabled.
    if (!tree || !selected || !tree->contains(*selected)) return details;
    const NodeID id = *selected;
    // A copy of the record: the checks below ask the file system meanwhile.
    const FileNode node = tree->node(id);
    details.hasNode = true;
    details.nodeID = id;
    details.target = captureNodeTarget(tree, {id});
    details.path = tree->fullPath(id);
    details.name = displayName(tree->rawName(id));
    details.kindName = displayName(tree->kindRegistry().info(node.kindID).displayName);

    const ProtectedPathsStore& store = vm.protectedPathsStore();
    const bool isSystemProtected = SafeFileOperations::isProtectedSystemPath(details.path);
    // Two different questions: whether the item itself is on the protected list, and which
    // protected path, if any, stands in its way. The first decides between lock and unlock, the
    // second whether actions are blocked.
    const bool isExactSacred = store.containsExact(details.path, vm.protectedUserPaths());
    const std::optional<std::string> sacredConflict = store.protectedPathConflict(details.path, vm.protectedUserPaths());
    const bool isBlocked = isSystemProtected || sacredConflict.has_value();
    const bool isRoot = id == FileTreeArena::rootID;

    // The order sets the priority: the system banner hides a sacred one, and an item that is
    // itself sacred gets the locked text rather than the name of the conflicting path.
    if (isSystemProtected) {
        details.banner = ProtectionBanner{QString::fromUtf8(inspectorText::systemProtectedBanner), BannerTone::danger};
    } else if (sacredConflict && isExactSacred) {
        details.banner = ProtectionBanner{QString::fromUtf8(inspectorText::sacredLockedBanner), BannerTone::warning};
    } else if (sacredConflict) {
        details.banner = ProtectionBanner{QString::fromUtf8(inspectorText::sacredInsideBanner) + displayName(*sacredConflict),
                                          BannerTone::warning};
    }

    details.sizeRows = sizeRows(node);
    details.metadataRows = metadataRows(vm, *tree, id, details.path);

    // The tree's root is excluded even when nothing protects it.
    details.canStageAndTrash = !isBlocked && !isRoot;
    // Relocating needs everything trashing needs, and in addition the item must be neither a
    // symlink nor a dataless file.
    details.canRelocate = details.canStageAndTrash && !node.flags.containsAny({NodeFlags::isSymlink, NodeFlags::isDataless});
    details.showsEvict = SafeFileOperations::isEvictableCloudItem(details.path, store);
    // Tests the exact match, not the conflict. If /A is sacred and is reported as the conflict for
    // /A/b, selecting /A/b names /A in the banner and blocks the actions, yet still offers to lock
    // /A/b, because that path has no entry of its own to unlock.
    if (!isSystemProtected && !isRoot) {
        if (isExactSacred) {
            details.lockButton = LockButton{QStringLiteral("Unlock Sacred Item"), QStringLiteral("lock.open")};
        } else {
            details.lockButton = LockButton{node.isDirectory() ? QStringLiteral("Lock as Sacred Folder")
                                                               : QStringLiteral("Lock as Sacred File"),
                                            QStringLiteral("lock.shield")};
        }
    }
    return details;
}

} // namespace orvanta
