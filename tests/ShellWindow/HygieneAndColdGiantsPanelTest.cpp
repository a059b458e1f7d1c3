// The "AI & Hygiene" panel over a model whose leak detection reports the
// findings and cold giants a test lists, on a built tree: the placeholders,
// the buttons each finding row offers, the filter, the active-project
// confirmation, the cold giants and actions on a list whose tree was replaced.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QListView>
#include <QMessageBox>

#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/HygieneRowViews.h"
#include "CleanupTestSupport.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::HygieneAndColdGiantsPanel;
using Tab = HygieneAndColdGiantsPanel::RightPaneTab;

namespace {

// Tests fill this by position, so the order of the fields matters. The defaults describe a finding
// that has a node in the tree, is not an active project and is not marked as rebuildable.
struct FindingSpec {
    std::string path;
    HygieneCategory category;
    std::int64_t bytes;
    bool safe = false;
    bool active = false;
    // When false the finding carries no node id, which leaves its row with "Inspect" as the only
    // button.
    bool withNode = true;
};

// Every path a test uses with a node exists here; "/data/gone" is left out on purpose. Each call
// gives a new tree of the same shape but with its own identity, which the test of the replaced
// tree depends on.
std::shared_ptr<FileTreeArena> buildTree() {
    TreeBuilder builder("/data");
    builder.file(builder.dir(builder.dir(0, "web"), "node_modules"), "m.js", 9'000'000);
    builder.file(builder.dir(0, "cacheA"), "a.bin", 9'000'000);
    builder.file(builder.dir(0, "cacheB"), "b.bin", 9'000'000);
    builder.file(builder.dir(0, "models"), "w.bin", 9'000'000);
    builder.file(0, "old.iso", 30'000'000);
    return builder.finish();
}

class HygieneAndColdGiantsPanelTest : public ::testing::Test {
protected:
    // Brings model, tree and panel up in that order and returns when the detectors have finished,
    // so a test can read the lists at once. An ASSERT that fails here leaves only this function,
    // not the test that called it.
    void start(std::vector<FindingSpec> findings, std::vector<std::pair<std::string, double>> giants = {}) {
        // Stored before the model exists, because the stubs below read these members each time the
        // detectors run, not just once.
        findingSpecs = std::move(findings);
        giantSpecs = std::move(giants);
        WorkspaceServices services = env.services(scanner.function());
        services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
        services.diagnostics.scanHygieneOpportunities = [this](const FileTreeArena& tree, NodeID, std::int64_t,
                                                               std::chrono::system_clock::time_point, std::stop_token) {
            std::vector<HygieneFinding> found;
            for (const FindingSpec& spec : findingSpecs) {
                // A path that is not in the tree gives an empty id as well, since the lookup
                // result is passed on unchecked.
                found.push_back(HygieneFinding{.nodeID = spec.withNode ? tree.nodeIDForPath(spec.path) : std::nullopt,
                                               .category = spec.category,
                                               .title = spec.path.substr(std::string("/data/").size()),
                                               .fullPath = spec.path,
                                               .reclaimableBytes = spec.bytes,
                                               .safetyNote = "note",
                                               .isSafeRebuildable = spec.safe,
                                               .isActiveProject = spec.active});
            }
            return found;
        };
        services.diagnostics.findColdGiants = [this](const FileTreeArena& tree, NodeID, std::int64_t, double, std::size_t,
                                                     std::stop_token) {
            std::vector<ColdGiantItem> found;
            for (const auto& [path, days] : giantSpecs) {
                // The lookup is dereferenced without a check, so every giant's path must be in the
                // tree.
                found.push_back(ColdGiantItem{.nodeID = *tree.nodeIDForPath(path),
                                              .name = path.substr(path.rfind('/') + 1),
                                              .fullPath = path,
                                              .reclaimableBytes = 30'000'000,
                                              .daysUntouched = days});
            }
            return found;
        };
        model = env.makeModel(std::move(services));
        tree = buildTree();
        installTree(*model, scanner, tree);
        // Waits until the findings carry the identity of this very tree, since a result for
        // anything else would not hold the ids the tests use.
        ASSERT_TRUE(waitUntil([&] { return model->findingsTreeIdentity() == tree->identity(); }));
        panel = std::make_unique<HygieneAndColdGiantsPanel>(*model);
        panel->resize(1300, 800);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Showing the panel runs the detectors again (nothing AI-like is listed yet).
        ASSERT_TRUE(waitUntil([&] { return !model->leakDetectTask().isRunning(); }));
        settle();
    }
    void TearDown() override {
        // The panel refers to the model and therefore goes first.
        panel.reset();
        model.reset();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Compares the display text and returns the first match, or -1 when no row has that title.
    int rowOf(QListView* list, const QString& title) const {
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 0).data().toString() == title) return row;
        }
        return -1;
    }
    /// The painted buttons of a row: title and whether enabled.
    std::vector<ui::HygieneRowButton> rowButtons(QListView* list, int row) const {
        const QModelIndex index = list->model()->index(row, 0);
        // The cast is unchecked, so this may be used only with the panel's lists of findings and
        // cold giants, whose rows this delegate paints.
        auto* delegate = static_cast<ui::HygieneRowDelegate*>(list->itemDelegate());
        return delegate->buttons(list->visualRect(index), index);
    }
    // The titles come in the delegate's order, and the tests compare them as whole lists. The row
    // has to exist, because a result of -1 from rowOf is not checked here.
    QStringList buttonTitles(QListView* list, const QString& title) const {
        QStringList titles;
        for (const auto& button : rowButtons(list, rowOf(list, title))) titles << button.title;
        return titles;
    }
    // Finds the painted button through the delegate and clicks its centre in the viewport. No
    // events are run afterwards, so callers call settle() when the effect arrives later.
    void click(QListView* list, const QString& title, const QString& button) {
        const int row = rowOf(list, title);
        ASSERT_GE(row, 0) << title.toStdString();
        // The button rectangles are relative to the viewport, so the row is scrolled into view
        // before they are computed.
        list->scrollTo(list->model()->index(row, 0));
        for (const auto& face : rowButtons(list, row)) {
            if (face.title != button) continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, face.rect.center());
            return;
        }
        FAIL() << "no button " << button.toStdString();
    }
    QAbstractButton* dialogButton(const QString& text) const {
        QMessageBox* box = panel->activeProjectDialog();
        // Without an open dialog the result is null, as it is when no button has the text; callers
        // assert on it before they click.
        if (!box) return nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    }
    std::set<std::string> stagedPaths() const {
        std::set<std::string> paths;
        // Ids are turned into paths through the fixture's current tree, so the result has meaning
        // only for nodes staged from that tree. A set makes the order of staging irrelevant.
        for (const NodeID id : model->cleanupBasket().stagedNodeIDs()) paths.insert(tree->fullPath(id));
        return paths;
    }

    // Declared first and so destroyed last: the environment and the scanner outlive the model that
    // was built from their services.
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::vector<FindingSpec> findingSpecs;
    std::vector<std::pair<std::string, double>> giantSpecs;
    std::unique_ptr<WorkspaceViewModel> model;
    std::shared_ptr<FileTreeArena> tree;
    std::unique_ptr<HygieneAndColdGiantsPanel> panel;
};

