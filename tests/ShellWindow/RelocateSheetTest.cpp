// The relocate sheet in the main window, driven as a user drives it, over a
// scanned fixture and a second writable volume; the disk is read afterwards.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "CleanupViews/RelocateSymlinkSheet.h"
#include "Platform/ByteFormat.h"
#include "RelocationTestSupport.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/ViewFactory.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/WindowStyle.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Drives the real sheet and the real file operations. The fixture f supplies the model, a scanned
// folder tree and a second volume with a scripted amount of free space; the window shows the sheet
// whenever the model asks for it. Pre-flight checks and moves finish asynchronously, so tests wait
// for a visible result before they read the sheet or the disk.
class RelocateSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The window finds its sheets by registered name, so this has to happen before a test
        // opens one.
        ui::ViewFactory::registerView(QStringLiteral("RelocateSymlinkSheet"), [](const ui::ViewArguments& arguments, QWidget* parent) {
            return static_cast<QWidget*>(new ui::RelocateSymlinkSheet(*arguments.vm, parent));
        });
        // The photos must be on disk before the scan, otherwise f.node("photos") has no node to
        // find.
        f.writePhotos();
        f.scan();
        window = std::make_unique<ui::MainWorkspaceView>(*f.model);
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window refers to the model inside f, so it goes first, while the fixture is still whole.
    void TearDown() override { window.reset(); }

    // Null when no such sheet is up, which the tests use as the sign that it has closed.
    QDialog* dialog() const { return window->sheet(QStringLiteral("RelocateSymlinkSheet")); }
    /// Opens the sheet for the node at `relative` and waits until it shows.
    ui::RelocateSymlinkSheet* open(const std::string& relative) {
        // The node is looked up at the time of the call, so it belongs to the tree of the latest
        // scan.
        f.model->openRelocateSheet(f.node(relative));
        return shown();
    }
    ui::RelocateSymlinkSheet* shown() {
        // A timeout is recorded as a failure but does not end the test, as ASSERT cannot be used
        // in a function with a result. Callers therefore check the returned pointer for null
        // themselves.
        EXPECT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
        return dialog() ? dialog()->findChild<ui::RelocateSymlinkSheet*>() : nullptr;
    }
    /// Waits until the sheet's pre-flight result is in and drawn.
    static bool checked(ui::RelocateSymlinkSheet* sheet) {
        // Polls the stored result and returns false on a timeout. Tests that read one of the
        // result rows wait for that row's text as well.
        return waitUntil([&] { return sheet->preflight().has_value(); });
    }
    static QLabel* label(QWidget* sheet, const char* name) { return sheet->findChild<QLabel*>(QString::fromLatin1(name)); }
    /// The visible caption labels of a row (its symbol has no text).
    static QString rowText(QWidget* sheet, const char* name) {
        QWidget* row = sheet->findChild<QWidget*>(QString::fromLatin1(name));
        // A missing row and a hidden row both give an empty string, so an empty result means "not
        // shown" and can be used for waiting in either direction.
        if (!row || !row->isVisibleTo(sheet)) return {};
        QStringList lines;
        for (QLabel* text : row->findChildren<QLabel*>()) {
            if (!text->isVisibleTo(row)) continue;
            // A label that carries the "fullText" property is read through it, so the comparison
            // does not depend on how much of the text the label displays.
            const QString whole = text->property("fullText").toString();
            if (!whole.isEmpty()) {
                lines << whole;
            } else if (!text->text().isEmpty()) {
                lines << text->text();
            }
        }
        return lines.join(QStringLiteral("\n"));
    }
    static std::vector<QToolButton*> chips(QWidget* sheet) {
        std::vector<QToolButton*> found;
        for (QToolButton* chip : sheet->findChildren<QToolButton*>(QStringLiteral("volumeChip"))) {
            if (chip->isVisibleTo(sheet)) found.push_back(chip);
        }
        return found;
    }
    /// The colour of the first opaque pixel of the chip's symbol.
    static QColor symbolColour(QToolButton* chip) {
        const QImage image = chip->icon().pixmap(QSize(13, 13)).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                // The alpha limit passes over the soft edges of the symbol, where the colour is
                // only partly covered. Alpha is then dropped so that the result can be compared
                // with a plain tint.
                if (colour.alpha() > 200) return QColor(colour.red(), colour.green(), colour.blue());
            }
        }
        return {};
    }
    /// The same colour to within rounding (the symbol is drawn at 8 bits a channel).
    static bool near(const QColor& a, const QColor& b) {
        // symbolColour returns an invalid colour when it finds no opaque pixel; without the
        // isValid test that would compare as black.
        return a.isValid() && std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    }
    static QPushButton* buttonOf(QWidget* sheet, const char* text) {
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            // The text must match exactly, including any ampersand that marks a shortcut, and
            // hidden buttons are passed over.
            if (button->text() == QLatin1String(text) && button->isVisibleTo(sheet)) return button;
        }
        return nullptr;
    }
    static QPushButton* moveButton(QWidget* sheet) { return sheet->findChild<QPushButton*>(QStringLiteral("moveButton")); }
    // Reads the property and not the label's text, so a long path is compared whole.
    static QString destination(QWidget* sheet) { return label(sheet, "destinationPath")->property("fullText").toString(); }
    static QString q(const std::string& text) { return QString::fromStdString(text); }

    // Declared before the window, so it is also destroyed after it.
    RelocationFixture f;
    std::unique_ptr<ui::MainWorkspaceView> window;
};

} // namespace

