// The Miller columns in the real main window over a scanned folder: clicks
// open columns and the strip scrolls to the newest, double clicks zoom, the
// row menu and its protection title, a menu that outlives its tree, and the
// view without a scan.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "ExplorerPaneWindowFixture.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/MetalTreemapView.h"

namespace fs = std::filesystem;
using namespace duvi;

namespace orvanta::test {
namespace {

// The shared fixture and
//   top/ note.txt   top/mid/inner/ deep/ a.txt b.txt x/ y/ z/ c.txt
struct MillerWindow : ExplorerWindow {
    // The chain root, top, mid, inner, deep, x, y, z makes eight folders, so selecting c.txt asks
    // for eight columns. The tests also use one.bin, two.bin and top/mid/leaf.txt, which come from
    // the shared fixture. The folders must be made first, because an ofstream does not create
    // missing parents and would silently write nothing.
    void addFiles() override {
        fs::create_directories(root + "/top/mid/inner/deep/x/y/z");
        std::ofstream(root + "/top/mid/inner/deep/x/y/z/c.txt") << "c";
        std::ofstream(root + "/top/note.txt") << "n";
        std::ofstream(root + "/top/mid/inner/deep/a.txt") << "aaa";
        std::ofstream(root + "/top/mid/inner/deep/b.txt") << "bb";
    }
    // The base class has to run first, since showColumns works on its model and window. Tests then
    // start with just the root's column, so a click in column i is expected to give i + 2 columns.
    void SetUp() override {
        ExplorerWindow::SetUp();
        showColumns();
        ASSERT_EQ(miller()->columnCount(), 1);
    }
    /// Switches the pane to the columns and waits until they are laid out and their first column filled.
    void showColumns() {
        model->setExplorerViewMode(ExplorerViewMode::millerColumns);
        ASSERT_TRUE(waitUntil([&] {
            // The order of the conditions matters: miller() is null until the view exists, and it
            // is dereferenced right after. A viewport wider than one column shows that layout has
            // happened, and a non-empty first column gives the clicks a row to hit.
            return miller() && miller()->scrollArea()->viewport()->width() > ui::MillerColumnsView::columnWidth &&
                   column(0)->model().rowCount() > 0;
        }));
        settle();
    }
    ui::MillerColumn* column(int index) const { return miller()->column(index); }
    QScrollBar* strip() const { return miller()->scrollArea()->horizontalScrollBar(); }
    /// The row of the node in the column, once the column shows rows.
    QModelIndex rowIn(int index, const std::string& relative) {
        const NodeID id = node(relative);
        // A column may exist before it has rows, and rowOfNode is negative until then, hence the
        // wait. EXPECT is used because an ASSERT cannot return from a function that yields a
        // value; on a timeout the path is printed and the lookup goes on.
        EXPECT_TRUE(waitUntil([&] { return column(index)->model().rowOfNode(id) >= 0; })) << relative;
        return column(index)->model().index(column(index)->model().rowOfNode(id));
    }
    QPoint centreOf(int index, const std::string& relative) {
        // visualRect gives viewport coordinates, which is why the clicks are sent to the list's
        // viewport and not to the list itself.
        return column(index)->list()->visualRect(rowIn(index, relative)).center();
    }
    void click(int index, const std::string& relative) {
        QTest::mouseClick(column(index)->list()->viewport(), Qt::LeftButton, {}, centreOf(index, relative));
        settle();
    }
    void doubleClick(int index, const std::string& relative) {
        // The point is computed once, before the first click, because that click can already
        // change the columns. Both events then hit the same spot, as two quick clicks of a user
        // do.
        const QPoint at = centreOf(index, relative);
        QTest::mouseClick(column(index)->list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(column(index)->list()->viewport(), Qt::LeftButton, {}, at);
        settle();
    }
    bool highlighted(int index, const std::string& relative) {
        return rowIn(index, relative).data(millerHighlightedRole).toBool();
    }
    std::unique_ptr<QMenu> menuOn(int index, const std::string& relative) {
        // The menu is built but not opened, so a test can read and trigger its actions without a
        // blocking popup. The unique_ptr takes over the raw pointer and deletes the menu.
        return std::unique_ptr<QMenu>(miller()->makeContextMenu(column(index), centreOf(index, relative)));
    }
    static QStringList titles(QMenu* menu) {
        QStringList list;
        // Separators become "|" so that one list comparison checks the grouping as well as the
        // titles and their order.
        for (QAction* action : menu->actions()) list << (action->isSeparator() ? QStringLiteral("|") : action->text());
        return list;
    }
};

TEST_F(MillerWindow, ClicksOpenColumnsToTheRightAndTheStripScrollsToTheNewest) {
    EXPECT_EQ(strip()->value(), 0);
    const std::string folders[] = {"top", "top/mid", "top/mid/inner", "top/mid/inner/deep"};
    for (int i = 0; i < 4; ++i) {
        click(i, folders[i]);
        // Click 0 on top must give 2 columns and click 3 on deep must give 5. The scroll is
        // animated, so the wait also covers its end; otherwise the strip's value would be read
        // halfway.
        ASSERT_TRUE(waitUntil([&] { return miller()->columnCount() == i + 2 && !miller()->isScrolling(); })) << i;
        EXPECT_EQ(model->selectedNodeID(), OptionalNodeID(node(folders[i])));
        EXPECT_EQ(strip()->value(), strip()->maximum()) << i;
        // The whole path stays highlighted, not just the last click: after i = 2 the rows top, mid
        // and inner are checked in columns 0, 1 and 2.
        for (int j = 0; j <= i; ++j) EXPECT_TRUE(highlighted(j, folders[j])) << i << " " << j;
    }
    // Five columns are wider than the pane: the strip did scroll.
    ASSERT_GT(strip()->maximum(), 0);
    EXPECT_EQ(column(4)->title()->text(), "deep");

    // A file of the last column: highlighted there, no new column, no scroll.
    strip()->setValue(strip()->maximum() - 40);
    click(4, "top/mid/inner/deep/a.txt");
    ASSERT_TRUE(waitUntil([&] { return model->selectedNodeID() == OptionalNodeID(node("top/mid/inner/deep/a.txt")); }));
    settle();
    EXPECT_EQ(miller()->columnCount(), 5);
    EXPECT_FALSE(miller()->isScrolling());
    // The strip was pulled 40 pixels back from its end before the click. Had it stood at the
    // maximum, an unwanted scroll to the end would have changed nothing and passed unnoticed.
    EXPECT_EQ(strip()->value(), strip()->maximum() - 40);
    EXPECT_TRUE(highlighted(4, "top/mid/inner/deep/a.txt"));
    EXPECT_TRUE(highlighted(3, "top/mid/inner/deep"));
    photographScreen("miller-columns-deep");

    // A file of the first column closes the columns to its right.
    strip()->setValue(0);
    // The strip goes back to 0 beforehand so that the first column is in view for the click.
    click(0, "one.bin");
    ASSERT_TRUE(waitUntil([&] { return miller()->columnCount() == 1; }));
    EXPECT_TRUE(highlighted(0, "one.bin"));
    EXPECT_FALSE(highlighted(0, "top"));
}

TEST_F(MillerWindow, ShownForADeepSelectionTheStripStaysAtItsStartAndFillsOnlyTheColumnsInView) {
    // SetUp already shows the columns, so the pane leaves them first. The deep selection is then
    // in place before the columns are shown again, which is the case under test.
    model->setExplorerViewMode(ExplorerViewMode::outline);
    ASSERT_TRUE(waitUntil([&] { return outline() != nullptr; }));
    model->setSelectedNodeID(node("top/mid/inner/deep/x/y/z/c.txt"));
    showColumns();
    // Eight columns are the root and its seven nested folders; the selected file opens none.
    ASSERT_EQ(miller()->columnCount(), 8);
    EXPECT_FALSE(miller()->isScrolling());
    EXPECT_EQ(strip()->value(), 0);
    const int viewport = miller()->scrollArea()->viewport()->width();
    // Each column takes its width plus one pixel, so column 2 starts at 2 * columnWidth + 2.
    const auto left = [](int index) { return index * (ui::MillerColumnsView::columnWidth + 1); };
    // A column in view has an arena in its model and one out of view has none. A column that is
    // only partly visible counts as in view, because its left edge alone is compared with the
    // viewport's width.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(column(i)->model().arena() != nullptr, left(i) < viewport) << i;
    // Scrolled to the end, the last columns show their rows.
    strip()->setValue(strip()->maximum());
    settle();
    EXPECT_TRUE(highlighted(7, "top/mid/inner/deep/x/y/z/c.txt"));
    EXPECT_EQ(column(7)->title()->text(), "z");
}

TEST_F(MillerWindow, ADoubleClickZoomsIntoAFolderOrTheFilesFolder) {
    doubleClick(0, "top");
    // The first click of the pair opens a second column and the zoom then drops back to one, so
    // the wait asks for the new zoom root and the column count together.
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == node("top") && miller()->columnCount() == 1; }));
    EXPECT_EQ(miller()->chain(), (std::vector<NodeID>{node("top")}));
    EXPECT_EQ(column(0)->title()->text(), "top");

