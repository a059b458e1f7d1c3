#pragma once
// A thumbnail loader the test scripts, in place of the real one while alive:
// a file named "slow-<n>..." waits until the test releases the slow loads,
// any other "<name>-<n>..." answers at once; the picture is n pixels square.
#include <QImage>

#include <future>
#include <string>

#include "FinderPanels/Window/AsyncMediaThumbnailView.h"

namespace orvanta::test {

class ScriptedThumbnailLoader {
public:
    ScriptedThumbnailLoader() : released_(release_.get_future().share()) {
        previous_ = ui::AsyncMediaThumbnailView::replaceLoaderForTesting(
            [gate = released_](const std::string& path, duvi::MediaSimilarityCategory, int) {
                const std::string name = path.substr(path.find_last_of('/') + 1);
                if (name.rfind("slow-", 0) == 0) gate.wait();
                const int side = std::stoi(name.substr(name.find('-') + 1));
                QImage image(side, side, QImage::Format_RGB888);
                image.fill(Qt::darkCyan);
                return image;
            });
    }
    ~ScriptedThumbnailLoader() {
        releaseSlowLoads();
        ui::AsyncMediaThumbnailView::replaceLoaderForTesting(std::move(previous_));
    }
    ScriptedThumbnailLoader(const ScriptedThumbnailLoader&) = delete;
    ScriptedThumbnailLoader& operator=(const ScriptedThumbnailLoader&) = delete;

    void releaseSlowLoads() {
        if (!isReleased_) release_.set_value();
        isReleased_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool isReleased_ = false;
    ui::AsyncMediaThumbnailView::Loader previous_;
};

} // namespace orvanta::test
