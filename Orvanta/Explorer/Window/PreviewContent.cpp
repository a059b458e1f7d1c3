/*
 * Gathers what a preview shows for one path: a decoded picture, the first part of a text, or just
 * the item's facts. load() starts from the type that stat() reports, then for a regular file tries
 * a picture first and text second on one open handle. What fits neither keeps the default info
 * kind. No widget or pixmap is touched, so load() can run off the GUI thread.
 */
#include "Explorer/Window/PreviewContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QLocale>
#include <QMimeDatabase>

#include <string>

#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "Shell/DisplayName.h"

namespace orvanta::ui {

namespace {

QString fromUTF8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Text when the bytes are valid UTF-8 without NUL bytes; a sequence cut by
// the end of the prefix does not count against it.
bool looksLikeText(const QByteArray& bytes, bool truncated) {
    if (bytes.contains('\0')) return false;
    std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (truncated) {
        // Steps back over the last, possibly cut sequence. With “€” (E2 82 AC) cut after two
        // bytes, 82 is skipped as a continuation byte and E2 is dropped as the lead byte, and the
        // rest is checked.
        std::size_t cut = view.size();
        for (std::size_t back = 0; back < 3 && cut > 0; ++back) {
            const unsigned char c = static_cast<unsigned char>(view[cut - 1]);
            if ((c & 0xC0) != 0x80) {
                if (c >= 0xC0) --cut; // the lead byte of a cut sequence
                break;
            }
            --cut;
        }
        if (duvi::UnicodeText::isValidUTF8(view.substr(0, cut))) return true;
    }
    // Also needed for a prefix that ends in a complete four-byte sequence: the loop drops its
    // three continuation bytes but leaves the lead byte, so the shortened view fails where the
    // whole one passes.
    return duvi::UnicodeText::isValidUTF8(view);
}

QString mimeNameForType(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("inode/directory");
    if (S_ISFIFO(mode)) return QStringLiteral("inode/fifo");
    if (S_ISSOCK(mode)) return QStringLiteral("inode/socket");
    if (S_ISCHR(mode)) return QStringLiteral("inode/chardevice");
    if (S_ISBLK(mode)) return QStringLiteral("inode/blockdevice");
    // A regular file gets this generic type, which stands if the file cannot be opened.
    return QStringLiteral("application/octet-stream");
}

} // namespace

PreviewContent PreviewContent::load(const std::string& path, QSize targetPixels) {
    PreviewContent content;
    const std::string standardized = duvi::StandardPath::standardize(path);
    content.path = fromUTF8(standardized);
    const std::string lastComponent = duvi::StandardPath::lastComponent(standardized);
    // The type is read from the name as text; the name is shown from its own bytes.
    const QString fileName = fromUTF8(lastComponent);
    content.name = displayName(lastComponent);

    struct stat st {};
    // stat() follows links, so a link shows its target's facts and a dangling one counts as
    // missing.
    if (::stat(standardized.c_str(), &st) != 0) {
        content.kind = Kind::missing;
        content.text = QStringLiteral("“%1” no longer exists.").arg(content.name);
        return content;
    }
    const QMimeDatabase mimes;
    QMimeType mime = mimes.mimeTypeForName(mimeNameForType(st.st_mode));
    content.sizeText = S_ISDIR(st.st_mode) ? QStringLiteral("Folder") : fromUTF8(duvi::ByteFormat::string(st.st_size));
    content.dateText = QLocale().toString(QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec), QLocale::LongFormat);

    if (S_ISREG(st.st_mode)) {
        // The path may name something else by now than it did for stat(). O_NONBLOCK keeps the
        // open from waiting for a writer if it has become a FIFO, and fstat() checks the type of
        // what was really opened.
        const int fd = ::open(standardized.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat opened {};
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            QFile file;
            // From a successful open on, the QFile closes the descriptor; after a failed one it is
            // still ours to close.
            if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
            } else {
                mime = mimes.mimeTypeForFileNameAndData(fileName, &file);
                file.seek(0);
                QImageReader reader(&file);
                reader.setAutoTransform(true);
                QImageReader::setAllocationLimit(imageAllocationLimitMB);
                if (reader.canRead()) {
                    QSize size = reader.size();
                    // size() is the stored size, before the automatic rotation. Stored 4000x3000
                    // with a quarter turn is seen as 3000x4000; fitted into 1920x1080 that gives
                    // 810x1080, turned back to 1080x810 because the reader scales before it
                    // rotates.
                    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
                    if (size.isValid() && targetPixels.isValid() &&
                        (size.width() > targetPixels.width() || size.height() > targetPixels.height())) {
                        QSize scaled = size.scaled(targetPixels, Qt::KeepAspectRatio);
                        if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
                        reader.setScaledSize(scaled);
                    }
                    QImage image = reader.read();
                    if (!image.isNull()) {
                        content.kind = Kind::image;
                        content.image = std::move(image);
                    }
                }
                if (content.kind != Kind::image) {
                    // The image reader may have moved the position, and the text has to start at
                    // byte 0.
                    file.seek(0);
                    const QByteArray bytes = file.read(textPrefixBytes);
                    // A file of exactly 262144 bytes is read whole and gets the strict check.
                    const bool truncated = st.st_size > textPrefixBytes;
                    if (looksLikeText(bytes, truncated)) {
                        content.kind = Kind::text;
                        content.text = QString::fromUtf8(bytes);
                    }
                }
            }
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    content.kindText = mime.comment();
    content.iconName = mime.iconName();
    if (S_ISDIR(st.st_mode)) content.iconName = QStringLiteral("folder");
    return content;
}

} // namespace orvanta::ui
