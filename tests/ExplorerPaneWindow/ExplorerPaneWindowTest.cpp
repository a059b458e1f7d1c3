// The explorer pane in the real main window over a scanned folder: headers
// and sorting, selection from the model, Space and Ctrl+Backspace, the filter
// bar, the grouped table and the node menu with its actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "Explorer/QuickLookCoordinator.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "ExplorerPaneWindowFixture.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/MetalTreemapView.h"
#include "WindowActivation.h"

namespace fs = std::filesystem;
using namespace duvi;

namespace orvanta::test {
namespace {

TEST_F(ExplorerWindow, HeadersSortTheModelAndOnlyWhereTheyShould) {
    ASSERT_NE(outline(), nullptr);
    QHeaderView* header = outline()->treeView()->header();
    QStringList titles;
    for (int section = 0; section < header->count(); ++section) titles << header->model()->headerData(section, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Name", "%", "Size", "\u0394 Growth", "Items", "Kind", "Modified"}));
    EXPECT_FALSE(header->isSortIndicatorShown());
    // Each column keeps its own minimum width.
    header->resizeSection(1, 50);
    // The limits differ by column: asked for 50, the % column ends at 108; asked for 20 below,
    // Items ends at 54.
    EXPECT_EQ(header->sectionSize(1), 108);
    header->resizeSection(4, 20);
    EXPECT_EQ(header->sectionSize(4), 54);

    // The steps below expect the Size header to give the physical size key, which depends on this
    // metric.
    ASSERT_EQ(model->sizeMetric(), SizeMetric::physical);
    struct Step {
        QString header;
        ExplorerSortKey key;
        bool ascending;
    };
    // The steps run in order on one model, each starting from the state the last one left. The
    // second click on Name turns the direction round. Size starts with the largest first, and %
    // after it gives the same key without turning the direction. Kind does not sort, so key and
    // direction stay as they were.
    const Step steps[] = {
        {"Name", ExplorerSortKey::name, true},
        {"Name", ExplorerSortKey::name, false},
        {"Size", ExplorerSortKey::physicalSize, false},
        {"%", ExplorerSortKey::physicalSize, false},
        {"Kind", ExplorerSortKey::physicalSize, false},
    };
    for (const Step& step : steps) {
        clickHeader(header, step.header);
        EXPECT_EQ(model->sortKey(), step.key) << step.header.toStdString();
        EXPECT_EQ(model->sortAscending(), step.ascending) << step.header.toStdString();
    }
    EXPECT_TRUE(header->isSortIndicatorShown());
    // The outline follows: by size, largest first (a folder's size counts
    // its own blocks, which depend on the file system).
    OutlineModel& rows = outline()->model();
    // Only the top level has rows here: top, one.bin, two.bin and link. The leaf lies under
    // folders that are still closed.
    ASSERT_EQ(rows.rowCount(), 4);
    const auto sizeAt = [&](int row) { return model->arena()->node(rows.nodeID(rows.index(row, 0))).physicalSize; };
    for (int row = 1; row < rows.rowCount(); ++row) EXPECT_GE(sizeAt(row - 1), sizeAt(row)) << row;
}

// The check below is run at several window sizes and returns the width of the name column, so that
// the sizes can also be compared with each other.
TEST_F(ExplorerWindow, TheNameTakesTheFreeWidthAndShrinksFirstDownToTheMinimumWindow) {
    QTreeView* view = outline()->treeView();
    QHeaderView* header = view->header();
    const auto columnRight = [&](int section) { return header->sectionViewportPosition(section) + header->sectionSize(section); };
    const auto othersWidth = [&] {
        int width = 0;
        for (int section = 1; section < header->count(); ++section) width += header->sectionSize(section);
        return width;
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        settle();
        const int available = view->viewport()->width();
        const int name = header->sectionSize(OutlineModel::nameColumn);
        // The free width is what the viewport has left after all the other columns. With a
        // viewport of 900 and 600 for the others, the name must be exactly 300; with 700 and 600
        // only 100 is left, so the lower limits of the other branch apply.
        if (available - othersWidth() >= 240) {
            EXPECT_EQ(name, available - othersWidth()) << "the name takes all the free width";
        } else {
            // Too narrow for every column: the name keeps room to be read,
            // and % and Size stay in view; later columns scroll in.
            EXPECT_GE(name, 140);
            EXPECT_LE(columnRight(OutlineModel::sizeColumn), available);
        }
        EXPECT_EQ(header->sectionViewportPosition(OutlineModel::nameColumn), 0);
        // The longest name of the fixture is drawn whole.
        const QModelIndex row = outline()->model().index(0, 0);
        EXPECT_GE(name, view->fontMetrics().horizontalAdvance(row.data().toString()) + 40) << name;
        return name;
    };
    const int wide = check("as opened");
    window->resize(ui::MainWorkspaceView::minimumWindowWidth, ui::MainWorkspaceView::minimumWindowHeight);
    const int narrow = check("at the minimum window size");
    EXPECT_LT(narrow, wide);
    // Comparing with the widths declared in the column table shows that the lost width came out of
    // the name and not out of these two.
    EXPECT_EQ(header->sectionSize(OutlineModel::barColumn), outlineColumns[OutlineModel::barColumn].width) << "% keeps its width";
    EXPECT_EQ(header->sectionSize(OutlineModel::sizeColumn), outlineColumns[OutlineModel::sizeColumn].width) << "Size keeps its width";
    // With room for every column, a wider column elsewhere takes its width from the name.
    window->resize(1600, 900);
    // Hiding the inspector and giving the split three parts to one makes the pane wide enough for
    // the exact sum that follows.
    model->setShowRightInspector(false);
    settle();
    auto* split = window->findChild<QSplitter*>(QStringLiteral("chartSplit"));
    ASSERT_NE(split, nullptr);
    split->setSizes({1200, 400});
    check("wide");
    // More than 300 must be free, because Kind grows by 50 next: that still leaves over 250, above
    // the limit of 240, so the name gives up exactly those 50 pixels.
    ASSERT_GT(view->viewport()->width() - othersWidth(), 300);
    const int before = header->sectionSize(OutlineModel::nameColumn);
    header->resizeSection(OutlineModel::kindColumn, header->sectionSize(OutlineModel::kindColumn) + 50);
    EXPECT_EQ(header->sectionSize(OutlineModel::nameColumn), before - 50);
}

/// The fixture with 150 more files beside it and a folder of 150 files.
struct CrowdedExplorerWindow : ExplorerWindow {
    // The top level ends up with 155 rows: the four of the base fixture, the crowd folder and 150
    // files. The folder itself has exactly 150, so the row count tells the two lists apart.
    void addFiles() override {
        fs::create_directories(root + "/crowd");
        for (int i = 0; i < 150; ++i) {
            std::ofstream(root + "/file" + std::to_string(i) + ".dat") << std::string(100 + i, 'f');
            std::ofstream(root + "/crowd/item" + std::to_string(i) + ".dat") << std::string(200 + i, 'c');
        }
    }
};

TEST_F(CrowdedExplorerWindow, AZoomStartsTheListAtItsTop) {
    QTreeView* view = outline()->treeView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Returns whether the list really left its top, so that a position of 0 later on is the work
    // of the zoom and not a list that never moved.
    const auto scrolledDown = [&] {
        bar->setValue(bar->maximum());
        settle();
        return bar->value() > 0;
    };
    ASSERT_TRUE(scrolledDown());
    model->zoomIn(node("crowd"));
    // Waits for the new root and for all of its rows, so that the position is read from the filled
    // list and not halfway through the change.
    ASSERT_TRUE(waitUntil([&] { return outline()->model().rootID() == node("crowd") && outline()->model().rowCount() == 150; }));
    settle();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view->indexAt(QPoint(4, 4)).row(), 0) << "the largest child is in view";

    ASSERT_TRUE(scrolledDown());
    model->navigateBack();
    ASSERT_TRUE(waitUntil([&] { return outline()->model().rootID() == FileTreeArena::rootID && outline()->model().rowCount() > 150; }));
    settle();
    EXPECT_EQ(bar->value(), 0);

    // Other changes of the model keep the place.
    ASSERT_TRUE(scrolledDown());
    // Dismissing the banner is a model change that has nothing to do with the rows, so the
    // position must come out the same.
    const int kept = bar->value();
    model->dismissAlertBanner();
    settle();
    EXPECT_EQ(bar->value(), kept);
}

TEST_F(ExplorerWindow, ABannerNeverMovesTheRowUnderThePointerAndARightClickActsOnThatRow) {
    duvi::test::ClipboardLock clipboard;
    QTreeView* view = outline()->treeView();
    // Another row than the one aimed at is selected, so a menu that acted on the selection would
    // copy the wrong path below.
    selectInOutline({"two.bin"});
    const QModelIndex aimed = outline()->model().indexOfNode(node("one.bin"));
    ASSERT_TRUE(aimed.isValid());
    // The point is kept in screen coordinates. If the view moved by even a part of the window,
    // mapping it back would give another position and perhaps another row.
    const QPoint onScreen = view->viewport()->mapToGlobal(view->visualRect(aimed).center());
    const auto rowUnderPointer = [&] { return outline()->model().nodeID(view->indexAt(view->viewport()->mapFromGlobal(onScreen))); };
    ASSERT_EQ(rowUnderPointer(), node("one.bin"));
    const QPoint viewportOrigin = view->viewport()->mapToGlobal(QPoint());

    model->setScanErrorMessage("Cannot read /data/private: Permission denied");
    settle();
    model->postBannerMessage("Moved 2 items to the Trash.");
    settle();
    ASSERT_TRUE(window->alertBanner()->isVisible());
    ASSERT_TRUE(window->scanErrorBanner()->isVisible());
    EXPECT_EQ(view->viewport()->mapToGlobal(QPoint()), viewportOrigin);
    EXPECT_EQ(rowUnderPointer(), node("one.bin"));
    // The banners lie in their band under the section, covering none of it, one above the other.
    const QRect stack(window->bannerStack()->mapTo(window.get(), QPoint()), window->bannerStack()->size());
    const QRect section(window->sectionContent()->mapTo(window.get(), QPoint()), window->sectionContent()->size());
    EXPECT_FALSE(section.intersects(stack)) << stack.x() << "," << stack.y() << " " << stack.width() << "x" << stack.height();
    EXPECT_LT(window->scanErrorBanner()->geometry().bottom(), window->alertBanner()->geometry().top());
    EXPECT_FALSE(window->alertBanner()->visibleRegion().isEmpty());
    photographScreen("explorer-banners");

    // The right click lands on the row under the pointer, and its menu acts on it.
    const QPoint at = view->viewport()->mapFromGlobal(onScreen);
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
    // The context menu event is sent by hand between press and release, with the same point given
    // in viewport and in screen coordinates.
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, onScreen);
    QApplication::sendEvent(view->viewport(), &request);
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
    // The menu is looked for once sendEvent has returned, so the view must open it without
    // blocking; a menu run in its own event loop would hold the test up here.
    QMenu* menu = outline()->findChild<QMenu*>(QStringLiteral("explorerNodeMenu"));
    ASSERT_NE(menu, nullptr);
    item(menu, "Copy Path")->trigger();
    menu->close();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), root + "/one.bin");

    // Going away moves nothing either.
    model->dismissAlertBanner();
    model->setScanErrorMessage(std::nullopt);
    settle();
    EXPECT_FALSE(window->bannerStack()->isVisible());
    EXPECT_EQ(view->viewport()->mapToGlobal(QPoint()), viewportOrigin);
}

