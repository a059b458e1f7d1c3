/*
 * Checks how reclaimable developer-tool storage is found, measured and cleaned up, from parsing
 * tool output to running the cleanup command. Most tests build an isolated home, fill it with
 * files and write stub shell scripts that stand in for tools such as xcrun, docker and brew. The
 * stubs reach the advisor through ExecutableOverrides, and the arguments and process IDs they
 * record show what ran and what did not. A recording stays on disk after the run, so a check that
 * nothing ran needs a new stub or a deleted recording.
 */
#include "Advisors/DevToolAdvisor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "DevToolAdvisorTestStubs.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "PrivateMount.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "TestSupport.h"

using namespace duvi;
namespace advisor = duvi::DevToolAdvisor;
using duvi::test::IsolatedHome;

namespace {

constexpr long long MiB = 1024 * 1024;

// Four devices under two runtimes, of which two count: AAAA-1 and BBBB-2 say isAvailable false.
// CCCC-3 is available, and DDDD-4 has no flag, which must not be read as unavailable.
const char* twoUnavailableDevices = R"J({"devices":{
  "com.apple.CoreSimulator.SimRuntime.iOS-15-0":[{"udid":"AAAA-1","name":"iPhone 8","isAvailable":false}],
  "com.apple.CoreSimulator.SimRuntime.iOS-16-0":[{"udid":"BBBB-2","name":"iPad","isAvailable":false},
                                                 {"udid":"CCCC-3","name":"iPhone 14","isAvailable":true},
                                                 {"udid":"DDDD-4","name":"Old"}]}})J";

// Inside single quotes the shell leaves everything alone except the closing quote itself. Each
// quote in the text therefore ends the string, adds an escaped quote and opens a new string: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The text is passed as an argument and not as the format, because printf would otherwise take the
// percent sign in a value such as "1.2GB (50%)" for a conversion.
std::string printing(const std::string& text) { return "printf '%s\\n' " + shellQuoted(text); }

// Gives the first match as a pointer into the caller's list, or null. The list must outlive the
// pointer, so callers keep it in a named variable unless they only compare the result with null in
// the same expression.
const DevToolOpportunity* find(const std::vector<DevToolOpportunity>& list, DevToolActionKind kind) {
    for (const auto& opportunity : list) {
        if (opportunity.kind == kind) return &opportunity;
    }
    return nullptr;
}

// The fixed text for a body that does not throw makes a missing refusal fail the comparison with a
// readable message. Exceptions not derived from std::exception pass through.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace

