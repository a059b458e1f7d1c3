// The persisted preferences and tips: strict typed loading that leaves
// unrecognised values in the file, the menu-bar and Dock rule, storing with
// side effects, the tips, and a preferences file that cannot be decoded.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>

#include <sys/stat.h>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// The path is worked out at each call and not kept, so it follows the environment the test has set
// up by then. Create the `ModelEnvironment` before calling any of these helpers.
std::string defaultsPath() {
    return PlatformPaths::userDefaultsPath();
}

// Call this before `makeModel()`, since the model reads its preferences while it is being made.
// The parent folder is created here because a new environment need not have one yet.
void writeDefaults(const nlohmann::json& values) {
    AtomicFile::Options options;
    options.createParent = true;
    AtomicFile::write(defaultsPath(), values.dump(), options);
}

// Reads the file itself and not the model's store, so a check through it proves that a value
// reached the disk. Text that is not JSON makes the parser throw, which fails the test.
nlohmann::json readDefaults() {
    return nlohmann::json::parse(AtomicFile::readAll(defaultsPath()));
}

} // namespace

TEST(Preferences, LoadingAcceptsOnlyExactTitlesAndJSONBooleansAndWritesNothingBack) {
    // One preferences file and the checks on a model loaded from it. `expect` looks at the loaded
    // values; that the file is unchanged is checked for each case in the loop.
    struct Case {
        const char* name;
        nlohmann::json stored;
        std::function<void(const WorkspaceViewModel&)> expect;
    };
    const std::vector<Case> cases = {
        {"lower-case title", {{"kestrune.duvi.sizeMetric", "physical"}},
         [](const auto& m) { EXPECT_EQ(m.sizeMetric(), SizeMetric::physical); }},
        {"exact title", {{"kestrune.duvi.sizeMetric", "Logical"}},
         [](const auto& m) { EXPECT_EQ(m.sizeMetric(), SizeMetric::logical); }},
        {"title as a number", {{"kestrune.duvi.visualizationMode", 2}},
         [](const auto& m) { EXPECT_EQ(m.visualizationMode(), VisualizationMode::cushionTreemap); }},
        {"every kind at once",
         {{"kestrune.duvi.visualizationMode", "Sunburst"},
          {"kestrune.duvi.treemapTilingStyle", "Ordered Strip"},
          {"kestrune.duvi.menuBarLabelMode", "When Low (<25 GB)"},
          {"kestrune.duvi.scheduledInterval", "Every 6 Hours"},
          {"kestrune.duvi.animatedZoom", false},
          {"kestrune.duvi.showPackageContents", true},
          {"kestrune.duvi.dismissedTips", {"hygiene.safety", "other"}}},
         [](const auto& m) {
             // Enumerations are stored by their displayed title, including punctuation such as
             // "(<25 GB)". Changing a title therefore makes values stored earlier unrecognised.
             EXPECT_EQ(m.visualizationMode(), VisualizationMode::sunburst);
             EXPECT_EQ(m.treemapTilingStyle(), TreemapTilingStyle::orderedStrip);
             EXPECT_EQ(m.menuBarLabelMode(), MenuBarLabelMode::whenLow);
             EXPECT_EQ(m.scheduledInterval(), ScheduledScanInterval::sixHours);
             EXPECT_FALSE(m.animatedZoom());
             EXPECT_TRUE(m.showPackageContents());
             EXPECT_TRUE(m.isTipDismissed("hygiene.safety"));
             EXPECT_EQ(m.dismissedTipIDs().size(), 2u);
         }},
        {"Boolean as text or number", {{"kestrune.duvi.animatedZoom", "false"}, {"kestrune.duvi.showFreeSpace", 1}},
         [](const auto& m) {
             // Both values differ from what a loose conversion would give: the text "false" leaves
             // the default true, and the number 1 leaves the default false.
             EXPECT_TRUE(m.animatedZoom());
             EXPECT_FALSE(m.showFreeSpace());
         }},
        {"tips not all text", {{"kestrune.duvi.dismissedTips", {"a", 3}}},
         [](const auto& m) { EXPECT_TRUE(m.dismissedTipIDs().empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case keeps the file of one case from reaching the next.
        ModelEnvironment env;
        writeDefaults(c.stored);
        const auto model = env.makeModel();
        c.expect(*model);
        // The whole document is compared, so a value that was not recognised must neither be
        // dropped nor replaced by the default used in its place.
        EXPECT_EQ(readDefaults(), c.stored);
    }
}

TEST(Preferences, AHiddenDockIconBringsTheMenuBarItemBackWhileLoading) {
    ModelEnvironment env;
    // The stored pair contradicts itself: with both settings in force, closing the window would
    // leave neither a Dock icon nor a menu-bar item to reach the program by. The size metric is
    // there to show that the correction spares other keys.
    const nlohmann::json stored = {{"kestrune.duvi.showMenuBarExtra", false},
                                   {"kestrune.duvi.hideDockIconWhenWindowClosed", true},
                                   {"kestrune.duvi.sizeMetric", "Logical"}};
    writeDefaults(stored);
    const auto model = env.makeModel();
    EXPECT_TRUE(model->showMenuBarExtra());
    EXPECT_TRUE(model->hideDockIconWhenWindowClosed());
    // Unlike an unrecognised value, this correction is written back. The expected file differs
    // from the stored one in exactly one key.
    nlohmann::json expected = stored;
    expected["kestrune.duvi.showMenuBarExtra"] = true;
    EXPECT_EQ(readDefaults(), expected);

    // Turning the item off is refused while the Dock icon is hidden.
    QSignalSpy notices(model.get(), &WorkspaceViewModel::menuBarStatusNeedsUpdate);
    model->setShowMenuBarExtra(false);
    EXPECT_TRUE(model->showMenuBarExtra());
    EXPECT_EQ(readDefaults()["kestrune.duvi.showMenuBarExtra"], true);
    // The refused change still gives one notice, so a control that already shows "off" can return
    // to the real value.
    EXPECT_EQ(notices.count(), 1);
}

TEST(Preferences, HidingTheDockIconTurnsTheItemOnStoresBothAndNotifiesTwice) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The Dock icon is still shown at this point, so the item may be turned off. The spies are
    // created afterwards so that this change is not counted.
    model->setShowMenuBarExtra(false);
    QSignalSpy notices(model.get(), &WorkspaceViewModel::menuBarStatusNeedsUpdate);
    QSignalSpy writes(&model->defaults(), &PreferencesStore::valueChanged);
    model->setHideDockIconWhenWindowClosed(true);
    EXPECT_TRUE(model->showMenuBarExtra());
    EXPECT_EQ(readDefaults()["kestrune.duvi.showMenuBarExtra"], true);
    EXPECT_EQ(readDefaults()["kestrune.duvi.hideDockIconWhenWindowClosed"], true);
    // One notice comes from turning the item on and one from the Dock setting itself.
    EXPECT_EQ(notices.count(), 2);
    // At least two writes, one for each key; the test does not fix an exact number.
    EXPECT_GE(writes.count(), 2);

    // With the item already on, one key and one notice.
    notices.clear();
    // The value is the same as before, and setting it still gives its own notice. The second
    // notice is missing because the item no longer has to be turned on.
    model->setHideDockIconWhenWindowClosed(true);
    EXPECT_EQ(notices.count(), 1);
}

TEST(Preferences, ListsOrderedBySizeFollowTheSizeTheyShow) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // Physical comes last because it is the default metric; tested first, it could pass without
    // the sort key ever having moved.
    const std::pair<SizeMetric, ExplorerSortKey> cases[] = {{SizeMetric::logical, ExplorerSortKey::logicalSize},
                                                            {SizeMetric::reclaimable, ExplorerSortKey::reclaimableSize},
                                                            {SizeMetric::physical, ExplorerSortKey::physicalSize}};
    for (const auto& [metric, key] : cases) {
        model->setSizeMetric(metric);
        EXPECT_EQ(model->sortKey(), key) << static_cast<int>(metric);
    }
    // A list ordered by something else keeps its order.
    model->setSortKey(ExplorerSortKey::name);
    model->setSizeMetric(SizeMetric::logical);
    EXPECT_EQ(model->sortKey(), ExplorerSortKey::name);

    // A stored metric orders the lists from the start.
    ModelEnvironment stored;
    writeDefaults({{"kestrune.duvi.sizeMetric", "Logical"}});
    // No setter is called here. The sort key has to follow the metric while the preferences are
    // loaded, not just when `setSizeMetric` runs.
    EXPECT_EQ(stored.makeModel()->sortKey(), ExplorerSortKey::logicalSize);
}

TEST(Preferences, AChangeIsStoredAtOnceWithItsSideEffects) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The revision is compared relative to this value, because making the model may already have
    // raised it.
    const std::int64_t revision = model->arenaRevision();
    model->setSizeMetric(SizeMetric::logical);
    EXPECT_EQ(readDefaults()["kestrune.duvi.sizeMetric"], "Logical");
    EXPECT_EQ(model->arenaRevision(), revision + 1);

    // An equal value is stored and has its effects again.
    model->setSizeMetric(SizeMetric::logical);
    // Setters do not compare with the current value: the second identical call raises the revision
    // from +1 to +2, and showing free space then makes it +3.
    EXPECT_EQ(model->arenaRevision(), revision + 2);
    model->setShowFreeSpace(true);
    EXPECT_EQ(model->arenaRevision(), revision + 3);
    model->setMenuBarLabelMode(MenuBarLabelMode::iconOnly);
    model->setVisualizationMode(VisualizationMode::icicle);
    model->setAnimatedZoom(false);
    // The file is read right after the setters, with no save call and no turn of the event loop
    // between, so each setter must have written by the time it returned.
    const nlohmann::json stored = readDefaults();
    EXPECT_EQ(stored["kestrune.duvi.menuBarLabelMode"], "Icon Only");
    EXPECT_EQ(stored["kestrune.duvi.visualizationMode"], "Icicle");
    EXPECT_EQ(stored["kestrune.duvi.animatedZoom"], false);
    EXPECT_EQ(stored["kestrune.duvi.showFreeSpace"], true);
}