TEST_F(ExplorerWindow, ASelectionFromTheModelExpandsItsFoldersAndTheKeysPreviewAndTrash) {
    // Only the model is told. The leaf's folders are still closed, so the outline has to prepare
    // the path and open both before the row can be selected.
    model->setSelectedNodeID(node("top/mid/leaf.txt"));
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndex leaf = outline()->model().indexOfNode(node("top/mid/leaf.txt"));
        return leaf.isValid() && outline()->treeView()->selectionModel()->isRowSelected(leaf.row(), leaf.parent());
    }));
    EXPECT_TRUE(outline()->treeView()->isExpanded(outline()->model().indexOfNode(node("top"))));
    EXPECT_TRUE(outline()->treeView()->isExpanded(outline()->model().indexOfNode(node("top/mid"))));
    photographScreen("explorer-outline-selection");

    QuickLookCoordinator& preview = QuickLookCoordinator::shared();
    QTest::keyClick(outline()->treeView(), Qt::Key_Space);
    ASSERT_NE(preview.existingPanel(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return preview.existingPanel()->isPanelVisible(); }));
    EXPECT_EQ(preview.previewURLs(), (std::vector<std::string>{root + "/top/mid/leaf.txt"}));
    // The first Space opened the panel; with Shift held, the key closes it again.
    QTest::keyClick(outline()->treeView(), Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return !preview.existingPanel()->isPanelVisible(); }));

    selectInOutline({"one.bin", "two.bin"});
    // The keys sent are Ctrl+Alt+Backspace, and they act on both selected rows at once.
    QTest::keyClick(outline()->treeView(), Qt::Key_Backspace, Qt::ControlModifier | Qt::AltModifier);
    const std::string trash = env.home.dataHome() + "/Trash/files/";
    // The originals are checked only after both files have arrived in the Trash, since the move
    // goes on after the key press returns.
    EXPECT_TRUE(cleanupSettled(*model, [&] { return fs::exists(trash + "one.bin") && fs::exists(trash + "two.bin"); }));
    EXPECT_FALSE(fs::exists(root + "/one.bin"));
    EXPECT_FALSE(fs::exists(root + "/two.bin"));
}

