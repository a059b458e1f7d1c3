// The batch rename sheet and the operation ledger panel in the main window
// over a real folder scanned at start-up, driven as a user drives them; the
// disk, the ledger and the tree are read afterwards. With
// ORV_TEST_PICTURE_DIR set, the sheet and the panel are photographed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "WindowTestSupport.h"
#include "CleanupViews/BatchRenameSheet.h"
#include "CleanupViews/OperationLedgerPanel.h"
#include "SafeOps/RenameJournal.h"
#include "SafeOps/StoreLoadState.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/ShortenedLabel.h"
#include "Visualisation/WindowStyle.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Fixture for tests over a real folder. A test writes its files first and then calls start(),
// because the tree comes from the scan at start-up; a file written later is on the disk but not in
// the tree. The model, the widgets and the disk can then be compared with one another.
class BatchRenameAndLedger : public ScannedWindowTest {
protected:
    void SetUp() override { ui::registerStandardViews(); }
    // Kept out of SetUp() so that each test can lay out its files beforehand. The chooser reads
    // lockAnswer when it is called, not when it is installed, so a test may set the answer after
    // the window has started.
    void start() {
        startWindow([this](WorkspaceServices& services) {
            services.chooseItems = [this](const ItemsChooserRequest&) { return lockAnswer; };
            panels.install()(services);
        });
    }
    std::string root() const { return fixtureRoot(); }
    std::string path(const std::string& relative) const { return root() + "/" + relative; }
    // Creates the parent folders and returns the absolute path. The stream is a temporary that
    // closes at the end of its statement, so the content is written out before the function
    // returns. Names are passed as raw bytes, which lets tests use ones that are not UTF-8.
    std::string write(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative)) << content;
        return path(relative);
    }
    // The path has to be in the current tree, because the result is dereferenced without a check.
    NodeID idOf(const std::string& at) const { return *model->arena()->nodeIDForPath(at); }
    bool settled(const std::function<bool()>& predicate) const { return cleanupSettled(*model, predicate); }

    /// Opens the sheet for `paths` through their node ids and waits for its first preview.
    ui::BatchRenameSheet* openSheet(const std::vector<std::string>& paths) {
        // The sheet is opened by node ids, as the model expects, so each path must have been there
        // at the scan or been renamed in the tree since.
        NodeIDList ids;
        for (const std::string& at : paths) ids.push_back(idOf(at));
        model->openBatchRename(ids);
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a function that returns a pointer. On failure the function returns null, and the callers
        // that check for it stop there.
        EXPECT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("BatchRenameSheet")); }));
        QDialog* dialog = window->sheet(QStringLiteral("BatchRenameSheet"));
        if (!dialog) return nullptr;
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        auto* sheet = dialog->findChild<ui::BatchRenameSheet*>();
        // A preview is computed apart from the edit that asks for it, so the items and counts may
        // be read once none is pending.
        EXPECT_TRUE(waitUntil([&] { return !sheet->isPreviewPending(); }));
        return sheet;
    }
    // An emptied sheet also has no pending preview, so the list must hold items as well before the
    // new preview counts as arrived.
    static bool previewed(ui::BatchRenameSheet* sheet) {
        return waitUntil([&] { return !sheet->isPreviewPending() && !sheet->previewItems().empty(); });
    }
    // Searches the whole tree below root by object name and type, and gives null when nothing
    // matches. The object names are thus a contract between the widgets and these tests, and
    // renaming one breaks the lookup.
    template <class Widget = QWidget>
    static Widget* named(QWidget* root, const char* name) {
        return root->findChild<Widget*>(QString::fromLatin1(name));
    }
    static QString text(QWidget* root, const char* name) { return named<QLabel>(root, name)->text(); }
    // The text fields are told apart by their placeholder, which must match exactly, dots
    // included. The result is null when none does.
    static QLineEdit* field(QWidget* sheet, const char* placeholder) {
        for (QLineEdit* edit : sheet->findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == QLatin1String(placeholder)) return edit;
        }
        return nullptr;
    }
    static QCheckBox* toggle(QWidget* sheet, const char* title) {
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
            if (box->text() == QLatin1String(title)) return box;
        }
        return nullptr;
    }
    // Reads the names from the sheet's items and not from the table. fromStdString() replaces
    // bytes that are not UTF-8, so this suits plain names; the tests with raw bytes read the
    // table's cells.
    static QStringList proposed(ui::BatchRenameSheet* sheet) {
        QStringList names;
        for (const RenamePreviewItem& item : sheet->previewItems()) names << QString::fromStdString(item.proposedName);
        return names;
    }
    // The path goes into a shell command between single quotes, so it must not contain one itself.
    // sha256sum prints the hash before the name, and cut keeps that first field.
    static std::string sha256(const std::string& file) {
        return duvi::test::captureShell("sha256sum '" + file + "' | cut -d' ' -f1");
    }
    /// The visible buttons of that title below `root`.
    static std::vector<QPushButton*> buttons(QWidget* root, const QString& title) {
        std::vector<QPushButton*> found;
        for (QPushButton* button : root->findChildren<QPushButton*>()) {
            // Visibility is judged relative to root, so the state of the widgets above it does not
            // matter.
            if (button->text() == title && button->isVisibleTo(root)) found.push_back(button);
        }
        return found;
    }
    /// The texts of the visible labels of one ledger row.
    static QStringList rowTexts(QWidget* row) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            // A label that shortens its text keeps the whole of it in the fullText property, which
            // is preferred so that the result does not depend on the row's width. Labels with
            // neither are left out.
            const QString whole = label->property("fullText").toString();
            if (!whole.isEmpty() || !label->text().isEmpty()) texts << (whole.isEmpty() ? label->text() : whole);
        }
        return texts;
    }

    // What the items chooser returns. It is empty until a test sets a list of paths.
    std::optional<std::vector<std::string>> lockAnswer;
    // Records the reveal requests, so that a test can check which path a button asked to show.
    RecordedPanels panels;
};

} // namespace