TEST(Preferences, TipsAreStoredAsAnArrayAndResetRemovesTheKey) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    model->dismissTip("hygiene.safety");
    // The tip is dismissed twice to show that the stored array does not gain a second entry for
    // it.
    model->dismissTip("hygiene.safety");
    EXPECT_TRUE(model->isTipDismissed("hygiene.safety"));
    EXPECT_EQ(readDefaults()["kestrune.duvi.dismissedTips"], nlohmann::json::array({"hygiene.safety"}));

    // With this banner up, the model also remembers which mount it is about. The reset replaces
    // the message with its own, so it has to forget the mount too; otherwise the new text would
    // count as a low-space warning for "/".
    model->postLowSpaceBanner("/", "Low disk space on Root: only 1 GB free (0 B purgeable).");
    model->resetDismissedTips();
    EXPECT_FALSE(model->isTipDismissed("hygiene.safety"));
    // The key itself is gone, not left behind with an empty array.
    EXPECT_FALSE(readDefaults().contains("kestrune.duvi.dismissedTips"));
    EXPECT_EQ(model->alertBannerMessage(), OptionalText("All helpful tips and safety walkthroughs restored."));
    EXPECT_FALSE(model->activeLowSpaceBannerMount());
}

TEST(Preferences, AnUndecodableFileIsKeptAsideReportedAndReplacedByAFreshOne) {
    ModelEnvironment env;
    {
        std::filesystem::create_directories(std::filesystem::path(defaultsPath()).parent_path());
        // An array that is never closed, so decoding must fail. The stream is a temporary and is
        // closed at the end of this statement, which puts the text on disk before the model reads
        // it.
        std::ofstream(defaultsPath()) << "[1";
    }
    const auto model = env.makeModel();
    const std::vector<std::string> aside = StoreFiles::asideCopies(defaultsPath());
    ASSERT_EQ(aside.size(), 1u);
    // The copy set aside holds the original bytes, so the user can still recover what was in the
    // file.
    EXPECT_EQ(AtomicFile::readAll(aside.front()), "[1");
    ASSERT_TRUE(model->alertBannerMessage());
    // The banner must contain the store's own description of the failure; the text around it is
    // left open.
    EXPECT_NE(model->alertBannerMessage()->find(model->defaults().loadState().description()), std::string::npos);
    EXPECT_EQ(model->sizeMetric(), SizeMetric::physical);

    model->setUseCompactFont(true);
    // The fresh file holds just the key that was changed: nothing from the undecodable file and no
    // defaults written out.
    EXPECT_EQ(readDefaults(), (nlohmann::json{{"kestrune.duvi.useCompactFont", true}}));
}

