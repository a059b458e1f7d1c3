// Video fingerprints: duration, display size and the difference hashes of
// three frames, read by the media decoder module (MediaDecoders.h) from the
// descriptor that the duplicate finder's checked open returned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "Platform/StandardPath.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/MediaDecoders.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

namespace duvi::MediaSimilarityEngine {

namespace {

constexpr double framePositions[] = {0.15, 0.5, 0.85};
constexpr double endGuardSeconds = 0.01;
// Frames are hashed at most this many pixels on a side.
constexpr int frameSideLimit = 128;


// The test seam's observer. At most three frames per file are asked for, so
// a lock per request costs nothing worth a faster path.
struct FrameObserverSlot {
    std::mutex mutex;
    FrameRequestObserver observer;
};
FrameObserverSlot& frameObserver() {
    static FrameObserverSlot slot;
    return slot;
}

void noteFrameRequest(const std::string& path, double seconds) {
    FrameObserverSlot& slot = frameObserver();
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.observer) slot.observer(path, seconds);
}

// An opened video, closed when it goes.
struct VideoCloser {
    const MediaDecoders::Table* decoders;
    void operator()(MediaDecoders::Video* video) const { decoders->closeVideo(video); }
};
using OpenedVideo = std::unique_ptr<MediaDecoders::Video, VideoCloser>;

// Opens the video in `fd`, which it then owns.
OpenedVideo openVideo(int fd, int frameSide, std::stop_token stop, MediaDecoders::VideoInfo& info) {
    const MediaDecoders::Table* decoders = MediaDecoders::decoders();
    if (decoders == nullptr) {
        ::close(fd);
        return OpenedVideo(nullptr, VideoCloser{nullptr});
    }
    return OpenedVideo(decoders->openVideo(fd, frameSide, std::move(stop), &info), VideoCloser{decoders});
}

} // namespace

FrameRequestObserver replaceFrameRequestObserverForTesting(FrameRequestObserver observer) {
    FrameObserverSlot& slot = frameObserver();
    std::lock_guard<std::mutex> guard(slot.mutex);
    std::swap(slot.observer, observer);
    return observer;
}

std::vector<double> videoSampleTimes(double durationSeconds) {
    std::vector<double> times;
    for (const double p : framePositions) times.push_back(std::max(0.0, std::min(p * durationSeconds, durationSeconds - endGuardSeconds)));
    return times;
}

std::optional<VideoPerceptualFingerprint> fingerprintVideo(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                                           std::stop_token stop) {
    const std::string standardized = StandardPath::standardize(path);
    const auto fd = DuplicateEngine::openLocalRegularNonDatalessFD(standardized, isDatalessOrNonRegularProbe);
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(*fd, &status) != 0) {
        ::close(*fd);
        return std::nullopt;
    }
    MediaDecoders::VideoInfo info;
    const OpenedVideo video = openVideo(*fd, frameSideLimit, stop, info);
    if (!video) return std::nullopt;
    VideoPerceptualFingerprint fingerprint;
    fingerprint.stamp = FileStamp::of(status);
    fingerprint.durationSeconds = info.durationSeconds;
    const int turns = info.quarterTurns;
    if (info.width > 0 && info.height > 0) {
        fingerprint.pixelWidth = turns % 2 == 0 ? info.width : info.height;
        fingerprint.pixelHeight = turns % 2 == 0 ? info.height : info.width;
    }

    for (const double t : videoSampleTimes(fingerprint.durationSeconds)) {
        if (stop.stop_requested()) return std::nullopt;
        noteFrameRequest(standardized, t);
        if (const auto image = video.get_deleter().decoders->videoFrameNear(video.get(), t)) {
            fingerprint.frameHashes.push_back(computeDHash64(rotatedClockwise(*image, turns)));
        }
    }
    if (stop.stop_requested() || fingerprint.frameHashes.empty()) return std::nullopt;
    return fingerprint;
}

std::optional<RGBImage> videoThumbnail(int fd, int maxSide, std::stop_token stop) {
    if (fd < 0 || maxSide <= 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    // The video closes its own copy; the caller keeps the descriptor.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    MediaDecoders::VideoInfo info;
    const OpenedVideo video = openVideo(copy, maxSide, stop, info);
    if (!video) return std::nullopt;
    const auto image = video.get_deleter().decoders->videoFrameNear(video.get(), info.durationSeconds / 2);
    if (!image || stop.stop_requested()) return std::nullopt;
    return rotatedClockwise(*image, info.quarterTurns);
}

} // namespace duvi::MediaSimilarityEngine