TEST_F(BatchRenameAndLedger, TheSheetAppliesASuffixAndUndoesTheBatch) {
    const std::string a = write("a.txt", "alpha"), b = write("b.txt", "beta");
    start();
    // The ids are taken before the rename. Finding the new names under the same ids afterwards
    // shows that the tree's nodes were renamed in place and not replaced.
    const NodeID idA = idOf(a), idB = idOf(b);
    ui::BatchRenameSheet* sheet = openSheet({a, b});
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->width(), ui::BatchRenameSheet::minimumSheetWidth);
    EXPECT_GE(sheet->height(), ui::BatchRenameSheet::minimumSheetHeight);
    EXPECT_EQ(text(sheet, "renameTitle"), "Batch Rename (2 items)");
    // Without a rule each name maps to itself, so nothing is counted as a change and there is
    // nothing to apply.
    EXPECT_EQ(text(sheet, "readySummary"), "Live Preview: 0 will change");
    auto* apply = named<QPushButton>(sheet, "applyRename");
    EXPECT_EQ(apply->text(), "Apply Rename (0)");
    EXPECT_FALSE(apply->isEnabled());
    // The inputs of the case and sequence rules stay disabled until their check boxes are ticked.
    EXPECT_FALSE(named<QComboBox>(sheet, "casePicker")->isEnabled());
    EXPECT_FALSE(named<QSpinBox>(sheet, "sequenceStart")->isEnabled());

    QTest::keyClicks(field(sheet, "Suffix (before ext)..."), "_x");
    // The count is needed besides the pending flag: the preview from before the typing was not
    // pending either, but its count was 0.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->readyCount() == 2; }));
    EXPECT_EQ(text(sheet, "readySummary"), "Live Preview: 2 will change");
    EXPECT_EQ(apply->text(), "Apply Rename (2)");
    // The suffix goes in front of the extension: "a.txt" becomes "a_x.txt" and not "a.txt_x".
    EXPECT_EQ(proposed(sheet), (QStringList{"a_x.txt", "b_x.txt"}));
    photographScreen("batch-rename-sheet");

    // Kept to show that the two renames reach the tree as a single change, with the revision going
    // up by one and not by two.
    const std::int64_t revision = model->arenaRevision();
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    // The list named files that are gone: nothing to apply until the new preview.
    EXPECT_EQ(apply->isEnabled(), !sheet->previewItems().empty());
    EXPECT_EQ(sheet->statusMessage(), "Renamed 2 items (0 errors).");
    EXPECT_TRUE(fs::exists(path("a_x.txt")) && fs::exists(path("b_x.txt")));
    EXPECT_FALSE(fs::exists(a) || fs::exists(b));
    auto* undo = named<QPushButton>(sheet, "undoLastBatch");
    EXPECT_TRUE(undo->isVisible());
    EXPECT_EQ(undo->text(), "Undo Last Batch (2)");
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    // A copy, so the checks below do not depend on the model's list staying as it is.
    const OperationLedgerEntry entry = model->ledgerEntries()[0];
    EXPECT_EQ(rawValue(entry.kind), "Batch Rename");
    EXPECT_EQ(entry.summary, "Batch renamed 2 items");
    // The entry holds one undo record per file, which is what "Undo Last Batch (2)" counts.
    EXPECT_EQ(entry.renameUndo->size(), 2u);
    EXPECT_EQ(model->arena()->name(idA), "a_x.txt");
    EXPECT_EQ(model->arena()->name(idB), "b_x.txt");
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    ASSERT_TRUE(previewed(sheet));
    // The suffix is still in its field, so the new preview applies it to the names the files have
    // now: "a_x.txt" would become "a_x_x.txt".
    EXPECT_EQ(proposed(sheet), (QStringList{"a_x_x.txt", "b_x_x.txt"}));
    EXPECT_TRUE(apply->isEnabled());

    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage() == "Restored 2 filenames."; }));
    EXPECT_FALSE(undo->isVisible());
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    EXPECT_FALSE(fs::exists(path("a_x.txt")));
    // Undoing keeps the entry in the ledger and marks it with a time; it does not remove it.
    EXPECT_TRUE(model->ledgerEntries()[0].undoneAt.has_value());
    EXPECT_EQ(model->arena()->name(idA), "a.txt");

    // Closing and reopening starts from empty fields.
    QTest::mouseClick(buttonTitled<QPushButton>(sheet, QStringLiteral("Close")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->sheet(QStringLiteral("BatchRenameSheet")); }));
    // The model's flag has to follow the closing of the sheet, since the model is what opens it
    // again.
    EXPECT_FALSE(model->showBatchRenameSheet());
    // The pointer is replaced by the reopened sheet's, as the old one belonged to the closed
    // dialog.
    sheet = openSheet({a});
    EXPECT_TRUE(field(sheet, "Suffix (before ext)...")->text().isEmpty());
}

