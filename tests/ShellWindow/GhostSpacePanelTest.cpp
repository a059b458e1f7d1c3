// The "Ghost & APFS" panel over a model whose volumes, reconciliation and
// open-file lists the test sets: a deleted file a child process holds open
// on a disk, the copy of a process id, the filter to the active volume, the
// snapshot box and its thinning.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocumentFragment>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CleanupTestSupport.h"
#include "Diagnostics/Window/GhostSpacePanel.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::GhostSpacePanel;
namespace fs = std::filesystem;

namespace {

// The device number decides which volume a file is listed under, by comparison with the volume's
// deviceID. An empty path is allowed; the row then shows the inode.
UnlinkedOpenFile held(std::int32_t pid, const std::string& name, std::uint32_t dev, std::uint64_t inode, std::int64_t bytes,
                      const std::string& path) {
    return UnlinkedOpenFile{pid, name, dev, inode, bytes, path};
}

// Each volume has a capacity of 400 GB, and only the one mounted at "/" gets the last flag of
// volume(). The format set here turns up in the title of the reconciliation box, as in "Disk
// (ext4)".
VolumeInfo disk(const std::string& mount, const std::string& name, std::uint32_t device) {
    VolumeInfo info = volume(mount, name, 400'000'000'000, mount == "/");
    info.deviceID = device;
    info.fileSystemFormat = "ext4";
    return info;
}

// The model is built from stubbed services, so a test decides what the panel sees, either through
// start() or by setting the model's lists afterwards. Tests call start() before they touch model
// or panel, which are null until then.
class GhostSpacePanelTest : public ::testing::Test {
protected:
    // The panel is constructed with a reference to the model, so it has to go first.
    void TearDown() override {
        panel.reset();
        model.reset();
    }
    /// A model whose only volume is `volumes` (the first is active) and
    /// whose open-file detection is the real one only when asked.
    void start(std::vector<VolumeInfo> volumes, bool realDetection = false, const std::string& toolPath = {}) {
        WorkspaceServices services = env.services();
        // The list is captured by value because the service keeps the callable after start() has
        // returned.
        services.volumes.discoverVolumes = [volumes](bool) { return volumes; };
        // Without this stub the real detection would add whatever files the machine's processes
        // happen to hold open, and the exact lists the tests expect would not hold.
        if (!realDetection) services.diagnostics.scanUnlinkedOpenFiles = [](std::size_t) { return std::vector<UnlinkedOpenFile>{}; };
        services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
        if (!toolPath.empty()) services.snapshotToolPath = toolPath;
        model = env.makeModel(std::move(services));
        // An empty volume list never yields an active volume, so the second half of the condition
        // keeps such a start from waiting in vain.
        ASSERT_TRUE(waitUntil([&] { return model->activeVolume().has_value() || volumes.empty(); }));
        panel = std::make_unique<GhostSpacePanel>(*model);
        panel->resize(900, 800);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    // Model changes can reach the panel through posted events, some of which post more; three
    // rounds are run before the widgets are looked at.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    /// The process lines of the listed files, in order.
    QStringList listed() const {
        QStringList lines;
        for (QLabel* label : panel->ghostBox()->findChildren<QLabel*>(QStringLiteral("process"))) lines << label->text();
        return lines;
    }
    // Rows are found by an object name built from the file's id. The result is null while the file
    // is not listed, and the wait for the held file relies on that.
    QWidget* row(const UnlinkedOpenFile& file) const {
        return panel->ghostBox()->findChild<QWidget*>(QStringLiteral("ghost_") + QString::fromStdString(file.id()));
    }

    // Members are destroyed in reverse order, so the environment outlives the model and the panel
    // even without TearDown().
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<GhostSpacePanel> panel;
};

// A child process writes 64 MiB to a file on a disk, deletes it and keeps it
// open: the real detection lists it on the volume of that disk, and the
// reconciliation counts it as ghost space.
TEST_F(GhostSpacePanelTest, AFileDeletedWhileHeldOpenIsListedUnderTheVolumesReconciliation) {
    // The file has to lie on a real disk file system to be matched with a volume, so the test is
    // skipped where no such folder is found.
    const std::string folder = diskFolderFor(env.home.home());
    if (folder.empty()) GTEST_SKIP() << "no disk file system to write on";
    // The volume gets the device number of the folder the file is written to; with another number
    // the filter to the active volume would hide the row.
    const std::uint32_t device = encodedDevice(folder);
    const std::string path = folder + "/ghost-" + std::to_string(::getpid());
    RunningChild holder(holdDeletedFileCommand(path));
    // Linux adds " (deleted)" to the link target of an open descriptor whose file was unlinked, so
    // this text shows that the file is both held and gone before detection runs.
    ASSERT_TRUE(holder.waitUntilHolding(path + " (deleted)"));

    start({disk("/", "Disk", device)}, true);
    model->runLeakDetectors();
    const auto heldFile = [&]() -> std::optional<UnlinkedOpenFile> {
        // Real detection may list files of other processes too, so the child's process id picks
        // out the right one.
        for (const UnlinkedOpenFile& file : model->unlinkedOpenFiles()) {
            if (file.pid == holder.pid()) return file;
        }
        return std::nullopt;
    };
    // The order of the conditions matters: row(*heldFile()) dereferences an optional and is
    // evaluated only after heldFile() was found to hold a value.
    ASSERT_TRUE(waitUntil([&] { return heldFile() && model->reconciliation() && row(*heldFile()) != nullptr; }));

    QWidget* box = panel->reconciliationBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("boxTitle"))->text(),
              "APFS Volume Space Reconciliation \u2014 Disk (ext4)");
    // Listed in the order in which they appear on screen. The comparison below is between whole
    // lists, so a missing, doubled or moved row fails it.
    const QStringList labels{"Total Capacity",
                             "Used Space",
                             "Scanned Unique Physical",
                             "Scanned APFS Shared Clones",
                             "APFS Purgeable Space (Auto-Evictable)",
                             "Ghost Space (Unlinked Open File Descriptors)",
                             "System / Snapshots / Unscanned Protected",
                             "Free Space (Immediate)"};
    QStringList rowLabels;
    for (const QString& text : visibleLabelTexts(box)) {
        if (labels.contains(text)) rowLabels << text;
    }
    EXPECT_EQ(rowLabels, labels);
    const VolumeReconciliation& figures = *model->reconciliation();
    QStringList shownFigures;
    for (QLabel* figure : box->findChildren<QLabel*>(QStringLiteral("figure"))) shownFigures << figure->text();
    // The figures are compared with the model's own values in row order, which ties each number to
    // its label without fixing sizes that depend on the machine.
    EXPECT_EQ(shownFigures, (QStringList{ui::byteText(figures.totalCapacity), ui::byteText(figures.usedBytes),
                                         ui::byteText(figures.scannedUniquePhysicalBytes),
                                         ui::byteText(figures.scannedSharedCloneBytes), ui::byteText(figures.purgeableBytes),
                                         ui::byteText(figures.ghostUnlinkedBytes), ui::byteText(figures.otherAndSystemBytes),
                                         ui::byteText(figures.freeCapacity)}));
    // At least, not equal: other processes on the same disk may hold deleted files that count as
    // well.
    EXPECT_GE(figures.ghostUnlinkedBytes, heldFile()->wastedBytes);

    QWidget* line = row(*heldFile());
    EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("process"))->text(),
              "sleep (PID " + QString::number(holder.pid()) + ")");
    // The row shows the plain path, without the " (deleted)" suffix waited for above.
    EXPECT_EQ(line->findChild<ui::ElidedLabel*>(QStringLiteral("openPath"))->text(), QString::fromStdString(path));
    QLabel* wasted = line->findChild<QLabel*>(QStringLiteral("wasted"));
    // 64 MiB is 67,108,864 bytes, which is 67.1 MB in decimal units. Only the start is compared,
    // so text may follow the size.
    EXPECT_TRUE(wasted->text().startsWith("67.1 MB")) << wasted->text().toStdString();
    EXPECT_EQ(wasted->palette().color(QPalette::WindowText), ui::DuviAdaptiveColor::danger().resolved(panel->palette()));
    photographScreen("ghost-space-panel");
}