TEST(DevToolAdvisorRecords, StorePathsAreNormalisedAndKindsReadBackFromRawValues) {
    // A single store path given alone also becomes the one entry of the list, so code that reads
    // storePaths sees it too.
    const DevToolOpportunity fromPath(DevToolActionKind::homebrewCacheCleanup, "t", "s", 1, 1, "p", true, "/x", {"a"},
                                      "/cache");
    EXPECT_EQ(fromPath.storePaths, std::vector<std::string>{"/cache"});
    // Empty entries are dropped and the order is kept, so the single storePath becomes the first
    // entry left, "/a", and not the empty string at the front.
    const DevToolOpportunity fromList(DevToolActionKind::pnpmStorePrune, "t", "s", 1, 2, "p", false, std::nullopt, {},
                                      std::nullopt, std::vector<std::string>{"", "/a", "", "/b"});
    EXPECT_EQ(fromList.storePaths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(fromList.storePath, "/a");
    EXPECT_EQ(fromList.id(), "pnpmStorePrune");
    const DevToolOpportunity none(DevToolActionKind::dockerReclaimAdvisory, "t", "s", 1, 1, "p", false, std::nullopt,
                                  {}, std::nullopt);
    EXPECT_TRUE(none.storePaths.empty());
    EXPECT_FALSE(none.storePath);

    EXPECT_EQ(devToolActionKindFromRawValue("uvCachePrune"), DevToolActionKind::uvCachePrune);
    // The lookup is case-sensitive: one capital letter is enough to give no kind.
    EXPECT_FALSE(devToolActionKindFromRawValue("UvCachePrune"));
}

TEST(DevToolAdvisorSizes, HumanByteStringsReadAsDockerPrintsThem) {
    // Units without an i are powers of 1,000 and those with an i powers of 1,024, so 1.5GiB is 1.5
    // x 1,073,741,824 = 1,610,612,736. A number without a unit, a negative one or unreadable text
    // gives 0. So does 20000000TB: its 2 x 10^19 bytes exceed the signed 64-bit limit of about 9.2
    // x 10^18, and the result is 0, not the largest value.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"1.2GB (50%)", 1'200'000'000}, {"512MiB", 536'870'912}, {"2.3kB", 2'300},     {"0B", 0},
        {"42", 0},                       {"1e999GB", 0},          {"12TB", 12'000'000'000'000},
        {"1.5GiB", 1'610'612'736},       {"  7B  ", 7},           {"abcGB", 0},         {"-5GB", 0},
        {"20000000TB", 0} /* beyond 64 bits */,                   {"", 0}};
    for (const auto& [text, bytes] : cases) EXPECT_EQ(advisor::parseHumanByteString(text), bytes) << text;
}

TEST(DevToolAdvisorSimulators, UnavailableDevicesAreCountedAndBadListingsGiveNoneWhileOtherSourcesStay) {
    IsolatedHome home;
    // A pnpm store without its tool: the advisory entry every case still lists.
    test::writeSparseFile(home.root(), "home/.pnpm-store/v3/files/blob", 40 * MiB);

    const auto xcrun = test::writeStubTool(home.root(), "xcrun", printing(twoUnavailableDevices));
    const advisor::ExecutableOverrides overrides{{"xcrun", xcrun}};
    // The false argument leaves Docker out, so the results come from the simulator listing and the
    // stores in the home.
    const auto found = advisor::inspectOpportunities(4, home.home(), false, overrides);
    const auto* simulators = find(found, DevToolActionKind::xcodeUnavailableSimulators);
    ASSERT_NE(simulators, nullptr);
    EXPECT_EQ(simulators->title, "Unavailable Xcode Simulators");
    // The devices are counted from the listing alone. Their bytes come from folders below the
    // home, and none exists yet.
    EXPECT_EQ(simulators->estimatedBytes, 0);
    EXPECT_EQ(simulators->itemCount, 2);
    EXPECT_EQ(simulators->subtitle, "2 old runtime simulator devices can be pruned cleanly by Apple simctl.");
    EXPECT_EQ(simulators->executablePath, xcrun);
    EXPECT_EQ(simulators->executableArguments, (std::vector<std::string>{"simctl", "delete", "unavailable"}));
    EXPECT_TRUE(simulators->storePaths.empty());
    // The recorded line shows that inspecting only lists devices; the delete command is merely
    // stored in the entry.
    EXPECT_EQ(test::stubArguments(xcrun), "simctl list devices unavailable -j\n");
    ASSERT_NE(find(found, DevToolActionKind::pnpmStorePrune), nullptr);

    // A device folder that exists adds its bytes; one device reads in the singular.
    home.root().writeFileOfSize("home/Library/Developer/CoreSimulator/Devices/AAAA-1/data/disk", 300000);
    // The second device is unavailable too, but its udid is empty. It is left out, which brings
    // the count to 1.
    const auto one = test::writeStubTool(
        home.root(), "xcrun-one",
        printing(R"J({"devices":{"r":[{"udid":"AAAA-1","isAvailable":false},{"udid":"","isAvailable":false}]}})J"));
    const auto single = advisor::inspectUnavailableSimulators(4, home.home(), advisor::ExecutableOverrides{{"xcrun", one}});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->itemCount, 1);
    // The expected size is measured and not written as 300000, because the space a file takes on
    // disk depends on the file system.
    EXPECT_EQ(single->estimatedBytes,
              advisor::measureDirectoryBytes(home.home() + "/Library/Developer/CoreSimulator/Devices/AAAA-1"));
    // Keeps the comparison above from passing with 0 on both sides.
    EXPECT_GT(single->estimatedBytes, 0);
    EXPECT_EQ(single->subtitle, "1 old runtime simulator device can be pruned cleanly by Apple simctl.");

    // Each of these listings must give no simulator entry. The second prints a fully valid listing
    // and then fails, so the exit status decides even when the output could be read. In the
    // fourth, a numeric udid makes the device unusable.
    const std::vector<std::pair<std::string, std::string>> unusable{
        {"no isAvailable", printing(R"J({"devices":{"r":[{"udid":"AAAA-1","name":"x"}]}})J")},
        {"exit status 1", printing(twoUnavailableDevices) + "; exit 1"},
        {"not JSON", "echo 'simctl: error'"},
        {"wrong type", printing(R"J({"devices":{"r":[{"udid":7,"isAvailable":false}]}})J")},
        {"no devices", printing(R"J({"runtimes":[]})J")},
    };
    for (const auto& [label, body] : unusable) {
        const auto stub = test::writeStubTool(home.root(), "xcrun-bad", body);
        const auto list = advisor::inspectOpportunities(4, home.home(), false, advisor::ExecutableOverrides{{"xcrun", stub}});
        EXPECT_EQ(find(list, DevToolActionKind::xcodeUnavailableSimulators), nullptr) << label;
        // A failed simulator listing must not cost the user the other findings: the pnpm store is
        // still reported beside it.
        EXPECT_NE(find(list, DevToolActionKind::pnpmStorePrune), nullptr) << label;
    }
}

