// The "Cloud Storage" tab: opened in the main window over real fixture
// folders, and driven directly over a prepared report with a fake eviction:
// the selection toolbar, filter, sort, eviction state, the guidance banner,
// the duplicate clusters and the rail's share bar.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "CallGate.h"
#include "CleanupTestSupport.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "FinderPanels/Window/CloudStorageCleanupPanel.h"
#include "Platform/ByteFormat.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "Visualisation/WindowStyle.h"
#include "../ShellWindow/WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::CloudDetailSubTab;
using orvanta::ui::CloudItemsModel;
using orvanta::ui::CloudRowDelegate;
using orvanta::ui::CloudStorageCleanupPanel;
namespace fs = std::filesystem;

namespace {

// Expected sizes go through ByteFormat instead of being spelled out, so the tests below check
// which byte count is shown and not how the formatter writes it.
QString bytes(std::int64_t value) { return QString::fromStdString(ByteFormat::string(value)); }

/// The texts of the labels under `root` that are shown.
QStringList shownTexts(const QWidget* root) {
    // The search goes through the whole subtree, but `root` itself is not part of it.
    // isVisibleTo(root) judges a label as if `root` were on screen, so a label hidden by its own
    // page is left out even when that page is merely a switched-off sibling.
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

/// A column of a list: the given role of every row.
QStringList column(const QListView* view, int role = Qt::DisplayRole) {
    // Values are read from the model, not from what is painted, so rows scrolled out of view count
    // too. toString() turns numeric roles into text: a check state comes back as "0" for unchecked
    // and "2" for checked.
    QStringList values;
    for (int row = 0; row < view->model()->rowCount(); ++row) values << view->model()->index(row, 0).data(role).toString();
    return values;
}

/// What a double-check needs to keep the display's events flowing.
void settle() {
    // One handled event may post another, such as a model change that asks for a new layout, hence
    // three rounds. This does not wait for work on other threads; where that matters the tests use
    // waitUntil first or call settle() inside its condition.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a scan
// started afterwards sees the file at its full size.
void writeFile(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
}

// MARK: In the main window, over the engine and the default provider

class CloudStorageTabTest : public ::testing::Test {
protected:
    void SetUp() override { ui::registerStandardViews(); }
    void TearDown() override {
        // The window was built on *model, so it has to go first. `panel` belongs to the window's
        // widget tree and must not be used once the window is reset.
        window.reset();
        model.reset();
    }
    // Fixture files must be written before this call, because opening the tab is what starts the
    // scan. It returns void since the ASSERT macros need a function without a result.
    void open() {
        model = env.makeModel(scanner.function());
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Taken before the tab is selected, so that the difference read later counts the scans
        // caused by opening the tab and leaves out earlier ones.
        generation = model->cloudStorageScanGeneration();
        model->setActiveSection(WorkspaceSection::leaks);
        model->setSelectedLeakTab(LeakTab::cloudStorage);
        settle();
        // The panel is looked up only after settle(), when the window has reacted to the new
        // section and tab.
        panel = window->findChild<CloudStorageCleanupPanel*>();
        ASSERT_NE(panel, nullptr);
        // Both conditions are needed: before the scan starts the model is not scanning either, so
        // that flag alone could end the wait with no report there.
        ASSERT_TRUE(waitUntil([&] { return model->cloudScanReport() && !model->isScanningCloudStorage(); }));
        settle();
    }
    void picture() {
        // Pictures are exported only when ORV_SNAPSHOT_DIR is set, so an ordinary run skips this.
        if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) {
            ui::WindowSnapshotExporter::exportInteractiveOrAuto(QStringLiteral("Leaks & Hygiene-Cloud Storage"));
        }
    }

    // Members are destroyed in reverse order of declaration, so `env` and `scanner`, from which
    // the model is made, outlive the model and the window.
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    CloudStorageCleanupPanel* panel = nullptr;
    std::uint64_t generation = 0;
};

// Three files lie under two roots: one in iCloud Drive and two in Dropbox, one of them in a
// subfolder. The counts below follow from that: 2 sync roots, 1 and 2 protected files, 3 in total.
TEST_F(CloudStorageTabTest, OpeningTheTabScansOnceAndShowsEveryRootWithItsPendingUploads) {
    const fs::path home = env.home.home();
    writeFile(home / "Library/Mobile Documents/com~apple~CloudDocs/notes.txt", 70'000);
    writeFile(home / "Library/CloudStorage/Dropbox/Projects/a.bin", 80'000);
    writeFile(home / "Library/CloudStorage/Dropbox/b.bin", 90'000);
    open();
    EXPECT_EQ(model->cloudStorageScanGeneration() - generation, 1u);

    const QStringList header = shownTexts(panel);
    EXPECT_TRUE(header.contains("Cloud Storage Local Cache Cleanup"));
    EXPECT_TRUE(header.contains("Unopened:"));
    EXPECT_EQ(panel->scanButton()->text(), "Scan Cloud Storage");
    EXPECT_TRUE(panel->scanButton()->isEnabled());
    QStringList choices;
    for (int i = 0; i < panel->unopenedPicker()->count(); ++i) choices << panel->unopenedPicker()->itemText(i);
    EXPECT_EQ(choices, (QStringList{"30d+ Unopened", "90d+ Unopened", "All Hydrated"}));
    EXPECT_EQ(panel->unopenedPicker()->currentText(), "30d+ Unopened");

    // The rail: all providers, then one card per root with its figures.
    ASSERT_EQ(panel->currentState(), panel->splitView());
    const auto cards = panel->railCards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->figures().title, "All Providers");
    EXPECT_EQ(cards[0]->figures().subtitle, "2 sync roots");
    EXPECT_TRUE(cards[0]->figures().isSelected);
    // Starts at 1 because card 0 stands for all providers and has no root of its own. Each pattern
    // must match exactly one text, so a figure that is missing or drawn twice fails.
    for (std::size_t i = 1; i < cards.size(); ++i) {
        const QStringList texts = cards[i]->texts();
        SCOPED_TRACE(texts.join(" | ").toStdString());
        EXPECT_EQ(texts.filter(QRegularExpression("^SSD ")).size(), 1);
        EXPECT_EQ(texts.filter(QRegularExpression("^Cloud ")).size(), 1);
        EXPECT_EQ(texts.filter(QRegularExpression("^\\d+ protected$")).size(), 1);
    }
    // The order of the two root cards is left open: either may hold the single iCloud file, and
    // the other then holds the two Dropbox files.
    EXPECT_TRUE(cards[1]->texts().contains("1 protected") || cards[2]->texts().contains("1 protected"));
    EXPECT_TRUE(cards[1]->texts().contains("2 protected") || cards[2]->texts().contains("2 protected"));

    // Nothing is evictable with the default provider: everything is pending upload.
    EXPECT_EQ(panel->detailTitle()->text(), "All Cloud Providers (2 Roots)");
    EXPECT_EQ(panel->evictAllButton()->text(), "Evict All Safe (0)");
    EXPECT_FALSE(panel->evictAllButton()->isEnabled());
    EXPECT_EQ(panel->subTabChip(CloudDetailSubTab::evictable)->text(), "Evictable (0)");
    EXPECT_EQ(panel->currentContent(), panel->evictableEmpty());
    EXPECT_EQ(panel->evictableEmpty()->title(), "No Evictable Cloud Files Match Filter");
    picture();

    // The content switches with the click itself, with no settle() in between; the next lines rely
    // on that.
    panel->subTabChip(CloudDetailSubTab::protectedItems)->click();
    EXPECT_EQ(panel->subTabChip(CloudDetailSubTab::protectedItems)->text(), "Protected / Unsynced (3)");
    ASSERT_EQ(panel->currentContent(), panel->protectedView());
    EXPECT_EQ(column(panel->protectedView(), CloudItemsModel::BadgeTextRole),
              (QStringList{"Pending Upload", "Pending Upload", "Pending Upload"}));
    // Row buttons are painted by the delegate and are not widgets, so the test asks the delegate
    // which ones it would place in the row's rectangle. A single button means that a protected row
    // offers no eviction.
    const QModelIndex first = panel->protectedView()->model()->index(0, 0);
    const auto buttons = panel->rowDelegate(ui::CloudRowKind::protectedItem)
                             ->buttons(panel->protectedView()->visualRect(first), first);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].title, "Reveal in Finder");
    picture();
}

TEST_F(CloudStorageTabTest, WithoutSyncFoldersTheTabSaysSo) {
    // No file is written first, so the home folder has no sync root for the scan to find.
    open();
    EXPECT_EQ(panel->currentState(), panel->noFoldersState());
    // The accessor's type is more general than the view behind it, so the cast is needed to read
    // the title.
    EXPECT_EQ(static_cast<ui::ContentUnavailableView*>(panel->noFoldersState())->title(), "No Cloud Sync Folders Found");
    picture();
}

// MARK: Over a prepared report, with a fake eviction

CloudHydratedFileItem item(const std::string& root, const std::string& name, std::int64_t size, double days,
                           CloudSyncSafetyState state = CloudSyncSafetyState::syncedAndEvictable(),
                           CloudProviderKind provider = CloudProviderKind::dropbox) {
    // The path is built from the same root string that is passed as the last argument. Keep the
    // two equal, since the tests that pick a root expect exactly the files made with it.
    return CloudHydratedFileItem(root + "/" + name, provider, size, std::nullopt, days, std::move(state), std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, root);
}

// Each string serves as the root of its items, as two arguments of its provider summary and as the
// value passed to chosen(). These items live only in the report; no file is created at these
// paths.
const std::string dropbox = "/c/Dropbox";
const std::string icloud = "/c/iCloud";

CloudStorageScanReport preparedReport() {
    CloudStorageScanReport report;
    // Sizes, names and ages are chosen so that each sort order gives a different list. 45.7 and
    // 0.9 days show how ages are rounded, file10 and file2 how numbers in names are compared, and
    // the capitals in report.PDF that the filter ignores case.
    report.candidates = {item(dropbox, "file10.txt", 300'000, 45.7), item(dropbox, "file2.txt", 200'000, 0.9),
                         item(dropbox, "report.PDF", 100'000, 60),
                         item(icloud, "photo.jpg", 400'000, 90, CloudSyncSafetyState::syncedAndEvictable(),
                              CloudProviderKind::iCloudDrive)};
    // 600'000 is the sum of the three Dropbox items: 300'000 + 200'000 + 100'000.
    CloudProviderSummary box(dropbox, CloudProviderKind::dropbox, "Dropbox", dropbox, 600'000, 0, 0, 600'000, 3, 0, 0, {}, {});
    // The first byte figure is 0 here where Dropbox has 600'000. The share bar test at the end
    // depends on this zero.
    CloudProviderSummary drive(icloud, CloudProviderKind::iCloudDrive, "iCloud Drive", icloud, 0, 0, 0, 400'000, 1, 0, 0, {},
                               {});
    // The order matters: rail card 0 is the one for all providers, so Dropbox becomes card 1 and
    // iCloud Drive card 2, and the tests address them by these numbers.
    report.providers = {box, drive};
    report.totalLocalHydratedBytes = 1'000'000;
    return report;
}

class CloudPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceServices services = env.services();
        // A scan started by the model yields the same prepared report again, so the lists keep
        // their content whenever one runs.
        services.cloudStorage.scan = [](auto&&...) { return preparedReport(); };
        services.cloudStorage.findDuplicates = [](auto&&...) { return std::vector<CloudDuplicateCluster>{}; };
        services.cloudStorage.evictItems = [this](const std::vector<CloudHydratedFileItem>& items, const ProtectedPathsStore&,
                                                  const CloudStorageInspector::Evictor&) {
            // The gate is passed before the mutex is taken. An eviction held at the gate therefore
            // does not block revealedPaths(), which needs the same mutex.
            evictions.enter();
            std::lock_guard guard(mutex);
            // One entry per call, holding the number of items in that batch. This lets a test tell
            // one eviction of two files from two evictions of one.
            evicted.push_back(items.size());
            return CloudEvictionBatchResult{};
        };
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(mutex);
            // Each call replaces the paths of the one before, so a test sees only the latest
            // reveal.
            revealed = paths;
        };
        // The services are moved into the model here, so the fakes have to be set before this
        // line.
        model = env.makeModel(std::move(services));
        model->setCloudScanReport(preparedReport());
        panel = std::make_unique<CloudStorageCleanupPanel>(*model);
        panel->resize(1100, 760);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        settle();
    }
    void TearDown() override {
        // A held eviction must be released first, or the wait below could not see it end. The wait
        // comes before the resets because the fake services capture `this` and use the gate, the
        // mutex and the vectors.
        evictions.releaseAll();
        waitUntil([&] { return !model->isEvictingCloudStorage() && !model->isScanningCloudStorage(); });
        // The panel was built on *model, so it is destroyed before the model.
        panel.reset();
        model.reset();
    }
    QListView* candidates() const { return panel->candidatesView(); }
    // visualRect() gives viewport coordinates, which is why the clicks in these tests go to
    // viewport() and not to the list itself.
    QRect rowRect(QListView* view, int row) const { return view->visualRect(view->model()->index(row, 0)); }
    void tick(int row) {
        // The check box is painted, so its position is computed by the delegate from the row's
        // rectangle. The click toggles: a second tick of the same row clears it. The row must be
        // laid out and in view, or the rectangle is empty.
        QTest::mouseClick(candidates()->viewport(), Qt::LeftButton, {}, CloudRowDelegate::checkBoxRect(rowRect(candidates(), row)).center());
        settle();
    }
    /// The painted button of that title in a row (its rectangle empty when there is none).
    ui::CloudRowButton rowButton(QListView* view, ui::CloudRowKind kind, int row, const QString& title) const {
        const QModelIndex index = view->model()->index(row, 0);
        // The rectangles come from the delegate's own layout, so a click on the centre of the
        // returned button follows any change of that layout. With equal titles in a row the first
        // one is returned.
        for (const ui::CloudRowButton& button : panel->rowDelegate(kind)->buttons(view->visualRect(index), index)) {
            if (button.title == title) return button;
        }
        return {};
    }
    std::vector<std::string> revealedPaths() {
        // The list is copied under the lock, so a test may poll it while the fake service is still
        // writing.
        std::lock_guard guard(mutex);
        return revealed;
    }

