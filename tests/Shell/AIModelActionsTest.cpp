// Local AI models and the Ollama store in the workspace model, on real files
// in a temporary home with a tmpfs drive of its own: removal to the Trash and
// through a stand-in `ollama`, the offload behind links and the restore, the
// busy flag, failures part way, and links this program did not make.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "Advisors/AIModelInspector.h"
#include "Platform/ByteFormat.h"
#include "PrivateMount.h"
#include "RelocationTestSupport.h"
#include "SafeOps/OperationLedgerStore.h"
#include "TracedChild.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh home, a small drive mounted inside it and a workspace model wired to
// both. Tests put files in place first, then act through the model and compare its banner, ledger
// and tree with what is on disk. Members are destroyed in reverse order, so the model goes before
// the mount, and the mount before the environment whose folder holds the mount point.
struct AIModelFixture : ::testing::Test {
    void SetUp() override {
        drive = env.home.root().path() + "/D";
        fs::create_directories(drive);
        // Mounted before the model starts its threads, so they share the mount.
        mount = std::make_unique<duvi::test::PrivateMount>("tmpfs", drive, "tmpfs", "size=20m");
        // A skip in SetUp returns at once and the test body does not run, so no test meets the
        // null model left behind here.
        if (!mount->ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
        hub = env.home.cacheHome() + "/huggingface/hub";
        store = env.home.home() + "/.ollama/models";
        ollama = env.home.home() + "/bin/ollama";
        fs::create_directories(hub);
        WorkspaceServices services = env.services();
        // Only the path is handed over; no file exists there until a test calls writeOllama, which
        // may also replace the script between two removals.
        services.ollamaExecutable = ollama;
        // Another suite's stand-in Ollama must not block these; one test asks the system.
        services.runningProcessNames = [this] { return processes; };
        model = env.makeModel(std::move(services));
    }
    std::string writeModel(const std::string& name, std::size_t bytes) const {
        return writeHuggingFaceModel(hub, name, bytes);
    }
    /// Runs the leak detection and returns the models it lists, largest first.
    AIModelList listModels(std::size_t expected) {
        // The old list is cleared first. Otherwise a list that already has the expected size would
        // end the wait before the new detection has reported anything.
        model->setAiModels({});
        model->runLeakDetectors();
        EXPECT_TRUE(waitUntil([&] { return model->aiModels().size() == expected; }));
        return model->aiModels();
    }
    void scanCache() {
        // The arena from before is remembered because a finished earlier scan also satisfies "not
        // scanning"; only a different arena proves that this scan delivered its tree.
        const auto previous = model->arena();
        model->startScan(env.home.cacheHome());
        ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    }
    /// Runs `action` and waits for its banner and for the model's cleanups to end.
    std::string bannerAfter(const std::function<void()>& action) {
        // A banner left from an earlier step would satisfy the wait immediately. Clearing it
        // before the action also keeps a banner that the action sets before it returns. If none
        // arrives, the expectation fails and the caller gets an empty text.
        model->setAlertBannerMessage(std::nullopt);
        action();
        EXPECT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
        return model->alertBannerMessage().value_or("");
    }
    void writeOllama(const std::string& body) const {
        fs::create_directories(fs::path(ollama).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, and opening it
        // truncates any earlier script. The file becomes executable only through the permissions
        // set next.
        std::ofstream(ollama) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(ollama, fs::perms::owner_all);
    }

    ModelEnvironment env;
    std::unique_ptr<duvi::test::PrivateMount> mount;
    std::unique_ptr<WorkspaceViewModel> model;
    std::string drive, hub, store, ollama;
    // An empty list means that nothing is running. No value at all makes the model ask the system,
    // which the test with the running Ollama relies on.
    std::optional<std::vector<std::string>> processes = std::vector<std::string>{};
};

// The size goes through ByteFormat, so the expected text follows the program's own formatting. "D"
// is the last component of the drive's path.
std::string offloadedOneModelText(std::int64_t bytes) {
    return "Offloaded 1 AI model (" + ByteFormat::string(bytes) + ") to D with a verified symlink.";
}

} // namespace

TEST_F(AIModelFixture, TrashRemovalIsRecordedAndRefusedInASacredFolder) {
    const std::string folder = writeModel("tiny", 300'000);
    const auto before = fileHashes(hub);
    const AIModelEntry tiny = listModels(1).front();
    ASSERT_EQ(tiny.modelName, "acme/tiny");

    // The hub is the parent of the model's folder, so this shows that protection reaches down to
    // what lies inside. The refusal is expected as soon as removeAIModel returns, hence no wait,
    // and the protection must be lifted before the second attempt can succeed.
    ASSERT_TRUE(env.protectedPaths->add(hub));
    model->removeAIModel(tiny);
    EXPECT_EQ(model->alertBannerMessage(), "Blocked: acme/tiny is protected.");
    ASSERT_TRUE(env.protectedPaths->remove(hub));
    EXPECT_TRUE(fs::exists(folder));

    EXPECT_EQ(bannerAfter([&] { model->removeAIModel(tiny); }),
              "Moved acme/tiny (" + ByteFormat::string(tiny.sizeBytes) + ") to Trash.");
    EXPECT_FALSE(fs::exists(folder));
    // The hashes were taken before the removal, so this looks for the model's contents under the
    // Trash rather than only noting that the folder has gone.
    EXPECT_TRUE(filesLost(before, {env.home.dataHome() + "/Trash"}).empty());
    EXPECT_TRUE(model->aiModels().empty());
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::moveToTrash);
    EXPECT_EQ(entry.summary, "Trashed Hugging Face model acme/tiny");
    EXPECT_EQ(entry.bytesReclaimed, tiny.sizeBytes);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{folder});
}

