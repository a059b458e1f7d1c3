#pragma once
// The similar photo and video finder: perceptual fingerprints of the media
// files below a node of a scan tree (a 64-bit difference hash and the mean
// colour of a small thumbnail; three frames of a video), groups of files that
// look alike, byte-identical copies recognised by their SHA-256, a keeper per
// group chosen by a keep rule, and an exportable JSON report.
//
// Stateless free functions with plain value results. The search is
// synchronous and honours a stop token; the caller runs it on a worker
// thread. The tree's lock is held only while candidates are listed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/FindingPremise.h"
#include "ScanEngine/FileNode.h"

namespace duvi {

class FileTreeArena;
struct VolumeProbe;

enum class MediaSimilarityCategory { photo, video };

enum class MediaMatchKind { exact, similarPhoto, nearDuplicateVideo };

/// Which member of a cluster is kept; the raw value is the display title.
enum class SimilarityKeepRule { highestResolutionOrBitrate, newest, oldest, shortestPath };

/// One file of a cluster.
struct MediaSimilarityMember {
    NodeID nodeID = noNode;
    std::string fullPath;
    std::string fileName;
    MediaSimilarityCategory mediaCategory = MediaSimilarityCategory::photo;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    /// 0 for a photo.
    double durationSeconds = 0;
    std::int64_t physicalSize = 0;
    std::int64_t reclaimableSize = 0;
    /// Whole seconds.
    std::chrono::system_clock::time_point modTime;
    /// 16 lower-case hexadecimal digits.
    std::string dHashHex;
    /// 64 lower-case hexadecimal digits, when the search could read the whole file.
    std::optional<std::string> sha256Hex;
    double similarityToKeeper = 1;
    bool isProtectedSacred = false;
    /// The file as the search read its picture (identity, size, modification
    /// and inode change times); all zero when unknown, and never stored.
    FileStamp stamp;

    MediaSimilarityMember() = default;
    /// Without `fileName` the last component of `fullPath` is taken.
    MediaSimilarityMember(NodeID nodeID, std::string fullPath, std::optional<std::string> fileName,
                          MediaSimilarityCategory mediaCategory, std::int64_t pixelWidth, std::int64_t pixelHeight,
                          double durationSeconds, std::int64_t physicalSize, std::int64_t reclaimableSize,
                          std::chrono::system_clock::time_point modTime, std::string dHashHex,
                          std::optional<std::string> sha256Hex, double similarityToKeeper, bool isProtectedSacred);

    NodeID id() const { return nodeID; }
    /// max(0, width) × max(0, height), saturating at the largest 64-bit value.
    std::int64_t pixelCount() const;
    /// "4032×3024", or "Unknown" unless both sides are positive.
    std::string resolutionLabel() const;
    bool operator==(const MediaSimilarityMember&) const = default;
};

/// One group of similar files.
struct MediaSimilarityCluster {
    std::string id;
    MediaMatchKind matchKind = MediaMatchKind::similarPhoto;
    MediaSimilarityCategory mediaCategory = MediaSimilarityCategory::photo;
    double similarityScore = 0;
    NodeID keeperNodeID = noNode;
    std::int64_t potentialReclaimableBytes = 0;
    /// The keeper first.
    std::vector<MediaSimilarityMember> members;

    MediaSimilarityCluster() = default;
    MediaSimilarityCluster(std::string id, MediaMatchKind matchKind, MediaSimilarityCategory mediaCategory,
                           double similarityScore, NodeID keeperNodeID, std::int64_t potentialReclaimableBytes,
                           std::vector<MediaSimilarityMember> members);

