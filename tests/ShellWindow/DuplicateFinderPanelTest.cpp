// The "Duplicates" tab in the main window's dashboard, over a model whose
// duplicate searches the test holds and answers: the empty state, the scan
// with its progress row, the summary and the list of groups with the buttons
// its rows paint, the network opt-in banner of both modes, Sacred Folder
// members, clone ids and the disabled states.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTreeView>

#include <filesystem>
#include <mutex>

#include "CallGate.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "FinderPanels/Window/DuplicateClusterList.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "FinderPanels/Window/SimilarMediaBody.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/Window/ViewFactory.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "CleanupTestSupport.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::DuplicateClusterDelegate;
using orvanta::ui::DuplicateClustersModel;
using orvanta::ui::DuplicateFinderPanel;
using orvanta::ui::SimilarMediaBody;
using orvanta::ui::SimilarMediaClustersModel;
namespace fs = std::filesystem;

namespace {

// Drives the duplicates tab inside the real main window and checks what it shows, paints and asks
// of the engines. Small helpers build clusters by hand, and the fixture puts recording functions
// in place of the engines, so no file is hashed or cloned. A scan runs from a button press through
// the model to such a function, and its prepared answer comes back into the list model the tests
// read. The exact search can be held at a gate while the test goes on, so one mutex guards the
// recorded values and the accessors return copies. Widgets are read only after the event queue has
// been given a chance to run.
DuplicateFileMember member(NodeID node, const std::string& path, std::uint64_t inode, std::int64_t size,
                           std::uint64_t cloneID = 0) {
    DuplicateFileMember m;
    m.nodeID = node;
    m.fullPath = path;
    m.physicalSize = m.reclaimableSize = size;
    m.fileID = inode;
    // All members start on the same device; the test about cloning support changes this number to
    // make the model ask again.
    m.device = 7;
    m.cloneID = cloneID;
    return m;
}

// The wasted bytes are taken as given and not worked out from the members, so a test can also
// build a group that wastes nothing.
DuplicateCluster group(const std::string& hex, std::vector<DuplicateFileMember> members, std::int64_t wasted) {
    DuplicateCluster cluster;
    cluster.id = cluster.sha256Hex = hex;
    // Must be read before the move in the next statement empties the list. A group without members
    // gets size 0.
    cluster.fileSize = members.empty() ? 0 : members.front().physicalSize;
    cluster.members = std::move(members);
    cluster.wastedReclaimableBytes = wasted;
    return cluster;
}

// The similarity is a fraction from 0 to 1, so 0.875 is later shown as "88% match". Only node,
// path, similarity and protection differ between the members; nothing is read from disk.
MediaSimilarityMember mediaMember(NodeID node, const std::string& path, double similarity, bool isProtected = false) {
    return MediaSimilarityMember(node, path, std::nullopt, MediaSimilarityCategory::photo, 4032, 3024, 0, 4096, 4096, {},
                                 "0123456789abcdef", std::nullopt, similarity, isProtected);
}

/// A picture of the window for a look by eye: the window's own export with
/// ORV_SNAPSHOT_DIR set, the whole screen with ORV_TEST_PICTURE_DIR set.
void picture(const char* name) {
    if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) ui::WindowSnapshotExporter::exportInteractiveOrAuto(name);
    photographScreen(name);
}