TEST(DevToolAdvisorStores, ThresholdIsInclusiveAndAMissingToolGivesTheAdvisoryVariant) {
    IsolatedHome home;
    home.root().writeFileOfSize("home/.local/share/pnpm/store/v3/a", 200000);
    home.root().writeFileOfSize("home/.local/share/pnpm/store/v3/b", 70000);
    const std::string store = home.home() + "/.local/share/pnpm/store";
    // The test takes the measured size as its threshold because allocation varies. With 4 KiB
    // blocks, for example, the two files would usually take 200,704 and 73,728 bytes, not 200,000
    // and 70,000.
    const std::int64_t measured = advisor::measureDirectoryBytes(store);
    ASSERT_GT(measured, 0);
    // An empty override map is not the same as no map: no tool is found at all, so a pnpm
    // installed on the test machine can't change the result.
    const advisor::ExecutableOverrides none{};
    const auto exact = advisor::inspectPnpmStore(home.home(), measured, none);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->estimatedBytes, measured);
    // One byte above the measured size gives no entry, while the equal threshold above does.
    EXPECT_FALSE(advisor::inspectPnpmStore(home.home(), measured + 1, none));

    EXPECT_EQ(exact->title, "pnpm Package Store");
    EXPECT_FALSE(exact->canExecuteInApp);
    EXPECT_FALSE(exact->executablePath);
    EXPECT_TRUE(exact->executableArguments.empty());
    EXPECT_EQ(exact->subtitle, "pnpm store detected, but pnpm CLI was not found. Run 'pnpm store prune' in Terminal.");
    EXPECT_EQ(exact->storePath, store);

    // With its tool the store can be pruned inside the application.
    const auto pnpm = test::writeStubTool(home.root(), "pnpm", "exit 0");
    const auto runnable = advisor::inspectPnpmStore(home.home(), measured, advisor::ExecutableOverrides{{"pnpm", pnpm}});
    ASSERT_TRUE(runnable);
    EXPECT_TRUE(runnable->canExecuteInApp);
    EXPECT_EQ(runnable->executablePath, pnpm);
    // Only the arguments are kept here, with the program in executablePath, so no shell has to
    // split a command line.
    EXPECT_EQ(runnable->executableArguments, (std::vector<std::string>{"store", "prune"}));
}

TEST(DevToolAdvisorStores, TheInspectionPassesThirtyTwoMiBAsItsThreshold) {
    // 32 x 1,048,576 is 33,554,432, which is still reported; one byte less is not.
    const std::vector<std::pair<long long, bool>> cases{{33'554'432, true}, {33'554'431, false}};
    for (const auto& [size, reported] : cases) {
        IsolatedHome home;
        test::writeSparseFile(home.root(), "home/.local/share/pnpm/store/blob", size);
        test::writeSparseFile(home.root(), "home/.cache/uv/wheels/blob", size);
        // Docker is asked for here, but the empty overrides give it no executable, so only the two
        // stores can appear.
        const auto list = advisor::inspectOpportunities(4, home.home(), true, advisor::ExecutableOverrides{});
        EXPECT_EQ(find(list, DevToolActionKind::pnpmStorePrune) != nullptr, reported) << size;
        const auto* uv = find(list, DevToolActionKind::uvCachePrune);
        ASSERT_EQ(uv != nullptr, reported) << size;
        // In the case below the threshold there is no uv entry, and the checks that follow would
        // dereference null.
        if (!uv) continue;
        // ~/.cache/uv and the cache folder's uv are one place here: counted once.
        EXPECT_EQ(uv->estimatedBytes, size);
        EXPECT_EQ(uv->itemCount, 1);
        EXPECT_EQ(uv->subtitle, "uv cache detected, but uv CLI was not found. Run 'uv cache prune' in Terminal.");
        // Equal sizes keep the inspection order: pnpm before uv.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].kind, DevToolActionKind::pnpmStorePrune);
    }
}

