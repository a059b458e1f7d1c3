// The volume and navigation bar over a real workspace model: the zoom
// buttons and the breadcrumb (also across a new tree), the network badge,
// the chart settings, and the space accounting row with its stacked bar and
// legend, read back as a user sees and hears them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTest>

#include <functional>
#include <memory>
#include <tuple>

#include "ShellTestSupport.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/VolumePickerBar.h"
#include "Visualisation/VolumeSpaceAccounting.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using ui::BreadcrumbButton;
using ui::VolumePickerBar;
using ui::VolumeSpaceBar;

// Has to be wider than entryLabelMaxWidth in the entry's font. The breadcrumb test also checks how
// it begins and ends, so keep "A folder" and "entry" when changing it.
constexpr const char* longName = "A folder whose name is far too long to be shown whole in a breadcrumb entry";

/// /data/Projects/<long name>/Builds/out.bin, and /data/top.bin.
struct DeepTree {
    // The nodes are added in the same order whatever the root, so two of these trees have the same
    // shape. The test of a replaced tree needs that: an id taken from one must also name a node in
    // the other.
    explicit DeepTree(const std::string& root = "/data") {
        TreeBuilder builder(root);
        projects = builder.dir(0, "Projects");
        middle = builder.dir(projects, longName);
        builds = builder.dir(middle, "Builds");
        builder.file(builds, "out.bin", 100);
        builder.file(0, "top.bin", 50);
        arena = builder.finish();
    }
    NodeID projects = 0, middle = 0, builds = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
};

// Builds an account from plain figures, in the order unique, clones, ghost, other, free, then
// purgeable, snapshots and reserved. The parts need not add up to the total, which lets a case
// overfill the bar.
duvi::VolumeReconciliation reconciliation(std::int64_t total, std::int64_t unique, std::int64_t clones, std::int64_t ghost,
                                          std::int64_t other, std::int64_t free, std::int64_t purgeable = 0,
                                          std::int64_t snapshots = 0, std::int64_t reserved = 0) {
    duvi::VolumeReconciliation r(std::nullopt, 0, 0, 0, 0);
    r.totalCapacity = total;
    r.scannedUniquePhysicalBytes = unique;
    r.scannedSharedCloneBytes = clones;
    r.ghostUnlinkedBytes = ghost;
    r.otherAndSystemBytes = other;
    r.freeCapacity = free;
    r.reservedBytes = reserved;
    // Used space is derived, not passed in: 1000 with 250 free gives 750, and 1000 with 100 free
    // and 620 reserved gives 280. The legend tests expect these results.
    r.usedBytes = total - free - reserved;
    r.purgeableBytes = purgeable;
    r.snapshotCount = snapshots;
    return r;
}

// A legend entry is either a plain dot or a button. Another kind of widget gives "?", so a test
// comparing the list fails with a readable difference.
QString legendText(const QWidget* entry) {
    if (const auto* dot = qobject_cast<const ui::VolumeSpaceLegendDot*>(entry)) return dot->text();
    if (const auto* button = qobject_cast<const ui::VolumeSpaceLegendButton*>(entry)) return button->text();
    return QStringLiteral("?");
}

// Each test gets its own model and a visible bar on it. The model changes at once, but the bar
// follows later, so a test calls settle() between changing the model and reading the bar.
class VolumePickerBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No volume listing ever answers, so the reconciliation is the test's.
        volumes.closeGate();
        WorkspaceServices services = env.services(scanner.function());
        // Has to be replaced before the services are moved into the model.
        services.volumes = volumes.discovery();
        model = env.makeModel(std::move(services));
        bar = std::make_unique<VolumePickerBar>(*model);
        // The hooks only count their calls, so a test can tell that a click reached them without
        // opening anything.
        bar->hooks.revealUserTrash = [this] { ++trashReveals; };
        bar->hooks.runSystemDataInspection = [this] { ++inspections; };
        bar->resize(1100, 70);
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }
    void TearDown() override {
        // The bar was built on a reference to the model, so it goes first.
        bar.reset();
        model.reset();
    }
    /// Lets the bar apply the model's pending changes.
    static void settle() {
        // Delivers the events already posted, then lets the event loop run once for what is due,
        // such as the bar's zero timer.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void install(const std::shared_ptr<duvi::FileTreeArena>& tree) {
        installTree(*model, scanner, tree);
        // The bar takes the model's changes on a zero timer, which a change
        // made late in the installation starts again.
        ASSERT_TRUE(waitUntil([&] { return bar->placeholderLabel()->isHidden(); }));
        // The placeholder can vanish before the last change has arrived, so one more round lets
        // the bar take the rest.
        settle();
    }
    /// Installs the tree, then waits for the scan's leak detectors: they
    /// account for the volume anew when they end, so a test's own account
    /// goes in after them.
    void installAndAwaitAccount(const std::shared_ptr<duvi::FileTreeArena>& tree) {
        install(tree);
        // A task that has not been started is not running either, so the wait asks for both: that
        // it exists and that it has ended.
        ASSERT_TRUE(waitUntil([&] { return model->leakDetectTask().isPresent() && !model->leakDetectTask().isRunning(); }));
        settle();
    }
    const std::vector<BreadcrumbButton*>& entries() const { return bar->breadcrumbEntries(); }
    QStringList legend() const {
        QStringList texts;
        for (const QWidget* entry : bar->legendEntries()) texts << legendText(entry);
        return texts;
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    FakeVolumes volumes;
    // Declared before the bar, so that it also outlives it when the members are destroyed in
    // reverse order.
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<VolumePickerBar> bar;
    int trashReveals = 0;
    int inspections = 0;
};