// Holds the model, the window and the scripted engines for one test. The engine functions capture
// this object, so the model that owns them has to go before the fixture's fields do.
class DuplicateFinderPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the window is built, so that its sections can get their real views; the
        // first test checks that the panel is no placeholder.
        ui::registerStandardViews();
        root = env.home.root().path() + "/data";
        // The protected folder exists on disk before it is added. SetUp creates none of the .bin
        // files; they are only nodes in the tree built below.
        fs::create_directories(root + "/keep");
        ASSERT_TRUE(env.protectedPaths->add(root + "/keep"));
        WorkspaceServices services = env.services(scanner.function());
        DuplicateFinderEngines& engines = services.duplicateFinder;
        // Stands in for the exact search: it records the minimum size, reports one progress step,
        // then waits at the gate. The order matters, because a held scan must already have shown
        // its progress. The answer is read after the gate, so it may still be changed while the
        // scan is held.
        engines.findDuplicates = [this](const FileTreeArena&, NodeID, std::int64_t minimum,
                                        const DuplicateEngine::ProgressCallback& onProgress, std::stop_token stop) {
            {
                // This lock ends with the inner block. Held across the gate, it would make
                // minimums() and the other accessors block the test until the scan was released.
                std::lock_guard guard(mutex_);
                minimums_.push_back(minimum);
            }
            onProgress(DuplicateScanProgress{DuplicateEngine::partialStageText, 64, 1024});
            // The stop token goes along into the wait, since a test also cancels a scan that is
            // held here.
            exactCalls.enter(stop);
            std::lock_guard guard(mutex_);
            return answer_;
        };
        // Stands in for the media search. It has no gate and finds nothing; tests that need media
        // clusters publish them straight to the store.
        engines.findSimilarMedia = [this](const FileTreeArena&, NodeID, const MediaSimilarityOptions& options,
                                          const std::optional<MediaSimilarityEngine::PathList>&,
                                          const MediaSimilarityEngine::ProgressCallback&, std::stop_token) {
            std::lock_guard guard(mutex_);
            mediaMinimums_.push_back(options.minFileSizeBytes);
            return std::vector<MediaSimilarityCluster>{};
        };
        // Returns a default result, so a clone run started from the panel touches no file.
        engines.deduplicateCluster = [](const DuplicateCluster&, std::optional<NodeID>, const ProtectedPathsStore&) {
            return CoWDedupResult{};
        };
        // Records which folder was asked about, so a test can count the probes as well as choose
        // the answer.
        engines.fileSystemSharesBlocks = [this](const std::string& folder) {
            std::lock_guard guard(mutex_);
            probedFolders_.push_back(folder);
            return sharesBlocks_;
        };
        // Collects the paths instead of opening a file manager; calls add up over the whole test.
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(mutex_);
            revealed_.insert(revealed_.end(), paths.begin(), paths.end());
        };
        model = env.makeModel(std::move(services));

        // Node 0 is the root, and "keep" is the folder protected above. Three files of 4,096 bytes
        // and two of 8,192 match the groups that twoGroups() answers.
        TreeBuilder builder(root);
        const NodeID keep = builder.dir(0, "keep");
        a = builder.file(0, "a.bin", 4096);
        b = builder.file(0, "b.bin", 4096);
        c = builder.file(keep, "c.bin", 4096);
        d = builder.file(0, "d.bin", 8192);
        e = builder.file(0, "e.bin", 8192);
        installTree(*model, scanner, builder.finish());

        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The panel is not there until its section and tab have been chosen, hence the wait before
        // the pointers below are taken.
        model->setActiveSection(WorkspaceSection::leaks);
        model->setSelectedLeakTab(LeakTab::duplicates);
        ASSERT_TRUE(waitUntil([&] { return window->findChild<DuplicateFinderPanel*>() != nullptr; }));
        // Both pointers belong to the window's widget tree and are valid only until TearDown
        // resets the window.
        dashboard = window->findChild<ui::LeakDashboardView*>();
        panel = window->findChild<DuplicateFinderPanel*>();
        settle();
    }
    void TearDown() override {
        // A test that stops early may leave a search waiting at the gate. Releasing it first lets
        // that search finish before the model is destroyed.
        exactCalls.releaseAll();
        // The window was built on a reference to the model and so has to be destroyed before it.
        window.reset();
        model.reset();
    }
    // Runs the event loop three times, because handling one event can post another, as when a
    // model change leads to a refresh and that to a layout. It does not wait for work on other
    // threads; for that it is called inside waitUntil.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }
    /// Three copies of a.bin (one in the Sacred Folder) and two of d.bin.
    std::vector<DuplicateCluster> twoGroups() const {
        // Wasted bytes are the copies beyond one: 2 x 4,096 = 8,192 for the first group and 1 x
        // 8,192 for the second, 16,384 together. Only b.bin has a clone id.
        return {group("0123456789abcdef0123", {member(a, path("a.bin"), 1, 4096), member(b, path("b.bin"), 2, 4096, 77),
                                              member(c, path("keep/c.bin"), 3, 4096)},
                      8192),
                group("fedcba9876543210fedc", {member(d, path("d.bin"), 4, 8192), member(e, path("e.bin"), 5, 8192)}, 8192)};
    }
    // Takes effect for the next search, or for one still held at the gate, since the fake reads
    // the answer last.
    void setAnswer(std::vector<DuplicateCluster> clusters) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(clusters);
    }
    // Returns a copy made under the lock, because a search may append while the test compares. The
    // other accessors work the same way.
    std::vector<std::int64_t> minimums() {
        std::lock_guard guard(mutex_);
        return minimums_;
    }
    std::vector<std::string> revealed() {
        std::lock_guard guard(mutex_);
        return revealed_;
    }
    void setSharesBlocks(std::optional<bool> answer) {
        std::lock_guard guard(mutex_);
        sharesBlocks_ = answer;
    }
    std::vector<std::string> probedFolders() {
        std::lock_guard guard(mutex_);
        return probedFolders_;
    }
    std::vector<std::int64_t> mediaMinimums() {
        std::lock_guard guard(mutex_);
        return mediaMinimums_;
    }
    /// Runs a scan from the panel's button that answers `clusters`, and waits until they are listed.
    void scanFor(std::vector<DuplicateCluster> clusters) {
        // Set before the press, because the search may reach the answer as soon as it has started.
        setAnswer(std::move(clusters));
        panel->scanButton()->click();
        // Waits for the rows as well as the flag, since the list is filled through the event loop.
        // An empty answer waits for zero rows. A timeout is fatal only for this helper; the
        // calling test goes on.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !model->isScanningDuplicates() && panel->clusterModel()->rowCount() == int(answer_.size());
        }));
    }
    // Without a member row this gives the group itself. For example, row(0) is the first group and
    // row(0, 2) its third member, keep/c.bin.
    QModelIndex row(int groupRow, int memberRow = -1) const {
        const QModelIndex parent = panel->clusterModel()->index(groupRow, 0);
        return memberRow < 0 ? parent : panel->clusterModel()->index(memberRow, 0, parent);
    }
    /// The titles of the buttons a row paints, with whether each is enabled.
    std::vector<std::pair<QString, bool>> paintedButtons(const QModelIndex& index) const {
        // Asks the delegate for the same buttons it lays out in the row's rectangle, in order from
        // first to last. Member rows have a rectangle only while their group is expanded.
        std::vector<std::pair<QString, bool>> titles;
        for (const auto& button : panel->clusterDelegate()->buttons(panel->clusterList()->visualRect(index), index)) {
            titles.emplace_back(button.title, button.enabled);
        }
        return titles;
    }
    /// Clicks the painted button of that title in the row, as the user would.
    void clickPainted(const QModelIndex& index, const QString& title) {
        QTreeView* list = panel->clusterList();
        // The rectangle is in viewport coordinates, so the row has to be scrolled into view and
        // settled before it is measured.
        list->scrollTo(index);
        settle();
        const QRect rect = list->visualRect(index);
        for (const auto& button : panel->clusterDelegate()->buttons(rect, index)) {
            if (button.title != title) continue;
            // These buttons are painted and are not widgets, so the press goes to the viewport at
            // the centre of the button's rectangle.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.rect.center());
            settle();
            // Stops at the first match, since the click may have changed the rows that the index
            // refers to.
            return;
        }
        // Reached when the row lacks the button, so a missing button fails the test instead of
        // passing as a click without effect.
        ADD_FAILURE() << "no painted button " << title.toStdString();
    }
    // As a set, the result does not depend on the order in which nodes were staged.
    std::set<NodeID> staged() const {
        const auto& ids = model->cleanupBasket().stagedNodeIDs();
        return {ids.begin(), ids.end()};
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    CallGate exactCalls;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    ui::LeakDashboardView* dashboard = nullptr;
    DuplicateFinderPanel* panel = nullptr;
    std::string root;
    NodeID a = noNode, b = noNode, c = noNode, d = noNode, e = noNode;

private:
    // The fields from here on are declared after the model and would be destroyed before it.
    // TearDown therefore resets the model itself, while the engine functions can still use them.
    std::mutex mutex_;
    std::vector<DuplicateCluster> answer_;
    std::vector<std::int64_t> minimums_;
    std::vector<std::int64_t> mediaMinimums_;
    std::vector<std::string> revealed_;
    // Cloning is possible by default, so the clone buttons are enabled unless a test answers
    // otherwise.
    std::optional<bool> sharesBlocks_ = true;
    std::vector<std::string> probedFolders_;
};

