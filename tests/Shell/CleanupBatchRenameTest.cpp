// Batch renaming through the workspace model on a scanned folder: the sheet's
// apply and one-step undo, the ledger entry of a batch, the undo from the
// ledger (also partial, and retried), and the tree following the disk, also
// after the start put back a batch cut short.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "CallGate.h"
#include "CleanupTestSupport.h"
#include "Platform/StandardPath.h"
#include "SafeOps/RelocationJournal.h"
#include "SafeOps/RenameJournal.h"
#include "ScanEngine/BulkDuviScanner.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// A scanned fixture with "one/a.txt" and "two/b.txt" (and a spare "c.log").
struct RenameFixture : ScannedFixture {
    RenameFixture() {
        a = write("one/a.txt", 1200);
        b = write("two/b.txt", 2400);
        write("c.log", 100);
        scan();
    }
    NodeID node(const std::string& path) const { return *model->arena()->nodeIDForPath(path); }
    std::string name(NodeID id) const { return model->arena()->name(id); }
    /// The preview of the targets under `rules`, computed on the model's worker.
    std::vector<RenamePreviewItem> preview(const std::vector<BatchRenameRule>& rules) const {
        std::optional<std::vector<RenamePreviewItem>> items;
        model->previewBatchRename(model->batchRenameTargetURLs(), rules, [&](auto result) { items = std::move(result); });
        EXPECT_TRUE(waitUntil([&] { return items.has_value(); }));
        return items.value_or(std::vector<RenamePreviewItem>{});
    }
    /// Opens the sheet for `paths` and applies `rule`; returns the receipt.
    BatchRenameReceipt apply(const std::vector<std::string>& paths, const BatchRenameRule& rule) {
        NodeIDList ids;
        for (const std::string& at : paths) ids.push_back(node(at));
        model->openBatchRename(ids);
        std::optional<BatchRenameReceipt> receipt;
        model->executeBatchRename(preview({rule}), [&](const BatchRenameReceipt& done) { receipt = done; });
        EXPECT_TRUE(settled([&] { return receipt.has_value(); }));
        return receipt.value_or(BatchRenameReceipt{});
    }
    /// Opens the sheet for a and b and applies the suffix "_x"; returns the receipt.
    BatchRenameReceipt applySuffix() { return apply({a, b}, BatchRenameRule::addPrefixSuffixRule("", "_x", true)); }
    std::string ax() const { return path("one/a_x.txt"); }
    std::string bx() const { return path("two/b_x.txt"); }

    std::string a, b;
};

/// The name a leftover batch gave `path`: "r-" before its file name.
std::string leftoverName(const std::string& path) {
    return StandardPath::parentPath(path) + "/r-" + StandardPath::lastComponent(path);
}

/// Writes "photos/f0.jpg" ... of `fixture` (1,000 bytes and up) and renames
/// them as a batch whose process ended before it did (`leftoverName`);
/// returns their paths before the batch.
std::vector<std::string> plantLeftoverBatch(const ScannedFixture& fixture, int count) {
    std::vector<std::string> originals;
    std::vector<RenameJournal::Step> steps;
    for (int i = 0; i < count; ++i) {
        originals.push_back(fixture.write("photos/f" + std::to_string(i) + ".jpg", 1000 + 37 * i));
        steps.push_back({originals.back(), leftoverName(originals.back()), *fileIdentityAt(originals.back()),
                         originals.back()});
    }
    const auto lease = RenameJournal::begin(steps);
    for (const RenameJournal::Step& step : steps) EXPECT_EQ(::rename(step.from.c_str(), step.to.c_str()), 0);
    return originals;
}

/// The tree holds the names before the batch, not the batch's.
void expectTreeHoldsOriginals(const FileTreeArena& tree, const std::vector<std::string>& originals) {
    for (const std::string& path : originals) {
        EXPECT_TRUE(tree.nodeIDForPath(path)) << path;
        EXPECT_FALSE(tree.nodeIDForPath(leftoverName(path))) << leftoverName(path);
    }
}

} // namespace