TEST_F(ExplorerWindow, WithoutAMouseDeleteTrashesThroughTheFlowAndEnterOpensAFolder) {
    QTreeView* view = outline()->treeView();
    view->setFocus();
    // Enter on a folder opens it; on a file it does nothing.
    selectInOutline({"one.bin"});
    // The main Enter key is tried on the file and the keypad's on the folder, so both key codes
    // are sent once.
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), duvi::FileTreeArena::rootID);
    selectInOutline({"top"});
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == node("top"); }));
    // The next row, two.bin, belongs to the root's list and not to that of top, so the zoom has to
    // be undone first.
    model->zoomOut();
    settle();

    // Shift+Delete is not a Trash key here (elsewhere it deletes for good).
    selectInOutline({"two.bin"});
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(fs::exists(root + "/two.bin"));
    // Counted after Shift+Delete and before Delete, so the one added entry checked below can only
    // come from the plain Delete.
    const std::size_t rows = model->ledgerEntries().size();
    QTest::keyClick(view, Qt::Key_Delete);
    const std::string trash = env.home.dataHome() + "/Trash/files/";
    EXPECT_TRUE(cleanupSettled(*model, [&] { return fs::exists(trash + "two.bin"); }));
    EXPECT_FALSE(fs::exists(root + "/two.bin"));
    // The Trash flow writes its row in the ledger.
    ASSERT_TRUE(waitUntil([&] { return model->ledgerEntries().size() == rows + 1; }));
    // The newest entry stands at the front of the ledger.
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{root + "/two.bin"});
}

