// The similar-media mode of the "Duplicates" tab and its comparison sheet in
// the main window, over real files and the real search: generated photos
// (re-encoded and resized copies, one byte-identical pair) and, when ffmpeg
// is present, a test video with a copy at half its bit rate. The search is
// held once it has fingerprinted everything, so its progress row can be read.
// The sheet's footer trashes only the redundant copies, on the home disk and
// on a mount of its own where one copy cannot move.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTreeView>

#include <filesystem>

#include "CallGate.h"
#include "CleanupTestSupport.h"
#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/Window/AsyncMediaThumbnailView.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "FinderPanels/Window/MediaComparisonSheet.h"
#include "FinderPanels/Window/SimilarMediaBody.h"
#include "FinderPanels/Window/SimilarMediaClusterList.h"
#include "PrivateMount.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "Visualisation/WindowStyle.h"
#include "../ShellWindow/WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::MediaComparisonSheet;
using orvanta::ui::SimilarMediaBody;
using orvanta::ui::SimilarMediaClustersModel;
namespace fs = std::filesystem;

namespace {

// Repeats the pass because a handled event, such as a layout request, can post the next one. It
// drains this thread's queue and waits for no search, move or thumbnail; those need waitUntil().
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

/// A picture of the window as the export command makes it (ORV_SNAPSHOT_DIR),
/// and of the screen (ORV_TEST_PICTURE_DIR).
void picture(const char* name) {
    if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) ui::WindowSnapshotExporter::exportInteractiveOrAuto(name);
    photographScreen(name);
}

