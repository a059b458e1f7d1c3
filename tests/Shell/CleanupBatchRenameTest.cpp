// Batch renaming through the workspace model on a scanned folder: the sheet's
// apply and one-step undo, the ledger entry of a batch, the undo from the
// ledger (also partial, and retried), and the tree following the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "SafeOps/RenameJournal.h"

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
