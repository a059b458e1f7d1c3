// One pane column over a reader the test holds: the rows of the previous
// folder while a new listing runs, the selection across filtering and
// reloads, the sort button and the context menu's targets.
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include <condition_variable>
#include <map>
#include <mutex>

#include "ExplorerWindowSupport.h"

namespace orvanta::test {
namespace {

/// A reader whose reads wait until the test answers them, by folder.
class HeldFolders {
public:
    // The returned function keeps its own reference to the shared state, so a read still running
    // when the test ends does not touch a destroyed object. The wait blocks whichever thread calls
    // it, which lets a test look at the pane while a listing is pending.
    ExplorerPaneModel::DirectoryReader reader() {
        return [state = state_](const std::string& folder) {
            std::unique_lock lock(state->mutex);
            // An answer stays in the map after it is read, so a later reload of the same folder
            // returns without waiting. A release without an answer yields an empty read.
            state->changed.wait(lock, [&] { return state->released || state->answers.count(folder) > 0; });
            return state->answers.count(folder) > 0 ? state->answers.at(folder) : PaneDirectoryRead{};
        };
    }
    // Each id is the folder, a slash and the name, so "/two" with "c.txt" gives "/two/c.txt", the
    // form the selection checks compare with. A second answer for a folder replaces the first.
    void answer(const std::string& folder, std::vector<std::pair<const char*, bool>> items) {
        PaneDirectoryRead read;
        for (const auto& [name, isDirectory] : items)
            read.entries.push_back(PaneEntry{.id = folder + "/" + name, .name = name, .isDirectory = isDirectory});
        std::lock_guard lock(state_->mutex);
        state_->answers[folder] = read;
        state_->changed.notify_all();
    }
    // Wakes every read still waiting for a folder that was never answered; without this such a
    // read would wait forever.
    ~HeldFolders() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, PaneDirectoryRead> answers;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The constructor returns only once "/one" is listed and the window is exposed, so tests can click
// rows straight away.
struct ColumnFixture {
    ColumnFixture() {
        // Stored before the pane exists, so its first listing never has to wait.
        held.answer("/one", {{"sub", true}, {"a.txt", false}, {"b.txt", false}});
        pane = std::make_unique<ExplorerPaneModel>("/one", held.reader());
        column = std::make_unique<ui::ExplorerPaneColumnView>(*pane, [this] { ++activations; });
        column->resize(520, 400);
        column->show();
        // These are EXPECT checks because the fatal ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(column.get()));
        EXPECT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
    }
    // The column was built over the pane, so it goes first.
    ~ColumnFixture() {
        column.reset();
        pane.reset();
    }
    HeldFolders held;
    std::unique_ptr<ExplorerPaneModel> pane;
    std::unique_ptr<ui::ExplorerPaneColumnView> column;
    int activations = 0;
};

// While another folder is listed, the previous folder's rows stay visible
// but dimmed and unselectable, with the busy indicator showing, so no
// action can take an old item for one of the new folder.
TEST(PaneColumn, PreviousFoldersRowsAreDimmedAndUnselectableUntilTheNewListingLands) {
    ColumnFixture f;
    auto* busy = f.column->findChild<QProgressBar*>(QStringLiteral("paneBusy"));
    EXPECT_FALSE(busy->isVisible());
    const QModelIndex a = rowNamed(f.column.get(), QStringLiteral("a.txt"));
    EXPECT_TRUE(f.column->listModel()->flags(a).testFlag(Qt::ItemIsSelectable));

    // "/two" has no answer yet, so this listing stays pending until the test gives one further
    // down.
    f.pane->navigate("/two");
    QCoreApplication::processEvents();
    EXPECT_EQ(f.column->listModel()->rowCount(), 3) << "the old rows stay in view";
    EXPECT_FALSE(f.column->listModel()->flags(a).testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(f.column->listModel()->flags(a).testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(busy->isVisible());

    // A real mouse click on the old row must leave the selection empty, not just report different
    // flags.
    clickRow(f.column.get(), QStringLiteral("a.txt"));
    EXPECT_TRUE(f.pane->selectedURLs().empty());
    doubleClickRow(f.column.get(), QStringLiteral("sub"));
    EXPECT_EQ(f.pane->currentURL(), "/two") << "an old folder row is not entered";
    // Row 0 is still on view, yet the menu gets no targets from it while the listing is pending.
    EXPECT_TRUE(f.column->actedOnPaths(0).empty());

    f.held.answer("/two", {{"c.txt", false}});
    ASSERT_TRUE(waitUntil([&] { return !f.pane->isLoading(); }));
    // The rows were replaced by the new listing, so the index is looked up afresh.
    const QModelIndex c = rowNamed(f.column.get(), QStringLiteral("c.txt"));
    ASSERT_TRUE(c.isValid());
    EXPECT_TRUE(f.column->listModel()->flags(c).testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(busy->isVisible());
    clickRow(f.column.get(), QStringLiteral("c.txt"));
    EXPECT_EQ(f.pane->selectedURLs(), (std::set<std::string>{"/two/c.txt"}));
}

TEST(PaneColumn, SelectionSurvivesFilteringAndActivatesThePane) {
    ColumnFixture f;
    clickRow(f.column.get(), QStringLiteral("a.txt"));
    EXPECT_EQ(f.activations, 1);
    clickRow(f.column.get(), QStringLiteral("b.txt"), Qt::ControlModifier);
    EXPECT_EQ(f.pane->selectedURLs(), (std::set<std::string>{"/one/a.txt", "/one/b.txt"}));

    auto* filter = f.column->findChild<QLineEdit*>();
    // "B." matches without regard to case and leaves only "b.txt": "sub" has a b but no dot after
    // it, and "a.txt" has no b.
    QTest::keyClicks(filter, QStringLiteral("B."));
    EXPECT_EQ(f.pane->filterText(), "B.");
    EXPECT_EQ(f.column->listModel()->rowCount(), 1);
    // The first number counts the rows on view, the second the pane's selection, which still
    // includes the hidden "a.txt".
    EXPECT_EQ(labelText(f.column.get(), "paneCount"), QStringLiteral("1 item • 2 selected"));
    EXPECT_EQ(f.column->listView()->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(f.pane->selectedURLs().size(), 2u) << "filtering does not write the selection back";

    filter->clear();
    // Cleared on the pane as well, so the next check does not rest on when the field passes its
    // change on.
    f.pane->setFilterText("");
    EXPECT_EQ(f.column->listView()->selectionModel()->selectedIndexes().size(), 2);
    // The stored answer for "/one" serves this reload too, and the selection must be put back on
    // the newly listed rows.
    f.pane->reload();
    ASSERT_TRUE(waitUntil([&] { return !f.pane->isLoading(); }));
    EXPECT_EQ(f.column->listView()->selectionModel()->selectedIndexes().size(), 2);

    // The context menu acts on the whole selection when the clicked row is in it.
    const int aRow = rowNamed(f.column.get(), QStringLiteral("a.txt")).row();
    const int subRow = rowNamed(f.column.get(), QStringLiteral("sub")).row();
    // "a.txt" is selected, so both selected paths are returned. "sub" lies outside the selection
    // and is returned alone, and row -1, meaning no row, gives nothing.
    EXPECT_EQ(f.column->actedOnPaths(aRow), (std::vector<std::string>{"/one/a.txt", "/one/b.txt"}));
    EXPECT_EQ(f.column->actedOnPaths(subRow), (std::vector<std::string>{"/one/sub"}));
    EXPECT_TRUE(f.column->actedOnPaths(-1).empty());
    std::unique_ptr<QMenu> menu(f.column->makeContextMenu({}, nullptr));
    EXPECT_EQ(menuTitles(menu.get()), (QStringList{"Quick Look", "Reveal in Finder"}));
}

TEST(PaneColumn, SortButtonTogglesTheOrderAtOnce) {
    ColumnFixture f;
    auto* sort = f.column->findChild<QPushButton*>(QStringLiteral("sortButton"));
    EXPECT_EQ(sort->text(), "Size");
    EXPECT_EQ(sort->accessibleName(), "Sort by Size");
    // The button names the order in force, so one click turns "Size" into "Name" and clears
    // sortBySize. The pane is not loading afterwards, as the rows are reordered without another
    // read.
    QTest::mouseClick(sort, Qt::LeftButton);
    EXPECT_EQ(sort->text(), "Name");
    EXPECT_FALSE(f.pane->sortBySize());
    EXPECT_FALSE(f.pane->isLoading());
}

} // namespace
} // namespace orvanta::test
