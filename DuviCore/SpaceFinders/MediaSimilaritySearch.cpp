// The similar-media search: candidates copied out of the tree under its lock,
// fingerprints made on a bounded pool, photos and videos grouped, exact copies
// recognised by SHA-256, and one cluster per group.
//
// Every result lands in its candidate's slot and groups are formed in
// candidate order afterwards, so the clusters do not depend on the number of
// workers. Photos are grouped through an index of their hashes: without
// feature prints a pair can only match when its hashes are within a small
// Hamming radius, and exactly those pairs are enumerated.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Processors.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/TrashFolders.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeInfo.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

namespace duvi::MediaSimilarityEngine {

namespace {

// Pairs compared between two looks at the stop token.
constexpr std::uint64_t pairsPerStopCheck = 4096;
// The largest Hamming radius searched through the index; beyond it every
// pair is compared.
constexpr int largestIndexedRadius = 16;
// Counted in finished candidates, not in elapsed time. The last candidate also reports, so 25
// local files give reports at 0, 10, 20 and 25.
constexpr std::int64_t progressEvery = 10;

// Held by value, so fingerprinting and hashing can run long after the tree lock is released. The
// position in the sorted candidate list is what later stages use as an index.
struct CandidateFile {
    NodeID nodeID;
    std::string path;
    // Used for ordering alone and filled in after the lock is released. Files are opened through
    // `path`, which keeps the spelling the tree gave.
    std::string sortKey; // NFC form
    MediaSimilarityCategory category;
    std::int64_t physicalSize;
    std::int64_t reclaimableSize;
    std::int32_t modTime;
    bool isProtectedSacred;
};

// The network test over one reading of the mount table. Tree paths are
// translated onto the start folder's resolved path, so links above the
// start folder do not hide the mount that holds it.
class NetworkTest {
public:
    NetworkTest(const VolumeProbe& probe, const std::string& startPath) : startPath_(startPath) {
        entries_ = VolumeInfo::parseMountInfo(probe.mountTable ? probe.mountTable() : std::string());
        // With a null buffer realpath allocates the result, which is why it is freed below. It
        // returns null when the folder cannot be resolved; the path is then used as given, and
        // freeing null does nothing.
        char* resolved = ::realpath(startPath.c_str(), nullptr);
        resolvedStart_ = resolved != nullptr ? std::string(resolved) : startPath;
        ::free(resolved);
    }
    // A path that no mount entry contains counts as local.
    bool isNetwork(const std::string& path) const {
        std::string located = path;
        // With a start folder /home/u/link that resolves to /mnt/nas, the path /home/u/link/a.jpg
        // is looked up as /mnt/nas/a.jpg. Without this step the mount holding /home would be found
        // instead.
        if (path.compare(0, startPath_.size(), startPath_) == 0) located = resolvedStart_ + path.substr(startPath_.size());
        const MountEntry* entry = VolumeInfo::mountEntryContaining(entries_, located);
        return entry != nullptr && VolumeInfo::isNetworkFileSystemType(entry->fileSystemType);
    }

private:
    std::string startPath_, resolvedStart_;
    std::vector<MountEntry> entries_;
};

// Runs work(i) for every index below `count` on up to `workers` threads (the
// calling thread among them). A stopped token ends the taking of new work.
template <class Work>
void forEachIndex(std::size_t count, unsigned workers, const std::stop_token& stop, const Work& work) {
    // Hands out each index once. Relaxed order is enough because only the uniqueness of the number
    // matters here; what the workers wrote becomes visible to the caller when the threads are
    // joined.
    std::atomic<std::size_t> next{0};
    auto body = [&] {
        while (!stop.stop_requested()) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            work(i);
        }
    };
    // Zero workers are treated as one, and there are never more threads than items: 3 items with 8
    // workers use the caller and two extra threads. With no items the caller's own pass ends at
    // once.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, workers), count));
    // Declared after `next` and `body`, so it is destroyed first. The jthread destructors join
    // there, which keeps the captured references valid and means the function returns only when
    // the work already taken is finished.
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body);
    body();
}

