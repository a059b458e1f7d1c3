// Relocation and restore interrupted at their steps: killed, refused a system
// call, or met by the user changing things in the middle of the swap. The work
// runs in a traced child (TracedChild.h) that stops before every change of a
// name in the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <type_traits>
#include <variant>

#include "PrivateMount.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/RelocationJournal.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "TestSupport.h"
#include "TracedChild.h"
#include "TreeContents.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
namespace fs = std::filesystem;
using test::entriesStartingWith;
using test::StepDecision;
using test::TracedStep;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The bytes of a file, links followed; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string namesIn(const std::string& folder) {
    std::string names;
    for (const auto& path : entriesStartingWith(folder, "")) names += fs::path(path).filename().string() + " ";
    return names;
}

bool isSymlinkCall(long call) {
#ifdef SYS_symlink
    if (call == SYS_symlink) return true;
#endif
    return call == SYS_symlinkat;
}

bool isExchange(const TracedStep& step) {
    return step.call == SYS_renameat2 && (step.arguments[4] & RENAME_EXCHANGE) != 0;
}

bool isUnlink(long call) {
#ifdef SYS_unlink
    if (call == SYS_unlink) return true;
#endif
    return call == SYS_unlinkat;
}

/// 36 files in nested folders, each with bytes of its own; returns them by
/// relative path.
std::map<std::string, std::string> makeTree(const test::TempDir& dir, const std::string& relative) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 36; ++i) {
        const std::string name =
            "d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
        std::string bytes = "file " + std::to_string(i) + ":";
        bytes.resize(bytes.size() + static_cast<std::size_t>((i * 7919) % 20000), static_cast<char>('A' + i % 26));
        dir.writeFile(relative + "/" + name, bytes);
        files[name] = bytes;
    }
    return files;
}

/// Every file's bytes are at the source path: before the swap in the
/// original, after it through the link in the verified copy. (A set-aside
/// original or a copy elsewhere would keep the bytes, but the item would be
/// gone from where the user and the programs look for it.)
void expectEveryByteAtTheSource(const std::map<std::string, std::string>& files, const std::string& source) {
    const std::string folder = fs::path(source).parent_path().string();
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(source + "/" + name), bytes) << name << "; " << folder << " holds " << namesIn(folder);
}

/// The item is back at its path itself, not behind a link, byte for byte.
void expectBackAtSource(const std::map<std::string, std::string>& files, const std::string& source) {
    EXPECT_FALSE(isLink(source));
    for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(source + "/" + name), bytes) << name;
}

LedgerTime now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

/// The ledger note the application hands a relocation.
ops::RelocationLedgerNote noteFor(OperationLedgerStore& ledger) {
    return {&ledger, [](const RelocatedItemRecord& record) {
                return OperationLedgerEntry(LedgerUUID::random(), now(), SafeOperationKind::symlinkRelocate, "Relocated", 1,
                                            record.bytesMoved, {record.symlinkPath}, std::nullopt, record, std::nullopt,
                                            std::nullopt);
            }};
}

/// Relocates, recording the relocation in the ledger as the application does.
std::function<std::string()> relocateAndRecord(const std::string& source, const std::string& destination,
                                               const std::string& ledgerPath) {
    return [=] {
        OperationLedgerStore ledger(ledgerPath, 100);
        const auto result = ops::relocateWithSymlink(source, destination, false, noteFor(ledger));
        return std::string(result.ledgerFailure ? "not recorded" : "recorded");
    };
}

/// Restores every relocation the ledger holds, marking it undone; true when there was one.
bool undoFromLedger(const std::string& ledgerPath) {
    OperationLedgerStore ledger(ledgerPath, 100);
    bool any = false;
    for (const auto& entry : ledger.loadEntries()) {
        if (!entry.canRestoreRelocation()) continue;
        const auto result = ops::restoreRelocatedSymlink(*entry.relocation, false, std::nullopt, std::nullopt, {},
                                                         ops::RestoreLedgerNote{&ledger, entry.id, {}});
        EXPECT_TRUE(result.isComplete());
        EXPECT_FALSE(result.ledgerFailure) << *result.ledgerFailure;
        any = true;
    }
    return any;
}

/// Restores from the ledger as the application does.
std::function<std::string()> restoreFromLedger(const std::string& ledgerPath) {
    return [=] { return std::string(undoFromLedger(ledgerPath) ? "restored" : "nothing to restore"); };
}

int restorableEntries(const std::string& ledgerPath) {
    OperationLedgerStore ledger(ledgerPath, 100);
    const auto entries = ledger.loadEntries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [](const OperationLedgerEntry& e) { return e.canRestoreRelocation(); }));
}

/// A new start's recovery, writing to the program's ledger as the application does.
ops::RelocationRecovery recoverAtStart() {
    OperationLedgerStore ledger(OperationLedgerStore::defaultFilePath(), 100);
    return ops::finishInterruptedRelocations(ledger);
}

/// The hidden names of relocation and restore in `folder`, and journals left.
std::string leftovers(const std::string& folder) {
    std::string names;
    for (const auto& path : entriesStartingWith(folder, ".kestrune_")) names += fs::path(path).filename().string() + " ";
    for (const auto& path : entriesStartingWith(RelocationJournal::directory(), "")) names += path + " ";
    return names;
}

/// The item is back at its path byte for byte, the ledger has nothing left to
/// restore, and neither its folder nor the destination holds anything else.
void expectBackWithNothingLeft(const std::map<std::string, std::string>& files, const std::string& source,
                               const std::string& destination, const std::string& ledgerPath) {
    const std::string work = fs::path(source).parent_path().string();
    expectBackAtSource(files, source);
    EXPECT_EQ(restorableEntries(ledgerPath), 0);
    EXPECT_EQ(namesIn(destination), "");
    EXPECT_EQ(namesIn(work), "Project ");
    EXPECT_EQ(leftovers(work) + leftovers(destination), "");
}

/// After a kill, a new start: checks that every byte stayed at the source and
/// that nothing hidden is left, restores the item from the ledger when it is
/// still relocated, and checks that it is back. True when it was relocated.
bool startAgainAndRestore(const std::map<std::string, std::string>& files, const std::string& source,
                          const std::string& destination, const std::string& ledgerPath) {
    expectEveryByteAtTheSource(files, source);
    const auto recovery = recoverAtStart();
    EXPECT_TRUE(recovery.kept.empty()) << recovery.kept.front().first << ": " << recovery.kept.front().second;
    expectEveryByteAtTheSource(files, source);
    EXPECT_EQ(leftovers(fs::path(source).parent_path().string()) + leftovers(destination), "");
    const bool relocated = isLink(source);
    if (relocated) {
        // The ledger holds it once, and it comes back byte for byte.
        EXPECT_EQ(restorableEntries(ledgerPath), 1);
        EXPECT_TRUE(undoFromLedger(ledgerPath));
    }
    expectBackWithNothingLeft(files, source, destination, ledgerPath);
    return relocated;
}

/// A home of its own with a drive on a tmpfs (another device), and one fresh
/// item and destination folder per run.
struct KilledRuns {
    test::IsolatedHome home;
    const test::TempDir& dir = home.root();
    std::string drive = dir.makeDir("drive");
    test::PrivateMount tmpfs{"tmpfs", drive, "tmpfs", "size=64m"};
    std::string ledgerPath = OperationLedgerStore::defaultFilePath();

    struct Run {
        std::string source, destination;
        std::map<std::string, std::string> files;
    };
    /// Starts from no ledger and no journal folder, as the counted run did.
    Run next(const std::string& name) {
        fs::remove_all(fs::path(ledgerPath).parent_path());
        Run run;
        run.source = dir.makeDir("work/" + name) + "/Project";
        run.files = makeTree(dir, "work/" + name + "/Project");
        run.destination = dir.makeDir("drive/" + name);
        return run;
    }
};

} // namespace

