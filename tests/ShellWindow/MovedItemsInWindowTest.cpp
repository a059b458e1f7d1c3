// The real window over a scanned home, after the actions that move items
// away: "Trash Redundant" on a similar-media group, "Move App + All Leftovers
// to Trash" in the uninstaller, and "Stage Safe Caches" on the System Data
// finding of the cache folder. What moved is gone from the panel's list, the
// explorer's outline, the treemap and the kinds legend without a rescan, and
// the banner names it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "AdvisorPanels/Window/AIModelsGroup.h"
#include "AdvisorPanels/Window/AppUninstallerPanel.h"
#include "AdvisorPanels/Window/DevToolAndGameGroups.h"
#include "CleanupTestSupport.h"
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"
#include "ExplorerPane/KindsLegendModel.h"
#include "ExplorerPane/Window/RightInspectorView.h"
#include "ExplorerPane/Window/VirtualizedOutlineView.h"
#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "FinderPanels/Window/SimilarMediaBody.h"
#include "FinderPanels/Window/SimilarMediaClusterList.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/TreemapHostView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders and then writes one repeated character. The stream is a temporary,
// closed at the end of the statement, so the whole file is there before a scan starts.
void writeFile(const std::string& path, std::size_t bytes, char fill = 'w') {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, fill);
}

