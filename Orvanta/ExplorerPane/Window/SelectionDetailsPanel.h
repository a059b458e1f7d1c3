#pragma once
// The inspector's details of the selected node: its icon, name and kind, the
// protection banner, the size accounting and metadata boxes, and the buttons
// of the actions that apply to it (or the "No Selection" placeholder).
//
// The details are built again only when the tree, its revision, the
// selection or the protected folders change, and only while the panel is
// shown: each build asks the file system (icon, links, cloud state,
// sidecars), and a scan in progress publishes many times a second. A button
// acts on the node captured at the last build, a turn of the event loop
// later, and only while the model still holds that tree and the node still
// has the path that was shown; otherwise the banner says it was skipped.
#include <QFileIconProvider>
#include <QWidget>

#include "ExplorerPane/SelectionDetails.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvanta::ui {

class ContentUnavailableView;

class SelectionDetailsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit SelectionDetailsPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// What the panel shows now.
    const SelectionDetails& details() const { return details_; }
    /// How many times the details were built (the placeholder included).
    int buildCount() const { return buildCount_; }
    /// Builds the details now when what they depend on changed and the panel is shown.
    void refresh();

    ContentUnavailableView* placeholder() const { return placeholder_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildContent();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildGroup(const QString& title, const std::vector<DetailRow>& rows, QWidget* info, QWidget* parent);
    QWidget* buildActions(QWidget* parent);
    /// A button that runs the explorer's `action` on the node shown, while it is still current.
    QPushButton* actionButton(const QString& title, const QString& objectName, QWidget* parent, ExplorerMenuAction action);

    WorkspaceViewModel& vm_;
    QStackedWidget* stack_ = nullptr;
    ContentUnavailableView* placeholder_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QFileIconProvider icons_;
    SelectionDetails details_;
    std::optional<SelectionDetailsKey> shownKey_;
    int buildCount_ = 0;
    bool refreshQueued_ = false;
};

} // namespace orvanta::ui
