// The workspace model's user Trash and the safe-reclaim summary: the Trash is
// measured on a worker (only the newest measurement applies), revealed in the
// file manager and scanned like any folder; the summary is recomputed from
// the analyses the model holds whenever one of them lands.
#include "Audit/LeakDetectors.h"
#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/PlatformPaths.h"

namespace orvanta {

using namespace duvi;

std::string WorkspaceViewModel::userTrashFolder() { return PlatformPaths::userTrashFilesDirectory(); }

void WorkspaceViewModel::refreshUserTrashSize() {
    // A generation in place of interrupting the walk: a measurement that
    // lands after a newer one was started is dropped.
    const std::uint64_t generation = ++trashMeasureGeneration_;
    ++trashMeasurementsInFlight_;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    trashMeasureTask_.start(cleanupPool_, [context, self, generation](std::stop_token stop) {
        const VolumeInfo::TrashMeasure measure = VolumeInfo::measureUserTrashBytes(userTrashFolder());
        const bool cancelled = stop.stop_requested();
        QMetaObject::invokeMethod(
            context,
            [self, generation, measure, cancelled] {
                if (!self) return;
                --self->trashMeasurementsInFlight_;
                if (cancelled || generation != self->trashMeasureGeneration_) return;
                self->setUserTrashBytes(measure.bytes);
                self->setUserTrashItemCount(measure.itemCount);
                self->setUserTrashLinkedOutsideBytes(measure.linkedOutsideBytes);
                self->recomputeSafeReclaimSummary();
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::scanUserTrash() { startScan(userTrashFolder()); }

void WorkspaceViewModel::revealUserTrash() {
    cleanupPool_.start([reveal = services_.revealInFileManager] { reveal({userTrashFolder()}); });
}

void WorkspaceViewModel::recomputeSafeReclaimSummary() {
    std::int64_t duplicateWaste = 0;
    for (const DuplicateCluster& cluster : duplicateClusters_) duplicateWaste += cluster.wastedReclaimableBytes;
    setSafeReclaimSummary(LeakDetectors::computeSafeReclaimSummary(
        hygieneFindings_, duplicateWaste, static_cast<std::int64_t>(duplicateClusters_.size()), hydratedCloudBytes_,
        hydratedCloudCount_, coldGiants_, userTrashBytes_, userTrashItemCount_, userTrashLinkedOutsideBytes_));
}

} // namespace orvanta
