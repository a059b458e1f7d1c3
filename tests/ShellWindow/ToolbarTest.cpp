// The toolbar: its controls, what is enabled with and without a tree, the
// "Scan Target" menu, the basket's title, the section picker and the actions
// the toolbar shares with the dashboard.
#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QMainWindow>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

#include "Shell/Window/MainWindowToolbar.h"
#include "Platform/PlatformPaths.h"
#include "WindowTestSupport.h"
#include "WindowActivation.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::MainWindowToolbar;

namespace {

// Leaves out actions without a text, so only titled items are compared. Titles come back as
// stored, with a literal ampersand doubled, because Qt takes a single one as the mark of a
// shortcut key.
QStringList toolbarTitles(const MainWindowToolbar* toolbar) {
    QStringList titles;
    for (QAction* action : toolbar->actions()) {
        if (!action->text().isEmpty()) titles << action->text();
    }
    return titles;
}

} // namespace

// Refresh needs a tree and no running scan, while Report and Save Snapshot need only a tree. The
// three calls of check go through no tree, a tree, and a tree during a scan; the third is where
// the two rules part.
TEST_F(WindowTest, ToolbarEnablesTreeCommandsOnlyWithATreeAndNoScan) {
    MainWindowToolbar* toolbar = window->toolbar();
    EXPECT_EQ(toolbarTitles(toolbar), (QStringList{"Scan Target", "Refresh", "Quick AI && Dev Sweep", "Report",
                                                   "Save Snapshot", "Basket", "Inspector"}));
    QStringList sections;
    for (QAbstractButton* button : toolbar->sectionButtons()->buttons()) sections << button->text();
    EXPECT_EQ(sections, (QStringList{"Visualizer && Explorer", "Leaks && Hygiene", "Dual-Pane Manager"}));
    EXPECT_EQ(toolbar->sectionPicker()->width(), MainWindowToolbar::sectionPickerWidth);

    struct Expectation {
        const char* when;
        bool refresh, report, snapshot;
    };
    const auto check = [&](const Expectation& e) {
        SCOPED_TRACE(e.when);
        EXPECT_EQ(toolbar->refreshAction()->isEnabled(), e.refresh);
        EXPECT_EQ(toolbar->reportAction()->isEnabled(), e.report);
        EXPECT_EQ(toolbar->saveSnapshotAction()->isEnabled(), e.snapshot);
        // These must stay enabled in every state checked, even while a scan runs.
        for (QAction* always : {toolbar->scanTargetAction(), toolbar->quickSweepAction(), toolbar->basketAction(),
                                toolbar->inspectorAction()}) {
            EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
        }
        EXPECT_TRUE(toolbar->sectionPicker()->isEnabled());
    };
    check({"no tree", false, false, false});

    TreeBuilder builder("/data");
    builder.file(FileTreeArena::rootID, "a.bin", 10);
    // Installing a tree takes up the scanner's first call, which is why the waits below begin at
    // 2.
    installTree(*model, scanner, builder.finish());
    settle();
    check({"a tree", true, true, true});

    // This scan is never released, so the model stays in its scanning state while the buttons are
    // checked.
    model->startScan("/other");
    // The scan's worker records its call on its own thread; wait for it so
    // that the restart below is the last call.
    ASSERT_TRUE(scanner.waitForCalls(2));
    settle();
    check({"a tree and a scan", false, true, true});
    // A scan target chosen now restarts the scan on it.
    menuItem(toolbar->scanTargetMenu(), "Scan Home Folder (~)")->trigger();
    ASSERT_TRUE(scanner.waitForCalls(3));
    EXPECT_EQ(scanner.calls().back().rootPath, PlatformPaths::homeDirectory());
}

// Zooms into a subfolder first. The rescan must still start at "/data", not at the folder in view,
// and the zoom must be back at the root afterwards.
TEST_F(WindowTest, RefreshRescansTheRootAfresh) {
    TreeBuilder builder("/data");
    const NodeID folder = builder.dir(FileTreeArena::rootID, "f");
    installTree(*model, scanner, builder.finish());
    model->zoomIn(folder);
    settle();
    window->toolbar()->refreshAction()->trigger();
    ASSERT_TRUE(scanner.waitForCalls(2));
    EXPECT_EQ(scanner.calls().back().rootPath, "/data");
    // The new tree is empty, so the folder that was zoomed into no longer exists in it.
    scanner.release("/data", ScanOutcome{.tree = TreeBuilder("/data").finish()});
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(model->zoomedRootNodeID(), FileTreeArena::rootID);
}

