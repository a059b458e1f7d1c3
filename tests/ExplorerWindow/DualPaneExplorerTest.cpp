// The "Dual-Pane Manager" section in the real main window: start folders,
// active pane, the toolbar's copy, move, new folder, Trash and visualize,
// what the panes say when a folder cannot be read or an item has gone, and
// the scanned tree following the copies, moves and new folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include "ExplorerWindowSupport.h"

namespace fs = std::filesystem;

namespace orvanta::test {
namespace {

// Counts the entries whose name does not start with a dot: a folder with a.txt, .cache and Work
// gives 2. The iterator itself leaves out "." and "..". The count is taken from the disk, so tests
// need not know what the fixture put into the folder.
std::size_t visibleItems(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(folder)) count += item.path().filename().string().front() != '.';
    return count;
}

QString footer(ui::ExplorerPaneColumnView* column) { return labelText(column, "paneCount"); }

TEST_F(DualPaneWindowTest, OpensOnHomeAndDownloadsAndCopiesIntoTheOtherPane) {
    // The files are written before the section opens, so that the first listing of the right pane
    // already has them.
    writeText(home + "/Downloads/report.pdf", "downloaded");
    writeText(home + "/Downloads/notes.txt", "n");
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* left = view->leftColumn();
    ui::ExplorerPaneColumnView* right = view->rightColumn();

    EXPECT_EQ(view->leftPane().currentURL(), home);
    EXPECT_EQ(view->rightPane().currentURL(), home + "/Downloads");
    EXPECT_TRUE(left->isActive());
    EXPECT_FALSE(right->isActive());
    for (auto* column : {left, right}) EXPECT_EQ(column->findChild<QPushButton*>(QStringLiteral("sortButton"))->text(), "Size");
    // The number for home is counted at run time because the fixture and the running window may
    // put more into it, while Downloads holds just the two files written above.
    EXPECT_EQ(footer(left), QStringLiteral("%1 items • 0 selected").arg(visibleItems(home)));
    EXPECT_EQ(footer(right), QStringLiteral("2 items • 0 selected"));
    EXPECT_NE(toolbarButton(QStringLiteral("Copy →")), nullptr);
    // The left pane is active but nothing is selected in it, so there is nothing to copy.
    EXPECT_FALSE(toolbarButton(QStringLiteral("Copy →"))->isEnabled());

    // A click in the right pane makes it the active one: the arrows turn.
    clickRow(right, QStringLiteral("report.pdf"));
    EXPECT_TRUE(right->isActive());
    EXPECT_FALSE(left->isActive());
    EXPECT_EQ(footer(right), QStringLiteral("2 items • 1 selected"));
    // The button is looked up under its turned title. The same pointer serves for the second copy
    // below, because the right pane stays active.
    QPushButton* copy = toolbarButton(QStringLiteral("← Copy"));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(toolbarButton(QStringLiteral("← Move")), nullptr);
    EXPECT_TRUE(copy->isEnabled());

    // The home folder itself is a protected path: nothing is copied into it.
    QTest::mouseClick(copy, Qt::LeftButton);
    const QString refused = QStringLiteral("Blocked for safety: %1 is a protected macOS system or root path.").arg(QString::fromStdString(home));
    // The operation ends later than the click, so the test waits for the exact sentence. On a
    // timeout it prints the feedback that was there instead, or "(none)" if there was none.
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == refused; })) << view->operationFeedback().value_or("(none)").toStdString();
    EXPECT_FALSE(fs::exists(home + "/report 2.pdf"));

    // A folder in it that holds one: the copy takes the next free name.
    writeText(home + "/Documents/report.pdf", "home copy");
    // Navigating through the pane's object is not a click in its column, so the right pane stays
    // active and remains the source of the copy.
    view->leftPane().navigate(home + "/Documents");
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(right->isActive());
    QTest::mouseClick(copy, Qt::LeftButton);
    const QString done = QStringLiteral("Copied 1 item to Documents");
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == done; })) << view->operationFeedback().value_or("(none)").toStdString();
    EXPECT_EQ(labelText(view, "operationFeedback"), done);
    // Both contents are read: the copy must hold the downloaded text, and the file that already
    // had the name must be untouched.
    EXPECT_EQ(duvi::test::captureShell("cat '" + home + "/Documents/report 2.pdf'"), "downloaded");
    EXPECT_EQ(duvi::test::captureShell("cat '" + home + "/Documents/report.pdf'"), "home copy");
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(rowNamed(left, QStringLiteral("report 2.pdf")).isValid());
    // The source's selection survives a copy, unlike after the Trash, where the selected item is
    // gone.
    EXPECT_EQ(view->rightPane().selectedURLs(), (std::set<std::string>{home + "/Downloads/report.pdf"}));
    EXPECT_FALSE(view->isOperating());
}

