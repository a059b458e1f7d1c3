// The video decoder of the media decoder module: duration, coded size,
// rotation and frames, read with FFmpeg from the descriptor the engine opened.
// FFmpeg never opens anything by name: the container is read through our own
// I/O context over that descriptor, only the mov/mp4, matroska/webm and avi
// demuxers are allowed, and any further file a container refers to is
// refused.
#include "MediaDecoding/VideoDecoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace duvi::MediaDecoders {

using MediaSimilarityEngine::RGBImage;

namespace {

constexpr double frameToleranceSeconds = 0.5;
constexpr int ioBufferBytes = 65536;
// Packets read for one frame before the file is taken as broken.
constexpr int packetBudget = 4096;
constexpr const char* allowedDemuxers = "mov,mp4,matroska,webm,avi";
// The largest single allocation FFmpeg may make. A container header can
// claim side data or tables of gigabytes in a file of a few kilobytes; a
// decoded 8K frame takes about 50 MB.
constexpr std::size_t largestFFmpegAllocation = std::size_t{256} << 20;

// FFmpeg's process-wide settings (this reader is its only user here): quiet,
// and the allocation cap.
void configureFFmpeg() {
    static const bool configured = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(largestFFmpegAllocation);
        return true;
    }();
    (void)configured;
}

struct IOState {
    int fd;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<IOState*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<IOState*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

int interrupted(void* opaque) { return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0; }

// A container asking for another file (a reference, a playlist entry) is refused.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Everything one file needs, released in the right order.
struct Session {
    IOState io{-1};
    std::stop_token stop;
    AVIOContext* ioContext = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    /// Frames are scaled to fit this side (set by openVideo).
    int frameSide = 0;

    ~Session() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (ioContext != nullptr) av_freep(&ioContext->buffer);
        avio_context_free(&ioContext);
        if (io.fd >= 0) ::close(io.fd);
    }
};

bool openContainer(Session& s) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    if (buffer == nullptr) return false;
    s.ioContext = avio_alloc_context(buffer, ioBufferBytes, 0, &s.io, &readPacket, nullptr, &seekTo);
    if (s.ioContext == nullptr) {
        av_free(buffer);
        return false;
    }
    s.format = avformat_alloc_context();
    if (s.format == nullptr) return false;
    s.format->pb = s.ioContext;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->interrupt_callback.callback = &interrupted;
    s.format->interrupt_callback.opaque = &s.stop;
    s.format->io_open = &refuseOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&s.format, "", nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        s.format = nullptr; // freed by the failed open
        return false;
    }
    return avformat_find_stream_info(s.format, nullptr) >= 0;
}

double durationSeconds(const AVFormatContext* format, const AVStream* stream) {
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    if (stream != nullptr && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return 0;
}

// Clockwise quarter turns of the stream's display matrix.
int quarterTurns(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(data));
    if (!std::isfinite(counterClockwise)) return 0;
    const long turns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// The decoded frame scaled to fit the session's frame side as 8-bit RGB.
std::optional<RGBImage> frameImage(Session& s) {
    const AVFrame& f = *s.frame;
    if (f.width <= 0 || f.height <= 0) return std::nullopt;
    const double scale = std::min(1.0, static_cast<double>(s.frameSide) / std::max(f.width, f.height));
    RGBImage image;
    image.width = std::max(1, static_cast<int>(std::lround(f.width * scale)));
    image.height = std::max(1, static_cast<int>(std::lround(f.height * scale)));
    s.scaler = sws_getCachedContext(s.scaler, f.width, f.height, static_cast<AVPixelFormat>(f.format), image.width,
                                    image.height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) return std::nullopt;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.width * 3, 0, 0, 0};
    if (sws_scale(s.scaler, f.data, f.linesize, 0, f.height, planes, strides) != image.height) return std::nullopt;
    return image;
}

enum class FrameVerdict { tooEarly, accepted, missed };

FrameVerdict judge(const Session& s, const AVStream* stream, double t) {
    std::int64_t pts = s.frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = s.frame->pts;
    if (pts == AV_NOPTS_VALUE) return FrameVerdict::accepted;
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double seconds = static_cast<double>(pts - start) * av_q2d(stream->time_base);
    if (seconds < t - frameToleranceSeconds) return FrameVerdict::tooEarly;
    return seconds <= t + frameToleranceSeconds ? FrameVerdict::accepted : FrameVerdict::missed;
}