// Each test writes its files first and then calls start(), which scans them once. It notes node
// ids, checks the views as a baseline, performs the action and checks the views again. The ids
// must be taken before the action, and they stay usable because the tree is edited in place and
// not replaced.
class MovedItemsInWindow : public ScannedWindowTest {
protected:
    void SetUp() override {
        // The standard views are registered before start() builds the window that shows them.
        ui::registerStandardViews();
        home = env.home.home();
        // The OpenGL driver would keep its shader cache in the cache folder the last test stages.
        qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    }
    // The base class tears down first, so the variable stays set for as long as that takes, and is
    // then removed so that it does not carry over into later tests.
    void TearDown() override {
        ScannedWindowTest::TearDown();
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
    }
    /// Scans the home with a System Data inspector that reports the cache
    /// folder while it holds anything, and a developer-tool advisor that
    /// reports the uv cache while it is there.
    void start() {
        startWindow(
            [this](WorkspaceServices& services) {
                // The inspectors run long after this setup lambda has returned, so they keep their
                // own copies of the path and no reference to this local.
                const std::string cache = env.home.cacheHome();
                services.diagnostics.inspectSystemData = [cache](const SystemDataInspector::InspectOptions&,
                                                                 std::stop_token) {
                    SystemDataReport report;
                    std::error_code error;
                    // The order matters: is_empty runs first and sets error, which is then read.
                    // For a missing folder is_empty gives false with an error set, so without the
                    // second test a folder that is gone would be reported as holding something.
                    if (!fs::is_empty(cache, error) && !error) {
                        // The size is a fixed figure, not a measurement; the tests look only at
                        // whether the finding is there. Its id "userCaches" reappears in the row's
                        // object name, "finding_userCaches".
                        report.findings.push_back(SystemDataFinding{
                            "userCaches", SystemDataCategoryKind::systemCachesAndVM, "User Caches", "", cache, 3'000'000,
                            true, SystemDataSafetyLevel::safeRebuildable, SystemDataAction::stageSafeCache});
                    }
                    return report;
                };
                services.diagnostics.inspectDevToolOpportunities =
                    [uv = cache + "/uv"](double, const std::string&, bool,
                                         const std::optional<DevToolAdvisor::ExecutableOverrides>&, std::stop_token) {
                        std::vector<DevToolOpportunity> found;
                        // Looked up on every call, so an inspection made after the store has moved
                        // away returns an empty list.
                        if (fs::exists(uv)) {
                            found.emplace_back(DevToolActionKind::uvCachePrune, "uv cache", "", 1'000'000, 1,
                                               "uv cache prune", false, std::nullopt, std::vector<std::string>{}, uv);
                        }
                        return found;
                    };
                // Answers with a present but empty list, so whatever really runs on the machine
                // has no effect on the cleanup under test.
                services.runningProcessNames = [] {
                    return std::optional<std::vector<std::string>>(std::vector<std::string>{});
                };
            },
            home);
        // An idle tree is not enough: the legend checks need the kind statistics, which must have
        // arrived as well.
        ASSERT_TRUE(waitUntil([&] { return model->treeReadersIdle() && !model->kindStats().empty(); }));
        settle();
    }
    // Three passes, because handling one event can post another, such as a layout request after a
    // model change. It still does not wait for other threads.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // A path the tree does not know is recorded as a failure that names it, and the test goes on
    // with noNode instead of stopping.
    NodeID node(const std::string& path) const {
        const auto id = model->arena()->nodeIDForPath(path);
        EXPECT_TRUE(id) << path;
        return id.value_or(noNode);
    }
    // Opens the section, then the tab, and returns the panel, which belongs to the window. If it
    // never appears the failure is recorded and the result may be null.
    template <class Panel>
    Panel* showTab(LeakTab tab) {
        model->setActiveSection(WorkspaceSection::leaks);
        model->setSelectedLeakTab(tab);
        // Looks the panel up afresh on each try, since it may be created only while the events are
        // being handled.
        EXPECT_TRUE(waitUntil([&] {
            settle();
            return window->findChild<Panel*>() != nullptr && window->findChild<Panel*>()->isVisible();
        }));
        return window->findChild<Panel*>();
    }
    void showAnalyzer() {
        model->setActiveSection(WorkspaceSection::analyzer);
        settle();
    }
    // Gives null when the explorer is showing some other kind of view; the callers use the result
    // directly.
    ui::VirtualizedOutlineView* outline() const {
        return qobject_cast<ui::VirtualizedOutlineView*>(window->analyzer()->explorerPane()->explorerView());
    }
    /// The explorer's outline shows a row for the node (its parents' lists are made on the way).
    bool outlineShows(NodeID id) const {
        // Synchronised first, so the answer concerns the tree as it is now. The path must then be
        // ready before the index is asked for, because a row under a parent whose list is not yet
        // made has no index.
        OutlineModel& rows = outline()->model();
        rows.sync();
        return rows.preparePath(id) == OutlineModel::PathState::ready && rows.indexOfNode(id).isValid();
    }
    /// The treemap's current picture has a tile for the node.
    bool treemapShows(NodeID id) const {
        // Reads the cells of the picture last built, so it means something only once
        // treemapSettled() holds.
        const ui::TreemapHostView* host = window->findChild<ui::MetalTreemapView*>()->host();
        for (const TreemapCell& cell : host->cells()) {
            if (cell.nodeID == id) return true;
        }
        return false;
    }
    // True only when no rebuild is waiting, a picture exists, and that picture was made from the
    // tree the model holds now. Without a treemap in the window it is false, so a wait goes on.
    bool treemapSettled() const {
        const auto* treemap = window->findChild<ui::MetalTreemapView*>();
        return treemap && !treemap->host()->isRebuildPending() && treemap->host()->frame() &&
               treemap->host()->frame()->treeIdentity == model->arena()->identity();
    }
    /// The kinds legend's file count of the node's kind (0 when the kind has no row).
    qint64 legendFiles(NodeID id) const {
        const KindsLegendModel& legend = window->findChild<ui::KindsLegendPanel*>()->model();
        const unsigned kind = model->arena()->node(id).kindID;
        for (int row = 0; row < legend.rowCount(); ++row) {
            const QModelIndex index = legend.index(row);
            // Rows are matched by kind id and not by position, as a kind's place in the legend may
            // change when files leave.
            if (legend.data(index, kindIDRole).toUInt() != kind) continue;
            QString digits = legend.data(index, kindFileCountTextRole).toString();
            // Keeps the digits alone, so separators and words do not matter: a text such as "1,204
            // files" would be read as 1204.
            digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
            return digits.toLongLong();
        }
        return 0;
    }
    /// Waits until the trees' readers and views have caught up with an edit.
    void awaitViews() {
        // A failed ASSERT in a helper leaves only the helper, so the caller's checks still run and
        // report against whatever is shown.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return model->cleanupOperationsInFlight() == 0 && model->treeReadersIdle() && treemapSettled();
        }));
    }
    /// In the analyzer: the outline, the treemap and the legend show `present`
    /// (with `files` files of its kind in the legend) and none of `gone`.
    void expectViews(const std::vector<NodeID>& present, qint64 files, const std::vector<NodeID>& gone) {
        // The analyzer has to be in front first, since the wait that follows needs its treemap to
        // have settled.
        showAnalyzer();
        awaitViews();
        for (const NodeID id : present) {
            EXPECT_TRUE(outlineShows(id)) << id;
            EXPECT_TRUE(treemapShows(id)) << id;
        }
        for (const NodeID id : gone) {
            EXPECT_FALSE(outlineShows(id)) << id;
            EXPECT_FALSE(treemapShows(id)) << id;
        }
        // The kind is taken from the first node in `present`, so that list must not be empty, and
        // its first entry decides which legend row is read.
        EXPECT_EQ(legendFiles(present.front()), files);
    }

    std::string home;
};