TEST_F(DualPaneWindowTest, OneFolderInBothPanesDisablesMoveAndBlankFolderNamesAreRefused) {
    const std::string work = home + "/Work";
    writeText(work + "/a.txt", "a");
    ASSERT_NE(openDualPane(), nullptr);
    view->leftPane().navigate(work);
    view->rightPane().navigate(work);
    ASSERT_TRUE(panesSettled());
    clickRow(view->leftColumn(), QStringLiteral("a.txt"));
    EXPECT_TRUE(toolbarButton(QStringLiteral("Copy →"))->isEnabled());
    EXPECT_FALSE(toolbarButton(QStringLiteral("Move →"))->isEnabled());
    // The button is disabled, so the method is called directly: the view must refuse the move
    // itself and not rely on the button alone.
    view->moveSelected();
    EXPECT_EQ(view->operationFeedback(), QStringLiteral("Source and destination folders are identical."));

    QTest::mouseClick(toolbarButton(QStringLiteral("New Folder")), Qt::LeftButton);
    QDialog* alert = view->newFolderAlert();
    ASSERT_NE(alert, nullptr);
    auto* name = alert->findChild<QLineEdit*>(QStringLiteral("newFolderName"));
    EXPECT_EQ(name->text(), "New Folder");
    EXPECT_EQ(name->placeholderText(), "Folder Name");
    // Three spaces are not an empty string, so this checks that a name of blanks alone is refused
    // as well.
    name->setText(QStringLiteral("   "));
    QTest::mouseClick(buttonTitled<QPushButton>(alert, QStringLiteral("Create")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->operationFeedback(), QStringLiteral("Invalid macOS folder name."))
        << view->operationFeedback().value_or("(none)").toStdString();
    // Only a.txt is there, so the refused name has left no folder behind.
    EXPECT_EQ(visibleItems(work), 1u);

    // The alert offers the last name used; a good one makes the folder.
    QTest::mouseClick(toolbarButton(QStringLiteral("New Folder")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->newFolderAlert() != nullptr; }));
    // The pointer is fetched again because the field belongs to the alert now open and not to the
    // one closed before.
    name = view->newFolderAlert()->findChild<QLineEdit*>(QStringLiteral("newFolderName"));
    // The name offered is the last one entered, even though it was refused.
    EXPECT_EQ(name->text(), "   ");
    name->setText(QStringLiteral("Projects"));
    QTest::mouseClick(buttonTitled<QPushButton>(view->newFolderAlert(), QStringLiteral("Create")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->operationFeedback(), QStringLiteral("Created Projects"));
    EXPECT_TRUE(fs::is_directory(work + "/Projects"));
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(rowNamed(view->leftColumn(), QStringLiteral("Projects")).isValid());
}

TEST_F(DualPaneWindowTest, VisualizeScansTheActiveFolderAndShowsTheCharts) {
    writeText(home + "/Downloads/big.bin", "b");
    ASSERT_NE(openDualPane(), nullptr);
    // The click does two things: it selects the file and makes the right pane active, so the
    // folder to scan becomes Downloads and not home.
    clickRow(view->rightColumn(), QStringLiteral("big.bin"));
    QTest::mouseClick(toolbarButton(QStringLiteral("Visualize Active Pane")), Qt::LeftButton);
    settle();
    // The checks from here on go through the model, the window and the scanner, because the
    // section change discards the view and its pointer becomes null.
    EXPECT_EQ(model->activeSection(), WorkspaceSection::analyzer);
    // The section picker shows the chart section as the chosen one.
    auto* picker = window->findChild<QWidget*>(QStringLiteral("sectionPicker"));
    ASSERT_NE(picker, nullptr);
    QToolButton* charts = nullptr;
    // The title is compared with a doubled ampersand, as Qt reads a single one in a button's text
    // as the mark of a shortcut key and shows "&&" as one "&".
    for (auto* button : picker->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("Visualizer && Explorer")) charts = button;
    ASSERT_NE(charts, nullptr);
    EXPECT_TRUE(charts->isChecked());
    // The scan is asked for asynchronously, so the recorded call is awaited before its root path
    // is read.
    ASSERT_TRUE(scanner.waitForCalls(1));
    EXPECT_EQ(scanner.calls().back().rootPath, home + "/Downloads");
    EXPECT_TRUE(model->isScanning());
    // Leaving the section discarded the view with its panes.
    EXPECT_TRUE(view.isNull());
}

TEST_F(DualPaneWindowTest, TrashGoesThroughTheCheckedFlowAndSacredFoldersBlockIt) {
    writeText(home + "/old.log", "old");
    writeText(home + "/Sacred/kept.txt", "kept");
    writeText(home + "/Downloads/in.txt", "in");
    // The folder is locked before the section opens, so the panes work with the lock from the
    // start.
    model->toggleUserProtectedPath(home + "/Sacred");  // locked as a user does, through the model
    ASSERT_TRUE(model->isExactUserProtectedPath(home + "/Sacred"));
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* left = view->leftColumn();

    clickRow(left, QStringLiteral("old.log"));
    QTest::mouseClick(toolbarButton(QStringLiteral("Trash")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == QStringLiteral("Moved 1 item to Trash"); }))
        << view->operationFeedback().value_or("(none)").toStdString();
    // The freedesktop Trash keeps the item under files and its record under info with the suffix
    // .trashinfo. Both are checked, because an item without its record could not be restored to
    // its place.
    EXPECT_TRUE(fs::exists(env.home.dataHome() + "/Trash/files/old.log"));
    EXPECT_TRUE(fs::exists(env.home.dataHome() + "/Trash/info/old.log.trashinfo"));
    ASSERT_TRUE(panesSettled());
    EXPECT_FALSE(rowNamed(left, QStringLiteral("old.log")).isValid());
    // The trashed path must leave the selection as well as the list, or the next operation would
    // be handed an item that no longer exists.
    EXPECT_TRUE(view->leftPane().selectedURLs().empty());

    // Inside a locked Sacred Folder: blocked before anything moves.
    doubleClickRow(left, QStringLiteral("Sacred"));
    // The path changes before the listing is finished, so the wait also asks for the end of
    // loading; only then is there a row to click.
    ASSERT_TRUE(waitUntil([&] { return view->leftPane().currentURL() == home + "/Sacred" && !view->leftPane().isLoading(); }));
    clickRow(left, QStringLiteral("kept.txt"));
    QTest::mouseClick(toolbarButton(QStringLiteral("Trash")), Qt::LeftButton);
    // The success message of the first Trash is still shown when this one starts. Excluding it
    // keeps the wait from ending on the old text.
    ASSERT_TRUE(waitUntil([&] { return !view->isOperating() && view->operationFeedback().has_value() &&
                                       view->operationFeedback() != QStringLiteral("Moved 1 item to Trash"); }));
    // The Trash flow's pre-flight refuses it.
    EXPECT_TRUE(view->operationFeedback()->startsWith(QStringLiteral("Blocked by Pre-Flight Safety Check: ")) &&
                view->operationFeedback()->contains(QString::fromStdString(home + "/Sacred")))
        << view->operationFeedback()->toStdString();
    EXPECT_TRUE(fs::exists(home + "/Sacred/kept.txt"));
    EXPECT_TRUE(toolbarButton(QStringLiteral("Trash"))->isEnabled());
    // After the refusal the item stays selected and the button enabled, so the user can unlock the
    // folder and try again. The move below relies on that selection.
    EXPECT_EQ(view->leftPane().selectedURLs(), (std::set<std::string>{home + "/Sacred/kept.txt"}));

    // Moving it out is refused with the Sacred Folder sentence.
    QTest::mouseClick(toolbarButton(QStringLiteral("Move →")), Qt::LeftButton);
    // Both paths go into one call of arg, which replaces the markers in a single pass; with
    // chained calls, a "%2" inside the first path would be taken for a marker.
    const QString blocked = QStringLiteral("Blocked: %1 touches Sacred Folder '%2'. Unlock it in the Inspector or Settings -> Safety to modify.")
                                .arg(QString::fromStdString(home + "/Sacred/kept.txt"), QString::fromStdString(home + "/Sacred"));
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == blocked; })) << view->operationFeedback()->toStdString();
    EXPECT_TRUE(fs::exists(home + "/Sacred/kept.txt"));
    // The right pane shows Downloads, so this is where a move that was not refused would have put
    // the file.
    EXPECT_FALSE(fs::exists(home + "/Downloads/kept.txt"));
    EXPECT_TRUE(toolbarButton(QStringLiteral("Move →"))->isEnabled());
}