TEST_F(DuplicateFinderPanelTest, ScanShowsItsProgressThenTheGroupsWithTheirMembersAndActions) {
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(ui::ViewFactory::isPlaceholder(panel));
    EXPECT_EQ(panel->modeButton(DuplicateScanMode::exactSHA256)->text(), "Exact SHA-256");
    // Qt takes a single ampersand in button text as a shortcut mark; the doubled one is shown as
    // one character.
    EXPECT_EQ(panel->modeButton(DuplicateScanMode::similarMedia)->text(), "Similar Photos && Videos");
    EXPECT_TRUE(panel->modeButton(DuplicateScanMode::exactSHA256)->isChecked());
    EXPECT_EQ(panel->minimumSizePicker()->currentText(), "1 MB");
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_EQ(panel->emptyState()->title(), "No Duplicate Scan Run Yet");
    EXPECT_FALSE(panel->networkBanner()->isVisible());
    EXPECT_FALSE(panel->cancelButton()->isVisible());
    picture("duplicates-empty");

    // Closed before the press, so the search stops after its progress report and the scanning
    // state stays still enough to check.
    exactCalls.gate();
    setAnswer(twoGroups());
    panel->scanButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return panel->progressText()->isVisible() && panel->progressText()->text() == "Partial hashing: 64 / 1,024";
    }));
    EXPECT_TRUE(panel->cancelButton()->isVisible());
    EXPECT_FALSE(panel->scanButton()->isEnabled());
    EXPECT_FALSE(panel->emptyState()->isVisible());
    EXPECT_TRUE(panel->spinner()->isVisible());
    // The two indicators exclude each other. The spinner is for normal motion; the last part of
    // the test on disabled states covers the hourglass.
    EXPECT_FALSE(panel->hourglass()->isVisible());
    picture("duplicates-scanning");

    exactCalls.releaseAll();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return panel->summaryBar()->isVisible();
    }));
    // Comparing the whole list also proves that one press started exactly one search. "1 MB" means
    // 1,000,000 bytes here.
    EXPECT_EQ(minimums(), std::vector<std::int64_t>{1'000'000});
    EXPECT_FALSE(panel->progressRow()->isVisible());
    EXPECT_FALSE(panel->cancelButton()->isVisible());
    EXPECT_EQ(panel->groupCount()->text(), "2 duplicate groups");
    // The total adds both groups: 8,192 + 8,192 = 16,384.
    EXPECT_EQ(panel->wastedTotal()->text(), "Wasted Physical Space: " + ui::byteText(16384));
    // The title takes its name from the first member and its number from the member count.
    EXPECT_EQ(row(0).data().toString(), "a.bin \u00d7 3 copies");
    // Only the first 12 of the 20 hash characters are shown, followed by an ellipsis.
    EXPECT_EQ(row(0).data(DuplicateClustersModel::DetailRole).toString(),
              "Each: " + ui::byteText(4096) + " \u2022 SHA-256: 0123456789ab\u2026");
    EXPECT_EQ(panel->clusterDelegate()->trailingText(row(1)), "Wasted: " + ui::byteText(8192));
    using Buttons = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(paintedButtons(row(0)), (Buttons{{"Deduplicate via APFS Clone", true}, {"Stage Redundant", true}}));
    // Groups start collapsed; expanded, each member has its three buttons.
    EXPECT_FALSE(panel->clusterList()->isExpanded(row(0)));
    // Until the group is open its members have no place in the view, and their buttons could not
    // be measured or clicked.
    panel->clusterList()->expand(row(0));
    settle();
    ASSERT_EQ(panel->clusterModel()->rowCount(row(0)), 3);
    EXPECT_EQ(row(0, 1).data().toString(), QString::fromStdString(path("b.bin")));
    EXPECT_EQ(paintedButtons(row(0, 1)), (Buttons{{"Preview", true}, {"Stage", true}, {"Finder", true}}));
    picture("duplicates-groups");

    clickPainted(row(0, 1), "Finder");
    // Waits because the call need not have arrived when the click returns.
    ASSERT_TRUE(waitUntil([&] { return !revealed().empty(); }));
    EXPECT_EQ(revealed(), std::vector<std::string>{path("b.bin")});
    clickPainted(row(0, 1), "Stage");
    EXPECT_EQ(staged(), std::set<NodeID>{b});
    // The group's own staging opens no sheet.
    clickPainted(row(1), "Stage Redundant");
    // b.bin is still staged from the step before, and the second group adds just one of its two
    // copies, because one has to be kept.
    EXPECT_EQ(staged().size(), 2u);
    EXPECT_FALSE(model->showCleanupBasketSheet());

    QTest::mouseClick(panel->stageAllButton(), Qt::LeftButton);
    // Unlike staging a single group, the button for all groups also opens the basket sheet.
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) != nullptr; }));
    picture("duplicates-stage-redundant");
}

