// The side-by-side comparison of a similar-media cluster, made over a model
// whose store the test fills by hand and a scripted thumbnail loader: the
// durations, the cards, the candidate picker, the footer's count and locked
// state, the keeper fallback, and that the footer acts on every redundant
// member while the picker changes only the right-hand card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/Window/AsyncMediaThumbnailView.h"
#include "FinderPanels/Window/MediaComparisonSheet.h"
#include "FinderPanels/Window/MediaSimilarityThumbnailLoader.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/ElidedLabel.h"
#include "ScriptedThumbnailLoader.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::MediaComparisonCard;
using orvanta::ui::MediaComparisonSheet;

namespace {

// Runs three rounds because handling one posted event can post another. The fixed bound also ends
// if something keeps posting. It does not wait for a worker thread, so the end of a thumbnail load
// is awaited with waitUntil() or the pool's waitForDone().
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QStringList pickerTexts(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    return texts;
}

// Holds a model over a small scripted tree and at most one open sheet. A test builds a cluster
// from member(), passes it to open(), then reads the sheet's widgets and the model's store and
// basket.
class MediaComparisonSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = env.makeModel(scanner.function());
        TreeBuilder builder("/media");
        // The names steer the scripted loader: the prefix decides whether a load waits, the number
        // is the side of the picture in pixels. Renaming a file here therefore changes the image
        // sizes the tests expect.
        for (const char* name : {"fast-40-keeper.jpg", "slow-10-first.jpg", "fast-20-second.jpg", "fast-30-third.jpg"})
            nodes.push_back(builder.file(0, name, 100'000));
        installTree(*model, scanner, builder.finish());
    }
    // The sheet goes before the model it was built over. The model stays until no thumbnail worker
    // is left.
    void TearDown() override {
        sheet.reset();
        // A test may end with a worker still waiting in the loader for this release. Without it
        // waitForDone() would never return.
        thumbnails.releaseSlowLoads();
        ui::MediaSimilarityThumbnailLoader::pool().waitForDone();
        model.reset();
    }

    /// A member of the tree's files: `index` into `nodes`.
    MediaSimilarityMember member(std::size_t index, double similarity, bool isProtected = false, int width = 1920,
                                 MediaSimilarityCategory category = MediaSimilarityCategory::photo, double duration = 0) const {
        // Throws for an index outside the four files. The size shown on a card is 100'000 plus the
        // index, so a total tells which members were summed: members 2 and 3 give 100'002 +
        // 100'003 = 200'005.
        const NodeID node = nodes.at(index);
        const std::string path = model->arena()->fullPath(node);
        return MediaSimilarityMember(node, path, std::nullopt, category, width, 1080, duration, 100'000 + index, 100'000,
                                     std::chrono::system_clock::from_time_t(1'700'000'000), "0123456789abcdef",
                                     std::nullopt, similarity, isProtected);
    }
    /// Lists `cluster` for the current tree, selects it and opens the sheet over it.
    MediaComparisonSheet& open(const MediaSimilarityCluster& cluster) {
        MediaSimilarityStore& store = model->similarityStore();
        // The clusters are stored together with the identity of the tree their node ids come from.
        // A model whose tree is replaced later can so tell that they no longer apply.
        store.setClusters({cluster}, model->arena()->identity());
        // Selected before the sheet is built, so the sheet finds its cluster already there and
        // needs no change notice.
        store.setSelectedClusterForComparison(cluster);
        sheet = std::make_unique<MediaComparisonSheet>(*model);
        sheet->show();
        settle();
        return *sheet;
    }
    // Returned as a set, because the tests compare which nodes are staged and not their order.
    std::set<NodeID> staged() const {
        const auto& ids = model->cleanupBasket().stagedNodeIDs();
        return {ids.begin(), ids.end()};
    }

    // Declared first, so it is destroyed last: the scripted loader stays in place for as long as a
    // model or sheet of this fixture can exist.
    ScriptedThumbnailLoader thumbnails;
    ModelEnvironment env;
    ScriptedScanner scanner;
    // Declared after the environment and the scanner it is made from, so that both outlive it even
    // without the reset in TearDown().
    std::unique_ptr<WorkspaceViewModel> model;
    std::vector<NodeID> nodes;
    std::unique_ptr<MediaComparisonSheet> sheet;
};

} // namespace

// Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and shows as 1:00,
// never 0:60. The case 0.5 sets this rounding apart from rounding to even, which would give 0:00.
// Minutes run on past an hour, as 3725 = 62 * 60 + 5 shows, and a negative length shows as zero.
// The huge value is held at the largest signed 64-bit number, 9223372036854775807, which is
// 153722867280912930 minutes and 7 seconds.
TEST(MediaComparisonDuration, RoundsHalvesAwayFromZeroAndDoesNotCapMinutes) {
    const std::vector<std::pair<double, QString>> cases{
        {59.4, "0:59"}, {59.5, "1:00"}, {3725, "62:05"}, {0, "0:00"}, {0.5, "0:01"}, {-3.2, "0:00"}, {7199.6, "120:00"},
        // What a damaged video's header can claim (a 64-bit count in a time base over one second).
        {1e21, "153722867280912930:07"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ui::formatDuration(seconds), text) << seconds;
}

TEST_F(MediaComparisonSheetTest, TwoVideosShowTheirCardsWithoutAPickerAndThePositiveDurationOnly) {
    // The similarity 0.965 is 96.5 percent and must show as 97, in the subtitle as on the badge.
    // The reclaimable 100'002 bytes are the size of member 2 alone, since the keeper stays.
    const MediaSimilarityCluster videos("videos", MediaMatchKind::nearDuplicateVideo, MediaSimilarityCategory::video,
                                        0.965, nodes[0], 100'002,
                                        {member(0, 1, false, 1920, MediaSimilarityCategory::video, 59.5),
                                         member(2, 0.965, false, 1280, MediaSimilarityCategory::video, 0)});
    MediaComparisonSheet& view = open(videos);
    EXPECT_GE(view.minimumWidth(), 780);
    EXPECT_GE(view.minimumHeight(), 580);
    EXPECT_EQ(view.sizeHint(), QSize(860, 620));
    EXPECT_EQ(view.subtitle()->text(), QStringLiteral("Near-Duplicate Video \u2022 97% similarity \u2022 2 files"));
    // A pair leaves one candidate, so there is nothing to pick and the picker is not created at
    // all.
    EXPECT_EQ(view.candidatePicker(), nullptr);

    MediaComparisonCard* keeper = view.keeperCard();
    MediaComparisonCard* candidate = view.candidateCard();
    ASSERT_TRUE(keeper && candidate);
    EXPECT_EQ(keeper->title()->text(), "Keeper (Preserved)");
    EXPECT_EQ(candidate->title()->text(), "Candidate Copy");
    EXPECT_EQ(keeper->percentBadge()->text(), "100%");
    EXPECT_EQ(candidate->percentBadge()->text(), "97%");
    EXPECT_EQ(keeper->nameLabel()->text(), "fast-40-keeper.jpg");
    EXPECT_EQ(candidate->pathLabel()->text(), "/media/fast-20-second.jpg");
    EXPECT_EQ(keeper->resolutionLabel()->text(), QStringLiteral("1920\u00d71080"));
    EXPECT_EQ(candidate->sizeLabel()->text(), ui::byteText(100'002));
    EXPECT_TRUE(keeper->modifiedLabel()->text().startsWith("Modified: "));
    // The date itself is not compared, as its text may depend on the locale and time zone; it just
    // must not be empty.
    EXPECT_GT(keeper->modifiedLabel()->text().size(), QStringLiteral("Modified: ").size());
    // isVisibleTo() asks whether the label would show if the sheet does, so the answer does not
    // hang on the state of the test's window.
    EXPECT_TRUE(keeper->durationLabel()->isVisibleTo(&view));
    EXPECT_EQ(keeper->durationLabel()->text(), "1:00");
    EXPECT_FALSE(candidate->durationLabel()->isVisibleTo(&view)) << "a duration of 0 shows no label";
    EXPECT_FALSE(keeper->sacredBadge()->isVisibleTo(&view));
    EXPECT_EQ(candidate->quickLookButton()->accessibleName(), "Quick Look fast-20-second.jpg");
    EXPECT_EQ(candidate->revealButton()->accessibleName(), "Reveal fast-20-second.jpg in Finder");

    // Both thumbnails load the members' own files.
    ASSERT_TRUE(waitUntil([&] { return !keeper->thumbnail()->isLoading() && !candidate->thumbnail()->isLoading(); }));
    // The sizes come from the file names, 40 for the keeper and 20 for the candidate. Swapped or
    // shared paths would show up here.
    EXPECT_EQ(keeper->thumbnail()->image().size(), QSize(40, 40));
    EXPECT_EQ(candidate->thumbnail()->image().size(), QSize(20, 20));

    EXPECT_TRUE(view.reclaimableText()->isVisibleTo(&view));
    EXPECT_EQ(view.reclaimableText()->text(),
              QStringLiteral("Reclaimable from 1 redundant copy: ") + ui::byteText(100'002));
    EXPECT_FALSE(view.lockedNote()->isVisibleTo(&view));
    EXPECT_TRUE(view.stageButton()->isEnabled());
    EXPECT_EQ(view.trashButton()->accessibleName(), "Move 1 redundant media file to Trash");

    // Close clears the selection and changes nothing else.
    view.closeButton()->click();
    EXPECT_FALSE(model->similarityStore().selectedClusterForComparison().has_value());
    EXPECT_EQ(model->similarityStore().clusters().size(), 1u);
    EXPECT_TRUE(staged().empty());
}

TEST_F(MediaComparisonSheetTest, AnAllProtectedPairShowsTheLockAndDisablesTheFooter) {
    // The one copy is protected, so the cluster reclaims 0 bytes. The keeper itself is not
    // protected: the lock depends on the other members.
    const MediaSimilarityCluster locked("locked", MediaMatchKind::exact, MediaSimilarityCategory::photo, 1, nodes[0], 0,
                                        {member(0, 1), member(2, 1, true)});
    MediaComparisonSheet& view = open(locked);
    EXPECT_TRUE(view.lockedNote()->isVisibleTo(&view));
    // The note can hold more than one label; its sentence is in the last of them.
    EXPECT_EQ(view.lockedNote()->findChildren<QLabel*>().last()->text(),
              "All non-keeper copies are locked in Sacred Folders.");
    EXPECT_FALSE(view.reclaimableText()->isVisibleTo(&view));
    EXPECT_FALSE(view.stageButton()->isEnabled());
    EXPECT_FALSE(view.trashButton()->isEnabled());
    // The locked copy still gets its card: protection blocks the footer's actions, not the
    // comparison.
    ASSERT_NE(view.candidateCard(), nullptr);
    EXPECT_TRUE(view.candidateCard()->sacredBadge()->isVisibleTo(&view));
    EXPECT_FALSE(view.candidateCard()->durationLabel()->isVisibleTo(&view)) << "photos never show a duration";
}

TEST_F(MediaComparisonSheetTest, FourMembersOfferThreeCandidatesAndTheFooterActsOnEveryRedundantOne) {
    // The first non-keeper is protected: the picker lists it, the footer does not count it.
    const MediaSimilarityCluster photos("photos", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.905,
                                        nodes[0], 200'005,
                                        {member(0, 1, false, 4032), member(1, 0.875, true), member(2, 0.924),
                                         member(3, 0.905)});
    MediaComparisonSheet& view = open(photos);
    ASSERT_NE(view.candidatePicker(), nullptr);
    // The entries keep the order of the cluster and are not sorted by similarity. Halves round up:
    // 0.875 gives 88% and 0.905 gives 91%, while 0.924 gives 92%.
    EXPECT_EQ(pickerTexts(view.candidatePicker()),
              (QStringList{"slow-10-first.jpg (88%)", "fast-20-second.jpg (92%)", "fast-30-third.jpg (91%)"}));
    // Each entry carries its node id, so a choice can be traced to a member without relying on the
    // row. Row 2 is member 3, as the keeper is not listed.
    EXPECT_EQ(view.candidatePicker()->itemData(2).toUInt(), nodes[3]);
    EXPECT_EQ(view.reclaimableText()->text(),
              QStringLiteral("Reclaimable from 2 redundant copies: ") + ui::byteText(200'005));
    EXPECT_EQ(view.stageButton()->accessibleName(), "Stage 2 redundant media files in Cleanup Basket");
    // The sheet starts with the first non-keeper, even though that one is protected and the footer
    // will leave it alone.
    EXPECT_EQ(view.candidateCard()->member().nodeID, nodes[1]);

    // The first candidate's load is slow; the user picks the third before it ends.
    MediaComparisonCard* candidate = view.candidateCard();
    // This load cannot have ended: the file's "slow-" prefix keeps its worker waiting until the
    // release below.
    EXPECT_TRUE(candidate->thumbnail()->isLoading());
    view.candidatePicker()->setCurrentIndex(2);
    // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the test
    // emits it to stand for the click.
    emit view.candidatePicker()->activated(2);
    EXPECT_EQ(candidate->member().nodeID, nodes[3]);
    EXPECT_EQ(candidate->nameLabel()->text(), "fast-30-third.jpg");
    EXPECT_FALSE(candidate->sacredBadge()->isVisibleTo(&view));
    ASSERT_TRUE(waitUntil([&] { return !candidate->thumbnail()->isLoading(); }));
    EXPECT_EQ(candidate->thumbnail()->image().size(), QSize(30, 30));
    // The first candidate's load may end now, after its card has moved on. Waiting for the pool
    // and then settling gives the late result its chance to arrive; without both steps the next
    // check could pass too early.
    thumbnails.releaseSlowLoads();
    ui::MediaSimilarityThumbnailLoader::pool().waitForDone();
    settle();
    EXPECT_EQ(candidate->thumbnail()->image().size(), QSize(30, 30)) << "the earlier candidate's picture came back";

    // The footer stages both unprotected copies, not only the one picked, and closes.
    view.stageButton()->click();
    settle();
    // Member 1 is missing because it is protected, and member 2 is present although member 3 was
    // on the card.
    EXPECT_EQ(staged(), (std::set<NodeID>{nodes[2], nodes[3]}));
    EXPECT_TRUE(model->showCleanupBasketSheet());
    EXPECT_FALSE(model->similarityStore().selectedClusterForComparison().has_value());
}

TEST_F(MediaComparisonSheetTest, AKeeperIdOfNoMemberShowsTheFirstMemberAsKeeper) {
    // No member has the id 0xABCD, so the cluster names a keeper that cannot be found.
    const MediaSimilarityCluster stray("stray", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.9, 0xABCD,
                                       100'002, {member(0, 1), member(2, 0.93), member(3, 0.91)});
    MediaComparisonSheet& view = open(stray);
    ASSERT_NE(view.keeperCard(), nullptr);
    EXPECT_EQ(view.keeperCard()->member().nodeID, nodes[0]);
    // The member standing in as keeper must leave the candidates too. Filtering by the cluster's
    // keeper id alone would give three here and show the first file on both cards.
    ASSERT_EQ(view.nonKeeperMembers().size(), 2u);
    EXPECT_EQ(view.nonKeeperMembers().front().nodeID, nodes[2]);
    EXPECT_EQ(view.candidateCard()->member().nodeID, nodes[2]);
    EXPECT_EQ(view.candidatePicker()->currentIndex(), 0);
}

TEST_F(MediaComparisonSheetTest, WithReduceMotionALoadingThumbnailShowsTheHourglass) {
    const MediaSimilarityCluster slow("slow", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.9, nodes[0],
                                      100'001, {member(0, 1), member(1, 0.9)});
    MediaComparisonSheet& view = open(slow);
    // Set while the load is already running, so the card has to swap its spinner for the still
    // symbol at once. The load stays held until TearDown() releases it.
    view.setReduceMotion(true);
    auto* thumbnail = view.candidateCard()->thumbnail();
    ASSERT_TRUE(thumbnail->isLoading());
    EXPECT_FALSE(thumbnail->spinner()->isVisible());
    EXPECT_TRUE(thumbnail->stateSymbol()->isVisible());
    EXPECT_EQ(thumbnail->stateSymbol()->property("symbolName").toString(), "hourglass");
    EXPECT_EQ(thumbnail->stateText()->text(), "Loading thumbnail...");
}

TEST_F(MediaComparisonSheetTest, AfterTheTreeIsReplacedTheFooterActsOnNothingAndSaysWhy) {
    const MediaSimilarityCluster photos("photos", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.92,
                                        nodes[0], 100'002, {member(0, 1, false, 4032), member(2, 0.92)});
    MediaComparisonSheet& view = open(photos);
    // The new tree gets three files under its root just as SetUp() adds its own, so an old id such
    // as nodes[2] can fall on an unrelated file here. The id alone cannot show that it is out of
    // date.
    TreeBuilder builder("/other");
    builder.file(0, "fast-50-elsewhere.jpg", 100'000);
    builder.file(0, "fast-60-elsewhere.jpg", 100'000);
    builder.file(0, "fast-70-elsewhere.jpg", 100'000);
    installTree(*model, scanner, builder.finish());
    // The model drops the selection with the old tree, but this sheet belongs to the fixture and
    // stays open, so its button can still be pressed with the old cluster behind it.
    EXPECT_FALSE(model->similarityStore().selectedClusterForComparison().has_value());
    view.stageButton()->click();
    settle();
    EXPECT_TRUE(staged().empty()) << "an id of the earlier tree was staged";
    EXPECT_EQ(model->alertBannerMessage(),
              std::optional<std::string>("These similar media were found in an earlier scan. Search for similar media again."));
}