TEST_F(HygieneAndColdGiantsPanelTest, EmptyListsShowTheirPlaceholdersAndDisableBatchStaging) {
    start({});
    const auto pills = panel->pills();
    // Without findings there are no category pills, only the "All" pill, which is also the
    // selected one.
    ASSERT_EQ(pills.size(), 1);
    EXPECT_EQ(pills[0]->text(), "All (0)");
    EXPECT_TRUE(pills[0]->isChecked());
    // The same widget is meant, not an equal one: the content area has to hold the placeholder in
    // place of the list.
    EXPECT_EQ(panel->findingsContent(), panel->findingsEmptyView());
    EXPECT_EQ(panel->findingsEmptyView()->title(), "No Hygiene Findings");
    EXPECT_EQ(panel->findingsTotal()->text(), ui::byteText(0));
    for (int item = 0; item < HygieneAndColdGiantsPanel::batchItemCount; ++item) EXPECT_FALSE(panel->batchItem(item)->isEnabled());
    EXPECT_EQ(panel->tabButton(Tab::coldGiants)->text(), "Cold Giants (0)");
    // An ampersand in a Qt button text marks a shortcut letter, so the expected text goes through
    // menuTitle() instead of being written out plainly.
    EXPECT_EQ(panel->tabButton(Tab::aiAndDevTools)->text(), ui::menuTitle("AI, Games (0) & Dev (0)"));
    EXPECT_EQ(panel->coldGiantsContent(), panel->coldGiantsEmptyView());
    EXPECT_EQ(panel->coldGiantsEmptyView()->title(), "No Cold Giants Found");
    EXPECT_EQ(panel->coldGiantsTotal()->text(), ui::byteText(0));
}