TEST_F(DuplicateFinderPanelTest, NetworkBannerFollowsTheModeAndTheOptInItNeeds) {
    // The flag is set by hand; the installed tree itself lies in a local test folder.
    model->setActiveScanIsNetworkVolume(true);
    settle();
    ASSERT_TRUE(panel->networkBanner()->isVisible());
    auto* text = panel->networkBanner()->findChild<QLabel*>(QStringLiteral("networkBannerText"));
    EXPECT_EQ(text->text(), "Network share active: hashing or frame sampling reads remote file contents over the share. "
                            "Opt in explicitly if you want to scan this network volume.");
    EXPECT_EQ(panel->networkButton()->text(), "Scan Network Share Anyway");
    EXPECT_TRUE(panel->networkButton()->isEnabled());
    picture("duplicates-network-banner");

    // Exact mode: the duplicate opt-in, and a scan at 1 MB.
    setAnswer({});
    // One press both records the opt-in and starts the scan that it allows.
    panel->networkButton()->click();
    settle();
    EXPECT_TRUE(model->allowNetworkDuplicateScan());
    EXPECT_FALSE(panel->networkBanner()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningDuplicates(); }));
    // The list holds one entry, so nothing was searched before the opt-in was given.
    EXPECT_EQ(minimums(), std::vector<std::int64_t>{1'000'000});

    // Similar mode: the duplicate opt-in counts too; without it, the press
    // gives the store's opt-in and a search at 100 KB.
    QTest::mouseClick(panel->modeButton(DuplicateScanMode::similarMedia), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->similarityStore().scanMode(), DuplicateScanMode::similarMedia);
    EXPECT_TRUE(panel->similarMediaBody()->isVisible());
    // Still hidden, because the duplicate opt-in from the exact mode is in force.
    EXPECT_FALSE(panel->networkBanner()->isVisible());
    // Taking that opt-in back leaves neither one set, so the banner returns in this mode.
    model->setAllowNetworkDuplicateScan(false);
    settle();
    ASSERT_TRUE(panel->networkBanner()->isVisible());
    panel->networkButton()->click();
    settle();
    EXPECT_TRUE(model->similarityStore().allowNetworkScan());
    // The press in similar mode sets only the store's flag. If it set this one too, exact scans
    // would be allowed without having been asked for.
    EXPECT_FALSE(model->allowNetworkDuplicateScan());
    EXPECT_FALSE(panel->networkBanner()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !mediaMinimums().empty(); }));
    // 100 KB is 100 x 1,024 = 102,400 bytes for media, whereas the exact mode's "100 KB" is
    // 100,000.
    EXPECT_EQ(mediaMinimums(), std::vector<std::int64_t>{102'400});

    // The store's opt-in does not count for exact scans.
    QTest::mouseClick(panel->modeButton(DuplicateScanMode::exactSHA256), Qt::LeftButton);
    settle();
    EXPECT_TRUE(panel->exactBody()->isVisible());
    // Exact mode looks only at the duplicate opt-in, which was taken back above, so the banner is
    // there although the store's flag is set.
    EXPECT_TRUE(panel->networkBanner()->isVisible());

    // A share known only through the active volume counts; without a tree the button is disabled.
    auto bare = env.makeModel();
    // This second model has no tree, and its network-scan flag is never set. The volume alone has
    // to bring up the warning.
    VolumeInfo share = volume("/mnt/share", "share", 1);
    share.isNetworkVolume = true;
    bare->setActiveVolume(share);
    // Declared after its model, so it is destroyed first. The volume is already active, which lets
    // the panel show the warning without a refresh.
    DuplicateFinderPanel lone(*bare);
    EXPECT_TRUE(lone.isNetworkScanWithoutOptIn());
    EXPECT_FALSE(lone.networkButton()->isEnabled());
    bare->setActiveVolume(std::nullopt);
    // Refreshed by hand, so the check does not depend on events being delivered.
    lone.refresh();
    EXPECT_FALSE(lone.isNetworkScanWithoutOptIn());
}

TEST_F(DuplicateFinderPanelTest, SacredMembersCloneIdsEmptyGroupsAndDisabledStates) {
    scanFor(twoGroups());
    // The member inside the Sacred Folder carries the lock; the others do not.
    EXPECT_TRUE(row(0, 2).data(DuplicateClustersModel::ProtectedRole).toBool());
    // The comparison member is a.bin, which lies outside the protected folder.
    EXPECT_FALSE(row(0, 0).data(DuplicateClustersModel::ProtectedRole).toBool());
    // Both lock checks below need the real rectangles of member rows, which exist only in an
    // expanded group.
    panel->clusterList()->expand(row(0));
    settle();
    EXPECT_FALSE(panel->clusterDelegate()->lockRect(panel->clusterList()->visualRect(row(0, 2)), row(0, 2)).isEmpty());
    // An empty rectangle is how the delegate says that a row paints no lock.
    EXPECT_TRUE(panel->clusterDelegate()->lockRect(panel->clusterList()->visualRect(row(0, 0)), row(0, 0)).isEmpty());
    // Clone ids show only when not 0.
    EXPECT_EQ(panel->clusterDelegate()->trailingText(row(0, 1)), "CloneID 77");
    // a.bin has clone id 0, which gives an empty text and not "CloneID 0".
    EXPECT_EQ(panel->clusterDelegate()->trailingText(row(0, 0)), "");
    // The group's staging leaves the protected member out, and the basket
    // refuses it from its own button too.
    clickPainted(row(0), "Stage Redundant");
    // The test leaves open which of the other copies is kept. It asks only that something was
    // staged and that the protected node was not.
    EXPECT_EQ(staged().count(c), 0u);
    EXPECT_FALSE(staged().empty());
    // The Stage button is painted even for the protected member, or this helper would report a
    // failure. The refusal therefore has to come after the click.
    clickPainted(row(0, 2), "Stage");
    EXPECT_EQ(staged().count(c), 0u);

    // While a clone run is busy, every clone button is disabled.
    model->setIsDeduplicatingDuplicates(true);
    settle();
    EXPECT_FALSE(panel->deduplicateAllButton()->isEnabled());
    // The clone button is the first one of a group row, so front() picks it out. It is still
    // painted, but disabled.
    EXPECT_EQ(paintedButtons(row(0)).front(), std::make_pair(QString("Deduplicate via APFS Clone"), false));
    model->setIsDeduplicatingDuplicates(false);
    settle();
    EXPECT_TRUE(panel->deduplicateAllButton()->isEnabled());

    // Nothing wasted anywhere: both summary buttons are disabled and the
    // groups offer none; a group without members is a "Duplicate".
    scanFor({group("00aa", {}, 0), group("11bb", {member(d, path("d.bin"), 4, 8192, 5), member(e, path("e.bin"), 5, 8192, 5)}, 0)});
    // There is no first member to take a name from, so the fixed word stands in its place.
    EXPECT_EQ(row(0).data().toString(), "Duplicate \u00d7 0 copies");
    EXPECT_FALSE(panel->stageAllButton()->isEnabled());
    EXPECT_FALSE(panel->deduplicateAllButton()->isEnabled());
    // Both buttons disappear when nothing is wasted; they are not merely disabled as during a
    // clone run.
    EXPECT_TRUE(paintedButtons(row(1)).empty());
    // Both members carry clone id 5 and the group was built with 0 wasted bytes.
    EXPECT_EQ(panel->clusterDelegate()->trailingText(row(1)), "Already APFS Cloned (0 B wasted)");

    // "100 KB" is what the next scan uses.
    panel->minimumSizePicker()->setCurrentIndex(panel->minimumSizePicker()->findText("100 KB"));
    scanFor({});
    // Earlier scans in this test ran at 1 MB, so only the last recorded value belongs to the new
    // choice.
    EXPECT_EQ(minimums().back(), 100'000);

    // With reduce motion the progress row shows the hourglass.
    dashboard->setReduceMotion(true);
    // With the gate closed the scan cannot finish, and the progress row stays up for the checks.
    exactCalls.gate();
    panel->scanButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return panel->progressRow()->isVisible();
    }));
    EXPECT_TRUE(panel->hourglass()->isVisible());
    EXPECT_FALSE(panel->spinner()->isVisible());
    picture("duplicates-reduce-motion");
    panel->cancelButton()->click();
    settle();
    // Only settle() lies between the press and this check, and the gate was not opened. Cancelling
    // has to end the scanning state without an answer from the search.
    EXPECT_FALSE(model->isScanningDuplicates());
    EXPECT_FALSE(panel->progressRow()->isVisible());
}