// Counts semibold and heavier weights as bold, so the exact weight the bar uses is left open.
bool isBold(const QWidget* widget) { return widget->font().weight() >= QFont::DemiBold; }

// MARK: Navigation

TEST_F(VolumePickerBarTest, NavigationButtonsSayWhatTheyDoAndBindNoShortcut) {
    // One row for each button: the name read aloud, the tooltip and the symbol.
    struct Case {
        QToolButton* button;
        const char* name;
        const char* help;
        const char* symbol;
    };
    for (const Case& c : {Case{bar->backButton(), "Back", "Back (\u2318[)", "chevron.left"},
                          Case{bar->forwardButton(), "Forward", "Forward (\u2318])", "chevron.right"},
                          Case{bar->upButton(), "Zoom Out to Parent", "Zoom Out to Parent (\u2318\u2191)", "arrow.up"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.button->accessibleName(), QString::fromUtf8(c.name));
        EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.help));
        EXPECT_EQ(c.button->property("symbolName").toString(), QString::fromLatin1(c.symbol));
        // The tooltip names a key combination, but the button must not claim it; the check after
        // the loop does the same for shortcut objects anywhere inside the bar.
        EXPECT_TRUE(c.button->shortcut().isEmpty());
    }
    EXPECT_TRUE(bar->findChildren<QShortcut*>().isEmpty());
}

TEST_F(VolumePickerBarTest, BackForwardAndUpFollowTheModelAndMoveTheZoom) {
    DeepTree t;
    install(t.arena);
    // At the root of a new tree there is no history and no parent, so all three buttons rest.
    EXPECT_FALSE(bar->backButton()->isEnabled());
    EXPECT_FALSE(bar->forwardButton()->isEnabled());
    EXPECT_FALSE(bar->upButton()->isEnabled());

    model->zoomIn(t.projects);
    // Builds lies two levels below Projects, so this single zoom passes over the folder between
    // them. That makes Back and Up lead to different places further down.
    model->zoomIn(t.builds);
    settle();
    EXPECT_TRUE(bar->backButton()->isEnabled());
    EXPECT_FALSE(bar->forwardButton()->isEnabled());
    EXPECT_TRUE(bar->upButton()->isEnabled());

    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    // The click changes the model directly, so this needs no settle(); the state of the buttons
    // does.
    EXPECT_EQ(model->zoomedRootNodeID(), t.projects);
    settle();
    EXPECT_TRUE(bar->forwardButton()->isEnabled());
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    EXPECT_EQ(model->zoomedRootNodeID(), t.builds);
    settle();
    QTest::mouseClick(bar->upButton(), Qt::LeftButton);
    // Up goes to the parent in the tree, the long-named folder, although it was never visited.
    // Back went to Projects, the previous stop.
    EXPECT_EQ(model->zoomedRootNodeID(), t.middle);
    settle();
    // The root, Projects and the long-named folder make three entries.
    ASSERT_EQ(entries().size(), 3u);
    EXPECT_TRUE(entries().back()->isChecked());
}

TEST_F(VolumePickerBarTest, AButtonEnabledAfterItsSymbolWasRedrawnWhileDisabledIsDrawnInTheTextColour) {
    DeepTree t;
    install(t.arena);
    ASSERT_FALSE(bar->backButton()->isEnabled());
    // The window draws every symbol again, for example when the palette changes.
    ui::refreshSymbols(bar.get());
    model->zoomIn(t.projects);
    settle();
    // The button must have been enabled after the redraw, or the colour below would be that of a
    // resting button.
    ASSERT_TRUE(bar->backButton()->isEnabled());

    const QImage icon = bar->backButton()->icon().pixmap(QSize(13, 13), 1.0, QIcon::Normal, QIcon::Off).toImage();
    // Starts fully transparent, so the first pixel with some ink replaces it. The most opaque
    // pixel carries the pen's colour with the least blending from smoothed edges.
    QColor strongest(Qt::transparent);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            if (icon.pixelColor(x, y).alpha() > strongest.alpha()) strongest = icon.pixelColor(x, y);
        }
    }
    const QColor text = bar->palette().color(QPalette::Active, QPalette::WindowText);
    // rgb() leaves out the transparency, so a pixel that is not quite opaque still compares by its
    // colour alone.
    EXPECT_EQ(strongest.rgb(), text.rgb()) << strongest.name().toStdString() << " instead of " << text.name().toStdString();
}