TEST_F(WindowTest, ScanTargetListsEachVolumeWithItsUsageAndScansIt) {
    QMenu* menu = window->toolbar()->scanTargetMenu();
    EXPECT_EQ(menuTitles(menu), (QStringList{"Open Folder...", "Scan Home Folder (~)", "-"}));

    // The size passed to the helper does not matter, as the capacity and the used bytes are set by
    // hand below it. They are chosen to show decimal units: 1'230'000'000 reads "1.23 GB".
    VolumeInfo data = volume("/mnt/data", "Data", 0);
    data.totalCapacity = 4'560'000'000;
    data.usedBytes = 1'230'000'000;
    // A name with an ampersand must be doubled in the menu, or Qt would swallow it and underline
    // the next letter.
    VolumeInfo ampersand = volume("/mnt/ab", "A&B", 0);
    ampersand.totalCapacity = 2'000;
    ampersand.usedBytes = 1'000;
    model->setVolumes({data, ampersand});
    settle();
    EXPECT_EQ(menuTitles(menu), (QStringList{"Open Folder...", "Scan Home Folder (~)", "-",
                                             "Data \u2014 1.23 GB / 4.56 GB", "A&&B \u2014 1 KB / 2 KB"}));

    menuItem(menu, "Data \u2014 1.23 GB / 4.56 GB")->trigger();
    ASSERT_TRUE(scanner.waitForCalls(1));
    EXPECT_EQ(scanner.calls().back().rootPath, "/mnt/data");

    // The folder chooser is the model's: a chosen folder is scanned, a cancelled one starts nothing.
    window.reset(); // a model with a chooser of the test's own
    // The window was reset first because it refers to the model. The scanner is shared by both
    // models, so its count goes on: the volume scan was call 1 and the chosen folder will be call
    // 2.
    model.reset();
    std::optional<std::string> answer = std::string("/chosen");
    int asked = 0;
    WorkspaceServices services = env.services(scanner.function());
    services.chooseFolder = [&](const FolderChooserRequest& request) {
        ++asked;
        EXPECT_EQ(request.prompt, "Scan Folder");
        return answer;
    };
    model = env.makeModel(services);
    window = std::make_unique<ui::MainWorkspaceView>(*model);
    menuItem(window->toolbar()->scanTargetMenu(), "Open Folder...")->trigger();
    ASSERT_TRUE(scanner.waitForCalls(2));
    EXPECT_EQ(scanner.calls().back().rootPath, "/chosen");
    // An empty answer stands for a cancelled chooser. It is asked for by a button outside the
    // toolbar, which must reach the same service: the chooser has then been asked twice, yet the
    // number of scans stays at 2.
    answer.reset();
    buttonTitled<QPushButton>(window.get(), "Choose Any Folder...")->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(scanner.calls().size(), 2u);
}

TEST_F(WindowTest, BasketTitleCountsTheStagedIdsAsStored) {
    TreeBuilder builder("/data");
    const NodeID folder = builder.dir(FileTreeArena::rootID, "f");
    builder.file(folder, "inside", 1);
    // The basket absorbs a staged folder's descendants when it is staged, so
    // the three files lie beside the folder.
    const NodeID a = builder.file(FileTreeArena::rootID, "a", 1);
    const NodeID b = builder.file(FileTreeArena::rootID, "b", 1);
    const NodeID c = builder.file(FileTreeArena::rootID, "c", 1);
    auto tree = builder.finish();
    installTree(*model, scanner, tree);
    QAction* basket = window->toolbar()->basketAction();
    settle();
    EXPECT_EQ(basket->text(), "Basket");
    EXPECT_EQ(basket->property("symbolName").toString(), "basket");

    // Works on a copy and sets it back, so the change reaches the window through the model's
    // setter.
    CleanupBasket staged = model->cleanupBasket();
    staged.addMany({folder, a, b, c}, *tree);
    model->setCleanupBasket(staged);
    settle();
    // Four ids, namely the folder and the three files beside it. The file inside the folder adds
    // nothing, since the title counts staged ids and not the files they cover.
    EXPECT_EQ(basket->text(), "Basket (4)");
    EXPECT_EQ(basket->property("symbolName").toString(), "basket.fill");

    // The basket opens its sheet at once; closing the sheet clears the flag.
    basket->trigger();
    EXPECT_TRUE(model->showCleanupBasketSheet());
    settle();
    QDialog* sheet = window->sheet("CleanupBasketSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // Window-modal, so it blocks only the window it belongs to.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The sheet goes once the dialog has finished, which a busy machine may
    // deliver after more than one turn of the event loop.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->sheet("CleanupBasketSheet") == nullptr; }, 5000));
    EXPECT_FALSE(model->showCleanupBasketSheet());
}

TEST_F(WindowTest, SectionPickerAndQuickActionsSwitchSections) {
    auto* leaks = buttonTitled<QToolButton>(window->toolbar(), "Leaks && Hygiene");
    ASSERT_NE(leaks, nullptr);
    leaks->click();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    settle();
    EXPECT_EQ(window->sectionContent()->objectName(), "LeakDashboardView");

    model->setActiveSection(WorkspaceSection::analyzer);
    settle();
    // A different tab is chosen first, so that ending on systemData proves the button picks the
    // tab and does not just find it there.
    model->setSelectedLeakTab(LeakTab::duplicates);
    buttonTitled<QPushButton>(window.get(), "Why is my disk full?")->click();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::systemData);
    settle();
    // The picker has to follow a change of section made elsewhere; button id 1 is the leaks
    // section.
    EXPECT_TRUE(window->toolbar()->sectionButtons()->button(1)->isChecked());

    // The dual-pane manager is made on entry and discarded on leaving.
    model->setActiveSection(WorkspaceSection::analyzer);
    settle();
    buttonTitled<QPushButton>(window.get(), "Open Dual-Pane Explorer")->click();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::dualPane);
    settle();
    // A QPointer turns null when its widget is destroyed, so the later check tells a discarded
    // view from one that is only hidden.
    QPointer<QWidget> dualPane = window->sectionContent();
    ASSERT_FALSE(dualPane.isNull());
    EXPECT_EQ(dualPane->objectName(), "DualPaneExplorerView");
    model->setActiveSection(WorkspaceSection::analyzer);
    settle();
    EXPECT_TRUE(dualPane.isNull());
    // Entering again must build a new view, the old one being gone.
    model->setActiveSection(WorkspaceSection::dualPane);
    settle();
    EXPECT_NE(window->sectionContent(), nullptr);
}