TEST_F(HygieneAndColdGiantsPanelTest, ListsSayWhichFolderTheyCoverWhenItIsNotTheScanRoot) {
    start({});
    // The whole scan was searched: no note, and the placeholders say so.
    EXPECT_TRUE(panel->searchScopeNote()->isHidden());
    EXPECT_EQ(panel->findingsEmptyView()->title(), "No Hygiene Findings");
    EXPECT_TRUE(panel->findingsEmptyView()->description().startsWith("Searched all of \u201c/data\u201d: "));
    EXPECT_TRUE(panel->coldGiantsEmptyView()->description().startsWith("Searched all of \u201c/data\u201d: "));

    // An action taken while zoomed into /data/web runs the detectors there.
    model->setZoomedRootNodeID(*tree->nodeIDForPath("/data/web"));
    model->runLeakDetectors();
    // The searched path is the sign that the new result has arrived; the lists are empty before
    // and after, so they could not show it.
    ASSERT_TRUE(waitUntil([&] { return model->findingsSearchedPath() == "/data/web"; }));
    settle();
    EXPECT_FALSE(panel->searchScopeNote()->isHidden());
    EXPECT_TRUE(panel->searchScopeNote()->text().contains("cover only \u201c/data/web\u201d"));
    EXPECT_TRUE(panel->searchScopeNote()->text().contains("not the whole scan of \u201c/data\u201d"));
    // The title names just the folder, "web", while the description and the note give the full
    // path.
    EXPECT_EQ(panel->findingsEmptyView()->title(), "No Hygiene Findings in web");
    EXPECT_TRUE(panel->findingsEmptyView()->description().startsWith("Only \u201c/data/web\u201d was searched"));
    EXPECT_EQ(panel->coldGiantsEmptyView()->title(), "No Cold Giants in web");
    photographScreen("hygiene-zoomed-scope");

    // Zooming out alone does not search again; the next run covers the root.
    model->setZoomedRootNodeID(FileTreeArena::rootID);
    settle();
    // The note describes the folder that the listed results came from, not the current zoom, so it
    // stays until a new run covers the root.
    EXPECT_FALSE(panel->searchScopeNote()->isHidden());
    model->runLeakDetectors();
    ASSERT_TRUE(waitUntil([&] { return model->findingsSearchedPath() == "/data"; }));
    settle();
    EXPECT_TRUE(panel->searchScopeNote()->isHidden());
    EXPECT_EQ(panel->findingsEmptyView()->title(), "No Hygiene Findings");
}