/// A photo-like picture: gradients, a bright disc and fine grain, so that
/// its JPEG is some hundred kilobytes. `inverted` makes an unrelated picture.
QImage photo(int width, int height, bool inverted) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    // The gradient and the disc are placed in proportion to the size, so a picture keeps its
    // composition at another size.
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, inverted ? QColor(230, 120, 40) : QColor(30, 60, 140));
    sky.setColorAt(1, inverted ? QColor(60, 200, 90) : QColor(200, 180, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(inverted ? QColor(20, 20, 60) : QColor(250, 240, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(width * (inverted ? 0.7 : 0.3), height * 0.35), width * 0.15, width * 0.15);
    // The painter must be finished before the pixels are written directly below.
    painter.end();
    // A fixed seed for each variant makes the same pixels on each run, so what the search finds
    // does not vary by chance.
    QRandomGenerator grain(inverted ? 7 : 3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // bounded(41) gives 0 to 40, so the shift runs from -20 to 20. One shift serves all
            // three channels: the grain changes the brightness and hardly the hue.
            const int d = int(grain.bounded(41)) - 20;
            const QRgb p = line[x];
            // Without the clamp a bright value would wrap round: 250 + 20 = 270 keeps only its low
            // byte in qRgb() and becomes 14, a dark speck in the disc.
            line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255), std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    return image;
}

// Creates the folders on the way, so callers need not prepare them. The function returns void
// because ASSERT_TRUE needs that; a failed save ends this helper and marks the test as failed.
void savePhoto(const QImage& image, const std::string& path, int quality) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG", quality)) << path;
}

// True only for exit status 0, so a missing program and a missing encoder look the same to the
// caller. Callers put quotes around their paths, since the text goes through a shell.
bool ffmpeg(const std::string& arguments) {
    return duvi::test::runShell("ffmpeg -nostdin -v error -y " + arguments + " >/dev/null 2>&1") == 0;
}

// Drives the real main window over files on disk. The helpers build on each other: open() scans
// the folder and shows the similar-media view, search() fills the store, and compare() needs a
// listed cluster to open the sheet. The test body then uses the sheet's own buttons and checks the
// disk, the store and the ledger.
class SimilarMediaOnDiskTest : public ::testing::Test {
protected:
    // The views must be registered before a window is built that shows them.
    void SetUp() override { ui::registerStandardViews(); }
    // The gate opens first, so that a search still held there can end. The window goes before the
    // model it was built over.
    void TearDown() override {
        gate.releaseAll();
        window.reset();
        model.reset();
    }

    /// The main window over a scan of `root`, the Duplicates tab in its similar-media mode.
    void open(const std::string& root) {
        WorkspaceServices services = env.services();
        // The real search, held once every candidate is fingerprinted.
        services.duplicateFinder.findSimilarMedia = [this](const FileTreeArena& tree, NodeID under,
                                                           const MediaSimilarityOptions& options,
                                                           const std::optional<MediaSimilarityEngine::PathList>& sacred,
                                                           const MediaSimilarityEngine::ProgressCallback& onProgress,
                                                           std::stop_token stop) {
            // Passes the arguments on unchanged and wraps just the progress callback, so the
            // results are those of the real engine.
            return MediaSimilarityEngine::findSimilarMedia(
                tree, under, options, sacred,
                [&](const MediaSimilarityScanProgress& report) {
                    // Reported before the hold: the window then has the final count to show while
                    // the search stands still. The other way round, the row would miss the last
                    // step.
                    onProgress(report);
                    // The total must be above zero because a report of 0 of 0 would also count as
                    // complete. With five photos the hold comes at 5 of 5 and not before.
                    if (report.stage == MediaSimilarityEngine::fingerprintingStageText && report.totalCandidates > 0 &&
                        report.processedCount == report.totalCandidates)
                        gate.enter(stop);
                },
                stop);
        };
        // The model now owns the wrapped search, which refers back to this fixture's gate. That is
        // why TearDown() destroys the model while the gate still exists.
        model = env.makeModel(std::move(services));
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        // Mouse clicks and screen pictures need a window that is really shown. A failed ASSERT
        // leaves only this helper, so callers wrap open() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        model->startScan(root);
        // Both conditions are needed: a model that is not scanning may simply not have a tree yet,
        // and the search needs one.
        ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
        model->setActiveSection(WorkspaceSection::leaks);
        model->setSelectedLeakTab(LeakTab::duplicates);
        // The panel is looked up again until it exists, as the switch of section and tab need not
        // have built it by the time the calls return.
        ASSERT_TRUE(waitUntil([&] { return window->findChild<ui::DuplicateFinderPanel*>() != nullptr; }));
        auto* panel = window->findChild<ui::DuplicateFinderPanel*>();
        QTest::mouseClick(panel->modeButton(DuplicateScanMode::similarMedia), Qt::LeftButton);
        settle();
        body = panel->similarMediaBody();
        ASSERT_TRUE(body->isVisible());
    }
    /// Runs the search from the view's button and waits for its clusters.
    void search() {
        // click() runs directly connected slots before it returns, and the wait below relies on
        // that: were the store not yet marked as scanning, the wait would end before the search
        // began. The gate does not hold this search unless a test has closed it.
        body->scanButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !model->similarityStore().isScanning(); }));
        settle();
    }
    const MediaSimilarityStore& store() const { return model->similarityStore(); }
    /// The row of the listed cluster of that kind.
    QModelIndex clusterRow(MediaMatchKind kind) const {
        // Gives the first row of the kind, or an invalid index if none is listed; compare() turns
        // the latter into a failure.
        const SimilarMediaClustersModel* clusters = body->clusterModel();
        for (int row = 0; row < clusters->rowCount(); ++row) {
            const QModelIndex index = clusters->index(row, 0);
            if (clusters->cluster(index)->matchKind == kind) return index;
        }
        return {};
    }
    /// Clicks the row's painted button of that title.
    void clickPainted(const QModelIndex& index, const QString& title) {
        // These buttons are drawn by the delegate and are no widgets, so they cannot be found as
        // children. The delegate is asked for their rectangles and the click goes to that place in
        // the viewport.
        QTreeView* list = body->clusterList();
        // The row is scrolled into view and the layout settled before its rectangle is read; a
        // rectangle taken sooner could point beside the button.
        list->scrollTo(index);
        settle();
        for (const auto& button : body->clusterDelegate()->buttons(list->visualRect(index), index)) {
            if (button.title != title) continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.rect.center());
            settle();
            // Stops at once, since the click may have changed the list and with it the row and its
            // rectangles.
            return;
        }
        // Fails the test without ending it. In compare() the wait for the sheet then runs out and
        // gives null.
        ADD_FAILURE() << "no painted button " << title.toStdString();
    }
    /// Opens the comparison of the cluster of that kind and waits until both
    /// thumbnails are drawn (unless `pictures` is false: the thumbnail workers
    /// may have started before this test's private mount and cannot see it).
    MediaComparisonSheet* compare(MediaMatchKind kind, bool pictures = true) {
        // Returns null if any step fails, which the callers check. ASSERT macros cannot be used
        // here because the function returns a value, hence the EXPECT followed by a plain test.
        const QModelIndex row = clusterRow(kind);
        EXPECT_TRUE(row.isValid());
        if (!row.isValid()) return nullptr;
        clickPainted(row, QStringLiteral("Compare Side-by-Side..."));
        if (!waitUntil([&] { return window->sheet(QStringLiteral("MediaComparisonSheet")) != nullptr; })) return nullptr;
        QDialog* dialog = window->sheet(QStringLiteral("MediaComparisonSheet"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Side-by-Side Media Comparison"));
        auto* sheet = dialog->findChild<MediaComparisonSheet*>();
        EXPECT_TRUE(sheet && sheet->keeperCard() && sheet->candidateCard());
        if (!sheet || !sheet->keeperCard() || !sheet->candidateCard()) return nullptr;
        // Waits for both loads even when no pictures are expected, so that none is still running
        // when the test goes on.
        EXPECT_TRUE(waitUntil([&] {
            return !sheet->keeperCard()->thumbnail()->isLoading() && !sheet->candidateCard()->thumbnail()->isLoading();
        }));
        // A load that failed is no longer loading either, so the end of the wait proves no
        // picture. The checks below do, and a caller with pictures off skips them.
        if (!pictures) return sheet;
        EXPECT_FALSE(sheet->keeperCard()->thumbnail()->image().isNull()) << "the keeper's picture is drawn";
        EXPECT_FALSE(sheet->candidateCard()->thumbnail()->image().isNull()) << "the candidate's picture is drawn";
        return sheet;
    }
    bool sheetClosed() const { return window->sheet(QStringLiteral("MediaComparisonSheet")) == nullptr; }
    // A set, because the ledger's paths are compared without regard to their order.
    std::set<std::string> redundantPaths(const MediaSimilarityCluster& cluster) const {
        std::set<std::string> paths;
        for (const MediaSimilarityMember& member : cluster.redundantMembers()) paths.insert(member.fullPath);
        return paths;
    }

    // Declared before the model so that it outlives it: the search inside the model calls into
    // this gate.
    CallGate gate;
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    // Owned by the window. It is set by open() and must not be used once the window is reset.
    SimilarMediaBody* body = nullptr;
};

} // namespace