// Killed before each step of a relocation, then a new start: the item is
// whole at its path, relocated (and restorable from the ledger) or put back,
// and nothing hidden of the relocation stays on either drive.
TEST(RelocationInterruption, KilledAtEveryStepTheNextStartFinishesOrRollsBackAndLeavesNothingHidden) {
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());

    // An uninterrupted run counts the steps, and its ledger entry is undone.
    const auto counted = runs.next("count");
    const auto complete = test::runTraced(relocateAndRecord(counted.source, counted.destination, runs.ledgerPath),
                                          [](const TracedStep&) { return StepDecision::proceed; });
    if (!complete.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_EQ(complete.output, "recorded");
    ASSERT_TRUE(isLink(counted.source));
    ASSERT_TRUE(undoFromLedger(runs.ledgerPath));
    expectBackAtSource(counted.files, counted.source);
    const int steps = complete.steps;
    ASSERT_GE(steps, 20);

    int finished = 0, rolledBack = 0;
    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(steps));
        const auto run = runs.next("run" + std::to_string(k));
        const auto traced = test::runTraced(relocateAndRecord(run.source, run.destination, runs.ledgerPath),
                                            [k](const TracedStep& step) {
                                                return step.number == k ? StepDecision::kill : StepDecision::proceed;
                                            });
        ASSERT_TRUE(traced.killed);
        ++(startAgainAndRestore(run.files, run.source, run.destination, runs.ledgerPath) ? finished : rolledBack);
    }
    // Kills fell on both sides of the swap.
    EXPECT_GT(finished, 0);
    EXPECT_GT(rolledBack, 0);
}

// Killed before each step of a restore, then a new start: the item is whole at
// its path, back in place (its ledger entry undone, the relocated copy gone)
// or still relocated and restorable, and nothing hidden stays.
TEST(RelocationInterruption, ARestoreKilledAtEveryStepIsFinishedOrRolledBackByTheNextStart) {
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());

    int steps = 0, finished = 0, rolledBack = 0;
    for (int k = 0; k <= steps; ++k) {
        SCOPED_TRACE("restore killed before step " + std::to_string(k) + " of " + std::to_string(steps));
        const auto run = runs.next("restore" + std::to_string(k));
        ASSERT_EQ(relocateAndRecord(run.source, run.destination, runs.ledgerPath)(), "recorded");

        // Run 0 is uninterrupted and counts the steps.
        const auto traced = test::runTraced(restoreFromLedger(runs.ledgerPath), [k](const TracedStep& step) {
            return step.number == k ? StepDecision::kill : StepDecision::proceed;
        });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        if (k == 0) {
            ASSERT_EQ(traced.output, "restored");
            expectBackAtSource(run.files, run.source);
            steps = traced.steps;
            ASSERT_GE(steps, 10);
            continue;
        }
        ASSERT_TRUE(traced.killed);
        ++(startAgainAndRestore(run.files, run.source, run.destination, runs.ledgerPath) ? rolledBack : finished);
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(rolledBack, 0);
}

// Between the kill and the next start the user changed the item in use (the
// original before the swap, the copy through the link after it). What the
// start cannot prove to be a redundant copy stays and is reported; the ledger
// still lets the relocated item come back.
TEST(RelocationInterruption, TheNextStartKeepsAnythingThatIsNotARedundantCopy) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    const std::string ledgerPath = OperationLedgerStore::defaultFilePath();
    struct Case {
        const char* name;
        bool afterSwap; ///< killed right after the swap, else right before the link is made
        const char* keptPrefix;
    };
    for (const Case& c : {Case{"after the swap", true, ".kestrune_orig_"}, Case{"before the swap", false, "Project"}}) {
        SCOPED_TRACE(c.name);
        const std::string work = dir.makeDir(std::string("work/") + (c.afterSwap ? "after" : "before"));
        const std::string source = work + "/Project";
        dir.writeFile(source.substr(dir.path().size() + 1) + "/a.txt", "alpha");
        const std::string destination = dir.makeDir(std::string("drive/") + (c.afterSwap ? "after" : "before"));

        bool swapped = false;
        const auto traced = test::runTraced(relocateAndRecord(source, destination, ledgerPath), [&](const TracedStep& step) {
            if (!c.afterSwap) return isSymlinkCall(step.call) ? StepDecision::kill : StepDecision::proceed;
        if (swapped) return StepDecision::kill;
        swapped = isExchange(step);
        return StepDecision::proceed;
    });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(traced.killed);
        ASSERT_EQ(isLink(source), c.afterSwap);
        std::ofstream(source + "/a.txt", std::ios::app) << " changed";

        const auto recovery = recoverAtStart();
        ASSERT_EQ(recovery.kept.size(), 1u);
        const std::string kept = recovery.kept[0].first;
        const std::string keptFolder = c.afterSwap ? work : destination;
        EXPECT_EQ(fs::path(kept).parent_path().string(), keptFolder);
        EXPECT_EQ(fs::path(kept).filename().string().rfind(c.keptPrefix, 0), 0u) << kept;
        EXPECT_EQ(readFile(kept + "/a.txt"), "alpha");
        EXPECT_EQ(readFile(source + "/a.txt"), "alpha changed");
        EXPECT_EQ(restorableEntries(ledgerPath), c.afterSwap ? 1 : 0);
        EXPECT_TRUE(entriesStartingWith(RelocationJournal::directory(), "").empty());
        if (c.afterSwap) {
            ASSERT_TRUE(undoFromLedger(ledgerPath));
            EXPECT_FALSE(isLink(source));
            EXPECT_EQ(readFile(source + "/a.txt"), "alpha changed");
        }
    }
}

// A folder whose name is not UTF-8, killed right after its swap: the next
// start finishes the relocation, the ledger entry it writes from the journal
// names the folder byte for byte, and "Restore Original" brings it back.
TEST(RelocationInterruption, ANameThatIsNotUTF8KilledAfterItsSwapIsFinishedAndRestoredByItsOwnName) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    const std::string ledgerPath = OperationLedgerStore::defaultFilePath();
    const std::string work = dir.makeDir("work");
    const std::string source = work + "/relo\xFF" "dir";
    const auto files = makeTree(dir, "work/relo\xFF" "dir");
    const std::string destination = dir.makeDir("drive");

    bool swapped = false;
    const auto traced = test::runTraced(relocateAndRecord(source, destination, ledgerPath), [&](const TracedStep& step) {
        if (swapped) return StepDecision::kill;
        swapped = isExchange(step);
        return StepDecision::proceed;
    });
    if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(traced.killed);
    ASSERT_TRUE(isLink(source));
    ASSERT_EQ(restorableEntries(ledgerPath), 0) << "the entry was written before the kill";

    const auto recovery = recoverAtStart();
    EXPECT_EQ(recovery.finished, std::vector<std::string>{source});
    EXPECT_TRUE(recovery.kept.empty());
    expectEveryByteAtTheSource(files, source);
    const auto entries = OperationLedgerStore(ledgerPath, 100).loadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].affectedPaths, std::vector<std::string>{source});
    ASSERT_TRUE(entries[0].canRestoreRelocation());
    EXPECT_EQ(entries[0].relocation->symlinkPath, source);

    ASSERT_TRUE(undoFromLedger(ledgerPath));
    expectBackAtSource(files, source);
    EXPECT_EQ(restorableEntries(ledgerPath), 0);
    EXPECT_EQ(namesIn(destination), "");
    EXPECT_EQ(leftovers(work) + leftovers(destination), "");
}

