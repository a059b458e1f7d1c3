// The command menus: their enablement before and during a scan, their
// actions, and their shortcuts from the Settings window.
#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include "AppTestSupport.h"
#include "WindowActivation.h"

namespace orvanta::test {
namespace {

// Adds access to menu actions by their title. Most state checks below follow one pattern: change
// the model, run settle() so that the menus can catch up, then read the action.
class MenusTest : public DelegateTest {
protected:
    // ASSERT_NE cannot be used in a function that returns a value, so an unknown title is recorded
    // as a failure and null is returned.
    QAction* item(const char* title) const {
        QAction* found = delegate->menus().action(QString::fromUtf8(title));
        EXPECT_NE(found, nullptr) << title;
        return found;
    }
    // An unknown title counts as disabled, yet a misspelt one cannot slip through EXPECT_FALSE,
    // because item() has already recorded the failure.
    bool enabled(const char* title) const {
        QAction* found = item(title);
        return found && found->isEnabled();
    }
    // One folder with one file. Tests that select or zoom into NodeID{1} mean this folder, so
    // adding nodes ahead of it could change what they act on.
    void installSmallTree() {
        TreeBuilder builder("/data");
        const auto folder = builder.dir(duvi::FileTreeArena::rootID, "folder");
        builder.file(folder, "a.bin", 4096);
        installTree(vm(), scanner, builder.finish());
    }
};

// Commands that need a tree: the same list is checked as disabled before the first scan and as
// enabled after it.
const char* const treeCommands[] = {"Save Baseline Snapshot", "Export Audit Report", "Refresh Selection", "Refresh All",
                                    "Open Cleanup Basket..."};

// Follows the menu states through four stages: no tree, a tree with a selected folder, a zoomed
// view, and a second scan running over the existing tree.
TEST_F(MenusTest, TreeCommandsWaitForTheFirstScanAndRefreshesForTheRunningOne) {
    launch();
    for (const char* title : treeCommands) EXPECT_FALSE(enabled(title)) << title;
    EXPECT_FALSE(enabled("Zoom Out"));
    EXPECT_FALSE(enabled("Zoom In"));
    EXPECT_FALSE(enabled("Back"));
    EXPECT_FALSE(enabled("Forward"));
    EXPECT_TRUE(enabled("Export Visual Snapshot..."));
    EXPECT_TRUE(enabled("Open Folder to Scan..."));

    installSmallTree();
    // Gives Zoom In and Refresh Selection something to act on.
    vm().selectNode(duvi::NodeID{1});
    settle();
    for (const char* title : treeCommands) EXPECT_TRUE(enabled(title)) << title;
    EXPECT_TRUE(enabled("Zoom In"));
    EXPECT_FALSE(enabled("Zoom Out"));

    // One zoom enables both Zoom Out, since there is now a parent view, and Back, since there is
    // now a history.
    item("Zoom In")->trigger();
    settle();
    EXPECT_TRUE(enabled("Zoom Out"));
    EXPECT_TRUE(enabled("Back"));
    item("Open Cleanup Basket...")->trigger();
    settle();
    EXPECT_TRUE(vm().showCleanupBasketSheet());
    // Closes the sheet again, so that it is not open while the states during the scan are read.
    vm().setShowCleanupBasketSheet(false);
    settle();

    // A scan runs: only the two refreshes wait for it.
    vm().startScan("/elsewhere");
    // The first call belongs to the scan behind installSmallTree(), the second to the one just
    // started.
    ASSERT_TRUE(scanner.waitForCalls(2));
    settle();
    ASSERT_TRUE(vm().isScanning());
    EXPECT_FALSE(enabled("Refresh Selection"));
    EXPECT_FALSE(enabled("Refresh All"));
    // The earlier tree is still there during the new scan, so commands that only read it or move
    // about in it stay available.
    for (const char* title : {"Save Baseline Snapshot", "Export Audit Report", "Open Cleanup Basket...", "Zoom In", "Zoom Out", "Back"})
        EXPECT_TRUE(enabled(title)) << title;
    // Ends the scan that is still running before the fixture is torn down.
    vm().cancelScan();
}

// Fixes the wording and order of the menus, then their shortcuts and underlined letters. A renamed
// or moved item has to be changed here too, and other tests find items by these same titles.
TEST_F(MenusTest, MenusHaveTheirItemsInOrderOnBothWindows) {
    launch();
    const QStringList expectedMenus{"Kestrune Dova", "File", "Edit", "Navigate", "View Options"};
    // The cast gives both list elements the same pointer type; without it the type of the braced
    // list could not be deduced.
    for (QMainWindow* window : {static_cast<QMainWindow*>(mainView()), delegate->settingsWindow()}) {
        QStringList titles;
        for (QAction* menu : window->menuBar()->actions()) titles << ui::AppMenus::plainTitle(menu);
        EXPECT_EQ(titles, expectedMenus);
    }
    EXPECT_EQ(menuTitles(delegate->menus().applicationMenu()), (QStringList{"Settings…", "-", "Quit Kestrune Dova"}));
    EXPECT_EQ(menuTitles(delegate->menus().fileMenu()),
              (QStringList{"Show Main Window", "-", "Open Folder to Scan...", "Scan Home Folder (~)", "Scan Volume",
                           "Quick AI & Dev Sweep...", "-", "Save Baseline Snapshot", "Export Visual Snapshot...",
                           "Export Audit Report", "-", "Move to Trash"}));
    EXPECT_EQ(menuTitles(delegate->menus().exportAuditMenu()),
              (QStringList{"Copy Top-25 Markdown Summary", "-", "Interactive HTML Report (.html)", "Spreadsheet Inventory (.csv)",
                           "Structured Audit (.json)"}));
    EXPECT_EQ(menuTitles(delegate->menus().navigateMenu()),
              (QStringList{"Zoom In", "Zoom Out", "Back", "Forward", "-", "Refresh Selection", "Refresh All", "-",
                           "Section: Visualizer & Explorer", "Section: Leaks & Hygiene", "Section: Dual-Pane Manager",
                           "Leaks & Hygiene Tabs", "Open Cleanup Basket...", "-", "Explorer: Outline Tree", "Explorer: Columns",
                           "Explorer: Flat List"}));
    EXPECT_EQ(menuTitles(delegate->menus().viewOptionsMenu()),
              (QStringList{"Cushion Treemap", "Framed Treemap", "Sunburst", "Icicle", "-", "Color: File Kind",
                           "Color: Growth Delta (Δ)", "Color: Age / Staleness", "Color: APFS / Efficiency", "Color: Cleanup Safety",
                           "-", "Show Package Contents", "Show Free Space", "Show Other Space", "Split Vertically", "-",
                           "Show Inspector"}));
    // "Focus Explorer Search" is in none of the item lists compared above, so its presence is
    // checked only through the lookup by title.
    const std::pair<const char*, QKeySequence> shortcuts[] = {
        {"Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"Quit Kestrune Dova", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Show Main Window", QKeySequence(Qt::CTRL | Qt::Key_0)},
        {"Scan Home Folder (~)", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
        {"Zoom In", QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {"Back", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
        {"Refresh Selection", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)},
        {"Refresh All", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"Open Cleanup Basket...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
        {"Focus Explorer Search", QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"Show Inspector", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)},
    };
    for (const auto& [title, keys] : shortcuts) EXPECT_EQ(item(title)->shortcut(), keys) << title;
    // Every item has an underlined letter, none twice in one menu.
    const std::function<void(const QMenu*)> checkLetters = [&](const QMenu* menu) {
        // A new set for each call: letters must be unique within one menu, while a submenu may
        // reuse those of its parent. The checker is a std::function so that it can call itself by
        // name.
        QSet<int> keys;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            // For a text with "&F" this gives Alt+F. It is empty when no letter is marked, and a
            // doubled "&&" does not count as a mark.
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(key.isEmpty()) << ui::AppMenus::plainTitle(action).toStdString();
            EXPECT_FALSE(keys.contains(key[0].toCombined())) << ui::AppMenus::plainTitle(action).toStdString();
            keys.insert(key[0].toCombined());
            if (action->menu()) checkLetters(action->menu());
        }
    };
    for (const QMenu* menu : {delegate->menus().applicationMenu(), delegate->menus().fileMenu(), delegate->menus().editMenu(),
                              delegate->menus().navigateMenu(), delegate->menus().viewOptionsMenu()})
        checkLetters(menu);
    // "&" is shown as written, not taken for a mnemonic.
    EXPECT_EQ(item("Section: Leaks & Hygiene")->iconText(), QStringLiteral("Section: Leaks & Hygiene"));
}

// Sends real key events to the windows instead of triggering actions, so it covers the path from
// key to command that the other menu tests mostly skip.
TEST_F(MenusTest, TheKeyboardOpensTheMenusAndClosesSettings) {
    launch();
    QMainWindow* window = mainView();
    // Qt matches window shortcuts against the active window, so activation has to succeed before
    // the first key is sent.
    ASSERT_TRUE(activateAndWait(window));
    // Alt and the underlined letter open each menu; F10 the first.
    const std::pair<Qt::Key, QMenu*> mnemonics[] = {{Qt::Key_F, delegate->menus().fileMenu()},
                                                    {Qt::Key_E, delegate->menus().editMenu()},
                                                    {Qt::Key_N, delegate->menus().navigateMenu()},
                                                    {Qt::Key_V, delegate->menus().viewOptionsMenu()},
                                                    {Qt::Key_F10, delegate->menus().applicationMenu()}};
    for (const auto& [key, menu] : mnemonics) {
        QTest::keyClick(window, key, key == Qt::Key_F10 ? Qt::NoModifier : Qt::AltModifier);
        // A structured binding cannot be captured directly before C++20, hence the copy `menu =
        // menu`.
        EXPECT_TRUE(waitUntil([menu = menu] { return menu->isVisible(); })) << ui::AppMenus::plainTitle(menu->menuAction()).toStdString();
        if (key == Qt::Key_F10) {
            // Opening by key must also highlight the first item, so that the arrow keys and Enter
            // can go on from there.
            EXPECT_EQ(ui::AppMenus::plainTitle(menu->activeAction()), QStringLiteral("Settings…"));
        }
        // An open menu is a popup that takes the keyboard, so it has to be gone before the next
        // key is sent.
        menu->close();
        settle();
    }

    // The toolbar's inspector button has its item and keys.
    const bool shown = vm().showRightInspector();
    QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    settle();
    // Compared with the value read before the key press, so the test does not depend on whether
    // the inspector starts out shown.
    EXPECT_EQ(vm().showRightInspector(), !shown);
    EXPECT_EQ(item("Show Inspector")->isChecked(), !shown);
    // Each toolbar button with a menu twin names the twin's key in its tooltip.
    const auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    ASSERT_NE(toolbar, nullptr);
    // The toolbar action's name first, then the title of the menu item with the same command; most
    // of the pairs differ in wording.
    const std::pair<const char*, const char*> twins[] = {{"Refresh", "Refresh All"},
                                                         {"Quick AI & Dev Sweep", "Quick AI & Dev Sweep..."},
                                                         {"Save Snapshot", "Save Baseline Snapshot"},
                                                         {"Basket", "Open Cleanup Basket..."},
                                                         {"Inspector", "Show Inspector"}};
    for (const auto& [button, menuItem] : twins) {
        const QAction* action = toolbar->findChild<QAction*>(QString::fromUtf8(button));
        ASSERT_NE(action, nullptr) << button;
        const QKeySequence key = item(menuItem)->shortcut();
        // Needed for the next check to mean anything: with an empty key the tooltip would only
        // have to end in " ()".
        EXPECT_FALSE(key.isEmpty()) << menuItem;
        // For Refresh the twin's key is Ctrl+R, so the tooltip has to close with " (Ctrl+R)".
        // Taking the key from the menu item keeps the two from drifting apart.
        EXPECT_TRUE(action->toolTip().endsWith(" (" + key.toString(QKeySequence::NativeText) + ")"))
            << action->toolTip().toStdString();
    }
    // Both Trash keys are shown beside the item.
    EXPECT_EQ(item("Move to Trash")->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Backspace)}));
    // Qt shows the text after a tab in the shortcut column. By itself it would show only the first
    // of an action's shortcuts, so the text has to name both.
    EXPECT_TRUE(item("Move to Trash")->text().endsWith(QStringLiteral("\tDel, Ctrl+Backspace")));

