/*
 * Checks how a saved snapshot is compared with a later tree: which folders and files are listed as
 * grown or shrunk, what the totals and rates come to, and what is written to each node. Most tests
 * build one tree, finalize it and save it as the baseline, then build and finalize a second tree
 * and pass both to computeDiff. The comparison returns a report and puts its deltas either into
 * the live tree or, for a const tree, into a map from the caller. Other tests change the database
 * behind the store with plain SQL or raw page writes, to see that damage fails the whole
 * comparison and that older layouts still match. File sizes are picked so that every expected
 * number can be added up by hand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "Audit/SnapshotStore.h"
#include "AuditTrees.h"
#include "SQLiteTestSupport.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::test;

namespace {

// Linear search by exact relative path. The result points into the list passed in, so it is valid
// only while that report lives; nullptr means the path was not listed, which several tests expect.
const GrowthDeltaEntry* find(const std::vector<GrowthDeltaEntry>& list, const std::string& relPath) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const GrowthDeltaEntry& e) { return e.relPath == relPath; });
    return it == list.end() ? nullptr : &*it;
}

// Keeps the order of the list, so that comparing the result also checks the sorting. Tests whose
// entries tie in size sort the result first.
std::vector<std::string> paths(const std::vector<GrowthDeltaEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.relPath);
    return out;
}

// The directory is declared before the store because the store's file lies in it. Members are
// destroyed in reverse, so the store is gone before the directory object is.
struct DiffFixture {
    TempDir dir;
    SnapshotStore store{dir / "s.sqlite"};
};

} // namespace

// One baseline and one live tree cover the main outcomes side by side: unchanged, grown, shrunk,
// new, vanished and too small to count. The floor is 1000 bytes, so a size just under it, such as
// 999, tests the cut.
TEST(SnapshotDiff, FindsGrowthShrinkageAndVanishedPaths) {
    DiffFixture f;
    MemoryTree before("/data");
    const NodeID keep = before.dir(0, "keep");
    before.file(keep, "same", 5000);
    before.file(keep, "grows", 2000);
    before.file(keep, "big", 4000);
    before.file(keep, "caf\xE9", 1000);  // not UTF-8: matched by its repaired name
    const NodeID old = before.dir(0, "old");
    // Six files of 43 and one of 42 bytes make 300. Each lies below the floor of 1000, so the loss
    // can show only on the folder "old", with its total and its count of 7 files.
    for (int i = 0; i < 7; ++i) before.file(old, "small" + std::to_string(i), i < 6 ? 43 : 42);
    before.dir(0, "zero");
    // The last argument is the size floor in bytes for files. It stays with the snapshot, and the
    // comparison applies it to the live tree too.
    const SnapshotMetadata baseline = f.store.saveSnapshot(before.finalize(), "", 1000);

    MemoryTree now("/data");
    const NodeID keepNow = now.dir(0, "keep");
    const NodeID same = now.file(keepNow, "same", 5000);
    now.file(keepNow, "grows", 3000);
    now.file(keepNow, "big", 500);
    now.file(keepNow, "caf\xE9", 1100);
    const NodeID fresh = now.file(0, "fresh", 1500);
    // 999 physical bytes are one short of the floor, while the logical size of 50,000 is far above
    // it. A floor that looked at logical bytes would let this file into the lists.
    const NodeID tiny = now.file(0, "tiny", 999, 0, 50'000);
    const NodeID newDir = now.dir(0, "newdir");
    now.file(newDir, "inside", 1200);
    FileTreeArena& arena = now.finalize();

    // Reading only: the deltas come back (replacing what the map held) and the tree keeps its own.
    SnapshotDeltas deltas{{same, 7}};
    // The const view picks the overload that fills the caller's map. The entry of 7 for an
    // unchanged node is planted beforehand, to show that old contents are dropped and not merged.
    const SnapshotDiffReport readOnly =
        f.store.computeDiff(std::as_const(arena), baseline, SizeMetric::physical, 100, deltas);
    EXPECT_EQ(arena.node(fresh).deltaBytes, 0);
    EXPECT_EQ(deltas.count(same), 0u);

    // This overload writes into the tree itself, so it has to run after the check above that the
    // read-only comparison left the nodes at 0.
    const SnapshotDiffReport d = f.store.computeDiff(arena, baseline, SizeMetric::physical, 100);

    const GrowthDeltaEntry* vanished = find(d.topShrunkPaths, "old");
    ASSERT_NE(vanished, nullptr);
    EXPECT_FALSE(vanished->nodeID.has_value());
    EXPECT_TRUE(vanished->isDirectory);
    EXPECT_EQ(vanished->fullPath, "/data/old");
    EXPECT_EQ(vanished->previousBytes, 300);
    EXPECT_EQ(vanished->currentBytes, 0);
    EXPECT_EQ(vanished->deltaBytes, -300);
    EXPECT_DOUBLE_EQ(vanished->deltaPercent, -100.0);
    EXPECT_EQ(vanished->fileCountDelta, -7);
    EXPECT_EQ(find(d.topShrunkPaths, "zero"), nullptr);

    // A stored file now below the floor is still matched and shrinks.
    const GrowthDeltaEntry* big = find(d.topShrunkPaths, "keep/big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->deltaBytes, -3500);
    EXPECT_DOUBLE_EQ(big->deltaPercent, -87.5);
    // Largest loss first, files and folders in one list: "keep/big" lost 3500, "keep" went from
    // 12,000 to 9,600 and so lost 2,400, and "old" lost 300.
    EXPECT_EQ(paths(d.topShrunkPaths), (std::vector<std::string>{"keep/big", "keep", "old"}));

    const GrowthDeltaEntry* newFile = find(d.topGrowingFiles, "fresh");
    ASSERT_NE(newFile, nullptr);
    EXPECT_EQ(newFile->nodeID, fresh);
    EXPECT_EQ(newFile->previousBytes, 0);
    EXPECT_DOUBLE_EQ(newFile->deltaPercent, 100.0);
    EXPECT_EQ(newFile->fileCountDelta, 1);
    // New and below the floor by physical size, whatever its logical size.
    EXPECT_EQ(find(d.topGrowingFiles, "tiny"), nullptr);
    // Sorted by growth: 1500, 1200, 1000 and 100 bytes. The floor applies to the size of a new
    // file, not to the change, so the known file that grew by just 100 is listed.
    EXPECT_EQ(paths(d.topGrowingFiles), (std::vector<std::string>{"fresh", "newdir/inside", "keep/grows", "keep/caf\xE9"}));
    EXPECT_EQ(find(d.topGrowingFiles, "keep/caf\xE9")->previousBytes, 1000);

    const GrowthDeltaEntry* folder = find(d.topGrowingDirs, "newdir");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->fileCountDelta, 1);
    EXPECT_DOUBLE_EQ(folder->deltaPercent, 100.0);
    EXPECT_EQ(find(d.topGrowingDirs, "keep"), nullptr);  // 12000 -> 9600 shrank
    EXPECT_NE(find(d.topShrunkPaths, "keep"), nullptr);

    // Deltas land in the tree: the root's too, unchanged and skipped nodes stay 0.
    EXPECT_EQ(arena.node(0).deltaBytes, arena.node(0).physicalSize - 12'300);
    EXPECT_EQ(arena.node(same).deltaBytes, 0);
    EXPECT_EQ(arena.node(tiny).deltaBytes, 0);
    EXPECT_EQ(arena.node(fresh).deltaBytes, 1500);
    // The live tree holds 9,600 + 1,500 + 999 + 1,200 = 13,299 bytes against 12,300, so the net
    // change is 999. The skipped "tiny" still counts here, though it has no delta of its own.
    EXPECT_EQ(d.netDeltaBytes, arena.node(0).physicalSize - baseline.totalPhysicalBytes);
    // The magnitude is an absolute value: the loss of 3500 in "keep/big" beats the largest growth,
    // 1500.
    EXPECT_EQ(d.maxDeltaMagnitude, 3500);
    // The read-only comparison found the same report and exactly the deltas written.
    EXPECT_EQ(paths(readOnly.topGrowingFiles), paths(d.topGrowingFiles));
    EXPECT_EQ(paths(readOnly.topShrunkPaths), paths(d.topShrunkPaths));
    EXPECT_EQ(readOnly.netDeltaBytes, d.netDeltaBytes);
    // A node without an entry in the map counts as unchanged, so the map may leave out the zeros.
    for (NodeID id = 0; id < arena.nodes().size(); ++id) {
        EXPECT_EQ(deltas.count(id) ? deltas.at(id) : 0, arena.node(id).deltaBytes) << id;
    }

    // The same trees in the logical metric: "tiny" is still below the floor.
    const SnapshotDiffReport logical = f.store.computeDiff(arena, baseline, SizeMetric::logical, 100);
    EXPECT_EQ(find(logical.topGrowingFiles, "tiny"), nullptr);
    EXPECT_EQ(arena.node(tiny).deltaBytes, 0);
}

// The reported time never falls below 60 seconds, even when the scan is dated before the snapshot.
// The rate has a larger lower bound: 48,000 bytes a day from 2,000 bytes is 2,000 x 24, one hour's
// worth, where 60 seconds would give 2,880,000.
TEST(SnapshotDiff, ClampsElapsedTimeAndDerivesVelocities) {
    DiffFixture f;
    MemoryTree before;
    before.file(0, "f", 1000);
    const SnapshotMetadata saved = f.store.saveSnapshot(before.finalize(), "", 1);
    MemoryTree now;
    now.file(0, "f", 3000);
    now.finalize();

    struct Case {
        double scannedAfterSeconds;
        double elapsed;
        double velocity;  // of the +2000 bytes
    };
    // The last two cases lie above both bounds and use the real time: 2,000 bytes in two days are
    // 1,000 a day, and in three hours 2,000 x 8 = 16,000.
    for (const Case c : {Case{30, 60, 48'000}, Case{-500, 60, 48'000}, Case{2 * 86400, 2 * 86400, 1000},
                         Case{3 * 3600, 3 * 3600, 16'000}}) {
        SCOPED_TRACE(c.scannedAfterSeconds);
        // The scan time is set relative to the snapshot's own creation time, so the result does
        // not depend on the clock. The cast is needed because a duration in double does not
        // convert implicitly to the clock's integer ticks.
        now.arena.setScannedAt(saved.createdAt + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                     std::chrono::duration<double>(c.scannedAfterSeconds)));
        const SnapshotDiffReport d = f.store.computeDiff(now.arena, saved, SizeMetric::physical, 10);
        EXPECT_DOUBLE_EQ(d.elapsedSeconds, c.elapsed);
        EXPECT_NEAR(d.velocityBytesPerDay, c.velocity, 1e-6);
        ASSERT_EQ(d.topGrowingFiles.size(), 1u);
        EXPECT_NEAR(d.topGrowingFiles[0].velocityBytesPerDay, c.velocity, 1e-6);
    }
}

// A folder gives way to a subfolder that carries at least 85 percent of its change in the same
// direction, so that a deep change is not listed again at each level above it.
TEST(SnapshotDiff, CollapsesFoldersWhoseChangeIsOneSubfoldersInBothDirections) {
    struct Case {
        const char* name;
        std::int64_t xExtra, yGrowth, zGrowth;
        std::vector<std::string> kept;
    };
    // The growths are those of the files directly in x, x/y and x/y/z, and a folder's change
    // includes what lies below it. With 15 and 85, x changes by 100 and x/y by 85, which hides x;
    // with 16 and 84 both stay. With 100 and -50, x gains 50 while x/y loses 50, so neither can
    // stand for the other. In the chain, z carries 90 of y's 100 and y all of x's 100, which
    // leaves z alone.
    const std::vector<Case> cases{
        {"x/y carries 85 of 100", 15, 85, 0, {"x/y"}},
        {"x/y carries 84 of 100", 16, 84, 0, {"x", "x/y"}},
        {"x/y shrinks", 100, -50, 0, {"x", "x/y"}},
        {"whole chain", 0, 10, 90, {"x/y/z"}},
        {"x/y frees 85 of 100", -15, -85, 0, {"x/y"}},
        {"x/y frees 84 of 100", -16, -84, 0, {"x", "x/y"}},
        {"x/y grows while x shrinks", -100, 50, 0, {"x", "x/y"}},
        {"whole chain freed", 0, -10, -90, {"x/y/z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiffFixture f;
        MemoryTree before;
        before.file(before.path("x"), "a", 1000);
        before.file(before.path("x/y"), "b", 1000);
        before.file(before.path("x/y/z"), "c", 1000);
        const SnapshotMetadata saved = f.store.saveSnapshot(before.finalize(), "", 1);
        MemoryTree now;
        now.file(now.path("x"), "a", 1000 + c.xExtra);
        now.file(now.path("x/y"), "b", 1000 + c.yGrowth);
        now.file(now.path("x/y/z"), "c", 1000 + c.zGrowth);
        const SnapshotDiffReport d = f.store.computeDiff(now.finalize(), saved, SizeMetric::physical, 10);
        // The folders of both lists: files never stand in for their folder.
        auto kept = paths(d.topGrowingDirs);
        // Shrunk folders and files share one list, so the files have to be filtered out here.
        // Growing folders already have a list of their own.
        for (const GrowthDeltaEntry& e : d.topShrunkPaths) {
            if (e.isDirectory) kept.push_back(e.relPath);
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
    }
}

// All three folders of the chain lost the same 4000 bytes, so the rule for one dominant subfolder
// must also work on folders that exist only in the baseline.
TEST(SnapshotDiff, AVanishedChainShowsItsDeepestFolderAndItsFiles) {
    DiffFixture f;
    MemoryTree before;
    before.file(before.path("deep/er/est"), "big", 4000);
    before.file(0, "kept", 10);
    const SnapshotMetadata saved = f.store.saveSnapshot(before.finalize(), "", 1);
    MemoryTree now;
    now.file(0, "kept", 10);
    const SnapshotDiffReport d = f.store.computeDiff(now.finalize(), saved, SizeMetric::physical, 10);
    // Folder and file tie at -4000, and the folder is expected first. The file does not make its
    // folder give way, as a subfolder would.
    EXPECT_EQ(paths(d.topShrunkPaths), (std::vector<std::string>{"deep/er/est", "deep/er/est/big"}));
    EXPECT_EQ(d.netDeltaBytes, -4000);
}

// The program writes its snapshots, ledger and preferences below the home
// folder; a scan of the home folder must not report them as the user's growth.
TEST(SnapshotDiff, TheProgramsOwnFoldersAreLeftOutOfTheListsButNotOutOfTheTree) {
    // Set up before the trees, because their root is the home path it provides, and the program's
    // folders are recognized by where they lie below it.
    IsolatedHome home;
    DiffFixture f;
    // Builds both states from one description, so that the differences stand next to each other:
    // "later" adds two files, enlarges three and leaves out the preferences file.
    const auto build = [&](MemoryTree& t, bool later) {
        t.file(t.path("docs"), "report", 1000);
        if (later) t.file(t.path("docs"), "new", 500);
        t.file(t.path(".local/share/KestruneDuvi"), "operation-ledger.json", later ? 400 : 100);
        t.file(t.path(".local/share/Orvanta"), "snapshots.sqlite", later ? 5000 : 2000);
        t.file(t.path(".local/share/app"), "data", later ? 1500 : 1000);
        if (later) t.file(t.path(".local/share"), "loose", 500);
        t.file(t.path(".config/other"), "settings", 10);
        if (!later) t.file(t.path(".config/KestruneDuvi"), "defaults.json", 70);
    };
    MemoryTree before(home.home());
    build(before, false);
    const SnapshotMetadata saved = f.store.saveSnapshot(before.finalize(), "", 1);
    MemoryTree now(home.home());
    build(now, true);
    FileTreeArena& arena = now.finalize();
    const SnapshotDiffReport d = f.store.computeDiff(arena, saved, SizeMetric::physical, 100);

    // ".local/share" grew by the user's 1,000 bytes, not by the program's 3,300;
    // ".local" gives way to it; the preferences that went do not show as freed.
    auto dirs = paths(d.topGrowingDirs);
    // Two of the folders tie at 500 bytes of growth, so the test fixes the set and leaves the
    // order open. The same goes for the files below, which all grew by 500.
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{".local/share", ".local/share/app", "docs"}));
    const GrowthDeltaEntry* share = find(d.topGrowingDirs, ".local/share");
    ASSERT_NE(share, nullptr);
    // Only "app/data" counts before, with 1000 bytes; afterwards it is 1500 plus the 500 of
    // "loose". The new file count of 1 is "loose" as well. "app" carries just 500 of the 1000, too
    // little to hide ".local/share".
    EXPECT_EQ(share->previousBytes, 1000);
    EXPECT_EQ(share->currentBytes, 2000);
    EXPECT_EQ(share->deltaBytes, 1000);
    EXPECT_DOUBLE_EQ(share->deltaPercent, 100.0);
    EXPECT_EQ(share->fileCountDelta, 1);
    auto files = paths(d.topGrowingFiles);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".local/share/app/data", ".local/share/loose", "docs/new"}));
    // The message takes the first path of the list, which is fine because the streamed part is
    // evaluated only when the check fails, that is, when the list has an entry.
    EXPECT_TRUE(d.topShrunkPaths.empty()) << paths(d.topShrunkPaths).front();

    // The totals and the tree still count every byte.
    EXPECT_EQ(d.netDeltaBytes, 500 + 300 + 3000 + 500 + 500 - 70);
    const auto orvanta = arena.nodeIDForPath(home.dataHome() + "/Orvanta");
    ASSERT_TRUE(orvanta.has_value());
    EXPECT_EQ(arena.node(*orvanta).deltaBytes, 3000);
    // These 4,300 bytes are the change of ".local/share" with the program's folders included,
    // since the value goes with the deltas in the tree and not with the lists. The root changed by
    // 4,730 and is left out of it.
    EXPECT_EQ(d.maxDeltaMagnitude, 3000 + 300 + 500 + 500);

    // Scanned on its own, a folder of the program is what the user asked about.
    MemoryTree storeBefore(home.dataHome() + "/Orvanta");
    storeBefore.file(0, "snapshots.sqlite", 2000);
    const SnapshotMetadata storeSaved = f.store.saveSnapshot(storeBefore.finalize(), "", 1);
    MemoryTree storeNow(home.dataHome() + "/Orvanta");
    storeNow.file(0, "snapshots.sqlite", 5000);
    const SnapshotDiffReport own = f.store.computeDiff(storeNow.finalize(), storeSaved, SizeMetric::physical, 100);
    EXPECT_EQ(paths(own.topGrowingFiles), (std::vector<std::string>{"snapshots.sqlite"}));
}

// The root "/" is also a special case for full paths: joining must give "/gone", not "//gone".
TEST(SnapshotDiff, CutsListsButStillColoursTheTree) {
    DiffFixture f;
    MemoryTree before("/");
    const NodeID gone = before.dir(0, "gone");
    before.file(gone, "g", 4000);
    before.file(0, "f", 1000);
    const SnapshotMetadata saved = f.store.saveSnapshot(before.finalize(), "", 1);

    MemoryTree now("/");
    const NodeID goneNow = now.dir(0, "gone");
    now.file(goneNow, "g", 4000);
    const NodeID file = now.file(0, "f", 1700);
    FileTreeArena& arena = now.finalize();
    // Removed after the scan: the rows of the whole subtree count as vanished.
    arena.removeNode(goneNow);

    // Both rows lost 4000 bytes; the folder comes before the file in it.
    const SnapshotDiffReport full = f.store.computeDiff(arena, saved, SizeMetric::physical, 100);
    EXPECT_EQ(paths(full.topShrunkPaths), (std::vector<std::string>{"gone", "gone/g"}));
    EXPECT_EQ(full.topShrunkPaths[0].fullPath, "/gone");
    EXPECT_EQ(full.topGrowingFiles.at(0).fullPath, "/f");

    // A limit of 0 means empty lists, not unlimited ones. Totals and node deltas do not depend on
    // the limit.
    const SnapshotDiffReport cut = f.store.computeDiff(arena, saved, SizeMetric::physical, 0);
    EXPECT_TRUE(cut.topGrowingDirs.empty());
    EXPECT_TRUE(cut.topGrowingFiles.empty());
    EXPECT_TRUE(cut.topShrunkPaths.empty());
    EXPECT_EQ(cut.netDeltaBytes, 1700 - 5000);
    // Neither the vanished folder's 4000 nor the root's 3300 counts, so the file that is still in
    // the tree sets the value with its 700.
    EXPECT_EQ(cut.maxDeltaMagnitude, 700);
    EXPECT_EQ(arena.node(file).deltaBytes, 700);
    EXPECT_EQ(arena.node(0).deltaBytes, 1700 - 5000);

    // Nothing changed: empty lists, magnitude 1, every delta back to 0.
    const SnapshotMetadata again = f.store.saveSnapshot(arena, "", 1);
    // The baseline was saved after the removal and holds 1700 bytes, like the tree. The deltas of
    // the previous comparison are still in the nodes, so the zeros checked below must have been
    // written anew.
    const SnapshotDiffReport quiet = f.store.computeDiff(arena, again, SizeMetric::physical, 100);
    EXPECT_TRUE(quiet.topGrowingFiles.empty() && quiet.topShrunkPaths.empty() && quiet.topGrowingDirs.empty());
    EXPECT_EQ(quiet.maxDeltaMagnitude, 1);
    EXPECT_EQ(arena.node(file).deltaBytes, 0);
    EXPECT_EQ(arena.node(0).deltaBytes, 0);
}

// A comparison must read the whole baseline before it writes to the tree. Otherwise an error
// halfway through the rows would leave some nodes with new deltas and others with old ones.
TEST(SnapshotDiff, UnreadableBaselineFailsWithoutTouchingTheTree) {
    TempDir dir;
    const std::string db = dir / "s.sqlite";
    MemoryTree before;
    const NodeID folder = before.dir(0, "many");
    // Many long names make the entries fill many pages, so that a leaf in the middle of the table
    // exists and can be damaged without touching the start of the file.
    for (int i = 0; i < 3000; ++i) before.file(folder, "a-rather-long-file-name-to-fill-pages-" + std::to_string(i), 10);
    std::vector<SnapshotMetadata> saved;
    {
        SnapshotStore store(db);
        before.finalize();
        // The note of 200 characters pads the snapshot rows: 40 of them need about 8,000 bytes for
        // notes alone, which spreads this small table over several 4096-byte pages as well. The
        // metadata is kept because listing will fail later.
        for (int i = 0; i < 40; ++i) saved.push_back(store.saveSnapshot(before.arena, std::string(200, 'n'), 1));
    }
    // Overwrite a leaf page in the middle of each table with garbage.
    for (const char* table : {"snapshot_entries", "snapshots"}) {
        // Asks SQLite's dbstat table which pages hold the rows, through the sqlite3 command-line
        // tool. That tool has to be installed and built with dbstat.
        const std::string pages = captureShell("sqlite3 '" + db + "' \"SELECT pageno FROM dbstat WHERE name = '" + table +
                                               "' AND pagetype = 'leaf' ORDER BY pageno;\"");
        std::vector<long> leaves;
        // One page number per line, each ended by a newline; stepping past the last newline
        // reaches the end of the text and stops the loop.
        for (std::size_t pos = 0; pos < pages.size();) {
            const auto end = pages.find('\n', pos);
            leaves.push_back(std::stol(pages.substr(pos, end - pos)));
            pos = end + 1;
        }
        // At least three leaves, so that the one picked has neighbours on both sides that stay
        // intact.
        ASSERT_GE(leaves.size(), 3u) << table;
        // Opened without truncation, so everything outside the overwritten page stays as it was.
        const int fd = ::open(db.c_str(), O_WRONLY);
        const std::string garbage(4096, '\xA5');
        // SQLite numbers its pages from 1, hence the minus one: page 7 starts at byte 6 x 4096 =
        // 24,576. The block written has the same 4096 bytes, so exactly one page is hit.
        ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), (leaves[leaves.size() / 2] - 1) * 4096), 4096);
        ::close(fd);
    }

    // Opening the damaged file still has to work; an exception here would fail the test. The
    // damage surfaces once rows are read.
    SnapshotStore store(db);
    EXPECT_THROW(store.listSnapshots(), SnapshotStoreError);

    MemoryTree now;
    now.file(now.dir(0, "many"), "x", 10);
    FileTreeArena& arena = now.finalize();
    // Node 1 is the folder "many", the first node after the root. 77 is a marker that no
    // comparison here would produce, so finding it again proves that nothing was written. A
    // successful run overwrites it, which is why the loop sets it again.
    arena.node(1).deltaBytes = 77;
    // Whichever snapshots have rows on the damaged page fail as a whole.
    int failed = 0;
    for (const SnapshotMetadata& baseline : saved) {
        try {
            store.computeDiff(arena, baseline, SizeMetric::physical, 10);
            arena.node(1).deltaBytes = 77;
        } catch (const SnapshotStoreError& e) {
            ++failed;
            EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
            // A search backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("SQLite snapshot query failed: ", 0), 0u);
            EXPECT_EQ(arena.node(1).deltaBytes, 77);
        }
    }
    // How many snapshots share the damaged page depends on how SQLite laid out the rows, so just
    // the minimum is fixed.
    EXPECT_GE(failed, 1);
}

// "d\xFF" and "d\xFE" turn into the same text once their invalid byte is replaced. Matching by
// repaired names would mix up the two folders and could report growth on the wrong one.
TEST(SnapshotDiff, NamesThatAreNotUTF8AreMatchedByTheirBytes) {
    DiffFixture f;
    MemoryTree before("/data");
    before.file(before.dir(0, "d\xFF"), "f", 5 * MiB);
    before.file(before.dir(0, "d\xFE"), "f", 7 * MiB);
    before.file(before.dir(0, "gone\xFF"), "g", 2 * MiB);
    const SnapshotMetadata baseline = f.store.saveSnapshot(before.finalize(), "", MiB);

    MemoryTree now("/data");
    const NodeID same = now.dir(0, "d\xFF");
    now.file(same, "f", 5 * MiB);
    const NodeID grown = now.dir(0, "d\xFE");
    const NodeID grownFile = now.file(grown, "f", 9 * MiB);
    FileTreeArena& arena = now.finalize();

    const SnapshotDiffReport d = f.store.computeDiff(arena, baseline, SizeMetric::physical, 100);
    // Only the folder that grew is reported, under its own bytes (each report shows them its way).
    ASSERT_EQ(d.topGrowingDirs.size(), 1u);
    EXPECT_EQ(d.topGrowingDirs[0].nodeID, grown);
    EXPECT_EQ(d.topGrowingDirs[0].relPath, "d\xFE");
    EXPECT_EQ(d.topGrowingDirs[0].fullPath, "/data/d\xFE");
    EXPECT_EQ(d.topGrowingDirs[0].previousBytes, 7 * MiB);
    EXPECT_EQ(d.topGrowingDirs[0].deltaBytes, 2 * MiB);
    ASSERT_EQ(d.topGrowingFiles.size(), 1u);
    EXPECT_EQ(d.topGrowingFiles[0].nodeID, grownFile);
    EXPECT_EQ(d.topGrowingFiles[0].relPath, "d\xFE/f");
    EXPECT_EQ(d.topGrowingFiles[0].deltaBytes, 2 * MiB);
    // The unchanged folder is neither shrunk nor coloured; the vanished one keeps its bytes.
    auto shrunk = paths(d.topShrunkPaths);
    std::sort(shrunk.begin(), shrunk.end());
    EXPECT_EQ(shrunk, (std::vector<std::string>{"gone\xFF", "gone\xFF/g"}));
    EXPECT_EQ(arena.node(same).deltaBytes, 0);
    // 5 + 7 + 2 MiB before and 5 + 9 MiB now: the 2 MiB gained and the 2 MiB that vanished cancel
    // out in the total, while the lists show both.
    EXPECT_EQ(d.netDeltaBytes, 0);
}

// Snapshots of older builds counted no folder blocks: in physical bytes the
// live folders are measured without theirs, so the change of accounting is no
// growth, while a baseline that counts them compares them.
TEST(SnapshotDiff, FolderBlocksAreComparedOnlyWithABaselineThatCountsThem) {
    DiffFixture f;
    MemoryTree before("/data");
    const NodeID a = before.dir(0, "a");
    before.file(a, "same", 5000);
    before.file(a, "grows", 2000);
    const SnapshotMetadata older = f.store.saveSnapshot(before.finalize(), "", 0);
    // Turns the fresh snapshot into one without folder blocks. The metadata in "older" was
    // returned before this update, so the comparison has to take the flag from the database and
    // not from its argument.
    runSQL(f.dir / "s.sqlite", "UPDATE snapshots SET folder_blocks = 0;");

    MemoryTree now("/data", 4096);
    // The last argument is the folder's own blocks, here 8192 bytes on top of what its files
    // occupy. The root gets 4096 the same way.
    const NodeID aNow = now.dir(0, "a", {}, 0, 8192);
    now.file(aNow, "same", 5000);
    const NodeID grows = now.file(aNow, "grows", 3000);
    // An empty folder with nothing but its own blocks. Against the older baseline it counts as 0
    // bytes, so it must not show up as a new, growing folder.
    now.dir(aNow, "new", {}, 0, 4096);
    FileTreeArena& arena = now.finalize();
    ASSERT_EQ(arena.node(0).physicalSize, 4096 + 8192 + 4096 + 8000);

    const SnapshotDiffReport d = f.store.computeDiff(arena, older, SizeMetric::physical, 100);
    // Without the 16,384 bytes of folder blocks the tree holds 8000 against 7000. Counting them
    // would report 17,384 bytes of growth that never happened.
    EXPECT_EQ(d.netDeltaBytes, 1000);
    ASSERT_EQ(d.topGrowingFiles.size(), 1u);
    EXPECT_EQ(d.topGrowingFiles[0].nodeID, grows);
    ASSERT_EQ(d.topGrowingDirs.size(), 1u);
    EXPECT_EQ(d.topGrowingDirs[0].relPath, "a");
    EXPECT_EQ(d.topGrowingDirs[0].previousBytes, 7000);
    EXPECT_EQ(d.topGrowingDirs[0].currentBytes, 8000);
    EXPECT_TRUE(d.topShrunkPaths.empty());
    EXPECT_EQ(arena.node(aNow).deltaBytes, 1000);
    // Logical bytes never held folder blocks.
    EXPECT_EQ(f.store.computeDiff(arena, older, SizeMetric::logical, 100).netDeltaBytes, 1000);

    // Saved now, the snapshot counts them: a folder whose own blocks grew has grown.
    const SnapshotMetadata counted = f.store.saveSnapshot(arena, "", 0);
    // The files are the same as in the saved tree; only the own blocks of "a" go from 8192 to
    // 12,288, so the entire change of 4096 belongs to that folder.
    MemoryTree later("/data", 4096);
    const NodeID aLater = later.dir(0, "a", {}, 0, 12288);
    later.file(aLater, "same", 5000);
    later.file(aLater, "grows", 3000);
    later.dir(aLater, "new", {}, 0, 4096);
    const SnapshotDiffReport grown = f.store.computeDiff(later.finalize(), counted, SizeMetric::physical, 100);
    EXPECT_EQ(grown.netDeltaBytes, 4096);
    ASSERT_EQ(grown.topGrowingDirs.size(), 1u);
    EXPECT_EQ(grown.topGrowingDirs[0].relPath, "a");
    EXPECT_EQ(grown.topGrowingDirs[0].deltaBytes, 4096);
}

TEST(SnapshotDiff, DatabasesOfOlderBuildsOpenAndMatchByRepairedNames) {
    TempDir dir;
    const std::string db = dir / "old.sqlite";
    // The schema and the rows as builds before this one wrote them: no
    // raw_names column, names with invalid UTF-8 replaced by U+FFFD.
    const char* oldSchema = R"SQL(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root_path TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    total_logical INTEGER NOT NULL,
    total_physical INTEGER NOT NULL,
    total_reclaimable INTEGER NOT NULL,
    file_count INTEGER NOT NULL,
    dir_count INTEGER NOT NULL,
    min_file_size INTEGER NOT NULL DEFAULT 1048576,
    note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_snapshots_root ON snapshots(root_path, created_at DESC);
CREATE TABLE IF NOT EXISTS snapshot_entries (
    snapshot_id INTEGER NOT NULL,
    rel_path TEXT NOT NULL,
    is_dir INTEGER NOT NULL,
    logical_size INTEGER NOT NULL,
    physical_size INTEGER NOT NULL,
    reclaimable_size INTEGER NOT NULL,
    file_count INTEGER NOT NULL,
    PRIMARY KEY (snapshot_id, rel_path),
    FOREIGN KEY (snapshot_id) REFERENCES snapshots(id) ON DELETE CASCADE
);
)SQL";
    // One snapshot the way an older build saves it; returns its id.
    const auto writeOldSnapshot = [](sqlite3* handle) {
        // Takes the write lock at the start, and the snapshot row and its entries are committed
        // together.
        EXPECT_EQ(sqlite3_exec(handle, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle,
                               "INSERT INTO snapshots\n(root_path, created_at, total_logical, total_physical, total_reclaimable, "
                               "file_count, dir_count, min_file_size, note)\nVALUES ('/data', 1700000000, 3300, 3300, 3300, 2, "
                               "3, 1000, 'old');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(handle);
        // Read before the entries are inserted, because each of those inserts changes the
        // connection's last row id.
        const std::int64_t id = sqlite3_last_insert_rowid(handle);
        sqlite3_stmt* insert = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle,
                                     "INSERT OR REPLACE INTO snapshot_entries\n(snapshot_id, rel_path, is_dir, logical_size, "
                                     "physical_size, reclaimable_size, file_count)\nVALUES (?, ?, ?, ?, ?, ?, ?);",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        // The file of 300 bytes in "old" lies below the floor of 1000, so it has no row of its own
        // and appears only in the folder's totals. The row with the empty path is the root: 300 +
        // 3000 = 3300 bytes in 2 files.
        const struct {
            const char* relPath;
            int isDir;
            std::int64_t size, files;
        } rows[] = {{"", 1, 3300, 2}, {"old", 1, 300, 1}, {"keep", 1, 3000, 1}, {"keep/caf\uFFFD", 0, 3000, 1}};
        for (const auto& row : rows) {
            // SQLite refuses to bind new values to a statement that has been stepped and not
            // reset. On the first pass the reset has no effect.
            sqlite3_reset(insert);
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_text(insert, 2, row.relPath, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, row.isDir);
            // Columns 4 to 6 are the logical, physical and reclaimable size, which are equal in
            // these rows.
            for (int column = 4; column <= 6; ++column) sqlite3_bind_int64(insert, column, row.size);
            sqlite3_bind_int64(insert, 7, row.files);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        }
        sqlite3_finalize(insert);
        EXPECT_EQ(sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        return id;
    };
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, oldSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    const std::int64_t written = writeOldSnapshot(handle);

    // Opens the old file while the first connection is still open. The snapshot written next uses
    // the old column list, so whatever opening adds to the schema must accept inserts that do not
    // mention it.
    SnapshotStore store(db);
    // An older build may go on writing into the same file after this one opened it.
    const std::int64_t writtenAfter = writeOldSnapshot(handle);
    sqlite3_close(handle);
    const auto listed = store.listSnapshots(std::string("/data"));
    ASSERT_EQ(listed.size(), 2u);

    MemoryTree now("/data");
    const NodeID keep = now.dir(0, "keep");
    now.file(keep, "caf\xE9", 3500);
    FileTreeArena& arena = now.finalize();
    for (const SnapshotMetadata& baseline : listed) {
        SCOPED_TRACE(baseline.id);
        EXPECT_TRUE(baseline.id == written || baseline.id == writtenAfter);
        EXPECT_EQ(baseline.note, "old");
        EXPECT_EQ(baseline.minFileSizeBytes, 1000);
        const SnapshotDiffReport d = store.computeDiff(arena, baseline, SizeMetric::physical, 100);
        ASSERT_EQ(d.topGrowingFiles.size(), 1u);
        // The baseline knows just the repaired name, so the live "caf\xE9" is matched and reported
        // under that one. Without this fallback it would appear as a new file of 3500 bytes and
        // the old row as vanished.
        EXPECT_EQ(d.topGrowingFiles[0].relPath, "keep/caf\uFFFD");
        EXPECT_EQ(d.topGrowingFiles[0].previousBytes, 3000);
        EXPECT_EQ(d.topGrowingFiles[0].deltaBytes, 500);
        EXPECT_EQ(paths(d.topShrunkPaths), std::vector<std::string>{"old"});
        // 3500 bytes now against 3300: the file gained 500 and "old" took 300 with it.
        EXPECT_EQ(d.netDeltaBytes, 200);
    }

    // A snapshot saved now in the migrated file is matched by bytes: nothing changed.
    const SnapshotMetadata fresh = store.saveSnapshot(arena, "", 1000);
    const SnapshotDiffReport quiet = store.computeDiff(arena, fresh, SizeMetric::physical, 100);
    EXPECT_TRUE(quiet.topGrowingDirs.empty() && quiet.topGrowingFiles.empty() && quiet.topShrunkPaths.empty());
}

TEST(SnapshotDiff, EntryNumbersOutOfRangeFailTheDiffWithoutTouchingTheTree) {
    // Each pair damages one column of one row. SQLite keeps a value that does not fit an integer
    // column in its own type, so 1e300 stays a real and 'big' stays text, and the reader has to
    // check the type as well as the range.
    const std::vector<std::pair<std::string, std::string>> damaged{
        {"physical_size", "-9223372036854775808"}, // made the file look shrunk by a negative amount
        {"physical_size", "-1"},
        {"logical_size", "-9223372036854775808"},  // another metric's column is damage all the same
        {"file_count", "-3"},
        {"is_dir", "7"},
        {"reclaimable_size", "1e300"},
        {"physical_size", "'big'"},
    };
    for (const auto& [column, value] : damaged) {
        TempDir dir;
        const std::string db = dir / "s.sqlite";
        // Declared outside the block so that it outlives the first store. It was taken before the
        // damage, so the metadata is sound and only the entry can make the comparison fail.
        SnapshotMetadata baseline;
        {
            SnapshotStore store(db);
            MemoryTree before;
            before.file(0, "f", 100);
            baseline = store.saveSnapshot(before.finalize(), "", 1);
        }
        runSQL(db, "UPDATE snapshot_entries SET " + column + " = " + value + " WHERE rel_path = 'f';");
        SnapshotStore store(db);
        MemoryTree now;
        const NodeID file = now.file(0, "f", 100);
        FileTreeArena& arena = now.finalize();
        arena.node(file).deltaBytes = 77;
        try {
            store.computeDiff(arena, baseline, SizeMetric::physical, 10);
            ADD_FAILURE() << column << " = " << value << " was compared";
        } catch (const SnapshotStoreError& e) {
            EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
            // The message has to name both the snapshot and the column, so that the damaged row
            // can be found.
            EXPECT_NE(std::string(e.what()).find("damaged database: an entry of snapshot #" + std::to_string(baseline.id) +
                                                 " has " + column),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(arena.node(file).deltaBytes, 77) << column << " = " << value;
    }
}

TEST(SnapshotDiff, ExtremeValuesSaturateAndKeepTheirSign) {
    DiffFixture f;
    MemoryTree before;
    before.file(0, "f", 100);
    SnapshotMetadata baseline = f.store.saveSnapshot(before.finalize(), "", 1);

    MemoryTree now;
    // The largest 64-bit size minus the stored 100 bytes still fits, so the file's delta is exact.
    // The net change below is the one that must saturate: maximum minus minimum does not fit and
    // has to stay at the maximum instead of turning negative.
    const NodeID file = now.file(0, "f", std::numeric_limits<std::int64_t>::max());
    FileTreeArena& arena = now.finalize();
    // A baseline handed in by a caller, with a total no scan has.
    baseline.totalPhysicalBytes = std::numeric_limits<std::int64_t>::min();
    // A baseline from the clock's earliest second: its age in nanoseconds
    // does not fit in 64 bits.
    baseline.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(-9'223'372'036));
    const SnapshotDiffReport d = f.store.computeDiff(arena, baseline, SizeMetric::physical, 10);
    EXPECT_EQ(d.netDeltaBytes, std::numeric_limits<std::int64_t>::max());
    // The baseline is about 9.2 billion seconds before 1970 and the scan decades after it. The sum
    // passes 10 billion seconds, more than 64 bits hold in nanoseconds, so the subtraction has to
    // be done in a wider or floating type.
    EXPECT_GT(d.elapsedSeconds, 1.0e10);
    EXPECT_GT(d.velocityBytesPerDay, 0);
    ASSERT_EQ(d.topGrowingFiles.size(), 1u);
    EXPECT_EQ(d.topGrowingFiles[0].deltaBytes, std::numeric_limits<std::int64_t>::max() - 100);
    EXPECT_EQ(arena.node(file).deltaBytes, std::numeric_limits<std::int64_t>::max() - 100);
}

// Stop is requested before the call, so the outcome does not depend on timing. A stopped run must
// not return partial findings that could be mistaken for a finished comparison.
TEST(SnapshotDiff, AStoppedComparisonEndsWithNothingFound) {
    DiffFixture f;
    MemoryTree before("/data");
    before.file(before.dir(0, "logs"), "app.log", 2000);
    const SnapshotMetadata baseline = f.store.saveSnapshot(before.finalize(), "", 1000);
    MemoryTree now("/data");
    const NodeID grown = now.file(now.dir(0, "logs"), "app.log", 5000);
    const FileTreeArena& arena = now.finalize();

    std::stop_source stopped;
    stopped.request_stop();
    // The planted entry shows that a stopped run still empties the map and does not leave results
    // of an earlier comparison behind.
    SnapshotDeltas deltas{{grown, 1}};
    const SnapshotDiffReport cut =
        f.store.computeDiff(arena, baseline, SizeMetric::physical, 100, deltas, stopped.get_token());
    EXPECT_TRUE(deltas.empty());
    EXPECT_TRUE(cut.topGrowingFiles.empty() && cut.topGrowingDirs.empty());
    EXPECT_EQ(cut.netDeltaBytes, 0);

    // The same comparison left to run finds the growth.
    const SnapshotDiffReport whole = f.store.computeDiff(arena, baseline, SizeMetric::physical, 100, deltas);
    // 5000 - 2000 = 3000, now that no stop token is passed; this also shows that the stopped run
    // left the store usable.
    EXPECT_EQ(deltas.at(grown), 3000);
    EXPECT_EQ(whole.netDeltaBytes, arena.node(0).physicalSize - baseline.totalPhysicalBytes);
    EXPECT_NE(whole.netDeltaBytes, 0);
}