// A relocation cut short whose drive is not connected at the next start: the
// item is usable at its path where that is possible, and what lies on the
// drive (a partial copy, or the copy that proves the set-aside original may
// go) waits for a start with the drive back. A drive's mount point often stays
// while the drive is away: a copy out of reach in a folder that is still there
// never makes a start take the link away (and put back a half-removed original),
// but its message names where that original lies hidden.
TEST(RelocationInterruption, WhatLiesOnADriveThatIsNotConnectedWaitsForItsReturn) {
    KilledRuns runs;
    enum class Kill { duringCopy, afterSwap, duringRemoval };
    struct Case {
        const char* name;
        Kill kill;
        bool folderStays; ///< only the copy is out of reach, its folder stays
    };
    for (const Case& c : {Case{"killed during the copy", Kill::duringCopy, false},
                          Case{"killed right after the swap", Kill::afterSwap, false},
                          Case{"killed removing the original, the copy out of reach", Kill::duringRemoval, true}}) {
        SCOPED_TRACE(c.name);
        const auto run = runs.next(c.kill == Kill::duringCopy ? "during" : c.folderStays ? "removal" : "after");
        const std::string work = fs::path(run.source).parent_path().string();
        const bool afterSwap = c.kill != Kill::duringCopy;
        bool swapped = false;
        int created = 0, unlinked = 0;
        const auto traced = test::runTraced(relocateAndRecord(run.source, run.destination, runs.ledgerPath),
                                            [&](const TracedStep& step) {
                                                if (!afterSwap) return ++created == 8 ? StepDecision::kill : StepDecision::proceed;
                                                if (swapped && (c.kill == Kill::afterSwap ||
                                                                (isUnlink(step.call) && ++unlinked == 3)))
                                                    return StepDecision::kill;
                                                swapped = swapped || isExchange(step);
                                                return StepDecision::proceed;
                                            });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(traced.killed);
        ASSERT_EQ(isLink(run.source), afterSwap);
        ASSERT_EQ(entriesStartingWith(run.destination, ".kestrune_reloc_").size(), afterSwap ? 0u : 1u);
        const auto setAside = entriesStartingWith(work, ".kestrune_orig_");
        ASSERT_EQ(setAside.size(), afterSwap ? 1u : 0u);
        if (c.kill == Kill::duringRemoval) {
            ASSERT_LT(ops::measureTreeInventory(setAside[0]).fileCount, 36);
        }

        const std::string there = c.folderStays ? run.destination + "/Project" : run.destination;
        const std::string away = run.destination + "-away";
        ASSERT_EQ(::rename(there.c_str(), away.c_str()), 0);
        auto recovery = recoverAtStart();
        EXPECT_TRUE(recovery.finished.empty());
        EXPECT_TRUE(recovery.rolledBack.empty());
        EXPECT_EQ(recovery.kept.size(), afterSwap ? 1u : 0u);
        if (afterSwap && recovery.kept.size() == 1u) {
            // The start names where the original lies hidden, so that it can
            // be taken back by hand should the drive never come back.
            EXPECT_NE(recovery.kept[0].second.find("cannot be reached"), std::string::npos) << recovery.kept[0].second;
            EXPECT_NE(recovery.kept[0].second.find(" lies hidden at " + setAside[0] + ":"), std::string::npos)
                << recovery.kept[0].second;
        }
        EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), "").size(), 1u);
        if (!afterSwap) expectBackAtSource(run.files, run.source);
        // After the swap the link stays, and the original stays as the kill left it.
        EXPECT_EQ(isLink(run.source), afterSwap);
        EXPECT_EQ(entriesStartingWith(work, ".kestrune_orig_"), setAside);

        ASSERT_EQ(::rename(away.c_str(), there.c_str()), 0);
        EXPECT_EQ(startAgainAndRestore(run.files, run.source, run.destination, runs.ledgerPath), afterSwap);
        EXPECT_EQ(namesIn(work), "Project ");
    }
}

// A relocation or restore that fails and cannot remove the copy it made (or
// cannot see it, its drive gone in the middle) keeps its journal: the next
// start with the drive there removes the copy, instead of it lying hidden on
// the drive for good.
TEST(RelocationInterruption, AFailureThatLeavesACopyBehindKeepsItsJournalForTheNextStart) {
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());
    enum class Failure { driveAway, copyRefused, linkRefused };
    struct Case {
        const char* name;
        bool restore;
        Failure failure;
        const char* copyPrefix; ///< the hidden copy the failure leaves, or "" for the copy's own name
    };
    for (const Case& c : {Case{"the drive goes away during the copy", false, Failure::driveAway, ".kestrune_reloc_"},
                          Case{"the copy fails and cannot be removed", false, Failure::copyRefused, ".kestrune_reloc_"},
                          Case{"the link fails and the copy cannot be removed", false, Failure::linkRefused, ""},
                          Case{"the returned copy fails and cannot be removed", true, Failure::copyRefused,
                               ".kestrune_restore_"}}) {
        SCOPED_TRACE(c.name);
        if (c.failure != Failure::driveAway && !test::canRefuseSystemCalls()) continue;
        const auto run = runs.next(std::string(c.restore ? "restore-" : "") +
                                   (c.failure == Failure::driveAway ? "away" : c.failure == Failure::copyRefused ? "copy" : "link"));
        const std::string work = fs::path(run.source).parent_path().string();
        if (c.restore) {
            ASSERT_EQ(relocateAndRecord(run.source, run.destination, runs.ledgerPath)(), "recorded");
        }
        const std::string copyFolder = c.restore ? work : run.destination;
        const std::string away = run.destination + "-away";

        bool failed = false;
        int created = 0;
        const auto operation = c.restore ? restoreFromLedger(runs.ledgerPath)
                                         : relocateAndRecord(run.source, run.destination, runs.ledgerPath);
        const auto traced = test::runTraced(operation, [&](const TracedStep& step) {
            // Once failed, the copy's entries cannot be removed (they go
            // relative to their folder; the journal by its path).
            if (failed)
                return c.failure != Failure::driveAway && step.call == SYS_unlinkat &&
                               static_cast<int>(step.arguments[0]) != AT_FDCWD
                           ? StepDecision::refuse
                           : StepDecision::proceed;
            if (c.failure == Failure::linkRefused) {
                failed = isSymlinkCall(step.call);
                return failed ? StepDecision::refuse : StepDecision::proceed;
            }
            // Eight items into the copy.
            const bool creates = step.call == SYS_openat || step.call == SYS_mkdirat;
            if (!creates || entriesStartingWith(copyFolder, c.copyPrefix).empty() || ++created < 8)
                return StepDecision::proceed;
            if (c.failure == Failure::copyRefused) {
                failed = true;
                return StepDecision::refuse;
            }
            if (::rename(run.destination.c_str(), away.c_str()) == 0) failed = true;
            return StepDecision::proceed;
        });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(failed);
        ASSERT_FALSE(traced.killed);
        EXPECT_NE(traced.output, c.restore ? "restored" : "recorded");
        EXPECT_EQ(isLink(run.source), c.restore);
        expectEveryByteAtTheSource(run.files, run.source);
        // The copy is still there (on the drive that went away, under its own
        // name, or hidden), and so is the journal.
        const std::string onDrive = c.failure == Failure::driveAway ? away : copyFolder;
        EXPECT_EQ(entriesStartingWith(onDrive, *c.copyPrefix ? c.copyPrefix : "Project").size(), 1u) << namesIn(onDrive);
        EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), "").size(), 1u);

        if (c.failure == Failure::driveAway) {
            ASSERT_EQ(::rename(away.c_str(), run.destination.c_str()), 0);
        }
        EXPECT_EQ(startAgainAndRestore(run.files, run.source, run.destination, runs.ledgerPath), c.restore);
    }
}

// Where entries cannot be exchanged and the no-replace flag is refused, a
// file is set aside by a link under its hidden name, then the unlink of its
// own. Killed in between, the next start finds the item itself under both
// names: the hidden one goes, the item stays in place, and nothing is reported
// as kept.
TEST(RelocationInterruption, AFileKilledBetweenItsLinkAsideAndItsUnlinkLeavesNoHiddenName) {
    if (!test::canRefuseSystemCalls()) GTEST_SKIP() << "refusing a system call is built for x86-64 only";
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());
    const std::string work = runs.dir.makeDir("work/aside");
    const std::string source = runs.dir.writeFile("work/aside/Project", "the file's own bytes");
    const std::string destination = runs.dir.makeDir("drive/aside");

    // The hidden name holds the file itself, and so does the item's own name.
    const auto linkedAside = [&] {
        const auto hidden = entriesStartingWith(work, ".kestrune_orig_");
        struct stat aside {}, item {};
        return hidden.size() == 1 && ::lstat(hidden[0].c_str(), &aside) == 0 && ::lstat(source.c_str(), &item) == 0 &&
               S_ISREG(aside.st_mode) && aside.st_ino == item.st_ino;
    };
    const auto traced = test::runTraced(relocateAndRecord(source, destination, runs.ledgerPath), [&](const TracedStep& step) {
        if (step.call == SYS_renameat2 && step.arguments[4] != 0) return StepDecision::refuse;
        return linkedAside() ? StepDecision::kill : StepDecision::proceed;
    });
    if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(traced.killed);

    const auto recovery = recoverAtStart();
    EXPECT_TRUE(recovery.kept.empty()) << recovery.kept.front().first << ": " << recovery.kept.front().second;
    EXPECT_EQ(recovery.rolledBack, std::vector<std::string>{source});
    EXPECT_FALSE(isLink(source));
    EXPECT_EQ(readFile(source), "the file's own bytes");
    EXPECT_EQ(namesIn(work), "Project ");
    EXPECT_EQ(namesIn(destination), "");
    EXPECT_EQ(leftovers(work) + leftovers(destination), "");
    EXPECT_EQ(restorableEntries(runs.ledgerPath), 0);
}

