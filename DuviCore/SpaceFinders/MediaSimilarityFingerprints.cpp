// Photo fingerprints and the similarity measures of the similar-media finder.
//
// A photo is opened with the duplicate finder's checked open (a regular file,
// no link followed, no cloud placeholder) and decoded from that descriptor:
// libvips makes an oriented thumbnail of at most 256 pixels, shrinking on
// load where the format allows; BMP (which libvips reads only through a
// loader kept blocked here) goes through stb_image, and raw camera files give
// their embedded preview through LibRaw. The picture is flattened onto black
// as 8-bit sRGB; the difference hash comes from a 9 × 8 grey reduction and
// the mean colour from an 8 × 8 one.
#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Platform/StandardPath.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "SpaceFinders/MediaSimilarityEngine.h"
#include "SpaceFinders/MediaSimilarityEngineSupport.h"

#include <stb/stb_image.h>

namespace duvi::MediaSimilarityEngine {

namespace {

constexpr int thumbnailSize = 256;
constexpr double featureDistanceScale = 1.4;
// The largest BMP decoded (its pixels take four bytes each while decoding).
constexpr std::int64_t largestBMPPixels = std::int64_t{1} << 27;
// The most bytes of whole-file reads (BMP, raw) held at once by all callers.
constexpr std::int64_t wholeFileBudgetBytes = std::int64_t{1} << 30;

// The bytes of whole files in memory at once, shared by every fingerprinting
// thread. A file larger than the whole budget waits until it is alone.
class ByteBudget {
public:
    explicit ByteBudget(std::int64_t capacity) : capacity_(capacity) {}
    void acquire(std::int64_t bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + bytes <= capacity_; });
        inUse_ += bytes;
    }
    void release(std::int64_t bytes) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            inUse_ -= bytes;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t capacity_, inUse_ = 0;
};

ByteBudget& wholeFileBudget() {
    static ByteBudget budget(wholeFileBudgetBytes);
    return budget;
}