    ModelEnvironment env;
    CallGate evictions;
    // Guards `evicted` and `revealed`, which the fake services write.
    std::mutex mutex;
    std::vector<std::size_t> evicted;
    std::vector<std::string> revealed;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<CloudStorageCleanupPanel> panel;
};

TEST_F(CloudPanelTest, TickedRowsDriveTheToolbarAndSelectAllAndClearTouchListedRowsOnly) {
    // The lists start sorted by size, largest first: 400'000, 300'000, 200'000, 100'000. The row
    // numbers passed to tick() rest on this order.
    ASSERT_EQ(column(candidates()), (QStringList{"photo.jpg", "file10.txt", "file2.txt", "report.PDF"}));
    EXPECT_EQ(panel->evictSelectedButton()->text(), "Select Files to Evict");
    EXPECT_FALSE(panel->evictSelectedButton()->isEnabled());
    EXPECT_FALSE(panel->clearButton()->isEnabled());

    // Row 1 is file10.txt with 300'000 bytes and row 2 file2.txt with 200'000, hence the 500'000
    // below. With one file the button has its plain title; from the second on it carries count and
    // size.
    tick(1);
    EXPECT_EQ(model->selectedCloudItemPaths(), TextSet{"/c/Dropbox/file10.txt"});
    EXPECT_EQ(panel->evictSelectedButton()->text(), "Evict Local Copy");
    tick(2);
    EXPECT_EQ(panel->selectionSummary()->text(), "2 selected \u2022 " + bytes(500'000) + " reclaimable on local SSD");
    EXPECT_EQ(panel->evictSelectedButton()->text(), "Bulk Evict Selected (2) \u2014 " + bytes(500'000));
    EXPECT_TRUE(panel->evictSelectedButton()->isEnabled());
    photographScreen("cloud-panel-selection");
    // The second tick on row 1 takes file10.txt out again and leaves file2.txt, which the filter
    // below then hides while it stays selected.
    tick(1);
    EXPECT_EQ(model->selectedCloudItemPaths(), TextSet{"/c/Dropbox/file2.txt"});

    // The filter keeps report.PDF; Select All adds it, Clear removes only it.
    panel->filterField()->setText("Report");
    settle();
    ASSERT_EQ(column(candidates()), QStringList{"report.PDF"});
    EXPECT_EQ(panel->selectAllButton()->text(), "Select All (1)");
    panel->selectAllButton()->click();
    settle();
    // The result is the union of the hidden selection and the listed row; the summary counts both
    // files, although only one is on screen.
    EXPECT_EQ(model->selectedCloudItemPaths(), (TextSet{"/c/Dropbox/file2.txt", "/c/Dropbox/report.PDF"}));
    EXPECT_EQ(panel->selectionSummary()->text().left(10), "2 selected");
    panel->clearButton()->click();
    settle();
    EXPECT_EQ(model->selectedCloudItemPaths(), TextSet{"/c/Dropbox/file2.txt"});
    // Clear stays enabled because file2.txt is still selected, even though the filter hides it.
    EXPECT_TRUE(panel->clearButton()->isEnabled());
}

TEST_F(CloudPanelTest, FilterSortAndAgesOfTheLists) {
    // Selected through the model before filtering, to show that the selection survives a filter
    // that hides every row and its removal.
    model->setSelectedCloudItemPaths({"/c/Dropbox/file2.txt"});
    panel->filterField()->setText("no such file");
    settle();
    EXPECT_EQ(panel->subTabChip(CloudDetailSubTab::evictable)->text(), "Evictable (0)");
    ASSERT_EQ(panel->currentContent(), panel->evictableEmpty());
    EXPECT_EQ(panel->evictableEmpty()->title(), "No Matching Evictable Files");
    EXPECT_EQ(panel->evictableEmpty()->description(),
              "No locally downloaded synced files matched the 30d+ unopened filter (unsynced uploads, Sacred Folders, and "
              "pinned items stay protected).");
    ASSERT_TRUE(panel->evictableEmpty()->clearSearchButton()->isVisible());
    panel->evictableEmpty()->clearSearchButton()->click();
    settle();
    EXPECT_EQ(panel->filterField()->text(), "");
    // The list sits inside a page of its own, so the current content is its parent and not the
    // list.
    EXPECT_EQ(panel->currentContent(), candidates()->parentWidget());
    // Back in size order, row 2 is file2.txt, the file selected at the start; "2" is Qt::Checked.
    EXPECT_EQ(column(candidates(), Qt::CheckStateRole), (QStringList{"0", "0", "2", "0"}));

    // Provider names match too; the scope of a root keeps its own files.
    panel->filterField()->setText("  icloud ");
    settle();
    EXPECT_EQ(column(candidates()), QStringList{"photo.jpg"});
    panel->filterField()->clear();
    // Calls the card's chosen() directly in place of a mouse click; card 1 is Dropbox.
    panel->railCards()[1]->chosen(dropbox);
    settle();
    EXPECT_EQ(panel->detailTitle()->text(), "Dropbox");
    EXPECT_TRUE(panel->revealRootButton()->isVisible());
    EXPECT_EQ(panel->evictAllButton()->text(), "Evict All Safe (3 items, " + bytes(600'000) + ")");

    panel->setSortOrder(ui::CloudItemSortOrder::name);
    // Numbers inside names compare by value: 2 comes before 10, where a comparison by characters
    // would put file10.txt first.
    EXPECT_EQ(column(candidates()), (QStringList{"file2.txt", "file10.txt", "report.PDF"}));
    // Days are cut off, not rounded: 0.9 gives 0d and 45.7 gives 45d.
    EXPECT_EQ(column(candidates(), CloudItemsModel::AgeTextRole), (QStringList{"0d unopened", "45d unopened", "60d unopened"}));
    panel->setSortOrder(ui::CloudItemSortOrder::oldestUnopened);
    EXPECT_EQ(column(candidates()), (QStringList{"report.PDF", "file10.txt", "file2.txt"}));

    EXPECT_TRUE(panel->sortPicker()->isVisible());
    panel->subTabChip(CloudDetailSubTab::duplicates)->click();
    EXPECT_FALSE(panel->sortPicker()->isVisible());
}

TEST_F(CloudPanelTest, DuplicatesNameTheFilesLeftOutForAnUnknownUploadState) {
    // Loads a report and enters the duplicates tab anew. The detour over the evictable tab makes
    // the second click a real change even when the duplicates tab was already open from the call
    // before.
    const auto showDuplicates = [&](const CloudStorageScanReport& report) {
        model->setCloudScanReport(report);
        panel->subTabChip(CloudDetailSubTab::evictable)->click();
        panel->subTabChip(CloudDetailSubTab::duplicates)->click();
        ASSERT_TRUE(waitUntil([&] {
            // The check runs apart from the display, so events are handled in every poll;
            // otherwise the panel might not yet show the empty state when the model is already
            // done.
            settle();
            return !model->isScanningCloudDuplicates() && panel->currentContent() == panel->duplicatesEmpty();
        }));
    };
    // Uploads confirmed, nothing left out, no identical copies: nothing found.
    showDuplicates(preparedReport());
    EXPECT_EQ(panel->duplicatesEmpty()->title(), "No Hydrated Cloud Duplicates Found");
    EXPECT_EQ(panel->duplicatesEmpty()->description(),
              "No duplicate locally downloaded files (>= 1 MB) were found under this provider root.");

    // Beside confirmed uploads, one large file of unknown state: nothing was
    // found among the others, and the one left out is named.
    CloudStorageScanReport mixed = preparedReport();
    // providers[0] is Dropbox. Its four-item report stays otherwise as it was, so this count alone
    // has to change the description.
    mixed.providers[0].uploadUnknownCount = 1;
    showDuplicates(mixed);
    EXPECT_EQ(panel->duplicatesEmpty()->title(), "No Hydrated Cloud Duplicates Found");
    EXPECT_EQ(panel->duplicatesEmpty()->description(),
              "No duplicate was found among the downloaded files known to be uploaded under this provider root. 1 "
              "downloaded file (>= 1 MB) whose upload state is unknown was left out of the check (the cloud client's "
              "upload state cannot be read on this system).");

    // As on Linux: two identical 4 MB files in Dropbox, neither known to be
    // uploaded, so both are only among the protected items.
    CloudStorageScanReport unknown;
    // 4'194'304 is 4 x 1024 x 1024, well over the 1 MB limit named in the texts; the two together
    // make the 8'388'608 used below. Size cannot be the reason they are left out.
    const std::vector<CloudHydratedFileItem> twins{
        item(dropbox, "twin-a.bin", 4'194'304, 40, CloudSyncSafetyState::unsyncedPendingUpload()),
        item(dropbox, "twin-b.bin", 4'194'304, 40, CloudSyncSafetyState::unsyncedPendingUpload())};
    CloudProviderSummary box(dropbox, CloudProviderKind::dropbox, "Dropbox", dropbox, 8'388'608, 0, 0, 0, 0, 2, 2, twins, {});
    box.uploadUnknownCount = 2;
    unknown.providers = {box};
    // The twins go only into protectedItems and candidates stays empty. In the mixed report there
    // were still files to compare; here there are none, so the title changes from nothing found to
    // an unknown state.
    unknown.protectedItems = twins;
    unknown.skippedUnsyncedCount = 2;
    unknown.totalLocalHydratedBytes = 8'388'608;
    showDuplicates(unknown);
    panel->railCards()[1]->chosen(dropbox);
    settle();
    EXPECT_EQ(panel->subTabChip(CloudDetailSubTab::protectedItems)->text(), "Protected / Unsynced (2)");
    EXPECT_EQ(panel->duplicatesEmpty()->title(), "Upload State Unknown");
    EXPECT_EQ(panel->duplicatesEmpty()->description(),
              "2 downloaded files (>= 1 MB) whose upload state is unknown were left out of the check (the cloud "
              "client's upload state cannot be read on this system), so no copy is offered as a duplicate to remove.");
    photographScreen("cloud-panel-upload-unknown");
}

TEST_F(CloudPanelTest, WhileAnEvictionRunsItsButtonsAreDisabledAndCheckBoxesStillWork) {
    // The gate is closed before the click, so the eviction stays in progress while the checks
    // below look at the panel.
    evictions.gate();
    const ui::CloudRowButton evict = rowButton(candidates(), ui::CloudRowKind::candidate, 0, "Evict Local Copy");
    ASSERT_TRUE(evict.enabled);
    QTest::mouseClick(candidates()->viewport(), Qt::LeftButton, {}, evict.rect.center());
    // Waits until the fake eviction has really been entered; before that the model might not yet
    // have started it.
    ASSERT_TRUE(evictions.waitForCalls(1));
    settle();
    ASSERT_TRUE(model->isEvictingCloudStorage());
    EXPECT_FALSE(panel->evictAllButton()->isEnabled());
    EXPECT_FALSE(panel->scanButton()->isEnabled());
    EXPECT_TRUE(panel->evictionProgress()->isVisible());
    // Row 1 is not the one being evicted: a running eviction disables the buttons of other rows as
    // well.
    EXPECT_FALSE(rowButton(candidates(), ui::CloudRowKind::candidate, 1, "Evict Local Copy").enabled);
    tick(1);
    tick(2);
    EXPECT_EQ(model->selectedCloudItemPaths().size(), 2u);
    // Two files are selected, which would otherwise enable this button; the running eviction keeps
    // it disabled.
    EXPECT_FALSE(panel->evictSelectedButton()->isEnabled());
    // A click on a disabled row button starts nothing.
    QTest::mouseClick(candidates()->viewport(), Qt::LeftButton, {},
                      rowButton(candidates(), ui::CloudRowKind::candidate, 1, "Evict Local Copy").rect.center());
    evictions.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !model->isEvictingCloudStorage(); }));
    // Counted only after the eviction has ended, so a second one started by the click on the
    // disabled button would show up here.
    EXPECT_EQ(evictions.calls(), 1);
    // One batch with one item: the row's button evicts its own row, whatever is ticked.
    EXPECT_EQ(evicted, std::vector<std::size_t>{1});

    const QModelIndex row = candidates()->model()->index(0, 0);
    QTest::mouseClick(candidates()->viewport(), Qt::LeftButton, {},
                      rowButton(candidates(), ui::CloudRowKind::candidate, 0, "Finder").rect.center());
    // The expected path is read from the row instead of being spelled out, so the check does not
    // depend on which file stands first after the eviction.
    const std::vector<std::string> expected{row.data(CloudItemsModel::FullPathRole).toString().toStdString()};
    EXPECT_TRUE(waitUntil([&] { return revealedPaths() == expected; }));
}

TEST_F(CloudPanelTest, GuidanceBannerListsFourFailuresAndRevealsOrDismissesThemAll) {
    struct Case {
        int failures;
        int rows;
        bool revealAll;
        const char* headline;
    };
    // With six failures the banner lists four rows and offers to reveal them all; with one it
    // lists that row, has no such button and uses the singular in its headline.
    for (const Case c : {Case{6, 4, true, "Finder Action Required for 6 Cloud Provider Items"},
                         Case{1, 1, false, "Finder Action Required for 1 Cloud Provider Item"}}) {
        SCOPED_TRACE(c.failures);
        std::vector<CloudEvictionFailure> failures;
        std::vector<std::string> paths;
        for (int i = 0; i < c.failures; ++i) {
            paths.push_back("/c/Google/f" + std::to_string(i) + ".mov");
            failures.emplace_back(paths.back(), CloudProviderKind::googleDrive, "refused");
        }
        model->setLastCloudEvictionFailures(failures);
        settle();
        ASSERT_NE(panel->banner(), nullptr);
        const QStringList texts = shownTexts(panel->banner());
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.headline))) << texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(texts.contains("f0.mov"));
        EXPECT_TRUE(texts.contains("Google Drive"));
        EXPECT_TRUE(texts.contains(QString::fromStdString(failures[0].guidance)));
        // Rows are found by their object name, so renaming "failureRow" in the panel breaks this
        // count.
        EXPECT_EQ(panel->banner()->findChildren<QWidget*>("failureRow").size(), c.rows);
        if (c.failures == 6) photographScreen("cloud-panel-banner");
        QPushButton* revealAll = buttonTitled<QPushButton>(panel->banner(), "Reveal All in Finder");
        // Compares presence with expectation, so the single failure also fails the test if the
        // button does appear.
        ASSERT_EQ(revealAll != nullptr, c.revealAll);
        if (revealAll) {
            revealAll->click();
            // All six paths must arrive in their order, including the two that have no row in the
            // banner.
            EXPECT_TRUE(waitUntil([&] { return revealedPaths() == paths; }));
        }
        // Dismissing also empties the model's failures, so the second case starts without a
        // banner.
        buttonTitled<QPushButton>(panel->banner(), "Dismiss")->click();
        settle();
        EXPECT_TRUE(model->lastCloudEvictionFailures().empty());
        EXPECT_EQ(panel->banner(), nullptr);
    }
}

