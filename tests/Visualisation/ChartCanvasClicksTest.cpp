// Pointer clicks and menus of both canvases (sunburst and icicle), shown on
// screen over a real workspace model: click to select, a second click on the
// same node within the double-click interval to zoom in, drags that select
// nothing, the node menu and its actions, and node ids that never cross
// into a newer tree (a menu open while a scan installs one, a click
// remembered from the tree before).
#include <gtest/gtest.h>

#include <QClipboard>

#include "ChartCanvasTestSupport.h"
#include "Visualisation/MetalTreemapView.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;

template <class Canvas>
class ChartCanvasClicks : public ::testing::Test {
protected:
    void SetUp() override {
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, first.arena);
        canvas = std::make_unique<Canvas>(*model);
        canvas->resize(600, 400);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        canvas->hooks.moveNodesToTrash = [this](const std::vector<NodeID>& ids) { trashed.push_back(ids); };
    }
    void TearDown() override {
        canvas.reset();
        model.reset();
    }
    QPoint at(NodeID nodeID) {
        const auto point = pointOf(*canvas, nodeID);
        EXPECT_TRUE(point) << "node " << nodeID << " is not drawn";
        return point ? point->toPoint() : QPoint();
    }
    void click(NodeID nodeID) { QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, at(nodeID)); }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<Canvas> canvas;
    ChartTree first;
    std::vector<std::vector<NodeID>> trashed;
};

using CanvasTypes = ::testing::Types<ui::SunburstCanvasView, ui::IcicleCanvasView>;
TYPED_TEST_SUITE(ChartCanvasClicks, CanvasTypes);

