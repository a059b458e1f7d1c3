#pragma once
// The one coordinator of the file preview window, through which every view
// previews files: views hand it the paths to preview; it keeps that list,
// serves it to the window, shows and hides the window and keeps a visible
// window in step with the views' selection. GUI thread only.
//
// The window itself belongs to the windows library, which installs the maker
// of it (`setPanelMaker`); without a maker there is no window and the calls
// that would show one end quietly.
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// The preview window as the coordinator sees it.
class PreviewPanel {
public:
    virtual ~PreviewPanel() = default;
    virtual bool isPanelVisible() const = 0;
    /// Shows the window in front, as the key window.
    virtual void showPanel() = 0;
    virtual void hidePanel() = 0;
    /// Reads the coordinator's items again (from the first one).
    virtual void reloadData() = 0;
};

class QuickLookCoordinator final : public QObject {
    Q_OBJECT
public:
    using PanelMaker = std::function<PreviewPanel*(QuickLookCoordinator& coordinator)>;

    /// The process-wide coordinator, made on first use and never released.
    static QuickLookCoordinator& shared();

    /// Only `shared()` is used by the application; tests make their own.
    QuickLookCoordinator() = default;
    ~QuickLookCoordinator() override;

    /// Installs the maker of the window, used once, at the first toggle that shows it.
    void setPanelMaker(PanelMaker maker) { panelMaker_ = std::move(maker); }

    /// Shows the window for `urls`, or hides it when it is visible. An empty
    /// list changes nothing.
    void togglePreview(const std::vector<std::string>& urls);
    /// Stores `urls`; a window that exists and is visible shows them. It never
    /// shows, hides or makes the window.
    void updateSelection(const std::vector<std::string>& urls);

    const std::vector<std::string>& previewURLs() const { return previewURLs_; }
    int numberOfPreviewItems() const { return static_cast<int>(previewURLs_.size()); }
    /// The item at `index`, none outside the list.
    std::optional<std::string> previewItemAt(int index) const;

    /// The window, once it was made.
    PreviewPanel* existingPanel() const { return panel_; }

private:
    PreviewPanel* obtainPanel();

    std::vector<std::string> previewURLs_;
    PanelMaker panelMaker_;
    PreviewPanel* panel_ = nullptr;
};

} // namespace orvanta
