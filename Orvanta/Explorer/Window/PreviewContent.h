#pragma once
// What the preview window shows for one item, made on a worker: a picture
// decoded to the window's size, the start of a text file, or the item's
// icon, name, size, kind and date. Only regular files are opened, and only
// without blocking, so a FIFO or a device never holds the worker.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>

namespace orvanta::ui {

struct PreviewContent {
    enum class Kind { image, text, info, missing };
    Kind kind = Kind::info;
    QString path;
    QString name;
    QImage image;
    QString text;
    /// Info: the theme icon name, the size text, the kind (MIME comment) and the date.
    QString iconName;
    QString sizeText;
    QString kindText;
    QString dateText;

    /// How much of a text file is read, and the most a picture may allocate.
    static constexpr std::int64_t textPrefixBytes = 256 * 1024;
    static constexpr int imageAllocationLimitMB = 256;

    /// Loads the preview of `path`; a picture is scaled to fit `targetPixels`.
    static PreviewContent load(const std::string& path, QSize targetPixels);
};

} // namespace orvanta::ui