TEST_F(AIModelFixture, AnOffloadLeavesALinkLeafAndTheRestoreBringsTheModelBack) {
    const std::string folder = writeModel("tiny", 400'000);
    const auto before = fileHashes(hub);
    // The scan comes first so that the tree has a node for the model's folder. The offload and the
    // restore must then update that same tree in place, with no new scan.
    scanCache();
    const AIModelEntry tiny = listModels(1).front();
    model->setSelectedAIModelIDs({tiny.id()});
    const auto tree = model->arena();
    const NodeID node = *tree->nodeIDForPath(folder);
    const std::int64_t revision = model->arenaRevision();
    // The node and the summary are copied, not referenced, because the tree itself changes below.
    // The copies are what the restored tree is measured against at the end.
    const FileNode scanned = tree->node(node);
    const ScanSummary scannedSummary = tree->summary();

    model->setAlertBannerMessage(std::nullopt);
    // Called without bannerAfter, since the test has to act while the move is still under way. The
    // busy flag must be up before this call returns, so that the four requests that follow are
    // turned away. The cleared banner then shows that they were refused without a message.
    model->offloadAIModels({tiny}, drive);
    ASSERT_TRUE(model->isMutatingAIModels());
    // Every other move of the stores waits for this one: each is ignored, silently.
    model->offloadAIModels({tiny}, drive);
    model->restoreOffloadedAIModels({tiny});
    model->offloadOllamaStore(drive);
    model->restoreOllamaStore();
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));

    const std::string target = drive + "/KestruneAIModels/HuggingFace/models--acme--tiny";
    EXPECT_EQ(linkText(folder), target);
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    ASSERT_TRUE(entry.relocation);
    EXPECT_EQ(model->alertBannerMessage(), offloadedOneModelText(entry.relocation->bytesMoved));
    EXPECT_EQ(entry.kind, SafeOperationKind::symlinkRelocate);
    EXPECT_EQ(entry.summary, "Offloaded AI model models--acme--tiny \u2192 " + target);
    EXPECT_EQ(entry.bytesReclaimed, entry.relocation->bytesMoved);
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{folder, target}));
    // The node keeps its ID and turns from a folder into a link leaf. The revision rises by
    // exactly one, so the whole offload counts as a single change of the tree.
    EXPECT_TRUE(tree->node(node).flags.contains(NodeFlags::isSymlink));
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    EXPECT_TRUE(model->selectedAIModelIDs().empty());
    EXPECT_FALSE(model->isMutatingAIModels());

    // The models are listed again because `tiny` still describes the state before the move. The
    // restore is given an entry that knows it is offloaded.
    const AIModelEntry offloaded = listModels(1).front();
    ASSERT_TRUE(offloaded.offloadState.isOffloaded());
    EXPECT_EQ(bannerAfter([&] { model->restoreOffloadedAIModels({offloaded}); }),
              "Restored 1 AI model back to internal SSD.");
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_EQ(fileHashes(hub), before);
    EXPECT_FALSE(fs::exists(target));
    // The restore adds no second entry; it marks the offload's own entry as undone.
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_TRUE(model->ledgerEntries().front().undoneAt);
    EXPECT_FALSE(model->isMutatingAIModels());
    // The tree holds the model's folder again, not the link leaf.
    ASSERT_EQ(model->arena(), tree);
    EXPECT_TRUE(tree->node(node).isDirectory());
    EXPECT_EQ(tree->node(node).logicalSize, scanned.logicalSize);
    EXPECT_EQ(tree->node(node).descendantFileCount, scanned.descendantFileCount);
    EXPECT_EQ(tree->summary().totalLogicalBytes, scannedSummary.totalLogicalBytes);
    EXPECT_EQ(tree->summary().totalFiles, scannedSummary.totalFiles);
}

