#pragma once
// The state of the duplicate finder's similar-media mode, owned by the
// workspace model: the mode the panel shows, the clusters of the last applied
// search with the tree their node ids belong to, the running search and its
// generation, and the search's settings. The model's operations write it on
// the GUI thread; views read it and listen to `changed`.
#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shell/BackgroundTaskSlot.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

/// The duplicate finder's mode; the raw value is its title.
enum class DuplicateScanMode : std::uint8_t { exactSHA256, similarMedia };

inline constexpr std::array<DuplicateScanMode, 2> allDuplicateScanModes{DuplicateScanMode::exactSHA256,
                                                                       DuplicateScanMode::similarMedia};

constexpr std::string_view rawValue(DuplicateScanMode mode) {
    return mode == DuplicateScanMode::similarMedia ? "Similar Photos & Videos" : "Exact SHA-256";
}

inline std::optional<DuplicateScanMode> duplicateScanModeFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allDuplicateScanModes, text);
}

class MediaSimilarityStore final : public QObject {
    Q_OBJECT

public:
    using ClusterList = std::vector<duvi::MediaSimilarityCluster>;
    using OptionalProgress = std::optional<duvi::MediaSimilarityScanProgress>;
    using OptionalCluster = std::optional<duvi::MediaSimilarityCluster>;

    explicit MediaSimilarityStore(QObject* parent = nullptr) : QObject(parent) {}

    DuplicateScanMode scanMode() const { return scanMode_; }
    const ClusterList& clusters() const { return clusters_; }
    /// The identity of the tree the clusters' node ids belong to (0: none).
    std::uint64_t clustersTreeIdentity() const { return clustersTreeIdentity_; }
    /// The folder the last finished search of this tree looked in; empty
    /// before one finished (the clusters are then not a search's result).
    const std::string& searchedFolder() const { return searchedFolder_; }
    bool isScanning() const { return isScanning_; }
    const OptionalProgress& progress() const { return progress_; }
    duvi::SimilarityKeepRule keepRule() const { return keepRule_; }
    double similarityThreshold() const { return similarityThreshold_; }
    bool includeExactMatches() const { return includeExactMatches_; }
    const OptionalCluster& selectedClusterForComparison() const { return selectedClusterForComparison_; }
    bool allowNetworkScan() const { return allowNetworkScan_; }
    /// The sum of the clusters' reclaimable bytes.
    std::int64_t totalReclaimableBytes() const;

    void setScanMode(DuplicateScanMode mode) { assign(scanMode_, mode); }
    void setClusters(ClusterList clusters, std::uint64_t treeIdentity);
    /// A finished search's clusters and the folder it looked in.
    void setSearchResult(ClusterList clusters, std::uint64_t treeIdentity, std::string searchedFolder);
    void setIsScanning(bool scanning) { assign(isScanning_, scanning); }
    void setProgress(OptionalProgress progress) { assign(progress_, std::move(progress)); }
    void setKeepRule(duvi::SimilarityKeepRule rule) { assign(keepRule_, rule); }
    void setSimilarityThreshold(double threshold) { assign(similarityThreshold_, threshold); }
    void setIncludeExactMatches(bool include) { assign(includeExactMatches_, include); }
    void setSelectedClusterForComparison(OptionalCluster cluster) {
        assign(selectedClusterForComparison_, std::move(cluster));
    }
    void setAllowNetworkScan(bool allow) { assign(allowNetworkScan_, allow); }

    /// The clusters' node ids name nothing in a newly installed tree: the
    /// clusters and the comparison's cluster go.
    void forgetClustersOfReplacedTree();

    BackgroundTaskSlot& scanTask() { return scanTask_; }
    std::uint64_t scanGeneration() const { return scanGeneration_; }
    /// Supersedes the running search (its progress and result are dropped); returns the new generation.
    std::uint64_t raiseScanGeneration() { return ++scanGeneration_; }

signals:
    /// After every change of any of the state above.
    void changed();

private:
    template <class T>
    void assign(T& field, T value) {
        field = std::move(value);
        emit changed();
    }

    DuplicateScanMode scanMode_ = DuplicateScanMode::exactSHA256;
    ClusterList clusters_;
    std::uint64_t clustersTreeIdentity_ = 0;
    std::string searchedFolder_;
    bool isScanning_ = false;
    OptionalProgress progress_;
    duvi::SimilarityKeepRule keepRule_ = duvi::SimilarityKeepRule::highestResolutionOrBitrate;
    double similarityThreshold_ = 0.9;
    bool includeExactMatches_ = true;
    OptionalCluster selectedClusterForComparison_;
    bool allowNetworkScan_ = false;
    BackgroundTaskSlot scanTask_;
    std::uint64_t scanGeneration_ = 0;
};

} // namespace orvanta
