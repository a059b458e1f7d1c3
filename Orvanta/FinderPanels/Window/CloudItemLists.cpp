/*
 * Turns a cloud scan report into the sorted and filtered lists for one root, search text and
 * order. Indexing comes first and stores lower-cased texts and a name key for each candidate, in
 * the same positions as the candidates. The list computation then walks the candidates once,
 * testing scope before text, and sorts plain indices with those stored keys. Its results are
 * indices and pointers into the report, which the returned lists keep alive by holding the index.
 * Duplicate clusters are filtered in a separate call that uses the same scope and text tests.
 */
#include "FinderPanels/Window/CloudItemLists.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>

#include "TreeLayout/FinderNameOrder.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

QString text(const std::string& value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Item texts and queries must be lower-cased by the same locale rules, as normalisedQuery does, or
// matching by contains would miss items.
QString lowered(const std::string& value) { return QLocale::system().toLower(text(value)); }

/// Orders two items by the comparator of `order`; equal keys fall back to the full path.
struct ItemOrder {
    CloudItemSortOrder order;
    bool operator()(const CloudHydratedFileItem& a, const std::string& aKey, const CloudHydratedFileItem& b,
                    const std::string& bKey) const {
        // Each order falls through to the path when its keys tie, which makes the result of the
        // unstable std::sort repeatable for distinct paths. Under largest, two items of 10 MB
        // unopened for 40 and 90 days sort with the 90-day one first.
        switch (order) {
        case CloudItemSortOrder::largest:
            if (a.localAllocatedBytes != b.localAllocatedBytes) return a.localAllocatedBytes > b.localAllocatedBytes;
            if (a.daysUnopened != b.daysUnopened) return a.daysUnopened > b.daysUnopened;
            break;
        case CloudItemSortOrder::oldestUnopened:
            if (a.daysUnopened != b.daysUnopened) return a.daysUnopened > b.daysUnopened;
            if (a.localAllocatedBytes != b.localAllocatedBytes) return a.localAllocatedBytes > b.localAllocatedBytes;
            break;
        case CloudItemSortOrder::name:
            if (aKey != bKey) return aKey < bKey;
            break;
        }
        return a.fullPath < b.fullPath;
    }
};

} // namespace

QString rawValue(CloudItemSortOrder order) {
    switch (order) {
    case CloudItemSortOrder::largest: return QStringLiteral("Largest");
    case CloudItemSortOrder::oldestUnopened: return QStringLiteral("Oldest Unopened");
    case CloudItemSortOrder::name: return QStringLiteral("Name");
    }
    return {};
}

CloudItemKeys cloudItemKeys(const CloudHydratedFileItem& item) {
    // Each thread builds its own instance once and reuses it for later items, so worker and GUI
    // threads share none.
    static thread_local const FinderNameOrder nameOrder;
    return {lowered(item.fileName), lowered(item.displayRelativePath), lowered(item.providerDisplayName),
            nameOrder.sortKey(item.fileName)};
}

// The report must not be null, because its candidates are read at once.
std::shared_ptr<const CloudReportIndex> indexCloudReport(std::shared_ptr<const CloudStorageScanReport> report) {
    auto index = std::make_shared<CloudReportIndex>();
    index->report = std::move(report);
    const std::vector<CloudHydratedFileItem>& candidates = index->report->candidates;
    index->candidateKeys.reserve(candidates.size());
    index->candidateByPath.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Pushed in candidate order, so candidateKeys[i] belongs to candidates[i];
        // computeCloudLists relies on this pairing.
        index->candidateKeys.push_back(cloudItemKeys(candidates[i]));
        // For a repeated path, emplace keeps the first index, while the byte total still counts
        // both entries.
        index->candidateByPath.emplace(candidates[i].fullPath, i);
        index->candidateBytes += candidates[i].localAllocatedBytes;
    }
    return index;
}

QString normalisedQuery(const QString& searchQuery) { return QLocale::system().toLower(searchQuery.trimmed()); }

bool inProviderScope(const CloudHydratedFileItem& item, const std::optional<std::string>& rootID) {
    if (!rootID) return true;
    // A recorded root path decides alone; the path prefix is consulted only when none was
    // recorded.
    if (!item.rootPath.empty()) return item.rootPath == *rootID;
    const std::string& path = item.fullPath;
    // The character after the prefix must be a slash, so root /Cloud/A takes in /Cloud/A/x but not
    // /Cloud/AB/x. This expects a root id without a trailing slash.
    return path == *rootID || (path.size() > rootID->size() && path.compare(0, rootID->size(), *rootID) == 0 &&
                               path[rootID->size()] == '/');
}

bool matchesQuery(const CloudItemKeys& keys, const QString& normalised) {
    return normalised.isEmpty() || keys.fileName.contains(normalised) || keys.relativePath.contains(normalised) ||
           keys.provider.contains(normalised);
}

QString unopenedText(double daysUnopened) {
    // Part days are cut off, so 45.9 reads as 45d. Infinity and NaN become 0, because converting
    // them to an integer is undefined.
    const double whole = std::isfinite(daysUnopened) ? std::trunc(daysUnopened) : 0;
    return QString::number(static_cast<long long>(whole)) + QStringLiteral("d unopened");
}

QString ageThresholdLabel(double minUnopenedDays) {
    // The higher limit is tested first: 90 gives 90d+, 45 gives 30d+ and 29.9 gives All.
    if (minUnopenedDays >= 90) return QStringLiteral("90d+");
    if (minUnopenedDays >= 30) return QStringLiteral("30d+");
    return QStringLiteral("All");
}