TEST_F(ExplorerWindow, AfterDeleteTheOpenFoldersStayOpenAndTheNextRowBecomesTheSelection) {
    model->setSortKey(duvi::ExplorerSortKey::name);
    model->setSortAscending(true);
    // By name, with top and mid open: link, one.bin, top, mid, leaf.txt, two.bin.
    model->setSelectedNodeID(node("top/mid/leaf.txt"));
    QTreeView* view = outline()->treeView();
    ASSERT_TRUE(waitUntil([&] { return outline()->model().nodeID(view->currentIndex()) == node("top/mid/leaf.txt"); }));
    const auto isOpen = [&](const std::string& folder) {
        return view->isExpanded(outline()->model().indexOfNode(node(folder)));
    };
    // One row to delete and the row that must be selected afterwards. The cases share one tree and
    // so depend on their order: without one.bin the rows are link, top, mid, leaf.txt, two.bin.
    // That makes two.bin the last row, and its deletion has to fall back to leaf.txt, a row inside
    // an open folder.
    struct Case {
        const char* removed;
        const char* successor;
    };
    // A row with rows below it gives way to the next one; the last row to the one before.
    for (const Case& c : {Case{"one.bin", "top"}, Case{"two.bin", "top/mid/leaf.txt"}}) {
        SCOPED_TRACE(c.removed);
        ASSERT_TRUE(waitUntil([&] { return model->treeReadersIdle(); }));
        settle();
        // Both ids are taken before the deletion and the successor's is compared after it, so the
        // nodes that remain must keep their ids.
        const NodeID removed = node(c.removed), successor = node(c.successor);
        ASSERT_EQ(outline()->model().preparePath(removed), OutlineModel::PathState::ready);
        view->setFocus();
        view->selectionModel()->setCurrentIndex(outline()->model().indexOfNode(removed),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The key is pressed only when the model has followed the view's selection, or the
        // deletion might meet the previous one.
        ASSERT_TRUE(waitUntil([&] { return model->selectedNodeID() == OptionalNodeID(removed); }));
        QTest::keyClick(view, Qt::Key_Delete);
        ASSERT_TRUE(cleanupSettled(*model, [&] { return !fs::exists(root + "/" + c.removed); }));
        // The model's selection and the view's current row are both awaited, since the next key
        // press starts from the current row.
        ASSERT_TRUE(waitUntil([&] {
            return model->selectedNodeID() == OptionalNodeID(successor) &&
                   outline()->model().nodeID(view->currentIndex()) == successor;
        }));
        EXPECT_TRUE(isOpen("top"));
        EXPECT_TRUE(isOpen("top/mid"));
    }
    photographScreen("explorer-outline-after-delete");
}

TEST_F(ExplorerWindow, TheFilterBarSearchesWithChipsAndFocusesOnRequest) {
    ui::ExplorerFilterBar* filterBar = bar();
    ASSERT_NE(filterBar, nullptr);
    QLineEdit* field = filterBar->searchField();
    EXPECT_EQ(field->placeholderText(), "Search name, ext:mp4, size:>100MB, /regex/...");
    EXPECT_FALSE(filterBar->groupPicker()->isEnabled());
    EXPECT_EQ(filterBar->groupPicker()->toolTip(), "Switch to Flat List to group results");

    QToolButton* symlinks = nullptr;
    QToolButton* ai = nullptr;
    for (QToolButton* chip : filterBar->chipButtons()) {
        if (chip->text() == "Symlinks") symlinks = chip;
        if (chip->text() == "AI Caches") ai = chip;
    }
    ASSERT_TRUE(symlinks && ai);
    // Typing a query is enough to leave the outline: the mode checked below is the flat table
    // although no one has set it.
    QTest::keyClicks(field, "is:symlink");
    EXPECT_EQ(model->queryText(), "is:symlink");
    EXPECT_EQ(model->explorerViewMode(), ExplorerViewMode::flatTable);
    ASSERT_TRUE(waitUntil([&] { return filterBar->matchCount()->text() == "1 match" && filterBar->matchCount()->isVisible(); }));
    EXPECT_TRUE(symlinks->property("active").toBool());
    EXPECT_TRUE(filterBar->groupPicker()->isEnabled());
    EXPECT_EQ(filterBar->groupPicker()->toolTip(), "Group results in Flat List");
    // The table replaces the outline widget, so table() can be null for a while and is tested
    // before it is used.
    ASSERT_TRUE(waitUntil([&] { return table() && table()->model().rowCount() == 1; }));
    EXPECT_EQ(table()->model().index(0, 0).data().toString(), "link [Symlink]");
    photographScreen("explorer-filter-symlinks");

    // A click on an active chip takes its term out of the query again, here leaving it empty. A
    // click on an inactive one, as with the AI chip below, puts its term in.
    symlinks->click();
    settle();
    EXPECT_EQ(model->queryText(), "");
    EXPECT_FALSE(filterBar->matchCount()->isVisible());
    EXPECT_FALSE(symlinks->property("active").toBool());
    ai->click();
    EXPECT_EQ(model->queryText(), "is:ai");

    // The outline comes last on purpose: the focus rounds after this loop call outline(), which is
    // null in any other mode.
    for (const ExplorerViewMode mode : {ExplorerViewMode::millerColumns, ExplorerViewMode::outline}) {
        model->setExplorerViewMode(mode);
        settle();
        EXPECT_FALSE(filterBar->groupPicker()->isEnabled());
        EXPECT_EQ(filterBar->groupPicker()->toolTip(), "Switch to Flat List to group results");
    }
    // "Focus Explorer Search" raises the counter: the field takes the focus each time.
    for (int time = 0; time < 2; ++time) {
        // The focus is moved away at the start of each round, so that finding it in the field
        // again shows that this raise of the counter was acted on.
        outline()->treeView()->setFocus();
        settle();
        model->setSearchFocusTick(model->searchFocusTick() + 1);
        settle();
        // The window's own focus widget is asked, which does not need the window to be active as
        // hasFocus would.
        EXPECT_EQ(window->focusWidget(), field) << time;
    }
}

TEST_F(ExplorerWindow, ASearchWithoutMatchesSaysSoAndEscapeClearsIt) {
    QLineEdit* field = bar()->searchField();
    field->setFocus();
    QTest::keyClicks(field, "nothing-here");
    ASSERT_TRUE(waitUntil([&] { return table() && table()->emptyState()->isVisible(); }));
    EXPECT_EQ(table()->emptyState()->text(),
              QStringLiteral("No items match \u201cnothing-here\u201d.\nPress Escape in the search field to clear it."));
    // Being visible is not enough, as a label can lie outside the part on show; it must overlap
    // the table's viewport.
    EXPECT_TRUE(table()->emptyState()->geometry().intersects(table()->tableView()->viewport()->rect()));
    photographScreen("explorer-no-matches");

    // The chips show the focus when Tab reaches them.
    QToolButton* chip = bar()->chipButtons().front();
    // A widget has the focus only in an active window, so the window is activated before the chip
    // is tried.
    ASSERT_TRUE(activateAndWait(window.get()));
    const QImage plain = chip->grab().toImage();
    chip->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(chip->hasFocus());
    EXPECT_NE(chip->grab().toImage(), plain);
    // The grabbed image is measured in device pixels and the chip in logical ones: an image 160
    // wide at a ratio of 2 stands for a chip 80 wide.
    EXPECT_EQ(chip->size(), plain.size() / plain.devicePixelRatio()) << "the ring keeps the chip's size";
    photographScreen("explorer-chip-focus");
    // Escape clears the query from within the search field, so the focus has to leave the chip
    // first.
    field->setFocus();
    settle();

    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(model->queryText(), "");
    EXPECT_EQ(field->text(), QString());
    ASSERT_TRUE(waitUntil([&] { return table()->model().rowCount() > 0; }));
    EXPECT_FALSE(table()->emptyState()->isVisible());
}

TEST_F(ExplorerWindow, TheTablesPathColumnStartsInViewInANarrowPane) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    ASSERT_TRUE(waitUntil([&] { return table() && table()->model().rowCount() > 0; }));
    QTreeView* view = table()->tableView();
    QHeaderView* header = view->header();
    // The secondary columns step aside in a narrow pane and come back in a wide one.
    std::vector<int> hiddenCounts;
    for (const int width : {1080, 1400, 1600}) {
        window->resize(width, 900);
        settle();
        const int available = view->viewport()->width();
        const int pathStart = header->sectionViewportPosition(FlatTableModel::pathColumn);
        // The path column needs the smaller of its set room and a third of the view. In a view 900
        // wide a third is 300, so a larger set room would not be asked for in full.
        EXPECT_GE(available - pathStart, std::min(ui::VirtualizedTableView::pathRoom, available / 3))
            << "window " << width << ", view " << available << ", path at " << pathStart;
        EXPECT_FALSE(header->isSectionHidden(FlatTableModel::nameColumn));
        EXPECT_FALSE(header->isSectionHidden(FlatTableModel::sizeColumn));
        int hidden = 0;
        for (int column = 0; column < FlatTableModel::pathColumn; ++column) {
            if (header->isSectionHidden(column)) {
                ++hidden;
            } else {
                // Hidden columns are left out here because the header reports a size of 0 for
                // them.
                EXPECT_GE(header->sectionSize(column), 80) << column;
            }
        }
        hiddenCounts.push_back(hidden);
        if (width == 1080) photographScreen("explorer-table-narrow");
    }
    // Compares the narrowest window with the widest; the middle one is checked only for its own
    // layout.
    EXPECT_GT(hiddenCounts.front(), hiddenCounts.back());
}