// A restore without an exchange of entries, killed between removing the link
// and moving the returned copy in, while the relocated copy is out of reach
// (its folder stays, as a mount point does): the returned copy stays under its
// hidden name and the journal with it, so that a start with the drive back
// moves it in.
TEST(RelocationInterruption, ARestoreCutShortBeforeItsCopyMovedInWaitsForTheRelocatedCopy) {
    if (!test::canRefuseSystemCalls()) GTEST_SKIP() << "refusing a system call is built for x86-64 only";
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());
    const auto run = runs.next("fallback");
    const std::string work = fs::path(run.source).parent_path().string();
    ASSERT_EQ(relocateAndRecord(run.source, run.destination, runs.ledgerPath)(), "recorded");
    bool refused = false;
    const auto traced = test::runTraced(restoreFromLedger(runs.ledgerPath), [&](const TracedStep& step) {
        if (isExchange(step)) {
            refused = true;
            return StepDecision::refuse;
        }
        return refused && step.call == SYS_renameat2 ? StepDecision::kill : StepDecision::proceed;
    });
    if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(traced.killed);
    ASSERT_FALSE(exists(run.source));
    const auto returned = entriesStartingWith(work, ".kestrune_restore_");
    ASSERT_EQ(returned.size(), 1u);

    const std::string copy = run.destination + "/Project", away = run.destination + "-away";
    ASSERT_EQ(::rename(copy.c_str(), away.c_str()), 0);
    const auto waiting = recoverAtStart();
    ASSERT_EQ(waiting.kept.size(), 1u);
    EXPECT_EQ(waiting.kept[0].first, returned[0]);
    EXPECT_TRUE(waiting.finished.empty() && waiting.rolledBack.empty());
    EXPECT_EQ(entriesStartingWith(work, ".kestrune_restore_"), returned);
    EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), "").size(), 1u);
    EXPECT_EQ(restorableEntries(runs.ledgerPath), 1);

    ASSERT_EQ(::rename(away.c_str(), copy.c_str()), 0);
    const auto back = recoverAtStart();
    EXPECT_TRUE(back.kept.empty()) << back.kept.front().second;
    EXPECT_EQ(back.finished, std::vector<std::string>{run.source});
    expectBackWithNothingLeft(run.files, run.source, run.destination, runs.ledgerPath);
}

// A restore killed right after its swap while the drive is away: the next
// start finishes it and records it once, naming the relocated copy left on
// the drive; later starts have nothing more to do or say.
TEST(RelocationInterruption, ARestoreFinishedWhileTheDriveIsAwayIsRecordedOnce) {
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());
    const auto run = runs.next("away");
    ASSERT_EQ(relocateAndRecord(run.source, run.destination, runs.ledgerPath)(), "recorded");
    bool swapped = false;
    const auto traced = test::runTraced(restoreFromLedger(runs.ledgerPath), [&](const TracedStep& step) {
        if (swapped) return StepDecision::kill;
        swapped = isExchange(step);
        return StepDecision::proceed;
    });
    if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(traced.killed);

    const std::string away = run.destination + "-away";
    ASSERT_EQ(::rename(run.destination.c_str(), away.c_str()), 0);
    const auto first = recoverAtStart();
    EXPECT_EQ(first.finished, std::vector<std::string>{run.source});
    ASSERT_EQ(first.kept.size(), 1u);
    EXPECT_EQ(first.kept[0].first, run.destination + "/Project");
    EXPECT_EQ(restorableEntries(runs.ledgerPath), 0);
    EXPECT_TRUE(entriesStartingWith(RelocationJournal::directory(), "").empty());

    EXPECT_TRUE(recoverAtStart().isEmpty());
    expectBackAtSource(run.files, run.source);
    // The relocated copy is where it was, whole, for the user to remove.
    ASSERT_EQ(::rename(away.c_str(), run.destination.c_str()), 0);
    expectBackAtSource(run.files, run.destination + "/Project");
}

