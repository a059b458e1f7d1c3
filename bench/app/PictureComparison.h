#pragma once
// Pictures of the charts, written by one build and compared pixel by pixel
// with those of another: whether anything drawn changed.
#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace orvanta::bench {

struct PictureDifference {
    /// Pixels that differ; -1 when the sizes differ or the reference is missing.
    std::int64_t pixels = 0;
    /// The largest difference of one colour channel.
    int largestChannel = 0;
    QRect where;
};

/// Writes `picture` as `folder/name.png`; with a reference folder, compares
/// it with the picture of the same name there and, when they differ, writes
/// `folder/name-differences.png` (differing pixels red over the picture in grey).
inline PictureDifference writeAndCompare(const QImage& picture, const QString& folder, const QString& name, const QString& reference) {
    QDir().mkpath(folder);
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    PictureDifference difference;
    if (reference.isEmpty()) return difference;
    const QImage before = QImage(QDir(reference).filePath(name + QStringLiteral(".png"))).convertToFormat(QImage::Format_ARGB32);
    if (before.size() != image.size()) {
        difference.pixels = -1;
        return difference;
    }
    QImage mask = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (a[x] == b[x]) continue;
            ++difference.pixels;
            difference.where |= QRect(x, y, 1, 1);
            difference.largestChannel = std::max({difference.largestChannel, std::abs(qRed(a[x]) - qRed(b[x])),
                                                  std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
            mask.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    if (difference.pixels > 0) mask.save(QDir(folder).filePath(name + QStringLiteral("-differences.png")));
    return difference;
}

inline void printDifference(const QString& name, const PictureDifference& difference) {
    if (difference.pixels < 0) {
        std::printf("picture %s: no reference of its size\n", qPrintable(name));
    } else if (difference.pixels == 0) {
        std::printf("picture %s: the same pixels\n", qPrintable(name));
    } else {
        std::printf("picture %s: %lld pixels differ (largest channel difference %d) within x %d-%d, y %d-%d\n", qPrintable(name),
                    static_cast<long long>(difference.pixels), difference.largestChannel, difference.where.left(),
                    difference.where.right(), difference.where.top(), difference.where.bottom());
    }
}

} // namespace orvanta::bench
