// Moving models and the Ollama store to another drive behind symbolic links,
// what the inventory shows afterwards, the refusals, and partial runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "AIModelTestHome.h"
#include "PrivateMount.h"
#include "Advisors/AIModelInspector.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "../SafeOps/ErrorText.h"

namespace duvi {
namespace {

using test::AIModelTestHome;
using test::errorOf;

constexpr std::size_t MiB = 1024 * 1024;

// A home with one model folder and two model files of equal size, and an empty folder that plays
// the external drive. That folder is on the home's own file system, so a link to it counts as
// connected only when a relocation record comes with it.
struct OffloadFixture {
    // Must stay the first member: the drive's initializer calls it, and members are initialized in
    // the order of their declaration.
    AIModelTestHome h;
    std::string drive = h.root().makeDir("Drive1");
    std::string hfModel;
    std::string whisper2;
    std::string whisper10;

    OffloadFixture() {
        hfModel = h.path(".cache/huggingface/hub/models--meta-llama--Llama-3.1-8B");
        h.text(".cache/huggingface/hub/models--meta-llama--Llama-3.1-8B/refs/main", "abc123");
        // A real file, not a link into blobs, so the folder can be copied and compared with its
        // contents alone.
        h.file(".cache/huggingface/hub/models--meta-llama--Llama-3.1-8B/snapshots/abc123/model.safetensors", 2 * MiB);
        whisper2 = h.file(".cache/whisper/model2.bin", 2 * MiB);
        whisper10 = h.file(".cache/whisper/model10.bin", 2 * MiB);
    }

