// The cleanup basket sheet over the main window and a real folder scanned at
// start-up: what it shows for the basket, its pre-flight and its impact, and
// what its buttons leave on disk and in the finders' lists; and the
// safe-reclaim strip of the "Leaks & Hygiene" section. With ORV_TEST_PICTURE_DIR set, the sheet is photographed
// over the window (import -window root) for a look by eye.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/HygieneRowViews.h"
#include "CleanupTestSupport.h"
#include "CleanupViews/CleanupBasketSheet.h"
#include "Platform/ByteFormat.h"
#include "CleanupViews/SafeReclaimSummaryStrip.h"
#include "FinderPanels/Window/DuplicateClusterList.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/Window/WindowWidgets.h"
#include "WindowTestSupport.h"
#include "ZipInPython.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/WindowStyle.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// A test writes its files, calls start() to scan them and show the window, stages nodes by id and
// opens the sheet from the toolbar. The model works in the background, so a test waits for a model
// condition first and then calls settle(), which lets the widgets catch up before they are read.
// The recorded panels stand in for the desktop's dialogs: saveAnswer is the path given to a save
// request, and the requests and reveals are kept for checking. SetUp registers the standard views
// before start() creates the window that shows them.
class CleanupBasketSheetTest : public ScannedWindowTest {
protected:
    void SetUp() override { ui::registerStandardViews(); }
    void start() { startWindow(panels.install()); }
    std::string root() const { return fixtureRoot(); }
    std::string write(const std::string& relative, std::size_t size) {
        const std::string target = root() + "/" + relative;
        fs::create_directories(fs::path(target).parent_path());
        std::ofstream(target) << std::string(size, 'x');
        return target;
    }
    // The path must be in the scanned tree, as the lookup is dereferenced without a check. A file
    // written after the scan has no id here.
    NodeID idOf(const std::string& path) const { return *model->arena()->nodeIDForPath(path); }
    /// Opens the sheet from the toolbar and waits for its figures and check.
    ui::CleanupBasketSheet* openSheet() {
        window->toolbar()->basketAction()->trigger();
        // An empty basket has no impact to wait for, so a current impact is required only when
        // something is staged. The pre-flight count must be zero in both cases, or the rows and
        // buttons could still change under the test.
        EXPECT_TRUE(waitUntil([&] {
            return window->sheet(QStringLiteral("CleanupBasketSheet")) && model->basketPreflightsInFlight() == 0 &&
                   (model->cleanupBasket().stagedNodeIDs().empty() || model->isBasketImpactCurrent());
        }));
        QDialog* dialog = window->sheet(QStringLiteral("CleanupBasketSheet"));
        // The wait above reports a failure without ending the test, so null goes back to the
        // caller, which asserts on it before using the sheet.
        if (!dialog) return nullptr;
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        settle();
        return dialog->findChild<ui::CleanupBasketSheet*>();
    }
    static void settle() {
        // Handling one event can post another, such as a layout after a text change, so the queue
        // is drained three times instead of once.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    bool settled(const std::function<bool()>& predicate) const { return cleanupSettled(*model, predicate); }
    std::string trashFiles() const { return env.home.dataHome() + "/Trash/files"; }

    RecordedPanels panels;
};

QString pill(ui::CleanupBasketSheet* sheet, const char* title) { return sheet->pillValue(QString::fromLatin1(title))->text(); }

/// The colour of the shown pre-flight row that starts with `prefix`.
QColor rowTint(ui::CleanupBasketSheet* sheet, const char* prefix) {
    for (QLabel* label : sheet->preflightBlock()->findChildren<QLabel*>()) {
        // Rows that are hidden inside the sheet are skipped, so a leftover label from an earlier
        // pre-flight cannot supply the colour.
        if (label->isVisibleTo(sheet) && label->text().startsWith(QString::fromLatin1(prefix))) {
            return label->property("tintColor").value<QColor>();
        }
    }
    // An invalid colour does not equal a resolved tint, so a missing row fails the comparison in
    // the calling test.
    return {};
}

} // namespace

