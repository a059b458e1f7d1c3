// The analyzer's chart area on the offscreen platform: the header's
// controls and what they read and write in the model, the chart the mode
// selects (one treemap for both treemap modes, a fresh canvas on every other
// switch) and the footer following the pointer over a chart.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "../Visualisation/ChartCanvasTestSupport.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/TreemapFooterBar.h"
#include "Visualisation/VisualizationContainerView.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using duvi::VisualizationMode;
using ui::VisualizationContainerView;

// Drives a chart area built over a model with a scripted scanner, the way a user would: tests
// click the mode, zoom and clear buttons, activate the pickers and move the pointer, then read the
// result from the model and from the widgets. Changes made straight on the model check the
// opposite direction, that the widgets follow it. Tests that need a tree call install() first; the
// others work on the empty model. The mode tests go through choose(), which lets pending events
// run before anything is read.
QStringList itemsOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

class ChartContainer : public ::testing::Test {
protected:
    void SetUp() override {
        model = env.makeModel(scanner.function());
        container = std::make_unique<VisualizationContainerView>(*model);
        container->resize(900, 600);
        container->show();
        // Visibility and geometry are read in the tests, and both need a window that is really
        // shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    }
    void TearDown() override {
        // The container was built over *model, so it has to go first. The environment and the
        // scanner outlive both, as they are destroyed with the fixture itself.
        container.reset();
        model.reset();
    }
    void install() { installTree(*model, scanner, tree.arena); }
    void choose(VisualizationMode mode) {
        // Clicking the button instead of setting the mode on the model tests the link between them
        // on every switch. The assertion below ends just this helper, not the calling test.
        container->modeButton(mode)->click();
        ASSERT_EQ(model->visualizationMode(), mode);
        QCoreApplication::processEvents();
    }
    /// The pointer moving to `at` over the chart.
    void moveOverChart(QPointF at) {
        // No button is held, so the chart sees a hover and not a drag. sendEvent() delivers before
        // it returns, which lets callers read the footer on the next line.
        QMouseEvent move(QEvent::MouseMove, at, container->chart()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(container->chart(), &move);
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<VisualizationContainerView> container;
    ChartTree tree;
};

TEST_F(ChartContainer, HeaderOffersTheModesAndPickers) {
    QStringList segments;
    for (QAbstractButton* button : container->modeGroup()->buttons()) segments << button->text();
    EXPECT_EQ(segments, (QStringList{"Cushion", "Framed", "Sunburst", "Icicle"}));
    EXPECT_TRUE(container->modeGroup()->exclusive());
    EXPECT_EQ(container->modeButton(VisualizationMode::cushionTreemap)->parentWidget()->accessibleName(), QStringLiteral("View"));
    EXPECT_TRUE(container->modeButton(VisualizationMode::cushionTreemap)->isChecked());
    EXPECT_EQ(container->zoomInButton()->toolTip(), QStringLiteral("Zoom In (\u2318\u2193)"));
    EXPECT_EQ(container->zoomOutButton()->toolTip(), QStringLiteral("Zoom Out (\u2318\u2191)"));

    EXPECT_EQ(itemsOf(container->tilingPicker()), (QStringList{"Squarified", "Ordered Strip"}));
    EXPECT_EQ(container->tilingPicker()->width(), 120);
    EXPECT_EQ(itemsOf(container->colorPicker()),
              (QStringList{"Color: File Kind", QStringLiteral("Color: Growth Delta (\u0394)"), "Color: Age / Staleness",
                           "Color: APFS / Efficiency", "Color: Cleanup Safety"}));
    EXPECT_LE(container->colorPicker()->width(), 190);

    // The pickers write the model, and follow it.
    container->tilingPicker()->activated(1);
    // Calling activated() emits the signal as a user's choice would, without moving the box's own
    // index. Entry 1 is "Ordered Strip", so list order and tiling style have to agree.
    EXPECT_EQ(model->treemapTilingStyle(), duvi::TreemapTilingStyle::orderedStrip);
    container->colorPicker()->activated(2);
    EXPECT_EQ(model->colorSchemeMode(), duvi::ColorSchemeMode::ageStaleness);
    model->setColorSchemeMode(duvi::ColorSchemeMode::cleanupSafety);
    // Now the other direction: the mode set on the model moves the picker to entry 4, the last of
    // the five, "Color: Cleanup Safety".
    EXPECT_EQ(container->colorPicker()->currentIndex(), 4);
}

TEST_F(ChartContainer, TilingPickerShowsOnlyForTreemapsAndTheColourPickerThenLeads) {
    // Taken while the cushion treemap shows both pickers, this is the x position the colour picker
    // should move to once the tiling picker is hidden.
    const int leading = container->tilingPicker()->geometry().left();
    EXPECT_TRUE(container->tilingPicker()->isVisible());
    EXPECT_GT(container->colorPicker()->geometry().left(), leading);
    // The framed treemap comes last so that the tiling picker has to reappear after two modes
    // without it.
    for (const VisualizationMode mode : {VisualizationMode::sunburst, VisualizationMode::icicle, VisualizationMode::framedTreemap}) {
        choose(mode);
        const bool treemap = mode == VisualizationMode::framedTreemap;
        EXPECT_EQ(container->tilingPicker()->isVisible(), treemap);
        QCoreApplication::processEvents();
        // Hiding or showing a picker only marks the layout as outdated; activating it here moves
        // the widgets before their positions are compared.
        container->header()->layout()->activate();
        // One comparison covers both cases: for sunburst and icicle the positions must be equal,
        // for the framed treemap they must differ.
        EXPECT_EQ(container->colorPicker()->geometry().left() == leading, !treemap);
    }
}

TEST_F(ChartContainer, ZoomButtonsFollowSelectionAndZoomRoot) {
    // No tree: neither button acts.
    EXPECT_FALSE(container->zoomInButton()->isEnabled());
    EXPECT_FALSE(container->zoomOutButton()->isEnabled());
    install();
    EXPECT_FALSE(container->zoomOutButton()->isEnabled()) << "at the root";
    // A hovered block is not a selection.
    model->hoverState().setHoveredNodeID(tree.docs);
    EXPECT_FALSE(container->zoomInButton()->isEnabled());

    model->setSelectedNodeID(tree.docs);
    ASSERT_TRUE(container->zoomInButton()->isEnabled());
    container->zoomInButton()->click();
    EXPECT_EQ(model->zoomedRootNodeID(), tree.docs);
    ASSERT_TRUE(container->zoomOutButton()->isEnabled());
    container->zoomOutButton()->click();
    // Docs lies directly under the root, so one step out reaches node 0, where zooming out is
    // disabled again.
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_FALSE(container->zoomOutButton()->isEnabled());
}

TEST_F(ChartContainer, ClearKindShowsWithAHighlightAndRecomputesContainersBeforeTheFilteredView) {
    install();
    EXPECT_TRUE(container->clearKindButton()->isHidden());
    // Taking the kind from a file in the tree guarantees that the highlight has something to
    // match.
    const std::uint16_t kind = tree.arena->node(tree.movie).kindID;
    model->setHighlightedKindID(kind);
    ASSERT_TRUE(waitUntil([&] { return !model->highlightedKindContainerIDs().empty(); }));
    EXPECT_TRUE(container->clearKindButton()->isVisible());
    EXPECT_EQ(container->clearKindButton()->text(), QStringLiteral("Clear Kind"));
    // Setting the highlight starts a filter computation of its own. It must finish, and its
    // signals be delivered, before the recorders below are connected, or its late "filtered" would
    // be mistaken for one caused by the click.
    ASSERT_TRUE(waitUntil([&] { return !model->filterComputeTask().isRunning(); }));
    QCoreApplication::processEvents();

    QStringList order;
    QObject::connect(model.get(), &WorkspaceViewModel::highlightedKindContainerIDsChanged, container.get(),
                     [&] { order << QStringLiteral("containers"); });
    QObject::connect(model.get(), &WorkspaceViewModel::filteredNodeIDsChanged, container.get(),
                     [&] { order << QStringLiteral("filtered"); });
    container->clearKindButton()->click();
    EXPECT_EQ(model->highlightedKindID(), std::nullopt);
    EXPECT_TRUE(model->highlightedKindContainerIDs().empty());
    // Nothing waits after the click, so both signals must have arrived while it was handled.
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.front(), QStringLiteral("containers"));
    EXPECT_TRUE(order.contains(QStringLiteral("filtered")));
    EXPECT_LT(order.indexOf(QStringLiteral("containers")), order.indexOf(QStringLiteral("filtered")));
    EXPECT_TRUE(container->clearKindButton()->isHidden());
}

TEST_F(ChartContainer, OneTreemapServesBothTreemapModesAndOtherSwitchesStartAfresh) {
    install();
    // A QPointer turns null when its widget is destroyed, which is how the test sees a chart being
    // deleted.
    QPointer<QWidget> treemap = container->chart();
    ASSERT_NE(qobject_cast<ui::MetalTreemapView*>(treemap.data()), nullptr);
    choose(VisualizationMode::framedTreemap);
    EXPECT_EQ(container->chart(), treemap.data());

    // Leaving the treemaps deletes the treemap at once.
    choose(VisualizationMode::sunburst);
    EXPECT_TRUE(treemap.isNull());
    auto* sunburst = qobject_cast<ui::SunburstCanvasView*>(container->chart());
    ASSERT_NE(sunburst, nullptr);
    QCoreApplication::processEvents();
    // Hover an arc and leave a click pending.
    const auto docs = pointOf(*sunburst, tree.docs);
    ASSERT_TRUE(docs);
    moveOverChart(*docs);
    EXPECT_TRUE(sunburst->hoveredArcID());
    EXPECT_EQ(container->footer()->path()->text(), QStringLiteral("/data/Docs"));
    sunburst->handleTap(*docs);
    // This click is left unanswered on purpose: if it outlived the chart, a later click on Docs
    // could count as the second of a pair.
    ASSERT_EQ(sunburst->lastClickNodeID(), tree.docs);

    QPointer<QWidget> first = sunburst;
    choose(VisualizationMode::icicle);
    EXPECT_TRUE(first.isNull());
    auto* icicle = qobject_cast<ui::IcicleCanvasView*>(container->chart());
    ASSERT_NE(icicle, nullptr);
    // The hover and click left on the sunburst must not carry over to a different kind of chart.
    EXPECT_EQ(icicle->hoveredBarID(), std::nullopt);
    EXPECT_EQ(icicle->lastClickNodeID(), std::nullopt);
    const auto movies = pointOf(*icicle, tree.movies);
    ASSERT_TRUE(movies);
    moveOverChart(*movies);
    EXPECT_EQ(container->footer()->path()->text(), QStringLiteral("/data/Movies"));
    icicle->handleTap(*movies);
    ASSERT_EQ(icicle->lastClickNodeID(), tree.movies);

    choose(VisualizationMode::sunburst);
    // Back to a kind of chart used before: state kept per mode, instead of per widget, would show
    // up here.
    auto* again = qobject_cast<ui::SunburstCanvasView*>(container->chart());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->hoveredArcID(), std::nullopt);
    EXPECT_EQ(again->lastClickNodeID(), std::nullopt);
    // The pending click did not survive: a click on Docs selects it again instead of zooming.
    settled(*again).handleTap(*docs);
    // The point was measured on the first sunburst and still hits Docs, since tree and container
    // size are unchanged. Had the old click counted, the zoom root would now be Docs.
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_EQ(model->selectedNodeID(), tree.docs);
}

} // namespace
} // namespace orvanta::test