TEST_F(ExplorerWindow, TheGroupedTableShowsKindHeadersAndAHeaderOpensNoMenu) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    model->setGroupBy(ExplorerGroupBy::fileKind);
    // Rows may still be there from before the grouping took effect, so the wait is for a group
    // header in the first row and not just for any rows.
    ASSERT_TRUE(waitUntil([&] { return table() && table()->model().rowCount() > 0 && table()->model().rows().front().isGroupHeader(); }));
    const QString header = table()->model().index(0, 0).data().toString();
    EXPECT_TRUE(header.contains(QStringLiteral("  \u2014  "))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral(" items  \u2022  "))) << header.toStdString();
    QTreeView* view = table()->tableView();
    // With nothing selected, the menu can only come from the row at the given point.
    view->clearSelection();
    settle();
    const QRect headerRow = view->visualRect(table()->model().index(0, 0));
    EXPECT_EQ(table()->makeContextMenu(headerRow.center()), nullptr);
    // A node row does get one.
    const QRect nodeRow = view->visualRect(table()->model().index(1, 0));
    std::unique_ptr<QMenu> menu(table()->makeContextMenu(nodeRow.center()));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(item(menu.get(), "Batch Rename (1 item)..."), nullptr);
    photographScreen("explorer-grouped-table");
}