TEST_F(VolumePickerBarTest, AtTheRootTheBreadcrumbIsTheWholeRootPath) {
    DeepTree t("/srv/media library/archive");
    install(t.arena);
    EXPECT_TRUE(bar->placeholderLabel()->isHidden());
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(bar->breadcrumbSeparators().empty());
    const BreadcrumbButton* root = entries().front();
    // The root entry shows the full path and not just its last part, here with a space in it.
    EXPECT_EQ(root->label(), ui::qText(t.arena->rootPath()));
    EXPECT_EQ(root->text(), root->label()); // not shortened
    EXPECT_TRUE(isBold(root));
    EXPECT_TRUE(root->isChecked());
    EXPECT_EQ(root->toolTip(), ui::plainToolTip(ui::qText(t.arena->rootPath())));
    EXPECT_EQ(root->accessibleName(), QStringLiteral("Navigate to ") + root->label());
    EXPECT_FALSE(bar->upButton()->isEnabled());
}

TEST_F(VolumePickerBarTest, ThreeLevelsDeepTheCurrentEntryIsLastBoldCheckedAndAtTheTrailingEdge) {
    DeepTree t;
    install(t.arena);
    // Narrow enough that the entries do not fit: the scroll position shows.
    bar->resize(760, 70);
    model->zoomIn(t.projects);
    model->zoomIn(t.middle);
    model->zoomIn(t.builds);
    settle();

    ASSERT_EQ(entries().size(), 4u);
    // Separators stand between entries, so there is one fewer than there are entries.
    EXPECT_EQ(bar->breadcrumbSeparators().size(), 3u);
    for (const QLabel* separator : bar->breadcrumbSeparators()) {
        EXPECT_EQ(separator->property("symbolName").toString(), QStringLiteral("chevron.right"));
    }
    const QStringList labels{QStringLiteral("/data"), QStringLiteral("Projects"), QString::fromUtf8(longName),
                             QStringLiteral("Builds")};
    // The tooltip gives the full path of each entry, so a name shortened on screen can still be
    // read there.
    const QStringList paths{QStringLiteral("/data"), QStringLiteral("/data/Projects"),
                            QStringLiteral("/data/Projects/") + QString::fromUtf8(longName),
                            QStringLiteral("/data/Projects/") + QString::fromUtf8(longName) + QStringLiteral("/Builds")};
    for (std::size_t i = 0; i < entries().size(); ++i) {
        SCOPED_TRACE(i);
        const BreadcrumbButton* entry = entries()[i];
        const bool last = i + 1 == entries().size();
        EXPECT_EQ(entry->label(), labels[static_cast<int>(i)]);
        EXPECT_EQ(entry->toolTip(), ui::plainToolTip(paths[static_cast<int>(i)]));
        EXPECT_EQ(entry->accessibleName(), QStringLiteral("Navigate to ") + labels[static_cast<int>(i)]);
        EXPECT_EQ(isBold(entry), last);
        EXPECT_EQ(entry->isChecked(), last);
    }
    // The long name is shortened in the middle to at most 180 px.
    const BreadcrumbButton* shortened = entries()[2];
    // text() is what is drawn and label() the full name, so they differ only when the name was
    // shortened.
    EXPECT_NE(shortened->text(), shortened->label());
    EXPECT_TRUE(shortened->text().startsWith(QStringLiteral("A folder")));
    EXPECT_TRUE(shortened->text().endsWith(QStringLiteral("entry")));
    // Measured in the entry's own font, as the same text has another width in another weight.
    EXPECT_LE(QFontMetrics(shortened->font()).horizontalAdvance(shortened->text()), VolumePickerBar::entryLabelMaxWidth);

    // The current entry ends at the viewport's trailing edge.
    const QScrollArea* area = bar->breadcrumbArea();
    // The content must be wider than the viewport; otherwise there is nothing to scroll and the
    // next check says nothing about the position.
    ASSERT_GT(area->widget()->width(), area->viewport()->width());
    const BreadcrumbButton* current = entries().back();
    // Maps the entry's right edge into the viewport. An entry 60 wide at 240 ends at 300, flush
    // with a viewport of 300; a larger value would mean that it is cut off.
    EXPECT_EQ(current->mapTo(area->viewport(), QPoint(current->width(), 0)).x(), area->viewport()->width());

    // Zooming out keeps the new current entry at the trailing edge; a narrower bar too.
    model->zoomOut();
    settle();
    ASSERT_EQ(entries().size(), 3u);
    // Both changes come before the check: a shorter path and less room. The scroll position must
    // be right after each of them.
    bar->resize(700, 70);
    settle();
    const BreadcrumbButton* parent = entries().back();
    EXPECT_EQ(parent->mapTo(area->viewport(), QPoint(parent->width(), 0)).x(), area->viewport()->width());
}

