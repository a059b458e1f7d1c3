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
//
// Files are hostile until shown otherwise: what a header claims is checked
// against the file's size and a pixel cap before any pixel memory is taken,
// only the thumbnail is ever hashed, and a stopped token ends a running
// decode: the decoders' reads end, and libvips' kill flag is set.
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
#include <cstdio>
#include <cstring>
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

// Pixel caps, checked on what a header claims before anything is decoded. A
// picture read row by row (PNG, TIFF, WebP) holds a few rows at a time; one
// decoded whole into memory (BMP, GIF, interlaced PNG, progressive JPEG, a
// raw file's bitmap preview) holds about four bytes a pixel.
constexpr std::int64_t largestStreamedPixels = std::int64_t{1} << 28; // 268 Mpx, beyond any camera
constexpr std::int64_t largestHeldPixels = std::int64_t{1} << 25;     // 33.5 Mpx, 128 MiB held
// A baseline JPEG decodes at an eighth of each side when it is shrunk.
constexpr std::int64_t jpegShrinkOnLoad = 64;
// The bytes of pictures held whole at once by all fingerprinting threads; a
// picture larger than that waits until it is alone.
constexpr std::int64_t heldPictureBudgetBytes = std::int64_t{1} << 27;
// Bounds on the pixels one byte of a file can unpack to: a GIF's LZW code
// stands for at most 4096 pixels (so under 2731 a byte, as the long codes
// take 12 bits), and a byte of a PNG's deflate stream for at most 1032
// bytes, each at least one pixel of a bit. A picture claiming more than its
// file could unpack to is refused.
constexpr std::int64_t gifPixelsPerByte = 4096;
constexpr std::int64_t pngPixelsPerByte = 1032 * 8;
// The largest embedded preview of a raw file that is read into memory.
constexpr std::int64_t largestRawPreviewBytes = std::int64_t{64} << 20;

std::int64_t heldBytes(std::int64_t pixels) { return 4 * pixels; }

// The bytes of pictures held whole, shared by every fingerprinting thread.
class ByteBudget {
public:
    explicit ByteBudget(std::int64_t capacity) : capacity_(capacity) {}
    // False when the token stopped while waiting.
    bool acquire(std::int64_t bytes, const std::stop_token& stop) {
        if (bytes == 0) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return inUse_ == 0 || inUse_ + bytes <= capacity_; })) return false;
        inUse_ += bytes;
        return true;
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
    std::condition_variable_any changed_;
    std::int64_t capacity_, inUse_ = 0;
};

ByteBudget& heldPictureBudget() {
    static ByteBudget budget(heldPictureBudgetBytes);
    return budget;
}

// A share of the held-picture budget while alive; false when the token
// stopped before it was granted.
class HeldPicture {
public:
    HeldPicture(std::int64_t pixels, const std::stop_token& stop)
        : bytes_(heldPictureBudget().acquire(heldBytes(pixels), stop) ? heldBytes(pixels) : -1) {}
    ~HeldPicture() {
        if (bytes_ >= 0) heldPictureBudget().release(bytes_);
    }
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;
    explicit operator bool() const { return bytes_ >= 0; }

private:
    std::int64_t bytes_;
};

