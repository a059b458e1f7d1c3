#pragma once
// Helpers shared by the similar-media finder's sources, and a seam for tests.
#include <functional>
#include <string>
#include <string_view>

#include "SpaceFinders/MediaSimilarityEngine.h"

namespace duvi::MediaSimilarityEngine {

/// The extension of the path's last component, blanks trimmed and lower-cased;
/// empty when the name has none.
std::string normalizedExtension(std::string_view path);

/// The picture turned clockwise by the given number of quarter turns.
RGBImage rotatedClockwise(const RGBImage& image, int quarterTurns);

/// For tests only: called with the path and the time (seconds) of every video
/// frame the fingerprint asks for. Set it while no fingerprint runs; returns
/// the previous observer.
using FrameRequestObserver = std::function<void(const std::string& path, double seconds)>;
FrameRequestObserver replaceFrameRequestObserverForTesting(FrameRequestObserver observer);

} // namespace duvi::MediaSimilarityEngine