TEST_F(VolumePickerBarTest, ABreadcrumbBuiltWhileHiddenIsAnchoredWhenFirstShown) {
    DeepTree t;
    install(t.arena);
    model->zoomIn(t.builds);
    bar->hide();
    // A second bar on the same model, built when the zoom is already deep. Its breadcrumb exists
    // before the bar has been shown at its real width, so a scroll position set during
    // construction is not enough.
    VolumePickerBar late(*model);
    late.resize(700, 70);
    late.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&late));
    settle();
    const QScrollArea* area = late.breadcrumbArea();
    ASSERT_GT(area->widget()->width(), area->viewport()->width());
    const BreadcrumbButton* current = late.breadcrumbEntries().back();
    EXPECT_EQ(current->mapTo(area->viewport(), QPoint(current->width(), 0)).x(), area->viewport()->width());
}

TEST_F(VolumePickerBarTest, ClickingAnEntryZoomsToIt) {
    DeepTree t;
    install(t.arena);
    model->zoomIn(t.builds);
    settle();
    ASSERT_EQ(entries().size(), 4u);
    // Entry 0 is the root, so entry 1 is Projects.
    entries()[1]->click();
    EXPECT_EQ(model->zoomedRootNodeID(), t.projects);
    settle();
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_TRUE(entries().back()->isChecked());

    // The current entry stays checked when clicked again.
    entries().back()->click();
    settle();
    EXPECT_TRUE(entries().back()->isChecked());
    EXPECT_EQ(model->zoomedRootNodeID(), t.projects);
}

TEST_F(VolumePickerBarTest, AnEntryOfAReplacedTreeDoesNothing) {
    DeepTree first;
    install(first.arena);
    model->zoomIn(first.builds);
    settle();
    ASSERT_EQ(entries().size(), 4u);
    // A QPointer turns null when its object is deleted. That shows below both that the old entry
    // still exists when clicked and that the bar replaced it later.
    QPointer<BreadcrumbButton> stale = entries()[1];

    // A tree of the same shape arrives; the bar has not caught up yet, and
    // the entry's id names a node of the new tree too.
    DeepTree second("/other");
    // No settle() follows these three changes, so the bar still shows entries of the first tree
    // while the model holds the second.
    model->setArena(second.arena);
    model->setZoomedRootNodeID(duvi::FileTreeArena::rootID);
    model->setZoomHistoryBack({});
    ASSERT_TRUE(stale);
    stale->click();
    // A click that was let through would have zoomed to the node with the old id in the new tree.
    // The empty history below shows that no zoom was recorded either.
    EXPECT_EQ(model->zoomedRootNodeID(), duvi::FileTreeArena::rootID);
    EXPECT_TRUE(model->zoomHistoryBack().empty());

    settle();
    EXPECT_FALSE(stale); // rebuilt for the new tree
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries().front()->label(), QStringLiteral("/other"));
    // The new entry carries the identity of its tree; the id alone could not tell the two trees
    // apart.
    EXPECT_EQ(entries().front()->treeIdentity(), second.arena->identity());
}

TEST_F(VolumePickerBarTest, AZoomRootOutsideTheTreeShowsNoEntriesAndUpChangesNothing) {
    DeepTree t;
    install(t.arena);
    // Lies past the number of nodes, so it names none of them.
    const NodeID outside = static_cast<NodeID>(t.arena->nodeCount() + 7);
    model->setZoomedRootNodeID(outside);
    settle();
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(bar->breadcrumbSeparators().empty());
    // The zoom is not at the root, so Up is enabled, but an unknown node has no parent to go to.
    // The click must leave both the zoom and the history as they were.
    EXPECT_TRUE(bar->upButton()->isEnabled());
    QTest::mouseClick(bar->upButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->zoomedRootNodeID(), outside);
    EXPECT_TRUE(model->zoomHistoryBack().empty());
}

// MARK: Network badge