// Follows the answer about block sharing from the probe to the buttons and their help texts, then
// checks that it is remembered by device number and not by scan.
TEST_F(DuplicateFinderPanelTest, AFileSystemWithoutClonesTurnsCloningOffWithTheReasonOncePerDevice) {
    setSharesBlocks(false);
    std::vector<DuplicateCluster> groups = twoGroups();
    for (DuplicateCluster& cluster : groups) {
        // Every member moves to one new device, so both groups together should cause a single
        // probe.
        for (DuplicateFileMember& m : cluster.members) m.device = 42;
    }
    // Passes a copy, because the same groups are scanned again and changed further down.
    scanFor(groups);
    // The reason can arrive after the groups are listed, so it gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return model->duplicateCloneUnavailableReason().has_value();
    }));
    // Five members in two groups lead to one probe, and it names the root although c.bin lies in
    // "keep".
    EXPECT_EQ(probedFolders(), std::vector<std::string>{root});
    EXPECT_FALSE(panel->deduplicateAllButton()->isEnabled());
    // Staging does not need shared blocks, so only cloning is turned off.
    EXPECT_TRUE(panel->stageAllButton()->isEnabled());
    const QString reason = QString::fromStdString(*model->duplicateCloneUnavailableReason());
    EXPECT_TRUE(reason.contains("cannot let files share blocks")) << reason.toStdString();
    // The tooltip is stored as HTML and is turned back into plain text before it is compared with
    // the reason.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->deduplicateAllButton()->toolTip()).toPlainText(), reason);
    EXPECT_EQ(paintedButtons(row(0)).front(), std::make_pair(QString("Deduplicate via APFS Clone"), false));
    const auto buttons = panel->clusterDelegate()->buttons(panel->clusterList()->visualRect(row(0)), row(0));
    // The painted button carries its own help text, which has to give the same reason as the
    // tooltip of the summary button.
    EXPECT_EQ(buttons.front().help, reason);
    picture("duplicates-no-clones");

    // The same device again: the answer is remembered, not probed again.
    scanFor(groups);
    settle();
    // Still one entry after the second scan: the answer for device 42 was reused.
    EXPECT_EQ(probedFolders().size(), 1u);
    EXPECT_TRUE(model->duplicateCloneUnavailableReason().has_value());

    // Copies on a device whose file system makes clones keep cloning on.
    setSharesBlocks(true);
    // A different device number is needed here. With 42 the remembered answer would still apply
    // and the new one would not be asked for.
    for (DuplicateCluster& cluster : groups) {
        for (DuplicateFileMember& m : cluster.members) m.device = 43;
    }
    scanFor(groups);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Both conditions are needed: the second probe shows that device 43 was really asked
        // about, and the missing reason shows that its answer reached the model.
        return probedFolders().size() == 2u && !model->duplicateCloneUnavailableReason();
    }));
    settle();
    EXPECT_TRUE(panel->deduplicateAllButton()->isEnabled());
    EXPECT_EQ(paintedButtons(row(0)).front(), std::make_pair(QString("Deduplicate via APFS Clone"), true));
}