TEST_F(MovedItemsInWindow, TrashRedundantTakesTheCopiesOutOfTheGroupsTheTreeAndTheLegendAndSaysSo) {
    // Each file is filled with its own letter, so the four have equal sizes but different bytes
    // and are not exact duplicates.
    for (const char* name : {"a", "b", "c", "d"}) writeFile(home + "/photos/" + name + ".jpg", 600'000, *name);
    start();
    // Kept to compare at the end: the same arena still in the model means that the tree was edited
    // and not scanned again.
    const auto tree = model->arena();
    const NodeID a = node(home + "/photos/a.jpg");
    const std::vector<NodeID> copies{node(home + "/photos/b.jpg"), node(home + "/photos/c.jpg"), node(home + "/photos/d.jpg")};
    expectViews({a}, 4, {});

    auto* panel = showTab<ui::DuplicateFinderPanel>(LeakTab::duplicates);
    QTest::mouseClick(panel->modeButton(DuplicateScanMode::similarMedia), Qt::LeftButton);
    settle();
    std::vector<MediaSimilarityMember> members;
    for (const NodeID id : {a, copies[0], copies[1], copies[2]}) {
        const std::string path = model->arena()->fullPath(id);
        // Widths fall from 4000 for a.jpg through 3000 and 2500 to 2000, which makes the keeper
        // the largest picture of the group.
        const std::int64_t width = id == a ? 4000 : id == copies[0] ? 3000 : id == copies[1] ? 2500 : 2000;
        members.emplace_back(id, path, std::nullopt, MediaSimilarityCategory::photo, width, 3000, 0,
                             600'000, 600'000, std::chrono::system_clock::time_point{}, "0123456789abcdef", std::nullopt,
                             0.95, false);
    }
    // The files hold repeated letters and are no real pictures, so the group is put into the store
    // by hand. Its 1,800,000 bytes are the three copies at 600,000 each, with a.jpg named as the
    // one to keep. The arena's identity ties the group to the tree now shown.
    model->similarityStore().setClusters(
        {MediaSimilarityCluster("photos", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.95, a, 1'800'000,
                                members)},
        model->arena()->identity());
    settle();
    ui::SimilarMediaBody* body = panel->similarMediaBody();
    ASSERT_EQ(body->clusterModel()->rowCount(), 1);

    const QModelIndex group = body->clusterModel()->index(0, 0);
    bool clicked = false;
    // The group's buttons are areas given by the delegate and not widgets, so the click is sent to
    // the list's viewport at the centre of the area.
    for (const auto& button : body->clusterDelegate()->buttons(body->clusterList()->visualRect(group), group)) {
        if (button.title != "Trash Redundant") continue;
        QTest::mouseClick(body->clusterList()->viewport(), Qt::LeftButton, {}, button.rect.center());
        clicked = true;
    }
    ASSERT_TRUE(clicked);
    // Both conditions are needed: the banner must be there, and the move must have finished before
    // the disk and the lists are read.
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value() && model->cleanupOperationsInFlight() == 0; }));
    EXPECT_EQ(*model->alertBannerMessage(), "Moved b.jpg, c.jpg and d.jpg to the Trash.");
    for (const char* name : {"b", "c", "d"}) EXPECT_TRUE(fs::exists(env.home.dataHome() + "/Trash/files/" + name + ".jpg"));
    // The keeper alone is no group: the list is empty at once.
    settle();
    EXPECT_EQ(body->clusterModel()->rowCount(), 0);
    EXPECT_TRUE(model->similarityStore().clusters().empty());

    // The legend goes from four files of this kind to one, because the three copies have left.
    expectViews({a}, 1, copies);
    EXPECT_EQ(model->arena(), tree) << "no rescan";
}

