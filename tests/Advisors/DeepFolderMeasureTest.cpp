// The folder measures of the advisors (game sizes, application footprints,
// model sizes, tool caches) reach files below paths longer than PATH_MAX and
// stay on the measured folder's drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "Advisors/AIModelInspectorInternal.h"
#include "Advisors/DevToolAdvisor.h"
#include "Advisors/GameLibraryInspector.h"
#include "PrivateMount.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

constexpr int depth = 3'000; // 6,000 bytes of path below the game folder

class DeepFolderMeasureTest : public ::testing::Test {
protected:
    ~DeepFolderMeasureTest() override {
        // rm walks relative to open folders; the test folder's own removal
        // would stop at PATH_MAX.
        test::runShell("rm -rf '" + dir.path() + "/library'");
    }

    /// Makes `depth` nested folders "d" below `folder` and a file of `bytes`
    /// at the bottom, each step relative to the open parent; returns the
    /// file's allocated bytes.
    static std::int64_t deepFile(const std::string& folder, std::size_t bytes) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            ::mkdirat(fd, "d", 0755);
            const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = child;
        }
        if (fd < 0) return -1;
        const int file = ::openat(fd, "pak.vpk", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        const std::string content(bytes, 'x');
        const bool written = file >= 0 && ::write(file, content.data(), content.size()) == static_cast<ssize_t>(bytes);
        struct stat st {};
        const bool stated = written && ::fstat(file, &st) == 0;
        ::close(file);
        ::close(fd);
        return stated ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
    }

    test::IsolatedHome home;
    const test::TempDir& dir = home.root();
};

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
    ASSERT_GE(bytes, 100 * 1024);
    for (const auto& [what, measure] : measures()) EXPECT_EQ(measure(game), bytes) << what;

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
    dir.writeFileOfSize("library/tool/mounted/big.bin", 4 * 1024 * 1024);
    for (const auto& [what, measure] : measures()) EXPECT_EQ(measure(folder), own) << what;
}