TEST_F(WindowTest, QuickSweepShowsItsSheetAndStartsNoSecondSweep) {
    window->toolbar()->quickSweepAction()->trigger();
    EXPECT_TRUE(model->showQuickSweepSheet());
    settle();
    ASSERT_NE(window->sheet("QuickSweepSheet"), nullptr);
    // Closes the sheet as a user would. The model's flag must drop with it, or the model would
    // still count the sheet as shown.
    window->sheet("QuickSweepSheet")->reject();
    settle();
    EXPECT_FALSE(model->showQuickSweepSheet());

    // The sheet follows the flag both ways.
    model->setShowQuickSweepSheet(true);
    settle();
    ASSERT_NE(window->sheet("QuickSweepSheet"), nullptr);
    model->setShowQuickSweepSheet(false);
    settle();
    EXPECT_EQ(window->sheet("QuickSweepSheet"), nullptr);
}

// Narrowing the window may cost items their titles but never their place. At 1600 all seven show
// text beside the icon; at the minimum width this is required only of the basket and the
// inspector.
TEST_F(WindowTest, EveryToolbarItemStaysInViewDownToTheMinimumWidth) {
    MainWindowToolbar* toolbar = window->toolbar();
    const std::vector<QAction*> items{toolbar->scanTargetAction(), toolbar->refreshAction(), toolbar->quickSweepAction(),
                                      toolbar->reportAction(), toolbar->saveSnapshotAction(), toolbar->basketAction(),
                                      toolbar->inspectorAction()};
    const auto check = [&](int width, bool allTitled) {
        SCOPED_TRACE(width);
        window->resize(width, 820);
        settle();
        // The name is the one Qt gives to its toolbar's overflow button. It may be missing or
        // hidden, but if it is visible some item has left the bar.
        QWidget* overflow = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_TRUE(overflow == nullptr || !overflow->isVisible()) << "nothing went into the overflow menu";
        const QRect bar = toolbar->rect();
        for (QAction* action : items) {
            auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible()) << action->objectName().toStdString();
            // Both rectangles are in the toolbar's own coordinates, so they can be compared
            // directly.
            EXPECT_TRUE(bar.contains(button->geometry())) << action->objectName().toStdString();
            // An item that has lost its title can then be told only by its icon and this tooltip.
            EXPECT_FALSE(button->toolTip().isEmpty());
            if (allTitled) {
                EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
            }
        }
        EXPECT_TRUE(toolbar->sectionPicker()->isVisible());
        // The trailing items that matter most keep their titles.
        for (QAction* action : {toolbar->basketAction(), toolbar->inspectorAction()}) {
            EXPECT_EQ(qobject_cast<QToolButton*>(toolbar->widgetForAction(action))->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        }
    };
    check(1600, true);
    check(ui::MainWorkspaceView::minimumWindowWidth, false);
    // A longer basket title still fits.
    TreeBuilder builder("/data");
    std::vector<NodeID> files;
    // 120 files lying directly in the root, so that none absorbs another and the title reaches
    // three digits.
    for (int i = 0; i < 120; ++i) files.push_back(builder.file(FileTreeArena::rootID, "f" + std::to_string(i), 1));
    auto tree = builder.finish();
    installTree(*model, scanner, tree);
    CleanupBasket staged = model->cleanupBasket();
    staged.addMany(files, *tree);
    model->setCleanupBasket(staged);
    settle();
    ASSERT_EQ(toolbar->basketAction()->text(), "Basket (120)");
    check(ui::MainWorkspaceView::minimumWindowWidth, false);
}

