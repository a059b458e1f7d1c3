// Published members notify on every assignment; the banner's reveal target,
// low-space bookkeeping and held problem line; hover writes never notify the
// model.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

TEST(PublishedMembers, EveryAssignmentNotifiesAlsoOfAnEqualValue) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    QSignalSpy member(model.get(), &WorkspaceViewModel::showRightInspectorChanged);
    QSignalSpy model_(model.get(), &WorkspaceViewModel::changed);
    // The same value is set twice on purpose: a setter that skipped equal values would leave both
    // spies at 1 instead of 2.
    model->setShowRightInspector(true);
    model->setShowRightInspector(true);
    EXPECT_EQ(member.count(), 2);
    EXPECT_EQ(model_.count(), 2);
    // The properties are visible to Qt's meta-object system by name.
    EXPECT_TRUE(model->setProperty("showRightInspector", false));
    // The write by name ran through the same setter, so the value changed and the member's signal
    // fired a third time.
    EXPECT_FALSE(model->showRightInspector());
    EXPECT_EQ(member.count(), 3);
}

TEST(AlertBanner, AMessageClearsTheRevealTargetAndStaysSilentWithoutOne) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The message is posted before the target is set, because a new message clears the target. In
    // the other order there would be nothing left to clear below.
    model->postBannerMessage("Evicted 3 items.");
    model->setAlertBannerRevealURL("/home/u/file");
    // Created after the target was set, so it counts only what the following messages do to it.
    QSignalSpy url(model.get(), &WorkspaceViewModel::alertBannerRevealURLChanged);

    model->setAlertBannerMessage("Another outcome.");
    EXPECT_EQ(model->alertBannerRevealURL(), std::nullopt);
    EXPECT_EQ(url.count(), 1);

    // The target is already empty here, so the second message has nothing to clear and the count
    // stays at 1.
    model->setAlertBannerMessage("A third outcome.");
    EXPECT_EQ(url.count(), 1);
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>("A third outcome."));
}

TEST(AlertBanner, DismissingALowSpaceLineRemembersItsMountButNotAFeatureMessage) {
    ModelEnvironment env;
    const auto model = env.makeModel();

    // The mount is kept beside the text, so the dismissal knows which volume to remember.
    model->postLowSpaceBanner("/mnt/a", "Low disk space on A: only 12 GB free (0 B purgeable).");
    EXPECT_EQ(model->activeLowSpaceBannerMount(), std::optional<std::string>("/mnt/a"));
    model->dismissAlertBanner();
    EXPECT_EQ(model->dismissedLowSpaceMounts(), TextSet{"/mnt/a"});
    EXPECT_EQ(model->activeLowSpaceBannerMount(), std::nullopt);
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    EXPECT_EQ(model->alertBannerRevealURL(), std::nullopt);

    // A feature message posted over a low-space line takes the mount away.
    model->postLowSpaceBanner("/mnt/b", "Low disk space on B: only 12 GB free (0 B purgeable).");
    model->postBannerMessage("Moved 2 items to Trash (Treemap)");
    model->setAlertBannerRevealURL("/home/u/x");
    model->dismissAlertBanner();
    // Still only "/mnt/a": when the feature message replaced the line for "/mnt/b", that mount was
    // forgotten, so the dismissal had none to add.
    EXPECT_EQ(model->dismissedLowSpaceMounts(), TextSet{"/mnt/a"});
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    EXPECT_EQ(model->alertBannerRevealURL(), std::nullopt);
}

// A failure or a refusal is held until dismissed: a later outcome joins it
// (taking the place of the outcome joined before), the path to reveal stays,
// and a dismissal or a later problem lets go of it.
TEST(AlertBanner, ARefusalIsJoinedByLaterOutcomesUntilDismissedOrReplaced) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    const std::string refusal = "The kept copy b.png is gone: 'a.png' was not moved to the Trash.";
    const std::string failure = "'c.bin' could not be moved to the Trash: Operation not permitted.";
    // Both ways of letting go run on the same model. Each pass ends with an empty banner, so the
    // second one starts without a held problem.
    for (const bool dismissed : {true, false}) {
        SCOPED_TRACE(dismissed ? "dismissed" : "replaced");
        model->postProblemBanner(refusal);
        model->setAlertBannerRevealURL("/home/u/a.png");
        for (const std::string outcome : {"Moved x.bin to the Trash.", "Moved y.bin to the Trash."}) {
            model->postBannerMessage(outcome);
            // On the second round the expected text holds the refusal and "Moved y.bin" only.
            // Appending to the whole banner would leave "Moved x.bin" in between.
            EXPECT_EQ(model->alertBannerMessage(), refusal + " " + outcome);
            EXPECT_TRUE(model->alertBannerIsProblem());
            EXPECT_EQ(model->alertBannerRevealURL(), std::optional<std::string>("/home/u/a.png"));
        }
        if (dismissed) {
            model->dismissAlertBanner();
            EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
        } else {
            model->postProblemBanner(failure);
            EXPECT_EQ(model->alertBannerMessage(), failure);
            // The target belonged to the replaced refusal. Kept, it would lead from the message
            // about c.bin to a.png.
            EXPECT_EQ(model->alertBannerRevealURL(), std::nullopt);
            model->postBannerMessage("Moved z.bin to the Trash.");
            EXPECT_EQ(model->alertBannerMessage(), failure + " Moved z.bin to the Trash.");
            model->dismissAlertBanner();
        }
        // With the problem dismissed there is nothing to join, so an ordinary outcome stands alone
        // and the problem flag is off again.
        model->postBannerMessage("Moved w.bin to the Trash.");
        EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>("Moved w.bin to the Trash."));
        EXPECT_FALSE(model->alertBannerIsProblem());
        model->dismissAlertBanner();
    }
}

TEST(HoverState, WritesNotifyTheHoverStateOnlyAndANewTreeClearsThem) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());
    // Three spies separate the levels: the model as a whole, the hover state as a whole, and the
    // hovered node alone.
    QSignalSpy modelChanged(model.get(), &WorkspaceViewModel::changed);
    QSignalSpy hoverChanged(&model->hoverState(), &HoverState::changed);
    QSignalSpy nodeChanged(&model->hoverState(), &HoverState::hoveredNodeIDChanged);

    model->hoverState().setHoveredNodeID(5);
    model->hoverState().setHoveredNodeID(5);
    model->hoverState().setHoveredVirtual(HoveredVirtualTile{"Free Dova Space", 1'000});
    EXPECT_EQ(modelChanged.count(), 0);
    // Three writes give three notifications, the repeated 5 included. Only two of them concern the
    // node, hence 2 for its own signal.
    EXPECT_EQ(hoverChanged.count(), 3);
    EXPECT_EQ(nodeChanged.count(), 2);

    TreeBuilder builder;
    builder.file(0, "x", 1);
    // Node ids have a meaning only within their own tree, so a hover left over from before must
    // not survive the installation of another one.
    installTree(*model, scanner, builder.finish());
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_EQ(model->hoverState().hoveredVirtual(), std::nullopt);
}