TEST_F(HygieneAndColdGiantsPanelTest, RowsOfferRelocateByCategoryOrSizeAndTheFilterDrivesListAndTotal) {
    // 134,217,728 bytes are 128 MiB, and cacheA lies one byte below that. So cacheA gets no
    // "Relocate..." and cacheB does, while models gets it with only 1,000 bytes because of its
    // category.
    start({{"/data/cacheA", HygieneCategory::appCache, 134'217'727, true},
           {"/data/cacheB", HygieneCategory::appCache, 134'217'728, true},
           {"/data/models", HygieneCategory::aiModelsAndCaches, 1'000},
           {"/data/gone", HygieneCategory::oldInstallers, 5'000, false, false, false},
           {"/data/web/node_modules", HygieneCategory::devBuildArtifact, 2'000, false, true}});
    QListView* list = panel->findingsList();
    EXPECT_EQ(panel->findingsContent(), list);
    EXPECT_EQ(buttonTitles(list, "cacheA"), (QStringList{"Inspect", "Stage"}));
    EXPECT_EQ(buttonTitles(list, "cacheB"), (QStringList{"Inspect", "Relocate...", "Stage"}));
    EXPECT_EQ(buttonTitles(list, "models"), (QStringList{"Inspect", "Relocate...", "Stage"}));
    EXPECT_EQ(buttonTitles(list, "gone"), QStringList{"Inspect"});
    // Batch items look at the whole list, node or not.
    EXPECT_TRUE(panel->batchItem(0)->isEnabled());
    EXPECT_FALSE(panel->batchItem(1)->isEnabled());
    EXPECT_TRUE(panel->batchItem(2)->isEnabled());
    EXPECT_FALSE(panel->batchItem(3)->isEnabled());

    QStringList labels;
    for (QAbstractButton* pill : panel->pills()) labels << pill->text();
    const QString appCache = QString::fromStdString(std::string(rawValue(HygieneCategory::appCache)));
    // The count includes the finding without a node, so all five are in it.
    EXPECT_EQ(labels.first(), "All (5)");
    EXPECT_TRUE(labels.contains(appCache + " (2)"));
    for (QAbstractButton* pill : panel->pills()) {
        if (pill->text() == appCache + " (2)") pill->click();
    }
    settle();
    EXPECT_EQ(panel->categoryFilter(), HygieneCategory::appCache);
    EXPECT_EQ(list->model()->rowCount(), 2);
    // Two rows remain, and the total is their sum, 268,435,455 bytes, not that of all five
    // findings.
    EXPECT_EQ(panel->findingsTotal()->text(), ui::byteText(134'217'727 + 134'217'728));
    // The pill keeps counting the whole list while a filter is on.
    EXPECT_EQ(panel->pills().first()->text(), "All (5)");
    EXPECT_TRUE(panel->batchItem(2)->isEnabled());

    // The AI findings card picks the AI category and, with no models but no giants, keeps the AI tab.
    panel->openAIFindings();
    EXPECT_EQ(panel->categoryFilter(), HygieneCategory::aiModelsAndCaches);
    EXPECT_EQ(panel->rightPaneTab(), Tab::aiAndDevTools);
}

TEST_F(HygieneAndColdGiantsPanelTest, SizesLineUpWhateverButtonsEachRowHas) {
    // The three rows have two, three and one buttons, the case in which a size placed next to the
    // buttons would shift from row to row.
    start({{"/data/cacheA", HygieneCategory::appCache, 1'000, true},
           {"/data/cacheB", HygieneCategory::appCache, 134'217'728, true},
           {"/data/gone", HygieneCategory::oldInstallers, 5'000, false, false, false}});
    // A narrow panel leaves little room between text and buttons, so a layout that depends on the
    // buttons would show.
    panel->resize(760, 600);
    settle();
    QListView* list = panel->findingsList();
    const QImage image = list->viewport()->grab().toImage();
    // The image is in device pixels while the row rectangles are logical, so coordinates are
    // multiplied by this ratio on the way in and divided on the way out.
    const qreal ratio = image.devicePixelRatio();
    // The leftmost button of the row with the most buttons bounds the text column.
    const int limit = rowButtons(list, rowOf(list, "cacheB")).back().rect.left();
    const auto sizeRightEdge = [&](const QString& title) {
        const QRect row = list->visualRect(list->model()->index(rowOf(list, title), 0));
        // The background colour is sampled two pixels from the left edge at half height, a spot
        // that has to be free of text and icons.
        const QColor background = image.pixelColor(QPoint(static_cast<int>((row.left() + 2) * ratio),
                                                          static_cast<int>(row.center().y() * ratio)));
        // Walks left from the limit, column by column, and stops at the first one with a pixel
        // unlike the background: the right edge of the last text before the buttons.
        for (int x = static_cast<int>(limit * ratio) - 1; x > 0; --x) {
            for (int y = static_cast<int>(row.top() * ratio); y < static_cast<int>(row.bottom() * ratio); ++y) {
                if (image.pixelColor(x, y) != background) return static_cast<int>(x / ratio);
            }
        }
        // Nothing was painted in the row left of the limit.
        return -1;
    };
    const int first = sizeRightEdge("cacheA");
    // Without this check three rows with no text found would all give -1 and count as lined up.
    ASSERT_GT(first, 0);
    // One pixel of play allows for the rounding to logical pixels and for different last glyphs.
    EXPECT_NEAR(sizeRightEdge("cacheB"), first, 1);
    EXPECT_NEAR(sizeRightEdge("gone"), first, 1);
}

TEST_F(HygieneAndColdGiantsPanelTest, AnActiveProjectIsStagedOnlyAfterConfirmation) {
    start({{"/data/web/node_modules", HygieneCategory::devBuildArtifact, 2'000, false, true}});
    QListView* list = panel->findingsList();
    click(list, "web/node_modules", "Stage");
    // The click has already returned while the dialog is open, so the dialog does not block and
    // the test can press its buttons from the same thread.
    ASSERT_NE(panel->activeProjectDialog(), nullptr);
    EXPECT_EQ(panel->activeProjectDialog()->text(), "Stage active project folder 'web/node_modules'?");
    ASSERT_NE(dialogButton("Cancel"), nullptr);
    dialogButton("Cancel")->click();
    settle();
    // Cancel has to leave the basket empty; the second round then shows that the dialog can be
    // opened again for the same row.
    EXPECT_TRUE(stagedPaths().empty());

    click(list, "web/node_modules", "Stage");
    ASSERT_NE(dialogButton("Stage in Cleanup Basket"), nullptr);
    dialogButton("Stage in Cleanup Basket")->click();
    settle();
    EXPECT_EQ(stagedPaths(), std::set<std::string>{"/data/web/node_modules"});
    ASSERT_TRUE(waitUntil([&] { return buttonTitles(list, "web/node_modules").contains("Staged"); }));
    // The button stays in the row as "Staged" but is disabled, so the same folder cannot be staged
    // twice from here.
    EXPECT_FALSE(rowButtons(list, 0).back().enabled);
}

TEST_F(HygieneAndColdGiantsPanelTest, ActionsOnItemsOfAReplacedTreeDoNothingButSaySo) {
    start({{"/data/cacheA", HygieneCategory::appCache, 1'000, true},
           {"/data/web/node_modules", HygieneCategory::devBuildArtifact, 2'000, false, true}},
          {{"/data/old.iso", 120.0}});
    // A confirmation open across a rescan.
    click(panel->findingsList(), "web/node_modules", "Stage");
    ASSERT_NE(panel->activeProjectDialog(), nullptr);
    // The lists and the identity are copied before the tree is replaced, so that the old state can
    // be put back further down.
    const HygieneFindingList shownFindings = model->hygieneFindings();
    const ColdGiantList shownGiants = model->coldGiants();
    const std::uint64_t shownTree = model->findingsTreeIdentity();
    // The new tree is built by the same calls, so an old node id can still match a node in it. The
    // identity is what tells the two apart.
    tree = buildTree();
    installTree(*model, scanner, tree);
    ASSERT_TRUE(waitUntil([&] { return model->findingsTreeIdentity() == tree->identity(); }));
    // Clears any message left by the rescan, so the banner checked below can only come from the
    // confirmation.
    model->setAlertBannerMessage(std::nullopt);
    ASSERT_NE(dialogButton("Stage in Cleanup Basket"), nullptr);
    dialogButton("Stage in Cleanup Basket")->click();
    settle();
    EXPECT_EQ(model->alertBannerMessage(), WorkspaceViewModel::staleItemsMessage);
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());

    // Rows still showing the old tree's lists.
    model->setHygieneFindings(shownFindings);
    model->setColdGiants(shownGiants);
    model->setFindingsTreeIdentity(shownTree);
    settle();
    struct Case {
        QListView* list;
        const char* title;
        const char* button;
    };
    // The giants are on one of two tabs of the right pane, and their rows can be clicked only
    // while that tab is shown.
    panel->setRightPaneTab(Tab::coldGiants);
    for (const Case& c : {Case{panel->findingsList(), "cacheA", "Stage"}, Case{panel->coldGiantsList(), "old.iso", "Stage"},
                          Case{panel->coldGiantsList(), "old.iso", "Relocate..."}}) {
        SCOPED_TRACE(std::string(c.title) + " " + c.button);
        // Reset for each case, or the message of the case before would satisfy the check.
        model->setAlertBannerMessage(std::nullopt);
        click(c.list, c.title, c.button);
        settle();
        EXPECT_EQ(model->alertBannerMessage(), WorkspaceViewModel::staleItemsMessage);
        EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());
        // The relocate button must not choose a target either, since the id would belong to the
        // old tree.
        EXPECT_FALSE(model->relocateTargetNodeID().has_value());
    }
}

TEST_F(HygieneAndColdGiantsPanelTest, ColdGiantsListTheirAgeAndStageAtOnce) {
    start({}, {{"/data/old.iso", 90.7}});
    // The days are cut off, not rounded: 90.7 gives 90, not 91.
    EXPECT_EQ(ui::HygieneRowDelegate::untouchedText(90.7), "90d untouched");
    EXPECT_EQ(panel->tabButton(Tab::coldGiants)->text(), "Cold Giants (1)");
    EXPECT_EQ(panel->coldGiantsTotal()->text(), ui::byteText(30'000'000));
    // With no AI models listed, the AI findings card shows the cold giants.
    panel->openAIFindings();
    EXPECT_EQ(panel->rightPaneTab(), Tab::coldGiants);
    // No category filter is set in this case, unlike the case with AI models, where the same call
    // selects their category.
    EXPECT_EQ(panel->categoryFilter(), std::nullopt);
    settle();
    QListView* list = panel->coldGiantsList();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(buttonTitles(list, "old.iso"), (QStringList{"Locate", "Relocate...", "Stage"}));
    // Unlike the finding of an active project, a giant goes into the basket without a
    // confirmation.
    click(list, "old.iso", "Stage");
    settle();
    EXPECT_EQ(stagedPaths(), std::set<std::string>{"/data/old.iso"});
    // A staged giant keeps its Stage button.
    EXPECT_EQ(buttonTitles(list, "old.iso"), (QStringList{"Locate", "Relocate...", "Stage"}));
}

} // namespace
