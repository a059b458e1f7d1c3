// Names that would change how a text reads, shown in the real main window
// over a scanned folder: a file whose name holds a right-to-left override
// ("evil" U+202E "gnp.exe" reads "evilexe.png" when drawn as it is), a file
// whose name holds a line feed, a file whose name holds a byte that is not
// UTF-8, and an application whose name holds the override. Every place that shows them, from the outline to the uninstall
// confirmation, shows the controls as visible marks and never the raw
// character. With ORV_TEST_PICTURE_DIR set, the outline is photographed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AdvisorPanels/Window/AppUninstallerPanel.h"
#include "CleanupTestSupport.h"
#include "CleanupViews/CleanupBasketSheet.h"
#include "CleanupViews/OperationLedgerPanel.h"
#include "ExplorerPane/SelectionDetails.h"
#include "ExplorerPane/Window/MillerColumnsView.h"
#include "ExplorerPane/Window/VirtualizedOutlineView.h"
#include "ExplorerPane/Window/VirtualizedTableView.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/IcicleCanvasView.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/SunburstCanvasView.h"
#include "Visualisation/TreemapFooterBar.h"
#include "Visualisation/TreemapHostView.h"
#include "Visualisation/VisualizationContainerView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

const std::string overrideName = "evil\u202Egnp.exe";
const std::string lineBreakName = "two\nlines.txt";
// A `\x` escape runs on for as long as hex digits follow. The dot ends it here, so the name is
// eight bytes long with one 0xFF in the middle, a byte that cannot occur in UTF-8.
const std::string badByteName = "bad\xff.bin";
const std::string overrideApp = "Evil\u202Eppa";
const QString overrideMark = QStringLiteral("<U+202E>");
const QString lineBreakMark = QStringLiteral("<U+000A>");
// The doubled backslash asks for the four visible characters \xFF in place of the byte. The rest
// of the name is included, so it must be shown unchanged around them.
const QString badByteMark = QStringLiteral("bad\\xFF.bin");

// Makes the parent folders first, since std::ofstream does not. The stream is a temporary that
// closes at the end of its statement, so the bytes are written out before the caller goes on to
// the scan.
void writeFile(const std::string& path, std::size_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, 'x');
}