    // After the zoom, column 0 lists what top holds, so mid is now found there and not in column
    // 1.
    click(0, "top/mid");
    ASSERT_TRUE(waitUntil([&] { return miller()->columnCount() == 2; }));
    // A file cannot be a zoom root. Double-clicking leaf.txt zooms into the folder that holds it,
    // and the selection moves to that folder too.
    doubleClick(1, "top/mid/leaf.txt");
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == node("top/mid"); }));
    EXPECT_EQ(model->selectedNodeID(), OptionalNodeID(node("top/mid")));
    ASSERT_TRUE(waitUntil([&] { return miller()->columnCount() == 1; }));
}

TEST_F(MillerWindow, TheRowMenuReadsItsItemsAndFollowsAFolderLockedElsewhere) {
    std::unique_ptr<QMenu> menu = menuOn(0, "top");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu.get()), (QStringList{"Zoom Visualization Here", "Quick Look", "Reveal in Finder", "|",
                                               "Lock as Sacred Folder", "Safe Relocate (Symlink)...",
                                               "Stage in Cleanup Basket", "Move to Trash"}));
    // The lock is set through the model and not through the menu. The first menu keeps its titles,
    // so a second one is built to read the new state.
    model->toggleUserProtectedPath(root + "/top");
    ASSERT_TRUE(model->isExactUserProtectedPath(root + "/top"));
    settle();
    std::unique_ptr<QMenu> again = menuOn(0, "top");
    EXPECT_TRUE(titles(again.get()).contains("Unlock Sacred Folder"));
    // The temporary menu lives until the end of the full expression, so titles can still read it
    // through get().
    EXPECT_FALSE(titles(menuOn(0, "one.bin").get()).contains("Unlock Sacred Folder"));
    EXPECT_FALSE(titles(menuOn(0, "one.bin").get()).contains("Zoom Visualization Here"));

    // A cloud item whose upload is complete offers its eviction.
    CloudPlatform cloud = CloudPlatform::defaults();
    // The stub replaces the platform process-wide. The titles are copied to strings and the
    // defaults restored before anything is checked, so no failing check can leave the stub behind
    // for later tests.
    cloud.readUbiquitousValues = [](const std::string&) {
        UbiquitousValues values;
        values.isUploaded = true;
        values.isUploading = false;
        return std::optional<UbiquitousValues>(values);
    };
    cloud.isUbiquitousItem = [](const std::string&) { return std::optional<bool>(true); };
    CloudPlatform::setCurrent(cloud);
    const QStringList cloudTitles = titles(menuOn(0, "one.bin").get());
    CloudPlatform::setCurrent(CloudPlatform::defaults());
    // If the eviction item were missing, indexOf would give -1, which cannot equal a position plus
    // one, since that is at least 0.
    EXPECT_EQ(cloudTitles.indexOf("Evict Local Cloud Copy"), cloudTitles.indexOf("Safe Relocate (Symlink)...") + 1);

    // Its items act on the row's node, whatever the selection.
    model->setSelectedNodeID(node("two.bin"));
    settle();
    item(menuOn(0, "one.bin").get(), "Stage in Cleanup Basket")->trigger();
    settle();
    // Comparing the whole set also proves that the selected two.bin was not staged along with
    // one.bin.
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), (std::unordered_set<NodeID>{node("one.bin")}));
    item(menuOn(0, "top").get(), "Zoom Visualization Here")->trigger();
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == node("top"); }));
}