TEST_F(ExplorerWindow, TheNodeMenuForSeveralRowsCopiesTheirPaths) {
    duvi::test::ClipboardLock clipboard;
    std::unique_ptr<QMenu> three(menuFor({"top", "one.bin", "two.bin"}));
    ASSERT_NE(three, nullptr);
    EXPECT_NE(item(three.get(), "Batch Rename (3 items)..."), nullptr);
    // These actions work on a single node and must be absent when several rows are selected; item
    // returns null for a title that is not in the menu.
    EXPECT_EQ(item(three.get(), "Lock as Sacred Folder"), nullptr);
    EXPECT_EQ(item(three.get(), "Safe Relocate (Move & Leave Symlink)..."), nullptr);
    EXPECT_EQ(item(three.get(), "Evict Local Cloud Copy (Free Up Space)"), nullptr);

    // One file is locked as a file, one folder as a folder.
    std::unique_ptr<QMenu> file(menuFor({"one.bin"}));
    EXPECT_NE(item(file.get(), "Lock as Sacred File"), nullptr);
    EXPECT_EQ(item(file.get(), "Lock as Sacred Folder"), nullptr);
    std::unique_ptr<QMenu> folder(menuFor({"top"}));
    EXPECT_NE(item(folder.get(), "Lock as Sacred Folder"), nullptr);

    // The rows are named in the reverse of their display order, so the copied text shows that the
    // order comes from the view and not from the selection.
    std::unique_ptr<QMenu> two(menuFor({"two.bin", "one.bin"}));
    item(two.get(), "Copy Path")->trigger();
    settle();
    // Display order: one.bin (larger) above two.bin.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), root + "/one.bin\n" + root + "/two.bin");
}

