#pragma once
// Fixtures of the similar-media suites: pictures written with libvips (or by
// hand, for BMP), pictures whose difference hash is known bit for bit, and
// videos made with ffmpeg.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DuplicateTestSupport.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "TestSupport.h"

namespace duvi::test {

// Makes the cloud platform call every path containing `marker` dataless while alive.
class DatalessPaths {
public:
    explicit DatalessPaths(std::string marker) : saved_(duvi::CloudPlatform::current()) {
        duvi::CloudPlatform p = saved_;
        p.isDataless = [marker = std::move(marker)](const std::string& path) { return path.find(marker) != std::string::npos; };
        duvi::CloudPlatform::setCurrent(std::move(p));
    }
    ~DatalessPaths() { duvi::CloudPlatform::setCurrent(saved_); }

private:
    duvi::CloudPlatform saved_;
};

inline void ensureVips() {
    static const bool ready = VIPS_INIT("duvi-tests") == 0;
    ASSERT_TRUE(ready);
}

/// A smooth, structured picture: gradients and a bright disc off centre, so
/// turning it changes its hash.
inline MediaSimilarityEngine::RGBImage structuredImage(int width, int height, int seed = 0) {
    MediaSimilarityEngine::RGBImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    const double cx = width * (0.3 + 0.05 * seed), cy = height * 0.35, r = std::min(width, height) * 0.2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
            std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(disc ? 250 : 40 + 150 * fx);
            p[1] = static_cast<std::uint8_t>(disc ? 240 : 30 + 180 * fy * fy);
            p[2] = static_cast<std::uint8_t>(disc ? 60 : 90 + 100 * fx * fy);
        }
    }
    return image;
}

/// Writes the picture in the format of the path's extension; `options` are
/// libvips save options ("[Q=90]" ...). An orientation other than 1 is
/// stored in the picture's EXIF data.
inline void writeImage(const std::string& path, const MediaSimilarityEngine::RGBImage& image, int orientation = 1,
                       const std::string& options = "") {
    ensureVips();
    VipsImage* v = vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), image.width, image.height,
                                                   3, VIPS_FORMAT_UCHAR);
    ASSERT_NE(v, nullptr);
    if (orientation != 1) vips_image_set_int(v, VIPS_META_ORIENTATION, orientation);
    const int rc = vips_image_write_to_file(v, (path + options).c_str(), nullptr);
    g_object_unref(v);
    ASSERT_EQ(rc, 0) << vips_error_buffer();
}

/// The picture as a 24-bit BMP file (rows bottom first, padded to 4 bytes).
inline void writeBMP(const std::string& path, const MediaSimilarityEngine::RGBImage& image) {
    const int rowBytes = (image.width * 3 + 3) & ~3;
    const std::uint32_t size = 54 + std::uint32_t(rowBytes) * image.height;
    std::string out(size, '\0');
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = char((v >> (8 * i)) & 0xff);
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(image.width), 4);
    put(22, std::uint32_t(image.height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < image.height; ++y) {
        const std::size_t row = 54 + std::size_t(image.height - 1 - y) * rowBytes;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 3];
            out[row + 3 * x] = char(p[2]);
            out[row + 3 * x + 1] = char(p[1]);
            out[row + 3 * x + 2] = char(p[0]);
        }
    }
    writeBytes(path, out);
}

/// A 9 × 8 grey picture whose difference hash is exactly `hash`: each step to
/// the right goes 10 levels down where the bit is set and 10 up where not.
inline MediaSimilarityEngine::RGBImage imageWithHash(std::uint64_t hash, int level = 128) {
    MediaSimilarityEngine::RGBImage image{9, 8, std::vector<std::uint8_t>(9 * 8 * 3)};
    for (int r = 0; r < 8; ++r) {
        int v = level;
        for (int c = 0; c < 9; ++c) {
            for (int k = 0; k < 3; ++k) image.pixels[(r * 9 + c) * 3 + k] = static_cast<std::uint8_t>(v);
            if (c < 8) v += ((hash >> (8 * r + c)) & 1) ? -10 : 10;
        }
    }
    return image;
}

inline std::string writeHashImage(const TempDir& dir, const std::string& relative, std::uint64_t hash) {
    const std::string path = dir / relative;
    runShell("mkdir -p \"$(dirname '" + path + "')\"");
    writeImage(path, imageWithHash(hash));
    return path;
}

/// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool ffmpeg(const std::string& arguments) {
    return runShell("ffmpeg -nostdin -v error -y " + arguments + " >/dev/null 2>&1") == 0;
}

/// A test-pattern video: `source` is an ffmpeg lavfi source description.
inline bool makeVideo(const std::string& path, const std::string& source, const std::string& extra = "") {
    return ffmpeg("-f lavfi -i '" + source + "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + extra + " '" +
                  path + "'");
}

inline MediaSimilarityOptions searchOptions(double threshold, bool exact = true, bool vision = false) {
    return MediaSimilarityOptions(1, threshold, vision, exact, false, SimilarityKeepRule::highestResolutionOrBitrate);
}

} // namespace duvi::test