TEST(CleanupBatchRename, ApplyRecordsTheBatchAndTheSheetUndoMarksItUndone) {
    RenameFixture f;
    const NodeID idA = f.node(f.a), idB = f.node(f.b);
    const std::int64_t revision = f.model->arenaRevision();

    const BatchRenameReceipt receipt = f.applySuffix();
    EXPECT_EQ(receipt.renamedCount, 2);
    EXPECT_TRUE(fs::exists(f.ax()) && fs::exists(f.bx()));
    EXPECT_FALSE(fs::exists(f.a) || fs::exists(f.b));
    EXPECT_EQ(f.model->lastRenameReceipt(), receipt);
    EXPECT_EQ(f.model->batchRenameTargetURLs(), (TextList{f.ax(), f.bx()}));
    // The tree follows, in one step.
    EXPECT_EQ(f.name(idA), "a_x.txt");
    EXPECT_EQ(f.name(idB), "b_x.txt");
    EXPECT_EQ(f.model->arenaRevision(), revision + 1);

    ASSERT_EQ(f.model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry entry = f.model->ledgerEntries()[0];
    EXPECT_EQ(entry.kind, SafeOperationKind::batchRename);
    EXPECT_EQ(entry.summary, "Batch renamed 2 items");
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, 0);
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{f.ax(), f.bx()}));
    EXPECT_EQ(entry.renameUndo, (std::vector<RenameUndoRecord>{{f.ax(), f.a, fileIdentityAt(f.ax())},
                                                               {f.bx(), f.b, fileIdentityAt(f.bx())}}));
    EXPECT_TRUE(entry.canUndoRename());

    std::optional<WorkspaceViewModel::RenameUndoOutcome> outcome;
    f.model->undoLastBatchRename([&](const auto& done) { outcome = done; });
    ASSERT_TRUE(f.settled([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->errorCount, 0);
    EXPECT_EQ(outcome->returned.renamedCount, 2);
    EXPECT_TRUE(fs::exists(f.a) && fs::exists(f.b));
    EXPECT_EQ(f.model->lastRenameReceipt(), std::nullopt);
    EXPECT_EQ(f.model->batchRenameTargetURLs(), (TextList{f.a, f.b}));
    EXPECT_EQ(f.name(idA), "a.txt");
    EXPECT_EQ(f.name(idB), "b.txt");
    EXPECT_EQ(f.model->arenaRevision(), revision + 2);
    // The batch's entry is marked undone, so the ledger offers no second undo.
    ASSERT_EQ(f.model->ledgerEntries().size(), 1u);
    EXPECT_TRUE(f.model->ledgerEntries()[0].undoneAt.has_value());
    EXPECT_FALSE(f.model->ledgerEntries()[0].canUndoRename());
}

TEST(CleanupBatchRename, ABatchThatRenamesNothingWritesNoEntryAndHidesTheUndo) {
    RenameFixture f;
    f.applySuffix();
    ASSERT_TRUE(f.model->lastRenameReceipt());
    // A file created at a target after the preview: the batch rolls back.
    f.model->openBatchRename({f.node(f.ax()), f.node(f.bx())});
    const auto items = f.preview({BatchRenameRule::findReplaceRule("_x", "", false)});
    std::ofstream(f.b) << "precious";
    std::optional<BatchRenameReceipt> receipt;
    f.model->executeBatchRename(items, [&](const BatchRenameReceipt& done) { receipt = done; });
    ASSERT_TRUE(f.settled([&] { return receipt.has_value(); }));
    EXPECT_EQ(receipt->renamedCount, 0);
    EXPECT_EQ(receipt->errors.size(), 1u);
    std::ifstream in(f.b);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_TRUE(fs::exists(f.ax()) && fs::exists(f.bx()));
    EXPECT_EQ(f.model->ledgerEntries().size(), 1u);
    EXPECT_EQ(f.model->lastRenameReceipt(), receipt);
    EXPECT_TRUE(f.model->batchRenameTargetURLs().empty());
    // The earlier entry keeps its undo: the empty receipt took nothing from it.
    EXPECT_TRUE(f.model->ledgerEntries()[0].canUndoRename());
}

TEST(CleanupBatchRename, OpeningSkipsIdsThatNameNoLiveNode) {
    ModelEnvironment env;
    const auto empty = env.makeModel();
    empty->openBatchRename({0, 1});
    EXPECT_FALSE(empty->showBatchRenameSheet());

    RenameFixture f;
    const NodeID idA = f.node(f.a), idB = f.node(f.b), log = f.node(f.path("c.log"));
    f.model->arena()->removeNode(log);
    f.model->openBatchRename({});
    EXPECT_FALSE(f.model->showBatchRenameSheet());
    // A removed node and an id past the end would both name the scan root.
    f.model->openBatchRename({idB, log, 999'999, idA});
    EXPECT_TRUE(f.model->showBatchRenameSheet());
    EXPECT_EQ(f.model->batchRenameTargetURLs(), (TextList{f.b, f.a}));
    f.model->openBatchRenameForURLs({f.a, f.a});
    EXPECT_EQ(f.model->batchRenameTargetURLs(), (TextList{f.a, f.a}));
}

TEST(CleanupBatchRename, TheTreeFollowsByPathAndKind) {
    RenameFixture f;
    const NodeID idA = f.node(f.a), log = f.node(f.path("c.log"));
    const std::int64_t revision = f.model->arenaRevision();
    f.model->applyBatchRenamePairsToArena({{f.path("nowhere.txt"), f.path("else.txt")}});
    ASSERT_TRUE(f.settled([] { return true; }));
    EXPECT_EQ(f.model->arenaRevision(), revision);

    // An apply and its undo queued back to back land in order.
    f.model->applyBatchRenamePairsToArena({{f.a, f.path("one/a.md")}, {f.path("c.log"), f.path("d.log")}});
    f.model->applyBatchRenamePairsToArena({{f.path("d.log"), f.path("e.log")}});
    ASSERT_TRUE(f.settled([] { return true; }));
    EXPECT_EQ(f.name(idA), "a.md");
    EXPECT_EQ(f.name(log), "e.log");
    EXPECT_EQ(f.model->arena()->node(idA).kindID, f.model->arena()->kindRegistry().kindID("md", false, false));
    EXPECT_EQ(f.model->arenaRevision(), revision + 2);
}

TEST(CleanupBatchRename, LedgerUndoRestoresAndIgnoresEntriesItCannotUndo) {
    RenameFixture f;
    const NodeID idA = f.node(f.a);
    f.applySuffix();
    const OperationLedgerEntry entry = f.model->ledgerEntries()[0];
    f.model->undoLedgerRename(entry);
    f.model->undoLedgerRename(entry); // a second click while the first runs
    ASSERT_TRUE(f.settled([&] { return f.model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(f.model->alertBannerMessage(), "Restored 2 renamed filenames.");
    EXPECT_TRUE(fs::exists(f.a) && fs::exists(f.b));
    EXPECT_TRUE(f.model->ledgerEntries()[0].undoneAt.has_value());
    EXPECT_EQ(f.name(idA), "a.txt");
    // The sheet's receipt was this batch: nothing of it is left to undo.
    EXPECT_EQ(f.model->lastRenameReceipt(), std::nullopt);

    f.model->setAlertBannerMessage(std::nullopt);
    OperationLedgerEntry noRecords = entry;
    noRecords.renameUndo = std::vector<RenameUndoRecord>{};
    for (const OperationLedgerEntry& ignored : {f.model->ledgerEntries()[0], noRecords}) {
        f.model->undoLedgerRename(ignored);
        ASSERT_TRUE(f.settled([] { return true; }));
        EXPECT_EQ(f.model->alertBannerMessage(), std::nullopt);
    }
}

// A name that is not UTF-8 (the very names people rename to fix), renamed to
// a UTF-8 name and to another name that is not: the ledger keeps both names'
// bytes, so its undo puts back the same file under the same name.
TEST(CleanupBatchRename, ALedgerUndoPutsBackANameThatIsNotUTF8) {
    struct Case {
        const char* what;
        BatchRenameRule rule;
        std::string renamed; ///< the name the rule gives "bad\xFFname.txt"
    };
    for (const Case& c : {Case{"to a UTF-8 name", BatchRenameRule::findReplaceRule("bad\xFF", "good-", true),
                               "good-name.txt"},
                          Case{"to another name that is not UTF-8", BatchRenameRule::addPrefixSuffixRule("", "_x", true),
                               "bad\xFFname_x.txt"}}) {
        SCOPED_TRACE(c.what);
        RenameFixture f;
        const std::string bad = f.write("one/bad\xFFname.txt", 700);
        f.scan();
        const BatchRenameReceipt receipt = f.apply({bad}, c.rule);
        ASSERT_EQ(receipt.renamedCount, 1);
        ASSERT_FALSE(fs::exists(bad));
        ASSERT_TRUE(fs::exists(f.path("one/" + c.renamed)));

        // What the ledger file holds, read again as a later start reads it.
        const auto entries = OperationLedgerStore(f.model->ledgerStore().filePath(), 250).loadEntries();
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries[0].renameUndo && entries[0].renameUndo->size() == 1u);
        EXPECT_EQ(entries[0].renameUndo->front().currentPath, f.path("one/" + c.renamed));
        EXPECT_EQ(entries[0].renameUndo->front().originalPath, bad);

        f.model->undoLedgerRename(entries[0]);
        ASSERT_TRUE(f.settled([&] { return f.model->alertBannerMessage().has_value(); }));
        EXPECT_EQ(f.model->alertBannerMessage(), "Restored 1 renamed filename.");
        EXPECT_EQ(fs::file_size(bad), 700u);
        EXPECT_FALSE(fs::exists(f.path("one/" + c.renamed)));
        EXPECT_FALSE(f.model->ledgerEntries()[0].canUndoRename());
    }
}

TEST(CleanupBatchRename, UndoSkipsItemsAlreadyBackAndCountsSkippedOnesAsErrors) {
    duvi::test::IsolatedHome home;
    duvi::test::TempDir dir;
    const std::string back = dir.writeFile("back.txt", "1");
    const std::string moved = dir.writeFile("moved_x.txt", "2");
    // Another item took the original name of a renamed one that is gone.
    const std::string other = dir.writeFile("other.txt", "3");
    const std::optional<FileIdentity> elsewhere = fileIdentityAt(moved);
    // Back already, still renamed, one the engine refuses to touch, the
    // stranger at the original name, and a record too old to tell.
    const auto outcome = WorkspaceViewModel::undoRenameRecords({{dir.path() + "/back_x.txt", back, fileIdentityAt(back)},
                                                                {moved, dir.path() + "/moved.txt", elsewhere},
                                                                {"/usr/bin/env", "/usr/bin/env-before", std::nullopt},
                                                                {dir.path() + "/other_x.txt", other, elsewhere},
                                                                {dir.path() + "/old_x.txt", back, std::nullopt}});
    EXPECT_EQ(outcome.alreadyBack, (Pairs{{dir.path() + "/back_x.txt", back}}));
    EXPECT_EQ(outcome.returned.undoPairs, (Pairs{{dir.path() + "/moved.txt", moved}}));
    EXPECT_EQ(outcome.notBack, (Pairs{{"/usr/bin/env", "/usr/bin/env-before"},
                                      {dir.path() + "/other_x.txt", other},
                                      {dir.path() + "/old_x.txt", back}}));
    EXPECT_EQ(outcome.errorCount, 3);
    EXPECT_TRUE(fs::exists(dir.path() + "/moved.txt"));
    EXPECT_EQ(duvi::test::captureShell("cat '" + other + "'"), "3");
}

// The renamed item is gone and another one now has its original name: the
// undo from the ledger does not take that one for the item moved back, so it
// reports the item and keeps the entry to undo.
TEST(CleanupBatchRename, AnotherItemAtTheOriginalNameLeavesTheLedgerEntryOpen) {
    RenameFixture f;
    f.applySuffix();
    fs::rename(f.ax(), f.path("elsewhere.txt"));
    std::ofstream(f.a) << "someone else's";
    f.model->undoLedgerRename(f.model->ledgerEntries()[0]);
    ASSERT_TRUE(f.settled([&] { return f.model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(f.model->alertBannerMessage(), "Undo rename encountered 1 error.");
    EXPECT_TRUE(fs::exists(f.b));
    EXPECT_TRUE(f.model->ledgerEntries()[0].canUndoRename());
}

// The application's start puts back a batch that an ended process left
// unfinished (its journal unlocked), and says so.
TEST(CleanupBatchRename, TheStartPutsBackABatchAnEndedProcessLeftUnfinished) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    duvi::test::TempDir dir;
    const std::string a = dir.writeFile("a.txt", "A");
    const std::string b = dir.path() + "/b.txt";
    {
        const auto journal = RenameJournal::begin({{a, b, *fileIdentityAt(a), a}});
        ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    } // the process ends before the batch does
    model->putBackInterruptedRenames();
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(model->alertBannerMessage(), "Put back 1 item of an interrupted batch rename to their former names.");
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// A start that finds a batch rename and a relocation cut short, while its
// first scan runs beside their recoveries: whether the scan ended before the
// recoveries or read the disk before them and ended after both, the tree
// holds the names the items have again (also directly below the tree's root),
// no item of the batch's names, no journal the recoveries removed, and the
// figures and kinds a new scan gives; a search for the batch's prefix lists
// nothing that is not on disk.
TEST(CleanupBatchRename, TheTreeFollowsTheStartsRecoveriesAndTheJournalsTheyRemove) {
    enum class Order { scanFirst, scanAcrossRecoveries };
    for (const Order order : {Order::scanFirst, Order::scanAcrossRecoveries}) {
        SCOPED_TRACE(order == Order::scanFirst ? "scanned before" : "scan across the recoveries");
        auto gate = std::make_shared<CallGate>();
        ScannedFixture fixture({}, scanEndingAt(gate));
        // The tree's root holds the fixture and the home with the journals.
        const std::string root = fixture.env.home.root().path();
        // An earlier start found nothing to recover (and made the ledger's lock).
        fs::create_directories(fs::path(OperationLedgerStore::defaultFilePath()).parent_path());
        fixture.model->putBackInterruptedRenames();
        fixture.model->finishInterruptedRelocations();
        ASSERT_TRUE(fixture.settled([] { return true; }));

        // A batch adding "r-" to two files of the root and twelve photos, cut
        // short after nine of them had changed.
        std::vector<std::string> originals;
        for (int i = 0; i < 2; ++i) {
            originals.push_back(root + "/notes" + std::to_string(i) + ".txt");
            std::ofstream(originals.back()) << std::string(500 + i, 'n');
        }
        for (int i = 0; i < 12; ++i) {
            originals.push_back(fixture.write("photos/f" + std::to_string(i) + ".jpg", 1000 + 37 * i));
        }
        const auto renamed = [](const std::string& path) {
            return StandardPath::parentPath(path) + "/r-" + StandardPath::lastComponent(path);
        };
        std::vector<RenameJournal::Step> steps;
        for (const std::string& path : originals) steps.push_back({path, renamed(path), *fileIdentityAt(path), path});
        std::string renameJournal;
        {
            const auto lease = RenameJournal::begin(steps);
            renameJournal = lease.path();
            for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(::rename(steps[i].from.c_str(), steps[i].to.c_str()), 0);
        } // the process ends before the batch does

        // A relocation of "projects/album" to a drive, cut short with the
        // original under its hidden name: it is rolled back.
        fixture.write("projects/album/a.jpg", 40'000);
        const std::string album = fixture.path("projects/album");
        const std::string setAside = fixture.path("projects/.kestrune_orig_4885EA33");
        const std::string drive = root + "/Backup";
        fs::create_directories(drive);
        fs::copy(album, drive + "/album", fs::copy_options::recursive);
        fs::rename(album, setAside);
        std::string relocationJournal;
        {
            const auto lease = RelocationJournal::begin(RelocationJournal::Relocation{
                .source = album,
                .partialCopy = drive + "/.kestrune_reloc_4885EA33",
                .finalCopy = drive + "/album",
                .setAside = setAside,
                .isDirectory = true,
                .bytesMoved = 40'000,
                .destinationDevice = RelocationJournal::deviceOf(drive),
                .item = fileIdentityAt(setAside),
                .copy = fileIdentityAt(drive + "/album")});
            relocationJournal = lease.path();
        }

        // The start runs both recoveries, one after the other, as the application does.
        const auto recover = [&] {
            fixture.model->putBackInterruptedRenames();
            ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
            EXPECT_EQ(fixture.model->alertBannerMessage(),
                      "Put back 9 items of an interrupted batch rename to their former names.");
            fixture.model->finishInterruptedRelocations();
            ASSERT_TRUE(fixture.settled([&] {
                return fixture.model->alertBannerMessage().value_or("").rfind("Rolled back", 0) == 0;
            })) << fixture.model->alertBannerMessage().value_or("");
        };
        if (order == Order::scanFirst) {
            gate->releaseAll();
            fixture.model->startScan(root);
            ASSERT_TRUE(waitUntil([&] { return fixture.model->arena() && !fixture.model->isScanning(); }));
            ASSERT_TRUE(fixture.model->arena()->nodeIDForPath(renameJournal));
            ASSERT_TRUE(fixture.model->arena()->nodeIDForPath(relocationJournal));
            recover();
        } else {
            // The scan reads the disk, both recoveries run to their end, then the scan ends.
            gate->gate();
            fixture.model->startScan(root);
            ASSERT_TRUE(gate->waitForCalls(1));
            recover();
            gate->releaseAll();
        }
        ASSERT_TRUE(fixture.settled([&] {
            return fixture.model->arena() && !fixture.model->isScanning() && fixture.model->treeReadersIdle();
        }));
        for (const std::string& path : originals) ASSERT_TRUE(fs::exists(path)) << path;
        ASSERT_TRUE(fs::exists(album));

        const auto tree = fixture.model->arena();
        for (const std::string& path : originals) {
            EXPECT_TRUE(tree->nodeIDForPath(path)) << path;
            EXPECT_FALSE(tree->nodeIDForPath(renamed(path))) << renamed(path);
        }
        for (const std::string& gone : {renameJournal, relocationJournal, setAside}) {
            EXPECT_FALSE(tree->nodeIDForPath(gone)) << gone;
        }
        const auto fresh = BulkDuviScanner().scan(root, WorkspaceViewModel::scanOptions(false, 2));
        for (const std::string& folder : {root, fixture.path("photos"), album, StandardPath::parentPath(renameJournal),
                                          StandardPath::parentPath(relocationJournal)}) {
            SCOPED_TRACE(folder);
            const auto id = tree->nodeIDForPath(folder);
            const auto freshID = fresh->nodeIDForPath(folder);
            ASSERT_TRUE(id && freshID);
            EXPECT_EQ(tree->node(*id).logicalSize, fresh->node(*freshID).logicalSize);
            EXPECT_EQ(tree->node(*id).descendantFileCount, fresh->node(*freshID).descendantFileCount);
        }
        using Kinds = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;
        const auto kindsOf = [](const KindStatList& stats) {
            Kinds kinds;
            for (const KindStat& kind : stats) kinds[kind.displayName] = {kind.fileCount, kind.totalSize};
            return kinds;
        };
        const Kinds freshKinds = kindsOf(fresh->kindStatistics(FileTreeArena::rootID, fixture.model->sizeMetric(),
                                                               fixture.model->showPackageContents(), {}));
        // The kinds are counted again on a reader once the tree changed.
        waitUntil([&] { return kindsOf(fixture.model->kindStats()) == freshKinds; });
        EXPECT_EQ(kindsOf(fixture.model->kindStats()), freshKinds);

        // What the user sees searching for the batch's prefix.
        const std::uint64_t runs = fixture.model->filterComputeTask().runsStarted();
        fixture.model->setQueryText("r-");
        ASSERT_TRUE(waitUntil([&] {
            return fixture.model->filterComputeTask().runsStarted() > runs && fixture.model->treeReadersIdle();
        }));
        for (const NodeID id : fixture.model->filteredNodeIDs()) ADD_FAILURE() << "listed: " << tree->fullPath(id);
    }
}

// Root ignores a read-only folder: the checks run in a child as an
// unprivileged user, which owns its whole fixture.
TEST(CleanupBatchRename, APartialLedgerUndoKeepsTheEntryAndARetryFinishesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs its checks as another user, which needs root";
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    const std::string tmp = dir.makeDir("tmp");
    ASSERT_EQ(duvi::test::runShell("chown -R 65534:65534 '" + dir.path() + "' && chmod 0755 '" + dir.path() + "'"), 0);
    const std::string output =
        runUnprivilegedChild("ORV_TEST_RENAME_CHILD", "1", tmp, "CleanupBatchRenameUnprivileged.PartialUndoChild");
    EXPECT_NE(output.find("[       OK ] CleanupBatchRenameUnprivileged.PartialUndoChild"), std::string::npos) << output;
}

TEST(CleanupBatchRenameUnprivileged, PartialUndoChild) {
    if (std::getenv("ORV_TEST_RENAME_CHILD") == nullptr) GTEST_SKIP() << "the unprivileged half of a partial undo";
    ASSERT_NE(::geteuid(), 0u);
    RenameFixture f;
    const NodeID idA = f.node(f.a), idB = f.node(f.b);
    f.applySuffix();
    // The folder of a_x.txt turns read-only: that item cannot move back.
    ASSERT_EQ(::chmod(f.path("one").c_str(), 0555), 0);
    f.model->undoLedgerRename(f.model->ledgerEntries()[0]);
    ASSERT_TRUE(f.settled([&] { return f.model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(f.model->alertBannerMessage(), "Undo rename encountered 1 error.");
    EXPECT_TRUE(fs::exists(f.ax()));
    EXPECT_TRUE(fs::exists(f.b));
    EXPECT_EQ(f.name(idA), "a_x.txt");
    EXPECT_EQ(f.name(idB), "b.txt");
    EXPECT_TRUE(f.model->ledgerEntries()[0].canUndoRename());
    // The sheet's receipt keeps only what is still renamed.
    ASSERT_TRUE(f.model->lastRenameReceipt());
    EXPECT_EQ(f.model->lastRenameReceipt()->undoPairs, (Pairs{{f.ax(), f.a}}));

    ASSERT_EQ(::chmod(f.path("one").c_str(), 0755), 0);
    f.model->setAlertBannerMessage(std::nullopt);
    f.model->undoLedgerRename(f.model->ledgerEntries()[0]);
    ASSERT_TRUE(f.settled([&] { return f.model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(f.model->alertBannerMessage(), "Restored 1 renamed filename.");
    EXPECT_TRUE(fs::exists(f.a) && fs::exists(f.b));
    EXPECT_EQ(f.name(idA), "a.txt");
    EXPECT_FALSE(f.model->ledgerEntries()[0].canUndoRename());
    EXPECT_EQ(f.model->lastRenameReceipt(), std::nullopt);
}

// A new batch first puts back the batch an ended process left: the tree
// takes the names it put back without a Refresh.
TEST(CleanupBatchRename, TheTreeFollowsALeftoverBatchPutBackBeforeANewOne) {
    RenameFixture f;
    const std::vector<std::string> originals = plantLeftoverBatch(f, 3);
    f.scan();
    ASSERT_TRUE(f.model->arena()->nodeIDForPath(leftoverName(originals[0])));

    const BatchRenameReceipt receipt = f.applySuffix();
    EXPECT_EQ(receipt.renamedCount, 2);
    EXPECT_TRUE(receipt.errors.empty());
    ASSERT_TRUE(f.settled([&] { return f.model->treeReadersIdle(); }));
    for (const std::string& path : originals) ASSERT_TRUE(fs::exists(path)) << path;

    const auto tree = f.model->arena();
    expectTreeHoldsOriginals(*tree, originals);
    EXPECT_TRUE(tree->nodeIDForPath(f.ax()) && tree->nodeIDForPath(f.bx()));
    expectTreeMatchesDisk(*tree, {f.root, f.path("photos"), f.path("one")});
}

// A batch, the sheet's undo and the ledger's undo each put back first the
// batch an ended process left, and say so as the start does: in the banner
// and, for the sheet's actions, in the sheet's result before their own.
TEST(CleanupBatchRename, AnActionThatPutsBackALeftoverBatchFirstSaysSo) {
    enum class Action { apply, sheetUndo, ledgerUndo };
    const std::string putBack = "Put back 3 items of an interrupted batch rename to their former names.";
    struct Case {
        Action action;
        std::string banner;
        std::string sheet;
    };
    for (const Case& c : {Case{Action::apply, putBack, putBack + " Renamed 2 items (0 errors)."},
                          Case{Action::sheetUndo, putBack, putBack + " Restored 2 filenames."},
                          Case{Action::ledgerUndo, putBack + " Restored 2 renamed filenames.", ""}}) {
        SCOPED_TRACE(c.banner + " / " + c.sheet);
        RenameFixture f;
        if (c.action != Action::apply) f.applySuffix();
        plantLeftoverBatch(f, 3);
        std::string sheet;
        if (c.action == Action::apply) {
            sheet = WorkspaceViewModel::batchRenameResultText(f.applySuffix());
        } else if (c.action == Action::sheetUndo) {
            std::optional<WorkspaceViewModel::RenameUndoOutcome> outcome;
            f.model->undoLastBatchRename([&](const auto& done) { outcome = done; });
            ASSERT_TRUE(f.settled([&] { return outcome.has_value(); }));
            sheet = WorkspaceViewModel::renameUndoResultText(*outcome);
        } else {
            f.model->undoLedgerRename(f.model->ledgerEntries()[0]);
            ASSERT_TRUE(f.settled([&] { return !f.model->ledgerEntries()[0].canUndoRename(); }));
        }
        ASSERT_TRUE(f.settled([&] { return f.model->treeReadersIdle(); }));
        EXPECT_EQ(f.model->alertBannerMessage(), c.banner);
        EXPECT_FALSE(f.model->alertBannerIsProblem());
        EXPECT_EQ(sheet, c.sheet);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(f.path("photos/f" + std::to_string(i) + ".jpg")));
    }
}

// The start's put-back scans the folder it changed again. A file moved to
// the Trash while that scan read the folder was taken out of the tree after
// the scan had read it: the folder is read again, and the file stays out.
TEST(CleanupBatchRename, ARecoveryScanReadBeforeATrashMoveInItsFolderIsMadeAgain) {
    ScannedFixture fixture;
    const std::string big = fixture.write("photos/big.bin", 7'000);
    const std::vector<std::string> originals = plantLeftoverBatch(fixture, 3);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;

    HeldFolderRead held(fixture.path("photos"));
    model.putBackInterruptedRenames();
    ASSERT_TRUE(held.waitUntilRead());
    std::optional<SafeFileOperations::PartialBatchResult> trashed;
    model.trashURLs({big}, "Dual-Pane Explorer", [&](const auto& result) { trashed = result; });
    ASSERT_TRUE(waitUntil([&] { return trashed.has_value(); }));
    ASSERT_EQ(trashed->succeededURLs, TextList{big});
    ASSERT_FALSE(model.arena()->nodeIDForPath(big));

    held.release();
    ASSERT_TRUE(fixture.settled([&] { return model.treeReadersIdle(); }));
    const auto tree = model.arena();
    EXPECT_FALSE(tree->nodeIDForPath(big));
    expectTreeHoldsOriginals(*tree, originals);
    expectTreeMatchesDisk(*tree, {fixture.root, fixture.path("photos")});
}