TEST_F(RelocateSheet, MovesAFolderChosenOnAVolumeChipAndCloses) {
    const std::string photos = f.path("photos");
    // The copy has to be made before the move. Afterwards the old path leads through the link to
    // the new folder, and comparing those two would compare the folder with itself.
    const std::string before = f.copyAside("photos");
    // Keeps hold of the arena from before the move. The checks at the end read the same arena by
    // the same id, so they prove that the tree was updated in place and not scanned again.
    const auto tree = f.model->arena();
    const NodeID id = f.node("photos");
    const std::int64_t parentSize = tree->node(FileTreeArena::rootID).physicalSize;
    const std::int64_t revision = f.model->arenaRevision();

    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 580);
    EXPECT_EQ(label(sheet, "relocateTitle")->text(), "Safe Drive Relocator (Move & Leave Symlink)");
    EXPECT_EQ(label(sheet, "sourceName")->text(), "photos");
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("sourcePath"))->text(), q(photos));
    EXPECT_EQ(label(sheet, "sourceSize")->text(),
              "Size on Source Volume: " + ui::byteText(tree->node(id).physicalSize) + " (3 files)");
    ASSERT_TRUE(checked(sheet));
    ASSERT_TRUE(waitUntil([&] { return !rowText(sheet, "preflightPassed").isEmpty(); }));
    EXPECT_EQ(rowText(sheet, "preflightPassed"), "Pre-Flight Passed: Not protected, no open file handles detected.");
    EXPECT_EQ(rowText(sheet, "sidecarNote"), QString());
    // Nothing chosen yet.
    EXPECT_EQ(destination(sheet), "Choose destination folder...");
    // A passed pre-flight alone does not enable the move; a destination is needed too.
    EXPECT_FALSE(moveButton(sheet)->isEnabled());

    const auto found = chips(sheet);
    // Only the second volume is offered; the one that holds the source gets no chip.
    ASSERT_EQ(found.size(), 1u);
    QToolButton* chip = found[0];
    EXPECT_EQ(chip->text(), "Backup (" + ui::byteText(200'000'000'000) + " free)");
    EXPECT_EQ(chip->toolTip(), ui::plainToolTip(q("Click to select " + f.drive + "/KestruneRelocated")));
    auto* scroller = sheet->findChild<QScrollArea*>(QStringLiteral("chipScroller"));
    EXPECT_EQ(scroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(chip->autoRaise());
    QTest::mouseClick(chip, Qt::LeftButton);
    const std::string folder = f.drive + "/KestruneRelocated";
    ASSERT_TRUE(waitUntil([&] { return destination(sheet) == q(folder); }));
    // The folder is already on disk once it has been chosen, before any move starts.
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(moveButton(sheet)->isEnabled());
    // The expected title goes through menuTitle as well, because a bare ampersand in a Qt button's
    // text marks a shortcut key instead of being shown.
    EXPECT_EQ(moveButton(sheet)->text(), ui::menuTitle("Move & Leave Symlink"));

    QTest::mouseClick(moveButton(sheet), Qt::LeftButton);
    // The sheet closes by itself after a successful move, and the disk is read only after that.
    ASSERT_TRUE(f.settled([&] { return dialog() == nullptr; }));
    EXPECT_FALSE(f.model->showRelocateSheet());

    EXPECT_EQ(linkText(photos), folder + "/photos");
    EXPECT_TRUE(sameTrees(before, folder + "/photos"));
    ASSERT_EQ(f.model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = f.model->ledgerEntries()[0];
    EXPECT_EQ(entry.kind, SafeOperationKind::symlinkRelocate);
    EXPECT_EQ(entry.summary, "Relocated photos \u2192 " + folder + " with symlink");
    EXPECT_EQ(entry.itemCount, 1);
    // The order matters: the original path first, then the place the folder was moved to.
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{photos, folder + "/photos"}));
    ASSERT_TRUE(entry.relocation);
    EXPECT_EQ(entry.relocation->targetPath, folder + "/photos");
    EXPECT_EQ(f.model->alertBannerMessage(),
              "Relocated photos (" + ByteFormat::string(entry.relocation->bytesMoved) + ") and left a verified symlink.");
    // The node keeps its id but is now a link of size 0, so the root's total shrinks. The whole
    // update counts as one revision.
    EXPECT_TRUE(tree->node(id).flags.contains(NodeFlags::isSymlink));
    EXPECT_EQ(tree->node(id).physicalSize, 0);
    EXPECT_LT(tree->node(FileTreeArena::rootID).physicalSize, parentSize);
    EXPECT_EQ(f.model->arenaRevision(), revision + 1);
}

TEST_F(RelocateSheet, AFailedMoveStaysOpenWithTheSentenceInRed) {
    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    // The folder chooser answers the source's own parent.
    f.chosenFolder = f.root;
    QTest::mouseClick(buttonOf(sheet, "Choose Folder..."), Qt::LeftButton);
    ASSERT_EQ(f.chooserRequests.size(), 1u);
    EXPECT_EQ(f.chooserRequests[0].prompt, "Select Destination");
    EXPECT_EQ(destination(sheet), q(f.root));
    ASSERT_TRUE(checked(sheet));
    // The button is enabled although the folder will be refused: pre-flight looks at the source,
    // and the parent folder is rejected only when the move is attempted.
    ASSERT_TRUE(waitUntil([&] { return moveButton(sheet)->isEnabled(); }));

    QTest::mouseClick(moveButton(sheet), Qt::LeftButton);
    const QString refusal = QStringLiteral("Choose a different destination folder than the source's current parent directory.");
    ASSERT_TRUE(f.settled([&] { return label(sheet, "relocateError")->isVisible(); }));
    QLabel* error = label(sheet, "relocateError");
    EXPECT_EQ(error->text(), refusal);
    EXPECT_EQ(error->palette().color(QPalette::WindowText), ui::tintColor(ui::Tint::danger, error->palette()));
    EXPECT_EQ(f.model->alertBannerMessage(), refusal.toStdString());
    // The same sheet object is still there, so it was kept open and not closed and shown again.
    EXPECT_EQ(dialog()->findChild<ui::RelocateSymlinkSheet*>(), sheet);
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_EQ(destination(sheet), q(f.root));
    EXPECT_FALSE(sheet->isWorking());
    // symlink_status does not follow links, so this holds only if the source is still a real
    // folder and not a link to one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(f.path("photos"))));
    // Both places are checked, the stored ledger and the model's list in memory, as a refused move
    // must leave no entry in either.
    EXPECT_TRUE(f.model->ledgerStore().loadEntries().empty());
    EXPECT_TRUE(f.model->ledgerEntries().empty());
}

TEST_F(RelocateSheet, OpenFilesAndLockedSourcesKeepTheButtonDisabled) {
    const std::string held = f.path("photos/a.jpg");
    {
        // Bash opens the file as descriptor 3 and then replaces itself with sleep, which inherits
        // the descriptor under the same process id. That is why the row below names "sleep" with
        // the child's own PID. The path stands in single quotes, so it must not contain one.
        RunningChild holder({"/bin/bash", "-c", "exec 3<'" + held + "'; exec sleep 600"});
        // Without this wait the pre-flight could run before the child has opened the file, and
        // would then find nothing.
        ASSERT_TRUE(holder.waitUntilHolding(held));
        ui::RelocateSymlinkSheet* sheet = open("photos");
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(checked(sheet));
        ASSERT_TRUE(waitUntil([&] { return !rowText(sheet, "preflightOpenFiles").isEmpty(); }));
        EXPECT_EQ(rowText(sheet, "preflightOpenFiles"),
                  "Open Files Detected (1) \u2014 quit these processes before relocating:\n\u2022 sleep (PID " +
                      QString::number(holder.pid()) + "): " + q(held));
        EXPECT_TRUE(rowText(sheet, "preflightPassed").isEmpty());
        // With a destination chosen, the open file is the one remaining reason for the button to
        // stay disabled.
        QTest::mouseClick(chips(sheet).at(0), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->destinationDir().has_value(); }));
        EXPECT_FALSE(moveButton(sheet)->isEnabled());
        sheet->dismiss();
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }

    // A Sacred Folder cannot be moved: its path is the block.
    const std::string photos = f.path("photos");
    // Added after the first sheet has closed, so the sheet opened next runs a fresh pre-flight
    // that sees the protection.
    ASSERT_TRUE(f.model->protectedPathsStore().add(photos));
    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(checked(sheet));
    ASSERT_TRUE(waitUntil([&] { return !rowText(sheet, "preflightBlocked").isEmpty(); }));
    EXPECT_EQ(rowText(sheet, "preflightBlocked"), "Blocked: " + q(photos));
    QTest::mouseClick(chips(sheet).at(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->destinationDir().has_value(); }));
    EXPECT_FALSE(moveButton(sheet)->isEnabled());
}