TEST_F(GhostSpacePanelTest, CopyPidLeavesOnlyTheDigitsAndChangesNothingElse) {
    // The clipboard is shared beyond this test, so the lock is taken first and, as a local, is
    // released when the test ends.
    duvi::test::ClipboardLock clipboard;
    start({disk("/", "Disk", 2049)});
    model->setUnlinkedOpenFiles({held(4242, "postgres", 2049, 17, 5'000'000, "/var/lib/pg/old.wal")});
    settle();
    // A known earlier text shows that the click replaced the content; if the click did nothing,
    // "earlier" would still be there.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    auto* copy = buttonTitled<QPushButton>(panel->ghostBox(), "Copy PID");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->accessibleName(), "Copy PID 4242 for postgres");
    // The tooltip may be rich text, so it is turned into plain text before the wording is
    // compared.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(copy->toolTip()).toPlainText(), "Copy process ID 4242 to clipboard");
    // Copies taken before the click, to compare with the model afterwards.
    const auto files = model->unlinkedOpenFiles();
    const auto volume = model->activeVolume();
    copy->click();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "4242");
    // Plain text has to be the only format, so that pasting cannot bring markup along with the
    // digits.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    EXPECT_FALSE(model->alertBannerMessage().has_value());
    EXPECT_EQ(model->unlinkedOpenFiles(), files);
    EXPECT_EQ(model->activeVolume(), volume);
}

