// The pane model of the dual-pane file manager over real folders, and with a
// reader the test holds, so the order in which listings end is the test's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "Explorer/ExplorerPaneModel.h"
#include "Explorer/PaneDirectoryReader.h"
#include "TestSupport.h"

#include <unicode/locid.h>

namespace orvanta::test {
namespace {

// Names are ordered under a pinned ICU locale, never the machine's LANG.
[[maybe_unused]] const bool localePinned = [] {
    // Runs during static initialisation, before gtest starts the first test, so every sort in this
    // program already sees the pinned locale.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    return U_SUCCESS(status) != 0;
}();

// Listings run on workers and hand their results over as events, so merely sleeping would never
// let one land: the loop has to process events on this thread. The predicate is tested before the
// deadline, so a condition that already holds succeeds at once. On a timeout it returns false, and
// callers wrap it in ASSERT_TRUE.
bool waitUntil(const std::function<bool()>& predicate, int milliseconds = 10'000) {
    QDeadlineTimer deadline(milliseconds);
    while (!predicate()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

std::vector<std::string> names(const std::vector<PaneEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

/// Waits until no listing's worker runs any more, then delivers what they posted.
void drainListings() {
    // The order matters: only when no worker is left is everything posted, and one delivery then
    // empties the queue. A failed ASSERT here leaves this helper only, not the calling test.
    ASSERT_TRUE(waitUntil([] { return ExplorerPaneModel::listingsInFlight() == 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

/// A reader whose every read waits until the test answers it (by call number, from 1).
class HeldReader {
public:
    ExplorerPaneModel::DirectoryReader reader() {
        // The lambda holds its own reference to the state, so a worker still inside a read can
        // finish after the HeldReader is gone.
        return [state = state_](const std::string& folder) {
            std::unique_lock lock(state->mutex);
            // Counted under the lock, so each read gets a number of its own in the order in which
            // the reads arrive, which need not be the order in which the listings were requested.
            const int call = ++state->calls;
            state->folders.push_back(folder);
            state->changed.notify_all();
            // Waiting releases the mutex, so answer() and calls() can go on meanwhile. The
            // predicate looks the answer up by number, so one given before the read began is found
            // at once and not missed.
            state->changed.wait(lock, [&] { return state->answers.count(call) > 0; });
            return state->answers.at(call);
        };
    }
    void answer(int call, PaneDirectoryRead read) {
        std::lock_guard lock(state_->mutex);
        state_->answers[call] = std::move(read);
        // Several reads may wait on the same condition for different numbers. Waking just one
        // could wake the wrong one and leave the answered read asleep.
        state_->changed.notify_all();
    }
    int calls() {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    // Waits through the event loop because the model may need events delivered before it starts
    // another read. More calls than asked for also satisfy it.
    bool waitForCalls(int count) { return waitUntil([&] { return calls() >= count; }); }
    ~HeldReader() {
        // Answer whatever still waits, so no worker stays blocked.
        std::lock_guard lock(state_->mutex);
        // try_emplace leaves existing answers alone and fills the gaps with empty ones. The 8
        // extra numbers serve reads that begin after this point: with 3 calls so far, numbers 1 to
        // 11 have an answer.
        for (int call = 1; call <= state_->calls + 8; ++call) state_->answers.try_emplace(call);
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        std::vector<std::string> folders;
        std::map<int, PaneDirectoryRead> answers;
    };
    // Shared with every reader handed out; the mutex inside guards all the other fields, which
    // workers and the test thread both use.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

PaneDirectoryRead listing(std::initializer_list<const char*> fileNames) {
    PaneDirectoryRead read;
    // The ids lie below /x whatever folder is being read. The tests that use this compare names
    // only.
    for (const char* name : fileNames) read.entries.push_back(PaneEntry{.id = std::string("/x/") + name, .name = name});
    return read;
}

TEST(ExplorerPaneModel, OrdersByNameAndBySizeAndResortsWithoutAListing) {
    duvi::test::TempDir dir;
    dir.writeFileOfSize("b", 128 * 1024);
    dir.writeFile("a10", "1");
    dir.writeFile("a2", "2");
    dir.makeDir("Z");
    std::atomic<int> reads{0};
    // Counts on a worker while the test reads the value on its own thread, hence the atomic.
    ExplorerPaneModel pane(dir.path(), [&reads](const std::string& folder) {
        ++reads;
        return PaneListing::readFolder(folder);
    });
    // Sorting by size is the initial setting, and the constructor already starts the first
    // listing, so the pane is loading before any call is made.
    EXPECT_TRUE(pane.sortBySize());
    EXPECT_TRUE(pane.isLoading());
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // By size: the folder first, then the larger file, equal sizes by name.
    EXPECT_EQ(names(pane.entries()), (std::vector<std::string>{"Z", "b", "a2", "a10"}));
    EXPECT_TRUE(pane.entries()[0].isDirectory);
    EXPECT_EQ(pane.entries()[1].sizeBytes, 128 * 1024);

    // Few enough entries are sorted at once in this call. The new order is therefore visible on
    // the next line, with no loading state and still only one read. 'a2' precedes 'a10' because
    // digits compare as numbers.
    pane.setSortBySize(false);
    EXPECT_EQ(names(pane.entries()), (std::vector<std::string>{"Z", "a2", "a10", "b"}));
    EXPECT_FALSE(pane.isLoading());
    EXPECT_EQ(reads.load(), 1);
}

TEST(ExplorerPaneModel, LargeFolderResortsOnAWorkerAndTheNewestOrderWins) {
    // Sizes rise with the name, so by size the order is the names' reversed.
    constexpr int count = static_cast<int>(ExplorerPaneModel::inlineSortLimit) + 904;
    // Entry i is named after i and has size i. The last name, f04999, means 5000 entries, so the
    // inline limit is 4096 and this folder lies above it.
    const auto reader = [](const std::string&) {
        PaneDirectoryRead read;
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05d", i);
            read.entries.push_back(PaneEntry{.id = std::string("/x/") + name, .name = name, .sizeBytes = i});
        }
        return read;
    };
    ExplorerPaneModel pane("/x", reader);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    ASSERT_EQ(pane.entries().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(pane.entries().front().name, "f04999");

    // The GUI thread keeps the present order until the worker's lands.
    pane.setSortBySize(false);
    // Checked without processing events in between, so a result from a worker cannot have landed
    // yet.
    EXPECT_EQ(pane.entries().front().name, "f04999");
    ASSERT_TRUE(waitUntil([&] { return pane.entries().front().name == "f00000"; }));
    EXPECT_EQ(pane.entries().back().name, "f04999");

    // Two quick switches: only the last one's order stays.
    pane.setSortBySize(true);
    pane.setSortBySize(false);
    // The front was f00000 before the two switches as well, so a check without draining could pass
    // while the order by size was still on its way. Once everything is delivered, a late older
    // result would show.
    drainListings();
    EXPECT_EQ(pane.entries().front().name, "f00000");

    // Switched while a listing runs (which sorts by the order of its start):
    // the listing's entries end up in the order asked for last.
    pane.setSortBySize(true);
    pane.reload();
    pane.setSortBySize(false);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // The end of loading is not enough here: entries sorted by the order at the listing's start
    // may still need a further sort on a worker.
    drainListings();
    EXPECT_EQ(pane.entries().front().name, "f00000");
    EXPECT_EQ(pane.entries().back().name, "f04999");
}

TEST(ExplorerPaneModel, ALinkToAFolderListsAsAFolderAndHiddenItemsStayInEntries) {
    duvi::test::TempDir dir;
    dir.makeDir("real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // The target does not exist yet. That is fine, because a link stores only the path, and
    // notes.txt is written before the pane lists the folder.
    ASSERT_EQ(::symlink((dir / "notes.txt").c_str(), (dir / "filelink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    dir.writeFile(".profile", "p");
    dir.writeFile("Quarterly report.pdf", "q");
    dir.writeFile("notes.txt", "n");
    ExplorerPaneModel pane(dir.path());
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    std::map<std::string, PaneEntry> byName;
    // Keyed by name, so the checks on single entries do not depend on the sort order.
    for (const auto& entry : pane.entries()) byName[entry.name] = entry;
    EXPECT_TRUE(byName.at("real").isDirectory);
    EXPECT_FALSE(byName.at("real").isSymbolicLink);
    // A link leading to a folder is shown and entered as one; the others are not folders.
    EXPECT_TRUE(byName.at("link").isDirectory);
    EXPECT_TRUE(byName.at("link").isSymbolicLink);
    EXPECT_FALSE(byName.at("filelink").isDirectory);
    EXPECT_TRUE(byName.at("filelink").isSymbolicLink);
    EXPECT_FALSE(byName.at("dangling").isDirectory);
    EXPECT_TRUE(byName.at(".profile").isHidden);
    EXPECT_EQ(byName.at("notes.txt").id, dir / "notes.txt");

    pane.setSortBySize(false);
    // Six of the seven entries: .profile is hidden. 'notes.txt' comes before 'Quarterly
    // report.pdf' because the locale's order puts n before q regardless of case, where a bytewise
    // order would put the capital first.
    const std::vector<std::string> shown{"link", "real", "dangling", "filelink", "notes.txt", "Quarterly report.pdf"};
    EXPECT_EQ(names(pane.filteredEntries()), shown) << "the folders first, the link among them";
    pane.setShowHidden(true);
    EXPECT_EQ(names(pane.filteredEntries()).front(), "link");
    EXPECT_EQ(pane.filteredEntries().size(), 7u);
    pane.setShowHidden(false);

    struct Case {
        const char* filter;
        std::vector<std::string> kept;
    };
    // Matching ignores case but not spaces: ' r' finds the space before 'report', while ' REPORT '
    // finds nothing, as no space follows the word. 'prof' would match only .profile, which stays
    // out while hidden items are off.
    for (const Case& c : {Case{"REPORT", {"Quarterly report.pdf"}}, Case{" r", {"Quarterly report.pdf"}},
                          Case{" REPORT ", {}}, Case{"zzz", {}}, Case{"", shown},
                          Case{"prof", {}}}) {
        SCOPED_TRACE(c.filter);
        pane.setFilterText(c.filter);
        EXPECT_EQ(names(pane.filteredEntries()), c.kept);
    }
    // The filter and the hidden setting shape filteredEntries() alone; entries() keeps all seven.
    EXPECT_EQ(pane.entries().size(), 7u);
}

TEST(ExplorerPaneModel, NavigateStandardisesTheURLAndEmptiesTheSelectionWhileReloadKeepsIt) {
    duvi::test::TempDir dir;
    dir.makeDir("a");
    dir.writeFile("b/item", "i");
    ExplorerPaneModel pane(dir / "a");
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // The selected path does not exist in the folder. A reload must keep it even so, which shows
    // that the selection is not pruned against the new listing.
    pane.setSelectedURLs({dir / "a/gone"});
    pane.reload();
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(pane.selectedURLs(), (std::set<std::string>{dir / "a/gone"}));

    pane.navigate(dir / "a/../b");
    // The address changes and the selection empties within the call, before the new listing has
    // ended.
    EXPECT_EQ(pane.currentURL(), dir / "b");
    EXPECT_TRUE(pane.selectedURLs().empty());
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(names(pane.entries()), std::vector<std::string>{"item"});

    pane.goUp();
    EXPECT_EQ(pane.currentURL(), dir.path());
    ExplorerPaneModel root("/");
    // At the root there is no parent, so goUp() must not start a listing. An unchanged generation
    // proves that, where the unchanged address alone would not.
    const auto generation = root.listingGeneration();
    root.goUp();
    EXPECT_EQ(root.currentURL(), "/");
    EXPECT_EQ(root.listingGeneration(), generation);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading() && !root.isLoading(); }));
}

// Two reloads in a row: only the second listing changes the model, whichever
// ends first and also when the first one fails.
TEST(ExplorerPaneModel, OnlyTheNewestListingTouchesTheModel) {
    // The cases combine two questions: whether the older listing ends before or after the newer
    // one, and whether it succeeds or fails.
    enum class First { succeedsFirst, failsFirst, endsLast, failsLast };
    for (const First order : {First::succeedsFirst, First::failsFirst, First::endsLast, First::failsLast}) {
        SCOPED_TRACE(static_cast<int>(order));
        HeldReader held;
        ExplorerPaneModel pane("/x", held.reader());
        ASSERT_TRUE(held.waitForCalls(1));
        held.answer(1, listing({"start"}));
        ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));

        // Each listing's worker starts reading before the next reload, so the
        // reader's calls 2 and 3 are the older and the newer listing.
        pane.reload();
        ASSERT_TRUE(held.waitForCalls(2));
        pane.reload();
        ASSERT_TRUE(held.waitForCalls(3));
        PaneDirectoryRead older = listing({"older"});
        if (order == First::failsFirst || order == First::failsLast) {
            // A failed read has no entries and carries its error text in the second field.
            older = PaneDirectoryRead{{}, std::string("/x: Input/output error")};
        }
        if (order == First::succeedsFirst || order == First::failsFirst) {
            held.answer(2, older);
            // The older listing's worker has ended and posted whatever it posts.
            ASSERT_TRUE(waitUntil([] { return ExplorerPaneModel::listingsInFlight() == 1; }));
            QCoreApplication::sendPostedEvents();
            // The older result has been delivered by now, yet neither its entries nor its error
            // may show. The pane keeps the previous entries and stays loading, since the newest
            // listing is still held.
            EXPECT_EQ(names(pane.entries()), std::vector<std::string>{"start"});
            EXPECT_EQ(pane.statusError(), std::nullopt);
            EXPECT_TRUE(pane.isLoading());
            held.answer(3, listing({"newer"}));
        } else {
            held.answer(3, listing({"newer"}));
            // The newer listing has to land before the older one is answered; otherwise the two
            // results could arrive in either order.
            ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
            held.answer(2, older);
        }
        // Lets a late older result arrive before the final checks. It also brings the number of
        // running listings, which is shared by all panes, back to 0, so the wait for exactly 1
        // works in the next round.
        drainListings();
        EXPECT_EQ(names(pane.entries()), std::vector<std::string>{"newer"});
        EXPECT_EQ(pane.statusError(), std::nullopt);
        EXPECT_FALSE(pane.isLoading());
    }
}

// While another folder's listing runs, the entries are the old folder's and
// say so; a reload of the same folder does not.
TEST(ExplorerPaneModel, OldFoldersEntriesAreMarkedStaleUntilTheNewListingLands) {
    HeldReader held;
    ExplorerPaneModel pane("/x", held.reader());
    EXPECT_FALSE(pane.entriesAreStale()) << "nothing listed yet: no entries to mistake";
    // May come before the worker has asked, as answers are kept by call number.
    held.answer(1, listing({"old"}));
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    pane.reload();
    EXPECT_FALSE(pane.entriesAreStale());
    held.answer(2, listing({"old"}));
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));

    pane.navigate("/y");
    EXPECT_TRUE(pane.entriesAreStale());
    // entriesURL() names the folder the shown entries belong to. It stays at /x until the listing
    // of /y lands, so an action on an entry can tell the two folders apart.
    EXPECT_EQ(pane.entriesURL(), "/x");
    held.answer(3, listing({"new"}));
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_FALSE(pane.entriesAreStale());
    EXPECT_EQ(pane.entriesURL(), "/y");
}

TEST(ExplorerPaneModel, AFolderThatCannotBeReadShowsTheSystemsTextUntilTheNextListingStarts) {
    duvi::test::TempDir dir;
    dir.writeFile("readable/file", "f");
    const std::string missing = dir / "missing";
    ExplorerPaneModel pane(missing);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // The text is the path, a colon and the system's description of the error; the number is kept
    // separately so that callers need not parse the text.
    EXPECT_EQ(pane.statusError(), std::optional<std::string>(missing + ": No such file or directory"));
    EXPECT_EQ(pane.statusErrorNumber(), ENOENT);
    EXPECT_TRUE(pane.entries().empty());

    const std::string file = dir / "readable/file";
    pane.navigate(file);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(pane.statusError(), std::optional<std::string>(file + ": Not a directory"));
    EXPECT_EQ(pane.statusErrorNumber(), ENOTDIR);

    pane.navigate(dir / "readable");
    // Starting a listing clears the error inside navigate() itself, before the folder has been
    // read, so an old failure is never shown for the new folder.
    EXPECT_EQ(pane.statusError(), std::nullopt);
    EXPECT_EQ(pane.statusErrorNumber(), 0);
    EXPECT_TRUE(pane.isLoading());
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(names(pane.entries()), std::vector<std::string>{"file"});
}

std::string ownExecutable() {
    std::error_code error;
    // The link in /proc leads to the running test program, which lets a test start itself again.
    // The overload with an error code does not throw; on failure the result is an empty string.
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

TEST(ExplorerPaneModel, AnUnreadableFolderSaysPermissionDenied) {
    // Root reads a folder whatever its mode, so the denial can be seen only as another user, and
    // only root can switch to one here.
    if (::geteuid() != 0) GTEST_SKIP() << "lists the folder as another user, which needs root";
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    // The other user has to pass through and list this folder: the child finds 'locked' in it
    // after going up.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.makeDir("locked");
    dir.writeFile("locked/secret", "s");
    ASSERT_EQ(::chmod(locked.c_str(), 0000), 0);
    // Runs this same program as user and group 65534 with the one child test selected. The
    // environment variable tells that test which folder to open and that it was started from here.
    const std::string output = duvi::test::captureShell(
        "env ORV_TEST_LOCKED_DIR='" + locked + "' TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups '" +
        ownExecutable() + "' --gtest_filter=ExplorerPaneModelUnprivileged.LockedFolderChild 2>&1");
    ::chmod(locked.c_str(), 0755);
    // The success line is looked for because a skipped child would also end without a failure. The
    // whole output is attached, as the child's own messages appear nowhere else.
    EXPECT_NE(output.find("[       OK ] ExplorerPaneModelUnprivileged.LockedFolderChild"), std::string::npos) << output;
}

TEST(ExplorerPaneModelUnprivileged, LockedFolderChild) {
    const char* locked = std::getenv("ORV_TEST_LOCKED_DIR");
    // In an ordinary run the variable is unset, so this half does nothing unless its parent test
    // starts it.
    if (locked == nullptr) GTEST_SKIP() << "the unprivileged half of AnUnreadableFolderSaysPermissionDenied";
    // As root the listing would succeed despite mode 0000, and the checks below would mean
    // nothing.
    ASSERT_NE(::geteuid(), 0u);
    ExplorerPaneModel pane(locked);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(pane.statusError(), std::optional<std::string>(std::string(locked) + ": Permission denied"));
    EXPECT_EQ(pane.statusErrorNumber(), EACCES);
    EXPECT_TRUE(pane.entries().empty());
    // The parent folder is readable, so going up clears the error. The locked folder is listed
    // there by name, because that needs no permission on the folder itself.
    pane.goUp();
    EXPECT_EQ(pane.statusError(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(names(pane.entries()), std::vector<std::string>{"locked"});
}

} // namespace
} // namespace orvanta::test
