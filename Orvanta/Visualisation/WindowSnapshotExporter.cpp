/*
 * Composes a PNG picture of a window in layers: the widgets as Qt renders them, the treemaps' own
 * offscreen images over their places, then a dimming layer with the open dialog and its shadow.
 * The export entry point settles on a path, and captureMainWindow then picks the window, builds
 * the picture and writes it. Images carry their device pixel ratio, so drawing one onto another
 * uses logical coordinates. Failure travels back as a null image or false, and the only state kept
 * between calls is the automatic counter.
 */
#include "Visualisation/WindowSnapshotExporter.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QStandardPaths>

#include <cmath>
#include <exception>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Visualisation/TreemapHostView.h"

namespace orvanta::ui::WindowSnapshotExporter {

// A failed automatic export still uses up its number, so the files in a folder may skip numbers.
int autoCounter = 0;

namespace {

constexpr double sheetDimAlpha = 0.28;
constexpr double sheetShadowAlpha = 0.45;
constexpr double sheetShadowOffset = 8;  // downwards
constexpr double sheetShadowBlur = 24;   // a Gaussian of sigma blur / 2

/// Lays out `widget` and its subtree now, so the picture shows the final geometry.
void activateLayouts(QWidget* widget) {
    // The null receiver delivers pending layout requests for the whole application, not just this
    // widget; the explicit activations below then cover layouts with no request queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* layout = widget->layout()) layout->activate();
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (QLayout* layout = child->layout()) layout->activate();
    }
}

/// An image of `widget` at `dpr`, filled with its window colour first so
/// transparent parts show that colour.
QImage renderOnWindowColour(QWidget* widget, qreal dpr) {
    const QSize pixels(static_cast<int>(std::lround(widget->width() * dpr)), static_cast<int>(std::lround(widget->height() * dpr)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    // Set before rendering so that widget coordinates scale to pixels: at ratio 2 a 900 wide
    // widget fills 1800 pixels.
    image.setDevicePixelRatio(dpr);
    image.fill(widget->palette().color(QPalette::Window));
    widget->render(&image);
    return image;
}

/// The visible window-modal dialog shown over `window`, if any.
QDialog* visibleSheet(QWidget* window) {
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        // Application-modal dialogs pass this test as well as window-modal ones, and the first
        // match wins.
        if (dialog->isWindow() && dialog->isVisible() && dialog->windowModality() != Qt::NonModal &&
            dialog->width() > 1 && dialog->height() > 1)
            return dialog;
    }
    return nullptr;
}

/// The soft shadow of an opaque `size` rectangle: black at `alpha` blurred
/// with a Gaussian of `sigma`, with `margin` (3 sigma is enough) on every
/// side. The blur of a rectangle separates into the product of two
/// error-function edges.
QImage rectangleShadow(QSizeF size, double sigma, double margin, double alpha, qreal dpr) {
    const QSize pixels(static_cast<int>(std::lround((size.width() + 2 * margin) * dpr)),
                       static_cast<int>(std::lround((size.height() + 2 * margin) * dpr)));
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    if (shadow.isNull()) return shadow;
    const auto coverage = [&](int pixelCount, double length) {
        std::vector<double> values(static_cast<std::size_t>(pixelCount));
        const double scale = 1.0 / (std::sqrt(2.0) * sigma);
        for (int i = 0; i < pixelCount; ++i) {
            // Maps a pixel's centre to its distance from the rectangle's leading edge in logical
            // pixels. At ratio 2 with margin 36, pixel 72 gives 72.5 / 2 - 36 = 0.25, just inside.
            const double at = (i + 0.5) / dpr - margin;
            // About 0.5 at an edge and near 1 deep inside, provided the side is long against
            // sigma.
            values[static_cast<std::size_t>(i)] = 0.5 * (std::erf(at * scale) - std::erf((at - length) * scale));
        }
        return values;
    };
    const std::vector<double> across = coverage(pixels.width(), size.width());
    const std::vector<double> down = coverage(pixels.height(), size.height());
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // An alpha of 0.45 gives about 115 in the middle of a large rectangle, 57 on an edge
            // and 29 at a corner. Black has zero colour channels, so the value is already
            // premultiplied.
            const int a = static_cast<int>(std::lround(255 * alpha * across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)]));
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

/// Dims `picture` and draws `sheet`'s picture centred over it with a soft shadow.
void compositeSheet(QImage& picture, QSizeF windowSize, QDialog* sheet) {
    activateLayouts(sheet);
    const qreal dpr = picture.devicePixelRatio();
    const QImage sheetImage = renderOnWindowColour(sheet, dpr);
    // Returns before dimming, so a sheet that cannot be rendered leaves the window picture as it
    // was.
    if (sheetImage.isNull()) return;
    QPainter painter(&picture);
    QColor dim(Qt::black);
    dim.setAlphaF(sheetDimAlpha);
    painter.fillRect(QRectF(QPointF(), windowSize), dim);
    const QSizeF sheetSize = sheet->size();
    const QPointF at((windowSize.width() - sheetSize.width()) / 2, (windowSize.height() - sheetSize.height()) / 2);
    const double sigma = sheetShadowBlur / 2;
    const double margin = std::ceil(3 * sigma);
    const QImage shadow = rectangleShadow(sheetSize, sigma, margin, sheetShadowAlpha, dpr);
    // With sigma 12 the margin is 36, so the shadow image starts 36 left of the sheet and 28 above
    // it, which puts the shadow itself 8 lower.
    if (!shadow.isNull()) painter.drawImage(at + QPointF(-margin, sheetShadowOffset - margin), shadow);
    painter.drawImage(at, sheetImage);
}

// Encodes into memory first, so a failed encoding never touches the target path; a standard
// exception from the write becomes false.
bool writePng(const QImage& picture, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return false;
    try {
        duvi::AtomicFile::write(QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString pathWithPngSuffix(const QString& path) {
    // Compares just the part after the last dot: a.PNG stays, while a.v2 becomes a.v2.png.
    return QFileInfo(path).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0 ? path : path + QStringLiteral(".png");
}

} // namespace

QString sanitizeFilename(const QString& label) {
    QString sanitized;
    // Going by code points turns a symbol stored as a surrogate pair into one underscore, not two.
    // Slashes, dots and spaces are replaced too, so a/b 1 becomes a_b_1 and stays one path
    // component.
    for (const char32_t scalar : label.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'-' || scalar == U'_';
        if (keep)
            sanitized += QString::fromUcs4(&scalar, 1);
        else
            sanitized += u'_';
    }
    return sanitized;
}

QString autoFileName(int counter, const QString& label) {
    // Counter 7 and label Main view give 07_Main_view.png; from 100 on the number simply takes
    // more digits.
    return QString::asprintf("%02d_", counter) + sanitizeFilename(label) + QStringLiteral(".png");
}

QWidget* chooseMainWindow(const QList<QWidget*>& topLevels, QWidget* active) {
    QWidget* firstVisible = nullptr;
    for (QWidget* window : topLevels) {
        if (!window || !window->isVisible()) continue;
        if (!firstVisible) firstVisible = window;
        if (window->windowTitle().contains(QStringLiteral("Kestrune Dova")) || window->width() >= 900) return window;
    }
    if (active && active->isVisible()) return active;
    return firstVisible;
}

QList<TreemapHostView*> findTreemapViews(QWidget* root) {
    QList<TreemapHostView*> views;
    if (!root) return views;
    if (auto* host = qobject_cast<TreemapHostView*>(root)) views << host;
    for (QObject* child : root->children()) {
        // Child windows such as dialogs are left out with their subtrees: they are not laid out
        // inside root, and an open sheet is drawn separately.
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) views << findTreemapViews(widget);
    }
    return views;
}

QImage renderWindowPicture(QWidget* window) {
    if (!window) return {};
    activateLayouts(window);
    if (window->width() <= 1 || window->height() <= 1) return {};
    QImage picture = renderOnWindowColour(window, window->devicePixelRatioF());
    if (picture.isNull()) return picture;

    QPainter painter(&picture);
    for (TreemapHostView* view : findTreemapViews(window)) {
        if (!view->isVisibleTo(window) || view->width() <= 2 || view->height() <= 2) continue;
        const QImage treemap = view->renderSnapshotImage();
        if (treemap.isNull()) continue;  // the window image already shows its fallback drawing
        painter.drawImage(QRectF(view->mapTo(window, QPoint()), view->size()), treemap);
    }
    // An image takes one active painter at a time, and compositeSheet opens its own on this
    // picture.
    painter.end();

    if (QDialog* sheet = visibleSheet(window)) compositeSheet(picture, window->size(), sheet);
    return picture;
}

bool captureMainWindow(const QString& path) {
    QWidget* window = chooseMainWindow(QApplication::topLevelWidgets(), QApplication::activeWindow());
    const QImage picture = renderWindowPicture(window);
    return !picture.isNull() && writePng(picture, path);
}

void exportInteractiveOrAuto(const QString& label) {
    const QString folder = qEnvironmentVariable("ORV_SNAPSHOT_DIR");
    if (!folder.isEmpty()) {
        try {
            duvi::AtomicFile::createDirectories(QFile::encodeName(folder).toStdString());
        } catch (const std::exception&) {
            // The write below fails too and leaves no file.
        }
        ++autoCounter;
        captureMainWindow(QDir(folder).filePath(autoFileName(autoCounter, label)));
        return;
    }

    QWidget* window = chooseMainWindow(QApplication::topLevelWidgets(), QApplication::activeWindow());
    QFileDialog dialog(window, QStringLiteral("Export Visual Snapshot"));
    dialog.setObjectName(QStringLiteral("snapshotSavePanel"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PNG (*.png)"));
    dialog.setDefaultSuffix(QStringLiteral("png"));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog.setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
    dialog.selectFile(QStringLiteral("KestruneDuvi-") + sanitizeFilename(label) + QStringLiteral(".png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The dialog is still a child of the window, but exec has hidden it, so visibleSheet passes it
    // over and it stays out of the picture.
    captureMainWindow(pathWithPngSuffix(dialog.selectedFiles().constFirst()));
}

} // namespace orvanta::ui::WindowSnapshotExporter