// Disjoint sets over the indexes 0 to n - 1. A parent is never larger than its child, so the root
// of a set is its smallest index, whatever the order of the unions.
class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
    }
    std::uint32_t find(std::uint32_t i) {
        std::uint32_t root = i;
        while (parent_[root] != root) root = parent_[root];
        // Second walk over the same path: each entry passed is hung directly under the root, so
        // later lookups are short.
        while (parent_[i] != root) {
            const std::uint32_t up = parent_[i];
            parent_[i] = root;
            i = up;
        }
        return root;
    }
    void unite(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ra = find(a), rb = find(b);
        // Linking the larger root under the smaller keeps the smallest index as root. Choosing by
        // set size instead would break that rule.
        if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
    }
    // Every entry in its component, components ordered by their smallest index.
    std::vector<std::vector<std::uint32_t>> groups() {
        std::vector<std::vector<std::uint32_t>> out;
        // Maps a root to the position of its group in `out`; UINT32_MAX marks a root not met yet.
        // Because i ascends, the entries inside a group ascend too.
        std::vector<std::uint32_t> slot(parent_.size(), UINT32_MAX);
        for (std::uint32_t i = 0; i < parent_.size(); ++i) {
            const std::uint32_t root = find(i);
            if (slot[root] == UINT32_MAX) {
                slot[root] = static_cast<std::uint32_t>(out.size());
                out.emplace_back();
            }
            out[slot[root]].push_back(i);
        }
        return out;
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Whether photos i < j unite, by the search's pre-filter and measure.
struct PhotoPairRule {
    // A reference, so the rule must not outlive the fingerprints it judges.
    const std::vector<PhotoPerceptualFingerprint>& photos;
    double threshold;
    bool useVisionFeaturePrint;

    // The cheap hash comparison comes first and the full similarity is computed only for pairs
    // that survive it. Pass the smaller index as i: the feature print test below looks at that
    // photo only, so swapped arguments can give another answer.
    bool unites(std::uint32_t i, std::uint32_t j) const {
        const double h = dHashSimilarity(photos[i].dHash, photos[j].dHash);
        if (useVisionFeaturePrint) {
            // The hash floor lies 0.18 under the threshold but not under 0.65: a threshold of 0.9
            // gives 0.72, while 0.8 would give 0.62 and is raised to 0.65. A photo i with a
            // feature print goes on to the full measure however low h is.
            if (h < std::max(threshold - 0.18, 0.65) && !photos[i].featurePrint) return false;
        } else if (h < threshold) {
            return false;
        }
        return photoSimilarity(photos[i], photos[j], threshold, useVisionFeaturePrint) >= threshold;
    }
};

std::vector<std::vector<std::uint32_t>> singletons(std::size_t n) { return UnionFind(n).groups(); }

std::vector<std::vector<std::uint32_t>> allInOne(std::size_t n) {
    // With n = 0 the result has no group at all, rather than one empty group.
    std::vector<std::vector<std::uint32_t>> out(n > 0 ? 1 : 0);
    for (std::uint32_t i = 0; i < n; ++i) out[0].push_back(i);
    return out;
}

// The 16-bit masks with at most `bits` bits set.
std::vector<std::uint16_t> masksUpTo(int bits) {
    std::vector<std::uint16_t> masks;
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (std::uint32_t m = 0; m <= 0xFFFF; ++m) {
        if (std::popcount(m) <= bits) masks.push_back(static_cast<std::uint16_t>(m));
    }
    // Masks with fewer bits come first, so the bucket of the unchanged quarter is probed before
    // its neighbours. The order affects only when a pair is met, not whether it is.
    std::stable_sort(masks.begin(), masks.end(), [](std::uint16_t a, std::uint16_t b) { return std::popcount(a) < std::popcount(b); });
    return masks;
}

} // namespace

// Only the last path component is searched, so a dot in a folder name gives no extension. A name
// whose only dot is its first character, such as ".jpg", has none either, while "a/IMG.JPG" gives
// "jpg".
std::string normalizedExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return UnicodeText::lowercased(UnicodeText::trimmed(name.substr(dot + 1)));
}

// Entries must be lower case and without a dot, because lookups compare them with a lowercased
// key. The list is built once, on first use, and the reference stays valid until the program ends.
const std::vector<std::string>& photoExtensions() {
    static const std::vector<std::string> set{"jpg", "jpeg", "png", "heic", "heif", "webp", "tiff", "tif", "bmp", "gif"};
    return set;
}

const std::vector<std::string>& rawPhotoExtensions() {
    static const std::vector<std::string> set{"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"};
    return set;
}

const std::vector<std::string>& videoExtensions() {
    static const std::vector<std::string> set{"mp4", "mov", "m4v", "mkv", "webm", "avi"};
    return set;
}