// A FIFO at the preferences file neither blocks the start nor is written
// through: it is kept aside, reported, and a fresh file takes its place.
TEST(Preferences, AFIFOAtThePreferencesFileIsKeptAsideUnread) {
    ModelEnvironment env;
    std::filesystem::create_directories(std::filesystem::path(defaultsPath()).parent_path());
    // Opening a FIFO for reading blocks until a writer appears, and here none ever does. A model
    // that opened it in the ordinary way would hang in `makeModel()` below.
    ASSERT_EQ(::mkfifo(defaultsPath().c_str(), 0600), 0);
    const auto model = env.makeModel();
    const std::vector<std::string> aside = StoreFiles::asideCopies(defaultsPath());
    ASSERT_EQ(aside.size(), 1u);
    struct stat status {};
    // `lstat` looks at the entry without opening it, which would block here too. Finding a FIFO
    // shows that the entry itself was moved aside and not replaced by a copy.
    ASSERT_EQ(::lstat(aside.front().c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(model->defaults().loadState().reason, "Not a regular file");
    ASSERT_TRUE(model->alertBannerMessage());
    EXPECT_NE(model->alertBannerMessage()->find(model->defaults().loadState().description()), std::string::npos);

    model->setUseCompactFont(true);
    // Reading the path back can work only because a regular file has taken the FIFO's place.
    EXPECT_EQ(readDefaults(), (nlohmann::json{{"kestrune.duvi.useCompactFont", true}}));
}
