#pragma once
// The picture and video decoders of the similar-media finder (libvips, LibRaw,
// stb_image and FFmpeg) live in a module of their own that is loaded the
// first time a picture or a video is decoded. Those libraries pull in about a
// hundred more (codecs, container formats, image formats); a process that
// never decodes media, such as the desktop application until the finder runs
// or a preview is asked for, never maps them, which spares their memory and
// their load time at every start.
//
// The module and the engine are built together, by the same compiler, so the
// table below passes standard library types across.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "SpaceFinders/MediaSimilarityEngine.h"

namespace duvi::MediaDecoders {

/// A decoded picture: its thumbnail, still to be turned clockwise by
/// `quarterTurns`, and the size of the whole picture.
struct DecodedPhoto {
    MediaSimilarityEngine::RGBImage thumbnail;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int quarterTurns = 0;
};

enum class PhotoDecoder : std::uint8_t { vips, bmp, rawPreview };

/// What an opened video holds.
struct VideoInfo {
    double durationSeconds = 0;
    /// The coded size of the frames (0 when the container does not say).
    int width = 0;
    int height = 0;
    /// Clockwise quarter turns that make a frame upright.
    int quarterTurns = 0;
};

/// An opened video, owned by the module.
struct Video;

struct Table {
    /// `tableVersion` below; a module of another version is not used.
    std::uint32_t version = 0;
    /// The thumbnail of the picture in the regular file `fd` of `size` bytes,
    /// at most `side` pixels on its longer side; nothing when the decoder
    /// refuses it or the token stopped. The descriptor is read in blocking
    /// mode and not closed.
    std::optional<DecodedPhoto> (*decodePhoto)(int fd, std::int64_t size, PhotoDecoder decoder, int side,
                                               const std::stop_token& stop) = nullptr;
    /// Opens the video in `fd`, which the video then owns (it is closed on
    /// failure too), with frames at most `frameSide` on each side; null when
    /// it holds no decodable video stream or its duration is not a finite
    /// number above 0.
    Video* (*openVideo)(int fd, int frameSide, std::stop_token stop, VideoInfo* info) = nullptr;
    /// The frame shown nearest `seconds`, as stored (not turned).
    std::optional<MediaSimilarityEngine::RGBImage> (*videoFrameNear)(Video* video, double seconds) = nullptr;
    void (*closeVideo)(Video* video) = nullptr;
};

inline constexpr std::uint32_t tableVersion = 1;
/// The function the module exports, returning its table.
inline constexpr const char* entryPointName = "duvi_media_decoders";
using EntryPoint = const Table* (*)();

/// The module's table, loaded on the first call; null when the module cannot
/// be loaded, which is reported once on the standard error.
const Table* decoders();

} // namespace duvi::MediaDecoders