TEST_F(VolumePickerBarTest, NetworkBadge) {
    struct Case {
        bool scanIsNetwork;
        std::string type;
        std::optional<bool> volumeIsNetwork; // no active volume when absent
        QString title;                       // hidden when empty
    };
    // Either the scan or the active volume can call for the badge. Its title is the file system
    // type in capitals, or "Network" when the type is empty. A type alone is not enough: "nfs4"
    // with both flags off shows nothing.
    const Case cases[] = {
        {true, "smbfs", std::nullopt, QStringLiteral("SMBFS")},
        {true, "", std::nullopt, QStringLiteral("Network")},
        {false, "fuse.sshfs", true, QStringLiteral("FUSE.SSHFS")},
        {false, "", true, QStringLiteral("Network")},
        {false, "nfs4", false, QString()},
        {false, "", std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        // Tells the rows apart in a failure, for example "smbfs scan" or "fuse.sshfs volume".
        SCOPED_TRACE(c.type + (c.scanIsNetwork ? " scan" : "") + (c.volumeIsNetwork.value_or(false) ? " volume" : ""));
        model->setActiveScanIsNetworkVolume(c.scanIsNetwork);
        model->setActiveNetworkFileSystemType(c.type);
        if (c.volumeIsNetwork) {
            duvi::VolumeInfo active = volume("/mnt/share", "share", 1000);
            active.isNetworkVolume = *c.volumeIsNetwork;
            model->setActiveVolume(active);
        } else {
            // Clears the volume of the row before, which would otherwise still count.
            model->setActiveVolume(std::nullopt);
        }
        settle();
        QWidget* badge = bar->networkBadge();
        EXPECT_EQ(badge->isVisible(), !c.title.isEmpty());
        // A hidden badge has no title to check, so the row ends here.
        if (c.title.isEmpty()) continue;
        EXPECT_EQ(badge->findChild<QLabel*>(QStringLiteral("networkBadgeTitle"))->text(), c.title);
        EXPECT_EQ(badge->accessibleName(), QStringLiteral("Network volume mode (") + c.title + QStringLiteral(")"));
        EXPECT_TRUE(badge->toolTip().startsWith(QStringLiteral("Network volume scan mode: conservative RPC concurrency")));
    }
}

// MARK: Space accounting

TEST(VolumeSpaceBar, SegmentWidths) {
    struct Case {
        const char* name;
        duvi::VolumeReconciliation r;
        double width;
        // In the order unique, clones, ghost, other, free, reserved. Purgeable space has no
        // segment of its own.
        std::array<double, 6> expected;
    };
    // A segment gets its share of the capacity: 400 of 1000 at 200 px is 80. Free is what the
    // others leave over, not its own figure: the large volume has 0 bytes free, yet its free
    // segment takes the remaining 300 px or so. When the others pass the width, as with 130 of 100
    // px, free is 0 and they are not shrunk.
    const Case cases[] = {
        {"the accounting at 200 px", reconciliation(1000, 400, 100, 50, 200, 250), 200, {80, 20, 10, 40, 50, 0}},
        {"a width below 1 counts as 1", reconciliation(1000, 400, 100, 50, 200, 250), 0.25, {0.4, 0.1, 0.05, 0.2, 0.25, 0}},
        {"a negative width too", reconciliation(1000, 400, 100, 50, 200, 250), -30, {0.4, 0.1, 0.05, 0.2, 0.25, 0}},
        {"fixed segments fill the width", reconciliation(1000, 400, 100, 50, 450, 0), 200, {80, 20, 10, 90, 0, 0}},
        {"fixed segments pass the width", reconciliation(1000, 700, 200, 100, 300, 0), 100, {70, 20, 10, 30, 0, 0}},
        // Reserved blocks close the bar, after the free space: the used segments stay the used share.
        {"reserved blocks", reconciliation(1000, 100, 0, 0, 180, 100, 0, 0, 620), 200, {20, 0, 0, 36, 20, 124}},
        // 64-bit counts keep their proportions (an int would overflow, a float round).
        {"large volumes", reconciliation(8'000'000'000'000, 2'000'000'000'001, 0, 0, 0, 0), 400,
         {400 * (2'000'000'000'001.0 / 8'000'000'000'000.0), 0, 0, 0, 400 - 400 * (2'000'000'000'001.0 / 8'000'000'000'000.0),
          0}},
        {"no capacity", reconciliation(0, 400, 0, 0, 0, 0), 200, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widths = VolumeSpaceBar::segmentWidths(c.r, c.width);
        // Compares within a few units of the last binary digit, so rounding is forgiven but a lost
        // proportion is not.
        for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_DOUBLE_EQ(widths[i], c.expected[i]) << "segment " << i;
    }
}

TEST(VolumeSpaceBar, PaintsTheSegmentsInOrderAndSaysWhatItShows) {
    VolumeSpaceBar spaceBar;
    spaceBar.setReconciliation(reconciliation(1000, 400, 100, 50, 200, 250));
    spaceBar.resize(200, VolumeSpaceBar::barHeight);
    EXPECT_EQ(spaceBar.sizeHint(), QSize(260, 8));
    EXPECT_EQ(spaceBar.minimumSizeHint(), QSize(160, 8));
    EXPECT_EQ(spaceBar.accessibleName(), QStringLiteral("Volume space breakdown"));
    // The description leaves out clones and ghost space but names purgeable space even when it is
    // 0.
    EXPECT_EQ(spaceBar.accessibleDescription(), QStringLiteral("Used 750 B, Scanned 400 B, Free 250 B, Purgeable 0 B"));

    QImage image(200, VolumeSpaceBar::barHeight, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Drawing without the window background leaves the white fill wherever the bar itself paints
    // nothing. The corner checks at the end need that.
    spaceBar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    const auto over = [](QColor color, double opacity) {
        // Mixes one channel with the white below it: 100 at an opacity of 0.65 gives 65 + 89.25,
        // rounded to 154.
        const auto mix = [opacity](int c) { return qRound(c * opacity + 255 * (1 - opacity)); };
        return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
    };
    // Blue, purple and red are expected at full strength; orange and green let the white show
    // through, so their expected colours are mixed first.
    const QColor blue = ui::VolumeSpaceColors::blue(), purple = ui::VolumeSpaceColors::purple(),
                 red = ui::VolumeSpaceColors::red(), orange = over(ui::VolumeSpaceColors::orange(), 0.65),
                 green = over(ui::VolumeSpaceColors::green(), 0.28);
    // Each segment's first and last column, in the bar's middle row.
    const struct {
        // The segments are 80, 20, 10, 40 and 50 wide, so they start at 0, 80, 100, 110 and 150.
        // The outer probes sit at 6 and 193 instead of 0 and 199, away from the rounded ends.
        int x;
        QColor color;
    } columns[] = {{6, blue},    {79, blue},    {80, purple}, {99, purple}, {100, red},
                   {109, red},   {110, orange}, {149, orange}, {150, green}, {193, green}};
    for (const auto& column : columns) {
        const QColor seen = image.pixelColor(column.x, 4);
        // The differences of the three channels are added up, so 6 is the allowance for the whole
        // colour.
        EXPECT_LE(std::abs(seen.red() - column.color.red()) + std::abs(seen.green() - column.color.green()) +
                      std::abs(seen.blue() - column.color.blue()),
                  6)
            << "x " << column.x << ": " << seen.name().toStdString() << " instead of " << column.color.name().toStdString();
    }
    // Clipped to a capsule: the corners show what is under the bar.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(199, 7), QColor(Qt::white));
}

TEST_F(VolumePickerBarTest, AccountingRowAndLegend) {
    // Nothing scanned yet: no account, whatever the model holds for the volume.
    model->setReconciliation(reconciliation(1000, 400, 100, 50, 200, 250));
    settle();
    EXPECT_TRUE(bar->accountingRow()->isHidden());

    installAndAwaitAccount(DeepTree().arena);
    model->setReconciliation(reconciliation(1000, 400, 100, 50, 200, 250));
    settle();
    ASSERT_TRUE(bar->accountingRow()->isVisible());
    // Used is 1000 - 250 = 750. The 200 bytes of other and system data count towards it but have
    // no entry of their own.
    EXPECT_EQ(legend(), (QStringList{"Used 750 B", "Scanned 400 B", "Clones 100 B", "Ghost 50 B", "Free 250 B"}));
    EXPECT_EQ(bar->spaceBar()->accessibleDescription(), QStringLiteral("Used 750 B, Scanned 400 B, Free 250 B, Purgeable 0 B"));
    EXPECT_GE(bar->spaceBar()->width(), VolumeSpaceBar::minimumWidth);
    EXPECT_EQ(bar->spaceBar()->height(), VolumeSpaceBar::barHeight);
    EXPECT_EQ(bar->legendEntries()[1]->toolTip(),
              QStringLiteral("Unique on-disk physical blocks discovered under the current scan."));
    // The legend is shown whole, one line high, without scroll bars.
    const QWidget* legendArea = bar->findChild<QScrollArea*>(QStringLiteral("volumeSpaceLegend"));
    ASSERT_TRUE(legendArea);
    EXPECT_EQ(legendArea->height(), 16);
    // The area must be at least as wide as its content, or entries would be cut off, as it has no
    // scroll bars to reach them.
    EXPECT_GE(legendArea->width(), static_cast<const QScrollArea*>(legendArea)->widget()->width());

    // Every optional entry, in the legend's order. The model's own measurement
    // of the (empty) Trash lands first, so it cannot overwrite the figures.
    ASSERT_TRUE(waitUntil([&] { return model->trashMeasurementsInFlight() == 0; }));
    model->setReconciliation(reconciliation(1000, 400, 100, 50, 200, 250, 30, 2));
    // The figure is shown in decimal units: 1,200,000,000 bytes read as 1.2 GB.
    model->setUserTrashBytes(1'200'000'000);
    model->setUserTrashItemCount(3);
    settle();
    EXPECT_EQ(legend(), (QStringList{"Used 750 B", "Scanned 400 B", "Clones 100 B", "Purgeable 30 B", "Ghost 50 B",
                                     "Trash 1.2 GB", "Free 250 B", "2 APFS snaps"}));
    EXPECT_EQ(bar->spaceBar()->accessibleDescription(), QStringLiteral("Used 750 B, Scanned 400 B, Free 250 B, Purgeable 30 B"));
    // With all eight entries present, the Trash is the sixth. The cast also proves that it can be
    // clicked.
    auto* trash = qobject_cast<ui::VolumeSpaceLegendButton*>(bar->legendEntries()[5]);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->toolTip(),
              QStringLiteral("Finder Trash (~/.Trash) holds 3 items still consuming disk blocks. Click to reveal."));
    EXPECT_EQ(trash->accessibleName(), QStringLiteral("Reveal Finder Trash: 1.2 GB, 3 items"));
    QTest::mouseClick(trash, Qt::LeftButton);
    EXPECT_EQ(trashReveals, 1);
    // The figure is what emptying frees; what links outside hold back is named beside it.
    model->setUserTrashLinkedOutsideBytes(12'000'000);
    settle();
    // Looked up again, because a change of the model may replace the legend's widgets.
    trash = qobject_cast<ui::VolumeSpaceLegendButton*>(bar->legendEntries()[5]);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->text(), QStringLiteral("Trash 1.2 GB"));
    EXPECT_EQ(trash->toolTip(),
              QStringLiteral("Finder Trash (~/.Trash) holds 3 items still consuming disk blocks. Click to reveal. 12 MB "
                             "held by links outside the Trash not counted: emptying the Trash does not free them."));
    model->setUserTrashLinkedOutsideBytes(0);
    EXPECT_EQ(bar->legendEntries()[7]->accessibleName(), QStringLiteral("2 APFS local snapshots"));

    // Zero counts hide exactly their entries; scanned and free stay.
    model->setReconciliation(reconciliation(1000, 0, 0, 0, 0, 0));
    // The item count is still 3, so this shows that the bytes alone decide whether the Trash is
    // listed.
    model->setUserTrashBytes(0);
    settle();
    // With nothing free, all 1000 bytes are used, which reads as 1 KB.
    EXPECT_EQ(legend(), (QStringList{"Used 1 KB", "Scanned 0 B", "Free 0 B"}));

    // Reserved blocks are a figure of their own, after the free space.
    model->setReconciliation(reconciliation(1000, 100, 0, 0, 180, 100, 0, 0, 620));
    settle();
    // Used is 1000 - 100 free - 620 reserved = 280, so reserved blocks do not count as used.
    EXPECT_EQ(legend(), (QStringList{"Used 280 B", "Scanned 100 B", "Free 100 B", "Reserved 620 B"}));
    EXPECT_EQ(bar->spaceBar()->accessibleDescription(),
              QStringLiteral("Used 280 B, Scanned 100 B, Free 100 B, Purgeable 0 B, Reserved 620 B"));

    model->setReconciliation(reconciliation(0, 400, 100, 50, 200, 250));
    // Without a capacity there are no shares to show, so the row hides although the other figures
    // are set.
    settle();
    EXPECT_TRUE(bar->accountingRow()->isHidden());
    model->setReconciliation(std::nullopt);
    settle();
    EXPECT_TRUE(bar->accountingRow()->isHidden());
}

// MARK: Controls

TEST_F(VolumePickerBarTest, ChartSettingsWriteTheModelAndFollowIt) {
    QComboBox* picker = bar->sizePicker();
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    EXPECT_EQ(items, (QStringList{"Reclaimable", "Physical", "Logical"}));
    EXPECT_EQ(picker->width(), VolumePickerBar::sizePickerWidth);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Size accounting metric"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Physical"));
    // Index 0 is Reclaimable. The picker writes to the model at once; the other direction, tested
    // next, goes through settle().
    picker->setCurrentIndex(0);
    EXPECT_EQ(model->sizeMetric(), duvi::SizeMetric::reclaimable);
    model->setSizeMetric(duvi::SizeMetric::logical);
    settle();
    EXPECT_EQ(picker->currentText(), QStringLiteral("Logical"));

    // "Free" and "Other" rest, saying why, until the tree is a whole volume's.
    install(DeepTree("/data").arena);
    // The volume's path equals the root of the tree, which is what makes the two toggles
    // available.
    model->setActiveVolume(volume("/data", "Data", 1000));
    settle();
    for (QCheckBox* box : {bar->freeToggle(), bar->otherToggle()}) {
        EXPECT_TRUE(box->isEnabled());
        EXPECT_TRUE(box->toolTip().endsWith(QStringLiteral("(when scanning a volume root)")));
    }
    // The tree at /data is now only a part of the volume at /, so free and other space would not
    // describe it.
    model->setActiveVolume(volume("/", "Root", 1000));
    settle();
    for (QCheckBox* box : {bar->freeToggle(), bar->otherToggle()}) {
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(box->toolTip(), QString::fromLatin1(VolumePickerBar::volumeTilesUnavailableHelp));
    }
    // Back to the matching volume, since the clicks below need enabled boxes.
    model->setActiveVolume(volume("/data", "Data", 1000));
    settle();

    // Each toggle is paired with a getter of the model, so one loop can check that every box
    // writes its own setting.
    const auto packages = [this] { return model->showPackageContents(); };
    const auto free = [this] { return model->showFreeSpace(); };
    const auto other = [this] { return model->showOtherSpace(); };
    const std::vector<std::tuple<QCheckBox*, QString, std::function<bool()>>> toggles{
        {bar->packagesToggle(), QStringLiteral("Packages"), packages},
        {bar->freeToggle(), QStringLiteral("Free"), free},
        {bar->otherToggle(), QStringLiteral("Other"), other},
    };
    for (const auto& [box, title, value] : toggles) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(box->text(), title);
        EXPECT_FALSE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(value());
        // The second click turns the setting off again, so the next check starts with all three
        // off.
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_FALSE(value());
    }
    model->setShowFreeSpace(true);
    settle();
    EXPECT_TRUE(bar->freeToggle()->isChecked());
    // Only the free setting was changed, so a box tied to the wrong one would show here.
    EXPECT_FALSE(bar->packagesToggle()->isChecked());

    QToolButton* split = bar->splitButton();
    // The name says what the next click will do, not how the view is split now, so it changes with
    // each click.
    EXPECT_EQ(split->accessibleName(), QStringLiteral("Switch to Vertical Split"));
    EXPECT_EQ(split->property("symbolName").toString(), QStringLiteral("rectangle.split.2x1"));
    EXPECT_EQ(split->toolTip(), QStringLiteral("Toggle Horizontal / Vertical Split"));
    QTest::mouseClick(split, Qt::LeftButton);
    EXPECT_TRUE(model->splitVertically());
    settle();
    EXPECT_EQ(split->accessibleName(), QStringLiteral("Switch to Horizontal Split"));
    EXPECT_EQ(split->property("symbolName").toString(), QStringLiteral("rectangle.split.1x2"));
    QTest::mouseClick(split, Qt::LeftButton);
    EXPECT_FALSE(model->splitVertically());
}

