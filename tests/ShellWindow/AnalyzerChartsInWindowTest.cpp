// The chart area inside the real main window, driven by the pointer as a user
// drives it: the navigation bar above the chart follows double clicks in the
// treemap, back, forward, up and the breadcrumb; the sunburst zooms in on a
// double click and out from its centre; the footer follows the pointer over
// the icicle.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>

#include "../Visualisation/ChartCanvasTestSupport.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/TreemapFooterBar.h"
#include "Visualisation/VisualizationContainerView.h"
#include "Visualisation/VolumePickerBar.h"
#include "WindowTestSupport.h"

namespace orvanta::test {
namespace {

using duvi::VisualizationMode;

class AnalyzerChartsInWindow : public WindowTest {
protected:
    void SetUp() override {
        ui::registerStandardViews();
        WindowTest::SetUp();
        installTree(*model, scanner, tree.arena);
        settle();
        bar = window->findChild<ui::VolumePickerBar*>();
        container = window->findChild<ui::VisualizationContainerView*>();
        ASSERT_TRUE(bar && container);
    }
    /// The chart of `mode`, chosen through the header's mode picker.
    template <class Chart>
    Chart* showMode(VisualizationMode mode) {
        container->modeButton(mode)->click();
        settle();
        auto* chart = container->findChild<Chart*>();
        EXPECT_TRUE(chart && chart->isVisible());
        return chart;
    }
    QRect inWindow(const QWidget* widget) const { return {widget->mapTo(window.get(), QPoint()), widget->size()}; }
    QStringList breadcrumb() const {
        QStringList labels;
        for (const ui::BreadcrumbButton* entry : bar->breadcrumbEntries()) labels << entry->label();
        return labels;
    }

    ChartTree tree;
    ui::VolumePickerBar* bar = nullptr;
    ui::VisualizationContainerView* container = nullptr;
};

TEST_F(AnalyzerChartsInWindow, TheBarAboveTheTreemapFollowsDoubleClicksBackForwardUpAndTheBreadcrumb) {
    auto* treemap = showMode<ui::MetalTreemapView>(VisualizationMode::cushionTreemap);
    ASSERT_TRUE(treemap);
    ui::TreemapHostView* host = treemap->host();
    ASSERT_TRUE(waitUntil([&] { return host->frame() && host->frame()->arena == tree.arena && !host->isRebuildPending(); }));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(inWindow(bar).bottom(), inWindow(treemap).top());
    EXPECT_EQ(breadcrumb(), QStringList{"/data"});

    // Cells take no clicks while a zoom animates, as for a user.
    const auto atRest = [&](duvi::NodeID zoom) {
        return waitUntil([&] { return host->frame()->rootID == zoom && !host->isRebuildPending() && !host->isZoomAnimating(); });
    };
    const auto doubleClick = [&](duvi::NodeID id, duvi::NodeID expectedZoom) {
        const auto index = cellIndexOf(*host, id);
        ASSERT_TRUE(index);
        QTest::mouseDClick(host, Qt::LeftButton, {}, cellCentre(host->cells()[*index]));
        ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == expectedZoom; }));
        ASSERT_TRUE(atRest(expectedZoom));
        settle();
    };
    // A double click on a file zooms to its folder.
    doubleClick(tree.movie, tree.movies);
    EXPECT_EQ(breadcrumb(), (QStringList{"/data", "Movies"}));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), duvi::FileTreeArena::rootID);
    EXPECT_EQ(breadcrumb(), QStringList{"/data"});
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), tree.movies);
    QTest::mouseClick(bar->upButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), duvi::FileTreeArena::rootID);

    ASSERT_TRUE(atRest(duvi::FileTreeArena::rootID));
    doubleClick(tree.l1, tree.letters);
    EXPECT_EQ(breadcrumb(), (QStringList{"/data", "Docs", "Letters"}));
    EXPECT_TRUE(bar->breadcrumbEntries().back()->isChecked());
    QTest::mouseClick(bar->breadcrumbEntries()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), tree.docs);
    EXPECT_EQ(breadcrumb(), (QStringList{"/data", "Docs"}));
}

TEST_F(AnalyzerChartsInWindow, SunburstZoomsInOnADoubleClickAndOutFromItsCentre) {
    DoubleClickInterval interval(5'000);
    auto* sunburst = showMode<ui::SunburstCanvasView>(VisualizationMode::sunburst);
    ASSERT_TRUE(sunburst);
    settled(*sunburst);
    EXPECT_EQ(sunburst->centreLabelLines(), (QStringList{"data", ui::byteText(200'000)}));
    // The root's name is drawn in the middle: the centre is not the background.
    const QImage before = sunburst->grab().toImage();
    EXPECT_FALSE(before.isNull());

    const auto docs = pointOf(*sunburst, tree.docs);
    ASSERT_TRUE(docs);
    QTest::mouseClick(sunburst, Qt::LeftButton, {}, docs->toPoint());
    QTest::mouseClick(sunburst, Qt::LeftButton, {}, docs->toPoint());
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == tree.docs; }));
    settled(*sunburst);
    EXPECT_TRUE(sunburst->centreLabelLines().contains(QString::fromLatin1(ui::SunburstCanvasView::zoomOutHint)));
    EXPECT_NE(sunburst->grab().toImage(), before);

    QTest::mouseClick(sunburst, Qt::LeftButton, {}, sunburst->centre().toPoint());
    ASSERT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == duvi::FileTreeArena::rootID; }));
    settled(*sunburst);
    EXPECT_FALSE(sunburst->centreLabelLines().contains(QString::fromLatin1(ui::SunburstCanvasView::zoomOutHint)));
}

