// The welcome dashboard's volume cards and quick actions, and the working
// area's split, inspector and explorer pane.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocumentFragment>

#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/ViewFactory.h"
#include "Shell/Window/WelcomeDashboard.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::AnalyzerWorkspace;
using orvanta::ui::VolumeCard;

namespace {

// Free space is derived as total minus used: 100 and 86 pass 14 to volume(), and the overfull 100
// and 150 pass -50. Volumes start as internal, and a test that needs a network share clears the
// flag itself.
VolumeInfo sized(const std::string& mount, std::int64_t total, std::int64_t used) {
    VolumeInfo info = volume(mount, mount, total - used);
    info.totalCapacity = total;
    info.usedBytes = used;
    info.isInternal = true;
    return info;
}

// Visibility is asked relative to the card, so the answer does not depend on the card itself being
// on screen. A missing label and a hidden one both give "<hidden>", which keeps them apart from a
// visible label with empty text.
QString labelText(const VolumeCard* card, const char* name) {
    const QLabel* label = card->findChild<QLabel*>(name);
    return label && label->isVisibleTo(card) ? label->text() : QString("<hidden>");
}

} // namespace

TEST_F(WindowTest, VolumeCardsShowCapacityUsageAndDetails) {
    // 86 percent here and 85 percent in the next volume sit on either side of the point where the
    // bar changes its tint: 85 still gets the accent, 86 the danger colour.
    VolumeInfo root = sized("/", 100, 86);
    root.isRootFileSystem = true;
    VolumeInfo exact = sized("/exact", 100, 85);
    VolumeInfo over = sized("/over", 100, 150);
    // Zero capacity leaves no ratio to compute. Used and free are then set to differing non-zero
    // values, to show that the labels print these fields as they are while the bar stays at 0.
    VolumeInfo empty = sized("/empty", 0, 0);
    empty.usedBytes = 5;
    empty.freeCapacity = 7;
    VolumeInfo details = sized("/details", 1000, 10);
    details.purgeableBytes = 1;
    details.snapshots.resize(2);
    VolumeInfo share = sized("/mnt/share", 1000, 10);
    share.isNetworkVolume = true;
    share.isInternal = false;
    share.fileSystemFormat = "nfs4";
    // The cards are expected in this order, and the indexes used below depend on it: 0 is the
    // root, 3 the empty volume, 4 the one with details and 5 the share.
    model->setVolumes({root, exact, over, empty, details, share});
    settle();

    const auto& cards = window->analyzer()->dashboard()->volumeGrid()->cards();
    // Fatal, because the loop uses the card index to read the six expected entries as well.
    ASSERT_EQ(cards.size(), 6u);
    struct Expected {
        int bar;
        const char* tint;
    };
    // Bar values are thousandths of the capacity: 86 of 100 gives 860 and 10 of 1000 gives 10. For
    // 150 of 100 the ratio would be 1500, and the bar stops at 1000.
    const Expected bars[] = {{860, "danger"}, {850, "accent"}, {1000, "danger"}, {0, "accent"}, {10, "accent"}, {10, "accent"}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(cards[i]->volume().mountURL);
        const auto* bar = cards[i]->findChild<QProgressBar*>("capacityBar");
        EXPECT_EQ(bar->value(), bars[i].bar);
        EXPECT_EQ(bar->property("barTint").toString(), bars[i].tint);
        // Only the root file system's card offers the home folder.
        EXPECT_EQ(cards[i]->findChild<QPushButton*>("scanHomeButton")->isVisibleTo(cards[i]), i == 0);
    }
    EXPECT_EQ(labelText(cards[3], "volumeUsed"), "Used: 5 B");
    EXPECT_EQ(labelText(cards[3], "volumeFree"), "Free: 7 B");
    // An empty string, not "<hidden>": with nothing to report the label stays visible in the card
    // and is merely blank.
    EXPECT_EQ(labelText(cards[0], "volumePurgeable"), "");
    EXPECT_EQ(labelText(cards[0], "volumeSnapshots"), "");
    EXPECT_EQ(labelText(cards[4], "volumePurgeable"), "Purgeable: 1 B");
    EXPECT_EQ(labelText(cards[4], "volumeSnapshots"), "2 APFS snapshots");

    EXPECT_EQ(cards[5]->findChild<QLabel*>("volumeSymbol")->property("symbolName").toString(), "network");
    EXPECT_EQ(cards[5]->findChild<QLabel*>("volumeSymbol")->property("symbolTint").toString(), "info");
    EXPECT_EQ(cards[1]->findChild<QLabel*>("volumeSymbol")->property("symbolName").toString(), "internaldrive.fill");
    EXPECT_EQ(labelText(cards[5], "networkBadge"), "Network");
    // The tooltip is converted from HTML to plain text first, so the check covers its wording and
    // not its markup.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(cards[5]->findChild<QLabel*>("networkBadge")->toolTip()).toPlainText(),
              "Network share (nfs4): conservative RPC concurrency and explicit remote-delete confirmation.");
    EXPECT_EQ(labelText(cards[0], "networkBadge"), "<hidden>");
    EXPECT_EQ(labelText(cards[5], "volumeLocation"), "/mnt/share \u2022 nfs4");

    // The click is followed through to the scanner, which must receive this card's own mount path
    // as the root. The call is waited for before it is read, as calls().back() needs at least one
    // entry.
    cards[1]->findChild<QPushButton*>("scanVolumeButton")->click();
    ASSERT_TRUE(scanner.waitForCalls(1));
    EXPECT_EQ(scanner.calls().back().rootPath, "/exact");
}

