/*
 * Holds the list of paths to preview and drives a single, lazily made preview window that reads
 * its items from that list.
 */
#include "Explorer/QuickLookCoordinator.h"

namespace orvanta {

QuickLookCoordinator& QuickLookCoordinator::shared() {
    static QuickLookCoordinator* coordinator = new QuickLookCoordinator;
    return *coordinator;
}

QuickLookCoordinator::~QuickLookCoordinator() { delete panel_; }

PreviewPanel* QuickLookCoordinator::obtainPanel() {
    // A maker that returns null leaves `panel_` null, so the next toggle asks it again.
    if (!panel_ && panelMaker_) panel_ = panelMaker_(*this);
    return panel_;
}

void QuickLookCoordinator::togglePreview(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    // Stored before the window is made or reloaded, so it reads the new paths; the list is
    // replaced even when this call hides the window.
    previewURLs_ = urls;
    PreviewPanel* panel = obtainPanel();
    if (!panel) return;
    if (panel->isPanelVisible()) {
        panel->hidePanel();
        return;
    }
    panel->reloadData();
    panel->showPanel();
}

void QuickLookCoordinator::updateSelection(const std::vector<std::string>& urls) {
    previewURLs_ = urls;
    if (panel_ && panel_->isPanelVisible()) panel_->reloadData();
}

std::optional<std::string> QuickLookCoordinator::previewItemAt(int index) const {
    if (index < 0 || index >= numberOfPreviewItems()) return std::nullopt;
    return previewURLs_[static_cast<std::size_t>(index)];
}

} // namespace orvanta
