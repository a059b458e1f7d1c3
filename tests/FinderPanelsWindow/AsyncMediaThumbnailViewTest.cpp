// The preview of a similar-media member: its three states, the symbol of its
// category, the accessible name, and that only the newest load is shown
// while the picture before stays until that load ends.
#include <gtest/gtest.h>

#include <string>

// libvips (through GLib) first: Qt's keywords would break GLib's headers.
#include "../SpaceFinders/MediaSimilarityTestSupport.h"

#include <QCoreApplication>
#include <QLabel>

#include "FinderPanels/Window/AsyncMediaThumbnailView.h"
#include "FinderPanels/Window/MediaSimilarityThumbnailLoader.h"
#include "Shell/Window/WindowWidgets.h"
#include "ScriptedThumbnailLoader.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace duvi::test;
using orvanta::test::waitUntil;
using orvanta::ui::AsyncMediaThumbnailView;

namespace {

QString symbolOf(const AsyncMediaThumbnailView& view) { return view.stateSymbol()->property("symbolName").toString(); }

} // namespace

TEST(AsyncMediaThumbnailView, ShowsThePictureOrTheSymbolOfItsCategory) {
    TempDir dir;
    writeImage(dir / "IMG_1.jpg", structuredImage(800, 600));
    AsyncMediaThumbnailView shown(dir / "IMG_1.jpg", MediaSimilarityCategory::photo, false);
    shown.resize(300, 220);
    shown.show();
    EXPECT_TRUE(shown.isLoading());
    EXPECT_EQ(shown.stateText()->text(), QStringLiteral("Loading thumbnail..."));
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    EXPECT_EQ(shown.image().size(), QSize(420, 315));
    EXPECT_FALSE(shown.stateText()->isVisibleTo(&shown));
    EXPECT_EQ(shown.accessibleName(), QStringLiteral("Thumbnail preview for IMG_1.jpg"));

    for (const auto category : {MediaSimilarityCategory::photo, MediaSimilarityCategory::video}) {
        AsyncMediaThumbnailView missing(dir / "gone.mov", category, false);
        missing.show();
        ASSERT_TRUE(waitUntil([&] { return !missing.isLoading(); }));
        EXPECT_TRUE(missing.image().isNull());
        EXPECT_TRUE(missing.stateText()->isVisible());
        EXPECT_EQ(missing.stateText()->text(), QStringLiteral("Preview unavailable"));
        EXPECT_EQ(symbolOf(missing), category == MediaSimilarityCategory::video ? QStringLiteral("film") : QStringLiteral("photo"));
    }
}

TEST(AsyncMediaThumbnailView, OnlyTheNewestLoadIsShownAndThePictureBeforeStaysMeanwhile) {
    orvanta::test::ScriptedThumbnailLoader loader;
    AsyncMediaThumbnailView view("slow-10", MediaSimilarityCategory::photo, true);
    view.show();
    // Reduce motion: a still hourglass instead of the spinner.
    EXPECT_TRUE(view.isLoading());
    EXPECT_FALSE(view.spinner()->isVisible());
    EXPECT_TRUE(view.stateSymbol()->isVisible());
    EXPECT_EQ(symbolOf(view), QStringLiteral("hourglass"));

    // The card switches while the first load is still running; that load
    // ends last and is dropped.
    view.setPath("fast-20", MediaSimilarityCategory::photo);
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    EXPECT_EQ(view.image().size(), QSize(20, 20));
    loader.releaseSlowLoads();
    orvanta::ui::MediaSimilarityThumbnailLoader::pool().waitForDone();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view.image().size(), QSize(20, 20)) << "the earlier file's picture replaced the newer one";
    EXPECT_FALSE(view.isLoading());

    // The picture before stays until the next one is decoded.
    view.setPath("slow-30", MediaSimilarityCategory::photo);
    EXPECT_TRUE(view.isLoading());
    EXPECT_EQ(view.image().size(), QSize(20, 20));
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    EXPECT_EQ(view.image().size(), QSize(30, 30));
}