namespace {

/// Puts `text` in the journal folder as the journal of an operation that ended; returns its path.
std::string plantJournal(const std::string& text) {
    fs::create_directories(RelocationJournal::directory());
    const std::string path = RelocationJournal::directory() + "/" + LedgerUUID::random().uuidString() + ".json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

/// An entry of the ledger, as a relocation records it.
OperationLedgerEntry relocationEntry(const RelocatedItemRecord& record) {
    return OperationLedgerEntry(LedgerUUID::random(), now(), SafeOperationKind::symlinkRelocate, "Relocated", 1,
                                record.bytesMoved, {record.symlinkPath}, std::nullopt, record, std::nullopt, std::nullopt);
}

/// A home with the user's items, a drive, a hidden copy of the operations'
/// form and the program's ledger with entries of its own. The user reaches
/// Documents through the link Work too, and keeps music on a share behind
/// the link Music.
struct UsersDisk {
    test::IsolatedHome home;
    const test::TempDir& dir = home.root();
    std::string h = home.home();
    std::string id = "4885EA33";
    std::string work = dir.makeDir("home/work");
    std::string report = dir.makeDir("home/Documents/Report");
    std::string backup = dir.makeDir("home/Backup/Report");
    std::string oldBackup = dir.makeDir("home/Backup/Report (old)");
    std::string sshKey = dir.writeFile("home/.ssh/id_ed25519", "secret key");
    std::string data = dir.makeDir("home/Data");
    std::string link = h + "/links/data";
    std::string drive = dir.makeDir("drive");
    std::string hiddenCopy = dir.makeDir("drive/.kestrune_reloc_" + id);
    std::string documentsLink = h + "/Work";
    std::string share = dir.makeDir("nas/Music");
    std::string music = h + "/Music";
    UsersDisk() {
        for (const std::string& folder : {report, backup, oldBackup, share}) std::ofstream(folder + "/a.txt") << "alpha";
        fs::create_directories(h + "/links");
        fs::create_symlink(data, link);
        fs::create_symlink("Documents", documentsLink);
        fs::create_symlink(share, music);
        OperationLedgerStore ledger(OperationLedgerStore::defaultFilePath(), 100);
        for (int i = 0; i < 3; ++i) ledger.append(relocationEntry({h + "/item" + std::to_string(i), drive + "/item", 1, true}));
    }
    /// Everything on disk but the journals (the ledger included).
    test::TreeContents outsideJournals() const {
        auto contents = test::treeContents(dir.path());
        const std::string journals = fs::path(RelocationJournal::directory()).lexically_relative(dir.path()).string();
        std::erase_if(contents, [&](const auto& item) { return item.first.rfind(journals, 0) == 0; });
        return contents;
    }
    /// The id of one of the ledger's entries.
    LedgerUUID entryID() const { return OperationLedgerStore(OperationLedgerStore::defaultFilePath(), 100).loadEntries()[0].id; }
};

using RelocationJournal::Record;
using RelocationJournal::Relocation;
using RelocationJournal::Restore;

Record relocation(std::string source, std::string partial, std::string finalCopy, std::string setAside) {
    return Record(Relocation{source, partial, finalCopy, setAside, true, 5, std::nullopt, std::nullopt});
}

Record restore(std::string link, std::string linkText, std::string target, std::string partial) {
    return Record(Restore{link, linkText, target, partial, std::nullopt, std::nullopt});
}

/// Identities as a journal from another machine notes them.
const FileIdentity foreignItem{0x801, 4711}, foreignCopy{0x811, 815}, foreignReturnedCopy{0x801, 4712};

FileIdentity identityAt(const std::string& path) {
    const auto identity = fileIdentityAt(path);
    EXPECT_TRUE(identity) << path;
    return identity.value_or(FileIdentity{});
}

} // namespace

// Journals that are damaged, copied from another machine or planted by another
// program name the user's own items where the operations' hidden names belong.
// The next start touches none of them, and sets each journal aside as damaged
// and reports it, as it does an unreadable one.
TEST(RelocationInterruption, AJournalNamingItemsNotOfTheOperationsOwnFormsTouchesNothing) {
    struct Case {
        const char* name;
        std::function<Record(const UsersDisk&)> journal;
    };
    const std::vector<Case> cases = {
        {"a user's folder as the partial copy",
         [&](const UsersDisk& d) {
             return relocation(d.work + "/Project", d.report, d.drive + "/Project", d.work + "/.kestrune_orig_" + d.id);
         }},
        {"the user's key as the set-aside original",
         [&](const UsersDisk& d) {
             return relocation(d.h + "/.ssh/moved", d.drive + "/.kestrune_reloc_" + d.id, d.drive + "/moved", d.sshKey);
         }},
        {"the key reached through '..' from the item's folder",
         [&](const UsersDisk& d) {
             return relocation(d.work + "/moved", d.drive + "/.kestrune_reloc_" + d.id, d.drive + "/moved",
                               d.work + "/../.ssh/id_ed25519");
         }},
        {"ids that differ between the hidden names",
         [&](const UsersDisk& d) {
             return relocation(d.work + "/Project", d.hiddenCopy, d.drive + "/Project", d.work + "/.kestrune_orig_0BADF00D");
         }},
        {"a partial copy outside the final copy's folder",
         [&](const UsersDisk& d) {
             return relocation(d.work + "/Project", d.hiddenCopy, d.h + "/Documents/Project", d.work + "/.kestrune_orig_" + d.id);
         }},
        {"a user's backup as the final copy, named otherwise than the item",
         [&](const UsersDisk& d) {
             return relocation(d.report, d.h + "/Backup/.kestrune_reloc_" + d.id, d.oldBackup,
                               d.h + "/Documents/.kestrune_orig_" + d.id);
         }},
        {"relative paths",
         [&](const UsersDisk& d) {
             return relocation("Documents/Report", d.hiddenCopy, d.drive + "/Report", "Documents/.kestrune_orig_" + d.id);
         }},
        {"a user's link as the returned copy",
         [&](const UsersDisk& d) { return restore(d.h + "/links/.kestrune_restore_" + d.id, d.data, d.data, d.link); }},
        {"a restore whose relocated copy is not what the link reads",
         [&](const UsersDisk& d) {
             return restore(d.report, d.drive + "/Report", d.backup, d.h + "/Documents/.kestrune_restore_" + d.id);
         }},
        {"a restore's partial copy in another folder than the link",
         [&](const UsersDisk& d) { return restore(d.report, d.backup, d.backup, d.h + "/.kestrune_restore_" + d.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsersDisk disk;
        const auto before = disk.outsideJournals();
        ASSERT_EQ(before.at("home/.ssh/id_ed25519"), "file:secret key");
        const Record record = c.journal(disk);
        ASSERT_EQ(RelocationJournal::decode(RelocationJournal::encode(record)), record) << "the journal must read";
        const std::string journal = plantJournal(RelocationJournal::encode(record));

        const auto recovery = recoverAtStart();
        EXPECT_TRUE(recovery.finished.empty());
        EXPECT_TRUE(recovery.rolledBack.empty());
        const std::vector<std::pair<std::string, std::string>> reported{
            {journal, "The record of an interrupted relocation or restore cannot be read; it is kept at " + journal +
                          ".damaged."}};
        EXPECT_EQ(recovery.kept, reported);
        EXPECT_FALSE(exists(journal));
        EXPECT_TRUE(exists(journal + ".damaged"));
        EXPECT_EQ(disk.outsideJournals(), before);
    }
}

// Journals of the operations' own forms that name the user's items in the
// roles of what the operations make: the item twice (through a linked folder
// or /proc/self/root), a backup of equal bytes as the copy (a journal from
// another machine whose data folder was synced), the user's own link to a
// share as a finished relocation. The next start removes, moves and records
// nothing: a journal naming one place twice is set aside as damaged, one
// whose identities the items lack names them as kept, and one of an earlier
// version, which notes no identities, is set aside and said to prove nothing.
TEST(RelocationInterruption, AJournalOfTheOperationsFormsTouchesOnlyWhatItProvesItMade) {
    enum class Outcome { damaged, kept, unproven };
    struct Case {
        const char* name;
        std::function<Record(const UsersDisk&)> journal;
        Outcome outcome;
    };
    // The identities a journal of this version notes, and the ledger entry it names.
    const auto relocationNoting = [](Record record, FileIdentity item, FileIdentity copy) {
        auto& r = std::get<Relocation>(record);
        r.item = item;
        r.copy = copy;
        r.entry = relocationEntry({r.source, r.finalCopy, r.bytesMoved, r.isDirectory});
        return record;
    };
    const auto restoreNoting = [](Record record, const UsersDisk& d, std::optional<FileIdentity> targetItem) {
        auto& r = std::get<Restore>(record);
        r.entryID = d.entryID();
        if (targetItem) {
            r.linkItem = foreignItem;
            r.targetItem = targetItem;
            r.copy = foreignReturnedCopy;
        }
        return record;
    };
    const auto backupAsCopy = [](const UsersDisk& d) {
        return relocation(d.report, d.h + "/Backup/.kestrune_reloc_" + d.id, d.backup,
                          d.h + "/Documents/.kestrune_orig_" + d.id);
    };
    const auto shareAsCopy = [](const UsersDisk& d) {
        return relocation(d.music, d.dir.path() + "/nas/.kestrune_reloc_" + d.id, d.share, d.h + "/.kestrune_orig_" + d.id);
    };
    const auto backupAsRelocatedCopy = [](const UsersDisk& d) {
        return restore(d.report, d.backup, d.backup, d.h + "/Documents/.kestrune_restore_" + d.id);
    };
    const std::vector<Case> cases = {
        {"the item's folder through a link as the copy's folder",
         [&](const UsersDisk& d) {
             return relocationNoting(relocation(d.report, d.documentsLink + "/.kestrune_reloc_" + d.id,
                                                d.documentsLink + "/Report", d.h + "/Documents/.kestrune_orig_" + d.id),
                                     foreignItem, identityAt(d.report));
         },
         Outcome::damaged},
        {"the item through /proc/self/root as the copy",
         [&](const UsersDisk& d) {
             return relocationNoting(relocation(d.report, "/proc/self/root" + d.h + "/Documents/.kestrune_reloc_" + d.id,
                                                "/proc/self/root" + d.report, d.h + "/Documents/.kestrune_orig_" + d.id),
                                     foreignItem, identityAt(d.report));
         },
         Outcome::damaged},
        {"a restore whose relocated copy is the item through /proc/self/root",
         [&](const UsersDisk& d) {
             return restoreNoting(restore(d.report, "/proc/self/root" + d.report, "/proc/self/root" + d.report,
                                          d.h + "/Documents/.kestrune_restore_" + d.id),
                                  d, identityAt(d.report));
         },
         Outcome::damaged},
        {"a backup of equal bytes as the copy",
         [&](const UsersDisk& d) { return relocationNoting(backupAsCopy(d), foreignItem, foreignCopy); }, Outcome::kept},
        {"a backup of equal bytes as the copy, by an earlier version", backupAsCopy, Outcome::unproven},
        {"the user's link to a share as a finished relocation",
         [&](const UsersDisk& d) { return relocationNoting(shareAsCopy(d), foreignItem, foreignCopy); }, Outcome::kept},
        {"the user's link to a share as a finished relocation, by an earlier version",
         [&](const UsersDisk& d) {
             auto record = relocationNoting(shareAsCopy(d), foreignItem, foreignCopy);
             std::get<Relocation>(record).item = std::get<Relocation>(record).copy = std::nullopt;
             return record;
         },
         Outcome::unproven},
        {"a backup of equal bytes as the relocated copy of a restore",
         [&](const UsersDisk& d) { return restoreNoting(backupAsRelocatedCopy(d), d, foreignCopy); }, Outcome::kept},
        {"a backup of equal bytes as the relocated copy of a restore, by an earlier version",
         [&](const UsersDisk& d) { return restoreNoting(backupAsRelocatedCopy(d), d, std::nullopt); }, Outcome::unproven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsersDisk disk;
        const auto before = disk.outsideJournals();
        const Record record = c.journal(disk);
        ASSERT_TRUE(RelocationJournal::namesOwnItems(record)) << "the names must be of the operations' forms";
        ASSERT_EQ(RelocationJournal::decode(RelocationJournal::encode(record)), record) << "the journal must read";
        const std::string journal = plantJournal(RelocationJournal::encode(record));

        const auto recovery = recoverAtStart();
        EXPECT_EQ(disk.outsideJournals(), before) << "the disk or the ledger changed";
        EXPECT_TRUE(recovery.finished.empty());
        EXPECT_TRUE(recovery.rolledBack.empty());
        EXPECT_TRUE(recovery.changed.empty());
        if (recovery.kept.empty()) {
            ADD_FAILURE() << "the journal was not reported";
            continue;
        }
        const auto& [path, text] = recovery.kept.front();
        switch (c.outcome) {
        case Outcome::damaged:
            EXPECT_EQ(recovery.kept, (std::vector<std::pair<std::string, std::string>>{
                                         {journal, "The record of an interrupted relocation or restore cannot be read; "
                                                   "it is kept at " + journal + ".damaged."}}));
            break;
        case Outcome::kept:
            EXPECT_NE(text.find("kept"), std::string::npos) << path << ": " << text;
            break;
        case Outcome::unproven:
            EXPECT_EQ(recovery.kept.size(), 1u);
            EXPECT_NE(text.find("recorded by an earlier version, which did not note which items it made; nothing it "
                                "names was changed or recorded."),
                      std::string::npos)
                << text;
            break;
        }
        // Set aside, or taken with nothing of its own left to act on.
        EXPECT_FALSE(exists(journal));
        EXPECT_EQ(exists(journal + ".damaged"), c.outcome != Outcome::kept);
    }
}

// A journal of an earlier version, written by a relocation cut short after
// its swap, notes no identities and names the ledger file it writes to. The
// next start keeps all it names (the link, the set-aside original), writes
// no ledger (neither the program's nor the file it names), says so, and sets
// the journal aside so that later starts do not say it again.
TEST(RelocationInterruption, AJournalOfAnEarlierVersionChangesAndRecordsNothing) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    const std::string work = dir.makeDir("work");
    const std::string drive = dir.makeDir("drive");
    const std::string notes = dir.writeFile("work/notes.txt", "the user's notes");
    OperationLedgerStore ledger(OperationLedgerStore::defaultFilePath(), 100);
    for (int i = 0; i < 3; ++i) ledger.append(relocationEntry({work + "/x" + std::to_string(i), drive + "/x", 1, true}));
    const auto entries = ledger.loadEntries();

    // Cut short after the swap: the link in place, the original set aside.
    const std::string source = work + "/Project", finalCopy = drive + "/Project";
    const std::string setAside = work + "/.kestrune_orig_4885EA33";
    dir.writeFile("drive/Project/a.txt", "alpha");
    dir.writeFile("work/.kestrune_orig_4885EA33/a.txt", "alpha");
    fs::create_symlink(finalCopy, source);
    const RelocatedItemRecord record{source, finalCopy, 5, true};
    RelocationJournal::Relocation journal{source,      drive + "/.kestrune_reloc_4885EA33", finalCopy, setAside, true, 5,
                                          std::nullopt, relocationEntry(record)};
    std::string text = RelocationJournal::encode(journal);
    ASSERT_EQ(text.back(), '}');
    text.pop_back();
    text += R"(,"ledger":{"maxEntries":1,"path":")" + notes + R"("}})";
    const std::string planted = plantJournal(text);

    const auto recovery = recoverAtStart();
    EXPECT_TRUE(recovery.finished.empty());
    EXPECT_TRUE(recovery.changed.empty());
    EXPECT_EQ(recovery.kept, (std::vector<std::pair<std::string, std::string>>{
                                 {source, "An interrupted relocation of " + source + " to " + finalCopy +
                                              " was recorded by an earlier version, which did not note which items it "
                                              "made; nothing it names was changed or recorded."}}));
    EXPECT_TRUE(isLink(source));
    EXPECT_EQ(readFile(setAside + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(finalCopy + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(notes), "the user's notes");
    EXPECT_EQ(ledger.loadEntries(), entries);
    EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), ""), std::vector<std::string>{planted + ".damaged"});
    EXPECT_TRUE(recoverAtStart().isEmpty());
}

// A relocation to a drive's top folder cut short, and a start while the drive
// is away but its mount point stays as an empty folder: the item is back in
// place, and the journal waits, so that a start with the drive back removes
// what the relocation left on it. A restore finished meanwhile names the
// relocated copy it could not reach.
TEST(RelocationInterruption, AnEmptyMountPointIsNotTakenForItsDrive) {
    KilledRuns runs;
    ASSERT_TRUE(runs.tmpfs.ok());
    const std::string mountPoint = runs.dir.makeDir("media/USB");
    const std::string onDrive = runs.dir.makeDir("drive/usb");
    std::optional<test::PrivateMount> plugged;
    plugged.emplace(onDrive, mountPoint, nullptr, nullptr);
    ASSERT_TRUE(plugged->ok());
    enum class Kill { duringCopy, beforeLink, restoreAfterSwap };
    struct Case {
        const char* name;
        Kill kill;
    };
    for (const Case& c : {Case{"killed during the copy", Kill::duringCopy},
                          Case{"killed with the whole copy under the item's name", Kill::beforeLink},
                          Case{"a restore killed right after its swap", Kill::restoreAfterSwap}}) {
        SCOPED_TRACE(c.name);
        const auto run = runs.next(c.kill == Kill::duringCopy ? "copy" : c.kill == Kill::beforeLink ? "link" : "restore");
        const bool restore = c.kill == Kill::restoreAfterSwap;
        if (restore) {
            ASSERT_EQ(relocateAndRecord(run.source, mountPoint, runs.ledgerPath)(), "recorded");
        }
        int steps = 0;
        bool swapped = false;
        const auto traced = test::runTraced(
            restore ? restoreFromLedger(runs.ledgerPath) : relocateAndRecord(run.source, mountPoint, runs.ledgerPath),
            [&](const TracedStep& step) {
                if (c.kill == Kill::duringCopy) return ++steps == 8 ? StepDecision::kill : StepDecision::proceed;
                if (c.kill == Kill::beforeLink) return isSymlinkCall(step.call) ? StepDecision::kill : StepDecision::proceed;
                if (swapped) return StepDecision::kill;
                swapped = isExchange(step);
                return StepDecision::proceed;
            });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(traced.killed);
        ASSERT_NE(namesIn(mountPoint), "");

        plugged.reset();
        ASSERT_EQ(namesIn(mountPoint), "");
        const auto away = recoverAtStart();
        expectBackAtSource(run.files, run.source);
        if (restore) {
            // Recorded once; the copy on the drive is named for the user.
            EXPECT_EQ(away.finished, std::vector<std::string>{run.source});
            ASSERT_EQ(away.kept.size(), 1u);
            EXPECT_EQ(away.kept[0].first, mountPoint + "/Project");
            EXPECT_EQ(restorableEntries(runs.ledgerPath), 0);
        } else {
            EXPECT_TRUE(away.rolledBack.empty());
            EXPECT_TRUE(away.kept.empty()) << away.kept.front().second;
            EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), "").size(), 1u);
        }
        EXPECT_EQ(namesIn(mountPoint), "");

        plugged.emplace(onDrive, mountPoint, nullptr, nullptr);
        ASSERT_TRUE(plugged->ok());
        if (restore) {
            // The user removes the copy the banner named.
            fs::remove_all(mountPoint + "/Project");
            EXPECT_TRUE(recoverAtStart().isEmpty());
        } else {
            const auto back = recoverAtStart();
            EXPECT_EQ(back.rolledBack, std::vector<std::string>{run.source});
            EXPECT_TRUE(back.kept.empty()) << back.kept.front().second;
        }
        EXPECT_EQ(namesIn(mountPoint), "");
        expectBackWithNothingLeft(run.files, run.source, mountPoint, runs.ledgerPath);
    }
}