// Two kinds of collision are covered: a target that is already there when the preview is made, and
// one that appears between the preview and the click on Apply.
TEST_F(BatchRenameAndLedger, ConflictsAreShownAndAFileThatAppearsLaterSurvives) {
    const std::string a = write("a.txt", "alpha"), b = write("b.txt", "beta");
    write("a_x.txt", "taken");
    start();
    ui::BatchRenameSheet* sheet = openSheet({a, b});
    QTest::keyClicks(field(sheet, "Suffix (before ext)..."), "_x");
    // "a_x.txt" exists, so the row for "a.txt" is a conflict while "b.txt" can still be renamed. A
    // conflict blocks its own row and not the batch.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->conflictCount() == 1; }));
    EXPECT_TRUE(named<QLabel>(sheet, "conflictSummary")->isVisible());
    EXPECT_EQ(text(sheet, "conflictSummary"), QString::fromUtf8("\u2022 1 conflict blocked"));
    EXPECT_EQ(text(sheet, "readySummary"), "Live Preview: 1 will change");
    auto* list = named<QTableView>(sheet, "renamePreview");
    // Column 3 holds the reason and column 2 the proposed name. Rows follow the order in which the
    // items were opened, so row 0 is "a.txt" and row 1 is "b.txt".
    const QModelIndex reason = list->model()->index(0, 3);
    EXPECT_EQ(reason.data().toString(), "Target file already exists");
    EXPECT_FALSE(list->isColumnHidden(3));
    const QColor danger = ui::tintColor(ui::Tint::danger, sheet->palette());
    // The proposed name is drawn in the danger tint in the conflicting row but not in the other,
    // which would be lost if the tint were set for the whole column.
    EXPECT_EQ(list->model()->index(0, 2).data(Qt::ForegroundRole).value<QColor>(), danger);
    EXPECT_NE(list->model()->index(1, 2).data(Qt::ForegroundRole).value<QColor>(), danger);

    // b_x.txt appears after the preview: the engine rolls the batch back.
    const std::string late = write("b_x.txt", "written meanwhile");
    // Taken before Apply, so that the comparison afterwards proves the content of the late file
    // was not overwritten.
    const std::string hash = sha256(late);
    QTest::mouseClick(named<QPushButton>(sheet, "applyRename"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    // The conflicting row is left out beforehand and is not an error. The one error is "b.txt",
    // whose target appeared too late.
    EXPECT_EQ(sheet->statusMessage(), "Renamed 0 items (1 error).");
    EXPECT_EQ(sha256(late), hash);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    // A batch that renamed nothing leaves no ledger entry, and so there is nothing to undo.
    EXPECT_EQ(model->ledgerEntries().size(), 0u);
    EXPECT_FALSE(named<QPushButton>(sheet, "undoLastBatch")->isVisible());
    // After the attempt the sheet holds no items any more, which is why the file is handed to it
    // again below while the sheet stays open.
    EXPECT_EQ(text(sheet, "renameTitle"), "Batch Rename (0 items)");

    // Case and sequence number, with the initial start and padding.
    model->openBatchRename({idOf(a)});
    // The suffix typed earlier is still there and would mix with the rules tested next.
    field(sheet, "Suffix (before ext)...")->clear();
    toggle(sheet, "Case Transform:")->setChecked(true);
    auto* picker = named<QComboBox>(sheet, "casePicker");
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->count(), 5);
    picker->setCurrentText("UPPERCASE");
    toggle(sheet, "Sequence #:")->setChecked(true);
    // The start of 1 and the padding of 3 digits give "001" without being touched.
    EXPECT_EQ(named<QSpinBox>(sheet, "sequenceStart")->value(), 1);
    EXPECT_EQ(named<QSpinBox>(sheet, "sequencePadding")->value(), 3);
    // Both rules act on the part before the extension: "a" becomes "A", the number follows after
    // an underscore, and ".txt" stays in lower case.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && proposed(sheet) == QStringList{"A_001.txt"}; }));
    QTest::mouseClick(named<QPushButton>(sheet, "applyRename"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage() == "Renamed 1 item (0 errors)."; }));
    EXPECT_TRUE(fs::exists(path("A_001.txt")));
}

