// The Ollama store: models from manifests, the store's status, the removal
// command, and the manifest reader's limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "AIModelTestHome.h"
#include "Advisors/AIModelInspector.h"
#include "Advisors/AIModelInspectorInternal.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "../SafeOps/ErrorText.h"

namespace duvi {
namespace {

using test::AIModelTestHome;
using test::errorOf;
namespace detail = AIModelInspector::detail;

// 4194304 bytes, far more than the 485-byte config and the 1000-byte second blob together.
// Counting the shared blob twice would therefore push the store's total to 8388608 or more, which
// the status test rules out.
constexpr std::int64_t layerBytes = 4 * 1024 * 1024;

// Writes both sizes in as given, with no check, so a caller can declare a negative one. The
// digests are fixed: two manifests built here name the same blobs, sha256:c0 and sha256:1a,
// whatever sizes they declare.
std::string manifest(std::int64_t configSize, std::int64_t layerSize) {
    return R"({"schemaVersion":2,"config":{"mediaType":"application/vnd.docker.container.image.v1+json",)"
           R"("digest":"sha256:c0","size":)" +
           std::to_string(configSize) + R"(},"layers":[{"mediaType":"application/vnd.ollama.image.model",)"
                                        R"("digest":"sha256:1a","size":)" +
           std::to_string(layerSize) + "}]}";
}

/// A store with three models, two of which share one layer blob.
std::string makeStore(const AIModelTestHome& h) {
    const std::string store = ".ollama/models";
    h.file(store + "/blobs/sha256-1a", layerBytes);
    h.file(store + "/blobs/sha256-c0", 485);
    h.file(store + "/blobs/sha256-2b", 1000);
    h.text(store + "/manifests/registry.ollama.ai/library/llama3/8b", manifest(485, layerBytes));
    h.text(store + "/manifests/registry.ollama.ai/someuser/llama3/8b", manifest(485, layerBytes));
    // Five levels below "manifests" instead of four, so the model name itself contains a slash.
    // The config size of -1 must be left out of the sum: 1000 is expected, not 999.
    h.text(store + "/manifests/example.com/ns/a/b/v1", manifest(-1, 1000));
    // Only three levels below "manifests", and a size written as text.
    h.text(store + "/manifests/registry.ollama.ai/library/shallow", manifest(485, layerBytes));
    // The layer size is a proper number and only the config size is text, yet no model is expected
    // from this manifest: one size of the wrong type drops the whole file.
    h.text(store + "/manifests/registry.ollama.ai/library/bad/latest",
           R"({"config":{"size":"485"},"layers":[{"size":4194304}]})");
    // Declares nothing positive.
    h.text(store + "/manifests/registry.ollama.ai/library/empty/latest", R"({"layers":[{"size":-5}]})");
    return h.path(store);
}

// Expected values sit in parallel lists that share the index of the inventory. The order is by
// declared size, largest first, and the two models of 4194789 bytes follow each other by name.
TEST(OllamaStoreTest, ManifestsBecomeModelsWithNamesSpecifiersAndDeclaredSizes) {
    AIModelTestHome h;
    const auto store = makeStore(h);
    const auto models =
        test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::ollama);
    // Must be an ASSERT: the loop below runs to models.size() and indexes lists of three, so a
    // fourth model would read past their ends.
    ASSERT_EQ(test::namesOf(models), (std::vector<std::string>{"llama3", "someuser/llama3", "example.com/ns/a/b"}));
    // The default registry's host is left out, and so is its "library" folder, while "someuser"
    // stays. A model from another host keeps the host, since the name alone would not find it
    // again.
    const std::vector<std::string> specifiers{"llama3:8b", "someuser/llama3:8b", "example.com/ns/a/b:v1"};
    const std::vector<std::string> tags{"8b", "8b", "v1"};
    // Sizes come from what each manifest declares, not from the disk: 485 + 4194304 = 4194789 for
    // both tags, although they share one blob.
    const std::vector<std::int64_t> sizes{485 + layerBytes, 485 + layerBytes, 1000};
    const std::vector<std::string> paths{store + "/manifests/registry.ollama.ai/library/llama3/8b",
                                         store + "/manifests/registry.ollama.ai/someuser/llama3/8b",
                                         store + "/manifests/example.com/ns/a/b/v1"};
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models[i].ollamaRemoveSpecifier, specifiers[i]);
        EXPECT_EQ(models[i].tagOrRevision, tags[i]);
        EXPECT_EQ(models[i].sizeBytes, sizes[i]);
        EXPECT_EQ(models[i].modelPath, paths[i]);
        EXPECT_EQ(models[i].quantizationOrFormat, "OCI Blobs");
        EXPECT_FALSE(models[i].supportsDirectTrash);
        EXPECT_TRUE(models[i].lastModified.has_value());
    }

    // No store is named, so the default one under the test's home is used. The two empty lists
    // take the place of the running processes and apps, so an Ollama running on the test machine
    // cannot change the result.
    const auto status = AIModelInspector::inspectOllamaStore(std::nullopt, {}, std::vector<std::string>{},
                                                             std::vector<std::string>{});
    EXPECT_EQ(status.storeURL, store);
    EXPECT_TRUE(status.existsOrIsSymlink);
    // Counts the manifests that became models; the shallow, the badly typed and the empty one are
    // left out here as well.
    EXPECT_EQ(status.modelCount, 3);
    // Unlike the models' sizes, the store's total is measured on disk, so it is compared with an
    // independent count made by find.
    EXPECT_EQ(status.totalBytes, test::allocatedBytesByFind(store));
    EXPECT_LT(status.totalBytes, 2 * layerBytes); // the shared blob counts once
    EXPECT_TRUE(status.blockingProcesses.empty());
    EXPECT_TRUE(status.canMutateStore);
    EXPECT_EQ(status.offloadState, AIModelOffloadState::local());
}