CloudLists computeCloudLists(std::shared_ptr<const CloudReportIndex> index, const CloudListQuery& query) {
    CloudLists lists;
    lists.index = index;
    lists.query = query;
    // Without an index the lists stay empty but still carry the query they answer.
    if (!index) return lists;
    const CloudStorageScanReport& report = *index->report;
    const QString needle = normalisedQuery(query.searchQuery);
    const ItemOrder order{query.sortOrder};

    for (std::size_t i = 0; i < report.candidates.size(); ++i) {
        const CloudHydratedFileItem& item = report.candidates[i];
        if (!inProviderScope(item, query.selectedRootID)) continue;
        // Evictable items are gathered before the text test, so typing in the search field changes
        // the visible rows but not this list or its byte total.
        if (item.safetyState.isEvictable()) {
            lists.scopedSafeCandidates.push_back(i);
            lists.scopedSafeBytes += item.localAllocatedBytes;
        }
        if (matchesQuery(index->candidateKeys[i], needle)) lists.filteredCandidates.push_back(i);
    }
    // The duplicate check reads the same list.
    const std::vector<CloudHydratedFileItem>& downloaded =
        report.allHydratedItems.empty() ? report.candidates : report.allHydratedItems;
    for (const CloudHydratedFileItem& item : downloaded) {
        if (inProviderScope(item, query.selectedRootID) && item.safetyState.isEvictable()) {
            lists.scopeHasConfirmedUpload = true;
            break;
        }
    }
    for (const CloudProviderSummary& summary : report.providers) {
        // Every summary with the selected id adds its count here, whereas selectedSummary below
        // takes the first one only.
        if (!query.selectedRootID || summary.id == *query.selectedRootID) {
            lists.scopeUploadUnknownCount += summary.uploadUnknownCount;
        }
    }
    // Only indices move; the report is shared and stays unchanged.
    std::sort(lists.filteredCandidates.begin(), lists.filteredCandidates.end(), [&](std::size_t a, std::size_t b) {
        return order(report.candidates[a], index->candidateKeys[a].nameKey, report.candidates[b],
                     index->candidateKeys[b].nameKey);
    });

    if (query.selectedRootID) {
        for (const CloudProviderSummary& summary : report.providers) {
            if (summary.id == *query.selectedRootID) {
                // Points into the report's own vector, so it is valid only as long as lists.index
                // keeps that report alive.
                lists.selectedSummary = &summary;
                break;
            }
        }
    }
    // Protected items are few (capped per root): their keys are made here.
    const std::vector<CloudHydratedFileItem>& protectedSource =
        lists.selectedSummary ? lists.selectedSummary->protectedItems : report.protectedItems;
    // Each item travels with its keys, so the comparator needs no lower-casing or key building
    // while sorting.
    std::vector<std::pair<const CloudHydratedFileItem*, CloudItemKeys>> kept;
    for (const CloudHydratedFileItem& item : protectedSource) {
        CloudItemKeys keys = cloudItemKeys(item);
        if (matchesQuery(keys, needle)) kept.emplace_back(&item, std::move(keys));
    }
    std::sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        return order(*a.first, a.second.nameKey, *b.first, b.second.nameKey);
    });
    for (const auto& entry : kept) lists.filteredProtectedItems.push_back(entry.first);
    lists.categoryBreakdown = activeCategoryBreakdown(report, lists.selectedSummary);
    return lists;
}

std::vector<std::size_t> filterDuplicateClusters(const std::vector<CloudDuplicateCluster>& clusters,
                                                 const CloudListQuery& query) {
    const QString needle = normalisedQuery(query.searchQuery);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::vector<CloudDuplicateMember>& members = clusters[i].members;
        // Scope and text are tested separately, so different members may satisfy them. A cluster
        // with x.pdf in the selected root and y.pdf elsewhere is kept for the query y.
        const bool scoped = std::any_of(members.begin(), members.end(), [&](const CloudDuplicateMember& member) {
            return inProviderScope(member.item, query.selectedRootID);
        });
        if (!scoped) continue;
        // Member keys are built on the spot, but only for clusters in scope and only when there is
        // a query.
        const bool matching = needle.isEmpty() || std::any_of(members.begin(), members.end(), [&](const CloudDuplicateMember& member) {
                                  return matchesQuery(cloudItemKeys(member.item), needle);
                              });
        if (matching) kept.push_back(i);
    }
    return kept;
}

std::vector<CloudFileCategorySummary> activeCategoryBreakdown(const CloudStorageScanReport& report,
                                                              const CloudProviderSummary* selected) {
    if (selected) return selected->categoryBreakdown;
    std::map<CloudFileCategoryKind, CloudFileCategorySummary> merged;
    for (const CloudProviderSummary& summary : report.providers) {
        for (const CloudFileCategorySummary& category : summary.categoryBreakdown) {
            // The first sight of a category creates its entry and later summaries add to it: 3
            // files with 10 bytes and 2 files with 5 bytes merge into 5 files with 15 bytes.
            CloudFileCategorySummary& total = merged[category.category];
            total.category = category.category;
            total.fileCount += category.fileCount;
            total.localBytes += category.localBytes;
        }
    }
    std::vector<CloudFileCategorySummary> result;
    for (const auto& entry : merged) result.push_back(entry.second);
    // The map yields categories in enum order, and the stable sort keeps that order among equal
    // byte totals.
    std::stable_sort(result.begin(), result.end(), [](const CloudFileCategorySummary& a, const CloudFileCategorySummary& b) {
        return a.localBytes > b.localBytes;
    });
    return result;
}

} // namespace orvanta::ui
