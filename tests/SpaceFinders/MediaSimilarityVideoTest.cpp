// Video fingerprints of ffmpeg-made fixtures: durations, display sizes,
// sampled times, the descriptor that is read, near-duplicate clusters, and
// the thumbnails of a video and a photo from a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "MediaSimilarityTestSupport.h"
#include "SpaceFinders/DuplicateEngineTestSeam.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

using namespace duvi;
using namespace duvi::test;
namespace MSE = duvi::MediaSimilarityEngine;

namespace {

// One folder of videos for the whole suite (encoding them takes a moment).
class MediaSimilarityVideo : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string d = dir_->path();
        const std::string pattern = "testsrc=duration=10:size=1920x1080:rate=2";
        ready_ = makeVideo(d + "/clip.mp4", pattern, "-b:v 400k") &&
                 makeVideo(d + "/clip-half-rate.mkv", pattern, "-b:v 200k") &&
                 makeVideo(d + "/turned-pixels.mp4", pattern, "-vf transpose=2 -b:v 400k") &&
                 ffmpeg("-i '" + d + "/clip.mp4' -c copy -metadata:s:v:0 rotate=90 '" + d + "/turned-matrix.mov'") &&
                 makeVideo(d + "/short.mp4", "testsrc=duration=0.05:size=64x36:rate=20") &&
                 makeVideo(d + "/other.mp4", "smptebars=duration=3:size=64x36:rate=5");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "ffmpeg with libx264 is needed to make the fixtures";
    }
    static std::string path(const std::string& name) { return *dir_ / name; }

    static inline TempDir* dir_ = nullptr;
    static inline bool ready_ = false;
};

} // namespace

TEST_F(MediaSimilarityVideo, DurationSizeAndFrames) {
    const auto clip = MSE::fingerprintVideo(path("clip.mp4"));
    const auto half = MSE::fingerprintVideo(path("clip-half-rate.mkv"));
    const auto pixels = MSE::fingerprintVideo(path("turned-pixels.mp4"));
    const auto matrix = MSE::fingerprintVideo(path("turned-matrix.mov"));
    ASSERT_TRUE(clip && half && pixels && matrix);
    EXPECT_NEAR(clip->durationSeconds, 10, 0.01);
    EXPECT_EQ(clip->frameHashes.size(), 3u);
    EXPECT_EQ(std::make_pair(clip->pixelWidth, clip->pixelHeight), std::make_pair(std::int64_t{1920}, std::int64_t{1080}));
    EXPECT_EQ(std::make_pair(pixels->pixelWidth, pixels->pixelHeight), std::make_pair(std::int64_t{1080}, std::int64_t{1920}));
    EXPECT_EQ(std::make_pair(matrix->pixelWidth, matrix->pixelHeight), std::make_pair(std::int64_t{1080}, std::int64_t{1920}));
    EXPECT_GE(MSE::videoSimilarity(*clip, *half), 0.9);
    EXPECT_EQ(MSE::videoSimilarity(*clip, *pixels), 0.0);
    EXPECT_EQ(MSE::videoSimilarity(*clip, *matrix), 0.0);
    // The display matrix turns the frames as well (a "rotate" tag of 90 is a
    // quarter turn counter-clockwise, as transpose=2 turns the pixels): both
    // portrait copies look alike.
    EXPECT_GE(MSE::videoSimilarity(*pixels, *matrix), 0.85);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(clip->frameHashes[i], pixels->frameHashes[i]) << i;

    // Not a video in an allowed container, nothing at all, a stopped token.
    writeBytes(*dir_ / "fake.mp4", "not a video");
    EXPECT_FALSE(MSE::fingerprintVideo(*dir_ / "fake.mp4"));
    EXPECT_FALSE(MSE::fingerprintVideo(*dir_ / "missing.mp4"));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(MSE::fingerprintVideo(path("clip.mp4"), {}, stopped.get_token()));
}

TEST_F(MediaSimilarityVideo, OnlyAllowedDemuxersRead) {
    // A container outside the allowed demuxers is refused even when FFmpeg could read it.
    ASSERT_TRUE(ffmpeg("-i '" + path("short.mp4") + "' -c copy -f nut '" + dir_->path() + "/nut.mp4'"));
    EXPECT_FALSE(MSE::fingerprintVideo(*dir_ / "nut.mp4"));
}

TEST_F(MediaSimilarityVideo, ShortVideoSampleTimes) {
    std::vector<double> asked;
    std::mutex m;
    MSE::replaceFrameRequestObserverForTesting([&](const std::string&, double t) {
        std::lock_guard<std::mutex> g(m);
        asked.push_back(t);
    });
    const auto fingerprint = MSE::fingerprintVideo(path("short.mp4"));
    MSE::replaceFrameRequestObserverForTesting({});
    ASSERT_TRUE(fingerprint);
    EXPECT_NEAR(fingerprint->durationSeconds, 0.05, 1e-9);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NEAR(asked[0], 0.0075, 1e-12);
    EXPECT_NEAR(asked[1], 0.025, 1e-12);
    EXPECT_NEAR(asked[2], 0.04, 1e-12);
    EXPECT_EQ(fingerprint->frameHashes.size(), 3u);
}

