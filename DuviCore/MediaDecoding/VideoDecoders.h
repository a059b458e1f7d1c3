#pragma once
// The module's video decoder (see SpaceFinders/MediaDecoders.h).
#include "SpaceFinders/MediaDecoders.h"

namespace duvi::MediaDecoders {

Video* openVideo(int fd, int frameSide, std::stop_token stop, VideoInfo* info);
std::optional<MediaSimilarityEngine::RGBImage> videoFrameNear(Video* video, double seconds);
void closeVideo(Video* video);

} // namespace duvi::MediaDecoders