// Goes through the whole feature in one window: empty state, held search, groups, then the photo
// sheet with the trash button and, if the clips could be made, the video sheet with the basket.
// The order matters, as the later checks count on the photo group being gone from the store.
TEST_F(SimilarMediaOnDiskTest, TheSearchListsPhotoVideoAndExactGroupsAndTheSheetTrashesOnlyRedundantCopies) {
    const std::string root = env.home.root().path() + "/fixture";
    const QImage original = photo(1600, 1200, false);
    savePhoto(original, root + "/photos/IMG_0001.jpg", 95);
    // The same picture at a lower quality differs in its bytes but not in what it shows, so it
    // belongs in the similar group and not in the exact one.
    savePhoto(original, root + "/photos/IMG_0001 export.jpg", 60);
    savePhoto(original.scaled(1200, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), root + "/photos/IMG_0001 small.jpg",
              85);
    savePhoto(photo(1200, 900, true), root + "/scans/scan.jpg", 90);
    // Byte for byte the same as the scan, which makes this pair the exact group. The inverted
    // picture keeps it apart from the photos.
    fs::copy_file(root + "/scans/scan.jpg", root + "/scans/scan copy.jpg");
    fs::create_directories(root + "/videos");
    // The second command reads the first one's output, so it runs only if that succeeded. Any
    // failure makes the test expect photos alone. The clip lasts five seconds, which the card
    // later shows as 0:05.
    const bool videos = ffmpeg("-f lavfi -i 'testsrc2=size=640x360:rate=25:duration=5' -c:v libx264 -preset ultrafast "
                               "-pix_fmt yuv420p -b:v 1200k '" + root + "/videos/clip.mp4'") &&
                        ffmpeg("-i '" + root + "/videos/clip.mp4' -c:v libx264 -preset ultrafast -b:v 600k '" + root +
                               "/videos/clip half.mp4'");
    if (!videos) std::cout << "ffmpeg is missing: the fixture holds photos only\n";
    // Taken while the fixture is untouched, so that the check after the move can tell whether any
    // content has vanished.
    const auto before = fileHashes(root);
    ASSERT_NO_FATAL_FAILURE(open(root));

    EXPECT_TRUE(buttonTitled<QPushButton>(body, "Scan Similar Media") != nullptr);
    EXPECT_TRUE(body->emptyState()->isVisible());
    EXPECT_EQ(body->emptyState()->title(), "No Similar Media Scan Run Yet");
    // The fixture depends on these defaults: its grainy JPEGs must be large enough for the minimum
    // size, and its copies alike enough for the threshold.
    EXPECT_EQ(body->minimumSizePicker()->currentText(), "100 KB");
    EXPECT_EQ(body->thresholdPicker()->currentText(), "90%+");
    bool titled = false;
    for (QLabel* label : body->findChildren<QLabel*>())
        titled = titled || (label->isVisible() && label->text() == "Similar-Photo & Near-Duplicate Video Finder");
    EXPECT_TRUE(titled);

    // Held after fingerprinting: the progress row and Cancel show.
    gate.gate();
    body->scanButton()->click();
    // Three photos and two scans make 5 candidates, and the two clips make 7. One arg() call fills
    // both places, as they carry the same number.
    const QString fingerprinted = QStringLiteral("Fingerprinting photos & videos: %1 / %1").arg(videos ? 7 : 5);
    // Settles inside the condition because the progress report still has to travel through the
    // event queue after the search has reached the gate.
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return gate.calls() == 1 && body->progressText()->isVisible() && body->progressText()->text() == fingerprinted;
    })) << body->progressText()->text().toStdString();
    EXPECT_TRUE(body->cancelButton()->isVisible());
    picture("similar-media-scanning");
    // Must come before the wait: a search held at the gate would never stop scanning.
    gate.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !store().isScanning(); }));
    settle();

    // Three groups: the photos, the identical scans and the videos.
    std::set<MediaMatchKind> kinds;
    // A set hides a second cluster of the same kind. The comparison of the cluster count below
    // closes that gap, so together they ask for exactly one group of each kind.
    for (const MediaSimilarityCluster& cluster : store().clusters()) kinds.insert(cluster.matchKind);
    const std::set<MediaMatchKind> expected = videos ? std::set{MediaMatchKind::exact, MediaMatchKind::similarPhoto,
                                                                MediaMatchKind::nearDuplicateVideo}
                                                     : std::set{MediaMatchKind::exact, MediaMatchKind::similarPhoto};
    ASSERT_EQ(kinds, expected);
    ASSERT_EQ(store().clusters().size(), expected.size());
    EXPECT_EQ(body->groupCount()->text(), QString::number(expected.size()) + " visual groups");
    EXPECT_EQ(body->reclaimableTotal()->text(), "Reclaimable: " + ui::byteText(store().totalReclaimableBytes()));
    EXPECT_GT(store().totalReclaimableBytes(), 0);
    const SimilarMediaClustersModel* clusters = body->clusterModel();
    body->clusterList()->expandAll();
    settle();
    for (const MediaSimilarityCluster& cluster : store().clusters()) {
        // Checks just the form of the text, since the percentages depend on how the encoders
        // treated the copies.
        EXPECT_TRUE(SimilarMediaClustersModel::clusterDetail(cluster).contains(
            QRegularExpression("^\\d+% similarity \u2022 Reclaimable: .+")));
        // The first member is the keeper, so the loop over the match percentages starts at 1.
        EXPECT_EQ(SimilarMediaClustersModel::memberMark(cluster, cluster.members.front()), "Keeper");
        for (std::size_t i = 1; i < cluster.members.size(); ++i) {
            EXPECT_TRUE(SimilarMediaClustersModel::memberMark(cluster, cluster.members[i]).contains(QRegularExpression("^\\d+% match$")));
        }
    }
    // A copy, not a reference: the store drops this cluster after the move, while its id and paths
    // are still needed for the checks that follow.
    const MediaSimilarityCluster photos = *clusters->cluster(clusterRow(MediaMatchKind::similarPhoto));
    EXPECT_EQ(photos.members.size(), 3u);
    EXPECT_EQ(photos.members.front().fullPath, root + "/photos/IMG_0001.jpg") << "the largest picture is kept";
    picture("similar-media-groups");

    // The window hands reduce motion to the sheet; Escape closes it and clears the selection.
    window->setReduceMotion(true);
    MediaComparisonSheet* sheet = compare(MediaMatchKind::similarPhoto);
    ASSERT_NE(sheet, nullptr);
    // The setting was made before the sheet opened, so the sheet must take it over when it is
    // created. Switching it off below tests the other path, a change while the sheet is open.
    EXPECT_TRUE(sheet->reduceMotion());
    EXPECT_TRUE(sheet->keeperCard()->thumbnail()->reduceMotion());
    window->setReduceMotion(false);
    EXPECT_FALSE(sheet->candidateCard()->thumbnail()->reduceMotion());
    // The key goes to the dialog around the sheet, which is what closes on Escape.
    QTest::keyClick(window->sheet(QStringLiteral("MediaComparisonSheet")), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sheetClosed(); }));
    EXPECT_FALSE(store().selectedClusterForComparison().has_value());

    // The photo cluster's sheet: "Move Redundant to Trash" moves the two copies only, and closes.
    sheet = compare(MediaMatchKind::similarPhoto);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->subtitle()->text().contains(QRegularExpression("^Similar Photo \u2022 \\d+% similarity \u2022 3 files$")))
        << sheet->subtitle()->text().toStdString();
    EXPECT_EQ(sheet->keeperCard()->resolutionLabel()->text(), QStringLiteral("1600\u00d71200"));
    EXPECT_EQ(sheet->keeperCard()->sizeLabel()->text(), ui::byteText(photos.members.front().physicalSize));
    EXPECT_TRUE(sheet->keeperCard()->modifiedLabel()->text().startsWith("Modified: "));
    ASSERT_NE(sheet->candidatePicker(), nullptr);
    EXPECT_EQ(sheet->candidatePicker()->count(), 2);
    // Picks the second copy and emits activated() by hand, since setCurrentIndex() alone does not.
    // The trash button must still move both copies afterwards.
    sheet->candidatePicker()->setCurrentIndex(1);
    emit sheet->candidatePicker()->activated(1);
    ASSERT_TRUE(waitUntil([&] { return !sheet->candidateCard()->thumbnail()->isLoading(); }));
    picture("similar-media-compare-photos");
    const std::set<std::string> trashed = redundantPaths(photos);
    ASSERT_EQ(trashed.size(), 2u);
    sheet->trashButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheetClosed(); }));
    // One entry for both files: the move is recorded as a single action with two affected paths.
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->ledgerEntries().size() == 1; }));
    EXPECT_EQ(std::set<std::string>(model->ledgerEntries().front().affectedPaths.begin(),
                                    model->ledgerEntries().front().affectedPaths.end()),
              trashed);
    const std::string homeTrash = env.home.dataHome() + "/Trash";
    for (const std::string& path : trashed) {
        EXPECT_FALSE(fs::exists(path)) << path;
        // On the home disk a trashed file lies under the data folder's Trash/files. The two names
        // differ, so each keeps its own there.
        EXPECT_TRUE(fs::exists(homeTrash + "/files/" + fs::path(path).filename().string())) << path;
    }
    EXPECT_TRUE(fs::exists(root + "/photos/IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(root + "/scans/scan copy.jpg"));
    // The trash folder is passed as a place where content may now be found, so moving a file is no
    // loss but deleting one would be.
    EXPECT_EQ(filesLost(before, {homeTrash}), std::vector<std::string>{});
    // The keeper alone is no group: the photo cluster leaves the list at once.
    for (const MediaSimilarityCluster& cluster : store().clusters()) EXPECT_NE(cluster.id, photos.id);

    // The rest needs the video group, which does not exist without the clips.
    if (!videos) return;
    // The video cluster's sheet shows the clips' durations; staging opens the basket.
    settle();
    sheet = compare(MediaMatchKind::nearDuplicateVideo);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->subtitle()->text().startsWith(QStringLiteral("Near-Duplicate Video \u2022 ")));
    EXPECT_EQ(sheet->candidatePicker(), nullptr);
    EXPECT_TRUE(sheet->keeperCard()->durationLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->keeperCard()->durationLabel()->text(), "0:05");
    EXPECT_EQ(sheet->keeperCard()->resolutionLabel()->text(), QStringLiteral("640\u00d7360"));
    picture("similar-media-compare-videos");
    // Copied before the click, because the sheet closes on staging and its cluster must not be
    // read after that.
    const MediaSimilarityCluster clips = sheet->cluster();
    sheet->stageButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheetClosed() && window->sheet(QStringLiteral("CleanupBasketSheet")) != nullptr; }));
    const auto& staged = model->cleanupBasket().stagedNodeIDs();
    // The group is a pair, so its last member is the one redundant clip; the keeper must not be
    // staged.
    EXPECT_EQ(std::set<NodeID>(staged.begin(), staged.end()), std::set<NodeID>{clips.members.back().nodeID});
    EXPECT_TRUE(fs::exists(clips.members.back().fullPath)) << "staging moves nothing";
}