// The frame near t: back to the key frame before it, decoded forward to the
// first frame at or after t - 0.5 s, taken when it is no later than t + 0.5 s.
std::optional<RGBImage> frameNear(Session& s, int streamIndex, double t) {
    const AVStream* stream = s.format->streams[streamIndex];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t target = start + static_cast<std::int64_t>(std::floor(t / av_q2d(stream->time_base)));
    if (av_seek_frame(s.format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(s.format, streamIndex, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return std::nullopt;
    avcodec_flush_buffers(s.decoder);
    auto drain = [&]() -> std::optional<std::optional<RGBImage>> {
        for (;;) {
            const int got = avcodec_receive_frame(s.decoder, s.frame);
            if (got < 0) return std::nullopt; // wants input, or finished
            const FrameVerdict verdict = judge(s, stream, t);
            if (verdict == FrameVerdict::tooEarly) {
                av_frame_unref(s.frame);
                continue;
            }
            std::optional<RGBImage> image;
            if (verdict == FrameVerdict::accepted) image = frameImage(s);
            av_frame_unref(s.frame);
            return image;
        }
    };
    for (int packets = 0; packets < packetBudget; ++packets) {
        if (s.stop.stop_requested()) return std::nullopt;
        const int read = av_read_frame(s.format, s.packet);
        if (read < 0) {
            avcodec_send_packet(s.decoder, nullptr);
            if (auto done = drain()) return *done;
            return std::nullopt;
        }
        if (s.packet->stream_index != streamIndex) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.decoder, s.packet);
        av_packet_unref(s.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return std::nullopt;
        if (auto done = drain()) return *done;
    }
    return std::nullopt;
}

struct OpenedVideo {
    const AVStream* stream;
    int streamIndex;
    double durationSeconds;
    int turns;
};

// The session's descriptor opened as a container with the decoder of its
// best video stream; nothing without one, or when the duration is not a
// finite number above 0. The descriptor itself is read (never a path), in
// blocking mode.
std::optional<OpenedVideo> openStream(Session& s) {
    ::fcntl(s.io.fd, F_SETFL, ::fcntl(s.io.fd, F_GETFL) & ~O_NONBLOCK);
    configureFFmpeg();
    if (!openContainer(s)) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    const AVStream* stream = streamIndex >= 0 ? s.format->streams[streamIndex] : nullptr;
    const double duration = durationSeconds(s.format, stream);
    if (!std::isfinite(duration) || duration <= 0) return std::nullopt;
    if (stream == nullptr || codec == nullptr) return std::nullopt;
    s.decoder = avcodec_alloc_context3(codec);
    if (s.decoder == nullptr || avcodec_parameters_to_context(s.decoder, stream->codecpar) < 0) return std::nullopt;
    s.decoder->thread_count = 1;
    if (avcodec_open2(s.decoder, codec, nullptr) < 0) return std::nullopt;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr) return std::nullopt;
    return OpenedVideo{stream, streamIndex, duration, quarterTurns(stream)};
}

} // namespace

struct Video {
    Session session;
    int streamIndex = -1;
};

Video* openVideo(int fd, int frameSide, std::stop_token stop, VideoInfo* info) {
    auto video = std::make_unique<Video>();
    video->session.io.fd = fd;
    video->session.stop = std::move(stop);
    video->session.frameSide = frameSide;
    const std::optional<OpenedVideo> opened = openStream(video->session);
    if (!opened) return nullptr;
    video->streamIndex = opened->streamIndex;
    *info = VideoInfo{opened->durationSeconds, std::max(0, opened->stream->codecpar->width),
                      std::max(0, opened->stream->codecpar->height), opened->turns};
    return video.release();
}

std::optional<RGBImage> videoFrameNear(Video* video, double seconds) {
    return frameNear(video->session, video->streamIndex, seconds);
}

void closeVideo(Video* video) { delete video; }

} // namespace duvi::MediaDecoders
