#pragma once
// The lists the cloud-storage panel shows, derived from one scan report: the
// candidates, protected items and duplicate clusters of the chosen provider
// root that match the filter text, in the chosen order.
//
// A report is indexed once (lower-cased search texts, name sort keys, a map
// from full path to candidate), so each later change of root, filter or sort
// is one pass over the candidates plus one sort on precomputed keys. Both
// steps are plain functions over shared, immutable data: the panel runs them
// on a worker thread when the report is large.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "SpaceFinders/CloudStorageInspector.h"

namespace orvanta::ui {

enum class CloudItemSortOrder { largest, oldestUnopened, name };
inline constexpr CloudItemSortOrder allCloudItemSortOrders[] = {CloudItemSortOrder::largest,
                                                                CloudItemSortOrder::oldestUnopened, CloudItemSortOrder::name};
QString rawValue(CloudItemSortOrder order);

/// The search texts and name key of one item.
struct CloudItemKeys {
    QString fileName;
    QString relativePath;
    QString provider;
    std::string nameKey;
};
CloudItemKeys cloudItemKeys(const duvi::CloudHydratedFileItem& item);

/// A report with its candidates' keys.
struct CloudReportIndex {
    std::shared_ptr<const duvi::CloudStorageScanReport> report;
    std::vector<CloudItemKeys> candidateKeys;
    std::unordered_map<std::string, std::size_t> candidateByPath;
    std::int64_t candidateBytes = 0;
};
std::shared_ptr<const CloudReportIndex> indexCloudReport(std::shared_ptr<const duvi::CloudStorageScanReport> report);

/// What the panel's lists depend on besides the report.
struct CloudListQuery {
    std::optional<std::string> selectedRootID;
    QString searchQuery;
    CloudItemSortOrder sortOrder = CloudItemSortOrder::largest;
};

/// The query text trimmed and lower-cased the way items are; empty matches everything.
QString normalisedQuery(const QString& searchQuery);
/// Whether an item lies in the provider scope of `rootID` (every item without one).
bool inProviderScope(const duvi::CloudHydratedFileItem& item, const std::optional<std::string>& rootID);
/// Whether the item's name, else relative path, else provider name contains the normalised query.
bool matchesQuery(const CloudItemKeys& keys, const QString& normalised);
/// The days an item was not opened, as its badge reads them ("45d unopened").
QString unopenedText(double daysUnopened);
/// "90d+", "30d+" or "All" for the unopened-days threshold.
QString ageThresholdLabel(double minUnopenedDays);

/// The derived lists for one query; pointers stay valid while `index` is held.
struct CloudLists {
    std::shared_ptr<const CloudReportIndex> index;
    CloudListQuery query;
    /// Indices into the report's candidates: in scope, matching, sorted.
    std::vector<std::size_t> filteredCandidates;
    /// Indices into the report's candidates: in scope and evictable, report order.
    std::vector<std::size_t> scopedSafeCandidates;
    std::int64_t scopedSafeBytes = 0;
    /// The selected summary (first with the root id), if any.
    const duvi::CloudProviderSummary* selectedSummary = nullptr;
    std::vector<const duvi::CloudHydratedFileItem*> filteredProtectedItems;
    std::vector<duvi::CloudFileCategorySummary> categoryBreakdown;
    /// Whether a downloaded file of the scope has a confirmed upload: only
    /// those take part in the duplicate check, and where the upload state
    /// cannot be read none has.
    bool scopeHasConfirmedUpload = false;
    /// The files of the scope the duplicate check leaves out only because
    /// their upload state is unknown (`CloudProviderSummary::uploadUnknownCount`).
    std::int64_t scopeUploadUnknownCount = 0;
};

/// Computes every list of `query` over `index`; `clusters` is filtered
/// separately (they come from their own check).
CloudLists computeCloudLists(std::shared_ptr<const CloudReportIndex> index, const CloudListQuery& query);

/// The clusters with a member in scope and, for a query, a member that matches, in their order.
std::vector<std::size_t> filterDuplicateClusters(const std::vector<duvi::CloudDuplicateCluster>& clusters,
                                                 const CloudListQuery& query);

/// The breakdown of the summary, or all summaries merged (largest bytes first).
std::vector<duvi::CloudFileCategorySummary> activeCategoryBreakdown(const duvi::CloudStorageScanReport& report,
                                                                     const duvi::CloudProviderSummary* selected);

} // namespace orvanta::ui