TEST_F(MillerWindow, AMenuLeftOpenWhileARescanInstallsANewTreeActsOnNothing) {
    std::unique_ptr<QMenu> trashMenu = menuOn(0, "one.bin");
    std::unique_ptr<QMenu> stageMenu = menuOn(0, "two.bin");
    ASSERT_TRUE(trashMenu && stageMenu);
    // The old tree is kept for comparison. The wait needs both conditions, because a different
    // tree alone does not say that the scan has ended.
    const auto previous = model->arena();
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    item(trashMenu.get(), "Move to Trash")->trigger();
    settle();
    EXPECT_TRUE(cleanupSettled(*model, [] { return true; }));
    EXPECT_TRUE(fs::exists(root + "/one.bin"));
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(ui::MetalTreemapView::actionSkippedMessage));
    // The first message must go, or the check after the second action could pass on the old
    // banner.
    model->dismissAlertBanner();
    item(stageMenu.get(), "Stage in Cleanup Basket")->trigger();
    settle();
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(ui::MetalTreemapView::actionSkippedMessage));
}

TEST(MillerWithoutScan, TheViewShowsNoFolderScanned) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The view refers to the model, so it is declared after it and destroyed before it.
    ui::MillerColumnsView view(*model);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.placeholder()->isVisible());
    EXPECT_EQ(view.placeholder()->title(), "No Folder Scanned");
    EXPECT_EQ(view.placeholder()->description(), "");
    EXPECT_EQ(view.columnCount(), 0);
}

} // namespace
} // namespace orvanta::test

namespace orvanta::test {

TEST(MillerRows, TheShareBarsOfAColumnStartAndEndAlikeWhateverTheSizeText) {
    const ui::MillerRowDelegate delegate;
    const QRect row(0, 0, ui::MillerColumnsView::columnWidth, 30);
    const ui::MillerRowDelegate::Layout reference = delegate.layout(row, QStringLiteral("8.88 MB"));
    for (const char* size : {"0 B", "12 B", "4.1 KB", "999 KB", "1.23 GB", "100 GB"}) {
        const ui::MillerRowDelegate::Layout parts = delegate.layout(row, QString::fromLatin1(size));
        // The bar and the name must match the reference exactly, but the size only at its right
        // edge: "0 B" is narrower than "8.88 MB" and so starts further right.
        EXPECT_EQ(parts.bar, reference.bar) << size;
        EXPECT_EQ(parts.name, reference.name) << size;
        EXPECT_EQ(parts.size.right(), reference.size.right()) << size;
    }
    EXPECT_GT(reference.bar.width(), 0);
    EXPECT_LT(reference.bar.right(), reference.size.left());
}

} // namespace orvanta::test