// "Move Redundant to Trash" acts on what the search read: a copy edited
// since (another modification time) stays, with a sentence naming it.
TEST_F(SimilarMediaOnDiskTest, ACopyChangedSinceTheSearchIsNotTrashed) {
    const std::string root = env.home.root().path() + "/photos";
    // Three identical files form one exact group, with one keeper and two redundant copies.
    savePhoto(photo(1200, 900, false), root + "/a.jpg", 90);
    fs::copy_file(root + "/a.jpg", root + "/b.jpg");
    fs::copy_file(root + "/a.jpg", root + "/c.jpg");
    ASSERT_NO_FATAL_FAILURE(open(root));
    ASSERT_NO_FATAL_FAILURE(search());
    ASSERT_EQ(store().clusters().size(), 1u);
    // Taken by value, as the store's cluster changes when the first copy is moved. The roles are
    // read from the result because the test does not assume which of the equal files becomes the
    // keeper.
    const auto redundant = store().clusters().front().redundantMembers();
    ASSERT_EQ(redundant.size(), 2u);
    const std::string moving = redundant[0].fullPath;
    const std::string edited = redundant[1].fullPath;
    // Leaves the access time alone and sets the modification time 100 seconds ahead, a difference
    // that even a file system with whole seconds records. The bytes stay the same, so the time
    // alone must mark the file as changed.
    const timespec later[2] = {{UTIME_OMIT, 0}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), later, 0), 0);

    // The sheet opens on the group as the search left it; no new search runs after the time was
    // changed.
    MediaComparisonSheet* sheet = compare(MediaMatchKind::exact);
    ASSERT_NE(sheet, nullptr);
    sheet->trashButton()->click();
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->ledgerEntries().size() == 1; }));
    // One banner reports both outcomes, so the refusal of one copy must not hide or prevent the
    // move of the other.
    EXPECT_EQ(model->alertBannerMessage(), "Moved " + fs::path(moving).filename().string() + " to the Trash. '" +
                                               fs::path(edited).filename().string() +
                                               "' changed since it was found: it was not moved to the Trash.");
    EXPECT_FALSE(fs::exists(moving));
    EXPECT_TRUE(fs::exists(edited));
    // The ledger names the moved copy alone. Listing the one that stayed would record a move that
    // never took place.
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{moving});
}

