#pragma once
// The model behind one pane of the dual-pane file manager: one folder of the
// live file system (not the scan tree), its items, the user's selection, a
// name filter, the hidden-item switch and the sort order.
//
// Threads: the model lives on the GUI thread. A listing reads the folder,
// builds the entries with their keys and sorts them on a worker, and hands the
// result back through a queued call guarded by a QPointer. Every `reload()`
// starts a new listing generation; only the newest generation's result ever
// touches the model, whether the older one failed, was cancelled or ended last.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Explorer/PaneEntry.h"

namespace orvanta {

class ExplorerPaneModel final : public QObject {
    Q_OBJECT
public:
    /// Reads one folder; runs on a worker. The default is `PaneListing::readFolder`.
    using DirectoryReader = std::function<PaneDirectoryRead(const std::string& folder)>;

    /// Stores `initialURL` as it is and starts listing it at once.
    explicit ExplorerPaneModel(std::string initialURL, QObject* parent = nullptr);
    ExplorerPaneModel(std::string initialURL, DirectoryReader reader, QObject* parent = nullptr);
    ~ExplorerPaneModel() override;

    const std::string& currentURL() const { return currentURL_; }
    const std::vector<PaneEntry>& entries() const { return entries_; }
    const std::string& filterText() const { return filterText_; }
    const std::set<std::string>& selectedURLs() const { return selectedURLs_; }
    bool showHidden() const { return showHidden_; }
    bool sortBySize() const { return sortBySize_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& statusError() const { return statusError_; }
    /// The errno value of `statusError` (0 without one).
    int statusErrorNumber() const { return statusErrorNumber_; }

    /// Used exactly as typed (no trimming).
    void setFilterText(std::string text);
    /// May hold paths that the entries no longer contain or the filter hides.
    void setSelectedURLs(std::set<std::string> urls);
    void setShowHidden(bool show);
    /// Stores the value and re-sorts the present entries; no new listing. A
    /// folder of more than `inlineSortLimit` items is sorted on a worker and
    /// its entries keep their order until the sort lands.
    void setSortBySize(bool bySize);
    static constexpr std::size_t inlineSortLimit = 4096;

    /// The entries the pane shows: hidden ones only with `showHidden`, and
    /// those whose name contains the filter text, ignoring case. One pass.
    std::vector<PaneEntry> filteredEntries() const;
    /// The same as positions in `entries`.
    std::vector<std::size_t> filteredIndices() const;

    /// The folder `entries` were listed from ("" before the first listing).
    const std::string& entriesURL() const { return entriesURL_; }
    /// True while a listing of another folder runs and the entries still
    /// belong to the previous folder: they are shown dimmed and cannot be
    /// selected or acted on until the new listing lands.
    bool entriesAreStale() const { return isLoading_ && !entriesURL_.empty() && entriesURL_ != currentURL_; }

    /// Cancels the listing in flight and starts a new one of `currentURL`.
    void reload();
    /// Moves to `url` (dot and dot-dot segments resolved), empties the selection and lists it.
    void navigate(const std::string& url);
    /// Moves to the parent folder; nothing at the root.
    void goUp();
    /// Sorts `entries` by the pane order for the current `sortBySize` (on a
    /// worker above `inlineSortLimit` items).
    void applySortInMemory();

    /// Raised by every `reload()`.
    std::uint64_t listingGeneration() const { return generation_; }
    /// Listings of every pane whose worker has not ended yet.
    static int listingsInFlight();

signals:
    void currentURLChanged();
    void entriesChanged();
    void filterTextChanged();
    void selectedURLsChanged();
    void showHiddenChanged();
    void sortBySizeChanged();
    void isLoadingChanged();
    void statusErrorChanged();
    /// After every change of any of the above.
    void changed();

private:
    void applyListing(std::uint64_t generation, const std::string& folder, bool bySize, PaneDirectoryRead read);
    void applyOrder(std::uint64_t sortGeneration, std::uint64_t entriesVersion, const std::vector<std::uint32_t>& order);
    void setIsLoading(bool loading);
    void setStatusError(std::optional<std::string> error, int errorNumber = 0);

    DirectoryReader reader_;
    std::string currentURL_;
    std::vector<PaneEntry> entries_;
    std::string entriesURL_;
    std::string filterText_;
    std::set<std::string> selectedURLs_;
    bool showHidden_ = false;
    bool sortBySize_ = true;
    bool isLoading_ = false;
    std::optional<std::string> statusError_;
    int statusErrorNumber_ = 0;

    std::uint64_t generation_ = 0;
    /// Raised whenever `entries_` is replaced by a listing, and by every sort
    /// request: a sort computed on a worker applies only to the entries it
    /// read, and only when no newer sort was asked for.
    std::uint64_t entriesVersion_ = 0;
    std::uint64_t sortGeneration_ = 0;
    /// Cancels the listing in flight; a worker checks it after its read.
    std::shared_ptr<std::atomic<bool>> cancelInFlight_;
};

} // namespace orvanta
