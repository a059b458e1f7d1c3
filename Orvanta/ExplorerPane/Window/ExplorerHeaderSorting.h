#pragma once
// Header clicks of the explorer's outline and table: a click on a column
// that sorts sets the workspace model's sort key (the size column by the
// current metric) and direction; the first click on a column takes that
// column's first direction, another click on it the reverse. The view's own
// sorting stays off; the header shows the indicator from the first click on.
// Columns keep their own minimum widths when resized.
#include <QObject>

#include <span>

#include "ExplorerPane/OutlineModel.h"

class QHeaderView;

namespace orvanta::ui {

class ExplorerHeaderSorting final : public QObject {
    Q_OBJECT
public:
    ExplorerHeaderSorting(WorkspaceViewModel& vm, QHeaderView* header, std::span<const ExplorerColumn> columns);

    /// What a click on `section` does (also called by the header's signal).
    void sectionClicked(int section);

private:
    WorkspaceViewModel& vm_;
    QHeaderView* header_;
    std::span<const ExplorerColumn> columns_;
    int lastSection_ = -1;
    bool lastAscending_ = false;
};

} // namespace orvanta::ui