struct FDCloser {
    int fd;
    ~FDCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Up to `count` bytes at `offset`; fewer only at the end of the file or on
// an error.
std::size_t readAt(int fd, std::int64_t offset, void* into, std::size_t count) {
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Reads the checked descriptor at any offset through a window of 64 KiB, so
// the decoders' many small reads cost few system calls. Nothing is read past
// the size the descriptor had when it was checked, and a stopped token reads
// as the end of the file.
class WindowedReader {
public:
    WindowedReader(int fd, std::int64_t size, std::stop_token stop) : fd_(fd), size_(size), stop_(std::move(stop)) {}

    std::int64_t size() const { return size_; }
    bool stopped() const { return stop_.stop_requested(); }

    std::size_t read(std::int64_t offset, void* into, std::size_t count) {
        auto* out = static_cast<unsigned char*>(into);
        std::size_t done = 0;
        while (done < count && offset < size_ && !stopped()) {
            if (offset >= windowStart_ && offset < windowStart_ + static_cast<std::int64_t>(windowLength_)) {
                const std::size_t from = static_cast<std::size_t>(offset - windowStart_);
                const std::size_t n = std::min(count - done, windowLength_ - from);
                std::memcpy(out + done, window_.data() + from, n);
                done += n;
                offset += static_cast<std::int64_t>(n);
            } else if (count - done >= windowBytes) {
                const std::size_t n = readWithin(offset, out + done, count - done);
                if (n == 0) break;
                done += n;
                offset += static_cast<std::int64_t>(n);
            } else {
                window_.resize(windowBytes);
                windowStart_ = offset;
                windowLength_ = readWithin(offset, window_.data(), windowBytes);
                if (windowLength_ == 0) break;
            }
        }
        return done;
    }

private:
    static constexpr std::size_t windowBytes = 64 * 1024;

    std::size_t readWithin(std::int64_t offset, unsigned char* into, std::size_t count) const {
        return readAt(fd_, offset, into, static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - offset)));
    }

