// The snapshot history of the workspace model: saving the current tree as a
// baseline, listing the baselines of the scanned folder, comparing the tree
// against one of them and deleting one.
//
// The database work runs on the pools and every result is applied here, on
// the GUI thread. A list is applied only when it is the newest one asked for
// and the folder it was asked for is still the current filter, so a slow
// listing of the previous folder never replaces the new folder's list.
// Comparisons run one at a time in request order and only read the tree: the
// deltas they find are written into it here, behind the barrier every edit of
// the tree passes, and only for the newest comparison of the tree still shown,
// so the tree's deltas and the active report always share one baseline.
#include "Platform/ByteFormat.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

using namespace duvi;

namespace {

/// A snapshot keeps every folder and the files of at least 1 MiB.
constexpr std::int64_t snapshotMinFileSizeBytes = 1'048'576;
/// A comparison keeps the largest 100 entries of each list.
constexpr std::int64_t snapshotDiffTopLimit = 100;

/// The outcome of a worker: its value or the error's description.
template <class Value>
struct Attempt {
    std::optional<Value> value;
    std::string failure;
};

} // namespace

std::optional<std::string> WorkspaceViewModel::snapshotRootFilter() const {
    if (!arena_) return std::nullopt;
    return arena_->rootPath();
}

bool WorkspaceViewModel::isNewestComparison(std::uint64_t request, const ArenaPointer& tree) const {
    return request == snapshotCompareRequest_ && tree && tree == arena_;
}

