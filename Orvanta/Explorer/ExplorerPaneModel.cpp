#include "Explorer/ExplorerPaneModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

#include "Explorer/PaneDirectoryReader.h"
#include "Platform/StandardPath.h"

namespace orvanta {

namespace {

// Listings have their own workers, so a folder that takes long to read (a
// slow network mount) never holds up other work; a superseded listing that
// still reads occupies one of them until its read returns.
QThreadPool& listingPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        created->setExpiryTimeout(10'000);
        return created;
    }();
    return *pool;
}

} // namespace

int ExplorerPaneModel::listingsInFlight() { return listingPool().activeThreadCount(); }

ExplorerPaneModel::ExplorerPaneModel(std::string initialURL, QObject* parent)
    : ExplorerPaneModel(std::move(initialURL), DirectoryReader(), parent) {}

ExplorerPaneModel::ExplorerPaneModel(std::string initialURL, DirectoryReader reader, QObject* parent)
    : QObject(parent), reader_(reader ? std::move(reader) : DirectoryReader(&PaneListing::readFolder)),
      currentURL_(std::move(initialURL)) {
    reload();
}

ExplorerPaneModel::~ExplorerPaneModel() {
    // A listing still running finds no model on its way back and ends.
    if (cancelInFlight_) cancelInFlight_->store(true);
}

void ExplorerPaneModel::setFilterText(std::string text) {
    filterText_ = std::move(text);
    emit filterTextChanged();
    emit changed();
}

void ExplorerPaneModel::setSelectedURLs(std::set<std::string> urls) {
    selectedURLs_ = std::move(urls);
    emit selectedURLsChanged();
    emit changed();
}

void ExplorerPaneModel::setShowHidden(bool show) {
    showHidden_ = show;
    emit showHiddenChanged();
    emit changed();
}

void ExplorerPaneModel::setSortBySize(bool bySize) {
    sortBySize_ = bySize;
    emit sortBySizeChanged();
    emit changed();
    applySortInMemory();
}

void ExplorerPaneModel::setIsLoading(bool loading) {
    isLoading_ = loading;
    emit isLoadingChanged();
    emit changed();
}

void ExplorerPaneModel::setStatusError(std::optional<std::string> error, int errorNumber) {
    statusError_ = std::move(error);
    statusErrorNumber_ = statusError_ ? errorNumber : 0;
    emit statusErrorChanged();
    emit changed();
}

std::vector<std::size_t> ExplorerPaneModel::filteredIndices() const {
    std::vector<std::size_t> indices;
    indices.reserve(entries_.size());
    const std::string needle = filterText_.empty() ? std::string() : PaneListing::folded(filterText_);
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const PaneEntry& entry = entries_[index];
        if (!showHidden_ && entry.isHidden) continue;
        if (!needle.empty() && entry.foldedName.find(needle) == std::string::npos) continue;
        indices.push_back(index);
    }
    return indices;
}

std::vector<PaneEntry> ExplorerPaneModel::filteredEntries() const {
    std::vector<PaneEntry> shown;
    for (const std::size_t index : filteredIndices()) shown.push_back(entries_[index]);
    return shown;
}

void ExplorerPaneModel::applySortInMemory() {
    const std::uint64_t sortGeneration = ++sortGeneration_;
    const bool bySize = sortBySize_;
    if (entries_.size() <= inlineSortLimit) {
        PaneListing::sortEntries(entries_, bySize);
        emit entriesChanged();
        emit changed();
        return;
    }
    // A large folder's order is computed on a worker from a copy of the keys
    // (a few bytes an item); the GUI thread only moves each entry once when
    // the order lands.
    QPointer<ExplorerPaneModel> guard(this);
    listingPool().start([guard, sortGeneration, version = entriesVersion_, bySize,
                         keys = PaneListing::sortKeys(entries_)] {
        std::vector<std::uint32_t> order = PaneListing::sortedOrder(keys, bySize);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, sortGeneration, version, order = std::move(order)] {
                if (guard) guard->applyOrder(sortGeneration, version, order);
            },
            Qt::QueuedConnection);
    });
}

void ExplorerPaneModel::applyOrder(std::uint64_t sortGeneration, std::uint64_t entriesVersion,
                                   const std::vector<std::uint32_t>& order) {
    // A newer sort, or a listing that replaced the entries, supersedes this one.
    if (sortGeneration != sortGeneration_ || entriesVersion != entriesVersion_ || order.size() != entries_.size()) return;
    PaneListing::applyOrder(entries_, order);
    emit entriesChanged();
    emit changed();
}

void ExplorerPaneModel::reload() {
    if (cancelInFlight_) cancelInFlight_->store(true);
    setStatusError(std::nullopt);
    setIsLoading(true);

    const std::uint64_t generation = ++generation_;
    const std::string folder = currentURL_;
    const bool bySize = sortBySize_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelInFlight_ = cancelled;
    QPointer<ExplorerPaneModel> guard(this);
    listingPool().start([guard, generation, folder, bySize, cancelled, reader = reader_] {
        PaneDirectoryRead read = reader(folder);
        if (!read.error) {
            // A cancelled listing ends here, before building its entries.
            if (cancelled->load()) return;
            PaneListing::prepareKeys(read.entries);
            PaneListing::sortEntries(read.entries, bySize);
        }
        if (cancelled->load()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, folder, bySize, read = std::move(read)]() mutable {
                if (guard) guard->applyListing(generation, folder, bySize, std::move(read));
            },
            Qt::QueuedConnection);
    });
}

void ExplorerPaneModel::applyListing(std::uint64_t generation, const std::string& folder, bool bySize,
                                     PaneDirectoryRead read) {
    // Only the newest listing of the folder still shown may change the model.
    if (generation != generation_ || folder != currentURL_) return;
    cancelInFlight_.reset();
    entriesURL_ = folder;
    // The replaced entries (a large folder's are hundreds of thousands of
    // strings) are released on a worker, not on the GUI thread.
    std::vector<PaneEntry> replaced = std::move(entries_);
    entries_ = read.error ? std::vector<PaneEntry>() : std::move(read.entries);
    ++entriesVersion_;
    if (!replaced.empty()) {
        auto released = std::make_shared<std::vector<PaneEntry>>(std::move(replaced));
        listingPool().start([released] { released->clear(); });
    }
    emit entriesChanged();
    emit changed();
    if (read.error) setStatusError(std::move(read.error), read.errorNumber);
    setIsLoading(false);
    // The order was switched while the listing ran: it sorted by the old one.
    if (bySize != sortBySize_) applySortInMemory();
}

void ExplorerPaneModel::navigate(const std::string& url) {
    currentURL_ = duvi::StandardPath::standardize(url);
    emit currentURLChanged();
    emit changed();
    setSelectedURLs({});
    reload();
}

void ExplorerPaneModel::goUp() {
    const std::string parent = duvi::StandardPath::parentPath(currentURL_);
    if (parent != currentURL_) navigate(parent);
}

} // namespace orvanta
