// The folder measures of the advisors (game sizes, application footprints,
// model sizes, tool caches) reach files below paths longer than PATH_MAX and
// stay on the measured folder's drive.
#include <gtest/gtest.h>

#include <functional>

#include "Advisors/AIModelInspectorInternal.h"
#include "Advisors/DevToolAdvisor.h"
#include "Advisors/GameLibraryInspector.h"
#include "PrivateMount.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

// Each level adds two bytes, so the path passes the 4,096 bytes of PATH_MAX on Linux and can't be
// handed to the kernel in one piece.
constexpr int depth = 3'000; // 6,000 bytes of path below the game folder

class DeepFolderMeasureTest : public ::testing::Test {
protected:
    // The returned byte count is what both tests expect from the measures, in place of the length
    // asked for.
    static std::int64_t deepFile(const std::string& folder, std::size_t bytes) {
        return test::writeDeepFile(folder, depth, "pak.vpk", bytes);
    }

    test::IsolatedHome home;
    // Refers into home, so home must stay declared first: members are initialised in declaration
    // order.
    const test::TempDir& dir = home.root();
};

// One table holds the measures to the same expectation; the label names the failing one.
const std::vector<std::pair<const char*, std::function<std::int64_t(const std::string&)>>>& measures() {
    static const std::vector<std::pair<const char*, std::function<std::int64_t(const std::string&)>>> all{
        {"game and application sizes", [](const std::string& p) { return GameLibraryInspector::measureTreeBytes(p); }},
        {"model sizes", [](const std::string& p) { return AIModelInspector::detail::measureRegularTree(p, {}).bytes; }},
        {"tool caches", [](const std::string& p) { return DevToolAdvisor::measureDirectoryBytes(p); }},
    };
    return all;
}

} // namespace

TEST_F(DeepFolderMeasureTest, AFileFarBelowPathMaxIsMeasured) {
    const std::string steamApps = dir.makeDir("library/steamapps");
    const std::string game = dir.makeDir("library/steamapps/common/Deep");
    const std::int64_t bytes = deepFile(game, 100 * 1024);
    // Without this floor, a measure that returned 0 could match a file that was never written.
    ASSERT_GE(bytes, 100 * 1024);
    for (const auto& [what, measure] : measures()) EXPECT_EQ(measure(game), bytes) << what;

    // The installdir value is looked up below steamapps/common, which leads to the game folder
    // made above.
    const auto entry = GameLibraryInspector::parseSteamAppManifest(
        "\"appid\" \"7\"\n\"name\" \"Deep\"\n\"installdir\" \"Deep\"\n", steamApps);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sizeBytes, bytes);
}

TEST_F(DeepFolderMeasureTest, AnotherDriveMountedInsideIsNotMeasured) {
    const std::string folder = dir.makeDir("library/tool");
    const std::int64_t own = deepFile(folder, 8192);
    const std::string inner = dir.makeDir("library/tool/mounted");
    const test::PrivateMount drive("tmpfs", inner, "tmpfs", "size=16m");
    if (!drive.ok()) GTEST_SKIP() << "this run may not mount a file system";
    // Written after the mount, so the 4 MiB land on the tmpfs. Written earlier, they would lie on
    // the folder's own drive.
    dir.writeFileOfSize("library/tool/mounted/big.bin", 4 * 1024 * 1024);
    for (const auto& [what, measure] : measures()) EXPECT_EQ(measure(folder), own) << what;
}
