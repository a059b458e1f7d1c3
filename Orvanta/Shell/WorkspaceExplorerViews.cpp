// What the explorer views need of the model beyond the search itself: the
// published tree identity and counter of the filtered results, and the
// readers the views run on the model's pool (sorts of large folders), which
// the barrier before tree edits cancels and awaits with the model's own.
#include <QtConcurrent/QtConcurrentRun>

#include "Shell/WorkspaceViewModel.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

void WorkspaceViewModel::setFilteredTreeIdentity(std::uint64_t value) {
    publish(filteredTreeIdentity_, value, &WorkspaceViewModel::filteredTreeIdentityChanged);
}

void WorkspaceViewModel::setFilteredResultsRevision(std::uint64_t value) {
    publish(filteredResultsRevision_, value, &WorkspaceViewModel::filteredResultsRevisionChanged);
}

void WorkspaceViewModel::setFilteredMatchCount(std::uint64_t value) {
    publish(filteredMatchCount_, value, &WorkspaceViewModel::filteredMatchCountChanged);
}

void WorkspaceViewModel::startExplorerViewReader(std::stop_source stop, std::function<void(std::stop_token)> body) {
    if (pendingTreeEdits_ > 0) {
        deferredExplorerViewReaders_.emplace_back(std::move(stop), std::move(body));
        return;
    }
    std::erase_if(explorerViewReaders_, [](const ExplorerViewReader& reader) { return reader.future.isFinished(); });
    if (stop.stop_requested()) return;
    QFuture<void> future = QtConcurrent::run(&readerPool_, [body = std::move(body), token = stop.get_token()] { body(token); });
    explorerViewReaders_.push_back({std::move(stop), std::move(future)});
}

std::size_t WorkspaceViewModel::explorerViewReadersInFlight() const {
    std::size_t count = deferredExplorerViewReaders_.size();
    for (const ExplorerViewReader& reader : explorerViewReaders_) count += reader.future.isFinished() ? 0 : 1;
    return count;
}

bool WorkspaceViewModel::treeReadersIdle() const {
    return !kindStatsTask_.isRunning() && !kindContainersTask_.isRunning() && !filterComputeTask_.isRunning() &&
           !chartReaderTask_.isRunning() && explorerViewReadersInFlight() == 0;
}

std::vector<QFuture<void>> WorkspaceViewModel::cancelExplorerViewReaders() {
    std::vector<QFuture<void>> running;
    for (ExplorerViewReader& reader : explorerViewReaders_) {
        reader.stop.request_stop();
        if (!reader.future.isFinished()) running.push_back(reader.future);
    }
    explorerViewReaders_.clear();
    return running;
}

void WorkspaceViewModel::startDeferredExplorerViewReaders() {
    auto starts = std::move(deferredExplorerViewReaders_);
    deferredExplorerViewReaders_.clear();
    for (auto& [stop, body] : starts) startExplorerViewReader(std::move(stop), std::move(body));
}

} // namespace orvanta