TEST_F(RelocateSheet, ChipsShowWhetherTheVolumeHasRoomAndSidecarsTravelWithAPhoto) {
    // The sidecar shares the photo's base name, a.xmp beside a.jpg. The node is looked up after
    // the new scan, since ids from an earlier scan may no longer fit.
    f.write("photos/a.xmp", 300);
    f.scan();
    const NodeID photo = f.node("photos/a.jpg");
    // The room needed is the photo's size on disk plus 16 MiB. The two cases sit on either side of
    // that limit: exactly this much free space is enough, one byte less gives the warning.
    const std::int64_t required = f.model->arena()->node(photo).physicalSize + 16'777'216;
    struct Case {
        std::int64_t free;
        ui::Tint tint;
        QString toolTip;
    };
    const std::vector<Case> cases{
        {required, ui::Tint::positive, q("Click to select " + f.drive + "/KestruneRelocated")},
        {required - 1, ui::Tint::warning, QStringLiteral("Low free space on Backup")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // Set before the sheet opens, so that its chip is built from this amount.
        f.setDriveFree(c.free);
        ui::RelocateSymlinkSheet* sheet = open("photos/a.jpg");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(label(sheet, "sourceSize")->text(),
                  "Size on Source Volume: " + ui::byteText(f.model->arena()->node(photo).physicalSize) + " (1 file)");
        const auto found = chips(sheet);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->toolTip(), ui::plainToolTip(c.toolTip));
        EXPECT_TRUE(near(symbolColour(found[0]), ui::tintColor(c.tint, found[0]->palette())));
        ASSERT_TRUE(checked(sheet));
        ASSERT_TRUE(waitUntil([&] { return !rowText(sheet, "sidecarNote").isEmpty(); }));
        EXPECT_EQ(rowText(sheet, "sidecarNote"),
                  "Companion edit sidecar found (a.xmp) \u2014 keep beside photo to preserve Lightroom/Photos edits.");
        // The loop variable is a reference into the vector, so the subtraction gives the index, 0
        // or 1. With a copy the pointer difference would mean nothing.
        photographScreen("relocate-sheet-" + std::to_string(&c - cases.data()));
        sheet->dismiss();
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }

    // Only read-only volumes besides the scanned one: no quick targets.
    f.setDriveFree(500'000'000, true);
    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(chips(sheet).empty());
    EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("quickTargets"))->isVisibleTo(sheet));
    EXPECT_NE(buttonOf(sheet, "Choose Folder..."), nullptr);
    ASSERT_TRUE(checked(sheet));
    // The folder contains a.xmp, yet there is no note, as the sidecar moves along with everything
    // else in the folder.
    EXPECT_TRUE(rowText(sheet, "sidecarNote").isEmpty());
}

