#pragma once
// The module's photo decoders (see SpaceFinders/MediaDecoders.h).
#include "SpaceFinders/MediaDecoders.h"

namespace duvi::MediaDecoders {

std::optional<DecodedPhoto> decodePhoto(int fd, std::int64_t size, PhotoDecoder decoder, int side, const std::stop_token& stop);

} // namespace duvi::MediaDecoders