// The key is normalised again here, so a caller may pass "JPG" as it stands. Raw formats count as
// photos, and an extension in none of the lists gives no category.
std::optional<MediaSimilarityCategory> classifyMediaExtension(std::string_view extension) {
    const std::string key = UnicodeText::lowercased(UnicodeText::trimmed(extension));
    auto in = [&](const std::vector<std::string>& set) { return std::find(set.begin(), set.end(), key) != set.end(); };
    if (in(photoExtensions()) || in(rawPhotoExtensions())) return MediaSimilarityCategory::photo;
    if (in(videoExtensions())) return MediaSimilarityCategory::video;
    return std::nullopt;
}

// Tests all n(n - 1)/2 pairs. Grouping is transitive: when A matches B and B matches C, all three
// share a group even if A and C do not match each other.
std::vector<std::vector<std::uint32_t>> groupPhotosAllPairs(const std::vector<PhotoPerceptualFingerprint>& photos,
                                                            double threshold, bool useVisionFeaturePrint,
                                                            std::stop_token stop) {
    const std::size_t n = photos.size();
    UnionFind sets(n);
    const PhotoPairRule rule{photos, threshold, useVisionFeaturePrint};
    // Written as i + 1 < n because n - 1 would wrap to a huge value for an empty list.
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        // A stopped search gives an empty result, which looks like the result for no photos.
        // Callers have to look at the token themselves to tell the two apart.
        if (stop.stop_requested()) return {};
        for (std::uint32_t j = i + 1; j < n; ++j) {
            if (rule.unites(i, j)) sets.unite(i, j);
        }
    }
    return sets.groups();
}

std::vector<std::vector<std::uint32_t>> groupPhotos(const std::vector<PhotoPerceptualFingerprint>& photos,
                                                    double threshold, bool useVisionFeaturePrint,
                                                    std::stop_token stop) {
    const std::size_t n = photos.size();
    // No similarity compares as at least NaN, so nothing could unite.
    if (std::isnan(threshold)) return singletons(n);
    // A feature print could lift a pair above its hash similarity: compare all.
    if (useVisionFeaturePrint &&
        std::any_of(photos.begin(), photos.end(), [](const auto& p) { return p.featurePrint.has_value(); }))
        return groupPhotosAllPairs(photos, threshold, useVisionFeaturePrint, std::move(stop));
    // Without prints a photo similarity never exceeds the hash similarity h,
    // so a pair can unite only when h reaches this bound.
    const double bound = useVisionFeaturePrint ? std::max(threshold, std::max(threshold - 0.18, 0.65)) : threshold;
    // Reached only with feature prints switched off, since otherwise the bound is at least 0.65.
    // At zero or below, one group is formed without comparing anything.
    if (bound <= 0) return allInOne(n);
    // The largest number of differing bits that still reaches the bound. For 0.9, six bits give
    // 0.90625 and seven give 0.890625, so the radius is 6. It stays -1 for a bound above 1, which
    // even equal hashes miss.
    int radius = -1;
    for (int d = 0; d <= 64; ++d) {
        if (1.0 - d / 64.0 >= bound) radius = d;
    }
    if (radius < 0) return singletons(n);
    // A bound of 0.75 gives radius 16 and still uses the index. Wider radii need more masks per
    // quarter, and the number of masks grows steeply: already 2517 at four bits.
    if (radius > largestIndexedRadius) return groupPhotosAllPairs(photos, threshold, useVisionFeaturePrint, std::move(stop));

    // Multi-index hashing: four tables keyed by the 16-bit quarters of the
    // hash. Two hashes within the radius agree within radius / 4 bits on at
    // least one quarter, so probing each quarter within that many bits finds
    // every such pair.
    constexpr int tables = 4;
    // Each table is a flat bucket list: the photos whose quarter t equals v are members[t] from
    // start[t][v] up to, but not including, start[t][v + 1].
    std::vector<std::uint32_t> start[tables];
    std::vector<std::uint32_t> members[tables];
    for (int t = 0; t < tables; ++t) {
        // One entry for each of the 65536 quarter values, plus one so that the last bucket has an
        // end.
        start[t].assign(65537, 0);
        // Counts are stored one place up, so the running sum turns them into bucket starts. For
        // photos with quarters 5, 7 and 5, start[6] and start[7] become 2 and start[8] becomes 3,
        // and members end up as 0, 2, 1.
        for (const auto& p : photos) ++start[t][((p.dHash >> (16 * t)) & 0xFFFF) + 1];
        for (std::size_t v = 1; v < start[t].size(); ++v) start[t][v] += start[t][v - 1];
        members[t].resize(n);
        // A separate write cursor per bucket, because `start` must stay intact for the lookups.
        std::vector<std::uint32_t> fill(start[t].begin(), start[t].end() - 1);
        // Filling in ascending i is what keeps each bucket sorted; the early break in the search
        // loop depends on it.
        for (std::uint32_t i = 0; i < n; ++i) members[t][fill[(photos[i].dHash >> (16 * t)) & 0xFFFF]++] = i;
    }
    // Radius 6 gives 6 / 4 = 1, so 17 masks per quarter. That is enough: if all four quarters
    // differed in two or more bits, the distance would be at least 8.
    const std::vector<std::uint16_t> masks = masksUpTo(radius / tables);
    const PhotoPairRule rule{photos, threshold, useVisionFeaturePrint};
    UnionFind sets(n);
    // Remembers the last j that met photo i. The same pair can turn up through several quarters,
    // and this has it compared once; storing j itself means nothing has to be cleared between
    // rounds.
    std::vector<std::uint32_t> seenBy(n, UINT32_MAX);
    std::uint64_t pairs = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint64_t hash = photos[j].dHash;
        for (int t = 0; t < tables; ++t) {
            const std::uint16_t quarter = static_cast<std::uint16_t>((hash >> (16 * t)) & 0xFFFF);
            for (const std::uint16_t mask : masks) {
                // XOR flips just the bits set in the mask, so the key runs through the quarter
                // values within the allowed distance.
                const std::uint16_t key = quarter ^ mask;
                // Each bucket lists its entries in ascending order: earlier ones first.
                for (std::uint32_t k = start[t][key]; k < start[t][key + 1]; ++k) {
                    const std::uint32_t i = members[t][k];
                    // Each pair is met from its later photo only, which also gives the pair rule
                    // its i < j order.
                    if (i >= j) break;
                    if (seenBy[i] == j) continue;
                    seenBy[i] = j;
                    // A close quarter says nothing about the other 48 bits, so the whole distance
                    // is checked before the costlier rule.
                    if (hammingDistance(photos[i].dHash, hash) > radius) continue;
                    if (++pairs % pairsPerStopCheck == 0 && stop.stop_requested()) return {};
                    if (rule.unites(i, j)) sets.unite(i, j);
                }
            }
        }
    }
    // The check in the loop runs only once per 4096 close pairs, so a stop may have gone
    // unnoticed. Partial groups are not returned.
    if (stop.stop_requested()) return {};
    return sets.groups();
}