// Node ids belong to one scan, while the sheet has to keep describing the same path when the tree
// is replaced beneath it.
TEST_F(RelocateSheet, TheSizeLineFollowsThePathAfterARescanAndIsAbsentOutsideTheTree) {
    const NodeID oldID = f.node("photos");
    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    // The new folders are there to shift the numbering, so that the old id of "photos" stands for
    // something else after the scan.
    for (int i = 0; i < 6; ++i) f.write("aaa" + std::to_string(i) + "/f.bin", 5'000 + i);
    f.scan();
    const auto tree = f.model->arena();
    // Guards the test itself: if the old id still led to "photos", the size line would be right
    // even for a sheet that followed the id.
    ASSERT_NE(tree->fullPath(oldID), f.path("photos"));
    const QString expected = "Size on Source Volume: " + ui::byteText(tree->node(f.node("photos")).physicalSize) + " (3 files)";
    EXPECT_TRUE(waitUntil([&] { return label(sheet, "sourceSize")->text() == expected; }));
    sheet->dismiss();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));

    const std::string outside = f.env.home.root().path() + "/loose.bin";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the sheet looks at it.
    std::ofstream(outside) << std::string(5'000, 'x');
    f.model->openRelocateSheetForPath(outside);
    sheet = shown();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(label(sheet, "sourceName")->text(), "loose.bin");
    // The file lies outside the scanned root, so there is no node to take a size from and the line
    // is hidden instead of showing zero.
    EXPECT_FALSE(label(sheet, "sourceSize")->isVisibleTo(sheet));
    // Without an item only the header shows.
    f.model->setRelocateTargetPath(std::string());
    // The button still exists but is hidden along with the rest of the body.
    EXPECT_TRUE(waitUntil([&] { return moveButton(sheet) && !moveButton(sheet)->isVisibleTo(sheet); }));
    EXPECT_TRUE(label(sheet, "relocateTitle")->isVisibleTo(sheet));
}