// A batch an ended process left is put back before the new one: the sheet's
// result and the window's banner say so, each shown whole.
TEST_F(BatchRenameAndLedger, TheSheetAndTheBannerSayALeftoverBatchWasPutBackFirst) {
    const std::string a = write("a.txt", "alpha");
    const std::string left = write("photos/f.jpg", "left by a batch");
    // The scan comes before the interrupted batch is staged, so the tree knows the photo under its
    // former name.
    start();
    const std::string leftRenamed = path("photos/r-f.jpg");
    {
        // The identity is read while the file still has its former name. The journal object lives
        // in this block and is destroyed without being told that the batch is complete, which
        // leaves its record behind as a process that ended midway would.
        const auto journal = RenameJournal::begin({{left, leftRenamed, *fileIdentityAt(left), left}});
        // Renamed with a plain system call, so neither the model nor the sheet learns of it.
        ASSERT_EQ(::rename(left.c_str(), leftRenamed.c_str()), 0);
    } // the process ends before the batch does
    ui::BatchRenameSheet* sheet = openSheet({a});
    ASSERT_TRUE(sheet);
    QTest::keyClicks(field(sheet, "Suffix (before ext)..."), "_x");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->readyCount() == 1; }));
    QTest::mouseClick(named<QPushButton>(sheet, "applyRename"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    // Both results have to hold: the leftover photo is back under its former name, and the new
    // batch has been applied as well.
    EXPECT_TRUE(fs::exists(left) && fs::exists(path("a_x.txt")));
    const QString putBack = QStringLiteral("Put back 1 item of an interrupted batch rename to their former names.");
    // The sheet puts both sentences on one line, while the banner carries the first alone.
    const QString result = putBack + QStringLiteral(" Renamed 1 item (0 errors).");
    auto* status = named<QLabel>(sheet, "renameStatus");
    ASSERT_TRUE(waitUntil([&] { return status->isVisible() && status->text() == result; })) << status->text().toStdString();
    ui::BannerRow* banner = window->alertBanner();
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && banner->text() == putBack; })) << banner->text().toStdString();
    photographScreen("batch-rename-put-back");
    // Whole: neither line is cut at the edge of its label.
    EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(result));
    // The label's right edge is mapped into the sheet and has to lie between its borders. A label
    // can be wide enough for its text and still reach beyond the sheet.
    EXPECT_GE(status->mapTo(sheet, QPoint(status->width(), 0)).x(), 0);
    EXPECT_LE(status->mapTo(sheet, QPoint(status->width(), 0)).x(), sheet->width());
    QLabel* bannerText = banner->textLabel();
    // The banner wraps its text, so here the height decides whether it is shown whole; for the
    // single line in the sheet it was the width.
    EXPECT_GE(bannerText->height(), bannerText->heightForWidth(bannerText->width()));
}