// Three stores in turn: a path that does not exist, a plain file in place of a folder, and the
// same file while Ollama counts as running.
TEST(OllamaStoreTest, StoreStatusForMissingFileAndBusyStores) {
    AIModelTestHome h;
    const std::vector<std::string> none;
    // With no store passed in, OLLAMA_MODELS decides, even when it names a folder that does not
    // exist. The status then reports that path and does not fall back to the default store.
    h.env().set("OLLAMA_MODELS", h.path("nowhere"));
    auto status = AIModelInspector::inspectOllamaStore(std::nullopt, {}, none, none);
    EXPECT_EQ(status.storeURL, h.path("nowhere"));
    EXPECT_FALSE(status.existsOrIsSymlink);
    EXPECT_FALSE(status.canMutateStore);

    // A store passed in wins over OLLAMA_MODELS, which still names the missing folder. A plain
    // file exists and has a size but holds no models, and that alone does not bar changes.
    const auto file = h.file("store-file", 5000);
    status = AIModelInspector::inspectOllamaStore(file, {}, none, none);
    EXPECT_TRUE(status.existsOrIsSymlink);
    EXPECT_EQ(status.modelCount, 0);
    EXPECT_EQ(status.totalBytes, 5000);
    EXPECT_TRUE(status.canMutateStore);

    // The app and the command-line process each get an entry of their own, the app first. Any
    // entry here makes canMutateStore false, although the store itself is unchanged since the
    // check above.
    status = AIModelInspector::inspectOllamaStore(file, {}, std::vector<std::string>{"/usr/bin/ollama"},
                                                  std::vector<std::string>{"com.electron.ollama"});
    EXPECT_EQ(status.blockingProcesses,
              (std::vector<std::string>{"Ollama.app (com.electron.ollama)", "ollama (/usr/bin/ollama)"}));
    EXPECT_FALSE(status.canMutateStore);
}

// The bound is inclusive: 250 characters pass and 251 fail. A leading '-' is refused because the
// tool would read it as an option, and letters outside ASCII are refused too, while '/', ':' and
// '_' are needed for real names.
TEST(OllamaStoreTest, SpecifierValidation) {
    const std::vector<std::pair<std::string, bool>> cases{
        {std::string(250, 'a'), true}, {std::string(251, 'a'), false}, {"a b", false},
        {"-rm", false},                {"", false},                    {"team/model:Q4_K_M", true},
        {"llama3:8b", true},           {"x;rm", false},                {"émoji", false},
    };
    for (const auto& [specifier, valid] : cases)
        EXPECT_EQ(AIModelInspector::isValidOllamaSpecifier(specifier), valid) << specifier;
}