    // Walks the folders anew on each call, so the result shows the state after a move and not an
    // earlier list.
    std::vector<AIModelEntry> inventory(const std::vector<RelocatedItemRecord>& records = {}) const {
        return AIModelInspector::inspectModels(AIModelTestHome::roots(), records);
    }
    // Looks an entry up by its path. A missing one is reported as a failure and an empty entry is
    // returned, so the test goes on and later checks may fail as a consequence.
    AIModelEntry model(const std::string& path, const std::vector<RelocatedItemRecord>& records = {}) const {
        for (const auto& entry : inventory(records)) {
            if (entry.modelPath == path) return entry;
        }
        ADD_FAILURE() << "not listed: " << path;
        return {};
    }
    // Hidden names are included, so a half-made copy under a dotted temporary name would be
    // noticed too.
    bool driveIsEmpty() const { return test::captureShell("ls -A '" + drive + "'").empty(); }
};

// Follows two models through the whole course: listed, moved, read through their links, and listed
// again with the drive present and away.
TEST(AIModelOffloadTest, ModelsMoveBehindLinksAndTheInventoryFollowsTheDrive) {
    OffloadFixture f;
    // Copied before the move, as the originals are gone from their place afterwards and there
    // would be nothing left to compare with.
    const auto pristine = f.h.root().makeDir("pristine");
    ASSERT_EQ(test::runShell("cp -a '" + f.hfModel + "' '" + f.whisper2 + "' '" + pristine + "/'"), 0);
    const auto hf = f.model(f.hfModel);
    const auto whisper = f.model(f.whisper2);

    // The folder model is passed twice and the destination ends in a slash. Two records are
    // expected, and target paths without a doubled slash.
    const auto records = AIModelInspector::offloadModelsToExternalSSD({hf, whisper, hf}, f.drive + "/", true);
    ASSERT_EQ(records.size(), 2u);
    // The target is built from the drive, a fixed folder, the runtime's slug and the model's own
    // file name.
    const auto hfTarget = f.drive + "/KestruneAIModels/HuggingFace/models--meta-llama--Llama-3.1-8B";
    const auto whisperTarget = f.drive + "/KestruneAIModels/Whisper/model2.bin";
    // The byte count is compared with itself, since the exact figure depends on the file system;
    // the check below gives it a lower bound. The last field is true for a folder and false for a
    // file.
    EXPECT_EQ(records[0], (RelocatedItemRecord{f.hfModel, hfTarget, records[0].bytesMoved, true}));
    EXPECT_EQ(records[1], (RelocatedItemRecord{f.whisper2, whisperTarget, records[1].bytesMoved, false}));
    EXPECT_GE(records[0].bytesMoved, static_cast<std::int64_t>(2 * MiB));
    EXPECT_EQ(test::linkText(f.hfModel), hfTarget);
    EXPECT_EQ(test::linkText(f.whisper2), whisperTarget);
    // Reads through the new link, so it checks both the copy and that the old path still leads to
    // it.
    EXPECT_EQ(test::runShell("diff -r '" + pristine + "/models--meta-llama--Llama-3.1-8B' '" + f.hfModel + "'"), 0);
    EXPECT_EQ(test::runShell("cmp -s '" + pristine + "/model2.bin' '" + f.whisper2 + "'"), 0);

    // The inventory is given the relocations the offload recorded.
    auto connected = f.model(f.hfModel, records);
    // The drive's name in the badge is the name of the destination folder.
    EXPECT_EQ(connected.offloadState.volumeBadgeText(), "Connected (Drive1)");
    EXPECT_EQ(connected.offloadState.targetPath(), hfTarget);
    EXPECT_EQ(connected.tagOrRevision, "main");
    EXPECT_EQ(connected.safetyGuidance, "Offloaded via symlink to external drive 'Drive1' (" + hfTarget +
                                            "). Use 1-Click Restore to move back to internal SSD.");
    // Measured at the target, since the link at the old path takes next to nothing.
    EXPECT_EQ(connected.sizeBytes, test::allocatedBytesByFind(hfTarget));
    EXPECT_EQ(f.model(f.whisper2, records).offloadState.volumeBadgeText(), "Connected (Drive1)");

    // Renaming the folder acts as unplugging the drive: the links stay in place and lead nowhere.
    ASSERT_EQ(std::rename(f.drive.c_str(), (f.drive + "-away").c_str()), 0);
    // A link that leads nowhere is still recognized without a record. The record adds only the
    // size, which cannot be measured any more and is 0 without it.
    for (const bool withRecords : {true, false}) {
        const auto away = f.model(f.hfModel, withRecords ? records : std::vector<RelocatedItemRecord>{});
        // The refs folder went with the drive, so "main" can no longer be read and a fixed tag
        // takes its place.
        EXPECT_EQ(away.tagOrRevision, "offloaded");
        EXPECT_EQ(away.offloadState.volumeBadgeText(), "Disconnected (Drive1)");
        EXPECT_EQ(away.lastModified, std::nullopt);
        EXPECT_EQ(away.sizeBytes, withRecords ? records[0].bytesMoved : 0);
        EXPECT_EQ(away.safetyGuidance, "External drive 'Drive1' is disconnected (" + hfTarget +
                                           "). Connect 'Drive1' to run this model or restore it.");
    }
}

// The figure of what the models take here: two Ollama tags that name the
// same blobs count them once, and an offloaded model counts nothing.
TEST(AIModelOffloadTest, LocalBytesCountSharedBlobsOnceAndOffloadedModelsNotAtAll) {
    OffloadFixture f;
    const std::string store = ".ollama/models";
    const auto blob = [](const char* digest, std::int64_t size) {
        return std::string(R"({"digest":")") + digest + R"(","size":)" + std::to_string(size) + "}";
    };
    // Every manifest names the same config blob, so even the tag with a layer of its own shares
    // 485 bytes with the others.
    const auto manifest = [&](const std::string& layers) {
        return R"({"schemaVersion":2,"config":)" + blob("sha256:c0", 485) + R"(,"layers":[)" + layers + "]}";
    };
    f.h.file(store + "/blobs/sha256-c0", 485);
    // On disk the digest's colon becomes a hyphen: the manifests say sha256:1a and the file is
    // sha256-1a.
    f.h.file(store + "/blobs/sha256-1a", 3 * MiB);
    f.h.file(store + "/blobs/sha256-2b", 1 * MiB);
    const std::string tags = store + "/manifests/registry.ollama.ai/library/llama3/";
    f.h.text(tags + "8b", manifest(blob("sha256:1a", 3 * MiB)));
    // Names the same layer as the tag "8b", which is the sharing this test is about.
    f.h.text(tags + "latest", manifest(blob("sha256:1a", 3 * MiB)));
    f.h.text(tags + "tiny", manifest(blob("sha256:2b", 1 * MiB)));

    // Taken before the offload and used further down as the part of the total that must not
    // change.
    const std::int64_t hfBytes = f.model(f.hfModel).sizeBytes;
    const std::int64_t whisper10Bytes = f.model(f.whisper10).sizeBytes;
    const auto records = AIModelInspector::offloadModelsToExternalSSD({f.model(f.whisper2)}, f.drive, false);
    ASSERT_EQ(records.size(), 1u);
    const auto models = f.inventory(records);
    // The folder model, two Whisper files and three tags. The offloaded file stays in the list and
    // is left out only of the byte count.
    ASSERT_EQ(models.size(), 6u);
    // Each tag still shows all it declares.
    for (const auto& model : test::entriesOf(models, AIModelRuntime::ollama)) {
        // Either 1049061 or 3146213 bytes. Adding up the three tags would give 7341487, well above
        // what the store really holds.
        EXPECT_EQ(model.sizeBytes, model.tagOrRevision == "tiny" ? 485 + 1 * MiB : 485 + 3 * MiB) << model.tagOrRevision;
    }
    // The three blobs count once each: 485 + 3145728 + 1048576 = 4194789, plus the two models that
    // are still here.
    EXPECT_EQ(AIModelInspector::localBytes(models),
              static_cast<std::int64_t>(hfBytes + whisper10Bytes + 485 + 3 * MiB + 1 * MiB));
    // With the whole store offloaded, none of its tags is local either.
    auto offloadedStore = models;
    // Only the entries are changed and no file is moved, so the sum must go by each entry's state
    // and not by whether the blobs can be found.
    for (auto& model : offloadedStore) {
        if (model.runtime == AIModelRuntime::ollama)
            model.offloadState = AIModelOffloadState::offloadedConnected("/media/u/Drive1/x", "Drive1");
    }
    // What remains is the folder model and the Whisper file that was not moved.
    EXPECT_EQ(AIModelInspector::localBytes(offloadedStore), hfBytes + whisper10Bytes);
}

// The bad entries are made by changing good ones from the inventory, so each differs from a
// movable model in just the point under test.
TEST(AIModelOffloadTest, RefusalsComeBeforeAnythingMoves) {
    OffloadFixture f;
    const auto hf = f.model(f.hfModel);
    auto ollama = hf;
    ollama.runtime = AIModelRuntime::ollama;
    ollama.modelName = "llama3";
    auto offloaded = f.model(f.whisper2);
    offloaded.offloadState = AIModelOffloadState::offloadedDisconnected("/mnt/X/model2.bin", "X");
    auto missing = hf;
    missing.modelPath = f.h.path(".cache/huggingface/hub/models--gone");
    auto system = hf;
    system.modelPath = "/usr/bin";
    // Listed while it is still a regular file. The entry is kept and goes out of date when the
    // file is replaced further down.
    auto replaced = f.model(f.whisper10);
    const auto other = f.h.file("other.bin", 10);

    // An empty list returns before the destination is looked at, so the missing drive gives no
    // error.
    EXPECT_TRUE(AIModelInspector::offloadModelsToExternalSSD({}, "/nope", true).empty());
    struct Case {
        std::vector<AIModelEntry> entries;
        std::string destination;
        std::string message;
    };
    // A movable model comes first in each list, with the bad one behind it. If entries were
    // checked one at a time while moving, the first would already be on the drive when the second
    // is refused.
    const std::vector<Case> cases{
        {{hf, ollama}, f.drive,
         "Per-model symlink offload is blocked for Ollama ('llama3') because Ollama shares SHA-256 layer blobs across "
         "models. Offload the whole Ollama store instead."},
        {{hf}, "/nope", "External destination drive does not exist or is not mounted: /nope"},
        {{hf, offloaded}, f.drive, "'model2' is already offloaded via symbolic link."},
        {{hf, missing}, f.drive, "Model path does not exist: " + missing.modelPath},
        {{hf, system}, f.drive, SafeFileError::protectedSystemPath("/usr/bin").what()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { AIModelInspector::offloadModelsToExternalSSD(c.entries, c.destination, true); }),
                  c.message);
        // Checked after each case, so a refusal that left so much as an empty folder behind would
        // be seen at the case that caused it.
        EXPECT_TRUE(f.driveIsEmpty());
        EXPECT_FALSE(test::isLink(f.hfModel));
    }

    // Replaced by some other link after the inventory listed it.
    ASSERT_EQ(std::rename(f.whisper10.c_str(), other.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), f.whisper10.c_str()), 0);
    // The entry still says that the model is local, so the refusal has to come from looking at the
    // path again and not from the entry.
    EXPECT_EQ(errorOf([&] { AIModelInspector::offloadModelsToExternalSSD({hf, replaced}, f.drive, true); }),
              "'model10' is already a symbolic link.");
    EXPECT_TRUE(f.driveIsEmpty());
}

// Needs the right to mount. With the drive on a file system of its own, a move cannot be a simple
// rename and has to copy.
TEST(AIModelOffloadTest, ModelsCrossToAnotherDeviceAndAMountInsideAModelIsRefused) {
    OffloadFixture f;
    // Laid over the drive folder, so the drive keeps its path and its name "Drive1" in the badge.
    test::PrivateMount tmpfs("tmpfs", f.drive, "tmpfs", "size=64m");
    if (!tmpfs.ok()) GTEST_SKIP() << "this run may not mount";
    const auto pristine = f.h.root().makeDir("pristine");
    ASSERT_EQ(test::runShell("cp -a '" + f.hfModel + "' '" + pristine + "/'"), 0);

    // A model folder that holds a mount point stays where it is.
    const auto mounted = f.h.root().makeDir("mounted");
    f.h.text(".cache/whisper/bundle/weights.bin", std::string(2 * MiB, 'w'));
    const auto inner = f.h.dir(".cache/whisper/bundle/inner");
    // Made from two folders of the test's root, so the mount point inside the model may have the
    // same device number as the model around it. A comparison of device numbers alone could miss
    // it.
    test::PrivateMount bind(mounted, inner, nullptr, nullptr);
    ASSERT_TRUE(bind.ok());
    const auto bundle = f.model(f.h.path(".cache/whisper/bundle"));
    // A move would otherwise copy the mounted contents or fail on removing the mount point, so the
    // whole model is refused, with both paths named.
    EXPECT_EQ(errorOf([&] { AIModelInspector::offloadModelsToExternalSSD({bundle}, f.drive, false); }),
              "Refused to relocate: '" + bundle.modelPath + "' contains the mount point '" + inner +
                  "'. Nothing was changed; unmount it first.");
    EXPECT_FALSE(test::isLink(bundle.modelPath));
    // A model would lie three levels below the drive. The two folders above it may have been made
    // already, so only deeper entries count as a failure.
    EXPECT_EQ(test::captureShell("find '" + f.drive + "' -mindepth 3"), "");

    const auto records = AIModelInspector::offloadModelsToExternalSSD({f.model(f.hfModel)}, f.drive, true);
    ASSERT_EQ(records.size(), 1u);
    struct stat copy {}, home {};
    ASSERT_EQ(::stat(records[0].targetPath.c_str(), &copy), 0);
    ASSERT_EQ(::stat(f.h.home().c_str(), &home), 0);
    // Different device numbers prove that the data really crossed to the other file system.
    EXPECT_NE(copy.st_dev, home.st_dev);
    EXPECT_EQ(test::linkText(f.hfModel), records[0].targetPath);
    EXPECT_EQ(test::runShell("diff -r '" + pristine + "/models--meta-llama--Llama-3.1-8B' '" + f.hfModel + "'"), 0);
    // No record is needed this time, because the target is on another file system.
    EXPECT_EQ(f.model(f.hfModel).offloadState.volumeBadgeText(), "Connected (Drive1)");
}

/// Starts `sleep` holding `path` open and waits until it shows.
pid_t holdOpen(const std::string& path) {
    // The second exec keeps the process id of the subshell, so the id printed belongs to the sleep
    // that holds the descriptor. Its output is sent away because the capture would otherwise wait
    // for it to end.
    const pid_t pid = std::stoi(
        test::captureShell("(exec 3<'" + path + "'; exec sleep 20) >/dev/null 2>&1 & echo $!"));
    // Waits for up to four seconds until the same search that the offload relies on sees the open
    // file. Without this, the move could start before the shell has opened it.
    for (int i = 0; i < 200 && SafeFileOperations::findOpenFiles(path, true, 1).empty(); ++i) ::usleep(20000);
    return pid;
}

// The first model moves and the second is held open, so the error has to report the block and also
// carry what was already done.
TEST(AIModelOffloadTest, AFailureAfterSomeModelsMovedCarriesTheirRecords) {
    OffloadFixture f;
    const auto first = f.model(f.whisper2);
    const auto second = f.model(f.whisper10);
    const pid_t holder = holdOpen(f.whisper10);

    // Each record reaches the caller as soon as its model moved, before the next move.
    std::vector<RelocatedItemRecord> handed;
    // Called between the moves: the first model must already be a link and the second must still
    // be in place.
    const auto journal = [&](const SafeFileOperations::RelocationResult& result) {
        EXPECT_EQ(test::linkText(result.record.symlinkPath), result.record.targetPath);
        EXPECT_FALSE(test::isLink(f.whisper10));
        handed.push_back(result.record);
    };
    std::optional<AIModelOffloadPartialFailure> partial;
    try {
        AIModelInspector::offloadModelsToExternalSSD({first, second}, f.drive, true, journal);
    } catch (const AIModelOffloadPartialFailure& error) {
        // Caught before the general case because it is itself a SafeFileError, as the cast further
        // down relies on. Any other exception means that the finished record was lost.
        partial = error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a partial failure: " << error.what();
    }
    ASSERT_TRUE(partial.has_value());
    // The text between the quote and " currently" depends on the process that holds the file, so
    // the message is checked in two pieces.
    const std::string message = partial->what();
    EXPECT_EQ(message.rfind("Blocked: '", 0), 0u) << message;
    EXPECT_NE(message.find(" currently has files open inside model10.bin. Close it before relocating."),
              std::string::npos)
        << message;
    EXPECT_EQ(partial->kind(), SafeFileError::Kind::operationFailed);
    ASSERT_EQ(partial->completedRecords().size(), 1u);
    // The error carries the same records that the callback was given, so a caller may use either
    // one.
    EXPECT_EQ(handed, partial->completedRecords());
    EXPECT_EQ(partial->completedRecords()[0].symlinkPath, f.whisper2);
    // The finished move is not undone when a later one fails.
    EXPECT_EQ(test::linkText(f.whisper2), partial->completedRecords()[0].targetPath);
    EXPECT_FALSE(test::isLink(f.whisper10));

    // The same failure with nothing moved before it stays a plain error.
    auto again = f.model(f.whisper10);
    try {
        AIModelInspector::offloadModelsToExternalSSD({again}, f.drive, true);
        ADD_FAILURE() << "no error";
    } catch (const SafeFileError& error) {
        // The caught type alone would not tell, since the partial failure derives from it. With no
        // finished moves there is nothing to carry, and the message is otherwise the same.
        EXPECT_EQ(dynamic_cast<const AIModelOffloadPartialFailure*>(&error), nullptr);
        EXPECT_EQ(std::string(error.what()), message);
    }
    ::kill(holder, SIGKILL);
}

/// A copy of `sleep` named "ollama", so the process list shows Ollama running.
/// It is this process's own child, so it is reaped when stopped.
struct FakeOllama {
    // Zero means not started. The destructor must then return early, because kill with 0 would
    // signal the test's whole process group.
    pid_t pid = 0;
    explicit FakeOllama(const AIModelTestHome& h) {
        // The file name is what the process list shows, hence the copy under this name.
        const auto binary = h.root().makeDir("fakebin") + "/ollama";
        test::runShell("cp /bin/sleep '" + binary + "'");
        // A writable array, because the argument list takes pointers to non-const characters.
        char seconds[] = "30";
        char* argv[] = {const_cast<char*>(binary.c_str()), seconds, nullptr};
        if (::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ) != 0) pid = 0;
        // The new process shows the name only once the binary has been started, so this waits for
        // it, up to about four seconds.
        for (int i = 0; pid != 0 && i < 200 &&
                        test::captureShell("ps -o comm= -p " + std::to_string(pid)).find("ollama") == std::string::npos;
             ++i) {
            ::usleep(20000);
        }
    }
    // Without the wait for the child it would stay in the process list as a dead entry named
    // "ollama".
    ~FakeOllama() {
        if (pid == 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

/// Waits (a few seconds at most) until no process named "ollama" runs, such
/// as a stand-in of a test running alongside.
bool ollamaQuits() {
    // 250 rounds of 20 ms, about five seconds, after which the caller fails its assertion.
    for (int i = 0; i < 250; ++i) {
        // The lists are left open so that the machine's real processes are looked at, and the
        // store path does not exist, so no file in it can be held open.
        if (AIModelInspector::detectBlockingOllamaProcesses("/nonexistent", std::nullopt, std::nullopt, false).empty())
            return true;
        ::usleep(20000);
    }
    return false;
}

// Goes through one store's states in order: blocked, moved, connected and disconnected. Each step
// builds on the one before.
TEST(AIModelOffloadTest, StoreMovesOnlyWhileOllamaIsQuit) {
    AIModelTestHome h;
    const auto drive = h.root().makeDir("Drive1");
    h.file(".ollama/models/blobs/sha256-1a", 3 * MiB);
    h.text(".ollama/models/manifests/registry.ollama.ai/library/llama3/8b", R"({"layers":[{"size":3145728}]})");
    const auto store = AIModelInspector::defaultOllamaStoreURL();
    const std::string blocked = "Blocked while Ollama is active (ollama). Quit Ollama.app and stop 'ollama serve' "
                                "before moving or restoring the Ollama model store.";
    {
        // Lives only inside this block, so the process has ended and been reaped before the move
        // below.
        FakeOllama running(h);
        ASSERT_NE(running.pid, 0);
        // Called without lists, so it has to find the running process by itself.
        const auto status = AIModelInspector::inspectOllamaStore();
        // Searches the list instead of comparing it, as other entries may stand beside this one.
        EXPECT_NE(std::find(status.blockingProcesses.begin(), status.blockingProcesses.end(), "ollama"),
                  status.blockingProcesses.end());
        EXPECT_FALSE(status.canMutateStore);
        EXPECT_EQ(errorOf([&] {
                      AIModelInspector::offloadOllamaStoreToExternalSSD(store, drive, std::nullopt, std::nullopt, true);
                  }),
                  blocked);
        // The check before a restore must refuse for the same reason and in the same words as the
        // offload.
        EXPECT_EQ(errorOf([&] { AIModelInspector::preflightOllamaStoreMutation(std::nullopt, std::nullopt, std::nullopt, true); }),
                  blocked);
        EXPECT_TRUE(test::captureShell("ls -A '" + drive + "'").empty());
    }

    ASSERT_TRUE(ollamaQuits());
    const auto record =
        AIModelInspector::offloadOllamaStoreToExternalSSD(store, drive, std::nullopt, std::nullopt, true).record;
    const auto target = drive + "/KestruneAIModels/Ollama/models";
    EXPECT_EQ(record, (RelocatedItemRecord{store, target, record.bytesMoved, true}));
    EXPECT_EQ(test::linkText(store), target);
    // The store path is now a link, and moving it again would move the link instead of the data.
    EXPECT_EQ(errorOf([&] {
                  AIModelInspector::offloadOllamaStoreToExternalSSD(store, drive, std::nullopt, std::nullopt, true);
              }),
              "Ollama model store is already offloaded via symbolic link.");

    const std::vector<std::string> none;
    // Empty lists keep processes on the machine out of the result, and the record supplies the
    // relocation.
    auto status = AIModelInspector::inspectOllamaStore(std::nullopt, {record}, none, none);
    EXPECT_EQ(status.offloadState, AIModelOffloadState::offloadedConnected(target, "Drive1"));
    EXPECT_EQ(status.modelCount, 1);
    EXPECT_EQ(status.totalBytes, test::allocatedBytesByFind(target));
    EXPECT_TRUE(status.canMutateStore);
    const auto models = test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}),
                                        AIModelRuntime::ollama);
    ASSERT_EQ(models.size(), 1u);
    // The path stays the one on the home's side and goes through the link, so it does not change
    // when the store moves. No record was passed for this inventory.
    EXPECT_EQ(models[0].modelPath, store + "/manifests/registry.ollama.ai/library/llama3/8b");
    EXPECT_EQ(models[0].offloadState.volumeBadgeText(), "Connected (Drive1)");