    int fd_;
    std::int64_t size_;
    std::stop_token stop_;
    std::vector<unsigned char> window_;
    std::int64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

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

// 8-bit sRGB, three bands, alpha flattened onto black. The pixels are
// computed here: a stopped token sets libvips' kill flag, which ends the
// computation at its next region.
std::optional<RGBImage> toRGBImage(VipsImage* in, const std::stop_token& stop) {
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
    void* memory = nullptr;
    {
        const std::stop_callback kill(stop, [image] { vips_image_set_kill(image, TRUE); });
        memory = vips_image_write_to_memory(image, &size);
    }
    if (memory == nullptr) return std::nullopt;
    RGBImage rgb;
    rgb.width = vips_image_get_width(image);
    rgb.height = vips_image_get_height(image);
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    rgb.pixels.assign(bytes, bytes + size);
    g_free(memory);
    if (stop.stop_requested() || rgb.width <= 0 || rgb.height <= 0 ||
        rgb.pixels.size() != static_cast<std::size_t>(rgb.width) * rgb.height * 3)
        return std::nullopt;
    return rgb;
}

struct DecodedPhoto {
    RGBImage thumbnail;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// How a picture of this header decodes. `heldPixels`: all of them for the
// loaders that decode into memory (GIF, interlaced PNG and progressive JPEG),
// which get the held cap, and none for the others, which get the streamed cap
// (a baseline JPEG after its shrink on load). `readsWholeFile`: the loader
// takes the whole file before decoding (GIF, WebP), so it is given the file
// mapped rather than read. `loadOptions`: a PNG (whose chunks were found
// whole) stops at its first damaged row instead of warning on every row
// after it, as it would once a stop fails its reads.
struct DecodePlan {
    std::int64_t heldPixels = 0;
    bool readsWholeFile = false;
    const char* loadOptions = "";
};
// Nothing when the picture is over its cap or claims more pixels than its
// `fileBytes` could hold.
std::optional<DecodePlan> decodePlanOf(VipsImage* header, std::int64_t fileBytes) {
    const std::int64_t pixels = std::int64_t{vips_image_get_width(header)} * vips_image_get_height(header);
    const char* loader = nullptr;
    if (vips_image_get_typeof(header, VIPS_META_LOADER) == 0 || vips_image_get_string(header, VIPS_META_LOADER, &loader) != 0)
        loader = "";
    int interlaced = 0;
    if (vips_image_get_typeof(header, "interlaced") != 0 && vips_image_get_int(header, "interlaced", &interlaced) != 0)
        interlaced = 0;
    const std::string_view name(loader);
    if ((name.starts_with("gifload") && pixels / gifPixelsPerByte > fileBytes) ||
        (name.starts_with("pngload") && pixels / pngPixelsPerByte > fileBytes))
        return std::nullopt;
    DecodePlan plan;
    plan.readsWholeFile = name.starts_with("gifload") || name.starts_with("webpload");
    if (name.starts_with("pngload")) plan.loadOptions = "fail_on=truncated";
    if (interlaced != 0 || name.starts_with("gifload")) {
        if (pixels > largestHeldPixels) return std::nullopt;
        plan.heldPixels = pixels;
    } else if (pixels > largestStreamedPixels * (name.starts_with("jpegload") ? jpegShrinkOnLoad : 1)) {
        return std::nullopt;
    }
    return plan;
}

// The oriented thumbnail of the picture the source holds (its stored size
// as the header states it), after the header passed the pixel caps.
// `stoppable`, when given, holds the same bytes and its reads fail once the
// token stops: the loaders that decode as they read use it, so a stop ends
// them within one read rather than at the next finished region.
std::optional<DecodedPhoto> thumbnailFromSource(VipsSource* source, std::int64_t sourceBytes, VipsSource* stoppable,
                                                bool autorotate, const std::stop_token& stop, int side) {
    if (!vipsReady() || source == nullptr) return std::nullopt;
    VipsRefs refs;
    VipsImage* header = refs.hold(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (header == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    const auto plan = decodePlanOf(header, sourceBytes);
    if (!plan) return std::nullopt;
    const HeldPicture held(plan->heldPixels, stop);
    if (!held || stop.stop_requested()) return std::nullopt;
    if (stoppable != nullptr && !plan->readsWholeFile) source = stoppable;
    DecodedPhoto photo;
    photo.width = vips_image_get_width(header);
    photo.height = vips_image_get_height(header);
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail_source(source, &thumbnail, side, "height", side, "size", VIPS_SIZE_DOWN,
                              "no_rotate", autorotate ? FALSE : TRUE, "option_string", plan->loadOptions, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    refs.hold(thumbnail);
    auto rgb = toRGBImage(thumbnail, stop);
    if (!rgb) {
        vips_error_clear();
        return std::nullopt;
    }
    photo.thumbnail = std::move(*rgb);
    return photo;
}

// The thumbnail of pixels decoded elsewhere (8-bit, interleaved, `bands`
// of 3 or 4 with alpha last).
std::optional<RGBImage> thumbnailOfPixels(const unsigned char* pixels, int width, int height, int bands,
                                          const std::stop_token& stop, int side) {
    if (!vipsReady()) return std::nullopt;
    VipsRefs refs;
    VipsImage* wrapped = refs.hold(vips_image_new_from_memory(pixels, static_cast<std::size_t>(width) * height * bands,
                                                              width, height, bands, VIPS_FORMAT_UCHAR));
    VipsImage* image = nullptr;
    VipsImage* thumbnail = nullptr;
    if (wrapped == nullptr || vips_copy(wrapped, &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0 ||
        vips_thumbnail_image(refs.hold(image), &thumbnail, side, "height", side, "size",
                             VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    refs.hold(thumbnail);
    auto rgb = toRGBImage(thumbnail, stop);
    if (!rgb) vips_error_clear();
    return rgb;
}

// Whether every chunk of a PNG file ends inside the file. libpng takes the
// memory a chunk claims before it reads the chunk, so a few hundred bytes
// claiming a text chunk of a gigabyte are refused here. Only the chunk heads
// are read. A file that ends at a chunk boundary before its end chunk is left
// to the decoder.
bool pngChunksFitFile(int fd, std::int64_t size, const std::stop_token& stop) {
    std::int64_t at = 8;
    for (std::uint64_t chunks = 1;; ++chunks) {
        unsigned char head[8];
        const std::size_t got = at < size ? readAt(fd, at, head, sizeof head) : 0;
        if (got == 0 && at == size) return true;
        if (got != sizeof head) return false;
        const std::uint32_t length = bigEndian32(head);
        if (length > 0x7FFF'FFFFu || static_cast<std::int64_t>(length) + 12 > size - at) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        at += static_cast<std::int64_t>(length) + 12;
        if (chunks % 4096 == 0 && stop.stop_requested()) return false;
    }
}

// The checked descriptor as a libvips source whose reads fail once the
// token stops. Reads go by offset, so the descriptor's own position is left
// to the other source over it.
struct StoppableReads {
    int fd;
    std::int64_t size;
    std::stop_token stop;
    std::int64_t at = 0;

    static gint64 read(VipsSourceCustom*, void* buffer, gint64 length, gpointer user) {
        auto& r = *static_cast<StoppableReads*>(user);
        if (r.stop.stop_requested() || length < 0) return -1;
        const std::size_t n = readAt(r.fd, r.at, buffer, static_cast<std::size_t>(length));
        r.at += static_cast<std::int64_t>(n);
        return static_cast<gint64>(n);
    }
    static gint64 seek(VipsSourceCustom*, gint64 offset, int whence, gpointer user) {
        auto& r = *static_cast<StoppableReads*>(user);
        const std::int64_t base = whence == SEEK_CUR ? r.at : whence == SEEK_END ? r.size : 0;
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        r.at = base + offset;
        return r.at;
    }
};

VipsSource* stoppableSource(StoppableReads& reads) {
    VipsSourceCustom* source = vips_source_custom_new();
    if (source == nullptr) return nullptr;
    g_signal_connect(source, "read", G_CALLBACK(&StoppableReads::read), &reads);
    g_signal_connect(source, "seek", G_CALLBACK(&StoppableReads::seek), &reads);
    return VIPS_SOURCE(source);
}

std::optional<DecodedPhoto> decodeWithVips(int fd, std::int64_t size, const std::stop_token& stop, int side) {
    static constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char magic[8] = {};
    if (readAt(fd, 0, magic, sizeof magic) == sizeof magic && std::memcmp(magic, pngSignature, sizeof magic) == 0 &&
        !pngChunksFitFile(fd, size, stop))
        return std::nullopt;
    if (!vipsReady()) return std::nullopt;
    StoppableReads reads{fd, size, stop};
    VipsRefs refs;
    VipsSource* source = refs.hold(vips_source_new_from_descriptor(fd));
    VipsSource* stoppable = refs.hold(stoppableSource(reads));
    if (source == nullptr || stoppable == nullptr) vips_error_clear();
    return thumbnailFromSource(source, size, stoppable, true, stop, side);
}

// MARK: BMP

// The size of a BMP whose header stb_image can decode and whose file holds
// every row the header claims (stb_image reads missing rows as zeros); nothing
// otherwise, or when it is over the held cap.
std::optional<std::pair<int, int>> checkedBMPSize(WindowedReader& file) {
    unsigned char h[30] = {};
    if (file.read(0, h, sizeof h) != sizeof h || h[0] != 'B' || h[1] != 'M') return std::nullopt;
    const std::int64_t pixelOffset = littleEndian(h + 10, 4);
    const std::uint32_t headerSize = littleEndian(h + 14, 4);
    std::int64_t width = 0, height = 0;
    std::uint32_t bitsPerPixel = 0, compression = 0;
    if (headerSize == 12) {
        width = littleEndian(h + 18, 2);
        height = littleEndian(h + 20, 2);
        bitsPerPixel = littleEndian(h + 24, 2);
    } else if (headerSize >= 40) {
        unsigned char more[4] = {};
        if (file.read(30, more, sizeof more) != sizeof more) return std::nullopt;
        width = static_cast<std::int32_t>(littleEndian(h + 18, 4));
        height = std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(littleEndian(h + 22, 4))));
        bitsPerPixel = littleEndian(h + 28, 2);
        compression = littleEndian(more, 4);
    } else {
        return std::nullopt;
    }
    // Uncompressed rows or bit fields: the only kinds stb_image decodes.
    const bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                            bitsPerPixel == 24 || bitsPerPixel == 32;
    if (width <= 0 || height <= 0 || !knownDepth || (compression != 0 && compression != 3) ||
        width * height > largestHeldPixels)
        return std::nullopt;
    // Rows are padded to four bytes; the last row's padding may be missing.
    const std::int64_t rowBits = width * bitsPerPixel;
    const std::int64_t rowBytes = (rowBits + 31) / 32 * 4;
    const std::int64_t needed = pixelOffset + rowBytes * (height - 1) + (rowBits + 7) / 8;
    if (pixelOffset < 14 + headerSize || needed > file.size()) return std::nullopt;
    return std::pair<int, int>(static_cast<int>(width), static_cast<int>(height));
}

// stb_image reading through the windowed reader from the file's start.
struct StbStream {
    WindowedReader& file;
    std::int64_t at = 0;

    static int read(void* user, char* data, int size) {
        auto& s = *static_cast<StbStream*>(user);
        const std::size_t n = s.file.read(s.at, data, static_cast<std::size_t>(std::max(size, 0)));
        s.at += static_cast<std::int64_t>(n);
        return static_cast<int>(n);
    }
    static void skip(void* user, int n) {
        auto& s = *static_cast<StbStream*>(user);
        s.at = std::clamp<std::int64_t>(s.at + n, 0, s.file.size());
    }
    static int eof(void* user) {
        const auto& s = *static_cast<StbStream*>(user);
        return s.at >= s.file.size() || s.file.stopped() ? 1 : 0;
    }
};

std::optional<DecodedPhoto> decodeBMP(int fd, std::int64_t size, const std::stop_token& stop, int side) {
    WindowedReader file(fd, size, stop);
    const auto claimed = checkedBMPSize(file);
    if (!claimed) return std::nullopt;
    const HeldPicture held(std::int64_t{claimed->first} * claimed->second, stop);
    if (!held) return std::nullopt;
    StbStream stream{file};
    static constexpr stbi_io_callbacks callbacks{&StbStream::read, &StbStream::skip, &StbStream::eof};
    int width = 0, height = 0, components = 0;
    stbi_uc* data = stbi_load_from_callbacks(&callbacks, &stream, &width, &height, &components, 4);
    if (data == nullptr) return std::nullopt;
    std::optional<RGBImage> thumbnail;
    if (width == claimed->first && height == claimed->second && !stop.stop_requested())
        thumbnail = thumbnailOfPixels(data, width, height, 4, stop, side);
    stbi_image_free(data);
    if (!thumbnail) return std::nullopt;
    return DecodedPhoto{std::move(*thumbnail), width, height};
}

// MARK: Raw previews

// LibRaw reads the checked descriptor through this stream, so only what it
// asks for (the headers and the embedded preview) is read.
class DescriptorStream final : public LibRaw_abstract_datastream {
public:
    explicit DescriptorStream(WindowedReader& file) : file_(file) {}

    int valid() override { return 1; }
    int read(void* into, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        count = std::min<std::size_t>(count, static_cast<std::size_t>(std::max<std::int64_t>(file_.size() - at_, 0)) / size + 1);
        const std::size_t n = file_.read(at_, into, size * count);
        at_ += static_cast<std::int64_t>(n);
        return static_cast<int>(n / size);
    }
    int seek(INT64 offset, int whence) override {
        const INT64 base = whence == SEEK_CUR ? at_ : whence == SEEK_END ? file_.size() : 0;
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        at_ = std::min<INT64>(base + offset, file_.size());
        return 0;
    }
    INT64 tell() override { return at_; }
    INT64 size() override { return file_.size(); }
    int get_char() override {
        unsigned char c = 0;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    char* gets(char* line, int capacity) override {
        if (capacity <= 0) return nullptr;
        int n = 0;
        while (n + 1 < capacity) {
            const int c = get_char();
            if (c < 0) break;
            line[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (n == 0) return nullptr;
        line[n] = '\0';
        return line;
    }
    // One number in the given format, then past the next blank, as LibRaw's
    // own memory stream does.
    int scanf_one(const char* format, void* value) override {
        char text[25] = {};
        const std::size_t n = file_.read(at_, text, sizeof text - 1);
        if (n == 0) return EOF;
        const int scanned = std::sscanf(text, format, value);
        if (scanned > 0) {
            std::size_t k = 1;
            while (k < n && k < 24 && text[k] != '\0' && text[k] != ' ' && text[k] != '\t' && text[k] != '\n') ++k;
            at_ += static_cast<std::int64_t>(k);
        }
        return scanned;
    }
    int eof() override { return at_ >= file_.size() || file_.stopped() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    WindowedReader& file_;
    std::int64_t at_ = 0;
};

// The embedded preview of a raw file: a JPEG thumbnailed by libvips (with the
// header checks of every picture), or an 8-bit bitmap. The preview's claimed
// size must fit the file and the caps before LibRaw reads it.
std::optional<DecodedPhoto> decodeRawPreview(int fd, std::int64_t size, const std::stop_token& stop, int side) {
    WindowedReader file(fd, size, stop);
    DescriptorStream stream(file);
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    struct PreviewFree {
        void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
    };
    if (raw->open_datastream(&stream) != LIBRAW_SUCCESS || stop.stop_requested()) return std::nullopt;
    const libraw_thumbnail_t& claim = raw->imgdata.thumbnail;
    const std::int64_t offset = raw->get_internal_data_pointer()->internal_data.toffset;
    // The stored length of a compressed preview is known now; a bitmap's
    // follows from its size when it is unpacked.
    const std::int64_t previewPixels = std::int64_t{claim.twidth} * claim.theight;
    if (claim.tlength > largestRawPreviewBytes || previewPixels > largestHeldPixels || offset < 0 || offset > size ||
        claim.tlength > size - offset)
        return std::nullopt;
    const HeldPicture held(std::max<std::int64_t>(previewPixels, claim.tlength / 4), stop);
    if (!held || raw->unpack_thumb() != LIBRAW_SUCCESS || stop.stop_requested()) return std::nullopt;
    int error = 0;
    const std::unique_ptr<libraw_processed_image_t, PreviewFree> preview(raw->dcraw_make_mem_thumb(&error));
    if (preview == nullptr || stop.stop_requested()) return std::nullopt;
    std::optional<RGBImage> rgb;
    static constexpr unsigned char jpegStart[3] = {0xFF, 0xD8, 0xFF};
    if (preview->type == LIBRAW_IMAGE_JPEG) {
        // Only a JPEG is handed on: libvips would take any format it knows.
        if (preview->data_size < sizeof jpegStart || std::memcmp(preview->data, jpegStart, sizeof jpegStart) != 0)
            return std::nullopt;
        VipsRefs refs;
        VipsSource* source = vipsReady() ? refs.hold(vips_source_new_from_memory(preview->data, preview->data_size)) : nullptr;
        if (auto photo = thumbnailFromSource(source, static_cast<std::int64_t>(preview->data_size), nullptr, false, stop, side))
            rgb = std::move(photo->thumbnail);
    } else if (preview->type == LIBRAW_IMAGE_BITMAP && preview->colors == 3 && preview->bits == 8 && preview->width > 0 &&
               preview->height > 0 && preview->data_size >= std::size_t{preview->width} * preview->height * 3) {
        rgb = thumbnailOfPixels(preview->data, preview->width, preview->height, 3, stop, side);
    }
    if (!rgb) {
        vips_error_clear();
        return std::nullopt;
    }
    // LibRaw's flip: 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise.
    const int flip = raw->imgdata.sizes.flip;
    const int quarterTurns = flip == 3 ? 2 : flip == 5 ? 3 : flip == 6 ? 1 : 0;
    DecodedPhoto photo;
    photo.thumbnail = rotatedClockwise(*rgb, quarterTurns);
    photo.width = raw->imgdata.sizes.width;
    photo.height = raw->imgdata.sizes.height;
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

namespace {

// The picture the checked descriptor holds, its thumbnail at most `side`
// pixels on the longer side; the extension picks the decoder.
std::optional<DecodedPhoto> decodeDescriptor(int fd, const std::string& extension, int side, const std::stop_token& stop) {
    // No data, no picture (libvips takes an empty descriptor for a pipe).
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    // The descriptor was opened without blocking (for a FIFO swapped in);
    // the decoders read it in blocking mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::optional<DecodedPhoto> photo;
    if (extension == "bmp") photo = decodeBMP(fd, st.st_size, stop, side);
    else if (isRawExtension(extension)) photo = decodeRawPreview(fd, st.st_size, stop, side);
    else photo = decodeWithVips(fd, st.st_size, stop, side);
    if (!photo || !usable(photo->thumbnail) || stop.stop_requested()) return std::nullopt;
    return photo;
}

} // namespace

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
    const auto photo = decodeDescriptor(*fd, normalizedExtension(path), thumbnailSize, stop);
    if (!photo) return std::nullopt;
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