// The helpers each read one view and return its texts for expectShownVisibly to judge. Several
// leave the model changed: tableTexts and millerTexts switch the explorer's mode, and footerPath
// moves the selection, so the order in which a test calls them matters.
class ShownNames : public ScannedWindowTest {
protected:
    // The views are registered and the files written before startWindow, because the window's scan
    // has to find them and idOf looks them up without a check.
    void SetUp() override {
        ui::registerStandardViews();
        evil = fixtureRoot() + "/" + overrideName;
        twoLines = fixtureRoot() + "/" + lineBreakName;
        badByte = fixtureRoot() + "/" + badByteName;
        // Of the 1,150,000 bytes written to this folder the three odd names take 400,000, 350,000
        // and 300,000, about 35, 30 and 26 percent. Each therefore gets a large share of the
        // charts, whose labels are checked for all three marks.
        writeFile(evil, 400'000);
        writeFile(twoLines, 300'000);
        writeFile(badByte, 350'000);
        writeFile(fixtureRoot() + "/plain.bin", 100'000);
        // An application bundle whose name holds the override.
        const std::string bundle = env.home.home() + "/Applications/" + overrideApp + ".app";
        fs::create_directories(bundle + "/Contents/MacOS");
        // The folder and CFBundleName carry the same name with the override, so the uninstaller's
        // texts have to hold the mark whichever of the two they are taken from.
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>CFBundleName</key><string>"
            << overrideApp << "</string>\n<key>CFBundleIdentifier</key><string>com.example.evil</string>\n</dict>\n</plist>\n";
        std::ofstream(bundle + "/Contents/MacOS/evil") << std::string(50'000, 'x');
        // The cache folder is named after the bundle identifier in the plist above. It is the "1
        // associated ~/Library item" that the uninstall confirmation counts at the end of the
        // test.
        writeFile(env.home.home() + "/Library/Caches/com.example.evil/data.bin", 20'000);
        startWindow();
        settle();
    }
    // Handling one event may post another, so a single pass can leave work behind. Three passes
    // cover short chains only; results that come from a worker are awaited with waitUntil instead.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Dereferences the lookup without a check, so the path must belong to the scanned tree.
    NodeID idOf(const std::string& path) const { return *model->arena()->nodeIDForPath(path); }
    // The cast gives null while the explorer shows another view. outlineTexts does not guard
    // against that, so it has to run while the explorer is in outline mode.
    ui::VirtualizedOutlineView* outline() const {
        return qobject_cast<ui::VirtualizedOutlineView*>(window->analyzer()->explorerPane()->explorerView());
    }
    /// The name column's text and tooltip of the node's outline row.
    QStringList outlineTexts(NodeID id) const {
        // The path is prepared before the index is asked for, so that the node has a row to be
        // found.
        EXPECT_EQ(outline()->model().preparePath(id), OutlineModel::PathState::ready);
        const QModelIndex index = outline()->model().indexOfNode(id);
        return {index.data(Qt::DisplayRole).toString(), index.data(Qt::ToolTipRole).toString()};
    }
    /// The name and path cells of the nodes' rows in the flat table.
    QStringList tableTexts(const std::vector<NodeID>& ids) const {
        model->setExplorerViewMode(ExplorerViewMode::flatTable);
        // The view is looked up anew at each call, since the mode switch puts another widget in
        // the explorer's place. Until the table is there the cast gives null and the wait goes on.
        const auto table = [&] { return qobject_cast<ui::VirtualizedTableView*>(window->analyzer()->explorerPane()->explorerView()); };
        EXPECT_TRUE(waitUntil([&] {
            return table() && std::all_of(ids.begin(), ids.end(), [&](NodeID id) { return table()->model().rowOfNode(id) >= 0; });
        }));
        QStringList texts;
        // After a timed-out wait the empty list makes expectShownVisibly fail, where going on
        // would dereference null.
        if (!table()) return texts;
        // Adds two texts a node, name then path, so three nodes give six.
        for (const NodeID id : ids) {
            const int row = table()->model().rowOfNode(id);
            texts << table()->model().index(row, FlatTableModel::nameColumn).data().toString()
                  << table()->model().index(row, FlatTableModel::pathColumn).data().toString();
        }
        return texts;
    }
    /// The rows of the nodes in the first Miller column.
    QStringList millerTexts(const std::vector<NodeID>& ids) const {
        // The files lie directly in the scanned folder, so their rows are expected in column 0. A
        // negative row means that the column does not hold the node yet.
        model->setExplorerViewMode(ExplorerViewMode::millerColumns);
        const auto miller = [&] { return qobject_cast<ui::MillerColumnsView*>(window->analyzer()->explorerPane()->explorerView()); };
        EXPECT_TRUE(waitUntil([&] {
            return miller() && miller()->columnCount() > 0 &&
                   std::all_of(ids.begin(), ids.end(), [&](NodeID id) { return miller()->column(0)->model().rowOfNode(id) >= 0; });
        }));
        QStringList texts;
        if (!miller() || miller()->columnCount() == 0) return texts;
        const MillerColumnModel& column = miller()->column(0)->model();
        for (const NodeID id : ids) texts << column.index(column.rowOfNode(id)).data().toString();
        return texts;
    }
    /// The labels the treemap paints over the cells of these names.
    QStringList treemapLabels() const {
        auto* treemap = window->findChild<ui::MetalTreemapView*>();
        if (!treemap) return {};
        ui::TreemapHostView* host = treemap->host();
        // Waits for a frame drawn from the model's current arena with no rebuild pending; the
        // labels of an earlier frame would say nothing about this scan.
        EXPECT_TRUE(waitUntil([&] { return host->frame() && host->frame()->arena == model->arena() && !host->isRebuildPending(); }));
        QStringList texts;
        if (!host->frame() || !host->frame()->labels) return texts;
        // A label's own second line, the size, is the one line break it may hold.
        for (const auto& label : *host->frame()->labels) {
            // A properly marked label splits into the name and its size. If the raw name got
            // through, "two\nlines.txt" with a size line would give three lines and break the
            // limit of two below; without a size line, the front would be just "two" and the mark
            // would be missed.
            const QStringList lines = QString::fromStdString(label.text).split(QLatin1Char('\n'));
            // The three beginnings end before the odd character, so a label is picked whether its
            // name is marked or raw.
            if (!lines.front().startsWith(QStringLiteral("evil")) && !lines.front().startsWith(QStringLiteral("two")) &&
                !lines.front().startsWith(QStringLiteral("bad"))) {
                continue;
            }
            EXPECT_LE(lines.size(), 2) << label.text;
            // Only the name's line is handed on, because expectShownVisibly rejects any line feed
            // and would trip over the size line.
            texts << lines.front();
        }
        return texts;
    }
    /// The labels the sunburst and the icicle draw for the nodes' arcs and bars.
    QStringList ringAndBarLabels(const std::vector<NodeID>& ids) const {
        auto* charts = window->findChild<ui::VisualizationContainerView*>();
        if (!charts) return {};
        const auto named = [&](NodeID id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        QStringList texts;
        // Each chart lays its shapes out on a worker: wait until they hold the nodes.
        const auto laidOut = [&](const auto& shapes) {
            // The count must equal the number of nodes, so the layout is accepted with one shape
            // for each of them, not with a part of them.
            return std::count_if(shapes.begin(), shapes.end(), [&](const auto& shape) { return named(shape.nodeID); }) ==
                   static_cast<std::ptrdiff_t>(ids.size());
        };
        // The canvas is looked up after the click and the settling, when the container has had the
        // chance to switch to it.
        charts->modeButton(VisualizationMode::sunburst)->click();
        settle();
        if (auto* sunburst = charts->findChild<ui::SunburstCanvasView*>()) {
            EXPECT_TRUE(waitUntil([&] { return laidOut(sunburst->arcs()); }));
            for (const SunburstArc& arc : sunburst->arcs()) {
                if (!arc.isOtherGroup && named(arc.nodeID)) texts << ui::SunburstCanvasView::arcLabelText(arc.label);
            }
        }
        charts->modeButton(VisualizationMode::icicle)->click();
        settle();
        if (auto* icicle = charts->findChild<ui::IcicleCanvasView*>()) {
            EXPECT_TRUE(waitUntil([&] { return laidOut(icicle->bars()); }));
            for (const IcicleBar& bar : icicle->bars()) {
                // A bar without a label adds an empty string, which can supply no mark.
                if (!bar.isOtherGroup && named(bar.nodeID)) texts << ui::IcicleCanvasView::barLabelText(bar).value_or(QString());
            }
        }
        // Puts the treemap back, so the places checked afterwards do not start from the icicle.
        charts->modeButton(VisualizationMode::cushionTreemap)->click();
        settle();
        return texts;
    }
    /// The path the footer under the treemap shows for the selected node.
    QStringList footerPath(NodeID id) const {
        // The footer is refreshed by hand after the selection moves, so its text can be read at
        // once without running the event loop. The selection stays on this node.
        model->setSelectedNodeID(id);
        auto* footer = window->findChild<ui::TreemapFooterBar*>();
        if (!footer) return {};
        footer->refresh();
        return {footer->path()->text()};
    }

    // Full paths with the raw characters in them, set before the window starts. They serve for
    // finding the nodes, for the process that holds a file open and for the protected path.
    std::string evil;
    std::string twoLines;
    std::string badByte;
};

/// One place that shows names, the texts it shows and the marks they must hold.
struct ShownPlace {
    const char* where;
    // Called when the place is checked, not when the list is built, so each place reads its view
    // in the state that the places before it left.
    std::function<QStringList()> texts;
    // Each mark has to turn up in at least one of the texts, not in all of them.
    std::vector<QString> marks;
};

// An empty list fails, so a view that was not found cannot pass for one without raw characters.
// The ASSERT leaves only this function, and the caller goes on to the next place.
void expectShownVisibly(const ShownPlace& place) {
    SCOPED_TRACE(place.where);
    const QStringList texts = place.texts();
    ASSERT_FALSE(texts.isEmpty());
    // The marks are sought in the joined texts because one place shows several names: the outline
    // gives six texts, and the override's mark belongs to the first file's alone.
    const QString all = texts.join(QStringLiteral(" | "));
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QChar(0x202E))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << text.toStdString();
        // A decoder puts U+FFFD where a byte is not valid UTF-8, which would hide which byte the
        // name holds.
        EXPECT_FALSE(text.contains(QChar(QChar::ReplacementCharacter))) << text.toStdString();
    }
    for (const QString& mark : place.marks) EXPECT_TRUE(all.contains(mark)) << all.toStdString();
}

} // namespace

// One run goes through the views, the basket, the trash, the ledger and the uninstaller in that
// order, since later steps build on earlier ones: the ledger entry, for instance, comes from the
// confirmed move to the trash.
TEST_F(ShownNames, EveryPlaceThatShowsANameShowsItsControlsAsMarks) {
    const NodeID evilID = idOf(evil);
    const NodeID twoLinesID = idOf(twoLines);
    const NodeID badByteID = idOf(badByte);
    // The line break stays in the data the actions use.
    EXPECT_EQ(model->arena()->name(twoLinesID), lineBreakName);

    // The analyzer: the outline, the treemap's labels and footer, the inspector.
    const std::vector<ShownPlace> analyzer{
        {"outline", [&] { return outlineTexts(evilID) + outlineTexts(twoLinesID) + outlineTexts(badByteID); },
         {overrideMark, lineBreakMark, badByteMark}},
        {"treemap labels", [&] { return treemapLabels(); }, {overrideMark, lineBreakMark, badByteMark}},
        {"sunburst and icicle labels", [&] { return ringAndBarLabels({evilID, twoLinesID, badByteID}); },
         {overrideMark, lineBreakMark, badByteMark}},
        {"treemap footer", [&] { return footerPath(evilID) + footerPath(twoLinesID) + footerPath(badByteID); },
         {overrideMark, lineBreakMark, badByteMark}},
        {"flat table", [&] { return tableTexts({evilID, twoLinesID, badByteID}); }, {overrideMark, lineBreakMark, badByteMark}},
        {"Miller columns", [&] { return millerTexts({evilID, twoLinesID, badByteID}); },
         {overrideMark, lineBreakMark, badByteMark}},
        {"inspector",
         [&] {
             QStringList texts;
             for (const NodeID id : {twoLinesID, badByteID}) {
                 // buildSelectionDetails takes the model and no node, so the selection has to move
                 // before each call. The override's file is not read here, hence its mark is not
                 // asked for.
                 model->setSelectedNodeID(id);
                 const SelectionDetails details = buildSelectionDetails(*model);
                 texts << details.name;
                 for (const DetailRow& row : details.metadataRows) texts << row.value;
             }
             return texts;
         },
         {lineBreakMark, badByteMark}},
    };
    // The list order counts: the outline is read first, in the mode the window starts with, before
    // the flat table and the Miller columns switch it.
    for (const ShownPlace& place : analyzer) expectShownVisibly(place);
    model->setExplorerViewMode(ExplorerViewMode::outline);
    model->setSelectedNodeID(evilID);
    settle();
    photographScreen("shown-names-outline");

    // A process holds the first file open; the second becomes a Sacred Folder.
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + evil + "'; exec sleep 600"});
    // Bash opens the file as descriptor 3 and then becomes sleep, which keeps it open. Without
    // this wait the pre-flight could look before the file is held.
    ASSERT_TRUE(holder.waitUntilHolding(evil));
    model->stageManyInBasket({evilID, twoLinesID, badByteID});
    model->toggleUserProtectedPath(twoLines);
    // The call above is a toggle, so this makes sure that it switched protection on.
    ASSERT_TRUE(model->isExactUserProtectedPath(twoLines));
    window->refresh();
    // The banner's text is copied now, because the refused move further down replaces it; both are
    // checked together at the end.
    const QString lockBanner = window->alertBanner()->text();
    window->toolbar()->basketAction()->trigger();
    // The sheet may open before its figures are ready. The wait also covers the running
    // pre-flights, their result and the impact, so the labels read below are the final ones.
    ASSERT_TRUE(waitUntil([&] {
        return window->sheet(QStringLiteral("CleanupBasketSheet")) && model->basketPreflightsInFlight() == 0 &&
               model->basketPreflight() && model->isBasketImpactCurrent();
    }));
    settle();
    auto* sheet = window->sheet(QStringLiteral("CleanupBasketSheet"))->findChild<ui::CleanupBasketSheet*>();
    ASSERT_NE(sheet, nullptr);
    const std::vector<ShownPlace> basket{
        {"basket rows",
         [&] {
             QStringList texts;
             ui::BasketItemsModel* rows = sheet->itemsModel();
             for (int row = 0; row < rows->rowCount(); ++row) {
                 const QModelIndex index = rows->index(row);
                 texts << index.data(Qt::DisplayRole).toString() << index.data(ui::BasketItemsModel::PathRole).toString()
                       << index.data(ui::BasketItemsModel::RemoveButtonNameRole).toString();
             }
             return texts;
         },
         {overrideMark, lineBreakMark, badByteMark}},
        {"basket pre-flight",
         [&] {
             QStringList texts;
             for (QLabel* label : sheet->preflightBlock()->findChildren<QLabel*>()) {
                 // Labels hidden inside the sheet are left out, since they show nothing to the
                 // user.
                 if (label->isVisibleTo(sheet) && !label->text().isEmpty()) texts << label->text();
             }
             return texts;
         },
         {lineBreakMark}},
    };
    for (const ShownPlace& place : basket) expectShownVisibly(place);
    photographScreen("shown-names-basket");
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) == nullptr; }));

    // Trashing the Sacred one is refused with a banner naming it; the held one asks first.
    model->moveNodesToTrash({twoLinesID});
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with "Blocked".
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().value_or("").rfind("Blocked", 0) == 0; }));
    window->refresh();
    const QString blockedBanner = window->alertBanner()->text();
    model->moveNodesToTrash({evilID});
    ASSERT_TRUE(waitUntil([&] { return window->trashAlert() != nullptr && window->trashAlert()->isVisible(); }));
    // The fixed advice after the blank line is the message's own layout.
    const QString trashAlert = window->trashAlert()->text().section(QStringLiteral("\n\n"), 0, 0);
    // The button is found by its caption. The alert's text was copied above because the click
    // answers the dialog and closes it.
    for (QAbstractButton* button : window->trashAlert()->buttons()) {
        if (button->text() == QStringLiteral("Move to Trash Anyway")) QTest::mouseClick(button, Qt::LeftButton);
    }
    // Exactly one entry is awaited: the confirmed move is recorded, and the refused one must not
    // add a second.
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->ledgerEntries().size() == 1; }));
    ui::OperationLedgerPanel* ledger = showLedgerTab();
    ASSERT_NE(ledger, nullptr);
    settle();

    // The uninstaller's row and its confirmation.
    ui::AppUninstallerPanel uninstaller(*model);
    uninstaller.resize(1000, 700);
    uninstaller.show();
    ASSERT_TRUE(waitUntil([&] { return !model->installedApps().empty() && !model->isScanningApps(); }));
    settle();
    QPushButton* uninstall = uninstaller.appTree()->findChild<QPushButton*>(QStringLiteral("uninstall"));
    ASSERT_NE(uninstall, nullptr);
    QTest::mouseClick(uninstall, Qt::LeftButton);
    // Expected right after the click with no wait, so the panel must open the dialog without
    // blocking; a nested event loop would hold the test inside the click.
    ASSERT_NE(uninstaller.uninstallDialog(), nullptr);

    const std::vector<ShownPlace> actions{
        {"banners", [&] { return QStringList{lockBanner, blockedBanner}; }, {lineBreakMark}},
        {"trash confirmation", [&] { return QStringList{trashAlert}; }, {overrideMark}},
        {"ledger",
         [&] {
             QStringList texts;
             for (QLabel* label : ledger->findChildren<QLabel*>(QStringLiteral("entryPath"))) {
                 // Both the property and the label's own text are read, so a raw character in
                 // either one fails.
                 texts << label->property("fullText").toString() << label->text();
             }
             return texts;
         },
         {overrideMark}},
        {"uninstaller",
         [&] {
             return QStringList{uninstaller.appTree()->findChild<QLabel*>(QStringLiteral("appName"))->text(),
                                uninstaller.uninstallDialog()->text()};
         },
         {overrideMark}},
    };
    for (const ShownPlace& place : actions) expectShownVisibly(place);
    // The whole sentence is compared, which shows that the mark takes the character's place
    // between "Evil" and "ppa" and that nothing else of the name changes.
    EXPECT_EQ(uninstaller.uninstallDialog()->text(),
              "Move Evil" + overrideMark + "ppa and 1 associated ~/Library item to Trash?");
    // Dismisses the question, so the application is not uninstalled.
    uninstaller.uninstallDialog()->reject();
}