TEST_F(MovedItemsInWindow, UninstallTakesTheApplicationAndItsLeftoversOutOfTheListAndTheTree) {
    const std::string bundle = home + "/Applications/Frobnic.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    // The identifier written here is also the name of the cache folder and the preferences file
    // below, which is what marks those two as leftovers of this application.
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleName</key><string>Frobnic</string>\n"
           "<key>CFBundleIdentifier</key><string>com.example.frobnic</string>\n</dict>\n</plist>\n";
    writeFile(bundle + "/Contents/MacOS/Frobnic", 900'000, 'f');
    writeFile(home + "/Library/Caches/com.example.frobnic/data.bin", 600'000, 'c');
    writeFile(home + "/Library/Preferences/com.example.frobnic.plist", 500, 'p');
    // Belongs to no application, so it must outlast the uninstall; it shares its kind with
    // data.bin, which makes the legend's count change.
    writeFile(home + "/notes/keep.bin", 700'000, 'k');
    start();
    const auto tree = model->arena();
    const NodeID app = node(bundle);
    const NodeID caches = node(home + "/Library/Caches/com.example.frobnic");
    const NodeID kept = node(home + "/notes/keep.bin");
    // keep.bin and data.bin are the two files of their kind.
    expectViews({kept, app}, 2, {});

    auto* panel = showTab<ui::AppUninstallerPanel>(LeakTab::appUninstaller);
    // The application list is filled by a scan of its own, so the tree being ready does not mean
    // that the list is.
    ASSERT_TRUE(waitUntil([&] { return model->installedApps().size() == 1 && !model->isScanningApps(); }));
    settle();
    QTreeWidget* apps = panel->appTree();
    ASSERT_EQ(apps->topLevelItemCount(), 1);
    // Each row carries a widget set on the tree item, and its button is found there by object
    // name.
    apps->itemWidget(apps->topLevelItem(0), 0)->findChild<QPushButton*>(QStringLiteral("uninstall"))->click();
    // The click has to return while the dialog is still open. A dialog that ran its own event loop
    // inside the click would keep the test from getting here.
    QMessageBox* box = panel->uninstallDialog();
    ASSERT_NE(box, nullptr);
    QAbstractButton* all = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Move App + All Leftovers to Trash") all = button;
    }
    ASSERT_NE(all, nullptr);
    all->click();

    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
    // The two leftovers are the cache folder, counted once and not by its files, and the
    // preferences file.
    EXPECT_EQ(*model->alertBannerMessage(), "Moved Frobnic and 2 leftovers to the Trash.");
    EXPECT_FALSE(fs::exists(bundle));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return apps->topLevelItemCount() == 0;
    }));
    EXPECT_TRUE(model->installedApps().empty());

    EXPECT_EQ(model->arena(), tree) << "no rescan";
    // Removed nodes stay in the arena with a flag, which is why ids taken before the uninstall can
    // still be looked up.
    EXPECT_TRUE(tree->node(app).isRemoved);
    EXPECT_TRUE(tree->node(caches).isRemoved);
    // The count of the kind falls from two to one: data.bin went with its cache folder and
    // keep.bin remains.
    expectViews({kept}, 1, {app, caches});
}

