#include "FinderPanels/Window/MediaSimilarityThumbnailLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>

#include <algorithm>
#include <cstring>

#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsCloud.h"

namespace orvanta::ui::MediaSimilarityThumbnailLoader {

namespace {

// Previews are few (two cards of a sheet) and each decode is bounded: two
// workers keep a scroll through candidates from queueing behind one slow file.
constexpr int workerCount = 2;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

QImage toQImage(const duvi::MediaSimilarityEngine::RGBImage& rgb) {
    if (rgb.width <= 0 || rgb.height <= 0) return {};
    QImage image(rgb.width, rgb.height, QImage::Format_RGB888);
    if (image.isNull()) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width) * 3;
    for (int y = 0; y < rgb.height; ++y) std::memcpy(image.scanLine(y), rgb.pixels.data() + rowBytes * y, rowBytes);
    return image;
}

} // namespace

QImage loadThumbnail(const std::string& path, duvi::MediaSimilarityCategory category, int maxPixelSize) {
    const std::string standardized = duvi::StandardPath::standardize(path);
    // Asked before anything touches the file: reading a placeholder downloads it.
    if (standardized.empty() || duvi::SafeFileOperations::isDatalessCloudItem(standardized)) return {};
    struct stat named;
    if (::lstat(standardized.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
    // A link or a FIFO swapped in since the check is neither followed nor waited on.
    const Descriptor file{::open(standardized.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return {};
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino)
        return {};
    const int side = std::max(maxPixelSize, smallestPixelSize);
    namespace MSE = duvi::MediaSimilarityEngine;
    const auto rgb = category == duvi::MediaSimilarityCategory::video ? MSE::videoThumbnail(file.fd, side)
                                                                      : MSE::photoThumbnail(file.fd, standardized, side);
    return rgb ? toQImage(*rgb) : QImage();
}

QThreadPool& pool() {
    static QThreadPool* workers = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(workerCount);
        return p;
    }();
    return *workers;
}

} // namespace orvanta::ui::MediaSimilarityThumbnailLoader
