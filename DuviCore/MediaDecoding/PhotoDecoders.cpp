// The photo decoders of the media decoder module. A picture is decoded from
// the checked descriptor the engine opened: libvips makes an oriented
// thumbnail, shrinking on load where the format allows; BMP (which libvips
// reads only through a loader kept blocked here) goes through stb_image, and
// raw camera files give their embedded preview through LibRaw. The picture is
// flattened onto black as 8-bit sRGB.
//
// Files are hostile until shown otherwise: what a header claims is checked
// against the file's size and a pixel cap before any pixel memory is taken,
// and a stopped token ends a running decode: the decoders' reads end, and
// libvips' kill flag is set.
#include "MediaDecoding/PhotoDecoders.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <stb/stb_image.h>

namespace duvi::MediaDecoders {

using MediaSimilarityEngine::RGBImage;

namespace {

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
    photo.thumbnail = std::move(*rgb);
    photo.width = raw->imgdata.sizes.width;
    photo.height = raw->imgdata.sizes.height;
    photo.quarterTurns = quarterTurns;
    return photo;
}

} // namespace

std::optional<DecodedPhoto> decodePhoto(int fd, std::int64_t size, PhotoDecoder decoder, int side, const std::stop_token& stop) {
    switch (decoder) {
    case PhotoDecoder::vips: return decodeWithVips(fd, size, stop, side);
    case PhotoDecoder::bmp: return decodeBMP(fd, size, stop, side);
    case PhotoDecoder::rawPreview: return decodeRawPreview(fd, size, stop, side);
    }
    return std::nullopt;
}

} // namespace duvi::MediaDecoders