namespace {

/// An ext4 image that is plugged in as a drive: attached to a loop device and
/// mounted on `mountPoint`, in this test process's own mount namespace. It can
/// be plugged in again through another loop device, as a USB drive comes back
/// under another device number, and a block-for-block copy of it (the same
/// UUID) can be mounted beside it. Needs root, loop devices, mkfs.ext4 and
/// losetup. Everything attached or mounted goes with the object.
class LoopDrive {
public:
    LoopDrive(const test::TempDir& dir, std::string mountPoint)
        : image_(dir.path() + "/drive.img"), mountPoint_(std::move(mountPoint)) {
        if (::getuid() != 0) {
            why_ = "mounting a drive image needs root";
        } else if (!test::mountsIsolatedAtStart) {
            why_ = "this process cannot have a mount namespace of its own";
        } else if (test::runShell("truncate -s 64M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ +
                                  "' >/dev/null 2>&1") != 0) {
            why_ = "mkfs.ext4 cannot make an image here";
        } else if (const auto device = attach(image_); device.empty() || !mount(device, mountPoint_)) {
            why_ = "no loop device can be attached and mounted here (needs losetup and the loop driver)";
        } else {
            device_ = device;
        }
    }
    ~LoopDrive() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        for (const auto& device : attached_) test::runShell("losetup -d '" + device + "' 2>/dev/null");
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    /// Why the drive could not be plugged in; empty when it is.
    const std::string& unavailable() const { return why_; }
    const std::string& device() const { return device_; }