std::vector<std::vector<std::uint32_t>> groupVideos(const std::vector<VideoPerceptualFingerprint>& videos,
                                                    double threshold, std::stop_token stop) {
    const std::size_t n = videos.size();
    if (std::isnan(threshold)) return singletons(n);
    // Incompatible pairs score 0, which still reaches a threshold of 0.
    if (threshold <= 0) return allInOne(n);
    // Holds original indexes in order of duration. The loops walk positions a and b in this order,
    // while the sets work on the original indexes.
    std::vector<std::uint32_t> byDuration(n);
    for (std::uint32_t i = 0; i < n; ++i) byDuration[i] = i;
    std::stable_sort(byDuration.begin(), byDuration.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return videos[a].durationSeconds < videos[b].durationSeconds; });
    // Along ascending positive durations compatibility only shrinks, so each
    // scan stops at the first incompatible duration.
    const bool positive = std::all_of(videos.begin(), videos.end(), [](const auto& v) { return v.durationSeconds > 0; });
    UnionFind sets(n);
    std::uint64_t pairs = 0;
    for (std::size_t a = 0; a < n; ++a) {
        if (stop.stop_requested()) return {};
        for (std::size_t b = a + 1; b < n; ++b) {
            // Back to original indexes, smaller first, so the argument order does not depend on
            // the durations.
            const std::uint32_t i = std::min(byDuration[a], byDuration[b]);
            const std::uint32_t j = std::max(byDuration[a], byDuration[b]);
            if (!areVideoDurationsCompatible(videos[i].durationSeconds, videos[j].durationSeconds)) {
                // With a zero or negative duration in the list, a mismatch says nothing about the
                // videos further on, so only this pair is skipped.
                if (positive) break;
                continue;
            }
            if (++pairs % pairsPerStopCheck == 0 && stop.stop_requested()) return {};
            if (videoSimilarity(videos[i], videos[j]) >= threshold) sets.unite(i, j);
        }
    }
    return sets.groups();
}

