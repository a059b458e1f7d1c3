// The right inspector in the real main window over a scanned folder: the
// kinds legend answers clicks, the details follow the selection and lock
// state, and a button of a tree or node that changed since acts on nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ExplorerPaneWindowFixture.h"
#include "ExplorerPane/Window/KindsLegendDelegate.h"
#include "ExplorerPane/Window/RightInspectorView.h"
#include "ExplorerPane/Window/SelectionDetailsPanel.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/MetalTreemapView.h"

namespace fs = std::filesystem;
using namespace duvi;

namespace orvanta::test {
namespace {

TEST(RightInspectorWithoutAScan, BothTabsShowTheirPlaceholders) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The inspector is declared after the model it refers to, so it goes first when the test ends.
    ui::RightInspectorView inspector(*model);
    inspector.resize(280, 600);
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    EXPECT_EQ(inspector.tab(), InspectorTab::kinds);
    EXPECT_TRUE(inspector.tabButton(InspectorTab::kinds)->isChecked());
    EXPECT_EQ(inspector.tabButton(InspectorTab::details)->text(), "Inspector");
    // This is an ASSERT because the next lines dereference the placeholder.
    ASSERT_TRUE(inspector.kindsLegend()->showsPlaceholder());
    EXPECT_EQ(inspector.kindsLegend()->placeholder()->title(), "No File Kinds");
    EXPECT_EQ(inspector.kindsLegend()->placeholder()->description(), "Scan a folder to view file kind breakdown.");
    QTest::mouseClick(inspector.tabButton(InspectorTab::details), Qt::LeftButton);
    EXPECT_EQ(inspector.tab(), InspectorTab::details);
    ui::SelectionDetailsPanel* details = inspector.selectionDetails();
    EXPECT_TRUE(details->isVisible());
    EXPECT_FALSE(details->details().hasNode);
    EXPECT_EQ(details->placeholder()->title(), "No Selection");
    EXPECT_EQ(details->placeholder()->description(), "Select any file or folder to inspect APFS metrics.");
}

// The explorer's fixture and: docs/a.txt  docs/b.txt  docs/inner/<long name>.json  pic.png
struct InspectorWindow : ExplorerWindow {
    // The legend test needs at least three kinds, as it clicks rows 0 and 1 and uses the keyboard
    // on row 2, so files of several types are written. The JSON file is there for its long name,
    // which the width test shows.
    void addFiles() override {
        fs::create_directories(root + "/docs/inner");
        std::ofstream(root + "/docs/a.txt") << "alpha";
        std::ofstream(root + "/docs/b.txt") << "beta";
        std::ofstream(root + "/docs/inner/" + longName) << "{}";
        std::ofstream(root + "/pic.png") << std::string(700, 'p');
    }
    void SetUp() override {
        ExplorerWindow::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function. Without this
        // check the code below would go on with a model and window that may not be ready.
        if (HasFatalFailure()) return;
        // The kind statistics can arrive after the tree, so the legend is not touched before they
        // are there.
        ASSERT_TRUE(waitUntil([&] { return !model->kindStats().empty(); }));
        settle();
        ASSERT_NE(inspector(), nullptr);
    }
    ui::RightInspectorView* inspector() const {
        // The cast gives null if the workspace holds another kind of widget; SetUp checks for that
        // once, so the tests can use the result directly.
        return qobject_cast<ui::RightInspectorView*>(window->analyzer()->inspector());
    }
    ui::SelectionDetailsPanel* details() const { return inspector()->selectionDetails(); }
    NodeID node(const std::string& relative) const {
        // An empty path stands for the root, whose ID is 0. Any other path must be in the current
        // tree, because the optional is dereferenced unchecked. The arena is asked again on each
        // call, so the ID belongs to the tree of that moment and not to one replaced by a rescan.
        return relative.empty() ? 0 : *model->arena()->nodeIDForPath(root + "/" + relative);
    }
    void clickRow(int row) {
        QListView* list = inspector()->kindsLegend()->list();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    /// Shows the details of `relative` (the root for "").
    void showDetails(const std::string& relative) {
        // The tab is clicked only when it is not already showing, so the helper can be called
        // repeatedly within a test.
        if (inspector()->tab() != InspectorTab::details) {
            QTest::mouseClick(inspector()->tabButton(InspectorTab::details), Qt::LeftButton);
        }
        model->setSelectedNodeID(node(relative));
        // Checking hasNode alone would pass at once on the details of the previously shown node,
        // so the ID is compared as well.
        ASSERT_TRUE(waitUntil([&] { return details()->details().hasNode && details()->details().nodeID == node(relative); }));
        settle();
    }
    // The result is null when the panel has no such button, which the tests use to tell an absent
    // button from a disabled one. It is looked up on each call, so no pointer is carried over a
    // rebuild of the details.
    QPushButton* button(const char* name) const { return details()->findChild<QPushButton*>(name); }
    QString bannerText() const {
        auto* label = details()->findChild<QLabel*>("protectionBannerText");
        // Without a banner the text is empty, so a comparison fails with a readable message and
        // does not crash.
        return label ? label->text() : QString();
    }

    // With no space in it, the name gives word wrapping no place to break, so a label that
    // insisted on its full length would push the content wider than the inspector.
    static constexpr const char* longName = "a_report_name_far_longer_than_the_inspector_is_wide_without_spaces.json";
};

TEST_F(InspectorWindow, TheLegendListsTheKindsAndClicksMoveTheHighlight) {
    ui::KindsLegendPanel* legend = inspector()->kindsLegend();
    EXPECT_EQ(inspector()->tab(), InspectorTab::kinds);
    EXPECT_GE(inspector()->width(), ui::AnalyzerWorkspace::inspectorMinimumWidth);
    EXPECT_LE(inspector()->width(), ui::AnalyzerWorkspace::inspectorMaximumWidth);
    ASSERT_FALSE(legend->showsPlaceholder());
    // The rows are expected in the order of these statistics, so row 0 is checked against
    // stats[0]. The copy fixes the order for the whole test.
    const KindStatList stats = model->kindStats();
    ASSERT_GE(stats.size(), 3u);
    EXPECT_EQ(legend->headerLabel()->text(), QString("%1 File Kinds").arg(static_cast<qulonglong>(stats.size())));
    EXPECT_FALSE(legend->showAllButton()->isVisible());

    clickRow(0);
    EXPECT_EQ(model->highlightedKindID(), stats[0].kindID);
    EXPECT_TRUE(legend->showAllButton()->isVisible());
    // Clicking the highlighted row again clears the highlight, while clicking another row moves
    // it. The sequence is row 0 on, row 0 off, then row 0 and row 1, which must leave row 1 alone.
    clickRow(0);
    EXPECT_EQ(model->highlightedKindID(), std::nullopt);
    EXPECT_FALSE(legend->showAllButton()->isVisible());
    clickRow(0);
    clickRow(1);
    EXPECT_EQ(model->highlightedKindID(), stats[1].kindID);
    photographScreen("inspector-kinds-highlight");
    QTest::mouseClick(legend->showAllButton(), Qt::LeftButton);
    EXPECT_EQ(model->highlightedKindID(), std::nullopt);
    // The keyboard toggles the current row as a click does.
    legend->list()->setFocus();
    legend->list()->setCurrentIndex(legend->list()->model()->index(2, 0));
    // Making row 2 current does not highlight it by itself; the space key does, and no highlight
    // was left from before because Show All has just cleared it.
    QTest::keyClick(legend->list(), Qt::Key_Space);
    EXPECT_EQ(model->highlightedKindID(), stats[2].kindID);

    // The selected file's kind: its swatch has the yellow outline, no other does.
    model->setSelectedNodeID(node("pic.png"));
    settle();
    // -1 means that no outlined row has been found yet, so finding a second one makes the check in
    // the loop fail.
    int outlined = -1;
    for (int row = 0; row < legend->list()->model()->rowCount(); ++row) {
        const QImage image = legend->list()->viewport()->grab().toImage();
        const QRectF swatch = ui::KindsLegendDelegate::swatchRect(legend->list()->visualRect(legend->list()->model()->index(row, 0)));
        const qreal ratio = image.devicePixelRatio();
        // The swatch is in logical pixels but the grabbed image is in device pixels, so both
        // coordinates are scaled. With a ratio of 2, a centre at x = 10.5 and a top at 4.5 read
        // the pixel (21, 8). The middle of the top edge is sampled because the outline runs there
        // and the fill does not.
        const QColor edge = image.pixelColor(QPoint(static_cast<int>(swatch.center().x() * ratio), static_cast<int>(std::floor(swatch.top()) * ratio)));
        // Yellow is strong red and green with little blue. A pixel of (255, 214, 10) passes, while
        // white fails on its blue of 255.
        const bool yellow = edge.red() > 200 && edge.green() > 200 && edge.blue() < 90;
        if (yellow) {
            EXPECT_EQ(outlined, -1) << "a second outlined row " << row;
            outlined = row;
        }
    }
    // Stopping here matters, since -1 cast to an unsigned index would read far outside the
    // statistics.
    ASSERT_GE(outlined, 0);
    EXPECT_EQ(stats[static_cast<std::size_t>(outlined)].kindID, model->arena()->node(node("pic.png")).kindID);
}

TEST_F(InspectorWindow, AnotherColourSchemeShowsItsOwnScaleInsteadOfTheKinds) {
    ui::KindsLegendPanel* legend = inspector()->kindsLegend();
    const auto shownScale = [&] {
        QStringList labels;
        for (QLabel* label : legend->schemeScale()->findChildren<QLabel*>()) {
            // The header is a label inside the same scale widget, so it is left out by name; what
            // remains should be one label for each step of the scale.
            if (label->objectName() != "colorSchemeScaleHeader") labels << label->text();
        }
        return labels;
    };
    struct Case {
        ColorSchemeMode mode;
        QString header, first, last;
    };
    const Case cases[] = {
        {ColorSchemeMode::growthDelta, "Growth Delta (\u0394)", "Grew the most", "Shrank the most"},
        {ColorSchemeMode::ageStaleness, "Age / Staleness", "Changed in the last day", "Older than a year"},
        {ColorSchemeMode::cleanupSafety, "Cleanup Safety", "Safe Cache", "Not judged"},
    };
    for (const Case& c : cases) {
        // The trace adds the mode to any failure inside the loop, which would otherwise not say
        // which case it came from.
        SCOPED_TRACE(rawValue(c.mode));
        model->setColorSchemeMode(c.mode);
        settle();
        ASSERT_TRUE(legend->showsSchemeScale());
        EXPECT_TRUE(legend->schemeScale()->isVisible());
        EXPECT_EQ(legend->findChild<QLabel*>("colorSchemeScaleHeader")->text(), c.header);
        const QStringList labels = shownScale();
        // The number of labels is compared with the mapper's own scale, so a step added there
        // without a label is noticed even though only the first and last texts are spelled out.
        ASSERT_EQ(static_cast<std::size_t>(labels.size()), model->currentColorMapper().scale().size());
        EXPECT_EQ(labels.front(), c.first);
        EXPECT_EQ(labels.back(), c.last);
    }
    photographScreen("inspector-age-scale");
    // Going back to file kinds must bring the list back, so the scale replaces the legend only
    // while another scheme is active.
    model->setColorSchemeMode(ColorSchemeMode::fileKind);
    settle();
    EXPECT_FALSE(legend->showsSchemeScale());
    EXPECT_TRUE(legend->list()->isVisible());
}

TEST_F(InspectorWindow, TheDetailsFollowTheSelectionAndTheLockButton) {
    // Hidden behind the legend the details are not built; shown, they are current.
    const int hiddenBuilds = details()->buildCount();
    model->setSelectedNodeID(node("two.bin"));
    settle();
    // An unchanged count shows that selecting a node behind the legend costs no build.
    EXPECT_EQ(details()->buildCount(), hiddenBuilds);
    QTest::mouseClick(inspector()->tabButton(InspectorTab::details), Qt::LeftButton);
    EXPECT_EQ(details()->details().nodeID, node("two.bin"));
    // Exactly one build is allowed: opening the tab catches up with the selection made while it
    // was hidden, without a build for the old state first.
    EXPECT_EQ(details()->buildCount(), hiddenBuilds + 1);

    showDetails("");
    // The root of the scan can be looked at but not staged, trashed or relocated. Its lock and
    // eviction buttons are not disabled but absent, hence the null checks below.
    EXPECT_FALSE(button("stageButton")->isEnabled());
    EXPECT_FALSE(button("trashButton")->isEnabled());
    EXPECT_FALSE(button("relocateButton")->isEnabled());
    EXPECT_TRUE(button("quickLookButton")->isEnabled());
    EXPECT_TRUE(button("finderButton")->isEnabled());
    EXPECT_EQ(button("lockButton"), nullptr);
    EXPECT_EQ(button("evictButton"), nullptr);

    showDetails("docs");
    EXPECT_EQ(details()->findChild<QWidget*>("detailsName")->accessibleName(), "docs");
    EXPECT_TRUE(button("stageButton")->isEnabled());
    EXPECT_TRUE(button("relocateButton")->isEnabled());
    ASSERT_NE(button("lockButton"), nullptr);
    EXPECT_EQ(button("lockButton")->text(), "Lock as Sacred Folder");
    // The count is read before the click, so the wait below ends only on a build that came after
    // the lock changed.
    const int builds = details()->buildCount();
    QTest::mouseClick(button("lockButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return details()->buildCount() > builds; }));
    settle();
    EXPECT_EQ(bannerText(), "Sacred Folder Locked \u2014 Trash, Delete, Move, Rename & Relocate blocked.");
    // The button is looked up again because the details have been built anew since the click.
    EXPECT_EQ(button("lockButton")->text(), "Unlock Sacred Item");
    EXPECT_FALSE(button("stageButton")->isEnabled());
    photographScreen("inspector-details-locked");

    // Scan progress and other model changes do not build the details again.
    const int settledBuilds = details()->buildCount();
    for (int i = 0; i < 50; ++i) {
        model->setScanProgress(ScanProgress{});
        // The text switches between "" for even and "a" for odd rounds, so the model really
        // changes from one round to the next and does not just receive the same value 50 times.
        model->setQueryText(i % 2 ? "a" : "");
    }
    settle();
    EXPECT_EQ(details()->buildCount(), settledBuilds);

    // Staging acts on the shown node.
    showDetails("one.bin");
    QTest::mouseClick(button("stageButton"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().contains(node("one.bin")));
}

TEST_F(InspectorWindow, EverythingFitsAtTheNarrowestAndWidestWidths) {
    auto* split = qobject_cast<QSplitter*>(inspector()->parentWidget());
    ASSERT_NE(split, nullptr);
    for (const int width : {ui::AnalyzerWorkspace::inspectorMinimumWidth, ui::AnalyzerWorkspace::inspectorMaximumWidth}) {
        QList<int> sizes = split->sizes();
        sizes.back() = width;
        // The first pane gets what the inspector and one handle leave over, so the sizes add up to
        // the splitter's width. With a splitter of 1200, an inspector of 300 and a handle of 1,
        // that is 899. The sum counts a single handle and so fits two panes.
        sizes.front() = split->width() - width - split->handleWidth();
        split->setSizes(sizes);
        showDetails(std::string("docs/inner/") + longName);
        settle();
        // The splitter may adjust the sizes it is given. The checks below mean nothing at any
        // other width, so the test stops if the exact one was not reached.
        ASSERT_EQ(inspector()->width(), width);
        QScrollArea* scroll = details()->scrollArea();
        // Nothing is cut off at the trailing edge: the content needs no more than the visible width.
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width()) << width;
        // The line above asks what the content needs at least; this one checks the width it was
        // really given.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << width;
        for (QPushButton* button : details()->findChildren<QPushButton*>()) {
            // A button narrower than its text would cut the label off.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
        }
        photographScreen("inspector-details-" + std::to_string(width));
        // Pictures of the inspector alone are saved only if the variable names a folder, one for
        // each width.
        if (const char* folder = std::getenv("ORV_TEST_PICTURE_DIR")) {
            inspector()->grab().save(QString("%1/inspector-%2.png").arg(folder).arg(width));
        }
    }
}

TEST_F(InspectorWindow, AButtonOfATreeOrNodeThatChangedSinceActsOnNothing) {
    // A case pairs the change with the signal that announces it: change makes it, and onChange
    // connects a callback to the signal and returns the connection so that it can be removed.
    struct Case {
        const char* what;
        const char* buttonName;
        std::function<void()> change;
        std::function<QMetaObject::Connection(std::function<void()>)> onChange;
    };
    const auto onArena = [&](std::function<void()> body) {
        return QObject::connect(model.get(), &WorkspaceViewModel::arenaChanged, model.get(), body);
    };
    // A rename alters the tree in place, so it is announced by the revision signal and not by the
    // one for a new arena.
    const auto onRevision = [&](std::function<void()> body) {
        return QObject::connect(model.get(), &WorkspaceViewModel::arenaRevisionChanged, model.get(), body);
    };
    const Case cases[] = {
        {"a rescan installs a new tree", "trashButton",
         [&] {
             const auto previous = model->arena();
             model->startScan(root);
             ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
         },
         onArena},
        {"the node is renamed", "stageButton",
         [&] { model->applyBatchRenamePairsToArena({{root + "/one.bin", root + "/renamed.bin"}}); }, onRevision},
    };
    for (const Case& c : cases) {
        showDetails("one.bin");
        // A banner left from the previous case would satisfy the check on the message at the end
        // of this one.
        model->dismissAlertBanner();
        // The pointer is taken while the button still stands for the unchanged node, because a
        // lookup after the change could find a new button.
        QPushButton* target = button(c.buttonName);
        ASSERT_TRUE(target && target->isEnabled()) << c.what;
        // The click lands after the change, before the details are built again.
        std::optional<QMetaObject::Connection> once;
        // The callback has to know its own connection, which exists only after onChange returns;
        // the optional is captured by reference and filled in by then. It disconnects before
        // clicking, so a second signal cannot click again.
        once = c.onChange([&] {
            QObject::disconnect(*once);
            target->click();
        });
        c.change();
        settle();
        // The rename waits for the tree's readers, so the click, and the call
        // it queues, may come after the change has been made.
        EXPECT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); })) << c.what;
        // This holds in both cases: the trash click must have been skipped, and the rename touched
        // only the tree, never the file on disk.
        EXPECT_TRUE(fs::exists(root + "/one.bin")) << c.what;
        EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty()) << c.what;
        EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(ui::MetalTreemapView::actionSkippedMessage)) << c.what;
        // If the signal came, this second disconnect does nothing. If it never came, it removes a
        // callback that refers to variables of this round, which are about to go out of scope.
        QObject::disconnect(*once);
        // Back to a tree that names the file as shown.
        const auto previous = model->arena();
        // The disk still has one.bin, so a rescan undoes the rename in the tree and the next case
        // can show that file again.
        model->startScan(root);
        ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    }
}

} // namespace
} // namespace orvanta::test