    /// Unplugs the drive and plugs it in again through another loop device
    /// (attached while the first is still busy, so it cannot be the same one).
    bool plugInAgain() {
        const std::string again = attach(image_);
        if (again.empty() || !unmount(mountPoint_) || !mount(again, mountPoint_)) return false;
        device_ = again;
        return true;
    }

    /// Mounts a block-for-block copy of the drive (made while it is plugged in) on `at`.
    bool mountCopyAt(const std::string& at) {
        const std::string copy = image_ + ".copy";
        const int fd = ::open(mountPoint_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!synced || test::runShell("cp --sparse=always '" + image_ + "' '" + copy + "'") != 0) return false;
        const std::string device = attach(copy);
        return !device.empty() && mount(device, at);
    }
    bool unmount(const std::string& at) {
        if (::umount2(at.c_str(), 0) != 0) return false;
        std::erase(mounted_, at);
        return true;
    }

    /// The device number of a loop device's node; 0 when it cannot be read.
    static dev_t number(const std::string& device) {
        struct stat st {};
        return ::stat(device.c_str(), &st) == 0 ? st.st_rdev : 0;
    }

private:
    std::string attach(const std::string& image) {
        std::string device = test::captureShell("losetup -f --show '" + image + "' 2>/dev/null");
        while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
        if (!device.empty()) attached_.push_back(device);
        return device;
    }
    /// Mounts `device` on `at`; the device is then marked to be freed with
    /// its mount, so that it goes even when this process dies.
    bool mount(const std::string& device, const std::string& at) {
        if (::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) return false;
        mounted_.push_back(at);
        if (test::runShell("losetup -d '" + device + "' 2>/dev/null") == 0) std::erase(attached_, device);
        return true;
    }

    std::string image_, mountPoint_, device_, why_;
    std::vector<std::string> attached_, mounted_;
};

/// Rewrites the one journal left as a journal that noted no file system
/// identity writes it: only the device numbers.
void forgetFileSystems() {
    const auto journals = entriesStartingWith(RelocationJournal::directory(), "");
    ASSERT_EQ(journals.size(), 1u);
    auto record = RelocationJournal::decode(readFile(journals[0]).value_or(""));
    ASSERT_TRUE(record);
    std::visit(
        [](auto& r) {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, RelocationJournal::Relocation>) {
                r.destinationFileSystem.reset();
                for (auto* noted : {&r.item, &r.copy})
                    if (*noted) (*noted)->fileSystem.reset();
            } else {
                r.targetFileSystem.reset();
                for (auto* noted : {&r.linkItem, &r.targetItem, &r.copy})
                    if (*noted) (*noted)->fileSystem.reset();
            }
        },
        *record);
    std::ofstream(journals[0], std::ios::binary | std::ios::trunc) << RelocationJournal::encode(*record);
}

} // namespace