// A folder copied or moved into its own subfolder is refused before anything
// changes; a selected item that vanished makes the copy fail with its text.
TEST_F(DualPaneWindowTest, CopyOrMoveIntoItselfIsRefusedAndVanishedItemsSaySo) {
    writeText(home + "/A/sub/f.txt", "f");
    writeText(home + "/gone.txt", "g");
    fs::create_directories(home + "/Vanishing");
    ASSERT_NE(openDualPane(), nullptr);
    // The right pane is the destination. With A selected on the left and A/sub on the right,
    // either operation would put the folder inside itself.
    view->rightPane().navigate(home + "/A/sub");
    ASSERT_TRUE(panesSettled());
    clickRow(view->leftColumn(), QStringLiteral("A"));
    // The user's files only: the graphics driver fills its cache in the
    // hidden folders while the window runs.
    const std::string listing = "cd '" + home + "' && find . -path './.*' -prune -o -print | sort";
    // The listing is taken after the window is open and just before the operations. It is sorted
    // because find gives no fixed order, and the two results are compared as plain strings.
    const std::string before = duvi::test::captureShell(listing);

    QTest::mouseClick(toolbarButton(QStringLiteral("Copy →")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->isOperating(); }));
    EXPECT_EQ(view->operationFeedback(), QStringLiteral("Cannot copy 'A' into itself or one of its subfolders."));
    QTest::mouseClick(toolbarButton(QStringLiteral("Move →")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->isOperating(); }));
    EXPECT_EQ(view->operationFeedback(), QStringLiteral("Cannot move 'A' into itself or one of its subfolders."));
    // Equal listings show that neither refusal left a partly copied folder behind.
    EXPECT_EQ(duvi::test::captureShell(listing), before);

    // The selected file is deleted meanwhile.
    clickRow(view->leftColumn(), QStringLiteral("gone.txt"));
    // The row was clicked first, so the pane still has the path selected when the file goes.
    fs::remove(home + "/gone.txt");
    QTest::mouseClick(toolbarButton(QStringLiteral("Copy →")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->isOperating(); }));
    ASSERT_TRUE(view->operationFeedback().has_value());
    // Only the file's name is required in the text, along with the absence of a success message,
    // so the wording of the error is left open.
    EXPECT_TRUE(view->operationFeedback()->contains(QStringLiteral("gone.txt"))) << view->operationFeedback()->toStdString();
    EXPECT_FALSE(view->operationFeedback()->startsWith(QStringLiteral("Copied")));
    EXPECT_FALSE(fs::exists(home + "/A/sub/gone.txt"));

    // A folder that vanished is entered and shows the placeholder.
    fs::remove(home + "/Vanishing");
    // The pane has not been listed again since the folder was removed, so its row is still there
    // to be double-clicked.
    doubleClickRow(view->leftColumn(), QStringLiteral("Vanishing"));
    ASSERT_TRUE(waitUntil([&] { return view->leftPane().statusError().has_value(); }));
    auto* placeholder = view->leftColumn()->findChild<QWidget*>(QStringLiteral("cannotOpenPlaceholder"));
    EXPECT_TRUE(placeholder->isVisible());
    // The description is the path followed by the system's text for ENOENT.
    EXPECT_EQ(labelText(view->leftColumn(), "cannotOpenDescription"),
              QString::fromStdString(home + "/Vanishing: No such file or directory"));
}