// Renaming an item in a Trash would orphan its restore record: the sheet
// refuses it with the Trash's sentence and renames the rest. The sentence is
// read whole at the sheet's default size without hovering: beneath the list,
// the first refused row's at first and the one picked after, wrapped inside a
// name too wide for one line.
TEST_F(BatchRenameAndLedger, AnItemInTheTrashIsRefusedWithTheTrashSentence) {
    // The name of a per-user Trash folder at the top of a volume holds the user id, for example
    // ".Trash-1000/files/". It is built from the current user so that the path counts as this
    // user's Trash.
    const std::string trash = ".Trash-" + std::to_string(::getuid()) + "/files/";
    const std::string trashed = write(trash + "old-backup.iso", "in the Trash");
    // The byte 0xFF does not occur in valid UTF-8. The name has 155 bytes, long enough to need
    // wrapping and still below the usual limit of 255 for a file name.
    const std::string trashedLong = write(trash + std::string(150, 'm') + "\xFF.iso", "also in the Trash");
    const std::string loose = write("loose.txt", "loose");
    const std::string bad = write("x-bad\xFFone.txt", "not UTF-8");
    start();
    ui::BatchRenameSheet* sheet = openSheet({trashed, trashedLong, loose, bad});
    ASSERT_TRUE(sheet);
    QTest::keyClicks(field(sheet, "Suffix (before ext)..."), "_x");
    // The two items in the Trash are refused; the other two, one of them with a name that is not
    // UTF-8, can be renamed.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->conflictCount() == 2; }));
    auto* list = named<QTableView>(sheet, "renamePreview");
    const auto refusal = [](const std::string& name) {
        return QString::fromStdString("'" + name + "' is in the Trash. Restore it from the Trash before you rename it.");
    };
    // In the sentence the byte 0xFF is spelled as the four characters \xFF, so the expected text
    // differs from the name on the disk.
    const QString sentence = refusal("old-backup.iso"), longSentence = refusal(std::string(150, 'm') + "\\xFF.iso");
    QStringList reasons;
    for (int row = 0; row < list->model()->rowCount(); ++row) reasons << list->model()->index(row, 3).data().toString();
    // The refused rows carry their sentence, each with its own file name, and the rows that can be
    // renamed carry an empty reason.
    EXPECT_EQ(reasons, (QStringList{sentence, longSentence, QString(), QString()}));
    EXPECT_EQ(list->model()->index(3, 2).data().toString(), "x-bad\\xFFone_x.txt");
    for (int row = 0; row < 2; ++row) EXPECT_TRUE(list->model()->index(row, 3).data(Qt::ToolTipRole).toString().contains(reasons[row]));
    EXPECT_EQ(text(sheet, "readySummary"), "Live Preview: 2 will change");

    auto* detail = named<QLabel>(sheet, "conflictDetail");
    ASSERT_NE(detail, nullptr);
    // A layout check to be repeated by waitUntil, since the label may take its new size some time
    // after its text.
    const auto readsWhole = [&](const QString& whole) {
        // No line is cut: the label is as tall as the text packed tightest at its width, and lies inside the sheet.
        const QRect tightest = QFontMetrics(detail->font()).boundingRect(QRect(0, 0, detail->width(), 100000),
                                                                        Qt::TextWrapAnywhere, whole);
        // TextWrapAnywhere may break at each character and so gives the least height the text can
        // have at this width. heightForWidth() adds the label's own idea of what it needs, and the
        // last condition makes sure that no part lies outside the sheet.
        return detail->isVisible() && detail->text() == whole && detail->height() >= tightest.height() &&
               detail->height() >= detail->heightForWidth(detail->width()) &&
               sheet->rect().contains(QRect(detail->mapTo(sheet, QPoint(0, 0)), detail->size()));
    };
    EXPECT_TRUE(waitUntil([&] { return readsWhole(sentence); })) << detail->text().toStdString();
    // The sheet has not been resized by the test nor grown by itself, so the sentence fits at the
    // default size.
    EXPECT_EQ(sheet->size(), QSize(760, 560));
    photographScreen("batch-rename-refusal");
    // visualRect() is in the viewport's coordinates, so the click has to go to the viewport and
    // not to the table.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_TRUE(waitUntil([&] { return readsWhole(longSentence); })) << detail->text().toStdString();
    // Wider than the sheet: it wraps inside the name.
    EXPECT_GT(QFontMetrics(detail->font()).horizontalAdvance(QString(150, 'm')), detail->width());
    photographScreen("batch-rename-refusal-long");
    // A row without a refusal of its own leaves the first refused row's shown.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
    // Row 2 can be renamed and has no sentence, so the label returns to that of row 0 and does not
    // keep the one picked before.
    EXPECT_TRUE(waitUntil([&] { return readsWhole(sentence); })) << detail->text().toStdString();

    QTest::mouseClick(named<QPushButton>(sheet, "applyRename"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    // Refused rows are left out before the batch starts: two files are renamed and no error is
    // counted for the other two.
    EXPECT_EQ(sheet->statusMessage(), "Renamed 2 items (0 errors).");
    EXPECT_TRUE(fs::exists(trashed) && fs::exists(trashedLong));
    // The disk holds the raw byte and not its spelled-out form, as the marks are for display.
    EXPECT_TRUE(fs::exists(path("loose_x.txt")) && fs::exists(path("x-bad\xFFone_x.txt")));
    // Nothing refused is left to spell out.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->conflictCount() == 0; }));
    EXPECT_FALSE(detail->isVisible());
}

// A rule that matches nothing in a name that is not UTF-8 changes nothing:
// the preview shows the name's bytes as marks and counts no change; a rule
// that matches renames the file keeping the bytes it does not match.
TEST_F(BatchRenameAndLedger, ARuleThatMatchesNothingLeavesANameThatIsNotUTF8Alone) {
    const std::string bad = write("x-bad\xFFone.txt", "not UTF-8");
    start();
    ui::BatchRenameSheet* sheet = openSheet({bad});
    ASSERT_TRUE(sheet);
    auto* list = named<QTableView>(sheet, "renamePreview");
    auto* apply = named<QPushButton>(sheet, "applyRename");
    // Waits for the preview and then checks the same outcome in each place that shows it: the
    // item, the summary, the button and the table's cell. It is called after each of the rules
    // below, none of which changes this name.
    const auto unchanged = [&] {
        return waitUntil([&] { return !sheet->isPreviewPending(); }) &&
               sheet->previewItems().size() == 1 && !sheet->previewItems()[0].hasChange() &&
               text(sheet, "readySummary") == "Live Preview: 0 will change" && !apply->isEnabled() &&
               list->model()->index(0, 2).data().toString() == "x-bad\\xFFone.txt";
    };
    // "zzz" does not occur in the name, neither as plain text nor, after the next step, as a
    // regular expression.
    QTest::keyClicks(field(sheet, "Find text or regex..."), "zzz");
    EXPECT_TRUE(unchanged());
    toggle(sheet, "Regex")->setChecked(true);
    EXPECT_TRUE(unchanged());
    // The search is emptied so that the case rule acts alone. The name is already in lower case,
    // so the result equals the original.
    field(sheet, "Find text or regex...")->clear();
    toggle(sheet, "Case Transform:")->setChecked(true);
    named<QComboBox>(sheet, "casePicker")->setCurrentText("lowercase");
    EXPECT_TRUE(unchanged());

    // The earlier rules are switched off, so that the coming change can be put down to the
    // replacement alone.
    toggle(sheet, "Case Transform:")->setChecked(false);
    toggle(sheet, "Regex")->setChecked(false);
    QTest::keyClicks(field(sheet, "Find text or regex..."), "one");
    QTest::keyClicks(field(sheet, "Replace with..."), "two");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->readyCount() == 1; }));
    // "one" is replaced by "two" and the byte before it is kept. The table spells that byte as
    // \xFF, while the file checked below has to carry the byte itself.
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), "x-bad\\xFFtwo.txt");
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    EXPECT_EQ(sheet->statusMessage(), "Renamed 1 item (0 errors).");
    EXPECT_TRUE(fs::exists(path("x-bad\xFFtwo.txt")));
    EXPECT_FALSE(fs::exists(bad));
}