std::vector<MediaSimilarityCluster> findSimilarMedia(const FileTreeArena& tree, NodeID under,
                                                     const MediaSimilarityOptions& options,
                                                     const std::optional<PathList>& protectedUserPaths,
                                                     const ProgressCallback& onProgress, std::stop_token stop) {
    return findSimilarMedia(tree, under, options, protectedUserPaths, Probe{}, onProgress, std::move(stop));
}

std::vector<MediaSimilarityCluster> findSimilarMedia(const FileTreeArena& tree, NodeID under,
                                                     const MediaSimilarityOptions& options,
                                                     const std::optional<PathList>& protectedUserPaths,
                                                     const Probe& probe, const ProgressCallback& onProgress,
                                                     std::stop_token stop, const SearchTuning& tuning) {
    std::string startPath;
    {
        // Held just long enough to copy the start path. Reading the mount table and resolving
        // links happen without the lock.
        std::shared_lock<TreeLock> guard(tree.mutex());
        if (!tree.contains(under)) return {};
        startPath = tree.fullPath(under);
    }
    const VolumeProbe& volumes = tuning.volumes != nullptr ? *tuning.volumes : VolumeProbe::system();
    // Filled only when network volumes are excluded; whether it holds a value later decides if
    // candidates are tested one by one.
    std::optional<NetworkTest> network;
    if (!options.allowNetworkVolumes) {
        network.emplace(volumes, startPath);
        // The direct system query is left out when the caller supplies its own volume probe, so
        // that probe alone decides. A start folder on a network volume ends the search with no
        // clusters.
        if ((tuning.volumes == nullptr && VolumeInfo::isNetworkMount(startPath)) || network->isNetwork(startPath)) return {};
    }

    // Candidates, copied out under the lock. What lies in a Trash is no candidate.
    const TrashFolders trash;
    std::vector<CandidateFile> candidates;
    {
        // Held for the whole loop because `n` refers to a node inside the tree. The path is built
        // late, after the cheap tests have dropped most unsuitable nodes' work.
        std::shared_lock<TreeLock> guard(tree.mutex());
        const std::vector<NodeID> ids = trash.filesOutsideTrash(tree, under, false, stop);
        static constexpr NodeFlags skipped{NodeFlags::isDirectory, NodeFlags::isSymlink, NodeFlags::isDataless,
                                           NodeFlags::isDedupedHardlink};
        std::unordered_set<FileIdentity, FileIdentityHash> linked;
        const ProtectedPathsStore& store = ProtectedPathsStore::shared();
        for (const NodeID id : ids) {
            if (stop.stop_requested()) return {};
            const FileNode& n = tree.node(id);
            if (n.isRemoved || n.flags.containsAny(skipped)) continue;
            // Later links of one hard-linked file are no candidates, even when
            // the first fails the size test.
            if (n.linkCount >= 2 && n.fileID != 0 && !linked.insert(tree.fileIdentity(id)).second) continue;
            // A file with no space allocated on disk is left out whatever its logical size.
            if (n.logicalSize < options.minFileSizeBytes || n.physicalSize < 1) continue;
            std::string path = tree.fullPath(id);
            const auto category = classifyMediaExtension(normalizedExtension(path));
            if (!category) continue;
            // Protected files stay candidates and are grouped like others; the flag travels with
            // them into the cluster members.
            const bool sacred = store.protectedPathConflict(path, protectedUserPaths).has_value();
            candidates.push_back(CandidateFile{id, std::move(path), {}, *category, n.physicalSize, n.reclaimableSize,
                                               n.modTime, sacred});
        }
    }
    if (stop.stop_requested() || candidates.size() < 2) return {};
    for (CandidateFile& c : candidates) c.sortKey = UnicodeText::nfc(c.path);
    // This order fixes the indexes used from here on, and with them the order of groups and
    // members. Equal keys keep the order in which the tree listed them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CandidateFile& a, const CandidateFile& b) { return a.sortKey < b.sortKey; });

    // Fingerprints, each in its candidate's slot. Progress counts finished
    // candidates and reports the counts a one-by-one pass would report.
    const std::size_t total = candidates.size();
    // Completed before the workers start and only read by them. Neighbouring elements of
    // vector<bool> share storage, so filling it from several threads would be a data race.
    std::vector<bool> onNetwork(total, false);
    if (network) {
        for (std::size_t i = 0; i < total; ++i) onNetwork[i] = network->isNetwork(candidates[i].path);
    }
    // Sized up front, so each worker writes a separate element and needs no lock for it.
    std::vector<std::optional<PhotoPerceptualFingerprint>> photoPrints(total);
    std::vector<std::optional<VideoPerceptualFingerprint>> videoPrints(total);
    if (onProgress) onProgress(MediaSimilarityScanProgress{fingerprintingStageText, 0, static_cast<std::int64_t>(total)});
    std::mutex progressMutex;
    std::int64_t finished = 0;
    const unsigned workers = tuning.workers != 0 ? tuning.workers : std::min(8u, availableProcessorCount());
    forEachIndex(total, workers, stop, [&](std::size_t i) {
        const CandidateFile& c = candidates[i];
        if (!onNetwork[i]) {
            if (c.category == MediaSimilarityCategory::video) videoPrints[i] = fingerprintVideo(c.path, probe, stop);
            else photoPrints[i] = fingerprintPhoto(c.path, options.useVisionFeaturePrint, probe, stop);
        }
        // Covers the counter and the callback together, so reports arrive one at a time with
        // rising counts. The callback may run on a worker thread, and a slow one holds up other
        // workers that reach this point.
        std::lock_guard<std::mutex> guard(progressMutex);
        const std::int64_t k = ++finished;
        // A candidate skipped as a network file makes no report at its position.
        if (onProgress && !onNetwork[static_cast<std::size_t>(k - 1)] &&
            (k % progressEvery == 0 || k == static_cast<std::int64_t>(total)))
            onProgress(MediaSimilarityScanProgress{fingerprintingStageText, k, static_cast<std::int64_t>(total)});
    });
    if (stop.stop_requested()) return {};

    // Translate an index in `photos` or `videos` back to its candidate. Candidates without a
    // fingerprint are dropped here, so the two numberings differ.
    std::vector<std::size_t> photoCandidates, videoCandidates;
    std::vector<PhotoPerceptualFingerprint> photos;
    std::vector<VideoPerceptualFingerprint> videos;
    for (std::size_t i = 0; i < total; ++i) {
        if (photoPrints[i]) {
            photoCandidates.push_back(i);
            photos.push_back(std::move(*photoPrints[i]));
        } else if (videoPrints[i]) {
            videoCandidates.push_back(i);
            videos.push_back(std::move(*videoPrints[i]));
        }
    }
    if (onProgress)
        onProgress(MediaSimilarityScanProgress{clusteringStageText, 0, static_cast<std::int64_t>(photos.size() + videos.size())});

    const double threshold = options.similarityThreshold;
    std::vector<std::vector<std::uint32_t>> photoGroups, videoGroups;
    if (photos.size() >= 2) photoGroups = groupPhotos(photos, threshold, options.useVisionFeaturePrint, stop);
    if (stop.stop_requested()) return {};
    if (videos.size() >= 2) videoGroups = groupVideos(videos, threshold, stop);
    // Needed before the groups are used, since a stopped grouping returns an empty list.
    if (stop.stop_requested()) return {};
    // Must come before pointers to the groups are taken below, because erasing moves the remaining
    // elements.
    std::erase_if(photoGroups, [](const auto& g) { return g.size() < 2; });
    std::erase_if(videoGroups, [](const auto& g) { return g.size() < 2; });

    // Digests of every grouped file.
    struct Grouped {
        MediaSimilarityCategory category;
        // Points into photoGroups or videoGroups, which must not change while this list is in use.
        const std::vector<std::uint32_t>* group;
    };
    std::vector<Grouped> all;
    for (const auto& g : photoGroups) all.push_back(Grouped{MediaSimilarityCategory::photo, &g});
    for (const auto& g : videoGroups) all.push_back(Grouped{MediaSimilarityCategory::video, &g});
    // One flat list over all groups, so the files of a single large group are spread over the
    // workers too.
    std::vector<std::pair<std::size_t, std::size_t>> digestJobs; // (group, position)
    for (std::size_t g = 0; g < all.size(); ++g) {
        for (std::size_t k = 0; k < all[g].group->size(); ++k) digestJobs.emplace_back(g, k);
    }
    std::vector<std::vector<std::optional<std::string>>> digests(all.size());
    for (std::size_t g = 0; g < all.size(); ++g) digests[g].resize(all[g].group->size());
    // Digests are not cut short by a late stop: one interrupted is missing.
    forEachIndex(digestJobs.size(), workers, std::stop_token{}, [&](std::size_t job) {
        const auto [g, k] = digestJobs[job];
        const std::uint32_t entry = (*all[g].group)[k];
        const std::size_t candidate =
            all[g].category == MediaSimilarityCategory::photo ? photoCandidates[entry] : videoCandidates[entry];
        digests[g][k] = computeSHA256(candidates[candidate].path, probe, stop);
    });

    // The token is not checked again from here on: a stop during hashing still returns clusters,
    // with some digests missing.
    std::vector<MediaSimilarityCluster> clusters;
    for (std::size_t g = 0; g < all.size(); ++g) {
        const bool isPhoto = all[g].category == MediaSimilarityCategory::photo;
        const std::vector<std::uint32_t>& group = *all[g].group;
        std::vector<MediaSimilarityMember> members;
        // The similarity lookup below receives members rather than indexes, so it needs a way back
        // from node to fingerprint.
        std::unordered_map<NodeID, std::uint32_t> entryOf;
        bool anyFailed = false;
        std::unordered_set<std::string> distinct;
        for (std::size_t k = 0; k < group.size(); ++k) {
            const std::uint32_t entry = group[k];
            const CandidateFile& c = candidates[isPhoto ? photoCandidates[entry] : videoCandidates[entry]];
            if (digests[g][k]) distinct.insert(*digests[g][k]);
            else anyFailed = true;
            entryOf.emplace(c.nodeID, entry);
            const std::int64_t width = isPhoto ? photos[entry].pixelWidth : videos[entry].pixelWidth;
            const std::int64_t height = isPhoto ? photos[entry].pixelHeight : videos[entry].pixelHeight;
            members.emplace_back(c.nodeID, c.path, StandardPath::lastComponent(c.path), all[g].category, width, height,
                                 isPhoto ? 0.0 : videos[entry].durationSeconds, c.physicalSize, c.reclaimableSize,
                                 std::chrono::system_clock::time_point(std::chrono::seconds(c.modTime)),
                                 isPhoto ? photos[entry].dHashHex() : videos[entry].primaryDHashHex(), digests[g][k],
                                 1.0, c.isProtectedSacred);
            members.back().stamp = isPhoto ? photos[entry].stamp : videos[entry].stamp;
        }
        MediaMatchKind kind = isPhoto ? MediaMatchKind::similarPhoto : MediaMatchKind::nearDuplicateVideo;
        // Exact needs a digest for each member and one common value. Digests A, A, A qualify; A,
        // A, B or A, A and a missing one keep the similar kind.
        if (!anyFailed && distinct.size() == 1) {
            if (!options.includeExactMatches) continue;
            kind = MediaMatchKind::exact;
        }
        // Measures the keeper against a member directly. The score can lie below the threshold,
        // because the two may share a group only through a third file.
        auto lookup = [&](const MediaSimilarityMember& keeper, const MediaSimilarityMember& member) {
            const auto a = entryOf.find(keeper.nodeID);
            const auto b = entryOf.find(member.nodeID);
            if (a == entryOf.end() || b == entryOf.end()) return 1.0;
            return isPhoto ? photoSimilarity(photos[a->second], photos[b->second], threshold, options.useVisionFeaturePrint)
                           : videoSimilarity(videos[a->second], videos[b->second]);
        };
        if (auto cluster = buildCluster(members, kind, all[g].category, options.keepRule, protectedUserPaths, lookup))
            clusters.push_back(std::move(*cluster));
    }
    // Largest reclaimable size first, then the higher score. The final comparison by id gives ties
    // a repeatable order, which std::sort alone does not promise.
    std::sort(clusters.begin(), clusters.end(), [](const MediaSimilarityCluster& a, const MediaSimilarityCluster& b) {
        if (a.potentialReclaimableBytes != b.potentialReclaimableBytes)
            return a.potentialReclaimableBytes > b.potentialReclaimableBytes;
        if (a.similarityScore != b.similarityScore) return a.similarityScore > b.similarityScore;
        return pathTextLess(a.id, b.id);
    });
    return clusters;
}

} // namespace duvi::MediaSimilarityEngine