TEST_F(CleanupBasketSheetTest, ShowsTheStagedItemsInIdOrderAndClearEmptiesTheBasket) {
    const std::string child = write("folder/child.bin", 6'000);
    write("folder/sibling.bin", 9'000);
    const std::string loose = write("loose.bin", 12'000);
    start();
    const std::string folder = root() + "/folder";

    // Empty: the empty state and four disabled actions.
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->width(), ui::CleanupBasketSheet::minimumSheetWidth);
    EXPECT_GE(sheet->height(), ui::CleanupBasketSheet::minimumSheetHeight);
    EXPECT_TRUE(sheet->emptyState()->isVisible());
    EXPECT_EQ(sheet->emptyState()->findChild<QLabel*>(QStringLiteral("unavailableTitle"))->text(), "Basket Is Empty");
    for (QPushButton* button : {sheet->clearButton(), sheet->archiveButton(), sheet->zipAndTrashButton(), sheet->moveAllButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }

    // The child, then its folder: only the folder stays.
    model->stageInBasket(idOf(child));
    model->stageInBasket(idOf(folder));
    model->stageInBasket(idOf(loose));
    // The sheet is already open here, so openSheet() does not do the waiting. Three items were
    // staged one after the other, and the figures are compared once the last pre-flight and impact
    // are in.
    ASSERT_TRUE(waitUntil([&] { return model->isBasketImpactCurrent() && model->basketPreflightsInFlight() == 0; }));
    settle();
    // Ids come from the scan and do not follow the order of staging, so the expected rows are
    // worked out with min and max.
    const NodeID first = std::min(idOf(folder), idOf(loose));
    const NodeID second = std::max(idOf(folder), idOf(loose));
    ui::BasketItemsModel* rows = sheet->itemsModel();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->ids(), (std::vector<NodeID>{first, second}));
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = rows->index(row);
        const std::string name = model->arena()->name(rows->ids()[static_cast<std::size_t>(row)]);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), name);
        EXPECT_EQ(index.data(ui::BasketItemsModel::RemoveButtonNameRole).toString().toStdString(),
                  "Remove " + name + " from basket");
    }
    EXPECT_TRUE(sheet->itemsView()->isVisible());
    EXPECT_EQ(pill(sheet, "Staged Items"), "2");
    // The expected figures come from the same basket and tree, so this checks that the sheet shows
    // the current impact in the right format and does not pin particular byte counts.
    const auto impact = model->cleanupBasket().computeImpact(*model->arena());
    EXPECT_EQ(pill(sheet, "Physical Allocated").toStdString(), ByteFormat::string(impact.totalPhysicalBytes));
    EXPECT_EQ(pill(sheet, "Net APFS Reclaimable").toStdString(), ByteFormat::string(impact.netReclaimableBytes));
    EXPECT_EQ(sheet->closeButton()->accessibleName(), "Close Cleanup Staging Basket");
    const auto labels = sheet->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel* label) { return label->text() == "Cleanup Staging Basket" && label->isVisible(); }));
    photographScreen("basket-sheet");

    // The row's remove button.
    const int looseRow = idOf(loose) == first ? 0 : 1;
    const QRect rowRect = sheet->itemsView()->visualRect(rows->index(looseRow));
    // The remove button is drawn by the delegate and is no widget of its own. The click therefore
    // goes to the viewport, at the centre of the rectangle the delegate gives for that row.
    QTest::mouseClick(sheet->itemsView()->viewport(), Qt::LeftButton, {},
                      ui::BasketItemDelegate::removeButtonRect(rowRect).center());
    settle();
    EXPECT_EQ(rows->ids(), std::vector<NodeID>{idOf(folder)});
    ASSERT_TRUE(waitUntil([&] { return model->isBasketImpactCurrent(); }));
    settle();
    EXPECT_EQ(pill(sheet, "Staged Items"), "1");

    // Clear: the list and the pre-flight go, the sheet stays.
    RunningChild holder({"/bin/sh", "-c", "exec sleep 600 < '" + child + "'"});
    ASSERT_TRUE(holder.waitUntilHolding(child));
    // The file was opened after the last pre-flight, so a new one is requested for the conflict to
    // be noticed.
    model->refreshBasketPreflight();
    ASSERT_TRUE(waitUntil([&] { return model->basketPreflight() && !model->basketPreflight()->openFileConflicts.empty(); }));
    settle();
    EXPECT_TRUE(sheet->preflightBlock()->isVisible());
    QTest::mouseClick(sheet->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());
    EXPECT_FALSE(sheet->preflightBlock()->isVisible());
    EXPECT_TRUE(sheet->emptyState()->isVisible());
    EXPECT_NE(window->sheet(QStringLiteral("CleanupBasketSheet")), nullptr);

    // Escape closes it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) == nullptr; }));
    // Closing by key has to reach the model's flag as well, or the model would still count the
    // sheet as open.
    EXPECT_FALSE(model->showCleanupBasketSheet());
}