struct FDCloser {
    int fd;
    ~FDCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// The file behind the descriptor, read whole under the byte budget.
class WholeFile {
public:
    explicit WholeFile(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
        reserved_ = st.st_size;
        wholeFileBudget().acquire(reserved_);
        try {
            bytes_.resize(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            bytes_.clear();
            return;
        }
        std::size_t done = 0;
        while (done < bytes_.size()) {
            const ssize_t n = ::read(fd, bytes_.data() + done, bytes_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes_.resize(done);
    }
    ~WholeFile() {
        std::vector<unsigned char>().swap(bytes_);
        if (reserved_ > 0) wholeFileBudget().release(reserved_);
    }
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::int64_t reserved_ = 0;
};

// MARK: libvips

// libvips is started once, with the loaders it marks untrusted (ImageMagick,
// and the like) blocked and its operation cache off: every picture is read
// once, and the fingerprinting pool supplies the parallelism.
bool vipsReady() {
    static const bool ready = [] {
        if (VIPS_INIT("duvi") != 0) return false;
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_concurrency_set(1);
        return true;
    }();
    return ready;
}

// Unreferences the libvips objects it holds when it goes.
class VipsRefs {
public:
    ~VipsRefs() {
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) g_object_unref(*it);
    }
    template <class T>
    T* hold(T* object) {
        if (object != nullptr) objects_.push_back(G_OBJECT(object));
        return object;
    }

private:
    std::vector<GObject*> objects_;
};

// 8-bit sRGB, three bands, alpha flattened onto black.
std::optional<RGBImage> toRGBImage(VipsImage* in) {
    VipsRefs refs;
    VipsImage* image = in;
    VipsImage* out = nullptr;
    if (vips_image_hasalpha(image)) {
        if (vips_flatten(image, &out, nullptr) != 0) return std::nullopt;
        image = refs.hold(out);
    }
    if (vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr) == 0) {
        image = refs.hold(out);
    } else {
        vips_error_clear();
    }
    if (vips_cast_uchar(image, &out, nullptr) != 0) return std::nullopt;
    image = refs.hold(out);
    const int bands = vips_image_get_bands(image);
    if (bands == 1) {
        VipsImage* copies[3] = {image, image, image};
        if (vips_bandjoin(copies, &out, 3, nullptr) != 0) return std::nullopt;
        image = refs.hold(out);
    } else if (bands != 3) {
        if (bands < 3 || vips_extract_band(image, &out, 0, "n", 3, nullptr) != 0) return std::nullopt;
        image = refs.hold(out);
    }
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    if (memory == nullptr) return std::nullopt;
    RGBImage rgb;
    rgb.width = vips_image_get_width(image);
    rgb.height = vips_image_get_height(image);
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    rgb.pixels.assign(bytes, bytes + size);
    g_free(memory);
    if (rgb.width <= 0 || rgb.height <= 0 || rgb.pixels.size() != static_cast<std::size_t>(rgb.width) * rgb.height * 3)
        return std::nullopt;
    return rgb;
}

struct DecodedPhoto {
    RGBImage thumbnail;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

std::optional<DecodedPhoto> decodeWithVips(int fd) {
    if (!vipsReady()) return std::nullopt;
    VipsRefs refs;
    VipsSource* source = refs.hold(vips_source_new_from_descriptor(fd));
    if (source == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    DecodedPhoto photo;
    VipsImage* header = refs.hold(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (header == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    photo.width = vips_image_get_width(header);
    photo.height = vips_image_get_height(header);
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail_source(source, &thumbnail, thumbnailSize, "height", thumbnailSize, "size", VIPS_SIZE_DOWN,
                              nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    refs.hold(thumbnail);
    auto rgb = toRGBImage(thumbnail);
    if (!rgb) {
        vips_error_clear();
        return std::nullopt;
    }
    photo.thumbnail = std::move(*rgb);
    return photo;
}

// MARK: BMP and raw previews

std::optional<DecodedPhoto> decodeBMP(int fd) {
    const WholeFile file(fd);
    if (file.bytes().empty() || file.bytes().size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int width = 0, height = 0, components = 0;
    // A header may claim far more pixels than its file could hold (RLE):
    // such a picture is refused before any pixel memory is taken.
    if (stbi_info_from_memory(file.bytes().data(), static_cast<int>(file.bytes().size()), &width, &height, &components) != 1 ||
        static_cast<std::int64_t>(width) * height > largestBMPPixels)
        return std::nullopt;
    stbi_uc* data = stbi_load_from_memory(file.bytes().data(), static_cast<int>(file.bytes().size()), &width, &height,
                                          &components, 4);
    if (data == nullptr) return std::nullopt;
    DecodedPhoto photo;
    photo.width = width;
    photo.height = height;
    RGBImage& rgb = photo.thumbnail;
    rgb.width = width;
    rgb.height = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    rgb.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned alpha = data[4 * i + 3];
        for (int c = 0; c < 3; ++c) rgb.pixels[3 * i + c] = static_cast<std::uint8_t>((data[4 * i + c] * alpha + 127) / 255);
    }
    stbi_image_free(data);
    return photo;
}

std::optional<DecodedPhoto> decodeRawPreview(int fd) {
    const WholeFile file(fd);
    if (file.bytes().empty()) return std::nullopt;
    libraw_data_t* raw = libraw_init(0);
    if (raw == nullptr) return std::nullopt;
    struct Closer {
        libraw_data_t* raw;
        libraw_processed_image_t* image = nullptr;
        ~Closer() {
            if (image != nullptr) libraw_dcraw_clear_mem(image);
            libraw_close(raw);
        }
    } closer{raw};
    if (libraw_open_buffer(raw, const_cast<unsigned char*>(file.bytes().data()), file.bytes().size()) != LIBRAW_SUCCESS ||
        libraw_unpack_thumb(raw) != LIBRAW_SUCCESS)
        return std::nullopt;
    int error = 0;
    closer.image = libraw_dcraw_make_mem_thumb(raw, &error);
    if (closer.image == nullptr) return std::nullopt;
    const libraw_processed_image_t& preview = *closer.image;
    std::optional<RGBImage> rgb;
    if (preview.type == LIBRAW_IMAGE_JPEG) {
        if (!vipsReady()) return std::nullopt;
        VipsRefs refs;
        VipsImage* thumbnail = nullptr;
        if (vips_thumbnail_buffer(const_cast<unsigned char*>(preview.data), preview.data_size, &thumbnail, thumbnailSize,
                                  "height", thumbnailSize, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        refs.hold(thumbnail);
        rgb = toRGBImage(thumbnail);
    } else if (preview.type == LIBRAW_IMAGE_BITMAP && preview.colors == 3 && preview.bits == 8 &&
               preview.data_size >= static_cast<unsigned>(preview.width) * preview.height * 3) {
        rgb = RGBImage{preview.width, preview.height,
                       std::vector<std::uint8_t>(preview.data, preview.data + std::size_t{preview.width} * preview.height * 3)};
    }
    if (!rgb) {
        vips_error_clear();
        return std::nullopt;
    }
    // LibRaw's flip: 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise.
    const int flip = raw->sizes.flip;
    const int quarterTurns = flip == 3 ? 2 : flip == 5 ? 3 : flip == 6 ? 1 : 0;
    DecodedPhoto photo;
    photo.thumbnail = rotatedClockwise(*rgb, quarterTurns);
    photo.width = raw->sizes.width;
    photo.height = raw->sizes.height;
    return photo;
}

// MARK: Reductions

// One axis of a reduction with a linear (triangle) kernel whose support
// grows with the reduction factor: the weights of each output sample.
struct AxisWeights {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

AxisWeights linearWeights(int from, int to) {
    AxisWeights axis;
    const double scale = static_cast<double>(from) / to;
    const double radius = std::max(1.0, scale);
    for (int x = 0; x < to; ++x) {
        const double centre = (x + 0.5) * scale - 0.5;
        const int lo = static_cast<int>(std::floor(centre - radius)) + 1;
        const int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
        std::vector<double> w;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double v = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
            w.push_back(v);
            sum += v;
        }
        for (double& v : w) v = sum > 0 ? v / sum : 0;
        axis.first.push_back(lo);
        axis.weights.push_back(std::move(w));
    }
    return axis;
}

// A plane of doubles reduced to to-width × to-height, edges repeated.
std::vector<double> reducePlane(const std::vector<double>& plane, int width, int height, int toWidth, int toHeight) {
    const AxisWeights horizontal = linearWeights(width, toWidth);
    const AxisWeights vertical = linearWeights(height, toHeight);
    std::vector<double> rows(static_cast<std::size_t>(toWidth) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < toWidth; ++x) {
            double v = 0;
            const auto& w = horizontal.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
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

std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

bool usable(const RGBImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
}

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

bool isRawExtension(const std::string& extension) {
    const auto& raw = rawPhotoExtensions();
    return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

} // namespace

RGBImage rotatedClockwise(const RGBImage& image, int quarterTurns) {
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0 || !usable(image)) return image;
    const int w = image.width, h = image.height;
    RGBImage out;
    out.width = quarterTurns == 2 ? w : h;
    out.height = quarterTurns == 2 ? h : w;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = 0, ny = 0;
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

std::uint64_t computeDHash64(const RGBImage& image) {
    if (!usable(image)) return 0;
    std::vector<double> grey(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* p = &image.pixels[3 * i];
        grey[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
    const std::vector<double> small = reducePlane(grey, image.width, image.height, 9, 8);
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (toByte(small[r * 9 + c]) > toByte(small[r * 9 + c + 1])) hash |= std::uint64_t{1} << (8 * r + c);
        }
    }
    return hash;
}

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

std::optional<PhotoPerceptualFingerprint> fingerprintPhoto(const std::string& path, bool /*useVisionFeaturePrint*/,
                                                           const Probe& isDatalessOrNonRegularProbe) {
    const auto fd = DuplicateEngine::openLocalRegularNonDatalessFD(StandardPath::standardize(path), isDatalessOrNonRegularProbe);
    if (!fd) return std::nullopt;
    FDCloser closer{*fd};
    // No data, no picture (libvips takes an empty descriptor for a pipe).
    struct stat st;
    if (::fstat(*fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
    // The descriptor was opened without blocking (for a FIFO swapped in);
    // the decoders read it in blocking mode.
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    const std::string extension = normalizedExtension(path);
    std::optional<DecodedPhoto> photo;
    if (extension == "bmp") photo = decodeBMP(*fd);
    else if (isRawExtension(extension)) photo = decodeRawPreview(*fd);
    else photo = decodeWithVips(*fd);
    if (!photo || !usable(photo->thumbnail)) return std::nullopt;
    // No image-embedding service exists here: the print stays empty and the
    // hash and colour rules decide.
    return fingerprintOf(*photo);
}

std::optional<std::string> computeSHA256(const std::string& path, const Probe& isDatalessOrNonRegularProbe,
                                         std::stop_token stop) {
    return DuplicateEngine::sha256HexOfFile(StandardPath::standardize(path), isDatalessOrNonRegularProbe, std::move(stop));
}

int hammingDistance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

double dHashSimilarity(std::uint64_t a, std::uint64_t b) { return 1.0 - hammingDistance(a, b) / 64.0; }

bool areVideoDurationsCompatible(double d1, double d2) {
    if (d1 > 0 && d2 > 0) return std::abs(d1 - d2) <= std::max(0.05 * std::max(d1, d2), 2.0);
    return d1 == d2;
}

double photoSimilarity(const PhotoPerceptualFingerprint& a, const PhotoPerceptualFingerprint& b, double threshold,
                       bool useVisionFeaturePrint) {
    const double g = std::max({std::abs(a.meanRed - b.meanRed), std::abs(a.meanGreen - b.meanGreen),
                               std::abs(a.meanBlue - b.meanBlue)});
    if (a.dHash == 0 && b.dHash == 0 && g > 0.2) return std::max(0.0, 1.0 - g);
    const double h = dHashSimilarity(a.dHash, b.dHash);
    if (useVisionFeaturePrint && a.featurePrint && b.featurePrint) {
        const auto& x = a.featurePrint->elements;
        const auto& y = b.featurePrint->elements;
        if (x.size() == y.size() && !x.empty()) {
            float squares = 0;
            for (std::size_t i = 0; i < x.size(); ++i) squares += (x[i] - y[i]) * (x[i] - y[i]);
            const float distance = std::sqrt(squares);
            if (std::isfinite(distance)) {
                const double v = std::clamp(1.0 - distance / featureDistanceScale, 0.0, 1.0);
                if (h >= 0.95 && v >= 0.8 && g <= 0.25) return std::max(h, v);
                if (g > 0.35 && v < threshold) return std::min(h, v);
                return v;
            }
        }
    }
    if (g <= 0.25) return h;
    return std::min(h, std::max(0.0, 1.0 - g));
}

double videoSimilarity(const VideoPerceptualFingerprint& a, const VideoPerceptualFingerprint& b) {
    if (!areVideoDurationsCompatible(a.durationSeconds, b.durationSeconds)) return 0;
    if (a.pixelWidth >= 1 && a.pixelHeight >= 1 && b.pixelWidth >= 1 && b.pixelHeight >= 1) {
        const bool aWide = a.pixelWidth >= a.pixelHeight;
        const bool bWide = b.pixelWidth >= b.pixelHeight;
        if (aWide != bWide) {
            const double ra = static_cast<double>(a.pixelWidth) / static_cast<double>(a.pixelHeight);
            const double rb = static_cast<double>(b.pixelWidth) / static_cast<double>(b.pixelHeight);
            if (std::abs(ra - rb) > 0.15) return 0;
        }
    }
    const std::size_t n = std::min(a.frameHashes.size(), b.frameHashes.size());
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += dHashSimilarity(a.frameHashes[i], b.frameHashes[i]);
    return sum / static_cast<double>(n);
}

} // namespace duvi::MediaSimilarityEngine