// Covers the two things a separate mount changes, where the trash lies and what the kernel
// refuses, then the closing of an open sheet when a new scan replaces the tree.
TEST_F(SimilarMediaOnDiskTest, OnAMountOfItsOwnACopyGoesToThatMountsTrashAndAnImmutableOneStays) {
    const std::string root = env.home.root().path() + "/volume";
    fs::create_directories(root);
    // Mounted before the files are written and the window opened, so that the scan and the move
    // both see this file system.
    duvi::test::PrivateMount mount("tmpfs", root, "tmpfs", "size=64m");
    if (!mount.ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
    const QImage picture = photo(1200, 900, false);
    savePhoto(picture, root + "/a.jpg", 90);
    fs::copy_file(root + "/a.jpg", root + "/b.jpg");
    fs::copy_file(root + "/a.jpg", root + "/c.jpg");
    const auto before = fileHashes(root);
    ASSERT_NO_FATAL_FAILURE(open(root));
    ASSERT_NO_FATAL_FAILURE(search());
    ASSERT_EQ(store().clusters().size(), 1u);
    ASSERT_EQ(store().clusters().front().redundantMembers().size(), 2u);
    // Chosen among the redundant copies and not by name: locking the keeper would prove nothing,
    // since the keeper is never moved.
    const std::string locked = store().clusters().front().redundantMembers()[1].fullPath;
    // The kernel refuses to rename or remove an immutable file, even for root. This gives the
    // "Operation not permitted" in the banner below.
    ASSERT_EQ(duvi::test::runShell("chattr +i '" + locked + "'"), 0);
    // Setting the flag changes the file's inode: searched again, the group
    // holds the locked copy as it now is, so the move itself is refused.
    ASSERT_NO_FATAL_FAILURE(search());
    // Checks again that the second search gave the same single group, as all that follows depends
    // on its order: the free copy first, the locked one second.
    ASSERT_EQ(store().clusters().size(), 1u);
    const MediaSimilarityCluster cluster = store().clusters().front();
    const auto redundant = cluster.redundantMembers();
    ASSERT_EQ(redundant.size(), 2u);
    const std::string moving = redundant[0].fullPath;
    ASSERT_EQ(redundant[1].fullPath, locked);

    // No pictures are asked for, as workers started outside this mount may not see its files.
    MediaComparisonSheet* sheet = compare(MediaMatchKind::exact, false);
    ASSERT_NE(sheet, nullptr);
    sheet->trashButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheetClosed(); }));
    // Waits for the banner, which carries the result of both files, the moved one and the refused
    // one.
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(model->alertBannerMessage(),
              "Moved " + fs::path(moving).filename().string() + " to the Trash. '" + fs::path(locked).filename().string() +
                  "' could not be moved to the Trash: Operation not permitted.");
    // The group keeps the keeper and the copy that stayed.
    ASSERT_EQ(store().clusters().size(), 1u);
    // Three members less the moved one leaves two, so the group is still worth listing. Had both
    // copies gone, the keeper alone would have been dropped from the list.
    EXPECT_EQ(store().clusters().front().members.size(), 2u);
    // The flag is cleared once the refusal has been checked, as the file can be neither moved nor
    // deleted while it is set.
    ASSERT_EQ(duvi::test::runShell("chattr -i '" + locked + "'"), 0);

    // On a mount other than the home disk, the trash is a folder at the top of that mount with the
    // user's id in its name. A move there is a rename on the same device and copies no data.
    const std::string mountTrash = root + "/.Trash-" + std::to_string(::getuid());
    const std::string homeTrash = env.home.dataHome() + "/Trash";
    EXPECT_FALSE(fs::exists(moving));
    EXPECT_TRUE(fs::exists(mountTrash + "/files/" + fs::path(moving).filename().string()));
    EXPECT_FALSE(fs::exists(homeTrash + "/files/" + fs::path(moving).filename().string())) << "copied across devices";
    EXPECT_TRUE(fs::exists(locked));
    // Read from the copy of the cluster made before the move, so it is the keeper the sheet was
    // showing.
    EXPECT_TRUE(fs::exists(cluster.members.front().fullPath));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{moving});
    // Both trash folders are searched, so this check is about lost content alone; where the copy
    // went is settled by the checks above.
    EXPECT_EQ(filesLost(before, {mountTrash, homeTrash}), std::vector<std::string>{});

    // A new scan replaces the tree the sheet's ids belong to: the open sheet closes.
    ASSERT_NE(compare(MediaMatchKind::exact, false), nullptr);
    // Kept so that the wait can tell the new tree from the old one, which the model may go on
    // holding until the scan delivers its result.
    const auto previous = model->arena();
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    EXPECT_TRUE(waitUntil([&] { return sheetClosed(); }));
    // The groups go with the tree, because their node ids have no meaning in the new one. A new
    // search is needed to list them again.
    EXPECT_TRUE(store().clusters().empty());
}
