// The duplicate finder over a real folder scanned at start-up, its group
// staged with "Stage Redundant" and moved to the Trash from the basket sheet
// after the kept copy was removed by another program. With
// ORV_TEST_PICTURE_DIR set, the sheet is photographed for a look by eye.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTreeView>
#include <unistd.h>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "CleanupViews/CleanupBasketSheet.h"
#include "FinderPanels/Window/DuplicateClusterList.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Files are written under fixtureRoot() by the test body before startWindow(), so the scan at
// start-up already lists them. The helpers then work the finished window as a user does, with
// clicks where the delegate painted its buttons.
class DuplicateRemovalInWindowTest : public ScannedWindowTest {
protected:
    // Runs before the test body, so the standard views are registered by the time startWindow()
    // builds the window that shows them.
    void SetUp() override { ui::registerStandardViews(); }
    std::string path(const std::string& relative) const { return fixtureRoot() + "/" + relative; }
    // Handling one event can post another, so a single pass may leave work behind; three rounds
    // cover short chains. It does not wait for background work, which is why callers pair it with
    // waitUntil.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    /// Clicks the painted button of that title in the row, as the user would.
    static void clickPainted(ui::DuplicateFinderPanel* panel, const QModelIndex& index, const QString& title) {
        // The row buttons are painted by the delegate and are not child widgets, so findChild
        // cannot reach them. The delegate is asked for their rectangles and the viewport gets the
        // click.
        QTreeView* list = panel->clusterList();
        // visualRect() is in viewport coordinates and is of use only for a row in view, so the
        // scroll and its events come before the rectangles are read.
        list->scrollTo(index);
        settle();
        for (const auto& button : panel->clusterDelegate()->buttons(list->visualRect(index), index)) {
            if (button.title != title) continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.rect.center());
            settle();
            return;
        }
        // A non-fatal failure that does not stop the caller; the count of staged nodes asserted
        // after the click does.
        ADD_FAILURE() << "no painted button " << title.toStdString();
    }
};

} // namespace

TEST_F(DuplicateRemovalInWindowTest, AKeptCopyRemovedAfterTheSearchKeepsEveryStagedCopyWithItsReason) {
    const std::vector<std::string> names{"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"};
    for (const std::string& name : names) {
        fs::create_directories(fs::path(path(name)).parent_path());
        // Equal size and equal content make the three files one group. The temporary stream closes
        // at the end of the statement, so the bytes are written before the scan starts.
        std::ofstream(path(name)) << std::string(1'200'000, 'x');
    }
    startWindow();
    // "Music/song.flac" has 15 characters, against 16 for Backup and 19 for Downloads, so the
    // Music copy is the one kept.
    model->setDuplicateKeepRule(DuplicateKeepRule::keepShortestPath);
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::duplicates);
    ui::DuplicateFinderPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = window->findChild<ui::DuplicateFinderPanel*>()) != nullptr; }));
    settle();
    panel->scanButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Both conditions are needed: the scanning flag alone could be false while the list has
        // not yet taken in the result.
        return !model->isScanningDuplicates() && panel->clusterModel()->rowCount() == 1;
    }));
    clickPainted(panel, panel->clusterModel()->index(0, 0), QStringLiteral("Stage Redundant"));
    ASSERT_EQ(model->cleanupBasket().stagedNodeIDs().size(), 2u);

    // Another program removes the copy the group keeps.
    ASSERT_EQ(::unlink(path("Music/song.flac").c_str()), 0);

    window->toolbar()->basketAction()->trigger();
    ASSERT_TRUE(waitUntil([&] {
        // The button is pressed only once no preflight is running, so that the refusals come from
        // the move itself and not from a half-checked basket.
        return window->sheet(QStringLiteral("CleanupBasketSheet")) && model->basketPreflightsInFlight() == 0;
    }));
    settle();
    auto* sheet = window->sheet(QStringLiteral("CleanupBasketSheet"))->findChild<ui::CleanupBasketSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->moveAllButton()->isEnabled());
    sheet->moveAllButton()->click();
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->cleanupBasket().refusals().size() == 2; }));

    for (const char* folder : {"Downloads", "Backup"}) {
        SCOPED_TRACE(folder);
        const std::string staged = path(std::string(folder) + "/song.flac");
        EXPECT_TRUE(fs::exists(staged));
        // The lookup is dereferenced unchecked: a refused copy has to be still in the tree, not
        // just on disk.
        const NodeID id = *model->arena()->nodeIDForPath(staged);
        EXPECT_FALSE(model->arena()->node(id).isRemoved);
        ASSERT_NE(model->cleanupBasket().refusal(id), nullptr);
        EXPECT_EQ(*model->cleanupBasket().refusal(id), "The kept copy …/Music/song.flac is gone: '…/" + std::string(folder) +
                                                           "/song.flac' was not moved to the Trash.");
    }
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/Trash/files/song.flac"));
    EXPECT_TRUE(model->ledgerEntries().empty());

    // The sheet, opened again, shows each item with its reason.
    window->toolbar()->basketAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) != nullptr; }));
    settle();
    sheet = window->sheet(QStringLiteral("CleanupBasketSheet"))->findChild<ui::CleanupBasketSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->itemsModel()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        // Only the common start of the message is compared, because the rest names the staged copy
        // and the order of the rows is not assumed.
        EXPECT_TRUE(sheet->itemsModel()
                        ->index(row)
                        .data(ui::BasketItemsModel::RefusalRole)
                        .toString()
                        .startsWith(QStringLiteral("The kept copy …/Music/song.flac is gone: ")));
    }
    photographScreen("duplicates-kept-copy-gone");
}