TEST_F(AnalyzerChartsInWindow, TheFooterFollowsThePointerOverTheIcicle) {
    auto* icicle = showMode<ui::IcicleCanvasView>(VisualizationMode::icicle);
    ASSERT_TRUE(icicle);
    ui::TreemapFooterBar* footer = container->footer();
    EXPECT_TRUE(footer->hint()->isVisible());
    for (const duvi::NodeID id : {tree.letters, tree.top}) {
        const auto point = pointOf(*icicle, id);
        ASSERT_TRUE(point);
        // The move is sent as an event: QTest's mouse move places the real
        // pointer, which another test's window on the shared display may be over.
        QMouseEvent move(QEvent::MouseMove, *point, icicle->mapToGlobal(*point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(icicle, &move);
        ASSERT_TRUE(waitUntil([&] {
            footer->refresh();
            return footer->path()->isVisible() &&
                   footer->path()->text() == QString::fromStdString(tree.arena->fullPath(id));
        })) << footer->path()->text().toStdString();
        EXPECT_FALSE(footer->hint()->isVisible());
    }
}

TEST_F(AnalyzerChartsInWindow, TheFooterKeepsTheHintOnOneUnclippedLineAndNamesTheFolderBackLeadsTo) {
    auto* icicle = showMode<ui::IcicleCanvasView>(VisualizationMode::icicle);
    ASSERT_TRUE(icicle);
    ui::TreemapFooterBar* footer = container->footer();
    // At the window's usual size the hint is one line, whole in the bar:
    // shortened where it must be, with the whole sentence as its tooltip.
    window->resize(1280, 820);
    settle();
    ui::ElidedLabel* hint = footer->hint();
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->lineCountFor(hint->width()), 1);
    EXPECT_GE(hint->height(), hint->fontMetrics().height());
    EXPECT_TRUE(footer->rect().contains(QRect(hint->mapTo(footer, QPoint(0, 0)), hint->size())));
    EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->shownText()), hint->width());
    EXPECT_TRUE(QString::fromLatin1(ui::TreemapFooterBar::hintText).startsWith(hint->shownText().chopped(1)));
    EXPECT_EQ(hint->toolTip(), ui::plainToolTip(QString::fromLatin1(ui::TreemapFooterBar::hintText)));

    // Hovering a file inside Docs, then zooming in and coming back while the pointer rests.
    model->zoomIn(tree.docs);
    settled(*icicle);
    const auto point = pointOf(*icicle, tree.l1);
    ASSERT_TRUE(point);
    QMouseEvent move(QEvent::MouseMove, *point, icicle->mapToGlobal(*point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(icicle, &move);
    ASSERT_TRUE(waitUntil([&] { return footer->path()->text() == QString::fromStdString(tree.arena->fullPath(tree.l1)); }));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(model->zoomedRootNodeID(), duvi::FileTreeArena::rootID);
    EXPECT_EQ(footer->path()->text(), QString::fromStdString(tree.arena->fullPath(duvi::FileTreeArena::rootID)));
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(footer->path()->text(), QString::fromStdString(tree.arena->fullPath(tree.docs)));
}

class NewTreeInWindow : public WindowTest {
protected:
    void SetUp() override {
        ui::registerStandardViews();
        WindowTest::SetUp();
    }
    ChartTree tree;
};

TEST_F(NewTreeInWindow, TheFirstPictureIsLaidOutOnceAtTheSizeItIsShownAt) {
    // The space account row above the chart appears with the tree: the
    // picture waits for it rather than being laid out for the taller area first.
    ASSERT_TRUE(waitUntil([&] { return model->reconciliation().has_value(); }));
    settle();
    auto* treemap = window->findChild<ui::MetalTreemapView*>();
    ASSERT_NE(treemap, nullptr);
    ui::TreemapHostView* host = treemap->host();
    const std::uint64_t before = host->layoutsRequested();

    installTree(*model, scanner, tree.arena);
    ASSERT_TRUE(waitUntil([&] { return host->frame() && host->frame()->arena == tree.arena && !host->isRebuildPending(); }));
    settle();
    EXPECT_TRUE(window->findChild<ui::VolumePickerBar*>()->accountingRow()->isVisible());
    EXPECT_EQ(host->layoutsRequested() - before, 1u);
    const std::string size = "-" + std::to_string(host->width()) + "x" + std::to_string(host->height()) + "-";
    EXPECT_NE(host->frame()->layoutSignature.find(size), std::string::npos) << host->frame()->layoutSignature;
}

} // namespace
} // namespace orvanta::test