void WorkspaceViewModel::saveCurrentSnapshot(const std::string& note) {
    if (!arena_ || !snapshotStore_) return;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    readerPool_.start([context, self, tree = arena_, store = snapshotStore_.get(), save = services_.snapshots.save,
                       note]() mutable {
        auto outcome = std::make_shared<Attempt<SnapshotMetadata>>();
        try {
            outcome->value = save(*store, *tree, note, snapshotMinFileSizeBytes);
        } catch (const std::exception& error) {
            outcome->failure = error.what();
        }
        tree.reset();
        QMetaObject::invokeMethod(
            context,
            [self, outcome] {
                if (!self) return;
                if (!outcome->value) {
                    self->postProblemBanner(outcome->failure);
                    return;
                }
                self->postBannerMessage("Saved baseline snapshot (" +
                                        ByteFormat::string(outcome->value->totalPhysicalBytes) + ").");
                self->refreshSavedSnapshots();
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::refreshSavedSnapshots() {
    if (!snapshotStore_) return;
    const std::uint64_t request = ++snapshotListRequest_;
    std::optional<std::string> root = snapshotRootFilter();
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    readerPool_.start([context, self, request, root, store = snapshotStore_.get(), list = services_.snapshots.list] {
        auto listed = std::make_shared<SnapshotList>();
        try {
            *listed = list(*store, root);
        } catch (const std::exception&) {
            listed->clear();
        }
        QMetaObject::invokeMethod(
            context,
            [self, request, root, listed] {
                if (!self || request != self->snapshotListRequest_ || root != self->snapshotRootFilter()) return;
                self->setSavedSnapshots(std::move(*listed));
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::compareAgainstSnapshot(const SnapshotMetadata& baseline) {
    if (!arena_ || !snapshotStore_) return;
    startComparison(GrowthComparison{baseline, true}, false);
}

void WorkspaceViewModel::compareAgainForNewTree(std::optional<GrowthComparison> comparison, bool sameFolder) {
    // The comparison of the old tree (shown or still running) stops; its ids
    // name nothing in the new one.
    snapshotCompareStop_.source.request_stop();
    growthComparison_.reset();
    if (!comparison) return;
    if (!sameFolder) {
        endGrowthColouring("the growth comparison was of the folder scanned before.");
        return;
    }
    if (arena_ && snapshotStore_) startComparison(*comparison, true);
}

void WorkspaceViewModel::startComparison(const GrowthComparison& comparison, bool again) {
    growthComparison_ = comparison;
    const std::uint64_t request = ++snapshotCompareRequest_;
    ++comparisonsInFlight_;
    const SizeMetric metric = sizeMetric_;
    snapshotCompareStop_.source.request_stop();
    snapshotCompareStop_.source = std::stop_source();
    struct Compared {
        SnapshotDiffReport report;
        SnapshotDeltas deltas;
        /// The baseline was no longer in the store once its rows were read.
        bool baselineGone = false;
    };
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    snapshotComparePool_.start([context, self, request, metric, again, baseline = comparison.baseline, tree = arena_,
                                store = snapshotStore_.get(), stop = snapshotCompareStop_.source.get_token(),
                                list = services_.snapshots.list, diff = services_.snapshots.diff]() mutable {
        auto outcome = std::make_shared<Attempt<Compared>>();
        try {
            Compared compared;
            compared.report = diff(*store, *tree, baseline, metric, snapshotDiffTopLimit, compared.deltas, stop);
            // A baseline deleted before its rows were read reads as empty: one
            // still listed afterwards was there while they were read. A delete
            // after this look stops the comparison on the GUI thread.
            if (!stop.stop_requested()) {
                const SnapshotList stored = list(*store, std::nullopt);
                compared.baselineGone = std::none_of(stored.begin(), stored.end(),
                                                     [&](const SnapshotMetadata& s) { return s.id == baseline.id; });
            }
            outcome->value = std::move(compared);
        } catch (const std::exception& error) {
            outcome->failure = error.what();
        }
        // A stopped comparison belongs to a replaced tree, was superseded or
        // lost its baseline: it says nothing.
        const bool stopped = stop.stop_requested();
        QMetaObject::invokeMethod(
            context,
            [self, request, outcome, stopped, again, tree = std::move(tree)]() mutable {
                if (!self) return;
                if (stopped) {
                    // Nothing to apply.
                } else if (!outcome->value) {
                    self->postProblemBanner(outcome->failure);
                } else if (outcome->value->baselineGone) {
                    if (again && self->isNewestComparison(request, tree)) {
                        self->endGrowthColouring("the baseline snapshot of the growth comparison no longer exists, so "
                                                 "the new scan could not be compared with it.");
                    }
                } else if (self->isNewestComparison(request, tree)) {
                    // Writing the deltas is an edit of the tree: it waits until no reader holds it.
                    auto held = std::make_shared<ArenaPointer>(tree);
                    self->cancelAndAwaitBackgroundReaders([model = self.data(), request, outcome, held] {
                        ArenaPointer compared = std::move(*held);
                        if (model->isNewestComparison(request, compared)) {
                            compared->applySnapshotDeltas(outcome->value->deltas);
                            model->setActiveDiffReport(std::move(outcome->value->report));
                            if (model->growthComparison_ && model->growthComparison_->colourByGrowth) {
                                model->setColorSchemeMode(ColorSchemeMode::growthDelta);
                                // Made again for a later tree, it keeps the colouring chosen by then.
                                model->growthComparison_->colourByGrowth = false;
                            }
                            model->setArenaRevision(model->arenaRevision() + 1);
                            model->recomputeFilteredView();
                        }
                        model->releaseOffGuiThread(std::move(compared));
                        --model->comparisonsInFlight_;
                    });
                    self->releaseOffGuiThread(std::move(tree));
                    return;
                }
                // A replaced tree is never freed on the GUI thread.
                self->releaseOffGuiThread(std::move(tree));
                --self->comparisonsInFlight_;
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::stopComparisonAgainst(std::int64_t baselineID) {
    if (!growthComparison_ || growthComparison_->baseline.id != baselineID) return;
    // Its result, whenever it lands, is no longer the newest; the colouring
    // and the comparison to make again for a later tree stay as they are.
    snapshotCompareStop_.source.request_stop();
    ++snapshotCompareRequest_;
}

void WorkspaceViewModel::endGrowthColouring(const std::string& reason) {
    growthComparison_.reset();
    if (colorSchemeMode_ != ColorSchemeMode::growthDelta) return;
    const ColorSchemeMode previous = colorModeBeforeGrowth_;
    setColorSchemeMode(previous);
    postProblemBanner("Colors are back to " + std::string(rawValue(previous)) + ": " + reason);
}

void WorkspaceViewModel::deleteSnapshot(const SnapshotMetadata& snapshot) {
    if (!snapshotStore_) return;
    const std::int64_t id = snapshot.id;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    readerPool_.start([context, self, id, store = snapshotStore_.get(), remove = services_.snapshots.remove] {
        try {
            remove(*store, id);
        } catch (const std::exception&) {
            // The list is reloaded either way; a snapshot that stayed stays listed.
        }
        QMetaObject::invokeMethod(
            context,
            [self, id] {
                if (!self) return;
                self->stopComparisonAgainst(id);
                if (self->activeDiffReport_ && self->activeDiffReport_->baseline.id == id) {
                    self->setActiveDiffReport(std::nullopt);
                }
                self->refreshSavedSnapshots();
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta
