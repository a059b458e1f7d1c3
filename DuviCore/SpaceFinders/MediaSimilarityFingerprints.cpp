// Photo fingerprints and the similarity measures of the similar-media finder.
//
// A photo is opened with the duplicate finder's checked open (a regular file,
// no link followed, no cloud placeholder) and decoded from that descriptor by
// the media decoder module (MediaDecoders.h) into an upright 8-bit sRGB
// thumbnail of at most 256 pixels; the difference hash comes from a 9 × 8
// grey reduction and the mean colour from an 8 × 8 one. Only the thumbnail is
// ever hashed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "Platform/StandardPath.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "SpaceFinders/MediaDecoders.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

namespace duvi::MediaSimilarityEngine {

namespace {

using MediaDecoders::DecodedPhoto;
using MediaDecoders::PhotoDecoder;

// Bounds only the thumbnail that fingerprintPhoto hashes; photoThumbnail passes the caller's own
// limit to the same decoder path.
constexpr int thumbnailSize = 256;
// Feature print distance at which similarity reaches zero: a distance of 0 scores 1, 0.7 scores
// 0.5, and 1.4 or more scores 0.
constexpr double featureDistanceScale = 1.4;

// Owns one descriptor and closes it on every return path. A copy would close the same number a
// second time, so keep exactly one per descriptor.
struct FDCloser {
    int fd;
    ~FDCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// MARK: Reductions

// One axis of a reduction with a linear (triangle) kernel whose support
// grows with the reduction factor: the weights of each output sample.
struct AxisWeights {
    // Source index of each output sample's first weight. It may lie before 0, and the run of
    // weights may pass the last source sample, so readers must clamp every index.
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

// Output centres are mapped back into source coordinates, and each source sample is weighted by
// its closeness. From 18 to 9, scale and radius are 2; output 0 has centre 0.5 and covers samples
// -1 to 2 with raw weights 0.25, 0.75, 0.75, 0.25, which normalize to 0.125, 0.375, 0.375, 0.125.
AxisWeights linearWeights(int from, int to) {
    AxisWeights axis;
    const double scale = static_cast<double>(from) / to;
    // When enlarging, the scale is below 1, and a kernel that narrow could fall between two
    // samples and catch none. The floor of 1 keeps neighbours in reach.
    const double radius = std::max(1.0, scale);
    for (int x = 0; x < to; ++x) {
        const double centre = (x + 0.5) * scale - 0.5;
        // The bounds lie strictly inside centre ± radius, because a sample exactly at the edge
        // would weigh zero.
        const int lo = static_cast<int>(std::floor(centre - radius)) + 1;
        const int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
        std::vector<double> w;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double v = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
            w.push_back(v);
            sum += v;
        }
        // Weights that sum to 1 leave an even area at its own value, whatever the reduction
        // factor.
        for (double& v : w) v = sum > 0 ? v / sum : 0;
        axis.first.push_back(lo);
        axis.weights.push_back(std::move(w));
    }
    return axis;
}

// A plane of doubles reduced to to-width × to-height, edges repeated.
std::vector<double> reducePlane(const std::vector<double>& plane, int width, int height, int toWidth, int toHeight) {
    // Works in two passes, rows first into a toWidth × height buffer and then columns. Width and
    // height must be positive and the plane must hold width × height values; the hash and colour
    // functions ensure this with usable().
    const AxisWeights horizontal = linearWeights(width, toWidth);
    const AxisWeights vertical = linearWeights(height, toHeight);
    std::vector<double> rows(static_cast<std::size_t>(toWidth) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < toWidth; ++x) {
            double v = 0;
            const auto& w = horizontal.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                // An index of -1 reads column 0 again, so border samples still use the full weight
                // of the kernel.
                const int sx = std::clamp(horizontal.first[x] + static_cast<int>(k), 0, width - 1);
                v += w[k] * plane[static_cast<std::size_t>(y) * width + sx];
            }
            rows[static_cast<std::size_t>(y) * toWidth + x] = v;
        }
    }
    std::vector<double> out(static_cast<std::size_t>(toWidth) * toHeight);
    for (int y = 0; y < toHeight; ++y) {
        const auto& w = vertical.weights[y];
        for (int x = 0; x < toWidth; ++x) {
            double v = 0;
            for (std::size_t k = 0; k < w.size(); ++k) {
                const int sy = std::clamp(vertical.first[y] + static_cast<int>(k), 0, height - 1);
                v += w[k] * rows[static_cast<std::size_t>(sy) * toWidth + x];
            }
            out[static_cast<std::size_t>(y) * toWidth + x] = v;
        }
    }
    return out;
}

// Clamping comes before the narrowing cast, which would otherwise wrap 256 to 0.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Guards the pixel loops: three bytes per pixel with no row padding, so a 2 × 2 picture needs
// exactly 12 bytes. The factors are widened before multiplying so the product is not computed in
// int.
bool usable(const RGBImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
}

// Hash and colour come from the thumbnail, while the dimensions are those the decoder reported. A
// reported side of zero or less falls back to the thumbnail's side.
PhotoPerceptualFingerprint fingerprintOf(const DecodedPhoto& photo) {
    PhotoPerceptualFingerprint f;
    f.dHash = computeDHash64(photo.thumbnail);
    const MeanRGB mean = computeMeanRGB(photo.thumbnail);
    f.meanRed = mean.red;
    f.meanGreen = mean.green;
    f.meanBlue = mean.blue;
    f.pixelWidth = photo.width > 0 ? photo.width : photo.thumbnail.width;
    f.pixelHeight = photo.height > 0 ? photo.height : photo.thumbnail.height;
    return f;
}

// The comparison is exact, so callers pass an extension already normalized by normalizedExtension.
bool isRawExtension(const std::string& extension) {
    const auto& raw = rawPhotoExtensions();
    return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

} // namespace

RGBImage rotatedClockwise(const RGBImage& image, int quarterTurns) {
    // Brings any count into 0 to 3, negative ones included: -1 becomes 3 and 5 becomes 1.
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0 || !usable(image)) return image;
    const int w = image.width, h = image.height;
    RGBImage out;
    // One or three turns swap the sides; a half turn keeps them.
    out.width = quarterTurns == 2 ? w : h;
    out.height = quarterTurns == 2 ? h : w;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = 0, ny = 0;
            // For a picture 3 wide and 2 high, one turn sends the top-left pixel to (1, 0), the
            // top right of the 2 × 3 result. Three turns send it to (0, 2), the bottom left.
            if (quarterTurns == 1) {
                nx = h - 1 - y;
                ny = x;
            } else if (quarterTurns == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            const std::size_t from = (static_cast<std::size_t>(y) * w + x) * 3;
            const std::size_t to = (static_cast<std::size_t>(ny) * out.width + nx) * 3;
            std::copy_n(&image.pixels[from], 3, &out.pixels[to]);
        }
    }
    return out;
}

// Bit 8 × row + column is set when a cell is brighter than its right neighbour. An unusable
// picture gives 0, but so does an even one, so 0 alone does not signal failure.
std::uint64_t computeDHash64(const RGBImage& image) {
    if (!usable(image)) return 0;
    std::vector<double> grey(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* p = &image.pixels[3 * i];
        grey[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
    // Nine columns give eight neighbour pairs per row, and eight rows of them fill the 64 bits.
    const std::vector<double> small = reducePlane(grey, image.width, image.height, 9, 8);
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Cells are compared after rounding, so 120.4 and 119.6 both count as 120 and leave
            // the bit clear. The shifted 1 must be 64 bits wide because the shift reaches 63.
            if (toByte(small[r * 9 + c]) > toByte(small[r * 9 + c + 1])) hash |= std::uint64_t{1} << (8 * r + c);
        }
    }
    return hash;
}

// Each channel is reduced to 64 cells, rounded to bytes and averaged on a scale of 0 to 1; a
// channel that is 51 everywhere gives 0.2. An unusable picture gives a default MeanRGB.
MeanRGB computeMeanRGB(const RGBImage& image) {
    if (!usable(image)) return {};
    double sums[3] = {0, 0, 0};
    std::vector<double> plane(static_cast<std::size_t>(image.width) * image.height);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = image.pixels[3 * i + c];
        for (const double v : reducePlane(plane, image.width, image.height, 8, 8)) sums[c] += toByte(v) / 255.0;
    }
    return MeanRGB{sums[0] / 64, sums[1] / 64, sums[2] / 64};
}

namespace {

// The picture the checked descriptor holds, upright, its thumbnail at most
// `side` pixels on the longer side; the extension picks the decoder.
std::optional<DecodedPhoto> decodeDescriptor(int fd, const std::string& extension, int side, const std::stop_token& stop) {
    // No data, no picture (libvips takes an empty descriptor for a pipe).
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    const MediaDecoders::Table* decoders = MediaDecoders::decoders();
    if (decoders == nullptr) return std::nullopt;
    // The descriptor was opened without blocking (for a FIFO swapped in);
    // the decoders read it in blocking mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The match is on the lower-cased extension, not on the content. Anything that is neither bmp
    // nor a raw extension, including no extension at all, goes to the vips decoder.
    const PhotoDecoder decoder = extension == "bmp"              ? PhotoDecoder::bmp
                                 : isRawExtension(extension) ? PhotoDecoder::rawPreview
                                                             : PhotoDecoder::vips;
    std::optional<DecodedPhoto> photo = decoders->decodePhoto(fd, st.st_size, decoder, side, stop);
    // The decoder's buffer is checked before any pixel loop touches it, and a picture finished
    // after a stop request is discarded.
    if (!photo || !usable(photo->thumbnail) || stop.stop_requested()) return std::nullopt;
    // Resetting quarterTurns to 0 records that the turn has been applied, so a later reader does
    // not apply it again. Only the thumbnail is turned here; the photo's width and height stay as
    // the decoder gave them.
    if (photo->quarterTurns != 0) photo->thumbnail = rotatedClockwise(photo->thumbnail, std::exchange(photo->quarterTurns, 0));
    return photo;
}

} // namespace

// The caller keeps ownership of the descriptor, which is left open but switched to blocking mode.
// The name serves only to pick the decoder.
std::optional<RGBImage> photoThumbnail(int fd, std::string_view name, int maxSide, std::stop_token stop) {
    if (fd < 0 || maxSide <= 0) return std::nullopt;
    auto photo = decodeDescriptor(fd, normalizedExtension(name), maxSide, stop);
    if (!photo) return std::nullopt;
    return std::move(photo->thumbnail);
}

std::optional<PhotoPerceptualFingerprint> fingerprintPhoto(const std::string& path, bool /*useVisionFeaturePrint*/,
                                                           const Probe& isDatalessOrNonRegularProbe, std::stop_token stop) {
    const auto fd = DuplicateEngine::openLocalRegularNonDatalessFD(StandardPath::standardize(path), isDatalessOrNonRegularProbe);
    if (!fd) return std::nullopt;
    FDCloser closer{*fd};
    struct stat status {};
    // Status is read from the open descriptor, not from the path, so the stamp belongs to the very
    // file that is decoded even if the path is replaced meanwhile. It is taken before decoding, so
    // it describes the file as it was before the read.
    if (::fstat(*fd, &status) != 0) return std::nullopt;
    const auto photo = decodeDescriptor(*fd, normalizedExtension(path), thumbnailSize, stop);
    if (!photo) return std::nullopt;
    // No image-embedding service exists here: the print stays empty and the
    // hash and colour rules decide.
    PhotoPerceptualFingerprint fingerprint = fingerprintOf(*photo);
    fingerprint.stamp = FileStamp::of(status);
    return fingerprint;
}

std::optional<std::string> computeSHA256(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                         std::stop_token stop) {
    return DuplicateEngine::sha256HexOfFile(StandardPath::standardize(path), isDatalessOrNonRegularProbe, std::move(stop));
}

int hammingDistance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

// Three differing bits give 1 - 3/64, about 0.953; all 64 differing give 0.
double dHashSimilarity(std::uint64_t a, std::uint64_t b) { return 1.0 - hammingDistance(a, b) / 64.0; }

bool areVideoDurationsCompatible(double d1, double d2) {
    // The tolerance is 5% of the longer duration but at least 2 seconds. Durations 10 and 12 are
    // compatible, while 100 and 106 differ by more than the 5.3 allowed.
    if (d1 > 0 && d2 > 0) return std::abs(d1 - d2) <= std::max(0.05 * std::max(d1, d2), 2.0);
    // With a duration that is zero, negative or NaN, only equal values are compatible, so two
    // zeros match and NaN matches nothing.
    return d1 == d2;
}

double photoSimilarity(const PhotoPerceptualFingerprint& a, const PhotoPerceptualFingerprint& b, double threshold,
                       bool useVisionFeaturePrint) {
    // The largest gap of the three channels, so a strong shift in one colour is not averaged away
    // by the other two.
    const double g = std::max({std::abs(a.meanRed - b.meanRed), std::abs(a.meanGreen - b.meanGreen),
                               std::abs(a.meanBlue - b.meanBlue)});
    // Two zero hashes would count as identical structure, though an even red and an even blue
    // picture both hash to 0. Colour decides instead: with a gap of 1 the score is 0.
    if (a.dHash == 0 && b.dHash == 0 && g > 0.2) return std::max(0.0, 1.0 - g);
    const double h = dHashSimilarity(a.dHash, b.dHash);
    if (useVisionFeaturePrint && a.featurePrint && b.featurePrint) {
        const auto& x = a.featurePrint->elements;
        const auto& y = b.featurePrint->elements;
        // Prints of different or zero length cannot be compared, so the hash and colour rules
        // below take over, as they do when the distance is not finite.
        if (x.size() == y.size() && !x.empty()) {
            float squares = 0;
            for (std::size_t i = 0; i < x.size(); ++i) squares += (x[i] - y[i]) * (x[i] - y[i]);
            const float distance = std::sqrt(squares);
            if (std::isfinite(distance)) {
                const double v = std::clamp(1.0 - distance / featureDistanceScale, 0.0, 1.0);
                // When hash, print and colour all agree, the higher score wins: h 0.97 and v 0.85
                // with a gap of 0.1 give 0.97.
                if (h >= 0.95 && v >= 0.8 && g <= 0.25) return std::max(h, v);
                // The only use of the threshold: a large colour gap together with a print below it
                // takes the lower of the two scores.
                if (g > 0.35 && v < threshold) return std::min(h, v);
                return v;
            }
        }
    }
    if (g <= 0.25) return h;
    // Beyond a gap of 0.25 the colour caps the hash score: h 0.95 with a gap of 0.4 gives 0.6.
    return std::min(h, std::max(0.0, 1.0 - g));
}

double videoSimilarity(const VideoPerceptualFingerprint& a, const VideoPerceptualFingerprint& b) {
    if (!areVideoDurationsCompatible(a.durationSeconds, b.durationSeconds)) return 0;
    // Shape is compared only when all four sides are known. The ratio matters only across
    // orientations, with square counting as wide: 1000 × 1000 and 950 × 1000 differ by 0.05 and
    // pass, while 1920 × 1080 against 1080 × 1920 scores 0.
    if (a.pixelWidth >= 1 && a.pixelHeight >= 1 && b.pixelWidth >= 1 && b.pixelHeight >= 1) {
        const bool aWide = a.pixelWidth >= a.pixelHeight;
        const bool bWide = b.pixelWidth >= b.pixelHeight;
        if (aWide != bWide) {
            const double ra = static_cast<double>(a.pixelWidth) / static_cast<double>(a.pixelHeight);
            const double rb = static_cast<double>(b.pixelWidth) / static_cast<double>(b.pixelHeight);
            if (std::abs(ra - rb) > 0.15) return 0;
        }
    }
    // Frames are paired by position, so both lists must follow the same sampling order. Surplus
    // frames of the longer list are ignored, and no frames on either side means no match.
    const std::size_t n = std::min(a.frameHashes.size(), b.frameHashes.size());
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += dHashSimilarity(a.frameHashes[i], b.frameHashes[i]);
    return sum / static_cast<double>(n);
}

} // namespace duvi::MediaSimilarityEngine