// The list on screen for each active volume and toggle state.
TEST_F(GhostSpacePanelTest, TheListFollowsTheActiveVolumeUnlessAllVolumesAreShown) {
    start({disk("/", "Disk", 2049)});
    // The three files cover the filter: one on the active device 2049, one on device 2065, and one
    // on 2049 with no path.
    const UnlinkedOpenFile here = held(10, "vim", 2049, 1, 4096, "/home/u/.swp");
    const UnlinkedOpenFile other = held(11, "java", 2065, 2, 8192, "/mnt/data/heap.bin");
    const UnlinkedOpenFile anonymous = held(12, "db", 2049, 77, 512, "");
    model->setUnlinkedOpenFiles({here, other, anonymous});
    // 4608 is 4096 + 512, the bytes of the two files on device 2049; the 8192 bytes of the file on
    // 2065 are left out.
    model->setReconciliation(VolumeReconciliation(model->activeVolume(), 0, 0, 0, 4608));
    const QString herePid = "vim (PID 10)", otherPid = "java (PID 11)", anonymousPid = "db (PID 12)";
    struct Case {
        const char* name;
        std::optional<VolumeInfo> volume;
        bool allVolumes;
        QStringList expected;
        bool reconciliation;
    };
    // A device id of 0 and the lack of a volume both turn the filter off, so all three files are
    // listed. Without a volume the reconciliation box goes too, while a volume with no files of
    // its own keeps the box and shows the empty text.
    const Case cases[] = {
        {"active volume, toggle off", disk("/", "Disk", 2049), false, {herePid, anonymousPid}, true},
        {"active volume, toggle on", disk("/", "Disk", 2049), true, {herePid, otherPid, anonymousPid}, true},
        {"device id 0", disk("/", "Disk", 0), false, {herePid, otherPid, anonymousPid}, true},
        {"no active volume", std::nullopt, false, {herePid, otherPid, anonymousPid}, false},
        {"a volume holding none", disk("/mnt/x", "X", 4000), false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setActiveVolume(c.volume);
        settle();
        panel->allVolumesToggle()->setChecked(c.allVolumes);
        // Read straight after the toggle with no events run in between, so the list has to follow
        // the toggle at once.
        EXPECT_EQ(listed(), c.expected);
        EXPECT_EQ(panel->reconciliationBox() != nullptr, c.reconciliation);
        const bool empty = visibleLabelTexts(panel->ghostBox()).contains("No unlinked open regular files detected on this volume.");
        EXPECT_EQ(empty, c.expected.isEmpty());
    }
    // A row from another device looks like any other.
    model->setActiveVolume(disk("/", "Disk", 2049));
    panel->allVolumesToggle()->setChecked(true);
    settle();
    // Reduces a row to its two text colours and whether it has a copy button, so two rows can be
    // compared as string lists.
    const auto describe = [&](const UnlinkedOpenFile& file) {
        QWidget* line = row(file);
        return QStringList{line->findChild<QLabel*>(QStringLiteral("process"))->palette().color(QPalette::WindowText).name(),
                           line->findChild<QLabel*>(QStringLiteral("wasted"))->palette().color(QPalette::WindowText).name(),
                           buttonTitled<QPushButton>(line, "Copy PID") ? "copy" : "none"};
    };
    EXPECT_EQ(describe(other), describe(here));
    EXPECT_EQ(row(anonymous)->findChild<ui::ElidedLabel*>(QStringLiteral("openPath"))->text(), "Inode 77");
}

TEST_F(GhostSpacePanelTest, ShowingTheTabAgainStartsWithTheFilterOn) {
    // The standard views have to be registered before the window below asks for the content of a
    // section.
    ui::registerStandardViews();
    start({disk("/", "Disk", 2049)});
    // A second window on the same model, next to the fixture's own panel. As a local it is
    // destroyed at the end of the test body, before TearDown() resets the model.
    ui::MainWorkspaceView window(*model);
    window.resize(1280, 820);
    window.show();
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::ghostAndAPFS);
    settle();
    auto* dashboard = qobject_cast<ui::LeakDashboardView*>(window.sectionContent());
    ASSERT_NE(dashboard, nullptr);
    auto* shown = qobject_cast<GhostSpacePanel*>(dashboard->panel());
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->allVolumesToggle()->isChecked());
    // The toggle is moved away from its default, so that a panel which kept its state over the tab
    // change would be noticed.
    shown->allVolumesToggle()->setChecked(true);
    model->setSelectedLeakTab(LeakTab::systemData);
    settle();
    model->setSelectedLeakTab(LeakTab::ghostAndAPFS);
    settle();
    // The panel is fetched again because the one from before the tab change may no longer exist.
    shown = qobject_cast<GhostSpacePanel*>(dashboard->panel());
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->allVolumesToggle()->isChecked());
}