TEST(DevToolAdvisorStores, LinkedStoresAreSkippedAndOnePlaceIsMeasuredOnce) {
    IsolatedHome home;
    home.root().writeFileOfSize("home/.local/share/pnpm/store/v3/a", 120000);
    home.root().writeFileOfSize("elsewhere/big", 900000);
    // ~/.pnpm-store is a link to another folder: skipped, not followed.
    ASSERT_EQ(::symlink((home.root() / "elsewhere").c_str(), (home.home() + "/.pnpm-store").c_str()), 0);
    // ~/Library/pnpm leads to ~/.local/share/pnpm: its store is the same place.
    home.root().makeDir("home/Library");
    ASSERT_EQ(::symlink((home.home() + "/.local/share/pnpm").c_str(), (home.home() + "/Library/pnpm").c_str()), 0);

    // Three candidates shrink to one store. The first passes through a linked parent folder, which
    // is allowed; the second resolves to the same place and is dropped; the third is itself a link
    // and is skipped, so the 900,000 bytes behind it never count.
    const auto stores = advisor::measureUniqueStores({home.home() + "/Library/pnpm/store",
                                                      home.home() + "/.local/share/pnpm/store",
                                                      home.home() + "/.pnpm-store"});
    ASSERT_TRUE(stores);
    const std::int64_t once = advisor::measureDirectoryBytes(home.home() + "/.local/share/pnpm/store");
    EXPECT_EQ(stores->totalBytes, once);
    EXPECT_EQ(stores->storeCount, 1);
    // The path reported is the first spelling passed in, not the resolved one, so the order of the
    // candidates decides what the user sees.
    EXPECT_EQ(stores->storePaths, std::vector<std::string>{home.home() + "/Library/pnpm/store"});
    EXPECT_EQ(stores->primaryPath, home.home() + "/Library/pnpm/store");

    // Two distinct stores: the larger is primary, the earlier wins a tie.
    home.root().writeFileOfSize("home/two/a", 50000);
    home.root().writeFileOfSize("home/three/a", 50000);
    const auto tie = advisor::measureUniqueStores({home.home() + "/two", home.home() + "/three"});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->primaryPath, home.home() + "/two");
    EXPECT_EQ(tie->storeCount, 2);

    // The store-path total: relative, empty, repeated and linked entries add nothing.
    EXPECT_EQ(advisor::measureStorePathsBytes({home.home() + "/two", "two", "", home.home() + "/two/",
                                               home.home() + "/.pnpm-store", home.home() + "/two/../two"}),
              advisor::measureDirectoryBytes(home.home() + "/two"));
}