// A USB drive plugged in again often comes back under another device number
// (sdb1 as sdc1): here one ext4 image through a second loop device. A
// relocation or restore cut short on it is finished or rolled back by a start
// with the drive back, as under its old number: the drive and its files are
// known by the file system's UUID and their inodes. While a block-for-block
// copy of the drive is mounted too, which one is the drive is not decided,
// and the journal waits; a journal that noted only device numbers (of an
// earlier version, or of a file system without a UUID) waits as before.
TEST(RelocationInterruption, ADrivePluggedInAgainUnderAnotherDeviceNumberIsTheSameDrive) {
    enum class Kill { duringCopy, afterSwap, restoreAfterSwap };
    enum class Start { driveBack, driveAndItsCopy, journalWithoutFileSystems };
    struct Case {
        const char* name;
        Kill kill;
        Start start;
    };
    for (const Case& c : {Case{"killed during the copy", Kill::duringCopy, Start::driveBack},
                          Case{"killed right after the swap", Kill::afterSwap, Start::driveBack},
                          Case{"a restore killed right after its swap", Kill::restoreAfterSwap, Start::driveBack},
                          Case{"killed right after the swap, a copy of the drive mounted too", Kill::afterSwap,
                               Start::driveAndItsCopy},
                          Case{"killed right after the swap, the journal noting device numbers only", Kill::afterSwap,
                               Start::journalWithoutFileSystems}}) {
        SCOPED_TRACE(c.name);
        test::IsolatedHome home;
        const auto& dir = home.root();
        const std::string ledgerPath = OperationLedgerStore::defaultFilePath();
        LoopDrive drive(dir, dir.makeDir("media/USB"));
        if (!drive.unavailable().empty()) GTEST_SKIP() << drive.unavailable();
        const std::string work = dir.makeDir("work");
        const std::string source = work + "/Project";
        const auto files = makeTree(dir, "work/Project");
        const std::string destination = dir.path() + "/media/USB/Moved";
        ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
        const bool restore = c.kill == Kill::restoreAfterSwap;
        if (restore) {
            ASSERT_EQ(relocateAndRecord(source, destination, ledgerPath)(), "recorded");
        }

        int steps = 0;
        bool swapped = false;
        const auto traced = test::runTraced(
            restore ? restoreFromLedger(ledgerPath) : relocateAndRecord(source, destination, ledgerPath),
            [&](const TracedStep& step) {
                if (c.kill == Kill::duringCopy) return ++steps == 8 ? StepDecision::kill : StepDecision::proceed;
                if (swapped) return StepDecision::kill;
                swapped = isExchange(step);
                return StepDecision::proceed;
            });
        if (!traced.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(traced.killed);
        ASSERT_EQ(entriesStartingWith(destination, ".kestrune_reloc_").size(), c.kill == Kill::duringCopy ? 1u : 0u);
        ASSERT_EQ(isLink(source), c.kill == Kill::afterSwap);
        if (c.start == Start::journalWithoutFileSystems) forgetFileSystems();

        const std::string before = drive.device();
        const auto numberBefore = RelocationJournal::deviceOf(destination);
        ASSERT_TRUE(drive.plugInAgain());
        ASSERT_NE(LoopDrive::number(drive.device()), LoopDrive::number(before)) << before << ", " << drive.device();
        ASSERT_NE(RelocationJournal::deviceOf(destination), numberBefore);
        const std::string copyMount = dir.makeDir("media/USB copy");
        if (c.start == Start::driveAndItsCopy) {
            ASSERT_TRUE(drive.mountCopyAt(copyMount));
        }

        const auto recovery = recoverAtStart();
        if (c.start != Start::driveBack) {
            // Today's rule: the drive is not taken for there; the link and the
            // set-aside original stay as the kill left them, and so does the journal.
            EXPECT_TRUE(recovery.finished.empty());
            ASSERT_EQ(recovery.kept.size(), 1u);
            EXPECT_NE(recovery.kept[0].second.find("cannot be reached"), std::string::npos) << recovery.kept[0].second;
            EXPECT_TRUE(isLink(source));
            EXPECT_EQ(entriesStartingWith(work, ".kestrune_orig_").size(), 1u);
            EXPECT_EQ(entriesStartingWith(RelocationJournal::directory(), "").size(), 1u);
            EXPECT_EQ(restorableEntries(ledgerPath), 0);
            if (c.start == Start::journalWithoutFileSystems) continue;
            // With the copy gone, the drive is the drive again.
            ASSERT_TRUE(drive.unmount(copyMount));
            const auto later = recoverAtStart();
            EXPECT_EQ(later.finished, std::vector<std::string>{source});
            EXPECT_TRUE(later.kept.empty()) << later.kept.front().second;
        } else if (c.kill == Kill::duringCopy) {
            EXPECT_EQ(recovery.rolledBack, std::vector<std::string>{source});
            EXPECT_TRUE(recovery.kept.empty()) << recovery.kept.front().second;
        } else {
            EXPECT_EQ(recovery.finished, std::vector<std::string>{source});
            EXPECT_TRUE(recovery.kept.empty()) << recovery.kept.front().second;
        }
        // Nothing hidden is left on either side, and the item is whole at its
        // path: relocated and restorable from the ledger, or back in place.
        expectEveryByteAtTheSource(files, source);
        EXPECT_EQ(leftovers(work) + leftovers(destination), "");
        EXPECT_EQ(restorableEntries(ledgerPath), c.kill == Kill::afterSwap ? 1 : 0);
        if (c.kill == Kill::afterSwap) {
            ASSERT_TRUE(undoFromLedger(ledgerPath));
        }
        expectBackWithNothingLeft(files, source, destination, ledgerPath);
    }
}

TEST(RelocationSwap, TheSourcePathNeverStopsExistingAndARollbackKeepsTheUsersChanges) {
    test::TempDir dir;
    const auto work = dir.makeDir("work");
    const auto source = dir.makeDir("work/Project");
    dir.writeFile("work/Project/a.txt", "alpha");
    dir.writeFile("work/Project/sub/b.txt", "beta");
    const auto destination = dir.makeDir("drive");

    bool sourceMissing = false, changed = false, madeNewItem = false;
    const auto run = test::runTraced(
        [&] {
            ops::relocateWithSymlink(source, destination, false);
            return std::string("relocated");
        },
        [&](const TracedStep& step) {
            sourceMissing = sourceMissing || !exists(source);
            if (changed || !isSymlinkCall(step.call)) return StepDecision::proceed;
            // While the link goes in place, the user writes to the original
            // and, should the source path be free at that moment, makes a new
            // item there.
            changed = true;
            std::string original = source;
            for (const auto& aside : entriesStartingWith(work, ".kestrune_orig_")) {
                if (isFolder(aside)) original = aside;
            }
            std::ofstream(original + "/a.txt", std::ios::app) << " changed";
            if (!exists(source)) {
                dir.writeFile("work/Project/new.txt", "precious");
                madeNewItem = true;
            }
            return StepDecision::proceed;
        });
    if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(changed);
    EXPECT_FALSE(sourceMissing) << "the source path stopped existing during the swap";
    EXPECT_EQ(run.output, "Relocated copy no longer matches the original (rolled back safely).");
    EXPECT_FALSE(isLink(source));
    EXPECT_EQ(readFile(source + "/a.txt"), "alpha changed");
    EXPECT_EQ(readFile(source + "/sub/b.txt"), "beta");
    if (madeNewItem) {
        EXPECT_EQ(readFile(source + "/new.txt"), "precious");
    }
    EXPECT_EQ(namesIn(work), "Project ");
    EXPECT_EQ(namesIn(destination), "");
}

TEST(RelocationSwap, WithoutExchangeARollbackRemovesOnlyItsOwnLink) {
    if (!test::canRefuseSystemCalls()) GTEST_SKIP() << "refusing a system call is built for x86-64 only";
    test::IsolatedHome home;
    const auto& dir = home.root();
    const auto work = dir.makeDir("work");
    const auto source = dir.makeDir("work/Project");
    dir.writeFile("work/Project/a.txt", "alpha");
    const auto destination = dir.makeDir("drive");

    // The file system cannot exchange entries, so the original is moved aside
    // first; in that moment a new item appears at the source path.
    bool madeNewItem = false;
    const auto run = test::runTraced(
        [&] {
            ops::relocateWithSymlink(source, destination, false);
            return std::string("relocated");
        },
        [&](const TracedStep& step) {
            if (isExchange(step)) return StepDecision::refuse;
            if (isSymlinkCall(step.call) && !exists(source) && !madeNewItem) {
                dir.writeFile("work/Project/new.txt", "precious");
                madeNewItem = true;
            }
            return StepDecision::proceed;
        });
    if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(madeNewItem);
    const auto asides = entriesStartingWith(work, ".kestrune_orig_");
    ASSERT_EQ(asides.size(), 1u) << namesIn(work);
    EXPECT_EQ(run.output, "Symlink creation failed (the original is kept at '" + asides[0] + "', its copy at '" +
                              destination + "/Project'): File exists");
    EXPECT_EQ(readFile(source + "/new.txt"), "precious");
    EXPECT_EQ(readFile(asides[0] + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(destination + "/Project/a.txt"), "alpha");

    // The journal stays for the next start, which keeps all three and names
    // the two that are not where the user looks.
    const auto recovery = recoverAtStart();
    ASSERT_EQ(recovery.kept.size(), 2u);
    EXPECT_EQ(recovery.kept[0].first, asides[0]);
    EXPECT_EQ(recovery.kept[1].first, destination + "/Project");
    EXPECT_EQ(readFile(source + "/new.txt"), "precious");
    EXPECT_EQ(readFile(asides[0] + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(destination + "/Project/a.txt"), "alpha");
}

TEST(RestoreSwap, AnItemThatTookTheLinksPlaceIsNeverRemoved) {
    test::TempDir dir;
    const auto work = dir.makeDir("work");
    const auto source = dir.makeDir("work/Project");
    dir.writeFile("work/Project/a.txt", "alpha");
    const auto record = ops::relocateWithSymlink(source, dir.makeDir("drive"), false).record;

    // In the moment the link is swapped out, the user has put a file there.
    bool replaced = false;
    const auto run = test::runTraced(
        [&] {
            ops::restoreRelocatedSymlink(record, false);
            return std::string("restored");
        },
        [&](const TracedStep& step) {
            if (!replaced && (isExchange(step) || isUnlink(step.call))) {
                replaced = true;
                ::unlink(source.c_str());
                dir.writeFile("work/Project", "precious");
            }
            return StepDecision::proceed;
        });
    if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(replaced);
    EXPECT_EQ(run.output, "Cannot restore: " + source + " is no longer a symbolic link. Restore aborted safely.");
    EXPECT_EQ(readFile(source), "precious");
    EXPECT_EQ(readFile(record.targetPath + "/a.txt"), "alpha");
    EXPECT_EQ(namesIn(work), "Project ");
}
