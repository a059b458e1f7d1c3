#pragma once
// Previews of the similar-media finder's members, decoded on a small pool of
// workers. A cloud placeholder whose content is not on the disk is never
// opened (opening it would download it), and only a regular file is read:
// it is opened once without following a link and without blocking, checked
// again on the descriptor, and the engine's decoders read that descriptor.
// Nothing is cached: each call decodes afresh.
#include <QImage>

#include <string>

#include "SpaceFinders/MediaSimilarityEngine.h"

class QThreadPool;

namespace orvanta::ui::MediaSimilarityThumbnailLoader {

/// The smallest longer side a preview is decoded at.
inline constexpr int smallestPixelSize = 64;

/// The preview of the file at `path`: a photo's thumbnail, turned upright,
/// at most max(`maxPixelSize`, 64) pixels on its longer side, or a video's
/// frame at half its duration within that square. A null image for a
/// dataless cloud placeholder, anything but a regular file, or a file the
/// decoders refuse. Blocks while decoding: call it on a worker.
QImage loadThumbnail(const std::string& path, duvi::MediaSimilarityCategory category, int maxPixelSize);

/// The workers previews are decoded on.
QThreadPool& pool();

} // namespace orvanta::ui::MediaSimilarityThumbnailLoader
