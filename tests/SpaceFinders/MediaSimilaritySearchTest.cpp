// The similar-media search on scanned fixture trees, and the indexed photo
// grouping against the all-pairs reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "MediaSimilarityTestSupport.h"
#include "ScanEngine/VolumeInfo.h"

using namespace duvi;
using namespace duvi::test;
namespace MSE = duvi::MediaSimilarityEngine;

namespace {

// Shared path of most tests here: resolves the folder to its node in the scanned tree, fills the
// tuning and runs the engine over that subtree. Tests that need a node ID without a lookup, or a
// stop token, call findSimilarMedia directly. The tree must have been scanned after the files were
// written, since a path with no node in it fails here.
std::vector<MediaSimilarityCluster> search(const FileTreeArena& tree, const std::string& folder,
                                           const MediaSimilarityOptions& options,
                                           std::vector<MediaSimilarityScanProgress>* progress = nullptr,
                                           unsigned workers = 0, const VolumeProbe* volumes = nullptr) {
    const auto node = tree.nodeIDForPath(folder);
    EXPECT_TRUE(node) << folder;
    // EXPECT_TRUE records the failure but does not leave the function, so this return is what
    // prevents the empty optional from being dereferenced below.
    if (!node) return {};
    std::mutex m;
    MSE::ProgressCallback callback;
    if (progress != nullptr) {
        // Captures the local mutex by reference, so it may only run while the engine call below is
        // in progress. The lock keeps the vector intact when reports come from several threads.
        callback = [&](const MediaSimilarityScanProgress& p) {
            std::lock_guard<std::mutex> g(m);
            progress->push_back(p);
        };
    }
    MSE::SearchTuning tuning;
    tuning.workers = workers;
    tuning.volumes = volumes;
    return MSE::findSimilarMedia(tree, *node, options, MSE::PathList{}, {}, callback, {}, tuning);
}

// Reduces clusters to their file names so that expectations do not depend on the order of clusters
// or members. Equal names from different folders collapse into one entry, so a test with such
// names has to count the members itself.
std::vector<std::set<std::string>> nameSets(const std::vector<MediaSimilarityCluster>& clusters) {
    std::vector<std::set<std::string>> out;
    for (const auto& c : clusters) {
        std::set<std::string> names;
        for (const auto& m : c.members) names.insert(m.fileName);
        out.push_back(names);
    }
    // Sets compare lexicographically, so expected lists must be written in ascending order, as in
    // {"a.png", ...} before {"one.png", ...}.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns a hash whose distance from the input is the number of distinct bits listed. Bits must be
// 0 to 63. Because of the XOR, a bit listed twice cancels out: {32, 32} gives the input back.
std::uint64_t flipped(std::uint64_t hash, std::initializer_list<int> bits) {
    for (const int b : bits) hash ^= std::uint64_t{1} << b;
    return hash;
}

constexpr std::uint64_t baseHash = 0x5a3c'9e01'7f42'b6d8ull;

} // namespace

// Case and surrounding white space, including a newline, must not matter; an unknown or empty
// extension has no category.
TEST(MediaSimilaritySearch, ClassifiesExtensions) {
    EXPECT_EQ(MSE::classifyMediaExtension("JPG"), MediaSimilarityCategory::photo);
    EXPECT_EQ(MSE::classifyMediaExtension(" mov "), MediaSimilarityCategory::video);
    EXPECT_EQ(MSE::classifyMediaExtension("Cr3\n"), MediaSimilarityCategory::photo);
    EXPECT_EQ(MSE::classifyMediaExtension("txt"), std::nullopt);
    EXPECT_EQ(MSE::classifyMediaExtension(""), std::nullopt);
}

TEST(MediaSimilaritySearch, ProgressOfTwentyFiveCandidates) {
    TempDir dir;
    // The product wraps modulo 2^64, which is well defined for unsigned values; each i gives a
    // picture of its own.
    for (int i = 0; i < 25; ++i) writeHashImage(dir, "p" + std::to_string(100 + i) + ".png", baseHash * (i + 3));
    const auto tree = scanFolder(dir.path());
    for (const unsigned workers : {1u, 8u}) {
        std::vector<MediaSimilarityScanProgress> progress;
        search(*tree, dir.path(), searchOptions(0.9), &progress, workers);
        // One report at the start, one after each ten pictures and one at the end, then the
        // clustering stage. As 25 is no multiple of ten, the final report is distinct from the
        // last periodic one. The comparison is exact, so eight workers must deliver the same
        // reports in the same order as one.
        const std::vector<MediaSimilarityScanProgress> expected{
            {MSE::fingerprintingStageText, 0, 25}, {MSE::fingerprintingStageText, 10, 25},
            {MSE::fingerprintingStageText, 20, 25}, {MSE::fingerprintingStageText, 25, 25},
            {MSE::clusteringStageText, 0, 25}};
        EXPECT_EQ(progress, expected) << workers << " workers";
    }
    // A start node that is a file: no candidates, no report.
    std::vector<MediaSimilarityScanProgress> progress;
    EXPECT_TRUE(search(*tree, dir / "p100.png", searchOptions(0.9), &progress).empty());
    EXPECT_TRUE(progress.empty());
    // Bypasses the helper, whose path lookup only hands on IDs found in the tree; an ID the tree
    // does not hold must give an empty result.
    EXPECT_TRUE(MSE::findSimilarMedia(*tree, 0xFFFFFFF0u, searchOptions(0.9), std::nullopt).empty());
}

// Each subfolder holds one case, and a single search covers them all. The hashes of different
// cases must therefore stay further apart than the radius, or their groups would merge and the
// expected sets would change.
TEST(MediaSimilaritySearch, WhatFormsAClusterAndWhatDoesNot) {
    TempDir dir;
    // A~B and B~C (5 bits each), A and C 10 bits apart: one cluster of three at 0.9 (radius 6).
    writeHashImage(dir, "chain/a.png", baseHash);
    writeHashImage(dir, "chain/b.png", flipped(baseHash, {1, 9, 17, 25, 33}));
    // Repeats the five bits of b and adds five more. The shared ones cancel between b and c,
    // leaving 5 bits there but 10 between a and c.
    writeHashImage(dir, "chain/c.png", flipped(baseHash, {1, 9, 17, 25, 33, 41, 49, 57, 3, 11}));
    // The complement differs from a in all 64 bits, and still in 59 from b and 54 from c, so it
    // stays outside the chain.
    writeHashImage(dir, "chain/far.png", ~baseHash);
    // Byte-identical copies.
    writeHashImage(dir, "same/one.png", 0x1234'5678'9abc'def0ull);
    writeBytes(dir / "same/two.png", fileBytes(dir / "same/one.png"));
    // Two identical and one similar: one similar cluster, the identical pair sharing a digest.
    writeHashImage(dir, "mixed/x.png", 0x0f0f'0f0f'f0f0'f0f0ull);
    writeBytes(dir / "mixed/y.png", fileBytes(dir / "mixed/x.png"));
    writeHashImage(dir, "mixed/z.png", flipped(0x0f0f'0f0f'f0f0'f0f0ull, {5}));
    // Inside a package, and a second hard link: no candidates.
    writeHashImage(dir, "Old.photoslibrary/p1.png", 0x7777'0000'7777'0000ull);
    // A byte-identical pair would form an exact cluster if the package were searched, so its
    // absence from the result is meaningful.
    writeBytes(dir / "Old.photoslibrary/p2.png", fileBytes(dir / "Old.photoslibrary/p1.png"));
    writeHashImage(dir, "linked/original.png", 0x3333'cccc'3333'ccccull);
    ASSERT_EQ(::link((dir / "linked/original.png").c_str(), (dir / "linked/second.png").c_str()), 0);
    // In a volume's Trash: no candidate either.
    const std::string trash = dir.makeDir(".Trash-" + std::to_string(::getuid()) + "/files");
    // If it were searched, this copy would join the chain as a fourth member and show up in the
    // name sets.
    writeBytes(trash + "/a-copy.png", fileBytes(dir / "chain/a.png"));
    // Not media, and too small for the minimum size below.
    writeBytes(dir / "same/notes.txt", fileBytes(dir / "same/one.png"));
    const auto tree = scanFolder(dir.path());

    const auto clusters = search(*tree, dir.path(), searchOptions(0.9));
    EXPECT_EQ(nameSets(clusters), (std::vector<std::set<std::string>>{
                                      {"a.png", "b.png", "c.png"}, {"one.png", "two.png"}, {"x.png", "y.png", "z.png"}}));
    for (const auto& c : clusters) {
        // Both names are tested because either copy may come first in the cluster.
        if (c.members[0].fileName == "one.png" || c.members[0].fileName == "two.png") {
            EXPECT_EQ(c.matchKind, MediaMatchKind::exact);
            EXPECT_EQ(c.similarityScore, 1.0);
        } else {
            // Covers the mixed group too: one member with other bytes makes the whole cluster a
            // similar one, although x and y are identical.
            EXPECT_EQ(c.matchKind, MediaMatchKind::similarPhoto);
        }
        // Selects the mixed group, the only cluster of three that does not start with a chain
        // picture.
        if (c.members.size() == 3 && c.members[0].fileName != "a.png" && c.members[0].fileName != "b.png" &&
            c.members[0].fileName != "c.png") {
            std::map<std::string, std::string> digest;
            for (const auto& m : c.members) digest[m.fileName] = m.sha256Hex.value_or("");
            EXPECT_EQ(digest["x.png"], digest["y.png"]);
            EXPECT_NE(digest["x.png"], digest["z.png"]);
        }
        // Recomputes the digest from the file on disk. A member without a digest fails as well,
        // since an empty optional never equals a string.
        for (const auto& m : c.members) EXPECT_EQ(m.sha256Hex, sha256Hex(fileBytes(m.fullPath)));
    }
    // Result order: most reclaimable bytes first.
    for (std::size_t i = 1; i < clusters.size(); ++i)
        EXPECT_GE(clusters[i - 1].potentialReclaimableBytes, clusters[i].potentialReclaimableBytes);

    // Without exact matches the identical pair is dropped; the mixed group stays.
    EXPECT_EQ(nameSets(search(*tree, dir.path(), searchOptions(0.9, false))),
              (std::vector<std::set<std::string>>{{"a.png", "b.png", "c.png"}, {"x.png", "y.png", "z.png"}}));

    // A photo of exactly the minimum size is a candidate; one byte more leaves both copies out.
    const std::int64_t size = static_cast<std::int64_t>(fileBytes(dir / "same/one.png").size());
    MediaSimilarityOptions minimum = searchOptions(0.9);
    minimum.minFileSizeBytes = size;
    EXPECT_EQ(nameSets(search(*tree, dir / "same", minimum)), (std::vector<std::set<std::string>>{{"one.png", "two.png"}}));
    minimum.minFileSizeBytes = size + 1;
    EXPECT_TRUE(search(*tree, dir / "same", minimum).empty());
}

TEST(MediaSimilaritySearch, ThresholdZeroMakesOneGroupPerCategory) {
    TempDir dir;
    writeHashImage(dir, "a.png", baseHash);
    writeHashImage(dir, "b.png", ~baseHash);
    writeImage(dir / "c.jpg", structuredImage(120, 90));
    // The clips differ in length, shape, frame rate and content. If either cannot be made, the
    // whole test is skipped, including its photo part.
    if (!makeVideo(dir / "v1.mp4", "testsrc=duration=1:size=64x36:rate=5") ||
        !makeVideo(dir / "v2.mkv", "smptebars=duration=30:size=36x64:rate=1"))
        GTEST_SKIP() << "ffmpeg with libx264 is needed";
    const auto tree = scanFolder(dir.path());
    const auto clusters = search(*tree, dir.path(), searchOptions(0));
    EXPECT_EQ(nameSets(clusters), (std::vector<std::set<std::string>>{{"a.png", "b.png", "c.jpg"}, {"v1.mp4", "v2.mkv"}}));
}

TEST(MediaSimilaritySearch, OneAndEightWorkersAgree) {
    TempDir dir;
    std::mt19937_64 random(7);
    for (int i = 0; i < 40; ++i) {
        // Every third picture gets a random hash. The others lie within two bits of baseHash,
        // hence at most four bits from each other, and form a dense group. For i = 32 both listed
        // bits are 32, so the hash is baseHash itself.
        const std::uint64_t hash = i % 3 == 0 ? random() : flipped(baseHash, {i % 64, (i * 7) % 64});
        writeHashImage(dir, "f" + std::to_string(i) + ".png", hash);
    }
    writeBytes(dir / "copy.png", fileBytes(dir / "f3.png"));
    const auto tree = scanFolder(dir.path());
    const auto one = search(*tree, dir.path(), searchOptions(0.85), nullptr, 1);
    const auto eight = search(*tree, dir.path(), searchOptions(0.85), nullptr, 8);
    // Without this, two empty results would count as agreement.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, eight);
}

TEST(MediaSimilaritySearch, NetworkVolumesNeedTheOptIn) {
    TempDir dir;
    writeHashImage(dir, "share/a.png", baseHash);
    writeHashImage(dir, "share/b.png", flipped(baseHash, {2}));
    writeHashImage(dir, "local/a.png", baseHash);
    writeHashImage(dir, "local/b.png", flipped(baseHash, {2}));
    char resolved[PATH_MAX];
    // The mount table below must name the folder by its real path, so symbolic links in the
    // temporary path are resolved first.
    ASSERT_NE(::realpath(dir.path().c_str(), resolved), nullptr);
    VolumeProbe probe = VolumeProbe::system();
    // Two lines in the mountinfo format: the root on ext4 and the share folder on nfs4. The local
    // folder lies under the root entry only.
    const std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "2 1 0:50 / " + std::string(resolved) + "/share rw - nfs4 server:/x rw\n";
    // Only the mount table is replaced; the rest of the probe stays that of the system.
    probe.mountTable = [table] { return table; };
    const auto tree = scanFolder(dir.path());
    // The share as the start folder, and as a folder below it.
    EXPECT_TRUE(search(*tree, dir / "share", searchOptions(0.9), nullptr, 0, &probe).empty());
    EXPECT_EQ(nameSets(search(*tree, dir.path(), searchOptions(0.9), nullptr, 0, &probe)),
              (std::vector<std::set<std::string>>{{"a.png", "b.png"}}));
    MediaSimilarityOptions allowed = searchOptions(0.9);
    allowed.allowNetworkVolumes = true;
    const auto all = search(*tree, dir.path(), allowed, nullptr, 0, &probe);
    ASSERT_EQ(all.size(), 1u);
    // Counts members because the two folders use the same file names, which the name sets would
    // show as just two.
    EXPECT_EQ(all[0].members.size(), 4u);
}

TEST(MediaSimilaritySearch, StoppedSearchIsEmpty) {
    TempDir dir;
    writeHashImage(dir, "a.png", baseHash);
    writeHashImage(dir, "b.png", baseHash);
    const auto tree = scanFolder(dir.path());
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, so even two identical pictures must not be reported.
    EXPECT_TRUE(MSE::findSimilarMedia(*tree, 0, searchOptions(0.9), std::nullopt, {}, {}, stop.get_token()).empty());
}

// The indexed grouping finds exactly the groups of comparing every pair, on
// random hashes and on planted groups, at thresholds around the index's radii.
TEST(MediaSimilarityGrouping, IndexEqualsAllPairs) {
    std::mt19937_64 random(42);
    std::vector<PhotoPerceptualFingerprint> photos;
    auto add = [&](std::uint64_t hash) {
        PhotoPerceptualFingerprint p;
        p.dHash = hash;
        // Grey runs from 0.3 to 0.6996, so blue stays below 1 even with the 0.3 added to about one
        // photo in eight.
        const double grey = 0.3 + 0.4 * static_cast<double>(random() % 1000) / 1000;
        p.meanRed = p.meanGreen = grey;
        p.meanBlue = grey + (random() % 8 == 0 ? 0.3 : 0.0); // some pairs fail the colour rule
        photos.push_back(p);
    };
    for (int i = 0; i < 2500; ++i) add(random());
    for (int g = 0; g < 150; ++g) {
        const std::uint64_t centre = random();
        for (int k = 0; k < 4; ++k) {
            std::uint64_t h = centre;
            // The count, 0 to 8, is drawn once per member. A bit drawn twice flips back, so a
            // member is at most 8 bits from its centre and two members at most 16 from each other.
            for (int b = 0, n = static_cast<int>(random() % 9); b < n; ++b) h ^= std::uint64_t{1} << (random() % 64);
            add(h);
        }
    }
    add(0);
    add(0); // flat pictures
    // Spreads the planted groups over the indices, so that neighbours do not sit next to each
    // other in the input.
    std::shuffle(photos.begin(), photos.end(), random);
    for (const double threshold : {0.6, 0.85, 0.9, 0.95, 1.0}) {
        for (const bool vision : {false, true}) {
            const auto indexed = MSE::groupPhotos(photos, threshold, vision);
            const auto reference = MSE::groupPhotosAllPairs(photos, threshold, vision);
            EXPECT_EQ(indexed, reference) << threshold << (vision ? " with prints requested" : "");
            std::size_t joined = 0;
            for (const auto& g : indexed) joined += g.size() > 1 ? g.size() : 0;
            if (threshold == 0.9 && !vision) {
                // Guards against both methods agreeing on finding nothing: more than 300 photos
                // must share a group, with 600 planted.
                EXPECT_GT(joined, 300u); // the planted groups are found
            }
        }
    }
    EXPECT_EQ(MSE::groupPhotos(photos, 0, false).size(), 1u);
}

TEST(MediaSimilaritySearch, HostilePicturesJoinNoCluster) {
    TempDir dir;
    // Two copies of a dark picture, which a black picture would match.
    const MSE::RGBImage dark = imageWithHash(flipped(0, {3, 17, 40}), 12);
    writeImage(dir / "dark.png", dark);
    writeImage(dir / "dark.tif", dark);
    const std::string fixtures = std::string(DUVI_FIXTURES_DIR) + "/media/";
    for (const std::string name : {"claims-11000x11000.bmp", "frame-53520x11776.gif", "text-chunk-claims-1.4GB.png",
                                   "claims-100000x100000.png"})
        writeBytes(dir / name, fileBytes(fixtures + name));
    // The explicit length keeps the trailing zero byte, which a plain C string would lose.
    writeBytes(dir / "sparse.cr2", std::string("II*\0", 4));
    // Extends the four bytes to 3 GiB without writing data. The cast to off_t comes before the
    // shift because the result does not fit a 32-bit int.
    ASSERT_EQ(::truncate((dir / "sparse.cr2").c_str(), off_t{3} << 30), 0);
    const auto tree = scanFolder(dir.path());
    const auto clusters = search(*tree, dir.path(), searchOptions(0.9));
    EXPECT_EQ(nameSets(clusters), (std::vector<std::set<std::string>>{{"dark.png", "dark.tif"}}));
}
