// Relocation and restore interrupted at their steps: killed, refused a system
// call, or met by the user changing things in the middle of the swap. The work
// runs in a traced child (TracedChild.h) that stops before every change of a
// name in the file system.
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

#include "PrivateMount.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "TestSupport.h"
#include "TracedChild.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
namespace fs = std::filesystem;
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

/// Paths of the entries in `folder` whose names start with `prefix`.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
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

/// Relocates, then records the relocation in the ledger as the application does.
std::function<std::string()> relocateAndRecord(const std::string& source, const std::string& destination,
                                               const std::string& ledgerPath) {
    return [=] {
        const auto result = ops::relocateWithSymlink(source, destination, false);
        OperationLedgerStore ledger(ledgerPath, 100);
        ledger.append(OperationLedgerEntry(LedgerUUID::random(),
                                           std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                                           SafeOperationKind::symlinkRelocate, "Relocated", 1, result.record.bytesMoved,
                                           {source}, std::nullopt, result.record, std::nullopt, std::nullopt));
        return std::string("recorded");
    };
}

/// Restores every relocation the ledger holds; true when there was one.
bool undoFromLedger(const std::string& ledgerPath) {
    OperationLedgerStore ledger(ledgerPath, 100);
    bool any = false;
    for (const auto& entry : ledger.loadEntries()) {
        if (!entry.canRestoreRelocation()) continue;
        EXPECT_TRUE(ops::restoreRelocatedSymlink(*entry.relocation, false).isComplete());
        any = true;
    }
    return any;
}

} // namespace

TEST(RelocationInterruption, KilledAtEveryStepNoByteIsLostAndTheLedgerUndoesWhatItRecorded) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    const auto drive = dir.makeDir("drive");
    test::PrivateMount tmpfs("tmpfs", drive, "tmpfs", "size=64m");
    ASSERT_TRUE(tmpfs.ok());
    const std::string ledgerPath = OperationLedgerStore::defaultFilePath();
    const std::string ledgerFolder = fs::path(ledgerPath).parent_path().string();

    // Every file's bytes are at the source path: before the swap in the
    // original, after it through the link in the verified copy. (A set-aside
    // original or a copy elsewhere would keep the bytes, but the item would be
    // gone from where the user and the programs look for it.)
    auto expectEveryByteAtTheSource = [](const std::map<std::string, std::string>& files, const std::string& source) {
        const std::string folder = fs::path(source).parent_path().string();
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(readFile(source + "/" + name), bytes) << name << "; " << folder << " holds " << namesIn(folder);
    };
    auto expectBackAtSource = [](const std::map<std::string, std::string>& files, const std::string& source) {
        EXPECT_FALSE(isLink(source));
        for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(source + "/" + name), bytes) << name;
    };

    // An uninterrupted run counts the steps, and its ledger entry is undone.
    const auto counted = makeTree(dir, "work/count/Project");
    const auto complete = test::runTraced(relocateAndRecord(dir / "work/count/Project", dir.makeDir("drive/count"), ledgerPath),
                                          [](const TracedStep&) { return StepDecision::proceed; });
    if (!complete.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_EQ(complete.output, "recorded");
    ASSERT_TRUE(isLink(dir / "work/count/Project"));
    ASSERT_TRUE(undoFromLedger(ledgerPath));
    expectBackAtSource(counted, dir / "work/count/Project");
    const int steps = complete.steps;
    ASSERT_GE(steps, 20);

    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(steps));
        fs::remove_all(ledgerFolder);
        const std::string run = "run" + std::to_string(k);
        const std::string source = dir / ("work/" + run + "/Project");
        const auto files = makeTree(dir, "work/" + run + "/Project");
        const std::string destination = dir.makeDir("drive/" + run);

        const auto traced = test::runTraced(relocateAndRecord(source, destination, ledgerPath),
                                            [k](const TracedStep& step) {
                                                return step.number == k ? StepDecision::kill : StepDecision::proceed;
                                            });
        ASSERT_TRUE(traced.killed);
        expectEveryByteAtTheSource(files, source);
        if (undoFromLedger(ledgerPath)) expectBackAtSource(files, source);
        fs::remove_all(destination);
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
    test::TempDir dir;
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