TEST_F(CleanupBasketSheetTest, ZipAndTrashArchivesBothItemsTrashesThemAndCloses) {
    const std::string a = write("a.bin", 7'000);
    const std::string b = write("dir/b.bin", 11'000);
    start();
    model->stageManyInBasket({idOf(a), idOf(root() + "/dir")});
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);

    // Cancelled: no banner, nothing starts, the sheet closes all the same.
    QTest::mouseClick(sheet->zipAndTrashButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) == nullptr; }));
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    EXPECT_EQ(model->cleanupOperationsInFlight(), 0);
    EXPECT_TRUE(fs::exists(a));

    // The name is built from the environment's clock, and the check on the second save request
    // shows that the sheet proposes this same name.
    const std::string name = WorkspaceViewModel::backupArchiveName(env.services().clock());
    const std::string archive = env.home.root().path() + "/" + name;
    panels.saveAnswer = archive;
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->zipAndTrashButton(), Qt::LeftButton);
    // The sheet closing is not the end of the work; the wait for the ledger entry below is what
    // makes the archive and the Trash ready to be looked at.
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) == nullptr; }));
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));
    // The cancelled attempt asked for a path too, so the request that led to the archive is the
    // second one, at index 1.
    ASSERT_EQ(panels.saveRequests.size(), 2u);
    EXPECT_EQ(panels.saveRequests[1].proposedName, name);

    const std::string listing = duvi::test::captureShell("bsdtar -tf '" + archive + "'");
    EXPECT_NE(listing.find("a.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("b.bin"), std::string::npos) << listing;
    // The folder is trashed as one item, so "dir" is expected in the Trash with a record of its
    // own, while its file b.bin shows up by name only in the archive listing.
    for (const std::string& item : {std::string("a.bin"), std::string("dir")}) {
        EXPECT_TRUE(fs::exists(trashFiles() + "/" + item)) << item;
        EXPECT_TRUE(fs::exists(env.home.dataHome() + "/Trash/info/" + item + ".trashinfo")) << item;
    }
    // The ledger is read back from its file, which shows that the entry was saved and does not
    // live in the model alone.
    const nlohmann::json ledger = readJSON(OperationLedgerStore::defaultFilePath());
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["kind"], "Zip & Move to Trash");
    EXPECT_EQ(ledger[0]["summary"], "Archived 2 items to " + name + " and moved originals to Trash");
    EXPECT_EQ(ledger[0]["archivePath"], archive);
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>("Archived to " + name + " and trashed 2 items."));
    window->refresh();
    photographScreen("basket-zip-and-trash-banner");
}

// In a UTF-8 locale a name that is not UTF-8 goes into the archive raw, so a
// strict reader opens it; the originals go to the Trash once it is written.
TEST_F(CleanupBasketSheetTest, ZipAndTrashOfANameThatIsNotUTF8LeavesAnArchivePythonReads) {
    duvi::test::ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // The bytes ff and fe cannot occur in UTF-8 text. A hex escape runs on for as long as hex
    // digits follow, and it ends after fe here because "n" is not one.
    const std::string badName = "bad\xff\xfename.bin";
    const std::string bad = write(badName, 3'000);
    const std::string ok = write("ok.txt", 2'000);
    start();
    model->stageManyInBasket({idOf(bad), idOf(ok)});
    const std::string archive = env.home.root().path() + "/KestruneDuvi-Archive.zip";
    panels.saveAnswer = archive;
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->zipAndTrashButton(), Qt::LeftButton);
    // Writing the archive, trashing the originals and recording the operation are over once the
    // entry is there, so the file times compared below no longer change.
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));

    // The basket's order decides the entries' order.
    const std::string entries = duvi::test::zipAsPythonReadsIt(archive);
    // The expected line holds the name with its two odd bytes spelled out as escapes, which is why
    // the backslashes are doubled, then the word "raw" and the size of 3000 bytes given to
    // write().
    const std::string badEntry = "bad\\xff\\xfename.bin raw 3000\n";
    const std::string okEntry = "ok.txt raw 2000\n";
    EXPECT_TRUE(entries == badEntry + okEntry || entries == okEntry + badEntry) << entries;
    struct stat zip {};
    ASSERT_EQ(::stat(archive.c_str(), &zip), 0);
    for (const std::string& name : {badName, std::string("ok.txt")}) {
        EXPECT_FALSE(fs::exists(root() + "/" + name));
        EXPECT_TRUE(fs::exists(trashFiles() + "/" + name));
        // The trash record is written after the archive's last byte.
        struct stat info {};
        ASSERT_EQ(::stat((env.home.dataHome() + "/Trash/info/" + name + ".trashinfo").c_str(), &info), 0);
        // Pairs compare seconds first and nanoseconds second, so 100 s and 5 ns is later than 99 s
        // and 900,000,000 ns. Equal times pass, as a coarse file system clock can give both files
        // the same stamp.
        EXPECT_GE(std::make_pair(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), std::make_pair(zip.st_mtim.tv_sec, zip.st_mtim.tv_nsec));
    }
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>("Archived to KestruneDuvi-Archive.zip and trashed 2 items."));
}