TEST_F(DualPaneWindowTest, AMissingFolderShowsThePlaceholderWhileUpReloadAndJumpStillWork) {
    writeText(home + "/Desktop/d.txt", "d");
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* left = view->leftColumn();
    view->leftPane().navigate(home + "/nowhere");
    ASSERT_TRUE(panesSettled());
    auto* placeholder = left->findChild<QWidget*>(QStringLiteral("cannotOpenPlaceholder"));
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(left->listView()->isVisible());
    EXPECT_EQ(labelText(left, "cannotOpenDescription"), QString::fromStdString(home + "/nowhere: No such file or directory"));
    // Missing is not locked: no padlock.
    EXPECT_EQ(left->findChild<QLabel*>(QStringLiteral("cannotOpenSymbol"))->property("placeholderSymbol").toString(),
              QStringLiteral("questionmark.square"));
    // Root may read a folder whatever its permissions, so the refusal could not be produced and
    // the block is skipped for it.
    if (::geteuid() != 0) {
        fs::create_directories(home + "/closed");
        fs::permissions(home + "/closed", fs::perms::none);
        view->leftPane().navigate(home + "/closed");
        ASSERT_TRUE(panesSettled());
        EXPECT_EQ(left->findChild<QLabel*>(QStringLiteral("cannotOpenSymbol"))->property("placeholderSymbol").toString(),
                  QStringLiteral("lock.fill"))
            << "refused access is";
        // The permissions are given back so that the folder can be read and removed again at the
        // end. The pane then returns to the missing folder, which the steps below start from.
        fs::permissions(home + "/closed", fs::perms::owner_all);
        view->leftPane().navigate(home + "/nowhere");
        ASSERT_TRUE(panesSettled());
    }

    // Reload lists it again (still missing), then it appears and Reload shows it.
    fs::create_directories(home + "/nowhere");
    // The lambda is called on the spot to search the buttons by accessible name. The null pointer
    // is cast because both returns must have the same type for the lambda's return type to be
    // deduced.
    auto* reload = [&] {
        for (auto* button : left->findChildren<QToolButton*>())
            if (button->accessibleName() == QStringLiteral("Reload folder")) return button;
        return static_cast<QToolButton*>(nullptr);
    }();
    ASSERT_NE(reload, nullptr);
    QTest::mouseClick(reload, Qt::LeftButton);
    // This is checked without waiting: the click only starts the listing, and the old error has to
    // be gone already at that point and not only when the listing ends.
    EXPECT_FALSE(view->leftPane().statusError().has_value()) << "a listing that starts clears the text";
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(left->listView()->isVisible());

    fs::remove(home + "/nowhere");
    QTest::mouseClick(reload, Qt::LeftButton);
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(placeholder->isVisible());
    for (auto* button : left->findChildren<QToolButton*>()) {
        // Going up works although the current folder is missing, so the way out of the placeholder
        // does not depend on a successful listing.
        if (button->accessibleName() == QStringLiteral("Go to parent folder")) QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(view->leftPane().currentURL(), home);
    ASSERT_TRUE(panesSettled());
    EXPECT_FALSE(placeholder->isVisible());

    // "Jump": the literal folders, then the volumes; a missing one shows the placeholder.
    QToolButton* jump = nullptr;
    for (auto* button : left->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("Jump")) jump = button;
    ASSERT_NE(jump, nullptr);
    // Only the first five entries are compared, because the volumes after the separator depend on
    // the machine.
    EXPECT_EQ(menuTitles(jump->menu()).mid(0, 5), (QStringList{"Home", "Downloads", "Desktop", "Library", "-"}));
    menuItem(jump->menu(), QStringLiteral("Desktop"))->trigger();
    ASSERT_TRUE(panesSettled());
    EXPECT_EQ(view->leftPane().currentURL(), home + "/Desktop");
    EXPECT_TRUE(rowNamed(left, QStringLiteral("d.txt")).isValid());
    // This home has no Library folder, so the entry is offered all the same and leads to the
    // placeholder.
    menuItem(jump->menu(), QStringLiteral("Library"))->trigger();
    ASSERT_TRUE(panesSettled());
    EXPECT_EQ(labelText(left, "cannotOpenDescription"), QString::fromStdString(home + "/Library: No such file or directory"));
}

// Over a scanned home, what the dual pane copies, moves and creates reaches
// the tree at once, with its totals and the hygiene list, without a Refresh.
class DualPaneOverScannedHome : public ScannedWindowTest {
protected:
    bool holdsFinding(const std::string& title) const {
        // The findings are read from the model on each call, so the function can be polled in a
        // wait. The title has to match in full.
        const auto& findings = model->hygieneFindings();
        return std::any_of(findings.begin(), findings.end(), [&](const duvi::HygieneFinding& f) { return f.title == title; });
    }
};

TEST_F(DualPaneOverScannedHome, CopyMoveAndNewFolderReachTheTreeItsTotalsAndTheHygieneList) {
    ui::registerStandardViews();
    const std::string home = env.home.home();
    // Downloads is left empty on purpose: its finding shows that the scan and the hygiene list are
    // ready, and it must disappear once files are copied in.
    fs::create_directories(home + "/Downloads");
    writeText(home + "/a.txt", std::string(5'000, 'a'));
    writeText(home + "/b.txt", std::string(7'000, 'b'));
    writeText(home + "/c.txt", std::string(9'000, 'c'));
    startWindow({}, home);
    ASSERT_TRUE(waitUntil([&] { return holdsFinding("Empty folder: Downloads"); }));
    model->setActiveSection(WorkspaceSection::dualPane);
    ui::DualPaneExplorerView* view = shownDualPane(window.get());
    ASSERT_NE(view, nullptr);
    // This tree is held for the whole test and all lookups go to it. If a rescan replaced it, the
    // new numbers would appear elsewhere and the comparison below would fail.
    const auto tree = model->arena();
    const auto node = [&](const std::string& relative) { return tree->nodeIDForPath(home + "/" + relative); };
    const auto rootBytes = [&] { return tree->node(duvi::FileTreeArena::rootID).physicalSize; };
    const duvi::NodeID downloads = *node("Downloads");
    // The totals are read before the first operation, as everything later is checked as a
    // difference from them.
    const std::int64_t rootBefore = rootBytes();
    const std::int64_t filesBefore = tree->summary().totalFiles;

    clickRow(view->leftColumn(), QStringLiteral("a.txt"));
    // The control key adds b.txt to the selection; a plain click would replace a.txt.
    clickRow(view->leftColumn(), QStringLiteral("b.txt"), Qt::ControlModifier);
    QTest::mouseClick(buttonTitled<QPushButton>(view, QStringLiteral("Copy →")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == QStringLiteral("Copied 2 items to Downloads"); }))
        << view->operationFeedback().value_or("(none)").toStdString();
    // The feedback can come before the tree and the hygiene list have caught up, so both are
    // awaited separately.
    ASSERT_TRUE(waitUntil([&] { return tree->node(downloads).descendantFileCount == 2 && !holdsFinding("Empty folder: Downloads"); }));
    const auto a = node("Downloads/a.txt"), b = node("Downloads/b.txt");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(tree->node(*a).logicalSize, 5'000);
    EXPECT_EQ(tree->node(*b).logicalSize, 7'000);
    // Downloads was empty, so its size is just the two copies: 5,000 + 7,000 = 12,000.
    EXPECT_EQ(tree->node(downloads).logicalSize, 12'000);
    // Physical sizes depend on the block size of the file system, so they are read from the new
    // nodes and not written as numbers.
    EXPECT_EQ(rootBytes(), rootBefore + tree->node(*a).physicalSize + tree->node(*b).physicalSize);
    EXPECT_EQ(tree->summary().totalFiles, filesBefore + 2);
    EXPECT_EQ(model->arena(), tree) << "no rescan";

    // A move within the tree: the source leaves, the destination comes, the total stays.
    const std::int64_t rootAfterCopy = rootBytes();
    // A click without a modifier replaces the selection, so only c.txt is moved and the feedback
    // names 1 item.
    clickRow(view->leftColumn(), QStringLiteral("c.txt"));
    QTest::mouseClick(buttonTitled<QPushButton>(view, QStringLiteral("Move →")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->operationFeedback() == QStringLiteral("Moved 1 item to Downloads"); }));
    ASSERT_TRUE(waitUntil([&] { return !node("c.txt") && node("Downloads/c.txt"); }));
    EXPECT_EQ(tree->node(*node("Downloads/c.txt")).logicalSize, 9'000);
    EXPECT_EQ(rootBytes(), rootAfterCopy);
    // The count still includes only the two copies, since the moved file left one folder and
    // joined another.
    EXPECT_EQ(tree->summary().totalFiles, filesBefore + 2);

    // A new folder in the active right pane.
    clickRow(view->rightColumn(), QStringLiteral("a.txt"));
    QTest::mouseClick(buttonTitled<QPushButton>(view, QStringLiteral("New Folder")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->newFolderAlert() != nullptr; }));
    view->newFolderAlert()->findChild<QLineEdit*>(QStringLiteral("newFolderName"))->setText(QStringLiteral("Projects"));
    QTest::mouseClick(buttonTitled<QPushButton>(view->newFolderAlert(), QStringLiteral("Create")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return node("Downloads/Projects").has_value(); }));
    EXPECT_TRUE(tree->node(*node("Downloads/Projects")).isDirectory());
    // The directory count is kept apart from the file count, so the new folder is the only one
    // here beside the three files.
    EXPECT_EQ(tree->node(downloads).descendantDirCount, 1u);
    EXPECT_TRUE(waitUntil([&] { return holdsFinding("Empty folder: Projects"); }));
}

} // namespace
TEST_F(DualPaneWindowTest, WithoutDownloadsTheRightPaneOpensOnHomeAndLinksToFoldersAreEntered) {
    // fs::remove deletes a folder only when it is empty, so nothing may be written into Downloads
    // before this.
    fs::remove(home + "/Downloads");
    writeText(home + "/real/inner.txt", "inner");
    fs::create_symlink(home + "/real", home + "/shortcut");
    fs::create_symlink(home + "/real/inner.txt", home + "/filelink");
    fs::create_symlink(home + "/absent", home + "/dangling");
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* right = view->rightColumn();
    EXPECT_EQ(view->rightPane().currentURL(), home);
    // The fallback is chosen when the pane opens. The missing folder is not tried and reported as
    // an error first.
    EXPECT_FALSE(view->rightPane().statusError().has_value());
    EXPECT_TRUE(right->listView()->isVisible());

    // The size column says what it measures.
    auto* sizeTitle = right->findChild<QLabel*>(QStringLiteral("paneSizeTitle"));
    ASSERT_NE(sizeTitle, nullptr);
    EXPECT_TRUE(sizeTitle->isVisible());
    EXPECT_EQ(sizeTitle->text(), QStringLiteral("Size (Physical)"));

    // A link to a folder is a folder; links to a file or to nothing are not.
    const auto isFolder = [&](const QString& name) { return rowNamed(right, name).data(ui::PaneListModel::isDirectoryRole).toBool(); };
    EXPECT_TRUE(isFolder(QStringLiteral("shortcut")));
    EXPECT_EQ(rowNamed(right, QStringLiteral("shortcut")).data(ui::PaneListModel::detailRole).toString(), QStringLiteral("Folder"));
    // Both remaining links are not folders for different reasons: filelink leads to a file, and
    // the target of dangling does not exist. Neither may break the listing.
    EXPECT_FALSE(isFolder(QStringLiteral("filelink")));
    EXPECT_FALSE(isFolder(QStringLiteral("dangling")));

    // A double click enters it, as the link's own path.
    doubleClickRow(right, QStringLiteral("shortcut"));
    // The pane keeps the link's path and does not resolve it to the real folder, so going up from
    // there leads to where the link lies.
    ASSERT_TRUE(waitUntil([&] { return view->rightPane().currentURL() == home + "/shortcut" && !view->rightPane().isLoading(); }));
    settle();
    EXPECT_TRUE(rowNamed(right, QStringLiteral("inner.txt")).isValid());
    // The link itself is still there: nothing followed it to change anything.
    EXPECT_TRUE(fs::is_symlink(home + "/shortcut"));
}

} // namespace orvanta::test