// Checks that an empty result looks different from a search that never ran, in both modes, and
// names the folder searched.
TEST_F(DuplicateFinderPanelTest, SearchesThatFindNothingSayWhereTheyLooked) {
    // An empty answer leaves the list as it was before the scan, so only the changed title and
    // description show that one took place.
    scanFor({});
    settle();
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_EQ(panel->emptyState()->title(), "No Duplicates Found");
    EXPECT_EQ(panel->emptyState()->description(), QString::fromStdString("Searched \u201c" + root +
                                                                         "\u201d for files with identical contents: no "
                                                                         "duplicate groups remain."));

    QTest::mouseClick(panel->modeButton(DuplicateScanMode::similarMedia), Qt::LeftButton);
    settle();
    SimilarMediaBody* body = panel->similarMediaBody();
    // The exact scan has already finished, yet the similar mode still reports that none was run.
    // The two modes keep separate results.
    EXPECT_EQ(body->emptyState()->title(), "No Similar Media Scan Run Yet");
    body->scanButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // The scanning flag is also false before a search begins, so the folder name is needed to
        // tell that one has ended.
        return !model->similarityStore().isScanning() && !model->similarityStore().searchedFolder().empty();
    }));
    settle();
    EXPECT_TRUE(body->emptyState()->isVisible());
    EXPECT_EQ(body->emptyState()->title(), "No Similar Media Found");
    // Only the opening with the folder is compared; the rest of the sentence is left free.
    EXPECT_TRUE(body->emptyState()->description().startsWith(QString::fromStdString("Searched \u201c" + root + "\u201d")));
    picture("similar-media-nothing-found");
}

} // namespace