TEST(DevToolAdvisorDocker, ReclaimableRowsAreSummedAndTheAdvisoryNeverRunsWhenNotAsked) {
    IsolatedHome home;
    // Docker prints one JSON object per line, so rows stand alone and a bad one loses only itself.
    // Here 1,200,000,000 + 536,870,912 gives 1,736,870,912 bytes from two rows. The zero row, the
    // row without a Reclaimable value, the one with a number in its place and the line that is not
    // JSON add neither bytes nor items.
    const auto docker = test::writeStubTool(home.root(), "docker",
                                            printing(R"J({"Type":"Images","Reclaimable":"1.2GB (50%)"})J") + "; " +
                                                printing(R"J({"Type":"Build Cache","Reclaimable":"512MiB"})J") + "; " +
                                                printing(R"J({"Type":"Volumes","Reclaimable":"0B (0%)"})J") + "; " +
                                                printing(R"J({"Type":"Containers"})J") + "; " +
                                                printing(R"J({"Type":"Odd","Reclaimable":12})J") + "; echo 'not json'");
    const advisor::ExecutableOverrides overrides{{"docker", docker}};
    const auto list = advisor::inspectOpportunities(10, home.home(), true, overrides);
    // The home holds no stores, so the Docker entry stands alone.
    ASSERT_EQ(list.size(), 1u);
    const auto& found = list[0];
    EXPECT_EQ(found.kind, DevToolActionKind::dockerReclaimAdvisory);
    EXPECT_EQ(found.title, "Docker Unused Images / Build Cache");
    EXPECT_EQ(found.estimatedBytes, 1'736'870'912);
    EXPECT_EQ(found.itemCount, 2);
    EXPECT_FALSE(found.canExecuteInApp);
    // Even though the docker stub was found and run for the listing, the entry carries no
    // executable, which leaves nothing for a later action to start.
    EXPECT_FALSE(found.executablePath);
    EXPECT_EQ(found.commandPreview, "docker system df (run 'docker image prune' in Terminal)");
    EXPECT_EQ(found.subtitle,
              "Read-only advisory from 'docker system df'. Prune from Docker Desktop or Terminal when safe.");
    EXPECT_EQ(test::stubArguments(docker), "system df --format {{json .}}\n");

    const auto quiet = test::writeStubTool(home.root(), "docker-quiet", "echo '{}'");
    EXPECT_TRUE(advisor::inspectOpportunities(4, home.home(), false, advisor::ExecutableOverrides{{"docker", quiet}}).empty());
    // An empty result alone could also come from a docker that ran and printed nothing useful. The
    // missing recording shows it was not started.
    EXPECT_EQ(test::stubArguments(quiet), "");
}

TEST(DevToolAdvisorMeasure, CountsEachHardLinkButNoSymlinkedFolderOrMount) {
    test::TempDir dir;
    dir.writeFileOfSize("tree/a.bin", 123457);
    dir.makeDir("tree/sub");
    // A second name for the same data, placed in another folder. The measure adds it again, so the
    // total is the sum over names and can exceed the space a deletion would free.
    ASSERT_EQ(::link((dir / "tree/a.bin").c_str(), (dir / "tree/sub/a-link.bin").c_str()), 0);
    dir.writeFileOfSize("tree/sub/deeper/b.bin", 40000);
    dir.writeFile("tree/empty.txt");
    dir.writeFileOfSize("large/big.bin", 3 * MiB);
    ASSERT_EQ(::symlink((dir / "large").c_str(), (dir / "tree/large-link").c_str()), 0);
    dir.makeDir("tree/mounted");
    // The mount must be in place before inside.bin is written, or its 2 MiB would land in the
    // measured tree and belong in the sum.
    const test::PrivateMount mount("tmpfs", dir / "tree/mounted", "tmpfs", "size=8m");
    if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is refused here (needs root and mount rights)";
    dir.writeFileOfSize("tree/mounted/inside.bin", 2 * MiB);

    // An independent answer from the system's own tools: -xdev stays on one file system, -type f
    // passes over links, and %b counts 512-byte blocks, which awk adds up and turns into bytes.
    const std::string sum = test::captureShell("find '" + (dir / "tree") +
                                               "' -xdev -type f -printf '%b\\n' | awk '{s+=$1} END {print s*512}'");
    const std::int64_t expected = std::stoll(sum);
    // Makes sure that both names of a.bin are in the expected sum: 2 x 123,457 is 246,914 bytes
    // before b.bin is added.
    EXPECT_GT(expected, 2 * 123457);
    EXPECT_EQ(advisor::measureDirectoryBytes(dir / "tree"), expected);
    EXPECT_EQ(advisor::measureStorePathsBytes({dir / "tree"}), expected);

    // A deadline already past: nothing for a folder, the size for a file.
    const auto past = advisor::Clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(advisor::measureDirectoryBytes(dir / "tree", past), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "tree/a.bin").c_str(), &st), 0);
    // The expected size comes from st_blocks, which counts units of 512 bytes whatever the block
    // size of the file system, and not from the file's length.
    EXPECT_EQ(advisor::measureDirectoryBytes(dir / "tree/a.bin", past), st.st_blocks * 512);
    // A link given as the starting folder is not followed either, just like one met during the
    // walk.
    EXPECT_EQ(advisor::measureDirectoryBytes(dir / "tree/large-link"), 0);
    // A folder that does not exist measures as 0 and raises no error, so callers can pass places
    // that may be absent.
    EXPECT_EQ(advisor::measureDirectoryBytes(dir / "missing"), 0);
}