TEST_F(CloudPanelTest, DuplicateClustersShowSharedAndWastedBytesAndTheCheckingState) {
    // The clusters share the same two members and differ by hash, which is also their id. The
    // second member is still pending upload, which decides the row buttons checked below.
    const auto cluster = [](const std::string& hash, std::int64_t wasted, std::int64_t shared) {
        CloudDuplicateCluster c;
        c.id = c.sha256Hex = hash;
        c.fileSize = 2'000'000;
        c.members = {CloudDuplicateMember{item(dropbox, "a.mov", 2'000'000, 40)},
                     CloudDuplicateMember{item(dropbox, "b.mov", 2'000'000, 40, CloudSyncSafetyState::unsyncedPendingUpload())}};
        c.wastedReclaimableBytes = wasted;
        c.alreadySharedBytes = shared;
        return c;
    };
    // The two clusters are opposites: the first shares its 2'000'000 bytes and wastes none, the
    // second wastes them and shares none.
    model->setCloudDuplicateClusters({cluster("aaaa", 0, 2'000'000), cluster("bbbb", 2'000'000, 0)});
    panel->subTabChip(CloudDetailSubTab::duplicates)->click();
    settle();
    ASSERT_EQ(panel->currentContent(), panel->duplicatesView());
    QListView* view = panel->duplicatesView();
    EXPECT_EQ(column(view, CloudItemsModel::WastedTextRole), (QStringList{"Wasted: " + bytes(0), "Wasted: " + bytes(2'000'000)}));
    // The wasted text is shown even for zero, while the shared text is empty when nothing is
    // shared.
    EXPECT_EQ(column(view, CloudItemsModel::SharedTextRole), (QStringList{"APFS Shared: " + bytes(2'000'000), ""}));
    const QPalette palette = QApplication::palette();
    // Zero waste is drawn in the secondary tint and real waste in the warning colour.
    EXPECT_EQ(view->model()->index(0, 0).data(CloudItemsModel::WastedColorRole).value<QColor>(),
              ui::tintColor(ui::Tint::secondary, palette));
    EXPECT_EQ(view->model()->index(1, 0).data(CloudItemsModel::WastedColorRole).value<QColor>(),
              ui::DuviAdaptiveColor::warning().resolved(palette));
    // Only the synced copy can lose its local data.
    const QModelIndex first = view->model()->index(0, 0);
    QStringList titles;
    for (const auto& button : panel->rowDelegate(ui::CloudRowKind::duplicateCluster)->buttons(view->visualRect(first), first)) {
        titles << button.title;
    }
    // Buttons come in member order: reveal and evict for a.mov, then reveal alone for b.mov.
    EXPECT_EQ(titles, (QStringList{"Reveal in Finder", "Evict Local Copy", "Reveal in Finder"}));
    photographScreen("cloud-panel-duplicates");

    // Set before the check is reported as running, so the checking page appears with a still
    // symbol, which is looked up below.
    panel->setReduceMotion(true);
    model->setIsScanningCloudDuplicates(true);
    settle();
    ASSERT_EQ(panel->currentContent(), panel->duplicatesChecking());
    EXPECT_TRUE(shownTexts(panel->duplicatesChecking())
                    .contains("Checking locally hydrated cloud files (>= 1 MB) for SHA-256 duplicates without hydrating "
                              "cloud stubs..."));
    QStringList symbols;
    // Labels without the property add an empty string, which does not disturb the search for the
    // symbol.
    for (const QLabel* label : panel->duplicatesChecking()->findChildren<QLabel*>()) {
        if (label->isVisibleTo(panel->duplicatesChecking())) symbols << label->property("symbolName").toString();
    }
    EXPECT_TRUE(symbols.contains("doc.on.doc.fill"));
    // The clusters found before are kept during a new check, so the chip still counts 2 while the
    // page shows the checking state.
    EXPECT_EQ(panel->subTabChip(CloudDetailSubTab::duplicates)->text(), "Duplicates (2)");
}

TEST_F(CloudPanelTest, ARootWithoutBytesDrawsAnAllTealBar) {
    ui::CloudRailCard* empty = panel->railCards().at(2);
    ASSERT_EQ(empty->figures().title, "iCloud Drive");
    // With no bytes to divide by, the share must be exactly 0; a NaN from 0 / 0 would fail this
    // comparison.
    EXPECT_EQ(empty->bar()->localShare(), 0.0);
    // One colour across the bar, and a teal one: no orange share at its start.
    const QImage bar = empty->bar()->grab().toImage();
    // Sampled one pixel in from the left edge at half height, where even a small orange share
    // would begin.
    const QColor start = bar.pixelColor(1, bar.height() / 2);
    for (const double at : {0.5, 0.99}) EXPECT_EQ(bar.pixelColor(static_cast<int>(bar.width() * at), bar.height() / 2), start) << at;
    // Only the relation of the channels is checked: teal has more green and blue than red, while
    // orange is led by red. The exact shade may change without breaking the test.
    EXPECT_GT(start.green(), start.red());
    EXPECT_GT(start.blue(), start.red());
}

} // namespace