TEST_F(RelocateSheet, TheTreemapMenuItemOpensTheSheetForItsNode) {
    // The treemap is not part of the window; the two share only the model, so the sheet can appear
    // only through the model's state.
    ui::MetalTreemapView treemap(*f.model);
    const NodeID id = f.node("photos");
    // The menu item carries the node id together with the identity of its arena and the path,
    // since an id by itself has meaning only within its own tree.
    treemap.performContextAction(
        ui::TreemapMenuItem{ui::TreemapContextAction::relocateSymlink, id, f.model->arena()->identity(), f.path("photos")});
    EXPECT_EQ(f.model->relocateTargetNodeID(), id);
    EXPECT_EQ(f.model->relocateTargetPath(), f.path("photos"));
    ui::RelocateSymlinkSheet* sheet = shown();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(label(sheet, "sourceName")->text(), "photos");
}

TEST_F(RelocateSheet, ClosingTheSheetDuringAMoveLetsTheMoveFinish) {
    ui::RelocateSymlinkSheet* sheet = open("photos");
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(chips(sheet).at(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->destinationDir().has_value(); }));
    // Closing destroys the sheet, so the raw pointer may dangle afterwards. The QPointer turns
    // null at that moment and can be tested.
    QPointer<ui::RelocateSymlinkSheet> watched(sheet);
    sheet->startMove();
    // Checked straight after startMove, before any events are handled, so the sheet must mark
    // itself as working within that call.
    EXPECT_TRUE(sheet->isWorking());
    EXPECT_FALSE(moveButton(sheet)->isEnabled());
    QTest::mouseClick(buttonOf(sheet, "Close"), Qt::LeftButton);
    // Waits until the sheet object itself is gone, not just its dialog, so the results below
    // cannot depend on a sheet that is still alive.
    ASSERT_TRUE(f.settled([&] { return dialog() == nullptr && watched.isNull(); }));
    EXPECT_FALSE(f.model->showRelocateSheet());
    EXPECT_EQ(linkText(f.path("photos")), f.drive + "/KestruneRelocated/photos");
    EXPECT_EQ(f.model->ledgerEntries().size(), 1u);
    ASSERT_TRUE(f.model->alertBannerMessage());
    // rfind with position 0 tests for a prefix; the rest of the sentence holds the size and is
    // left open.
    EXPECT_EQ(f.model->alertBannerMessage()->rfind("Relocated photos (", 0), 0u);
}