TEST(DevToolAdvisorExecutables, OverridesReplaceTheFixedPlacesAndPathIsNeverSearched) {
    IsolatedHome home;
    const auto tool = test::writeStubTool(home.root(), "brew", "exit 0");
    const auto plain = home.root().writeFile("bin/not-executable", "#!/bin/sh\n");
    // With no override map the candidates are tried in order, and the first is passed over because
    // it lacks the execute permission.
    EXPECT_EQ(advisor::resolveExecutable("brew", {plain, tool}, std::nullopt), tool);
    // Once a map is given it replaces the candidates completely. The tool is in the list and could
    // run, yet it is not found because the map has no entry for it.
    EXPECT_FALSE(advisor::resolveExecutable("brew", {tool}, advisor::ExecutableOverrides{}));
    EXPECT_FALSE(advisor::resolveExecutable("brew", {}, advisor::ExecutableOverrides{{"brew", plain}}));
    // Folders normally carry execute bits as well, so a permission check alone would accept the
    // home folder as a program.
    EXPECT_FALSE(advisor::resolveExecutable("brew", {}, advisor::ExecutableOverrides{{"brew", home.home()}}));
    EXPECT_EQ(advisor::resolveExecutable("brew", {}, advisor::ExecutableOverrides{{"brew", tool}}), tool);

    // The Linux places and the XDG cache folder.
    const auto brewPlaces = advisor::defaultExecutableCandidates("brew", home.home());
    // The copy in the user's home is the last resort, after the shared places.
    EXPECT_EQ(brewPlaces.back(), home.home() + "/.linuxbrew/bin/brew");
    const auto uvPlaces = advisor::defaultExecutableCandidates("uv", home.home());
    EXPECT_EQ(uvPlaces[2], "/usr/bin/uv");
    test::ScopedEnv env;
    env.set("XDG_CACHE_HOME", home.root() / "xdg-cache");
    EXPECT_EQ(advisor::cacheDirectory(home.home()), home.root() / "xdg-cache");
    // A relative value would depend on the current folder, so it is ignored and the home's .cache
    // is used.
    env.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(advisor::cacheDirectory(home.home()), home.home() + "/.cache");
}