TEST_F(AIModelFixture, AFailedOffloadRecordsTheModelsThatMovedAndAMountRefusesTheRequest) {
    // Each move asks for 16 MiB to spare besides its own size on the 20 MiB
    // drive: the first model fits, the second does not.
    const std::string small = writeModel("small", 1'000'000);
    const std::string large = writeModel("large", 7'000'000);
    const std::string spare = env.home.root().path() + "/spare";
    fs::create_directories(spare);
    std::ofstream(spare + "/held") << "h";
    const auto before = fileHashes(hub);
    AIModelList models = listModels(2);
    // listModels puts the largest first. Reversed, the small model moves before the large one
    // fails, which is what makes this a failure part way and not at the start.
    std::reverse(models.begin(), models.end());
    ASSERT_EQ(models.front().modelName, "acme/small");

    {
        // A mount inside the second model: nothing moves, nothing is recorded.
        duvi::test::PrivateMount inside(spare, large + "/snapshots", nullptr, nullptr);
        ASSERT_TRUE(inside.ok());
        const std::string banner = bannerAfter([&] { model->offloadAIModels(models, drive); });
        EXPECT_NE(banner.find(large + "/snapshots"), std::string::npos) << banner;
        // The small model stands first in the request and has no mount in it. That it has not
        // moved either shows that the whole request is checked before the first move.
        EXPECT_FALSE(fs::is_symlink(small));
        EXPECT_TRUE(model->ledgerEntries().empty());
    }

    model->setSelectedAIModelIDs({models[0].id(), models[1].id()});
    const std::string banner = bannerAfter([&] { model->offloadAIModels(models, drive); });
    // A position of 0 from rfind with a start of 0 means that the banner begins with this text;
    // whatever follows it is left open.
    EXPECT_EQ(banner.rfind("Insufficient free space", 0), 0u) << banner;
    EXPECT_TRUE(fs::is_symlink(small));
    EXPECT_FALSE(fs::is_symlink(large));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths.front(), small);
    // The model that moved left the selection; the one that stayed did not.
    EXPECT_EQ(model->selectedAIModelIDs(), TextSet{models[1].id()});
    EXPECT_FALSE(model->isMutatingAIModels());

    // Both models are handed over, but only the small one is behind a link. The other is passed
    // over without an error and is not counted in the banner.
    EXPECT_EQ(bannerAfter([&] { model->restoreOffloadedAIModels(listModels(2)); }),
              "Restored 1 AI model back to internal SSD.");
    EXPECT_EQ(fileHashes(hub), before);
}

