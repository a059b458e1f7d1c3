/*
 * Exercises two ways of freeing local space, thinning APFS snapshots and evicting cloud items,
 * without touching real snapshots or cloud storage. Small shell scripts take the place of the
 * external tool, and a callback that notes the paths it gets takes the place of the evictor. Each
 * test works in a temporary folder of its own, which for eviction also holds the protected-paths
 * store, and errors are compared by their text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ErrorText.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsSnapshots.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

namespace {

// The file name carries a hash of the body, so scripts with different bodies can lie side by side
// in one folder. The mode set below lets the script be launched as a program.
std::string stubTool(const test::TempDir& dir, const std::string& body) {
    const auto path = dir.writeFile("tmutil-" + std::to_string(std::hash<std::string>{}(body)), "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(SnapshotThinning, ArgumentsOutcomesAndMessages) {
    test::TempDir dir;
    const auto mount = dir.makeDir("vol");
    const auto echoArgs = stubTool(dir, "echo \"$@\"");
    // The script prints its arguments, so the returned text shows the command line itself, without
    // the newline that echo adds.
    EXPECT_EQ(ops::thinLocalAPFSSnapshots(mount, 5000, {}, echoArgs), "thinlocalsnapshots " + mount + " 5000 4");

    struct Case {
        std::string mount;
        std::int64_t bytes;
        std::string tool;
        // Empty when only the start of the launch error is checked.
        std::string message;
    };
    // With nothing printed the exit status is reported (3); text on stderr takes its place.
    const Case cases[] = {
        {mount, 0, echoArgs, "Requested snapshot purge size must be greater than zero."},
        {dir / "none", 10, echoArgs, "Mount path does not exist: " + (dir / "none")},
        {mount, 10, stubTool(dir, "exit 3"), "Snapshot thinning failed: tmutil exited with status 3."},
        {mount, 10, stubTool(dir, "echo 'no snapshots' >&2; exit 1"), "Snapshot thinning failed: no snapshots"},
        {mount, 10, dir / "missing-tool", ""},
    };
    for (const auto& c : cases) {
        const auto message = errorOf([&] { ops::thinLocalAPFSSnapshots(c.mount, c.bytes, {}, c.tool); });
        if (c.message.empty()) {
            EXPECT_EQ(message.rfind("Failed to launch tmutil: ", 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    const auto silent = ops::thinLocalAPFSSnapshots(mount, 1048576, {}, stubTool(dir, "exit 0"));
    EXPECT_EQ(silent.rfind("Requested APFS snapshot thinning for ", 0), 0u);
    EXPECT_EQ(silent.back(), '.');
}

TEST(CloudEviction, EvictsOnlyConfirmedUnpinnedItems) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto a = dir.writeFile("cloud/a");
    const auto b = dir.writeFile("cloud/b");
    const auto c = dir.writeFile("cloud/c");
    const auto d = dir.writeFile("cloud/d");
    const auto pinned = dir.writeFile("cloud/pinned");
    // Its upload state equals that of a, so only this tag can make it skipped.
    ops::setFinderTags({"Keep Downloaded"}, pinned);
    const CloudUploadSafetyState uploaded(true, false, std::nullopt, false);
    const std::map<std::string, CloudUploadSafetyState> states{
        {a, uploaded},
        {b, CloudUploadSafetyState(true, true, std::nullopt, false)},
        {dir / "cloud/./c", uploaded}, // found by the caller's own spelling
        {d, CloudUploadSafetyState(std::nullopt, std::nullopt, std::nullopt, false)},
        {pinned, uploaded},
    };
    std::vector<std::string> evicted;
    const auto result = ops::evictLocalCloudItems({a, b, dir / "cloud/./c", d, pinned}, states,
                                                  [&](const std::string& p) { evicted.push_back(p); }, store);
    // The evictor gets the plain path of c, while the result below keeps the caller's spelling
    // with "/./".
    EXPECT_EQ(evicted, (std::vector<std::string>{a, c}));
    EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{a, dir / "cloud/./c"}));
    // b, d and pinned are all skipped, but the error names only the first in list order.
    EXPECT_EQ(result.failedError, "Skipped 'b': item is pinned or has an incomplete/failed cloud upload.");

    // The platform evictor refuses honestly, and nothing is removed.
    const auto platform = ops::evictLocalCloudItems({a}, states, {}, store);
    EXPECT_TRUE(platform.succeededURLs.empty());
    ASSERT_TRUE(platform.failedError.has_value());
    EXPECT_EQ(platform.failedError->rfind("a: ", 0), 0u);
    EXPECT_TRUE(test::runShell("test -e '" + a + "'") == 0);
}

TEST(CloudEviction, ProtectedItemStopsTheBatchBeforeAnything) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto a = dir.writeFile("a");
    ASSERT_TRUE(store.add(dir.makeDir("Sacred")));
    int calls = 0;
    EXPECT_EQ(errorOf([&] {
                  ops::evictLocalCloudItems({a, dir / "Sacred"}, std::nullopt, [&](const std::string&) { ++calls; }, store);
              }),
              SafeFileError::userProtectedPath(dir / "Sacred", dir / "Sacred").what());
    // The unprotected file comes first in the list, so zero calls shows that protection is checked
    // for the whole batch before evicting starts.
    EXPECT_EQ(calls, 0);
}