TEST_F(ExplorerWindow, OpenInTerminalStartsInTheFolderItselfOrTheFilesFolder) {
    const std::string out = env.home.root().path() + "/terminal-cwd";
    const std::string stub = env.home.root().path() + "/stub-terminal";
    // The stub writes its working directory to a file. With -P the path has its links resolved,
    // which matches the canonical path it is compared with even if the home folder is reached
    // through a link.
    std::ofstream(stub) << "#!/bin/sh\npwd -P > '" << out << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    qputenv("ORV_TERMINAL", QByteArray::fromStdString(stub));
    const auto openedIn = [&](const std::string& relative) {
        // Both calls expect the same folder, so a result left over from the first would let the
        // second pass without the terminal having started.
        fs::remove(out);
        std::unique_ptr<QMenu> menu(menuFor({relative}));
        item(menu.get(), "Open in Terminal")->trigger();
        settle();
        // The shell creates the file before pwd writes to it, so the wait is for a whole line and
        // not for the file to exist.
        EXPECT_TRUE(waitUntil([&] { return duvi::test::holdsWholeLines(out); }));
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(openedIn("top/mid"), fs::canonical(root + "/top/mid").string());
    EXPECT_EQ(openedIn("top/mid/leaf.txt"), fs::canonical(root + "/top/mid").string());
    // The variable belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    qunsetenv("ORV_TERMINAL");
}

TEST_F(ExplorerWindow, AMenuLeftOpenWhileARescanInstallsANewTreeActsOnNothing) {
    std::unique_ptr<QMenu> menu(menuFor({"one.bin"}));
    ASSERT_NE(menu, nullptr);
    const auto previous = model->arena();
    model->startScan(root);
    // The scan may not have begun yet when this is first asked, so a new tree is required as well
    // as the end of scanning.
    ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    item(menu.get(), "Move to Trash")->trigger();
    settle();
    // The condition holds from the start, so this only waits for cleanup work to come to rest. A
    // move to the Trash started by mistake would then show in the check below.
    EXPECT_TRUE(cleanupSettled(*model, [] { return true; }));
    EXPECT_TRUE(fs::exists(root + "/one.bin"));
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(ui::MetalTreemapView::actionSkippedMessage));
}

TEST_F(ExplorerWindow, ASelectionMadeInAnEarlierTreeIsNotWrittenIntoTheNewOne) {
    // The target ties the node ids to the tree they were taken from, which is how a later write
    // can tell that the tree has been replaced.
    const ExplorerNodeTarget shown = captureNodeTarget(model->arena(), {node("two.bin")});
    const auto previous = model->arena();
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    // Clears any message left by the scan, so that the one found below comes from the skipped
    // write.
    model->dismissAlertBanner();
    const OptionalNodeID before = model->selectedNodeID();
    ui::queueSelectionWrite(*model, shown);
    settle();
    EXPECT_EQ(model->selectedNodeID(), before);
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(ui::MetalTreemapView::actionSkippedMessage));
    // The same write for the current tree goes through.
    ui::queueSelectionWrite(*model, captureNodeTarget(model->arena(), {node("two.bin")}));
    settle();
    EXPECT_EQ(model->selectedNodeID(), OptionalNodeID(node("two.bin")));
}

} // namespace
} // namespace orvanta::test