TEST_F(AIModelFixture, AModelWithAnImmutableFileIsRecordedAndRestoredWithTheOthers) {
    const std::string first = writeModel("first", 200'000);
    const std::string second = writeModel("second", 300'000);
    const std::string pinned = second + "/snapshots/abc/model.safetensors";
    // An immutable file cannot be changed, renamed or deleted, even by root, until the flag is
    // cleared. Setting it needs a privilege and a file system that supports it, hence the skip.
    if (duvi::test::runShell("chattr +i '" + pinned + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available in " << hub;
    }
    // A shared_ptr made with a deleter runs it even for a null pointer, so this clears the flag
    // however the test ends. It covers the original place and the hidden folder beside it that an
    // offload may have left. Without it the temporary home could not be deleted.
    const std::shared_ptr<void> unlock(nullptr, [&](void*) {
        duvi::test::runShell("chattr -i '" + pinned + "' \"$(dirname '" + second + "')\"/.kestrune_orig_*/snapshots/abc/*"
                             " 2>/dev/null");
    });
    const auto before = fileHashes(hub);
    // The second model is the larger one, so it heads the list and the immutable file is met in
    // the first move. The test does not fix which models end up moved, only that links and ledger
    // entries agree.
    const std::string banner = bannerAfter([&] { model->offloadAIModels(listModels(2), drive); });
    // Every model whose link exists has its entry; none that stayed is recorded.
    std::size_t linked = 0;
    for (const std::string& folder : {first, second}) {
        if (!fs::is_symlink(folder)) continue;
        ++linked;
        EXPECT_TRUE(std::any_of(model->ledgerEntries().begin(), model->ledgerEntries().end(),
                                [&](const OperationLedgerEntry& entry) {
                                    return entry.relocation && entry.relocation->symlinkPath == folder;
                                }))
            << folder;
    }
    EXPECT_EQ(model->ledgerEntries().size(), linked) << banner;
    ASSERT_GT(linked, 0u) << banner;

    bannerAfter([&] { model->restoreOffloadedAIModels(listModels(2)); });
    EXPECT_FALSE(fs::is_symlink(first));
    EXPECT_FALSE(fs::is_symlink(second));
    // Compares file by file instead of the whole hub, so each original file must be back unchanged
    // while additional files would not fail the test.
    for (const auto& [path, hash] : before) EXPECT_EQ(fileHash(path), hash) << path;
    for (const OperationLedgerEntry& entry : model->ledgerEntries()) EXPECT_TRUE(entry.undoneAt) << entry.summary;
}

TEST_F(AIModelFixture, LinksThisProgramDidNotMakeAreLeftAsTheyAre) {
    // Both targets are filled on the drive by hand and no offload takes part, so the ledger holds
    // nothing that could vouch for the links made below.
    fs::create_directories(drive + "/m/snapshots");
    std::ofstream(drive + "/m/snapshots/w.safetensors") << std::string(50'000, 'm');
    fs::create_directories(drive + "/mine/blobs");
    std::ofstream(drive + "/mine/blobs/sha256-1") << std::string(60'000, 'o');
    const auto before = fileHashes(drive);

    // Without a link at the store, and before any leak detection.
    EXPECT_EQ(bannerAfter([&] { model->restoreOllamaStore(); }),
              "Ollama model store is not currently offloaded via symlink.");
    EXPECT_FALSE(model->isMutatingAIModels());

    const std::string link = hub + "/models--acme--mine";
    fs::create_directory_symlink(drive + "/m", link);
    // Only the parent is created, because the link itself has to take the store's name and that
    // name must still be free.
    fs::create_directories(fs::path(store).parent_path());
    fs::create_directory_symlink(drive + "/mine", store);
    const AIModelList models = listModels(1);
    // The detection reports a link made by hand as offloaded too. That state alone must therefore
    // not be enough for a restore, which the refusals below confirm.
    ASSERT_TRUE(models.front().offloadState.isOffloaded());
    ASSERT_TRUE(model->ollamaStoreStatus());

    EXPECT_EQ(bannerAfter([&] { model->restoreOffloadedAIModels(models); }),
              "acme/mine was not moved by Kestrune Dova; its link was left unchanged.");
    EXPECT_EQ(bannerAfter([&] { model->restoreOllamaStore(); }),
              "The Ollama model store at " + store + " was not moved by Kestrune Dova; its link was left unchanged.");
    EXPECT_FALSE(model->isMutatingAIModels());
    EXPECT_EQ(linkText(link), drive + "/m");
    EXPECT_EQ(linkText(store), drive + "/mine");
    // Link texts and drive contents are both compared, since a wrong restore could replace the
    // link, move the files away, or do both.
    EXPECT_EQ(fileHashes(drive), before);
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(AIModelFixture, OllamaModelsAreRemovedThroughTheirOwnCommandWithinFifteenSeconds) {
    // The entry is built by hand instead of being detected. Its 4,000,000,000 bytes have nothing
    // to do with the small files written later, which shows where the ledger takes its figure
    // from.
    AIModelEntry llama;
    llama.runtime = AIModelRuntime::ollama;
    llama.modelName = "llama3";
    llama.sizeBytes = 4'000'000'000;
    llama.modelPath = store + "/manifests/registry.ollama.ai/library/llama3/8b";
    llama.ollamaRemoveSpecifier = "llama3:8b";
    llama.supportsDirectTrash = false;

    // A command that never ends is stopped after fifteen seconds, and the model stays.
    writeOllama("exec sleep 60");
    model->setAiModels({llama});
    model->setAlertBannerMessage(std::nullopt);
    model->removeAIModel(llama);
    // 600 rounds of 50 ms allow at least 30 seconds, twice the limit under test. The events have
    // to be processed in each round so that the result can reach the model on this thread.
    for (int i = 0; i < 600 && !model->alertBannerMessage(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(model->alertBannerMessage(), "ollama rm llama3:8b timed out after 15s.");
    // A timeout counts as a failed removal: the model stays listed and nothing is recorded.
    EXPECT_EQ(model->aiModels().size(), 1u);
    EXPECT_TRUE(model->ledgerEntries().empty());

    // The command deletes the tag and the blob no other tag uses; the tree follows.
    const std::string manifests = store + "/manifests/registry.ollama.ai/library/llama3";
    fs::create_directories(store + "/blobs");
    fs::create_directories(manifests);
    std::ofstream(store + "/blobs/sha256-a") << std::string(700'000, 'a');
    std::ofstream(store + "/blobs/sha256-shared") << std::string(300'000, 's');
    std::ofstream(manifests + "/8b") << "{}";
    std::ofstream(manifests + "/70b") << "{}";
    model->startScan(env.home.home() + "/.ollama");
    // No scan has run in this test so far, so the arena is null until this one delivers; there is
    // no earlier arena to compare with.
    ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    const auto tree = model->arena();
    const std::int64_t scannedBytes = tree->summary().totalLogicalBytes;
    // The script ignores its arguments and deletes one manifest and one blob. The blob is not
    // named in the model's entry, so the tree can only lose it if the model looks at what has
    // really gone from the disk.
    writeOllama("rm '" + manifests + "/8b' '" + store + "/blobs/sha256-a'");
    EXPECT_EQ(bannerAfter([&] { model->removeAIModel(llama); }), "Removed Ollama model llama3:8b");
    ASSERT_EQ(model->arena(), tree);
    EXPECT_EQ(tree->nodeIDForPath(manifests + "/8b"), std::nullopt);
    EXPECT_EQ(tree->nodeIDForPath(store + "/blobs/sha256-a"), std::nullopt);
    EXPECT_TRUE(tree->nodeIDForPath(store + "/blobs/sha256-shared"));
    // The blob had 700,000 bytes and the manifest "{}" had 2, so the tree must lose exactly
    // 700,002.
    EXPECT_EQ(tree->summary().totalLogicalBytes, scannedBytes - 700'000 - 2);
    EXPECT_TRUE(model->aiModels().empty());
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::hygieneSweep);
    EXPECT_EQ(entry.summary, "Removed Ollama model llama3:8b via 'ollama rm'");
    // The ledger takes the size from the entry, not from the 700,002 bytes that left the tree.
    EXPECT_EQ(entry.bytesReclaimed, llama.sizeBytes);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{llama.modelPath});
}

TEST_F(AIModelFixture, TheOllamaStoreMovesToTheDriveAndBackButNotWhileOllamaRuns) {
    fs::create_directories(store + "/blobs");
    fs::create_directories(store + "/manifests/registry.ollama.ai/library/llama3");
    std::ofstream(store + "/blobs/sha256-a") << std::string(700'000, 'a');
    std::ofstream(store + "/manifests/registry.ollama.ai/library/llama3/8b") << "{}";
    const auto before = fileHashes(store);

    {
        processes = std::nullopt;
        FakeOllama running(env.home.root().path() + "/running");
        ASSERT_NE(running.pid(), 0);
        const std::string banner = bannerAfter([&] { model->offloadOllamaStore(drive); });
        EXPECT_EQ(banner.rfind("Blocked while Ollama is active (", 0), 0u) << banner;
        EXPECT_FALSE(fs::is_symlink(store));
        EXPECT_TRUE(model->ledgerEntries().empty());
        EXPECT_FALSE(model->isMutatingAIModels());
        processes = std::vector<std::string>{};
    }

    const std::string target = drive + "/KestruneAIModels/Ollama/models";
    const std::string offloaded = bannerAfter([&] { model->offloadOllamaStore(drive); });
    ASSERT_EQ(model->ledgerEntries().size(), 1u) << offloaded;
    const OperationLedgerEntry entry = model->ledgerEntries().front();
    ASSERT_TRUE(entry.relocation);
    // The expected size comes from the ledger's relocation record, so the banner and the ledger
    // must agree on the bytes moved.
    EXPECT_EQ(offloaded, "Offloaded Ollama model store (" + ByteFormat::string(entry.relocation->bytesMoved) +
                             ") to D with a verified symlink.");
    EXPECT_EQ(entry.summary, "Offloaded Ollama model store \u2192 " + target);
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{store, target}));
    EXPECT_EQ(linkText(store), target);

    EXPECT_EQ(bannerAfter([&] { model->restoreOllamaStore(); }), "Restored Ollama model store back to " + store + ".");
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(fileHashes(store), before);
    EXPECT_FALSE(fs::exists(target));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_TRUE(model->ledgerEntries().front().undoneAt);
    EXPECT_FALSE(model->isMutatingAIModels());
}

// An offload of the store cut short (the process killed right after the swap,
// or while it copied), then a new start: the start finishes or rolls it back,
// nothing hidden of it stays, and a finished one is restored byte for byte.
TEST_F(AIModelFixture, AStoreOffloadCutShortIsSortedOutByTheNextStartAndRestoresByteForByte) {
    struct Case {
        const char* name;
        bool afterSwap;
    };
    // Both cases share one fixture, so each has to build its own store here and clear everything
    // away at the end of the round.
    for (const Case& c : {Case{"killed right after the swap", true}, Case{"killed during the copy", false}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(store + "/manifests/registry.ollama.ai/library/llama3");
        // Each file differs in length and letter, from 90,000 times "a" to 90,005 times "f", so
        // files that were mixed up or cut short would show in the hashes.
        for (int i = 0; i < 6; ++i) std::ofstream(store + "/blobs-" + std::to_string(i)) << std::string(90'000 + i, 'a' + i);
        std::ofstream(store + "/manifests/registry.ollama.ai/library/llama3/8b") << "{}";
        const auto before = fileHashes(store);
        const std::string ollamaFolder = fs::path(store).parent_path().string();
        const std::string offloadFolder = drive + "/KestruneAIModels/Ollama";

        // The offload's worker, in a process of its own that is killed part way.
        const auto offload = [&] {
            OperationLedgerStore ledger(OperationLedgerStore::defaultFilePath(), 100);
            const SafeFileOperations::RelocationLedgerNote note{&ledger, [](const RelocatedItemRecord& record) {
                return OperationLedgerEntry(LedgerUUID::random(),
                                            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                                            SafeOperationKind::symlinkRelocate, "Offloaded Ollama model store", 1,
                                            record.bytesMoved, {record.symlinkPath, record.targetPath}, std::nullopt,
                                            record, std::nullopt, std::nullopt);
            }};
            AIModelInspector::offloadOllamaStoreToExternalSSD(store, drive, std::vector<std::string>{},
                                                              std::vector<std::string>{}, false, note);
            return std::string("offloaded");
        };
        bool swapped = false;
        int copied = 0;
        const auto run = duvi::test::runTraced(offload, [&](const duvi::test::TracedStep& step) {
            if (c.afterSwap) {
                if (swapped) return duvi::test::StepDecision::kill;
                // The fifth argument of renameat2 holds the flags, and RENAME_EXCHANGE swaps two
                // names in one atomic step. The exchange itself is let through, and the child is
                // killed at the next traced step, before it can tidy up.
                swapped = step.call == SYS_renameat2 && (step.arguments[4] & RENAME_EXCHANGE) != 0;
                return duvi::test::StepDecision::proceed;
            }
            // A few files into the copy of the store.
            const bool created = step.call == SYS_openat && (step.arguments[2] & O_CREAT) != 0;
            const bool inCopy = !duvi::test::entriesStartingWith(offloadFolder, ".kestrune_reloc_").empty();
            // The counter rises only for a creating open made while the hidden copy folder exists,
            // so files created before the copy do not count. The kill comes at the fourth such
            // open; the store has seven files, so the copy is still incomplete.
            return created && inCopy && ++copied == 4 ? duvi::test::StepDecision::kill : duvi::test::StepDecision::proceed;
        });
        if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(run.killed) << run.output;
        // What the kill left: the whole store hidden beside its link, or a partial copy.
        if (c.afterSwap) {
            ASSERT_TRUE(fs::is_symlink(store));
            ASSERT_EQ(duvi::test::entriesStartingWith(ollamaFolder, ".kestrune_orig_").size(), 1u);
        } else {
            ASSERT_FALSE(fs::is_symlink(store));
            ASSERT_EQ(duvi::test::entriesStartingWith(offloadFolder, ".kestrune_reloc_").size(), 1u);
        }

        // The next start is played by calling its recovery step on the model that is already
        // there. It has to work from what the killed process left on disk, as the model took no
        // part in that offload.
        const std::string recovered = bannerAfter([&] { model->finishInterruptedRelocations(); });
        EXPECT_EQ(recovered, std::string(c.afterSwap ? "Finished" : "Rolled back") +
                                 " 1 interrupted relocation or restore, of " + store + ".");
        EXPECT_FALSE(model->isMutatingAIModels());
        EXPECT_TRUE(duvi::test::entriesStartingWith(ollamaFolder, ".kestrune_").empty());
        EXPECT_TRUE(duvi::test::entriesStartingWith(offloadFolder, ".kestrune_").empty());
        if (c.afterSwap) {
            // A finished offload must be as good as an uninterrupted one: it has a single entry,
            // and the ordinary restore accepts it. One that was rolled back leaves no entry.
            ASSERT_EQ(model->ledgerEntries().size(), 1u);
            EXPECT_TRUE(model->ledgerEntries().front().canRestoreRelocation());
            EXPECT_EQ(bannerAfter([&] { model->restoreOllamaStore(); }),
                      "Restored Ollama model store back to " + store + ".");
            EXPECT_TRUE(model->ledgerEntries().front().undoneAt);
        } else {
            EXPECT_TRUE(model->ledgerEntries().empty());
        }
        EXPECT_FALSE(fs::is_symlink(store));
        EXPECT_EQ(fileHashes(store), before);
        // is_empty throws if the folder is missing, so the parent folder must still exist and hold
        // neither a target nor a hidden remnant.
        EXPECT_TRUE(fs::is_empty(offloadFolder));
        EXPECT_TRUE(duvi::test::entriesStartingWith(ollamaFolder, ".kestrune_").empty());
        fs::remove_all(store);
        // The ledger file goes first and the refresh then drops the entries held in memory.
        // Otherwise the undone entry of the first case would still be there when the second
        // expects an empty ledger.
        fs::remove(OperationLedgerStore::defaultFilePath());
        model->refreshLedger();
    }
}
