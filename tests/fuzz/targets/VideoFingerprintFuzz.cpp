// Video fingerprints of damaged and hostile container files, read through the
// allowed demuxers only (MP4/QuickTime, Matroska/WebM, AVI, chosen by
// content): each either gives a duration and one to three frame hashes or
// nothing, within the time and memory bounds below.
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

using namespace duvi;

DUVI_FUZZ_LIMITS(10, 1024, 256);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::freshFile("clip.mp4", data, size);
    const auto print = MediaSimilarityEngine::fingerprintVideo(path);
    if (!print) return 0;
    if (!std::isfinite(print->durationSeconds) || print->durationSeconds <= 0) fuzz::fail("a video without a duration");
    if (print->frameHashes.empty() || print->frameHashes.size() > 3) fuzz::fail("not one to three frame hashes");
    if (print->pixelWidth < 0 || print->pixelHeight < 0) fuzz::fail("a negative frame size");
    return 0;
}