TEST_F(WindowTest, WindowNeverGetsSmallerThanItsMinimum) {
    // Asks for less than the minimum in both directions; the window must stop at 1080 by 680
    // instead of taking 700 by 400.
    window->resize(700, 400);
    settle();
    EXPECT_GE(window->width(), 1080);
    EXPECT_GE(window->height(), 680);
    EXPECT_EQ(window->minimumSize(), QSize(1080, 680));
}

TEST_F(WindowTest, ToolbarBackgroundIsTheStylesOwnAtEveryWidth) {
    // The toolbar paints its background from a one-point column the style
    // drew; the picture must be the one the style draws at full length.
    MainWindowToolbar* toolbar = window->toolbar();
    // A plain toolbar in an ordinary main window, drawn by the same style, supplies the picture to
    // compare with. It is fixed in place, so that no drag handle is drawn into it.
    QMainWindow reference;
    auto* plain = new QToolBar(&reference);
    plain->setMovable(false);
    reference.addToolBar(Qt::TopToolBarArea, plain);
    reference.setCentralWidget(new QWidget(&reference));
    for (const int width : {1600, 1234, ui::MainWorkspaceView::minimumWindowWidth}) {
        SCOPED_TRACE(width);
        window->resize(width, window->height());
        settle();
        // The window is resized and the bar's height fixed because a toolbar's size comes from its
        // window's layout; the images can match only if the sizes do.
        reference.resize(toolbar->width(), 400);
        plain->setFixedHeight(toolbar->height());
        reference.show();
        settle();
        ASSERT_EQ(plain->size(), toolbar->size());
        const auto background = [](QWidget* bar) {
            QImage picture(bar->size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so any spot the bar leaves unpainted would
            // otherwise differ at random.
            picture.fill(Qt::transparent);
            // This flag alone draws the background without the child widgets; the buttons on the
            // real toolbar would spoil the comparison.
            bar->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
            return picture;
        };
        const QImage ours = background(toolbar);
        EXPECT_TRUE(ours == background(plain));
        // Not blank: the style's gradient and edge lines are there.
        EXPECT_NE(ours.pixel(0, 0), ours.pixel(0, ours.height() - 1));
    }
}

TEST_F(WindowTest, TabReachesEveryToolbarControlAndShowsWhereTheFocusIs) {
    // Key focus needs an active window, so the test stops here if the window cannot be activated.
    ASSERT_TRUE(activateAndWait(window.get()));
    MainWindowToolbar* toolbar = window->toolbar();
    std::vector<QWidget*> wanted;
    for (QAction* action : {toolbar->scanTargetAction(), toolbar->quickSweepAction(), toolbar->basketAction(),
                            toolbar->inspectorAction()}) {
        wanted.push_back(toolbar->widgetForAction(action));
    }
    // Of the section picker's segments, as of any exclusive group, Tab reaches the checked one.
    wanted.push_back(toolbar->sectionButtons()->checkedButton());
    // A set, so a control passed more than once while Tab goes round counts once.
    std::set<QWidget*> reached;
    window->setFocus();
    // Ends as soon as every wanted control has been reached. The limit of 200 steps keeps a
    // control that Tab skips from turning into an endless loop; it is then named in the failure
    // below.
    for (int step = 0; step < 200 && reached.size() < wanted.size(); ++step) {
        if (std::find(wanted.begin(), wanted.end(), QApplication::focusWidget()) != wanted.end()) reached.insert(QApplication::focusWidget());
        // The key goes to whichever widget has the focus now, or to the window when none has.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
    }
    for (QWidget* control : wanted) {
        EXPECT_TRUE(reached.count(control)) << control->metaObject()->className() << " "
                                            << static_cast<QAbstractButton*>(control)->text().toStdString();
    }

    // The arrows move to the next section.
    toolbar->sectionButtons()->checkedButton()->setFocus(Qt::TabFocusReason);
    // In an exclusive group the arrow key moves the check along with the focus, so the section
    // itself changes, here from the first to the second.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    settle();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);

    // A focused button and segment look otherwise than unfocused ones.
    for (auto* control : {static_cast<QToolButton*>(toolbar->sectionButtons()->checkedButton()),
                          static_cast<QToolButton*>(toolbar->widgetForAction(toolbar->inspectorAction()))}) {
        // Takes the focus off the control, so that the first picture shows it unfocused; the two
        // pictures must then differ.
        window->setFocus();
        settle();
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_NE(control->grab().toImage(), plain) << control->metaObject()->className();
    }
}