// Covers the similar mode from its defaults to a cancelled search. After one real pass through the
// fake engine, the clusters and the scanning state are written to the store directly, so marks,
// buttons and totals can be checked against known numbers.
TEST_F(DuplicateFinderPanelTest, SimilarMediaViewListsClustersWithTheirMarksAndButtons) {
    // The store is part of the fixture's model, so the reference holds for the whole test.
    MediaSimilarityStore& store = model->similarityStore();
    QTest::mouseClick(panel->modeButton(DuplicateScanMode::similarMedia), Qt::LeftButton);
    settle();
    SimilarMediaBody* body = panel->similarMediaBody();
    ASSERT_TRUE(body->isVisible());
    EXPECT_TRUE(body->emptyState()->isVisible());
    EXPECT_EQ(body->emptyState()->title(), "No Similar Media Scan Run Yet");
    EXPECT_EQ(body->minimumSizePicker()->currentText(), "100 KB");
    EXPECT_EQ(body->thresholdPicker()->currentText(), "90%+");
    EXPECT_TRUE(body->scanButton()->isEnabled());
    EXPECT_FALSE(body->cancelButton()->isVisible());

    // "1 MB" searches from 1,048,576 bytes.
    body->minimumSizePicker()->setCurrentIndex(body->minimumSizePicker()->findText("1 MB"));
    body->scanButton()->click();
    // Waits for a recorded call as well as an idle store, because the store is also idle before
    // the search starts.
    ASSERT_TRUE(waitUntil([&] { return !mediaMinimums().empty() && !store.isScanning(); }));
    // This picker counts in powers of two, while "1 MB" in the exact mode is 1,000,000 bytes.
    EXPECT_EQ(mediaMinimums(), std::vector<std::int64_t>{1'048'576});

    // Two of three members of the first cluster are free; every copy of the second is protected.
    MediaSimilarityCluster photos("photos", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.125, a, 4096,
                                  {mediaMember(a, path("a.bin"), 1), mediaMember(b, path("b.bin"), 0.875),
                                   mediaMember(c, path("keep/c.bin"), 0.9, true)});
    // d.bin is the keeper and the only other member is protected, so this cluster has nothing to
    // reclaim although its match is exact.
    MediaSimilarityCluster locked("locked", MediaMatchKind::exact, MediaSimilarityCategory::photo, 1, d, 0,
                                  {mediaMember(d, path("d.bin"), 1), mediaMember(e, path("e.bin"), 1, true)});
    // The node ids in the clusters come from the installed tree, and that tree's identity is
    // handed over with them.
    store.setClusters({photos, locked}, model->arena()->identity());
    settle();
    EXPECT_FALSE(body->emptyState()->isVisible());
    EXPECT_EQ(body->groupCount()->text(), "2 visual groups");
    // The first cluster brings 4,096 bytes and the locked one 0.
    EXPECT_EQ(body->reclaimableTotal()->text(), QStringLiteral("Reclaimable: ") + ui::byteText(4096));
    EXPECT_TRUE(body->stageAllButton()->isEnabled());
    const SimilarMediaClustersModel* clusters = body->clusterModel();
    ASSERT_EQ(clusters->rowCount(), 2);
    // Works as row() does for the exact list: without a member it gives the cluster's own index.
    auto mediaRow = [&](int group, int member = -1) {
        const QModelIndex parent = clusters->index(group, 0);
        return member < 0 ? parent : clusters->index(member, 0, parent);
    };
    auto buttons = [&](const QModelIndex& index) {
        std::vector<std::pair<QString, bool>> titles;
        for (const auto& button : body->clusterDelegate()->buttons(body->clusterList()->visualRect(index), index))
            titles.emplace_back(button.title, button.enabled);
        return titles;
    };
    using Titles = std::vector<std::pair<QString, bool>>;
    // A similarity of 0.125 is 12.5 percent and is shown rounded up as 13%.
    EXPECT_EQ(SimilarMediaClustersModel::clusterDetail(*clusters->cluster(mediaRow(0))),
              QStringLiteral("13% similarity \u2022 Reclaimable: ") + ui::byteText(4096));
    EXPECT_EQ(buttons(mediaRow(0)),
              (Titles{{"Compare Side-by-Side...", true}, {"Stage Redundant", true}, {"Trash Redundant", true}}));
    // Comparing changes nothing and stays possible, while both actions on redundant copies are
    // disabled because there is no copy they could take.
    EXPECT_EQ(buttons(mediaRow(1)),
              (Titles{{"Compare Side-by-Side...", true}, {"Stage Redundant", false}, {"Trash Redundant", false}}));

    // Opens both clusters, since member rows need a rectangle before their buttons and locks can
    // be measured.
    body->clusterList()->expandAll();
    settle();
    // Refers to the list model's own cluster, so it is used only before the clusters are ranked or
    // published again.
    const MediaSimilarityCluster& listed = *clusters->cluster(mediaRow(0));
    EXPECT_EQ(SimilarMediaClustersModel::memberMark(listed, *clusters->member(mediaRow(0, 0))), "Keeper");
    // 0.875 is 87.5 percent, rounded to 88%. The keeper gets a word in place of a percentage.
    EXPECT_EQ(SimilarMediaClustersModel::memberMark(listed, *clusters->member(mediaRow(0, 1))), "88% match");
    EXPECT_EQ(buttons(mediaRow(0, 0)), (Titles{{"Preview", true}, {"Finder", true}})) << "no Stage for the keeper";
    EXPECT_EQ(buttons(mediaRow(0, 1)), (Titles{{"Preview", true}, {"Stage", true}, {"Finder", true}}));
    EXPECT_EQ(buttons(mediaRow(0, 2)), (Titles{{"Preview", true}, {"Finder", true}})) << "no Stage inside a Sacred Folder";
    const QRect protectedRow = body->clusterList()->visualRect(mediaRow(0, 2));
    EXPECT_FALSE(body->clusterDelegate()->lockRect(protectedRow, mediaRow(0, 2)).isEmpty());
    EXPECT_TRUE(body->clusterDelegate()->lockRect(body->clusterList()->visualRect(mediaRow(0, 1)), mediaRow(0, 1)).isEmpty());
    picture("similar-media-clusters");

    // A member's Stage stages that node; Compare on the locked cluster selects it.
    auto click = [&](const QModelIndex& index, const QString& title) {
        // As in the exact list, the row is scrolled into view first, because the button rectangles
        // are measured in the viewport.
        body->clusterList()->scrollTo(index);
        settle();
        for (const auto& button : body->clusterDelegate()->buttons(body->clusterList()->visualRect(index), index)) {
            if (button.title != title) continue;
            QTest::mouseClick(body->clusterList()->viewport(), Qt::LeftButton, {}, button.rect.center());
            settle();
            return;
        }
        ADD_FAILURE() << "no painted button " << title.toStdString();
    };
    click(mediaRow(0, 1), "Stage");
    EXPECT_EQ(staged(), std::set<NodeID>{b});
    // Uses the cluster whose other buttons are disabled, to show that comparing works there as
    // well.
    click(mediaRow(1), "Compare Side-by-Side...");
    ASSERT_TRUE(store.selectedClusterForComparison().has_value());
    EXPECT_EQ(store.selectedClusterForComparison()->id, "locked");

    // A keep-rule choice re-ranks in place: the rows and their expansion stay.
    const int shortest = body->keepRulePicker()->findText("Keep Shortest Path");
    // findText gives -1 when the entry is missing; stopping here keeps that value out of the two
    // calls below.
    ASSERT_GE(shortest, 0);
    body->keepRulePicker()->setCurrentIndex(shortest);
    // Qt emits this signal when a user picks an entry and not when the index is set from code, so
    // the test sends it itself.
    emit body->keepRulePicker()->activated(shortest);
    settle();
    EXPECT_EQ(store.keepRule(), SimilarityKeepRule::shortestPath);
    // The row was opened by expandAll() above. Had the list been rebuilt from nothing, it would be
    // closed again.
    EXPECT_TRUE(body->clusterList()->isExpanded(mediaRow(0)));
    EXPECT_EQ(clusters->rowCount(), 2);

    // A search under way with clusters listed; Cancel ends it at once and the clusters stay.
    store.setIsScanning(true);
    // Only the store's state says that a search is running and no engine call is behind it. Cancel
    // therefore has to reset the state by itself.
    store.setProgress(MediaSimilarityScanProgress{MediaSimilarityEngine::fingerprintingStageText, 3, 1200});
    settle();
    EXPECT_TRUE(body->progressRow()->isVisible());
    EXPECT_EQ(body->progressText()->text(), "Fingerprinting photos & videos: 3 / 1,200");
    EXPECT_FALSE(body->scanButton()->isEnabled());
    ASSERT_TRUE(body->cancelButton()->isVisible());
    body->cancelButton()->click();
    settle();
    EXPECT_FALSE(store.isScanning());
    EXPECT_FALSE(body->progressRow()->isVisible());
    // Cancelling discards the search and not the earlier result, so both clusters are still
    // listed.
    EXPECT_EQ(clusters->rowCount(), 2);

    // Nothing to reclaim anywhere: Stage All Redundant is off while clusters are listed.
    locked.potentialReclaimableBytes = 0;
    // Changes only the local values; the store sees the zeros once they are published by the next
    // call.
    photos.potentialReclaimableBytes = 0;
    store.setClusters({photos, locked}, model->arena()->identity());
    settle();
    // The bar stays because there are clusters to count; only the button depends on the
    // reclaimable bytes.
    EXPECT_TRUE(body->summaryBar()->isVisible());
    EXPECT_FALSE(body->stageAllButton()->isEnabled());
}