    // The drive goes away, as in the test with the single models, and the store's link then leads
    // nowhere.
    ASSERT_EQ(std::rename(drive.c_str(), (drive + "-away").c_str()), 0);
    status = AIModelInspector::inspectOllamaStore(std::nullopt, {record}, none, none);
    EXPECT_EQ(status.offloadState, AIModelOffloadState::offloadedDisconnected(target, "Drive1"));
    // The store can no longer be measured, so the figure comes from the record. Models cannot be
    // counted either, and the store must not be changed while its data is out of reach.
    EXPECT_EQ(status.totalBytes, record.bytesMoved);
    EXPECT_EQ(status.modelCount, 0);
    EXPECT_FALSE(status.canMutateStore);
    // Tags are read from manifests on the drive, so none are listed. A single offloaded model does
    // stay listed, because its own link is still there.
    EXPECT_TRUE(test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::ollama)
                    .empty());
}

// Takes the refusals one after another. Each step sets up just enough for the call to get past the
// check before it.
TEST(AIModelOffloadTest, StoreRefusals) {
    AIModelTestHome h;
    const auto drive = h.root().makeDir("Drive1");
    const std::vector<std::string> none;
    const auto missing = h.path(".ollama/models");
    // Made before the store exists; the folder is created at this same path further down.
    EXPECT_EQ(errorOf([&] { AIModelInspector::offloadOllamaStoreToExternalSSD(missing, drive, none, none, true); }),
              "Ollama store directory does not exist: " + missing);
    const auto file = h.file("plain-store", 10);
    EXPECT_EQ(errorOf([&] { AIModelInspector::offloadOllamaStoreToExternalSSD(file, drive, none, none, true); }),
              "Ollama model store path is not a directory: " + file);
    // From here on the variable "missing" names a store that does exist.
    h.dir(".ollama/models/blobs");
    EXPECT_EQ(errorOf([&] {
                  AIModelInspector::offloadOllamaStoreToExternalSSD(missing, h.path("nope"), none, none, true);
              }),
              "External destination drive does not exist or is not mounted: " + h.path("nope"));
    // Store and destination are now both good, so only the app in the passed list can be the
    // reason for the refusal.
    EXPECT_EQ(errorOf([&] {
                  AIModelInspector::offloadOllamaStoreToExternalSSD(missing, drive, none,
                                                                    std::vector<std::string>{"com.ollama.ollama"}, true);
              }),
              "Blocked while Ollama is active (Ollama.app (com.ollama.ollama)). Quit Ollama.app and stop 'ollama "
              "serve' before moving or restoring the Ollama model store.");
    // Even the last refusal came before any folder was made on the drive.
    EXPECT_TRUE(test::captureShell("ls -A '" + drive + "'").empty());
}

