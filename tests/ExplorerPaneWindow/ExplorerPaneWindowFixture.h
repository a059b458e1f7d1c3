/*
 * Builds a small folder on disk, scans it through a view model and shows the main window over it,
 * so that tests drive the widgets themselves. The files and the start path have to be in place
 * before the model is made, and SetUp returns only once a tree exists and the scan is over. The
 * helpers name nodes by their path under the root and look the id up in the current tree on each
 * call, so they keep working after a rescan. Selecting rows and making a menu go through the
 * outline, which must then be the view on show.
 */
#pragma once
// The real main window over a scanned folder, for the explorer pane's window suites.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "CleanupTestSupport.h"
#include "ExplorerPane/Window/ExplorerFilterBar.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/MillerColumnsView.h"
#include "ExplorerPane/Window/VirtualizedOutlineView.h"
#include "ExplorerPane/Window/VirtualizedTableView.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::test {

// <home>/fixture
//   top/ mid/ leaf.txt        one.bin (3000)  two.bin (2000)  link -> one.bin
struct ExplorerWindow : ::testing::Test {
    void SetUp() override {
        ui::registerStandardViews();
        root = env.home.root().path() + "/fixture";
        std::filesystem::create_directories(root + "/top/mid");
        std::ofstream(root + "/top/mid/leaf.txt") << "leaf";
        std::ofstream(root + "/one.bin") << std::string(3000, 'x');
        std::ofstream(root + "/two.bin") << std::string(2000, 'y');
        std::filesystem::create_symlink(root + "/one.bin", root + "/link");
        addFiles();
        env.environment["ORV_INITIAL_SCAN_PATH"] = root;
        model = env.makeModel();
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Not scanning is also true before a scan has begun, so the arena is asked for as well.
        ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
        settle();
    }
    /// More of the fixture, made before the scan.
    virtual void addFiles() {}
    void TearDown() override {
        // The window was built on a reference to the model, so it has to go first.
        window.reset();
        model.reset();
    }
    // Handling one event may post others, hence several rounds. The number is fixed, so this does
    // not wait for work on other threads; waitUntil is for that.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    ui::ExplorerPane* pane() const { return window->analyzer()->explorerPane(); }
    // The cast gives null while the pane shows another kind of view, which lets tests wait for a
    // switch with "table() && ...".
    ui::VirtualizedOutlineView* outline() const { return qobject_cast<ui::VirtualizedOutlineView*>(pane()->explorerView()); }
    ui::VirtualizedTableView* table() const { return qobject_cast<ui::VirtualizedTableView*>(pane()->explorerView()); }
    ui::MillerColumnsView* miller() const { return qobject_cast<ui::MillerColumnsView*>(pane()->explorerView()); }
    ui::ExplorerFilterBar* bar() const { return qobject_cast<ui::ExplorerFilterBar*>(pane()->filterBar()); }
    // The path must be in the current tree, since the result is dereferenced without a check.
    duvi::NodeID node(const std::string& relative) const { return *model->arena()->nodeIDForPath(root + "/" + relative); }
    /// Selects exactly the rows of these nodes in the outline (their lists are
    /// made on the way). A view that syncs with the model while the scan's
    /// readers publish starts its rows anew, so the readers are waited for and
    /// a selection such a sync dropped is made again.
    void selectInOutline(const std::vector<std::string>& relatives) {
        EXPECT_TRUE(waitUntil([&] { return model->treeReadersIdle(); }));
        settle();
        QItemSelectionModel* selectionModel = outline()->treeView()->selectionModel();
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Indexes are looked up anew in each attempt, as a row reset makes the earlier ones
            // invalid.
            QItemSelection selection;
            for (const std::string& relative : relatives) {
                EXPECT_EQ(outline()->model().preparePath(node(relative)), OutlineModel::PathState::ready);
                const QModelIndex index = outline()->model().indexOfNode(node(relative));
                selection.select(index, index);
            }
            selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            settle();
            if (selectionModel->selectedRows().size() == static_cast<qsizetype>(relatives.size())) return;
        }
        ADD_FAILURE() << "the outline kept " << selectionModel->selectedRows().size() << " of " << relatives.size() << " selected rows";
    }
    QMenu* menuFor(const std::vector<std::string>& relatives) {
        selectInOutline(relatives);
        // The point lies outside the viewport and so on no row, which leaves the menu to the
        // selection. Callers take ownership of the result.
        return outline()->makeContextMenu(QPoint(-10, -10));
    }
    static QAction* item(QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions()) {
            if (action->text() == ui::menuTitle(title)) return action;
        }
        return nullptr;
    }
    void clickHeader(QHeaderView* header, const QString& title) {
        for (int section = 0; section < header->count(); ++section) {
            if (header->model()->headerData(section, Qt::Horizontal).toString() != title) continue;
            // Twelve pixels in from the left edge keeps the click off the section border, where a
            // press would start a resize.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + 12, header->height() / 2));
            settle();
            return;
        }
        ADD_FAILURE() << title.toStdString();
    }

    ModelEnvironment env;
    std::string root;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
};

} // namespace orvanta::test
