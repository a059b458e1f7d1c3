// The safe-reclaim strip on the "AI & Hygiene" tab stages the hygiene
// findings of a real scan in the basket and opens its sheet; nothing moves.
#include <gtest/gtest.h>

#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <set>

#include "CleanupViews/SafeReclaimSummaryStrip.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "Shell/Window/StandardViews.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

// Drives the strip of safe-reclaim cards in two ways: through a real scan in the full window, and
// directly on a strip built from a hand-made summary. The first test writes a cache file into a
// temporary home, scans it, switches to the hygiene tab and clicks the first card's button, then
// compares the basket with the model's safe findings. Those steps depend on each other, so each
// waits for the state the next one reads. The second test checks the Trash card's texts and how
// its note follows a new summary.
TEST(HygieneStrip, StageSafeStagesTheScannedCacheAndOpensTheBasket) {
    ui::registerStandardViews();
    ModelEnvironment env;
    WorkspaceServices services = env.services();
    DiagnosticsEngines& engines = services.diagnostics;
    // Returns nothing, so developer tools installed on the test machine cannot add opportunities
    // to the result.
    engines.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
    const auto model = env.makeModel(std::move(services));
    const std::string root = env.home.root().path() + "/fixture";
    const std::string cache = root + "/Library/Caches/com.example.app";
    env.home.root().writeFileOfSize("fixture/Library/Caches/com.example.app/blob.bin", 6 * 1'048'576);

    ui::MainWorkspaceView window(*model);
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    // The end of the scan is not enough: the button acts on the safe findings, so the summary has
    // to count at least one first.
    ASSERT_TRUE(waitUntil([&] { return model->safeReclaimSummary().safeCachesCount > 0; }));

    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    ui::LeakDashboardView* dashboard = nullptr;
    // The cast yields null until the window has swapped in the dashboard, so it is repeated on
    // each poll.
    ASSERT_TRUE(waitUntil([&] {
        dashboard = qobject_cast<ui::LeakDashboardView*>(window.sectionContent());
        return dashboard != nullptr;
    }));
    ui::SafeReclaimSummaryStrip* strip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        strip = dashboard->panel() ? dashboard->panel()->findChild<ui::SafeReclaimSummaryStrip*>() : nullptr;
        return strip && strip->actionButton(0);
    }));
    QPushButton* stageSafe = strip->actionButton(0);
    EXPECT_EQ(stageSafe->text(), "Stage Safe");
    ASSERT_TRUE(stageSafe->isEnabled());
    stageSafe->click();

    EXPECT_TRUE(waitUntil([&] { return model->showCleanupBasketSheet(); }));
    // The safe findings' folders (the scan reports the caches folder holding the cache).
    std::set<std::string> staged, safe;
    for (const NodeID id : model->cleanupBasket().stagedNodeIDs()) staged.insert(model->arena()->fullPath(id));
    for (const HygieneFinding& finding : model->hygieneFindings()) {
        if (finding.isSafeRebuildable) safe.insert(finding.fullPath);
    }
    // Two empty sets would compare equal below, so an empty basket has to fail here.
    EXPECT_FALSE(staged.empty());
    EXPECT_EQ(staged, safe);
    // Accepts the cache folder or an ancestor of it. The added slash keeps a partial name from
    // matching: a path ending in "/Library/Cac" is no parent of "/Library/Caches".
    EXPECT_TRUE(std::any_of(staged.begin(), staged.end(), [&](const std::string& path) {
        return cache == path || cache.starts_with(path + "/");
    }));
    EXPECT_TRUE(std::filesystem::exists(cache + "/blob.bin"));
}

// The Trash card counts what emptying frees; bytes that links outside the
// Trash hold back are named in its tooltip, and nothing is said without them.
TEST(HygieneStrip, TheTrashCardNamesWhatLinksOutsideHoldBack) {
    SafeReclaimSummary summary{.trashBytes = 9'600'000, .trashItemCount = 10, .trashLinkedOutsideBytes = 12'000'000};
    ui::SafeReclaimSummaryStrip strip(summary, {}, {}, {}, {}, {});
    // The note sits on the card around the label, so the tooltip is read from the parent widget.
    const QWidget* card = strip.bytesLabel(4)->parentWidget();
    EXPECT_EQ(strip.bytesLabel(4)->text(), "9.6 MB");
    EXPECT_EQ(strip.subtitleLabel(4)->text(), "10 items awaiting empty");
    const QString note = "12 MB held by links outside the Trash not counted: emptying the Trash does not free them.";
    EXPECT_EQ(card->toolTip(), note);
    EXPECT_EQ(card->accessibleDescription(), note);

    // With zero bytes held back the note must vanish. The card pointer is reused, so the strip has
    // to update its cards in place.
    summary.trashLinkedOutsideBytes = 0;
    strip.setSummary(summary);
    EXPECT_EQ(card->toolTip(), QString());
}