// Entries are appended straight to the store to get each kind and state without carrying out the
// operations; the rename alone is done for real, so that its undo can be tried on the disk.
TEST_F(BatchRenameAndLedger, ThePanelListsEntriesTotalsAndUndoesARename) {
    const std::string a = write("a.txt", "alpha"), b = write("b.txt", "beta");
    start();
    ui::OperationLedgerPanel* panel = showLedgerTab();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_EQ(text(panel, "unavailableTitle"), "No Dova Operations Logged Yet");
    EXPECT_EQ(text(panel, "totalReclaimed"), "Total Reclaimed: " + ui::byteText(0));
    // Pins the text for zero, since the check above builds its expectation with the same function
    // and would accept a wrong format.
    EXPECT_EQ(ui::byteText(0), "0 B");
    EXPECT_FALSE(named<QLabel>(panel, "ledgerProblem")->isVisible());

    // An undone archive, a Trash, an undone Trash, a relocation, and a rename applied in the sheet.
    const auto at = LedgerTime(std::chrono::seconds(1'700'000'000));
    // The last argument is the time at which the entry was undone. It is set here and for the
    // Trash of one item, and left empty for the entries that still stand.
    model->ledgerStore().append(OperationLedgerEntry(LedgerUUID::random(), at, SafeOperationKind::archiveAndTrash,
                                                     "Archived 1 item", 1, 90'000, {path("old")},
                                                     path("backup.zip"), std::nullopt, std::nullopt, at));
    model->ledgerStore().append(OperationLedgerEntry(LedgerUUID::random(), at, SafeOperationKind::moveToTrash,
                                                     "Moved 7 items to Trash", 7, 5000,
                                                     {path("gone1.bin"), path("gone2.bin"), path("gone3.bin"),
                                                      path("gone4.bin"), path("gone5.bin"), path("gone6.bin"),
                                                      path("gone7.bin")},
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    model->ledgerStore().append(OperationLedgerEntry(LedgerUUID::random(), at, SafeOperationKind::moveToTrash,
                                                     "Moved 1 item to Trash", 1, 100'000, {path("back.bin")},
                                                     std::nullopt, std::nullopt, std::nullopt, at));
    // The record repeats the paths and the size of the relocation, from which the panel offers to
    // restore the original.
    const RelocatedItemRecord record{path("big"), "/mnt/elsewhere/big", 7000, true};
    model->ledgerStore().append(OperationLedgerEntry(LedgerUUID::random(), at, SafeOperationKind::symlinkRelocate,
                                                     "Relocated big", 1, 7000, {record.symlinkPath, record.targetPath},
                                                     std::nullopt, record, std::nullopt, std::nullopt));
    ui::BatchRenameSheet* sheet = openSheet({a, b});
    QTest::keyClicks(field(sheet, "Suffix (before ext)..."), "_x");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isPreviewPending() && sheet->readyCount() == 2; }));
    QTest::mouseClick(named<QPushButton>(sheet, "applyRename"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return sheet->statusMessage().has_value(); }));
    QTest::mouseClick(buttonTitled<QPushButton>(sheet, QStringLiteral("Close")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->sheet(QStringLiteral("BatchRenameSheet")); }));

    // Four entries appended above and the rename make five rows.
    ASSERT_TRUE(waitUntil([&] { return panel->rows().size() == 5; }));
    QStringList badges;
    for (QWidget* row : panel->rows()) badges << named<QLabel>(row, "kindBadge")->text();
    // The newest entry is on top. The four appended ones share one time, so the order among them
    // comes from the order of appending, turned round.
    EXPECT_EQ(badges, (QStringList{"Batch Rename", "Symlink Drive Relocate", "Move to Trash", "Move to Trash",
                                   "Zip & Move to Trash"}));
    // Entries that still stand count and undone ones do not: 5,000 of the Trash and 7,000 of the
    // relocation make 12,000, without the 90,000 and 100,000 that were restored. The rename
    // reclaims nothing.
    EXPECT_EQ(text(panel, "totalReclaimed"), "Total Reclaimed: " + ui::byteText(12'000));
    // Row 2 is the undone Trash of one item and row 3 the standing Trash of seven, so the mark
    // follows the entry and not its kind.
    EXPECT_TRUE(rowTexts(panel->rows()[2]).join("|").contains("Restored "));
    EXPECT_FALSE(rowTexts(panel->rows()[3]).join("|").contains("Restored "));
    // A Trash of seven names five on lines of their own and counts the others,
    // whose tooltip names them; one of one names it alone.
    const auto pathLine = [&](int row) { return named<ui::ShortenedLabel>(panel->rows()[row], "entryPath")->fullText(); };
    QStringList trashed;
    for (auto* line : panel->rows()[3]->findChildren<ui::ShortenedLabel*>("entryPath")) trashed << line->fullText();
    QStringList firstFive;
    // The first five paths in the order of the entry, "gone1.bin" to "gone5.bin". The other two of
    // the seven are counted in the line after them.
    for (int i = 1; i <= 5; ++i) firstFive << QString::fromStdString(path("gone" + std::to_string(i) + ".bin"));
    EXPECT_EQ(trashed, firstFive);
    auto* more = named<ui::ShortenedLabel>(panel->rows()[3], "entryMorePaths");
    EXPECT_EQ(more->fullText(), "and 2 more items");
    EXPECT_EQ(more->toolTip(), QString::fromStdString(path("gone6.bin") + "\n" + path("gone7.bin")));
    EXPECT_EQ(pathLine(2), QString::fromStdString(path("back.bin")));
    // The two paths of a relocation are its link and its target, not items.
    EXPECT_EQ(pathLine(1), QString::fromStdString(path("big")));
    // The rename's row names the file as it is called after the batch.
    EXPECT_TRUE(rowTexts(panel->rows()[0]).contains(QString::fromStdString(path("a_x.txt"))));
    // An undone archive keeps its "Reveal .zip".
    auto reveal = buttons(panel->rows()[4], "Reveal .zip");
    ASSERT_EQ(reveal.size(), 1u);
    QTest::mouseClick(reveal[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !panels.reveals().empty(); }));
    EXPECT_EQ(panels.reveals(), std::vector<std::string>{path("backup.zip")});
    auto restore = buttons(panel, "Restore Original");
    // Of the five entries the relocation is the one that offers this button; an undone Trash or
    // archive does not.
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_TRUE(restore[0]->isEnabled());
    // Another operation on files disables the button, and its end enables it again. The same
    // pointer is used throughout, so the row has to update its button and not build a new one.
    model->setIsMutatingAIModels(true);
    ASSERT_TRUE(waitUntil([&] { return !restore[0]->isEnabled(); }));
    model->setIsMutatingAIModels(false);
    ASSERT_TRUE(waitUntil([&] { return restore[0]->isEnabled(); }));
    photographScreen("operation-ledger-panel");

    auto undo = buttons(panel, "Undo Rename");
    ASSERT_EQ(undo.size(), 1u);
    QTest::mouseClick(undo[0], Qt::LeftButton);
    // The panel reports through the window's banner, so its message marks the end of the undo.
    ASSERT_TRUE(settled([&] { return model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(model->alertBannerMessage(), "Restored 2 renamed filenames.");
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    ASSERT_TRUE(waitUntil([&] { return buttons(panel, "Undo Rename").empty(); }));
    EXPECT_TRUE(rowTexts(panel->rows()[0]).join("|").contains("Restored "));
    // The total does not move, as the rename had reclaimed nothing that undoing it could take
    // away.
    EXPECT_EQ(text(panel, "totalReclaimed"), "Total Reclaimed: " + ui::byteText(12'000));
}

// Names that are not UTF-8, read back from the stores as a later start reads
// them: the panel shows their bytes as marks, never U+FFFD, and "Restore
// Original" brings the relocated folder back under its own name.
TEST_F(BatchRenameAndLedger, NamesThatAreNotUTF8ShowTheirBytesAndRestoreOriginalBringsThemBack) {
    // The literal is split after \xFF because a hexadecimal escape takes in as many hex digits as
    // follow, and the "d" of "dir" is one.
    const std::string source = path("relo\xFF" "dir");
    write("relo\xFF" "dir/bad\xFF\xFEname.bin", "payload");
    const std::string sacred = path("keep\xFF");
    fs::create_directories(sacred);
    // Locked by an earlier run: the application reads the list from its file.
    ASSERT_TRUE(ProtectedPathsStore(env.protectedPaths->filePath()).add(sacred));
    // Started after the store has written its file, so that the list is read from the disk and the
    // raw byte has to survive being written and read.
    start();
    // A plain folder in the test's home stands for the other drive.
    const std::string drive = env.home.root().makeDir("drive");
    // Two layers: the outer optional tells whether the callback has run, the inner one holds the
    // failure text and is empty on success. A single optional could not tell "not finished" from
    // "finished without a failure".
    std::optional<OptionalText> relocated;
    model->executeRelocateWithSymlink(source, drive, [&](const OptionalText& failure) { relocated = failure; });
    ASSERT_TRUE(settled([&] { return relocated.has_value(); }));
    ASSERT_EQ(*relocated, std::nullopt);
    // The original path is now a link to the moved folder, which is the state "Restore Original"
    // has to reverse.
    ASSERT_TRUE(fs::is_symlink(source));

    ui::OperationLedgerPanel* panel = showLedgerTab();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->rows().size() == 1; }));
    const QStringList shown = rowTexts(panel->rows()[0]) + QStringList{
        named<ui::ShortenedLabel>(panel, "sacredPath")->fullText()};
    // U+FFFD is what a decoder puts in place of bytes it cannot read. Two different names could
    // look the same that way, while the spelled-out bytes keep them apart.
    for (const QString& text : shown) EXPECT_FALSE(text.contains(QChar(QChar::ReplacementCharacter))) << text.toStdString();
    const QString all = shown.join(QStringLiteral(" | "));
    EXPECT_TRUE(all.contains(QStringLiteral("Relocated relo\\xFFdir \u2192 "))) << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromStdString(root()) + QStringLiteral("/relo\\xFFdir"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromStdString(root()) + QStringLiteral("/keep\\xFF"))) << all.toStdString();

    auto restore = buttons(panel, "Restore Original");
    ASSERT_EQ(restore.size(), 1u);
    QTest::mouseClick(restore[0], Qt::LeftButton);
    // The link disappearing could be seen halfway through the work, so the test also waits until
    // the model is no longer busy.
    ASSERT_TRUE(settled([&] { return !model->isMutatingAIModels() && !fs::is_symlink(source); }));
    // The model's message holds the raw byte; spelling it out is left to the display.
    EXPECT_EQ(model->alertBannerMessage(), "Restored relo\xFF" "dir back to its original path.");
    std::ifstream in(source + "/bad\xFF\xFEname.bin");
    // Reading the file by its exact bytes proves that the folder and the name inside it both came
    // back unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");
    ASSERT_TRUE(waitUntil([&] { return buttons(panel, "Restore Original").empty(); }));
}

TEST_F(BatchRenameAndLedger, ACorruptLedgerIsKeptAsideAndItsProblemShown) {
    write("a.txt", "alpha");
    start();
    const std::string file = model->ledgerStore().filePath();
    fs::create_directories(fs::path(file).parent_path());
    const std::string garbage = "[{\"id\": broken";
    // Written behind the running application's back. The damage is noticed when Refresh makes the
    // panel load the ledger again.
    std::ofstream(file) << garbage;
    ui::OperationLedgerPanel* panel = showLedgerTab();
    // at() throws when the button is missing, so the test fails clearly and does not read beyond
    // the list.
    QTest::mouseClick(buttons(panel, "Refresh").at(0), Qt::LeftButton);
    auto* problem = named<QLabel>(panel, "ledgerProblem");
    ASSERT_TRUE(waitUntil([&] { return problem->isVisible(); }));
    // The panel shows the store's own description, so the wording is kept in one place.
    EXPECT_EQ(problem->text().toStdString(), model->ledgerStore().loadState().description());
    const auto aside = StoreFiles::asideCopies(file);
    // Exactly one copy is set aside, with its bytes unchanged, so that the damaged ledger can
    // still be examined or repaired by hand.
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(BatchRenameAndLedger, TheSacredBoxLocksAndUnlocksFolders) {
    const std::string taxes = root() + "/Taxes", photos = root() + "/Photos";
    // Created before the start, so that the folders belong to the scanned tree.
    fs::create_directories(taxes);
    fs::create_directories(photos);
    start();
    ui::OperationLedgerPanel* panel = showLedgerTab();
    EXPECT_EQ(text(panel, "sacredTitle"), "Sacred Folders & Locked Paths (0)");
    EXPECT_TRUE(named<QLabel>(panel, "sacredHint")->isVisible());

    // The chooser installed by start() returns this list at the click below. Two paths in one
    // answer check that a single choice can lock several folders.
    lockAnswer = std::vector<std::string>{taxes, photos};
    QTest::mouseClick(buttons(panel, "+ Lock Folder...").at(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return text(panel, "sacredTitle") == "Sacred Folders & Locked Paths (2)"; }));
    // The hint stands in for an empty list and goes as soon as a folder is locked.
    EXPECT_FALSE(named<QLabel>(panel, "sacredHint")->isVisible());
    auto unlock = buttons(panel, "Unlock");
    ASSERT_EQ(unlock.size(), 2u);
    photographScreen("operation-ledger-sacred");
    // Copied before the click, because unlocking changes the list. The buttons follow the order of
    // this list, so the first button belongs to the first path.
    const std::string first = model->protectedUserPaths()[0];
    QTest::mouseClick(unlock[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return buttons(panel, "Unlock").size() == 1; }));
    // Read from the file and not from the model, to show that the unlocking was saved and would
    // hold after a restart.
    const auto stored = readJSON(env.protectedPaths->filePath()).get<std::vector<std::string>>();
    EXPECT_EQ(stored.size(), 1u);
    // The remaining path must not be the unlocked one; a count of one would also be reached by
    // removing the wrong folder.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), first), 0);
}