TEST_F(VolumePickerBarTest, WhyIsMyDiskFullOpensTheInspectionAndInfoExplainsTheAccounting) {
    installAndAwaitAccount(DeepTree().arena);
    model->setReconciliation(reconciliation(1000, 400, 100, 50, 200, 250));
    settle();
    QPushButton* why = bar->whyDiskFullButton();
    ASSERT_TRUE(why->isVisible());
    EXPECT_EQ(why->text(), QStringLiteral("Why is my disk full?"));
    EXPECT_EQ(why->accessibleName(), QStringLiteral("Why is my disk full?"));
    QTest::mouseClick(why, Qt::LeftButton);
    // One click has three effects: it opens the section, chooses the tab in it and starts the
    // inspection through the hook.
    EXPECT_EQ(rawValue(model->activeSection()), "Leaks & Hygiene");
    EXPECT_EQ(rawValue(model->selectedLeakTab()), "Why Dova Is Full");
    EXPECT_EQ(inspections, 1);

    ui::InfoPopoverButton* info = bar->infoButton();
    QTest::mouseClick(info, Qt::LeftButton);
    ASSERT_TRUE(info->isPresented());
    QFrame* popover = info->popover();
    EXPECT_EQ(popover->findChild<QLabel*>(QStringLiteral("infoTitle"))->text(), QStringLiteral("Volume Space Accounting"));
    // Only the beginning is compared, so the rest of the explanation can be reworded without
    // touching this test.
    EXPECT_TRUE(popover->findChild<QLabel*>(QStringLiteral("infoExplanation"))
                    ->text()
                    .startsWith(QStringLiteral("Shows how macOS APFS accounts for your drive: Scanned unique blocks")));
    const QWidget* hint = popover->findChild<QWidget*>(QStringLiteral("infoHint"));
    ASSERT_TRUE(hint);
    // The hint may hold several labels, so all of them are searched for the exact sentence, and a
    // match found earlier is kept.
    bool hintShown = false;
    for (const QLabel* label : hint->findChildren<QLabel*>()) {
        hintShown |= label->text() == QStringLiteral("Open Cleanup Basket or Leaks -> AI & Hygiene to safely reclaim Caches "
                                                     "and Old Installers without breaking apps.");
    }
    EXPECT_TRUE(hintShown);
    // Closed here, before TearDown destroys the bar that the popover's button belongs to.
    popover->close();
}

} // namespace
} // namespace orvanta::test