/// A stand-in for the ollama tool that writes its arguments to `args` and
/// then runs `body`. Its name is not "ollama", so that the process list of a
/// test running alongside does not take it for a running Ollama.
std::string makeStub(const AIModelTestHome& h, const std::string& name, const std::string& body) {
    // The arguments are written before the body runs, one on each line, so a missing .args file
    // proves that the stub was not started. The path stands in single quotes and must not contain
    // one itself.
    const auto path = h.text("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + h.path("bin/" + name + ".args") +
                                                "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The error output of cat is dropped, so a missing file reads as an empty string and a comparison
// fails with a clear difference.
std::string readText(const std::string& path) { return test::captureShell("cat '" + path + "' 2>/dev/null"); }

// Runs the removal against stubs with different output and exit status, then checks three ways in
// which it must end without starting the command.
TEST(OllamaStoreTest, RemovalRunsOllamaRmAndWordsItsOutcome) {
    AIModelTestHome h;
    struct Case {
        std::string body;
        std::string outcome;
    };
    // What the tool prints becomes the outcome, without its final newline. Only when it prints
    // nothing is a sentence made up: one for exit status 0, and one with the status, such as
    // "failed with status 1.", for the rest.
    const std::vector<Case> cases{
        {"exit 0", "Removed Ollama model llama3:8b"},
        {"exit 1", "ollama rm failed with status 1."},
        {"echo \"deleted 'llama3:8b'\"", "deleted 'llama3:8b'"},
        {"echo 'Error: model not found' >&2; exit 1", "Error: model not found"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets a stub of its own name, so the .args file of an earlier case cannot
        // satisfy a later check.
        const auto stub = makeStub(h, "stub-ollama" + std::to_string(i), cases[i].body);
        std::string outcome;
        try {
            outcome = AIModelInspector::removeOllamaModel("llama3:8b", stub, 15);
        } catch (const SafeFileError& error) {
            // A thrown message lands in the same variable as a returned one, so one comparison
            // serves the cases that succeed and those that fail.
            outcome = error.what();
        }
        EXPECT_EQ(outcome, cases[i].outcome);
        // Exactly two arguments, "rm" and the specifier, each on its own line.
        EXPECT_EQ(readText(stub + ".args"), "rm\nllama3:8b\n");
    }

    // This stub would succeed if it ran. An error together with a missing .args file therefore
    // shows that the specifier was refused before the launch.
    const auto quiet = makeStub(h, "never", "exit 0");
    EXPECT_EQ(errorOf([&] { AIModelInspector::removeOllamaModel("-rm", quiet, 15); }),
              "Invalid Ollama model identifier '-rm'.");
    EXPECT_FALSE(test::exists(quiet + ".args"));

    // The stop is requested before the call, which must then report the cancellation as a failed
    // launch and not start the stub.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(errorOf([&] { AIModelInspector::removeOllamaModel("llama3:8b", quiet, 15, stop.get_token()); }),
              std::string("Failed to launch ollama: ") + BoundedSubprocessError::cancelled().what());
    EXPECT_FALSE(test::exists(quiet + ".args"));

    // The message can only be expected where the lookup finds no binary by itself, so a machine
    // with Ollama installed skips this check.
    if (!AIModelInspector::resolveOllamaBinary(std::nullopt)) {
        EXPECT_EQ(errorOf([&] { AIModelInspector::removeOllamaModel("llama3:8b", h.path("bin/missing"), 15); }),
                  "Ollama CLI binary not found. Open Ollama or install it to remove shared-blob models safely.");
    }
}

// The protection check must come before the command, because "ollama rm" deletes blobs in the
// store. One stub serves all cases: its .args file must stay absent through every refusal.
TEST(OllamaStoreTest, RemovalIsRefusedBeforeTheCommandRunsWhenTheStoreIsProtected) {
    AIModelTestHome h;
    const auto stub = makeStub(h, "never", "exit 0");
    const std::string store = h.dir(".ollama/models");
    const std::string elsewhere = h.dir("Vault/models");
    ProtectedPathsStore sacred(h.root() / "protected.json");
    // The folder above the store is protected, not the store itself, so the check has to cover
    // what lies below a listed path.
    ASSERT_TRUE(sacred.add(h.path(".ollama")));
    ASSERT_TRUE(sacred.add(h.path("Vault")));
    // The link lies outside both protected folders and only its target is inside one. The refusal
    // must follow the link, yet name the path the caller passed.
    const std::string linked = h.path("linked-store");
    ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
    // A list that cannot be parsed must refuse the removal, since nobody can tell which paths it
    // was meant to protect.
    const std::string damagedFile = h.text("damaged.json", "{not a list");
    ProtectedPathsStore damaged(damagedFile);
    ASSERT_TRUE(damaged.failClosedMessage());

    struct Case {
        std::optional<std::string> store;
        // A reference, so the protected-path stores must outlive the cases; they are declared
        // earlier in the same function.
        const ProtectedPathsStore& protection;
        std::string error;
    };
    const std::vector<Case> cases{
        {std::nullopt, sacred, SafeFileError::userProtectedPath(store, h.path(".ollama")).what()},
        {linked, sacred, SafeFileError::userProtectedPath(linked, h.path("Vault")).what()},
        {"/usr/share/ollama", sacred, SafeFileError::protectedSystemPath("/usr/share/ollama").what()},
        {store, damaged, *damaged.failClosedMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store.value_or("default store"));
        EXPECT_EQ(errorOf([&] { AIModelInspector::removeOllamaModel("llama3:8b", stub, 15, {}, c.store, c.protection); }),
                  c.error);
        EXPECT_FALSE(test::exists(stub + ".args"));
    }
    // The counter-check: the same stub and specifier succeed with a list that protects nothing, so
    // the refusals above came from the protection and not from the stub.
    ProtectedPathsStore none(h.root() / "none.json");
    EXPECT_EQ(AIModelInspector::removeOllamaModel("llama3:8b", stub, 15, {}, std::nullopt, none),
              "Removed Ollama model llama3:8b");
}

// Killing only the shell would leave its background child running, so the test follows the child's
// process id after the time-out.
TEST(OllamaStoreTest, RemovalTimeOutEndsTheWholeProcessGroup) {
    AIModelTestHome h;
    const auto pidFile = h.path("bin/child.pid");
    // The shell starts a sleep, notes its id and waits, so both processes are alive when the limit
    // of 1.5 seconds passes. The message shows whole seconds, with 1.5 cut to 1.
    const auto stub = makeStub(h, "stub-ollama", "sleep 30 &\necho $! > '" + pidFile + "'\nwait");
    EXPECT_EQ(errorOf([&] { AIModelInspector::removeOllamaModel("llama3:8b", stub, 1.5); }),
              "ollama rm llama3:8b timed out after 1s.");
    const pid_t child = std::stoi(readText(pidFile));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        // Signal 0 only asks whether the process exists. A killed child that nobody has reaped yet
        // still answers, so the state Z counts as gone as well. The loop allows about two seconds,
        // 100 rounds of 20 ms.
        gone = ::kill(child, 0) != 0 || test::captureShell("ps -o stat= -p " + std::to_string(child)).find('Z') !=
                                             std::string::npos;
        if (!gone) ::usleep(20000);
    }
    EXPECT_TRUE(gone);
    // Keeps a surviving sleep from outliving a failed test.
    if (!gone) ::kill(child, SIGKILL);
}

TEST(OllamaStoreTest, ManifestsAreReadOnlyAsSmallRegularFiles) {
    AIModelTestHome h;
    const auto small = h.text("m/small", manifest(1, 2));
    EXPECT_EQ(detail::readManifestText(small), manifest(1, 2));

    // The target is the small manifest that was just read without trouble, so only the link can be
    // the reason for the refusal.
    const auto link = h.path("m/link");
    ASSERT_EQ(::symlink(small.c_str(), link.c_str()), 0);
    EXPECT_EQ(detail::readManifestText(link), std::nullopt);

    // Valid JSON padded past the limit is skipped, not read whole.
    std::string padded = manifest(1, 2);
    padded.append(static_cast<std::size_t>(detail::maxOllamaManifestBytes), ' ');
    EXPECT_EQ(detail::readManifestText(h.text("m/large", padded)), std::nullopt);
    // Padded to exactly the limit, which must still be accepted in full: the bound is inclusive.
    std::string atLimit = manifest(1, 2);
    atLimit.append(static_cast<std::size_t>(detail::maxOllamaManifestBytes) - atLimit.size(), ' ');
    EXPECT_EQ(detail::readManifestText(h.text("m/limit", atLimit)), atLimit);

    // A FIFO without a writer would block a plain open for ever.
    const auto fifo = h.path("m/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read on another thread so that the test can give up after ten seconds instead of hanging
    // with the reader.
    auto reading = std::async(std::launch::async, [&] { return detail::readManifestText(fifo); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the other end releases a reader stuck in open, and closing it gives that reader
        // an end of file. Without this, the future's destructor would wait for the thread and the
        // failed test would not return.
        const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(reading.get(), std::nullopt);
}

// The same limits seen through the whole inventory: a manifest that cannot be read is passed over,
// and the good one beside it is still listed.
TEST(OllamaStoreTest, StoreWalkSkipsOversizedManifestsAndNeverBlocksOnAFifo) {
    AIModelTestHome h;
    const std::string manifests = ".ollama/models/manifests/registry.ollama.ai/library/";
    h.text(manifests + "good/latest", manifest(10, 20));
    std::string padded = manifest(10, 20);
    padded.append(static_cast<std::size_t>(detail::maxOllamaManifestBytes), '\n');
    h.text(manifests + "padded/latest", padded);
    h.dir(manifests + "fifo");
    ASSERT_EQ(::mkfifo(h.path(manifests + "fifo/latest").c_str(), 0600), 0);
    auto scanning = std::async(std::launch::async, [&] {
        return test::namesOf(
            test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::ollama));
    });
    if (scanning.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // As in the test above, a blocked walk has to be released first, because leaving the
        // function waits for its thread.
        const int unblock = ::open(h.path(manifests + "fifo/latest").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
        FAIL() << "the store walk blocked on a FIFO";
    }
    EXPECT_EQ(scanning.get(), (std::vector<std::string>{"good"}));
}

} // namespace
} // namespace duvi