TEST_F(WindowTest, QuickActionsFormTwoRowsWhenOneDoesNotFit) {
    ui::QuickActionsRow* row = window->analyzer()->dashboard()->quickActions();
    QStringList titles;
    for (QPushButton* button : row->buttons()) titles << button->text();
    // The doubled ampersand is Qt's escape for a literal one in button text; a single one would
    // mark a keyboard shortcut. The user sees "Quick AI & Dev Sweep".
    EXPECT_EQ(titles, (QStringList{"Choose Any Folder...", "Quick AI && Dev Sweep", "Why is my disk full?",
                                   "Open Dual-Pane Explorer"}));
    EXPECT_EQ(row->rowCount(), 1);
    // No settle() follows, so the new row count has to hold as soon as resize() returns.
    row->resize(420, row->height());
    EXPECT_EQ(row->rowCount(), 2);
    // Equal y positions show that the first two buttons still share the upper row, so the break
    // comes after the second button at the earliest.
    EXPECT_EQ(row->buttons()[1]->y(), row->buttons()[0]->y());
    row->resize(1400, row->height());
    EXPECT_EQ(row->rowCount(), 1);
}

TEST_F(WindowTest, WorkingAreaFollowsSplitOrientationAndKeepsTheInspectorWithinBounds) {
    // An installed tree is what switches the analyzer from the dashboard to the working area,
    // whose widgets the rest of the test reads.
    installTree(*model, scanner, TreeBuilder("/data").finish());
    settle();
    AnalyzerWorkspace* workspace = window->analyzer();
    ASSERT_FALSE(workspace->showsDashboard());
    EXPECT_EQ(workspace->chartSplit()->orientation(), Qt::Horizontal);
    EXPECT_EQ(workspace->explorerPane()->minimumWidth(), 360);
    EXPECT_EQ(workspace->chart()->minimumWidth(), 420);

    model->setSplitVertically(true);
    settle();
    EXPECT_EQ(workspace->chartSplit()->orientation(), Qt::Vertical);
    EXPECT_EQ(workspace->explorerPane()->minimumHeight(), 200);
    EXPECT_EQ(workspace->chart()->minimumHeight(), 260);
    // The minimum width of the side-by-side layout must be taken back when the split turns. Left
    // at 360, it would go on limiting the pane in a direction the split no longer divides.
    EXPECT_EQ(workspace->explorerPane()->minimumWidth(), 0);

    // The inspector stays within 250 to 340 however wide the window.
    QPointer<QWidget> inspector = workspace->inspector();
    ASSERT_FALSE(inspector.isNull());
    for (int width : {1080, 1900}) {
        window->resize(width, 800);
        settle();
        EXPECT_GE(inspector->width(), 250) << width;
        EXPECT_LE(inspector->width(), 340) << width;
    }
    // Hidden and shown again, it is a new one (it opens on its first tab).
    window->toolbar()->inspectorAction()->trigger();
    settle();
    // The QPointer is null only once the widget has been destroyed, so this tells a deleted
    // inspector from one that is merely hidden.
    EXPECT_TRUE(inspector.isNull());
    window->toolbar()->inspectorAction()->trigger();
    settle();
    ASSERT_NE(workspace->inspector(), nullptr);
    EXPECT_EQ(workspace->inspector()->objectName(), "RightInspectorView");
}