    // Settings closes with Escape and with Ctrl+W.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Shown anew in each turn, which also proves that the window can come back after being
        // closed by key.
        delegate->showSettingsWindow();
        ASSERT_TRUE(activateAndWait(delegate->settingsWindow()));
        QTest::keySequence(delegate->settingsWindow(), keys);
        EXPECT_TRUE(waitUntil([&] { return !delegate->settingsWindow()->isVisible(); })) << keys.toString().toStdString();
    }
}

// The command needs a tree, a picked item and the explorer's section. The test adds these one by
// one, then takes away the section and finally makes the picked item the root of the view.
TEST_F(MenusTest, MoveToTrashWantsAnItemPickedInTheExplorer) {
    launch();
    EXPECT_FALSE(enabled("Move to Trash")) << "no tree";
    installSmallTree();
    settle();
    EXPECT_FALSE(enabled("Move to Trash")) << "nothing picked yet";
    vm().selectNode(duvi::NodeID{1});
    settle();
    EXPECT_TRUE(enabled("Move to Trash"));
    vm().setActiveSection(WorkspaceSection::leaks);
    settle();
    EXPECT_FALSE(enabled("Move to Trash")) << "another section";
    // Back to the section in which the command was enabled with this selection, so that the keys
    // sent below could reach it if the text field did not take them.
    vm().setActiveSection(WorkspaceSection::analyzer);
    settle();

    // In a text field Delete edits the text; nothing goes to the Trash.
    ASSERT_TRUE(activateAndWait(mainView()));
    // The main window is the parent, so it deletes the field along with itself.
    auto* field = new QLineEdit(mainView());
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    field->setText(QStringLiteral("ab"));
    // With the cursor before "ab", Delete removes the "a", End moves behind the "b", and
    // Ctrl+Backspace removes the word to the left. An empty field thus shows that both Trash keys
    // were used for editing.
    field->setCursorPosition(0);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field->text(), QString());
    // The message is evaluated only when the check fails, and then there is a value to
    // dereference.
    EXPECT_FALSE(vm().alertBannerMessage().has_value()) << *vm().alertBannerMessage();
    EXPECT_EQ(vm().cleanupOperationsInFlight(), 0);

    // Zooming turns the selected folder into the root of the view. It is still selected, yet it
    // must not be possible to trash it from there.
    vm().zoomIn(duvi::NodeID{1});
    settle();
    EXPECT_FALSE(enabled("Move to Trash")) << "the folder zoomed into is selected";
}