TEST(DevToolAdvisorHomebrew, TheCacheLivesInTheXDGCacheFolderAndNeedsBrew) {
    IsolatedHome home;
    test::writeSparseFile(home.root(), "home/.cache/Homebrew/downloads/bottle.tar.gz", 40 * MiB);
    // The store is large enough, so only the missing brew can explain the empty result. Unlike
    // pnpm and uv, Homebrew gets no advisory entry without its tool.
    EXPECT_FALSE(advisor::inspectHomebrewCache(home.home(), advisor::defaultMinStoreBytes, advisor::ExecutableOverrides{}));
    const auto brew = test::writeStubTool(home.root(), "brew", "exit 0");
    const auto found =
        advisor::inspectHomebrewCache(home.home(), advisor::defaultMinStoreBytes, advisor::ExecutableOverrides{{"brew", brew}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->estimatedBytes, 40 * MiB);
    EXPECT_EQ(found->storePath, home.home() + "/.cache/Homebrew");
    EXPECT_EQ(found->commandPreview, "brew cleanup -s");
    EXPECT_EQ(found->subtitle, "Cached installers & bottles from past brew installs/upgrades.");
    EXPECT_EQ(test::stubArguments(brew), "");  // looking is not running
}

TEST(DevToolAdvisorActions, OutcomesAndRefusalsBecomeTheUserMessages) {
    IsolatedHome home;
    const std::string cache = home.root().makeDir("home/.cache/Homebrew");
    ProtectedPathsStore store(home.root() / "protected.json");
    // Builds a runnable entry for a given brew path. The tests below vary that path or the stores,
    // so each refusal has a single cause.
    const auto brewOpportunity = [&](const std::string& brew) {
        return DevToolOpportunity(DevToolActionKind::homebrewCacheCleanup, "Homebrew Download Cache", "s", 1, 1,
                                  "brew cleanup -s", true, brew, {"cleanup", "-s"}, cache);
    };

    // One run of the stub: its shell body, the time limit in seconds, the text expected from the
    // result or the exception, and whether an exception is expected.
    struct Case {
        std::string label, body;
        double timeout;
        std::string expected;
        bool throws;
    };
    // On success the tool's trimmed output is the message, or a fixed line if it printed nothing.
    // On failure the error output is used, or else the exit status. The sleeping stub leaves a
    // background child and writes its process ID to a file; its limit of 1.9 seconds is shown cut
    // down to "1s".
    const std::vector<Case> cases{
        {"silent success", "exit 0", 10, "Completed: brew cleanup -s", false},
        {"summary", "echo '  Removing: 3 files  '", 10, "Removing: 3 files", false},
        {"locked", "echo 'Error: locked' >&2; exit 2", 10, "brew cleanup -s failed: Error: locked", true},
        {"silent failure", "exit 1", 10, "brew cleanup -s failed: Exited with status 1.", true},
        {"sleeping", "sleep 30 & echo $! > \"$0.child\"; wait", 1.9, "brew cleanup -s timed out after 1s.", true},
    };
    for (const auto& c : cases) {
        // Each pass rewrites the stub at the same path, which is why the recording is deleted at
        // the end of the pass.
        const auto brew = test::writeStubTool(home.root(), "brew", c.body);
        std::string text;
        bool threw = false;
        try {
            text = advisor::executeSafeAction(brewOpportunity(brew), c.timeout, store);
        } catch (const SafeFileError& error) {
            text = error.what();
            threw = true;
        }
        EXPECT_EQ(text, c.expected) << c.label;
        EXPECT_EQ(threw, c.throws) << c.label;
        // "cleanup -s" and its line break are 11 characters, so this compares the first recorded
        // line.
        EXPECT_EQ(test::stubArguments(brew).substr(0, 11), "cleanup -s\n") << c.label;
        // Ending only the shell would leave its background sleep running for up to 30 seconds, so
        // both processes must be gone after a timeout.
        if (c.label == "sleeping") {
            EXPECT_TRUE(test::processGone(test::stubPID(brew)));
            std::ifstream childFile(brew + ".child");
            pid_t child = 0;
            childFile >> child;
            // The value stays 0 if the stub never wrote its child's ID, and 0 does not name a
            // process that could be checked.
            ASSERT_GT(child, 0);
            EXPECT_TRUE(test::processGone(child));
        }
        ::unlink((brew + ".args").c_str());
    }

    // A store inside a Sacred folder: refused before anything runs.
    const auto brew = test::writeStubTool(home.root(), "brew", "exit 0");
    ::unlink((brew + ".args").c_str());
    // The protected folder is the parent of the store, so the refusal has to cover everything
    // below a protected path, not just an exact match.
    store.add(home.home() + "/.cache");
    EXPECT_EQ(errorText([&] { advisor::executeSafeAction(brewOpportunity(brew), 10, store); }),
              "Blocked: " + cache + " touches Sacred Folder '" + home.home() + "/.cache" +
                  "'. Unlock it in the Inspector or Settings -> Safety to modify.");
    EXPECT_EQ(test::stubArguments(brew), "");
    // Lifted again so that the refusals below come from their own causes.
    store.remove(home.home() + "/.cache");

    // Advisory and vanished tools are read-only.
    const DevToolOpportunity docker(DevToolActionKind::dockerReclaimAdvisory, "Docker Unused Images / Build Cache", "s",
                                    5, 1, "docker system df (run 'docker image prune' in Terminal)", false,
                                    std::nullopt, {}, std::nullopt);
    EXPECT_EQ(errorText([&] { advisor::executeSafeAction(docker, 10, store); }),
              "'Docker Unused Images / Build Cache' is read-only inside Kestrune Dova. Run 'docker system df (run "
              "'docker image prune' in Terminal)' in Terminal if appropriate.");
    // The entry still says it can run in the application, but its program does not exist. The path
    // is checked again at the time of the action, since a tool can disappear after the inspection.
    EXPECT_EQ(errorText([&] { advisor::executeSafeAction(brewOpportunity(home.root() / "bin/gone"), 10, store); }),
              "'Homebrew Download Cache' is read-only inside Kestrune Dova. Run 'brew cleanup -s' in Terminal if "
              "appropriate.");

    // A protected system store.
    auto system = brewOpportunity(brew);
    // Only the list is changed, while storePath still names the harmless cache, so the check must
    // read the list. The message shows /usr/lib, which means the path is normalised before it is
    // compared.
    system.storePaths = {"/usr/lib/../lib"};
    EXPECT_EQ(errorText([&] { advisor::executeSafeAction(system, 10, store); }),
              "Blocked for safety: /usr/lib is a protected macOS system or root path.");
    EXPECT_EQ(test::stubArguments(brew), "");
}

TEST(DevToolAdvisorActions, AStopDuringTheRunEndsTheToolAndReportsTheCancellation) {
    IsolatedHome home;
    ProtectedPathsStore store(home.root() / "protected.json");
    const auto brew = test::writeStubTool(home.root(), "brew", "sleep 60 & echo $! > \"$0.child\"; wait");
    // The entry has no store path, so no folder check can refuse it before the tool starts.
    const DevToolOpportunity opportunity(DevToolActionKind::homebrewCacheCleanup, "Homebrew Download Cache", "s", 1, 1,
                                         "brew cleanup -s", true, brew, {"cleanup", "-s"}, std::nullopt);
    std::stop_source stop;
    // Waits for the stub to record its process ID, so the stop arrives while the tool is running
    // and not before it starts.
    std::thread stopper([&] {
        test::eventually([&] { return test::stubPID(brew) > 0; });
        stop.request_stop();
    });
    std::string text;
    bool cancelled = false;
    try {
        // The limit of 120 seconds and the stub's 60-second sleep are both far off, so an early
        // end can only come from the stop.
        advisor::executeSafeAction(opportunity, 120, store, stop.get_token());
    } catch (const BoundedSubprocessError& error) {
        cancelled = error.kind() == BoundedSubprocessError::Kind::cancelled;
        text = error.what();
    }
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // program.
    stopper.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(text, "The operation was cancelled.");
    EXPECT_TRUE(test::processGone(test::stubPID(brew)));

    // Stopped before the call: nothing starts.
    const auto idle = test::writeStubTool(home.root(), "brew-idle", "exit 0");
    // A copy under a new stub path, so an empty recording can't be confused with the first run.
    // The stop source is used again as it is: a requested stop can't be withdrawn.
    auto second = opportunity;
    second.executablePath = idle;
    EXPECT_EQ(errorText([&] { advisor::executeSafeAction(second, 10, store, stop.get_token()); }),
              "The operation was cancelled.");
    EXPECT_EQ(test::stubArguments(idle), "");
}

// A cancelled inspection stops its walks and its child and drops its result.
TEST(DevToolAdvisorCancellation, AStoppedInspectionReturnsNothingAndEndsItsChild) {
    IsolatedHome home;
    test::writeSparseFile(home.root(), "home/.pnpm-store/blob", 40 * MiB);
    home.root().writeFileOfSize("home/.pnpm-store/real", 64 * 1024);

    // Already stopped: no child starts, no store is reported, no folder is read.
    const auto idle = test::writeStubTool(home.root(), "xcrun-idle", printing(twoUnavailableDevices));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(advisor::inspectOpportunities(4, home.home(), true, advisor::ExecutableOverrides{{"xcrun", idle}},
                                              stopped.get_token())
                    .empty());
    EXPECT_EQ(test::stubArguments(idle), "");
    // No deadline is given, so the 0 for this filled folder is due to the token alone.
    EXPECT_EQ(advisor::measureDirectoryBytes(home.home() + "/.pnpm-store", std::nullopt, stopped.get_token()), 0);
    // The result is empty and not a total of 0, so a stopped measurement can't pass for an empty
    // store.
    EXPECT_FALSE(advisor::measureUniqueStores({home.home() + "/.pnpm-store"}, stopped.get_token()));

    // Stopped while the simulator listing runs: the child's group ends at once.
    const auto slow = test::writeStubTool(home.root(), "xcrun-slow", "sleep 60 & echo $! > \"$0.child\"; wait");
    std::stop_source stop;
    std::thread stopper([&] {
        test::eventually([&] { return test::stubPID(slow) > 0; });
        stop.request_stop();
    });
    const auto list =
        advisor::inspectOpportunities(120, home.home(), false, advisor::ExecutableOverrides{{"xcrun", slow}}, stop.get_token());
    stopper.join();
    // The home holds a store large enough to report, so an empty list means that findings are
    // dropped as a whole and no partial list is returned.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(test::processGone(test::stubPID(slow)));

    // Without a token the same home gives the store.
    EXPECT_EQ(advisor::inspectOpportunities(4, home.home(), false, advisor::ExecutableOverrides{}).size(), 1u);
}
