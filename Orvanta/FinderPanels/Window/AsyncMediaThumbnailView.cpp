/*
 * Loads one preview off the GUI thread and paints it, or a placeholder while there is none.
 * Showing the view, or giving a visible view a new path, raises the load number and queues a
 * worker with copies of what it needs. The worker posts its image back to the GUI thread, where it
 * is kept only if its number is still the newest. Each change of state then passes through one
 * function that sets the placeholder and requests a repaint. The replaceable loader is the only
 * state shared between views, and a mutex guards it.
 */
#include "FinderPanels/Window/AsyncMediaThumbnailView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <mutex>

#include "FinderPanels/Window/MediaSimilarityThumbnailLoader.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::MediaSimilarityCategory;

namespace {

struct LoaderSlot {
    std::mutex mutex;
    AsyncMediaThumbnailView::Loader loader;
};

LoaderSlot& loaderSlot() {
    static LoaderSlot slot;
    return slot;
}

// Returns a copy, so the lock is released before the loader runs and a slow decode never blocks a
// replacement. An empty slot means the default loader.
AsyncMediaThumbnailView::Loader currentLoader() {
    LoaderSlot& slot = loaderSlot();
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.loader) return slot.loader;
    return &MediaSimilarityThumbnailLoader::loadThumbnail;
}

QString lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return displayName(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

AsyncMediaThumbnailView::Loader AsyncMediaThumbnailView::replaceLoaderForTesting(Loader loader) {
    LoaderSlot& slot = loaderSlot();
    std::lock_guard<std::mutex> guard(slot.mutex);
    // After the swap the parameter holds the previous loader. That one is empty if none was set,
    // and passing it back restores the default.
    std::swap(slot.loader, loader);
    return loader;
}

AsyncMediaThumbnailView::AsyncMediaThumbnailView(std::string path, MediaSimilarityCategory category, bool reduceMotion,
                                                 QWidget* parent)
    : QWidget(parent), path_(std::move(path)), category_(category), reduceMotion_(reduceMotion) {
    setObjectName(QStringLiteral("mediaThumbnail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QWidget(this);
    auto* column = new QVBoxLayout(placeholder_);
    column->setSpacing(6);
    column->addStretch(1);
    spinner_ = new BusyIndicator(placeholder_);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    symbol_ = new QLabel(placeholder_);
    symbol_->setObjectName(QStringLiteral("thumbnailSymbol"));
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    text_ = plainLabel({}, placeholder_);
    text_->setObjectName(QStringLiteral("thumbnailState"));
    text_->setFont(styleFont(TextStyle::caption2));
    text_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    outer->addWidget(placeholder_);
    setAccessibleName(QStringLiteral("Thumbnail preview for ") + lastComponent(path_));
    updateState();
}

void AsyncMediaThumbnailView::setPath(std::string path, MediaSimilarityCategory category) {
    path_ = std::move(path);
    category_ = category;
    setAccessibleName(QStringLiteral("Thumbnail preview for ") + lastComponent(path_));
    if (isVisible()) {
        startLoad();
        return;
    }
    // Loaded when it comes on screen; a load still running for the earlier path is dropped.
    loading_ = true;
    ++load_;
    updateState();
}

void AsyncMediaThumbnailView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    updateState();
}

void AsyncMediaThumbnailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every show event starts a load, even when a picture is already there; the constructor starts
    // none.
    startLoad();
}

void AsyncMediaThumbnailView::startLoad() {
    loading_ = true;
    const std::uint64_t load = ++load_;
    // The view may be destroyed while the worker runs. The worker therefore only carries this
    // pointer along and uses its own copies of path and category; the pointer is tested back on
    // the GUI thread, where widgets live and die.
    QPointer<AsyncMediaThumbnailView> guard(this);
    MediaSimilarityThumbnailLoader::pool().start(
        [guard, load, loader = currentLoader(), path = path_, category = category_] {
            QImage image = loader(path, category, requestedPixelSize);
            // Posted to the application object rather than to the view, which may no longer exist
            // when the decode ends.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, load, image = std::move(image)]() mutable {
                    if (guard) guard->apply(load, std::move(image));
                },
                Qt::QueuedConnection);
        });
    updateState();
}

void AsyncMediaThumbnailView::apply(std::uint64_t load, QImage image) {
    // If load 3 is still decoding when a new path starts load 4, result 3 arrives with 3 != 4 and
    // is dropped, and loading_ stays true until result 4 comes.
    if (load != load_) return;
    // A null image from a failed load also replaces the earlier picture, which brings the
    // placeholder back with its unavailable text.
    image_ = std::move(image);
    loading_ = false;
    updateState();
    emit loadFinished();
}

void AsyncMediaThumbnailView::updateState() {
    const bool shown = !image_.isNull();
    placeholder_->setVisible(!shown);
    // With reduce motion the symbol takes the spinner's place, so exactly one of the two is set
    // visible. While an older picture is still shown, both stay hidden with their parent.
    const bool spinning = loading_ && !reduceMotion_;
    spinner_->setVisible(spinning);
    symbol_->setVisible(!spinning);
    if (loading_) {
        setSymbol(symbol_, QStringLiteral("hourglass"), Tint::secondary, 20);
        text_->setText(QStringLiteral("Loading thumbnail..."));
    } else {
        setSymbol(symbol_, category_ == MediaSimilarityCategory::video ? QStringLiteral("film") : QStringLiteral("photo"),
                  Tint::secondary, 32);
        text_->setText(QStringLiteral("Preview unavailable"));
    }
    update();
}

void AsyncMediaThumbnailView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is scaled up or down to fit inside the view and then centred: 400x200 in a
    // 100x100 view becomes 100x50, drawn at (0, 25).
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
}

} // namespace orvanta::ui