TEST_F(WindowTest, ExplorerPaneKeepsItsFilterBarAndReplacesTheViewByMode) {
    installTree(*model, scanner, TreeBuilder("/data").finish());
    settle();
    ui::ExplorerPane* pane = window->analyzer()->explorerPane();
    // Kept as a pointer and compared after each mode change: the bar must be the very same widget,
    // not a new one of the same name. The view below it is identified by its object name instead.
    QWidget* filterBar = pane->filterBar();
    EXPECT_EQ(filterBar->objectName(), "ExplorerFilterBar");
    EXPECT_EQ(pane->explorerView()->objectName(), "VirtualizedOutlineView");
    for (const auto& [mode, name] : {std::pair{ExplorerViewMode::millerColumns, "MillerColumnsView"},
                                     std::pair{ExplorerViewMode::flatTable, "VirtualizedTableView"}}) {
        model->setExplorerViewMode(mode);
        settle();
        EXPECT_EQ(pane->explorerView()->objectName(), name);
        EXPECT_EQ(pane->filterBar(), filterBar);
    }
    QStringList chips;
    // Label and token are joined into one string, so a failure shows both, and the comparison also
    // fixes the order of the chips.
    for (const auto& chip : ui::quickFilterChips()) chips << chip.label + "=" + chip.token;
    EXPECT_EQ(chips, (QStringList{">100 MB=size:>100MB", "Cold >6m=age:>180d", "Growing \u0394=is:growing",
                                  "AI Caches=is:ai", "Dev Caches=is:dev", "Clones=is:clone", "Sparse=is:sparse",
                                  "Symlinks=is:symlink", "Duplicates=is:duplicate"}));
}

TEST(ViewFactory, RegisteredViewsReplaceTheirPlaceholders) {
    QWidget parent;
    // A name nobody has registered still yields a widget, marked as a placeholder, instead of
    // null. The parent on the stack owns the widgets made here and deletes them at the end of the
    // test.
    QWidget* before = ui::ViewFactory::make("SomeLaterView", {}, &parent);
    EXPECT_TRUE(ui::ViewFactory::isPlaceholder(before));
    ui::ViewFactory::registerView("SomeLaterView", [](const ui::ViewArguments& arguments, QWidget* p) {
        auto* view = new QLabel(p);
        view->setText(QString::number(arguments.chips.size()));
        return view;
    });
    QWidget* after = ui::ViewFactory::make("SomeLaterView", {nullptr, ui::quickFilterChips()}, &parent);
    EXPECT_FALSE(ui::ViewFactory::isPlaceholder(after));
    // The registered function sets no object name, so make() must have given the view the name it
    // was registered under.
    EXPECT_EQ(after->objectName(), "SomeLaterView");
    // The text is the number of chips the function received, which proves that the arguments reach
    // it. Adding or removing a quick filter chip changes this 9. The cast relies on the function
    // above having made a QLabel.
    EXPECT_EQ(static_cast<QLabel*>(after)->text(), "9");
}

// Dragging the window larger repaints into the image it already has: a new
// shared image at each step costs round trips to the display server and a
// fault on each of its pages. From a large window, and from the smallest one,
// whose image needs less than half the screen's, each size is checked once
// painted.
TEST_F(WindowTest, GrowingTheWindowRepaintsIntoTheSameBackingImage) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "only the X11 backing store shares its image";
    QBackingStore* store = window->backingStore();
    ASSERT_NE(store, nullptr);
    // constBits() gives the address of the pixels without detaching the image; bits() could copy
    // shared pixels and return another address. A paint device that is not an image gives null,
    // which the fatal check below catches.
    const auto imageBits = [&]() -> const uchar* {
        const QPaintDevice* device = store->paintDevice();
        return device && device->devType() == QInternal::Image ? static_cast<const QImage*>(device)->constBits() : nullptr;
    };
    // The backing store takes the new size when the window repaints, so waiting for its size means
    // waiting for the paint. The wait runs the event loop and gives false when it times out.
    const auto paintedAt = [&](QSize size) {
        window->resize(size);
        return QTest::qWaitFor([&] { return store->size() == size; });
    };
    // Each drag ends at the size it started from, so shrinking back must keep the image as well as
    // growing.
    const std::vector<std::vector<QSize>> drags = {
        {QSize(1280, 820), QSize(1340, 860), QSize(1420, 920), QSize(1500, 960), QSize(1280, 820)},
        {QSize(1080, 680), QSize(1160, 740), QSize(1280, 820), QSize(1480, 940), QSize(1080, 680)},
    };
    for (const std::vector<QSize>& drag : drags) {
        ASSERT_TRUE(paintedAt(drag.front()));
        // Taken anew for each drag, after its first size is painted: the image may change between
        // the two drags, but not within one.
        const uchar* first = imageBits();
        ASSERT_NE(first, nullptr);
        for (const QSize size : drag) {
            ASSERT_TRUE(paintedAt(size)) << size.width() << "x" << size.height();
            EXPECT_EQ(imageBits(), first) << size.width() << "x" << size.height();
        }
    }
}