// The file checked by the open is the file read: a different file renamed
// into its place after the check is never what the fingerprint describes.
TEST_F(MediaSimilarityVideo, ReadsTheCheckedDescriptor) {
    TempDir dir;
    const std::string target = dir / "clip.mp4";
    writeBytes(target, fileBytes(path("clip.mp4")));
    writeBytes(dir / "swap.mp4", fileBytes(path("short.mp4")));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string& swapIn : {dir / "swap.mp4", dir / "fifo"}) {
        bool swapped = false;
        DuplicateEngine::replaceFileAccessObserverForTesting([&](const DuplicateEngine::FileAccess& a) {
            if (a.kind == DuplicateEngine::FileAccessKind::opened && a.path == target && !swapped) {
                swapped = std::rename(swapIn.c_str(), target.c_str()) == 0;
            }
        });
        const auto fingerprint = MSE::fingerprintVideo(target);
        DuplicateEngine::replaceFileAccessObserverForTesting({});
        ASSERT_TRUE(swapped) << swapIn;
        ASSERT_TRUE(fingerprint) << swapIn;
        EXPECT_NEAR(fingerprint->durationSeconds, 10, 0.01) << swapIn;
        ::unlink(target.c_str()); // what was swapped in; the clip goes back

        writeBytes(target, fileBytes(path("clip.mp4")));
    }
}

TEST_F(MediaSimilarityVideo, NearDuplicateClusterNeverMixesKinds) {
    TempDir dir;
    for (const char* name : {"clip.mp4", "clip-half-rate.mkv", "turned-pixels.mp4", "turned-matrix.mov"}) {
        writeBytes(dir / name, fileBytes(path(name)));
    }
    // Two photos of a frame of the clip: similar to each other, and to the video's frames.
    ASSERT_TRUE(ffmpeg("-ss 5 -i '" + path("clip.mp4") + "' -frames:v 1 '" + dir / "frame.jpg" + "'"));
    ASSERT_TRUE(ffmpeg("-ss 5 -i '" + path("clip.mp4") + "' -frames:v 1 -vf scale=480:270 '" + dir / "frame-small.png" + "'"));
    const auto tree = scanFolder(dir.path());
    const auto clusters = MSE::findSimilarMedia(*tree, 0, searchOptions(0.85), MSE::PathList{});
    const MediaSimilarityCluster* videoCluster = nullptr;
    for (const auto& c : clusters) {
        for (const auto& m : c.members) EXPECT_EQ(m.mediaCategory, c.mediaCategory) << m.fullPath;
        std::set<std::string> names;
        for (const auto& m : c.members) names.insert(m.fileName);
        if (names.count("clip.mp4")) videoCluster = &c;
    }
    ASSERT_NE(videoCluster, nullptr);
    EXPECT_EQ(displayLabel(videoCluster->matchKind), "Near-Duplicate Video");
    std::set<std::string> names;
    for (const auto& m : videoCluster->members) names.insert(m.fileName);
    EXPECT_EQ(names, (std::set<std::string>{"clip.mp4", "clip-half-rate.mkv"}));
    for (const auto& m : videoCluster->members) {
        EXPECT_EQ(m.durationSeconds > 9.9, true);
        EXPECT_EQ(m.resolutionLabel(), "1920\u00D71080");
    }
}

// The thumbnail entries decode the descriptor they are handed (the caller
// keeps it), whatever the path holds by then; a video's frame is turned by
// its display matrix and bounded by the square asked for.
TEST_F(MediaSimilarityVideo, ThumbnailsReadTheirDescriptor) {
    TempDir dir;
    const std::string video = dir / "video.mov", photo = dir / "photo.jpg";
    writeBytes(video, fileBytes(path("turned-matrix.mov")));
    writeImage(photo, structuredImage(90, 300));
    const int videoFD = ::open(video.c_str(), O_RDONLY | O_CLOEXEC);
    const int photoFD = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(videoFD, 0);
    ASSERT_GE(photoFD, 0);
    writeBytes(dir / "other.mp4", fileBytes(path("other.mp4")));
    writeImage(dir / "wide.jpg", structuredImage(300, 90));
    ASSERT_EQ(std::rename((dir / "other.mp4").c_str(), video.c_str()), 0);
    ASSERT_EQ(std::rename((dir / "wide.jpg").c_str(), photo.c_str()), 0);

    const auto frame = MSE::videoThumbnail(videoFD, 420);
    const auto picture = MSE::photoThumbnail(photoFD, photo, 420);
    ASSERT_TRUE(frame && picture);
    EXPECT_EQ(std::make_pair(frame->width, frame->height), std::make_pair(236, 420));
    EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(90, 300)) << "never enlarged";
    EXPECT_NE(::fcntl(videoFD, F_GETFD), -1);
    EXPECT_NE(::fcntl(photoFD, F_GETFD), -1);
    ::close(videoFD);
    ::close(photoFD);
}