// The picture label is built from what is on screen: section and tab for the leaks, or section,
// drawing style and colouring for the analyzer.
TEST_F(MenusTest, LeakTabsAndPictureLabel) {
    launch();
    // Starts from another section, so that choosing a tab has to switch the section as well.
    vm().setActiveSection(WorkspaceSection::analyzer);
    QAction* cloud = nullptr;
    for (QAction* tab : delegate->menus().leakTabsMenu()->actions()) {
        if (ui::AppMenus::plainTitle(tab) == QStringLiteral("Cloud Storage")) cloud = tab;
    }
    ASSERT_NE(cloud, nullptr);
    cloud->trigger();
    // Read without settle(), so triggering the item has to change the model directly and not
    // through a later event.
    EXPECT_EQ(vm().activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(vm().selectedLeakTab(), LeakTab::cloudStorage);
    EXPECT_EQ(delegate->menus().pictureLabel(), QStringLiteral("Leaks & Hygiene-Cloud Storage"));

    // Leaves the leaks section first; otherwise the label would go on naming the leak tab instead
    // of the style and colouring.
    item("Section: Visualizer & Explorer")->trigger();
    item("Sunburst")->trigger();
    item("Color: Cleanup Safety")->trigger();
    settle();
    EXPECT_TRUE(item("Sunburst")->isChecked());
    EXPECT_FALSE(item("Cushion Treemap")->isChecked());
    EXPECT_EQ(delegate->menus().pictureLabel(), QStringLiteral("Visualizer & Explorer-Sunburst-Cleanup Safety"));
}

// Follows a checkable item through on and off, comparing the model's flag with the check mark each
// time.
TEST_F(MenusTest, ToggleGetsItsCheckMarkAndRaisesTheRevisionOnce) {
    launch();
    QAction* freeSpace = item("Show Free Space");
    EXPECT_FALSE(freeSpace->isChecked());
    const auto revision = vm().arenaRevision();
    freeSpace->trigger();
    settle();
    EXPECT_TRUE(vm().showFreeSpace());
    EXPECT_TRUE(freeSpace->isChecked());
    // Exactly one step. If updating the check mark set off the command again, the revision would
    // rise further and the flag could flip back.
    EXPECT_EQ(vm().arenaRevision(), revision + 1);
    freeSpace->trigger();
    settle();
    EXPECT_FALSE(vm().showFreeSpace());
    EXPECT_FALSE(freeSpace->isChecked());
}

// Both shortcuts are sent to the Settings window while the main window is hidden. Saving must
// leave it hidden, while opening a folder must bring it up first.
TEST_F(MenusTest, ShortcutsFromTheSettingsWindowOpenTheChooserOverTheShownMainWindowButSaveQuietly) {
    launch();
    installSmallTree();
    // Hides the window instead of destroying it, which is why mainView() may still be used below.
    mainView()->close();
    settle();
    ASSERT_FALSE(mainView()->isVisible());
    delegate->showSettingsWindow();
    ASSERT_TRUE(activateAndWait(delegate->settingsWindow()));

    QTest::keyClick(delegate->settingsWindow(), Qt::Key_S, Qt::ControlModifier);
    settle();
    // launch() replaced the menus' save handler with one that records the notes. One empty entry
    // means that the command ran once and passed no note.
    EXPECT_EQ(savedSnapshotNotes, std::vector<std::string>{""});
    EXPECT_FALSE(mainView()->isVisible());

    QTest::keyClick(delegate->settingsWindow(), Qt::Key_O, Qt::ControlModifier);
    settle();
    // The value was recorded at the moment the chooser was called, so true proves that the main
    // window was shown before it and not afterwards. The chooser returns no folder, so nothing is
    // scanned.
    EXPECT_EQ(chooserSawMainWindowShown, std::vector<bool>{true});
    EXPECT_TRUE(mainView()->isVisible());
}

// The edit commands have no fixed target and act on the widget that has the focus, here a field in
// the Settings window and not in the main one.
TEST_F(MenusTest, EditCommandsActOnTheFocusedField) {
    launch();
    auto* field = new QLineEdit(QStringLiteral("some text"), delegate->settingsWindow());
    // The window takes ownership of the field and deletes its former central widget, so the
    // settings form is gone for the rest of this test.
    delegate->settingsWindow()->setCentralWidget(field);
    delegate->showSettingsWindow();
    ASSERT_TRUE(activateAndWait(delegate->settingsWindow()));
    field->setFocus();
    // Setting the focus is only a request; triggering an edit command before it arrives could miss
    // the field.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    // Clears any selection that came with the focus, so that the selected text below can only be
    // the work of Select All.
    field->deselect();
    item("Select All")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("some text"));
    item("Cut")->trigger();
    EXPECT_EQ(field->text(), QString());
    // Undo relies on Cut having gone through the field's own editing; replacing the text with
    // setText() would have cleared its undo history.
    item("Undo")->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("some text"));
}

// Started from the leaks section, so the command has to switch to the analyzer as well as ask for
// the focus.
TEST_F(MenusTest, FocusExplorerSearchShowsTheAnalyzerAndAsksForTheSearchField) {
    launch();
    vm().setActiveSection(WorkspaceSection::leaks);
    const auto tick = vm().searchFocusTick();
    item("Focus Explorer Search")->trigger();
    EXPECT_EQ(vm().activeSection(), WorkspaceSection::analyzer);
    // The request is a counter and not a flag, so asking again is still seen as a change even when
    // the analyzer is already shown.
    EXPECT_EQ(vm().searchFocusTick(), tick + 1);
    item("Explorer: Flat List")->trigger();
    EXPECT_EQ(vm().explorerViewMode(), ExplorerViewMode::flatTable);
}

} // namespace
} // namespace orvanta::test