// A move that the caller could not write down must not be followed by more of them, as each would
// be another change without a record.
TEST(AIModelOffloadTest, AModelThatCannotBeJournalledStopsTheBatch) {
    OffloadFixture f;
    const auto first = f.model(f.whisper2);
    const auto second = f.model(f.whisper10);
    try {
        // Throws after the first model has moved, and throws a plain runtime_error, so the offload
        // has to turn a foreign exception into its own error type.
        const auto unrecorded = [](const SafeFileOperations::RelocationResult&) {
            throw std::runtime_error("The ledger could not be written.");
        };
        AIModelInspector::offloadModelsToExternalSSD({first, second}, f.drive, true, unrecorded);
        ADD_FAILURE() << "no error";
    } catch (const AIModelOffloadPartialFailure& error) {
        // The text of the callback's exception comes through unchanged.
        EXPECT_EQ(std::string(error.what()), "The ledger could not be written.");
        // The failed journal entry is still in the error, so the caller gets a second chance to
        // learn of the move.
        ASSERT_EQ(error.completedRecords().size(), 1u);
        EXPECT_EQ(error.completedRecords()[0].symlinkPath, f.whisper2);
    }
    // The first model stays moved with its link in place, and the second has not been touched.
    EXPECT_TRUE(test::isLink(f.whisper2));
    EXPECT_FALSE(test::isLink(f.whisper10));
}

} // namespace
} // namespace duvi