TYPED_TEST(ChartCanvasClicks, ClickSelectsAndASecondClickOnTheSameNodeZoomsIn) {
    DoubleClickInterval interval(5'000);
    WorkspaceViewModel& model = *this->model;
    const ChartTree& tree = this->first;

    this->click(tree.d1);
    EXPECT_EQ(model.selectedNodeID(), tree.d1);
    EXPECT_EQ(this->canvas->lastClickNodeID(), tree.d1);
    // The second click zooms to the file's folder; the canvas leaves the
    // selection to the model, which selects the new zoom root.
    this->click(tree.d1);
    EXPECT_EQ(model.zoomedRootNodeID(), tree.docs);
    EXPECT_EQ(model.selectedNodeID(), tree.docs);
    EXPECT_EQ(this->canvas->lastClickNodeID(), std::nullopt);
    // A third click counts as a first one again.
    this->click(tree.d1);
    EXPECT_EQ(model.selectedNodeID(), tree.d1);
    EXPECT_EQ(model.zoomedRootNodeID(), tree.docs);
    EXPECT_EQ(this->canvas->lastClickNodeID(), tree.d1);
}

TYPED_TEST(ChartCanvasClicks, ClicksOnTwoNodesOrTooFarApartSelectAndDoNotZoom) {
    WorkspaceViewModel& model = *this->model;
    const ChartTree& tree = this->first;
    {
        DoubleClickInterval interval(5'000);
        this->click(tree.movies);
        this->click(tree.docs);
        EXPECT_EQ(model.selectedNodeID(), tree.docs);
        EXPECT_EQ(model.zoomedRootNodeID(), 0u);
    }
    DoubleClickInterval interval(30);
    this->click(tree.movies);
    QTest::qWait(80);
    this->click(tree.movies);
    EXPECT_EQ(model.selectedNodeID(), tree.movies);
    EXPECT_EQ(model.zoomedRootNodeID(), 0u);
}

TYPED_TEST(ChartCanvasClicks, ADragOfFivePointsSelectsNothing) {
    WorkspaceViewModel& model = *this->model;
    const QPoint start = this->at(this->first.movies);
    QTest::mousePress(this->canvas.get(), Qt::LeftButton, {}, start);
    QTest::mouseRelease(this->canvas.get(), Qt::LeftButton, {}, start + QPoint(3, 4));
    EXPECT_EQ(model.selectedNodeID(), std::nullopt);
    EXPECT_EQ(this->canvas->lastClickNodeID(), std::nullopt);
    // Less than five points is still a click, where the button went up.
    QTest::mousePress(this->canvas.get(), Qt::LeftButton, {}, start);
    QTest::mouseRelease(this->canvas.get(), Qt::LeftButton, {}, start + QPoint(4, 0));
    EXPECT_EQ(model.selectedNodeID(), this->first.movies);
}

TYPED_TEST(ChartCanvasClicks, ClickRememberedFromAnOlderTreeNeverZoomsTheNewOne) {
    DoubleClickInterval interval(60'000);
    WorkspaceViewModel& model = *this->model;
    this->click(this->first.docs);
    ASSERT_EQ(model.selectedNodeID(), this->first.docs);
    // A rescan brings a tree of the same shape: the same id names its Docs.
    ChartTree second;
    installTree(model, this->scanner, second.arena);
    ASSERT_EQ(model.arena(), second.arena);
    EXPECT_EQ(this->canvas->lastClickNodeID(), std::nullopt);
    this->click(second.docs);
    EXPECT_EQ(model.zoomedRootNodeID(), 0u);
    EXPECT_EQ(model.selectedNodeID(), second.docs);
}

TYPED_TEST(ChartCanvasClicks, NodeMenuListsTheChartActionsAndCarriesThemOut) {
    duvi::test::ClipboardLock clipboard;
    WorkspaceViewModel& model = *this->model;
    const ChartTree& tree = this->first;
    QStringList disabled;
    const QStringList titles =
        rightClickMenu(*this->canvas, this->at(tree.movies), QStringLiteral("Copy Path"), {}, &disabled);
    EXPECT_EQ(titles, (QStringList{"Zoom In", "Zoom Out", "-", "Quick Look", "Reveal in Finder", "Copy Path", "-",
                                   "Lock as Sacred Folder", "Safe Relocate (Symlink)...", "Stage in Cleanup Basket",
                                   "Move to Trash"}));
    // Every item is connected now.
    EXPECT_TRUE(disabled.isEmpty()) << disabled.join(u',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("/data/Movies"); }));

    rightClickMenu(*this->canvas, this->at(tree.movies), QStringLiteral("Move to Trash"));
    EXPECT_EQ(this->trashed, (std::vector<std::vector<NodeID>>{{tree.movies}}));
    rightClickMenu(*this->canvas, this->at(tree.movies), QStringLiteral("Zoom In"));
    EXPECT_EQ(model.zoomedRootNodeID(), tree.movies);

    // A Sacred Folder offers to unlock; the label follows the model's list.
    model.setProtectedUserPaths({"/data/Docs"});
    QStringList titlesOverDocs;
    model.zoomOut();
    titlesOverDocs = rightClickMenu(*this->canvas, this->at(tree.docs), QString());
    EXPECT_TRUE(titlesOverDocs.contains(QStringLiteral("Unlock Sacred Folder")));
    EXPECT_FALSE(titlesOverDocs.contains(QStringLiteral("Lock as Sacred Folder")));
    // A file at the zoom root's top: named a file, with no folder to zoom to.
    QStringList disabledOverFile;
    const QStringList titlesOverFile = rightClickMenu(*this->canvas, this->at(tree.top), QString(), {}, &disabledOverFile);
    EXPECT_TRUE(titlesOverFile.contains(QStringLiteral("Lock as Sacred File")));
    EXPECT_EQ(titlesOverFile.front(), QStringLiteral("Zoom to Enclosing Folder"));
    EXPECT_TRUE(disabledOverFile.contains(QStringLiteral("Zoom to Enclosing Folder")));
}

TYPED_TEST(ChartCanvasClicks, MenuOpenWhileANewTreeArrivesActsOnNothing) {
    WorkspaceViewModel& model = *this->model;
    std::vector<NodeID> staged;
    this->canvas->hooks.stageInBasket = [&](NodeID id) { staged.push_back(id); };
    const QPoint docs = this->at(this->first.docs);

    // The menu captured Docs of the first tree; a scan installs a tree of the
    // same shape before the choice, whose Docs has the same id.
    ChartTree second;
    const auto replaceTree = [&] {
        installTree(model, this->scanner, second.arena);
        ASSERT_EQ(model.arena(), second.arena);
    };
    rightClickMenu(*this->canvas, docs, QStringLiteral("Move to Trash"), replaceTree);
    EXPECT_TRUE(this->trashed.empty());
    EXPECT_EQ(model.alertBannerMessage(), std::string(ui::MetalTreemapView::actionSkippedMessage));

    ChartTree third;
    model.dismissAlertBanner();
    settled(*this->canvas);
    rightClickMenu(*this->canvas, docs, QStringLiteral("Stage in Cleanup Basket"), [&] {
        installTree(model, this->scanner, third.arena);
    });
    EXPECT_TRUE(staged.empty());
    EXPECT_EQ(model.alertBannerMessage(), std::string(ui::MetalTreemapView::actionSkippedMessage));

    // On the tree it was shown with, the same choice goes through.
    settled(*this->canvas);
    rightClickMenu(*this->canvas, docs, QStringLiteral("Stage in Cleanup Basket"));
    EXPECT_EQ(staged, std::vector<NodeID>{third.docs});
}

} // namespace
} // namespace orvanta::test