TEST_F(CleanupBasketSheetTest, ArchiveOnlyLeavesTreeBasketAndLedgerAsTheyWere) {
    const std::string a = write("a.bin", 7'000);
    start();
    model->stageInBasket(idOf(a));
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    const std::string archive = env.home.root().path() + "/KestruneDuvi-Archive.zip";
    panels.saveAnswer = archive;
    // Taken just before the click, so that an edit to the tree made by archiving would show as a
    // different revision.
    const std::int64_t revision = model->arenaRevision();
    QTest::mouseClick(sheet->archiveButton(), Qt::LeftButton);
    // Archiving adds no ledger entry, so there is no count to wait for. The predicate holds at
    // once and leaves the waiting to what cleanupSettled itself requires.
    ASSERT_TRUE(settled([&] { return true; }));
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>("Created archive KestruneDuvi-Archive.zip."));
    EXPECT_NE(window->sheet(QStringLiteral("CleanupBasketSheet")), nullptr);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(a));
    // The item stays staged after archiving and the sheet stays open, so the user can still move
    // or clear it.
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs().size(), 1u);
    EXPECT_EQ(model->arenaRevision(), revision);
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(CleanupBasketSheetTest, PreflightWarningsAndSacredBlocksShowInTheirTints) {
    const std::string held = write("held.log", 4'000);
    const std::string folder = root() + "/vault";
    write("vault/keep.bin", 8'000);
    start();
    RunningChild holder({"/bin/sh", "-c", "exec sleep 600 < '" + held + "'"});
    ASSERT_TRUE(holder.waitUntilHolding(held));
    model->stageInBasket(idOf(held));
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // The whole list is compared, so an additional row would fail too. With a single handle the
    // text has to use the singular, "1 open file handle".
    EXPECT_EQ(sheet->preflightRows(),
              QStringList{QStringLiteral("Pre-Flight Warning: 1 open file handle detected (sleep, PID %1).")
                              .arg(holder.pid())});
    EXPECT_FALSE(sheet->preflightShowsHardBlocks());
    // The tint is resolved against the sheet's own palette, because an adaptive colour can differ
    // between light and dark palettes.
    EXPECT_EQ(rowTint(sheet, "Pre-Flight Warning"), ui::DuviAdaptiveColor::warning().resolved(sheet->palette()));
    // An open file is a warning and not a block, so the four actions stay available.
    for (QPushButton* button : {sheet->clearButton(), sheet->archiveButton(), sheet->zipAndTrashButton(), sheet->moveAllButton()}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
    photographScreen("basket-open-file-warning");

    // A staged folder locked afterwards.
    model->clearBasket();
    model->stageInBasket(idOf(folder));
    model->toggleUserProtectedPath(folder);
    // Staging and locking each change what the sheet shows, so the wait asks for a finished
    // pre-flight, a current impact and a pre-flight result that is really there.
    ASSERT_TRUE(waitUntil([&] {
        return model->basketPreflightsInFlight() == 0 && model->isBasketImpactCurrent() && model->basketPreflight();
    }));
    settle();
    EXPECT_EQ(sheet->preflightRows(), QStringList{QStringLiteral("Blocked Sacred Folder: ") + QString::fromStdString(folder)});
    EXPECT_TRUE(sheet->preflightShowsHardBlocks());
    EXPECT_EQ(rowTint(sheet, "Blocked Sacred Folder"), ui::DuviAdaptiveColor::danger().resolved(sheet->palette()));
    // Locking brings the staged count from 1 to 0 while the row naming the folder stays. The two
    // actions that would move the folder are disabled, and archiving and clearing remain possible.
    EXPECT_EQ(pill(sheet, "Staged Items"), "0");
    EXPECT_FALSE(sheet->zipAndTrashButton()->isEnabled());
    EXPECT_FALSE(sheet->moveAllButton()->isEnabled());
    EXPECT_TRUE(sheet->archiveButton()->isEnabled());
    EXPECT_TRUE(sheet->clearButton()->isEnabled());
    photographScreen("basket-sacred-block");
}

TEST_F(CleanupBasketSheetTest, TheStripShowsTheTrashAndAnAllZeroSummary) {
    write("a.bin", 100);
    start();
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    settle();
    auto* strip = window->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    // The Trash card depends on a measurement made in the background, so "Empty" can be trusted
    // only after none is running.
    ASSERT_TRUE(waitUntil([&] { return model->trashMeasurementsInFlight() == 0; }));
    settle();
    ASSERT_TRUE(strip->isVisible());
    // One text for each card, in card order. The last one, index 4, is the Trash card that the
    // rest of the test follows.
    const std::vector<std::string> emptySubtitles{"Clean", "None >14d", "Checked", "None", "Empty"};
    for (int card = 0; card < ui::SafeReclaimSummaryStrip::cardCount; ++card) {
        EXPECT_EQ(strip->subtitleLabel(card)->text().toStdString(), emptySubtitles[static_cast<std::size_t>(card)]);
        EXPECT_EQ(strip->bytesLabel(card)->text(), "0 B");
        EXPECT_TRUE(strip->figureIsSecondary(card));
        // A card with nothing to reclaim offers no button, so the accessor gives null and not a
        // disabled button.
        EXPECT_EQ(strip->actionButton(card), nullptr);
    }

    // Two files reach the Trash.
    fs::create_directories(trashFiles());
    std::ofstream(trashFiles() + "/one.bin") << std::string(5'000, 'x');
    std::ofstream(trashFiles() + "/two.bin") << std::string(5'000, 'x');
    // The files were put there directly, without the model taking part, so a new measurement has
    // to be requested.
    model->refreshUserTrashSize();
    // The count is part of the condition because a measurement that has not started also leaves
    // nothing in flight.
    ASSERT_TRUE(waitUntil([&] { return model->trashMeasurementsInFlight() == 0 && model->userTrashItemCount() == 2; }));
    settle();
    EXPECT_EQ(strip->subtitleLabel(4)->text(), "2 items awaiting empty");
    EXPECT_FALSE(strip->figureIsSecondary(4));
    QPushButton* reveal = strip->actionButton(4);
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "Reveal Trash");
    photographScreen("safe-reclaim-strip");
    QTest::mouseClick(reveal, Qt::LeftButton);
    // The reveal is recorded and may arrive after the click, so the test waits for the first one
    // before comparing the path.
    ASSERT_TRUE(waitUntil([&] { return !panels.reveals().empty(); }));
    EXPECT_EQ(panels.reveals(), std::vector<std::string>{trashFiles()});

    // One left: the card counts it in the singular.
    fs::remove(trashFiles() + "/two.bin");
    model->refreshUserTrashSize();
    ASSERT_TRUE(waitUntil([&] { return model->trashMeasurementsInFlight() == 0 && model->userTrashItemCount() == 1; }));
    settle();
    EXPECT_EQ(strip->subtitleLabel(4)->text(), "1 item awaiting empty");

    // Another tab's panel replaces it.
    QPointer<ui::SafeReclaimSummaryStrip> shown(strip);
    model->setSelectedLeakTab(LeakTab::duplicates);
    settle();
    EXPECT_TRUE(shown.isNull());
}

TEST(SafeReclaimSummaryStripTexts, EachCardsCountAgreesWithItsNounAndIsGrouped) {
    // Each case sets a single count, chosen by a pointer to member, and names the card that has to
    // show it. For example, 20'615 in safeCachesCount must read "20,615 rebuildable items" on card
    // 0, and a count of 1 drops the plural.
    struct Case {
        int card;
        std::int64_t SafeReclaimSummary::*count;
        std::int64_t value;
        const char* subtitle;
    };
    const Case cases[] = {
        {0, &SafeReclaimSummary::safeCachesCount, 1, "1 rebuildable item"},
        {0, &SafeReclaimSummary::safeCachesCount, 20'615, "20,615 rebuildable items"},
        {1, &SafeReclaimSummary::oldInstallersCount, 1, "1 DMG/PKG >14d"},
        {1, &SafeReclaimSummary::oldInstallersCount, 2, "2 DMGs/PKGs >14d"},
        {1, &SafeReclaimSummary::oldInstallersCount, 1'234, "1,234 DMGs/PKGs >14d"},
        {2, &SafeReclaimSummary::duplicatesAndCloudCount, 1'000, "1,000 redundant/cloud"},
        {3, &SafeReclaimSummary::aiAndColdGiantsCount, 1, "1 large/unused"},
        {4, &SafeReclaimSummary::trashItemCount, 1'000'000, "1,000,000 items awaiting empty"},
    };
    // The texts depend on the summary alone, so the strip needs no window, model or scan here.
    ui::SafeReclaimSummaryStrip strip({}, {}, {}, {}, {}, {});
    for (const Case& c : cases) {
        // A new summary for every case keeps the count set by the one before from leaking into
        // this one.
        SafeReclaimSummary summary;
        // The dot binds tighter than the pointer-to-member operator, so this reads as the member
        // of summary that c.count points to.
        summary.*c.count = c.value;
        strip.setSummary(summary);
        EXPECT_EQ(strip.subtitleLabel(c.card)->text(), QString::fromUtf8(c.subtitle)) << c.subtitle;
    }
}

// A finding is a fact of the scan: two files put in the "empty" Downloads
// behind the program's back keep it out of the Trash, and the basket keeps
// it with the reason, while the rest of the basket goes.
TEST_F(CleanupBasketSheetTest, AnEmptyFolderThatFilledUpSinceTheScanStaysWithItsFilesAndItsReason) {
    fs::create_directories(root() + "/Downloads");
    const std::string loose = write("loose.bin", 5'000);
    start();
    const std::string downloads = root() + "/Downloads";
    // The id is taken from the scan that saw the folder empty. There is no rescan before the move,
    // so it names the same node to the end.
    const NodeID downloadsID = idOf(downloads);

    // Leaks & Hygiene, "AI & Hygiene": the finding's own Stage button.
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    ui::HygieneAndColdGiantsPanel* panel = nullptr;
    const QString title = QStringLiteral("Empty folder: Downloads");
    // The panel is captured by reference, so the lambda searches the one found by the latest poll.
    // It gives -1 while there is no panel or no row with the title, which keeps the wait going.
    const auto rowOfFinding = [&] {
        for (int row = 0; panel && row < panel->findingsList()->model()->rowCount(); ++row) {
            if (panel->findingsList()->model()->index(row, 0).data().toString() == title) return row;
        }
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] {
        // The panel is looked up on each poll, since it may not exist yet right after the tab is
        // chosen.
        panel = window->findChild<ui::HygieneAndColdGiantsPanel*>();
        return panel && panel->isVisible() && rowOfFinding() >= 0;
    }));
    QListView* list = panel->findingsList();
    const QModelIndex index = list->model()->index(rowOfFinding(), 0);
    // The row has to be inside the viewport before its rectangle is asked for, or the click could
    // land outside the list.
    list->scrollTo(index);
    const auto* delegate = static_cast<ui::HygieneRowDelegate*>(list->itemDelegate());
    // The row's buttons are painted by the delegate, so their places are asked from it with the
    // same rectangle and index that the view uses.
    const auto buttons = delegate->buttons(list->visualRect(index), index);
    const auto stage = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.title == "Stage"; });
    ASSERT_NE(stage, buttons.end());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, stage->rect.center());
    settle();
    // The finding's button must stage exactly the folder's node. The loose file is added
    // afterwards, so that the move has one item to refuse and one to carry out.
    ASSERT_EQ(model->cleanupBasket().stagedNodeIDs(), std::unordered_set<NodeID>{downloadsID});
    model->stageInBasket(idOf(loose));

    // Another program puts two files there.
    const std::string a = write("Downloads/a.pdf", 3'000);
    const std::string b = write("Downloads/b.pdf", 4'000);

    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->moveAllButton()->isEnabled());
    sheet->moveAllButton()->click();
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));

    const std::string reason = "'Downloads' is no longer empty: it was not moved to the Trash.";
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    // The folder must be refused as a whole: neither the folder nor the files that arrived in it
    // may be moved.
    EXPECT_FALSE(fs::exists(trashFiles() + "/Downloads"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/loose.bin"));
    EXPECT_EQ(model->alertBannerMessage(), "Moved loose.bin to the Trash. " + reason);
    // Two items were staged and one was moved, so the entry counts 1 and lists just the loose
    // file. The refusal appears in the banner and in the basket but not in the ledger.
    EXPECT_EQ(model->ledgerEntries()[0].itemCount, 1);
    EXPECT_EQ(model->ledgerEntries()[0].affectedPaths, std::vector<std::string>{loose});
    // The tree has to agree with the disk, so a refused item keeps its node unremoved.
    EXPECT_FALSE(model->arena()->node(downloadsID).isRemoved);
    // The moved file has left the basket and the refused folder has stayed, so the user can read
    // the reason and decide again.
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), std::unordered_set<NodeID>{downloadsID});
    ASSERT_NE(model->cleanupBasket().refusal(downloadsID), nullptr);
    EXPECT_EQ(*model->cleanupBasket().refusal(downloadsID), reason);

    // The sheet shows the reason on the item's row.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->itemsModel()->rowCount(), 1);
    EXPECT_EQ(sheet->itemsModel()->index(0).data(ui::BasketItemsModel::RefusalRole).toString().toStdString(), reason);
    photographScreen("basket-sheet-refusal");
}

namespace {

/// The rows of the hygiene findings' list, by title.
QStringList findingTitles(ui::HygieneAndColdGiantsPanel* panel) {
    QStringList titles;
    QAbstractItemModel* rows = panel->findingsList()->model();
    for (int row = 0; row < rows->rowCount(); ++row) titles << rows->index(row, 0).data().toString();
    return titles;
}

} // namespace

// An empty folder that filled up and a broken link that resolves again since
// the scan stay in place: the banner names the first refusal and counts the
// other, and neither finding stays in the hygiene list nor in the strip's
// figures; the detectors that run after the move do not bring them back.
TEST_F(CleanupBasketSheetTest, RefusedFindingsLeaveTheHygieneListAndTheBannerCountsEveryRefusal) {
    fs::create_directories(root() + "/Downloads");
    // A symbolic link can be made without its target, and the missing target is what makes the
    // scan report it as broken.
    fs::create_symlink(root() + "/broken-target", root() + "/link");
    const std::string loose = write("loose.bin", 5'000);
    start();
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    ui::HygieneAndColdGiantsPanel* panel = nullptr;
    const QString emptyFolder = QStringLiteral("Empty folder: Downloads");
    const QString brokenLink = QStringLiteral("Broken symlink: link");
    ASSERT_TRUE(waitUntil([&] {
        panel = window->findChild<ui::HygieneAndColdGiantsPanel*>();
        return panel && panel->isVisible() && findingTitles(panel).contains(emptyFolder) &&
               findingTitles(panel).contains(brokenLink);
    }));
    auto* strip = window->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    // The strip follows the findings once their figures are added up.
    ASSERT_TRUE(waitUntil([&] { return strip->subtitleLabel(0)->text() == "1 rebuildable item"; }));

    NodeIDList ids{idOf(loose)};
    // A premise is what a finding claimed about its item. It is passed along with the id so that
    // the move can be refused when the claim no longer holds; the loose file has none.
    CleanupBasket::PremiseMap premises;
    for (const HygieneFinding& finding : model->hygieneFindings()) {
        // Findings without a premise or a node cannot be staged this way and are skipped. The
        // folder and the link remain, which with the loose file makes the three ids asserted
        // below.
        if (!finding.premise || !finding.nodeID) continue;
        ids.push_back(*finding.nodeID);
        premises[*finding.nodeID] = *finding.premise;
    }
    ASSERT_EQ(ids.size(), 3u);
    model->stageManyInBasket(ids, premises);
    // The toolbar action in openSheet() should start from a closed sheet, so the model's flag is
    // cleared first.
    model->setShowCleanupBasketSheet(false);
    settle();

    // Another program fills the folder and makes the link's target.
    write("Downloads/a.pdf", 3'000);
    // Creating the target makes the link resolve again without touching the link itself, so its
    // finding is outdated although the link has not changed.
    write("broken-target", 10);

    // Read before the move, so that a higher number later proves that a new detection began and an
    // earlier run is not mistaken for it.
    const std::uint64_t detections = model->leakDetectTask().runsStarted();
    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->moveAllButton()->click();
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));
    // The detectors could put the findings back, so the lists are judged only after a run that
    // started later has also ended. Checking isRunning() alone would pass before that run begins.
    ASSERT_TRUE(waitUntil([&] {
        return model->leakDetectTask().runsStarted() > detections && !model->leakDetectTask().isRunning();
    }));
    settle();
    // Refused items may leave the sheet open, so it is closed if it is still there before the
    // panel behind it is examined.
    if (QDialog* dialog = window->sheet(QStringLiteral("CleanupBasketSheet"))) dialog->close();
    settle();

    EXPECT_FALSE(fs::exists(loose));
    EXPECT_TRUE(fs::exists(root() + "/Downloads/a.pdf"));
    const std::string* downloadsReason = model->cleanupBasket().refusal(idOf(root() + "/Downloads"));
    const std::string* linkReason = model->cleanupBasket().refusal(idOf(root() + "/link"));
    // refusal() gives null for an item that was not refused, and both reasons are dereferenced
    // below, so this has to stop the test.
    ASSERT_NE(downloadsReason, nullptr);
    ASSERT_NE(linkReason, nullptr);
    const QString shown = window->alertBanner()->text();
    // Three items were staged: one moved, one refusal quoted in full, and so 3 - 1 - 1 = 1 left
    // for the count.
    const std::string tail = " 1 more item was left in place too: see the basket.";
    // Staged ids are held in an unordered set, so either refusal may come first and both banners
    // are accepted.
    EXPECT_TRUE(shown.toStdString() == "Moved loose.bin to the Trash. " + *downloadsReason + tail ||
                shown.toStdString() == "Moved loose.bin to the Trash. " + *linkReason + tail)
        << shown.toStdString();

    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    // The panel is searched for again, since choosing a tab can replace the panel and leave the
    // earlier pointer dangling.
    ASSERT_TRUE(waitUntil([&] {
        panel = window->findChild<ui::HygieneAndColdGiantsPanel*>();
        return panel && panel->isVisible();
    }));
    settle();
    EXPECT_FALSE(findingTitles(panel).contains(emptyFolder)) << findingTitles(panel).join(", ").toStdString();
    EXPECT_FALSE(findingTitles(panel).contains(brokenLink));
    strip = window->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    // The card read "1 rebuildable item" before the move, so "Clean" shows that the strip dropped
    // the refused findings together with the list.
    EXPECT_EQ(strip->subtitleLabel(0)->text(), "Clean");
    photographScreen("refused-findings-left-the-list");
}

// A redundant copy rewritten since the search leaves its group in the
// duplicates panel: the group keeps the kept copy and the one taken out of
// the basket again, its waste and the panel's total fall to one copy, and the
// strip's "Duplicates & Cloud" figure with them.
TEST_F(CleanupBasketSheetTest, ARefusedCopyLeavesItsGroupInThePanelAndTheDuplicatesFigureFalls) {
    // write() fills files with the same character, so four files of equal size are identical and
    // form one group: one copy to keep and three redundant ones.
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) write(name, 20'000);
    start();
    model->runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningDuplicates() && model->duplicateClusters().size() == 1; }));
    // The group's waste covers its three redundant copies. The share of one is derived from it and
    // not taken as 20'000, because space on disk is allocated in blocks: with 4,096-byte blocks,
    // 20,000 bytes take five blocks, or 20,480 bytes.
    const std::int64_t perCopy = model->duplicateClusters()[0].wastedReclaimableBytes / 3;

    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    settle();
    auto* strip = window->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    // Card 2 starts from three wasted copies, the figure that has to fall to one copy by the end.
    ASSERT_EQ(strip->bytesLabel(2)->text(), ui::byteText(3 * perCopy));

    model->setSelectedLeakTab(LeakTab::duplicates);
    ui::DuplicateFinderPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = window->findChild<ui::DuplicateFinderPanel*>();
        return panel && panel->isVisible() && panel->clusterModel()->rowCount() == 1;
    }));
    settle();
    const QModelIndex group = panel->clusterModel()->index(0, 0);
    QTreeView* list = panel->clusterList();
    const auto buttons = panel->clusterDelegate()->buttons(list->visualRect(group), group);
    const auto stage = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.title == "Stage Redundant"; });
    ASSERT_NE(stage, buttons.end());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, stage->rect.center());
    settle();
    // The staged ids are copied out and then sorted, because the set has no fixed order and the
    // steps below pick copies by index. The copy also stays usable when the basket changes.
    std::vector<NodeID> redundant(model->cleanupBasket().stagedNodeIDs().begin(),
                                  model->cleanupBasket().stagedNodeIDs().end());
    ASSERT_EQ(redundant.size(), 3u);
    std::sort(redundant.begin(), redundant.end());
    // Collects the paths expected to remain in the group. A set is used because the order of the
    // rows does not matter here.
    std::set<QString> stays;
    for (const DuplicateFileMember& member : model->duplicateClusters()[0].members) {
        // The one member that was not staged is the copy the group keeps.
        if (model->cleanupBasket().stagedNodeIDs().count(member.nodeID) == 0) stays.insert(QString::fromStdString(member.fullPath));
    }
    // One copy is taken out of the basket again, one is rewritten, one goes.
    model->removeFromBasket(redundant[2]);
    stays.insert(QString::fromStdString(model->arena()->fullPath(redundant[2])));
    const std::string changed = model->arena()->fullPath(redundant[0]);
    // The new content has the same 20,000 bytes, so the size alone cannot reveal that the file was
    // rewritten since the search.
    ASSERT_TRUE(rewriteLater(changed, 20'000));

    ui::CleanupBasketSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->moveAllButton()->click();
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));
    if (QDialog* dialog = window->sheet(QStringLiteral("CleanupBasketSheet"))) dialog->close();
    settle();

    ASSERT_NE(model->cleanupBasket().refusal(redundant[0]), nullptr);
    // Four copies less the trashed one and the rewritten one leave two, which is still enough for
    // a group to exist.
    ASSERT_EQ(panel->clusterModel()->rowCount(), 1);
    const QModelIndex left = panel->clusterModel()->index(0, 0);
    std::set<QString> members;
    for (int row = 0; row < panel->clusterModel()->rowCount(left); ++row) {
        // A group's members are the child rows of its index, and their text is the full path, so
        // it can be compared directly with the paths in stays.
        members.insert(panel->clusterModel()->index(row, 0, left).data().toString());
    }
    EXPECT_EQ(members, stays);
    // Two copies are left and one of them is kept, so the waste is one copy, down from three. With
    // a single group, the panel's total has to show the same amount.
    EXPECT_EQ(panel->clusterDelegate()->trailingText(left), "Wasted: " + ui::byteText(perCopy));
    EXPECT_EQ(panel->wastedTotal()->text(), "Wasted Physical Space: " + ui::byteText(perCopy));
    photographScreen("refused-copy-left-its-group");

    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    settle();
    // Showing the duplicates tab destroyed the earlier strip, so the pointer is fetched again and
    // must not be reused.
    strip = window->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->bytesLabel(2)->text(), ui::byteText(perCopy));
}