    /// The member with `keeperNodeID`, else the first; nothing without members.
    std::optional<MediaSimilarityMember> keeper() const;
    /// The members other than the keeper that are not user-protected, in list order.
    std::vector<MediaSimilarityMember> redundantMembers() const;
    bool operator==(const MediaSimilarityCluster&) const = default;
};

struct MediaSimilarityScanProgress {
    std::string stage;
    std::int64_t processedCount = 0;
    std::int64_t totalCandidates = 0;
    bool operator==(const MediaSimilarityScanProgress&) const = default;
};

/// The options of one search. The constructor clamps the minimum size to at
/// least 0 and the threshold into 0...1 (not-a-number becomes 0); assigning a
/// field later does not clamp it.
struct MediaSimilarityOptions {
    std::int64_t minFileSizeBytes;
    double similarityThreshold;
    bool useVisionFeaturePrint;
    bool includeExactMatches;
    bool allowNetworkVolumes;
    SimilarityKeepRule keepRule;

    MediaSimilarityOptions(std::int64_t minFileSizeBytes, double similarityThreshold, bool useVisionFeaturePrint,
                           bool includeExactMatches, bool allowNetworkVolumes, SimilarityKeepRule keepRule);
};

/// An image embedding compared by Euclidean distance. Nothing on this system
/// computes one, so fingerprints made here carry none; the measures still
/// honour prints handed in.
struct ImageFeaturePrint {
    std::vector<float> elements;
};

struct PhotoPerceptualFingerprint {
    std::uint64_t dHash = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double meanRed = 0;
    double meanGreen = 0;
    double meanBlue = 0;
    std::optional<ImageFeaturePrint> featurePrint;
    /// The file right before its picture was read.
    FileStamp stamp;

    /// "%016llx" of the hash.
    std::string dHashHex() const;
};

struct VideoPerceptualFingerprint {
    std::vector<std::uint64_t> frameHashes;
    double durationSeconds = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    /// The file right before its frames were read.
    FileStamp stamp;

    /// The first frame hash (0 without any) as 16 hexadecimal digits.
    std::string primaryDHashHex() const;
};

/// An exportable summary of one search.
struct MediaSimilarityReport {
    std::string generatedAtISO8601;
    std::string rootPath;
    double similarityThreshold = 0;
    /// The raw value of the rule (any text when decoded).
    std::string keepRule;
    std::int64_t totalClusters = 0;
    std::int64_t totalReclaimableBytes = 0;
    std::vector<MediaSimilarityCluster> clusters;

    MediaSimilarityReport() = default;
    /// Counts the clusters and sums their reclaimable bytes (wrapping in 64 bits).
    MediaSimilarityReport(std::string generatedAtISO8601, std::string rootPath, double similarityThreshold,
                          SimilarityKeepRule keepRule, std::vector<MediaSimilarityCluster> clusters);

