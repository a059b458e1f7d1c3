/*
 * Turns clicks on header sections into a sort key and direction on the workspace model, and holds
 * each column to its minimum width. lastSection_ and lastAscending_ remember the last click that
 * sorted; the next direction is worked out from them, not from the model. The columns are seen
 * through a span, so their storage must outlive this object, which belongs to the header as its
 * child.
 */
#include "ExplorerPane/Window/ExplorerHeaderSorting.h"

#include <QHeaderView>

namespace orvanta::ui {

ExplorerHeaderSorting::ExplorerHeaderSorting(WorkspaceViewModel& vm, QHeaderView* header, std::span<const ExplorerColumn> columns)
    : QObject(header), vm_(vm), header_(header), columns_(columns) {
    header_->setSectionsClickable(true);
    header_->setSortIndicatorShown(false);
    header_->setMinimumSectionSize(20);
    // The view's model must be set before this, since resizing a section the header does not have
    // does nothing.
    for (std::size_t i = 0; i < columns_.size(); ++i) header_->resizeSection(static_cast<int>(i), columns_[i].width);
    connect(header_, &QHeaderView::sectionClicked, this, &ExplorerHeaderSorting::sectionClicked);
    // One minimum for all sections is all the header knows: each column's own
    // minimum is kept here.
    connect(header_, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section < 0 || section >= static_cast<int>(columns_.size())) return;
        const int minimum = columns_[static_cast<std::size_t>(section)].minimumWidth;
        // This resize sends the signal again, now with size equal to the minimum, so it ends
        // there.
        if (size < minimum) header_->resizeSection(section, minimum);
    });
}

void ExplorerHeaderSorting::sectionClicked(int section) {
    if (section < 0 || section >= static_cast<int>(columns_.size())) return;
    const ExplorerColumn& column = columns_[static_cast<std::size_t>(section)];
    const std::optional<duvi::ExplorerSortKey> key = sortKeyForColumn(column.identifier, vm_.sizeMetric());
    if (!column.sorts || !key) {
        // Keep the indicator where it was.
        if (lastSection_ >= 0) {
            header_->setSortIndicator(lastSection_, lastAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
        return;
    }
    // A column with firstAscending false goes descending, ascending, descending on three clicks in
    // a row.
    const bool ascending = section == lastSection_ ? !lastAscending_ : column.firstAscending;
    lastSection_ = section;
    lastAscending_ = ascending;
    header_->setSortIndicatorShown(true);
    header_->setSortIndicator(section, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Each setter recomputes the filtered view.
    vm_.setSortKey(*key);
    vm_.setSortAscending(ascending);
}

} // namespace orvanta::ui