TEST_F(MovedItemsInWindow, StagingTheCacheFolderTakesTheRebuildableStoresOutOfEveryListAndKeepsTheModels) {
    const std::string cache = env.home.cacheHome();
    // The model and the uv store lie side by side in the same cache folder, so staging that folder
    // has to tell them apart.
    const std::string model1 = cache + "/huggingface/hub/models--acme--tiny";
    writeFile(model1 + "/refs/main", 6, 'r');
    writeFile(model1 + "/snapshots/abc/model.safetensors", 900'000, 's');
    writeFile(cache + "/uv/archive/u.whl", 800'000, 'u');
    writeFile(home + "/notes/keep.safetensors", 700'000, 'k');
    start();
    const auto tree = model->arena();
    const NodeID weights = node(model1 + "/snapshots/abc/model.safetensors");
    const NodeID uv = node(cache + "/uv");
    const NodeID kept = node(home + "/notes/keep.safetensors");
    // Both advisors must have reported before the baseline is taken, or an empty list at the end
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return model->aiModels().size() == 1 && model->devToolOpportunities().size() == 1; }));
    expectViews({kept, weights}, 2, {});
    // The id is kept as text, so the same row can be looked up again after the list has been
    // rebuilt.
    const std::string modelID = model->aiModels().front().id();
    auto* advisors = showTab<ui::AIModelsGroup>(LeakTab::hygieneAndCold);
    ASSERT_NE(advisors->modelRow(modelID), nullptr);
    // No placeholder means that the developer-tool list has entries; the matching check at the end
    // expects one once the store has gone.
    EXPECT_EQ(window->findChild<ui::DevToolAndGameGroups*>()->devToolPlaceholder(), nullptr);

    auto* panel = showTab<ui::SystemDataBreakdownPanel>(LeakTab::systemData);
    // Waits for the panel to switch to its report and for the finding's row to exist, since both
    // follow an inspection that ends later.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return panel->currentState() == panel->reportState() &&
               panel->reportState()->widget()->findChild<QWidget*>("finding_userCaches") != nullptr;
    }));
    QWidget* row = panel->reportState()->widget()->findChild<QWidget*>("finding_userCaches");
    QPushButton* stage = buttonTitled<QPushButton>(row, QStringLiteral("Stage Safe Caches"));
    ASSERT_NE(stage, nullptr);
    // Cleared so that a message left from before this step cannot satisfy the banner wait below.
    model->setAlertBannerMessage(std::nullopt);
    stage->click();
    // Staging fills the Cleanup Basket with the rebuildable store only; the
    // model weights stay out. The basket's Trash then moves it.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return model->cleanupOperationsInFlight() == 0 && !model->cleanupBasket().stagedNodeIDs().empty();
    }));
    // The finding names the whole cache folder, yet only the uv store is staged, so the basket
    // must hold that one id and nothing else.
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), (NodeIDSet{uv}));
    // Set up before the move, so that no change is missed. One inspection switches the flag on and
    // then off, which is why the later wait asks for at least two signals and for the flag to be
    // off.
    QSignalSpy inspections(model.get(), &WorkspaceViewModel::isInspectingSystemDataChanged);
    ASSERT_TRUE(model->trashBasketItems());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return model->alertBannerMessage().has_value() && model->cleanupOperationsInFlight() == 0;
    }));
    EXPECT_EQ(*model->alertBannerMessage(), "Moved uv to the Trash.");
    EXPECT_FALSE(fs::exists(cache + "/uv"));
    EXPECT_TRUE(fs::exists(model1 + "/snapshots/abc/model.safetensors"));

    // The store is gone from its list; the model stays in its own.
    EXPECT_EQ(model->aiModels().size(), 1u);
    EXPECT_TRUE(model->devToolOpportunities().empty());
    // The cache folder's row counted what left it: the report is measured again.
    ASSERT_TRUE(waitUntil([&] { settle(); return inspections.count() >= 2 && !model->isInspectingSystemData(); }));
    // Looked up again after the visit to the other tab, not reusing the earlier pointer.
    advisors = showTab<ui::AIModelsGroup>(LeakTab::hygieneAndCold);
    EXPECT_NE(advisors->modelRow(modelID), nullptr);
    EXPECT_NE(window->findChild<ui::DevToolAndGameGroups*>()->devToolPlaceholder(), nullptr);

    EXPECT_EQ(model->arena(), tree) << "no rescan";
    // The legend still counts two, because both weight files share one kind and neither moved;
    // only the uv folder has left the outline and the treemap.
    expectViews({kept, weights}, 2, {uv});
}

} // namespace