    /// The JSON text with sorted keys and ISO-8601 dates; names and paths
    /// that are not UTF-8 are written as {"hex": ...} of their bytes. Throws
    /// `JSONEncodingError` for a value that cannot be encoded (a double that
    /// is not finite), writing nothing.
    std::string jsonString(bool prettyPrinted) const;
};

/// Raw values, display labels and construction from raw values.
std::string_view rawValue(MediaSimilarityCategory category);
std::string_view rawValue(MediaMatchKind kind);
std::string_view rawValue(SimilarityKeepRule rule);
std::string_view displayLabel(MediaMatchKind kind);
std::optional<MediaSimilarityCategory> mediaSimilarityCategoryFromRawValue(std::string_view text);
std::optional<MediaMatchKind> mediaMatchKindFromRawValue(std::string_view text);
std::optional<SimilarityKeepRule> similarityKeepRuleFromRawValue(std::string_view text);
const std::vector<MediaSimilarityCategory>& allMediaSimilarityCategories();
const std::vector<MediaMatchKind>& allMediaMatchKinds();
const std::vector<SimilarityKeepRule>& allSimilarityKeepRules();

/// Thrown by the decoders for a missing key, a value of the wrong type or an
/// unknown raw value.
struct MediaSimilarityDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
MediaSimilarityMember decodeMediaSimilarityMember(std::string_view json);
MediaSimilarityCluster decodeMediaSimilarityCluster(std::string_view json);
MediaSimilarityReport decodeMediaSimilarityReport(std::string_view json);

namespace MediaSimilarityEngine {

/// Tells whether a path is to be refused as a cloud placeholder or not a plain file.
using Probe = std::function<bool(const std::string& path)>;
/// Called from the fingerprinting workers; calls never overlap and come in order.
using ProgressCallback = std::function<void(const MediaSimilarityScanProgress&)>;
using PathList = std::vector<std::string>;

inline constexpr const char* fingerprintingStageText = "Fingerprinting photos & videos";
inline constexpr const char* clusteringStageText = "Clustering similar media";

struct KeepSelection {
    MediaSimilarityMember keeper;
    std::vector<MediaSimilarityMember> redundant;
};

// MARK: Keep rules and clusters

/// The keeper under the rule and the members that may go (neither the keeper
/// nor protected members); nothing for fewer than two members.
std::optional<KeepSelection> selectRedundantMembers(const std::vector<MediaSimilarityMember>& members,
                                                    SimilarityKeepRule rule,
                                                    const std::optional<PathList>& protectedUserPaths);
std::optional<KeepSelection> selectRedundantMembers(const MediaSimilarityCluster& cluster, SimilarityKeepRule rule,
                                                    const std::optional<PathList>& protectedUserPaths);

/// The members of `cluster` whose stamps are known, the keeper first, as
/// the premises of its removals name them: one list that every member's
/// premise shares.
std::shared_ptr<const std::vector<PremiseCopy>> premiseGroup(const MediaSimilarityCluster& cluster);
/// What removing `member` rests on: it is still the file the search read,
/// unchanged, and another member (the keeper first) that the removal leaves
/// in place is too. Members are similar, not equal: no bytes are compared.
/// Nothing when `member`'s own stamp is unknown. `group`:
/// premiseGroup(cluster), made here when not given.
std::optional<FindingPremise> removalPremise(const MediaSimilarityCluster& cluster, const MediaSimilarityMember& member,
                                             std::shared_ptr<const std::vector<PremiseCopy>> group = nullptr);

/// A cluster of the members (used by the search): keeper first, the others in
/// path order, similarities from the lookup (clamped into 0...1), the id from
/// the match kind and the sorted paths. Nothing for fewer than two members.
std::optional<MediaSimilarityCluster> buildCluster(
    const std::vector<MediaSimilarityMember>& members, MediaMatchKind matchKind, MediaSimilarityCategory category,
    SimilarityKeepRule rule, const std::optional<PathList>& protectedUserPaths,
    const std::function<double(const MediaSimilarityMember& keeper, const MediaSimilarityMember& member)>&
        pairwiseScoreLookup);

/// The clusters with a new keeper each; ids, scores and similarities stay.
std::vector<MediaSimilarityCluster> reapplyingKeepRule(SimilarityKeepRule rule,
                                                       const std::vector<MediaSimilarityCluster>& clusters,
                                                       const std::optional<PathList>& protectedUserPaths);

/// Ascending order of the canonical (NFC) forms by code point; canonically
/// equivalent texts are equal.
bool pathTextLess(std::string_view a, std::string_view b);

// MARK: Fingerprints and measures

/// Nothing for a picture whose header claims more than its file holds or
/// more pixels than the caps allow; a stopped token ends a running decode
/// with nothing.
std::optional<PhotoPerceptualFingerprint> fingerprintPhoto(const std::string& path, bool useVisionFeaturePrint,
                                                           const Probe& isDatalessOrNonRegularProbe = {},
                                                           std::stop_token stop = {});
/// A stopped token ends the fingerprint with nothing.
std::optional<VideoPerceptualFingerprint> fingerprintVideo(const std::string& path,
                                                           const Probe& isDatalessOrNonRegularProbe = {},
                                                           std::stop_token stop = {});
/// The whole-file SHA-256 as 64 hexadecimal digits; nothing when the file
/// cannot be read or the token is stopped.
std::optional<std::string> computeSHA256(const std::string& path, const Probe& isDatalessOrNonRegularProbe = {},
                                         std::stop_token stop = {});

/// An 8-bit sRGB picture, rows top first, three bytes per pixel.
struct RGBImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
/// The upright thumbnail of the photo an opened descriptor holds, at most
/// `maxSide` pixels on its longer side (shrunk on load where the format
/// allows). `name` gives only the extension that picks the decoder. The
/// descriptor is read, not closed; nothing for a descriptor that is not a
/// regular file with data, or a picture refused by the decoders' caps.
std::optional<RGBImage> photoThumbnail(int fd, std::string_view name, int maxSide, std::stop_token stop = {});
/// The upright frame at half the duration of the video an opened descriptor
/// holds, within `maxSide` × `maxSide`; the descriptor is read, not closed.
/// Nothing when the duration is not a finite number above 0.
std::optional<RGBImage> videoThumbnail(int fd, int maxSide, std::stop_token stop = {});
/// Bit 8r + c is set when grey (r, c) > grey (r, c + 1) of the 9 × 8 reduction.
std::uint64_t computeDHash64(const RGBImage& image);
struct MeanRGB {
    double red = 0, green = 0, blue = 0;
};
/// The mean of the 8 × 8 reduction, each channel 0...1.
MeanRGB computeMeanRGB(const RGBImage& image);

/// The times (seconds) at which a video of this duration is sampled.
std::vector<double> videoSampleTimes(double durationSeconds);

int hammingDistance(std::uint64_t a, std::uint64_t b);
double dHashSimilarity(std::uint64_t a, std::uint64_t b);
bool areVideoDurationsCompatible(double d1, double d2);
double photoSimilarity(const PhotoPerceptualFingerprint& a, const PhotoPerceptualFingerprint& b, double threshold,
                       bool useVisionFeaturePrint);
double videoSimilarity(const VideoPerceptualFingerprint& a, const VideoPerceptualFingerprint& b);

// MARK: Search

const std::vector<std::string>& photoExtensions();
const std::vector<std::string>& rawPhotoExtensions();
const std::vector<std::string>& videoExtensions();
/// Photo or video by file-name extension (trimmed, any letter case).
std::optional<MediaSimilarityCategory> classifyMediaExtension(std::string_view extension);

struct SearchTuning {
    /// Fingerprinting workers; 0 means min(8, available processors).
    unsigned workers = 0;
    /// The mount table used by the network test (the system's when null).
    const VolumeProbe* volumes = nullptr;
};

/// Photo entries grouped by fingerprint: each group lists entry indices in
/// ascending order, groups ordered by their first index, singletons included.
/// Pairs that can reach the threshold are found through an index of the
/// hashes; the result equals comparing every pair. Empty when stopped.
std::vector<std::vector<std::uint32_t>> groupPhotos(const std::vector<PhotoPerceptualFingerprint>& photos,
                                                    double threshold, bool useVisionFeaturePrint,
                                                    std::stop_token stop = {});
/// The same by comparing every pair (the reference of the indexed grouping).
std::vector<std::vector<std::uint32_t>> groupPhotosAllPairs(const std::vector<PhotoPerceptualFingerprint>& photos,
                                                            double threshold, bool useVisionFeaturePrint,
                                                            std::stop_token stop = {});
/// Video entries grouped; only pairs of compatible durations are compared.
std::vector<std::vector<std::uint32_t>> groupVideos(const std::vector<VideoPerceptualFingerprint>& videos,
                                                    double threshold, std::stop_token stop = {});

/// The clusters of similar media below `under`, most reclaimable bytes first.
/// A stopped token gives an empty list; unreadable files are left out.
std::vector<MediaSimilarityCluster> findSimilarMedia(const FileTreeArena& tree, NodeID under,
                                                     const MediaSimilarityOptions& options,
                                                     const std::optional<PathList>& protectedUserPaths,
                                                     const ProgressCallback& onProgress = {},
                                                     std::stop_token stop = {});
std::vector<MediaSimilarityCluster> findSimilarMedia(const FileTreeArena& tree, NodeID under,
                                                     const MediaSimilarityOptions& options,
                                                     const std::optional<PathList>& protectedUserPaths,
                                                     const Probe& isDatalessOrNonRegularProbe,
                                                     const ProgressCallback& onProgress, std::stop_token stop = {},
                                                     const SearchTuning& tuning = {});

} // namespace MediaSimilarityEngine
} // namespace duvi