TEST_F(GhostSpacePanelTest, SnapshotsOfTheActiveVolumeAreListedAndThinnedThere) {
    // A stub tool that records its arguments.
    const std::string tool = env.home.root().path() + "/tmutil";
    const std::string arguments = env.home.root().path() + "/arguments";
    // printf repeats its format for each argument, so the file gets one argument per line, and the
    // quoted "$@" keeps an argument with spaces whole.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments << "'\nexit 0\n";
    // A newly written file has no execute permission, and the tool has to be started as a program.
    fs::permissions(tool, fs::perms::owner_all);
    const std::string mount = env.home.root().path();
    VolumeInfo snapshotted = disk(mount, "Data", 2049);
    snapshotted.snapshots = {APFSSnapshot("com.apple.TimeMachine.2026-12-01-101010.local", mount),
                             APFSSnapshot("com.apple.os.update-1", mount)};
    // The root volume comes first and so becomes the active one. The snapshots belong to the
    // second, which lets the empty box be checked before the full one.
    start({disk("/", "Root", 2050), snapshotted}, false, tool);

    // This system's volumes list no snapshots.
    const auto title = [&] { return panel->snapshotBox()->findChild<QLabel*>(QStringLiteral("boxTitle"))->text(); };
    EXPECT_EQ(title(), "APFS Local Snapshots (0)");
    EXPECT_TRUE(visibleLabelTexts(panel->snapshotBox()).contains("No local APFS snapshots reported on this volume."));
    // With nothing to thin the button is absent, not just disabled.
    EXPECT_EQ(buttonTitled<QPushButton>(panel->snapshotBox(), "Thin Local Snapshots (10 GB)"), nullptr);

    model->setActiveVolume(snapshotted);
    settle();
    EXPECT_EQ(title(), "APFS Local Snapshots (2)");
    const QStringList texts = visibleLabelTexts(panel->snapshotBox());
    EXPECT_FALSE(texts.contains("No local APFS snapshots reported on this volume."));
    for (const APFSSnapshot& snapshot : snapshotted.snapshots) {
        QWidget* line = panel->snapshotBox()->findChild<QWidget*>(QStringLiteral("snapshot_") + QString::fromStdString(snapshot.id));
        ASSERT_NE(line, nullptr) << snapshot.name;
        EXPECT_EQ(visibleLabelTexts(line), (QStringList{QString::fromStdString(snapshot.name), QString::fromStdString(mount)}));
    }
    auto* thin = buttonTitled<QPushButton>(panel->snapshotBox(), "Thin Local Snapshots (10 GB)");
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(thin->toolTip()).toPlainText(),
              "Runs 'tmutil thinlocalsnapshots' to release pinned blocks held by old local Time Machine snapshots.");
    thin->click();
    // The stub's file is read only when the banner is set and no operation is running, since
    // before that it could be missing or half written.
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value() && model->cleanupOperationsInFlight() == 0; }));
    EXPECT_EQ(*model->alertBannerMessage(), "Requested APFS snapshot thinning for 10 GB.");
    std::ifstream recorded(arguments);
    // The mount is that of the active volume, not "/", which shows where the request goes. The 10
    // GB of the button title are passed as 10,000,000,000 bytes, in decimal units.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "thinlocalsnapshots\n" + mount + "\n10000000000\n4\n");
}

} // namespace
