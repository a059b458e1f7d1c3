#pragma once
// The preview of one similar-media member, loaded on the thumbnail loader's
// workers. Three states: loading ("Loading thumbnail..." under a spinner, or
// a still hourglass with reduce motion), shown (the picture scaled to fit,
// its aspect ratio kept) and unavailable (the category's symbol over
// "Preview unavailable").
//
// A new path starts a new load and keeps the picture on screen until that
// load ends. Only the newest load is applied: a slow load of an earlier path
// that ends later is dropped, so the view never shows another file's picture.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "SpaceFinders/MediaSimilarityEngine.h"

class QLabel;

namespace orvanta::ui {

class BusyIndicator;

class AsyncMediaThumbnailView final : public QWidget {
    Q_OBJECT
public:
    /// The longer side the view asks the loader for.
    static constexpr int requestedPixelSize = 420;

    AsyncMediaThumbnailView(std::string path, duvi::MediaSimilarityCategory category, bool reduceMotion,
                            QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    duvi::MediaSimilarityCategory category() const { return category_; }
    /// Shows another file; loads it now when the view is on screen, else when it comes on screen.
    void setPath(std::string path, duvi::MediaSimilarityCategory category);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    bool isLoading() const { return loading_; }
    /// The picture shown (null while none is).
    const QImage& image() const { return image_; }

    BusyIndicator* spinner() const { return spinner_; }
    QLabel* stateSymbol() const { return symbol_; }
    QLabel* stateText() const { return text_; }

    /// What decodes a preview; the thumbnail loader unless a test replaces it.
    /// Called on a worker. Returns the previous one.
    using Loader = std::function<QImage(const std::string& path, duvi::MediaSimilarityCategory category, int maxPixelSize)>;
    static Loader replaceLoaderForTesting(Loader loader);

signals:
    /// After the result of the newest load was applied.
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startLoad();
    void apply(std::uint64_t load, QImage image);
    void updateState();

    std::string path_;
    duvi::MediaSimilarityCategory category_;
    bool reduceMotion_;
    bool loading_ = true;
    QImage image_;
    /// Raised by each load; a result is applied only while it is the newest.
    std::uint64_t load_ = 0;
    QWidget* placeholder_;
    BusyIndicator* spinner_;
    QLabel* symbol_;
    QLabel* text_;
};

} // namespace orvanta::ui
