/*
 * Drives the sweep engine's scan and execute calls against a temporary home that holds build
 * folders, tool stores and stub command-line tools. SweepHome builds that home, and its scan()
 * passes a reference time twenty days ahead, so files written now count as twenty days old. The
 * scan tests look rows up by path or compare the whole list in order. The execute tests build
 * their items by hand, so they do not depend on what a scan would propose. The replaced
 * clock_gettime serves the whole test binary through two shared atomics, so the test that arms it
 * has to disarm it again.
 */
#include "Advisors/QuickSweepEngine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DevToolAdvisorTestStubs.h"
#include "Platform/DisplayName.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "TestSupport.h"

using namespace duvi;
namespace sweep = duvi::QuickSweepEngine;
using duvi::test::IsolatedHome;
using std::chrono::system_clock;

// The wall clock as this test binary sees it can be made to step back: while
// armed, every reading of CLOCK_REALTIME is an hour earlier than the one
// before. The monotonic clock is never touched. Disarmed, the call passes
// straight through.
namespace {
// Read on every clock call, from whatever thread makes it, hence atomic. It is true only inside
// the budget test; everywhere else the real time passes through.
std::atomic<bool> wallClockSteppingBack{false};
// Seconds taken off by the latest armed reading. The budget test sets it to 0 before arming, so
// its first reading is exactly one hour behind the real time.
std::atomic<long> wallClockStepSeconds{0};
} // namespace

// Defined with C linkage under the C library's own name, so that dynamically resolved calls, such
// as those std::chrono makes inside the C++ runtime, land here. The budget test does not take this
// for granted: it checks that system_clock really steps back before it trusts its result.
extern "C" int clock_gettime(clockid_t id, struct timespec* time) {
    using Real = int (*)(clockid_t, struct timespec*);
    // RTLD_NEXT asks for the next definition after this one. Calling clock_gettime by name would
    // only enter this function again. The static is initialised once, even when several threads
    // make the first call together.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int status = real(id, time);
    // The time is altered only after the real call succeeded, since only then has it been filled
    // in. The coarse variant reads the same wall clock and has to agree with it.
    if (status == 0 && wallClockSteppingBack.load() && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        // fetch_add returns the value before the addition, so 3600 is added again here: the first
        // armed reading loses 0 + 3600 seconds, the second 3600 + 3600, the third 10,800. The
        // single atomic step gives two threads different offsets.
        time->tv_sec -= wallClockStepSeconds.fetch_add(3600) + 3600;
    }
    return status;
}

namespace {

constexpr long long MiB = 1024 * 1024;
constexpr double day = 86'400;

// The whole subtitle expected for a stale folder that is selected by default. The days are whole:
// an age of twenty days and some seconds has to read "20d".
const std::string staleText(int days) {
    return "Stale project (untouched " + std::to_string(days) +
           "d) \u2014 safe to move to Trash and rebuild when needed.";
}

// Sets access and modification time alike, cut down to whole seconds, so the stamp can be up to a
// second earlier than asked. A link is dated itself, not its target. The ASSERT leaves only this
// helper when it fails; the calling test goes on.
void setModificationTime(const std::string& path, system_clock::time_point when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

/// The sweep's fixture home: projects stale and active, hidden and nested
/// build folders, a Sacred project and DerivedData, every candidate 20 MiB.
struct SweepHome {
    // Has to stay the first member: the initialisers of the store and of the projects path both
    // read it, and members are built in the order of their declaration.
    IsolatedHome home;
    // The list of protected folders is kept beside the home folder, not in it, so the sweep does
    // not walk over it.
    ProtectedPathsStore store{home.root() / "protected.json"};
    std::string projects = home.home() + "/Projects";

    SweepHome() {
        const auto& root = home.root();
        // Taken before the first file is written. No scan can then have an earlier "now", which is
        // what lets a test demand an age of at least 3.0 days for the app project.
        const auto made = system_clock::now();
        root.writeFile("home/Projects/web/package.json", "{}");
        // The whole 20 MiB sits in a node_modules nested inside the outer one.
        root.writeFile("home/Projects/web/node_modules/react/index.js");
        test::writeSparseFile(root, "home/Projects/web/node_modules/react/node_modules/inner/x.bin", 20 * MiB);
        root.writeFile("home/Projects/app/src/main.c", "int main;");
        test::writeSparseFile(root, "home/Projects/app/node_modules/x.bin", 20 * MiB);
        // Dated 17 days ahead of the rest. Seen from twenty days later the source was touched 20 -
        // 17 = 3 days ago, which makes this the one active project of the fixture.
        setModificationTime(projects + "/app/src/main.c", made + std::chrono::hours(24 * 17));
        test::writeSparseFile(root, "home/Projects/py/.venv/lib/site.bin", 20 * MiB);
        root.writeFile("home/Projects/py/.venv/pyvenv.cfg");
        // A project folder with a hidden name. At 40 MiB it would head the list if it were
        // reported, so a scan that enters hidden folders shows up at once.
        test::writeSparseFile(root, "home/Projects/.cache2/node_modules/x.bin", 40 * MiB);
        // Has none of the marker files a target folder is judged by. The expected subtitle still
        // speaks of the protection, so that reason has to win over the missing marker.
        test::writeSparseFile(root, "home/Projects/secret/target/debug.bin", 20 * MiB);
        // One byte short of the 16,777,216 that scan() passes: 16,777,215 bytes must be left out,
        // which pins the limit exactly.
        test::writeSparseFile(root, "home/Projects/tiny/node_modules/x.bin", 16 * MiB - 1);
        test::writeSparseFile(root, "home/Library/Developer/Xcode/DerivedData/App-abc/Build.bin", 20 * MiB);
        store.add(projects + "/secret");
    }

    /// Twenty days after the fixture was made (taken now, after it was made).
    static system_clock::time_point twentyDaysLater() { return system_clock::now() + std::chrono::hours(24 * 20); }

    // The reference time is taken anew on each call. Overrides default to an empty map, not to
    // nullopt: the tests expect a tool without an entry there to be advice at most, whatever is
    // installed on the machine.
    QuickSweepReport scan(int maxDepth = 4, double budget = 30,
                          std::optional<sweep::ExecutableOverrides> overrides = sweep::ExecutableOverrides{},
                          std::stop_token cancel = {}) {
        return sweep::scan(home.home(), std::nullopt, store, twentyDaysLater(), maxDepth, budget, 33'554'432,
                           16'777'216, overrides, cancel);
    }
};

// Returns a pointer into the report, or null when no item has exactly this path. The report must
// outlive the pointer, so keep it in a variable; never pass a temporary. Callers assert on null
// before they read a field.
const QuickSweepItem* itemAt(const QuickSweepReport& report, const std::string& path) {
    for (const auto& item : report.items) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

// Keeps the report's order, so comparing the result checks sorting as well as content. The paths
// are copies, which makes it fine to pass a temporary report.
std::vector<std::string> pathsOf(const QuickSweepReport& report) {
    std::vector<std::string> paths;
    for (const auto& item : report.items) paths.push_back(item.path);
    return paths;
}

// A child process holding a file of a folder open on its standard input.
class Holder {
public:
    // The exec in the command makes sleep take over the shell's process, so the forked PID is the
    // one that holds the file and carries the name "sleep". The path is put between single quotes
    // and must not contain one itself.
    explicit Holder(const std::string& file) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec sleep 60 < '" + file + "'").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Kills the child and then waits for it, so that no zombie is left behind. Until the holder
    // goes out of scope the file stays open.
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A movable folder, untouched for 30 days and neither active nor protected. It names no store
// paths; the item then takes its own path as the only one. Tests copy such an item and change one
// field to show what that field decides.
QuickSweepItem folderItem(const std::string& id, const std::string& title, const std::string& path,
                          std::int64_t bytes) {
    return QuickSweepItem(id, QuickSweepCategory::workspaceBuildArtifact, title, "s", path, bytes, 30.0, false, false,
                          true, QuickSweepExecutionKind::moveToTrash(path));
}

} // namespace

// Builds items directly, without a scan or a disk. The first one only advises a command: it gets
// no store paths and cannot be selected, while a folder item gets its path as its store and can
// be.
TEST(QuickSweepModel, ItemsKindsAndCategoriesFollowTheirRules) {
    const QuickSweepItem preview("cli::uvCachePrune", QuickSweepCategory::managedPackageStore, "uv", "s",
                                 "uv cache prune", 1, std::nullopt, false, false, false,
                                 QuickSweepExecutionKind::advisoryOnly("uv cache prune"));
    EXPECT_TRUE(preview.storePaths.empty());
    EXPECT_FALSE(preview.isSelectable());
    const auto folder = folderItem("artifact::/p/node_modules", "p/node_modules", "/p/node_modules", 5);
    EXPECT_EQ(folder.storePaths, std::vector<std::string>{"/p/node_modules"});
    EXPECT_TRUE(folder.isSelectable());
    EXPECT_FALSE(folder.execution.commandPreview());
    // Copied from a selectable item with one flag changed, so nothing but the protection can be
    // what makes it unselectable.
    auto locked = folder;
    locked.isSacredProtected = true;
    EXPECT_FALSE(locked.isSelectable());
    // Store paths given explicitly are stripped of empty entries: "", "/a", "" leaves "/a" alone.
    // Its command preview is the text given to the prune, not one put together from the program
    // and its arguments.
    const QuickSweepItem cleaned("x", QuickSweepCategory::managedPackageStore, "t", "s", "/a", 1, std::nullopt, false,
                                 false, true, QuickSweepExecutionKind::nativeCLIPrune("/bin/true", {"a"}, "t a"),
                                 std::vector<std::string>{"", "/a", ""});
    EXPECT_EQ(cleaned.storePaths, std::vector<std::string>{"/a"});
    EXPECT_EQ(cleaned.execution.commandPreview(), "t a");
    // Equality has to take the optional age into account: 30 days against no age at all makes two
    // otherwise identical items differ.
    auto undated = folder;
    undated.projectDaysUntouched.reset();
    EXPECT_NE(undated, folder);

    EXPECT_EQ(quickSweepCategoryFromRawValue("Package & Tool Stores"), QuickSweepCategory::managedPackageStore);
    // The lookup is exact to the letter case; an unknown text gives an empty result, not some
    // default category.
    EXPECT_FALSE(quickSweepCategoryFromRawValue("package & tool stores"));
    EXPECT_EQ(rawValue(allQuickSweepCategories().back()), "Project Build & Venv Folders");
}

// A build folder's title is made of folder names: it shows them through the
// display helper, so a right-to-left override cannot reorder the row.
TEST(QuickSweepScan, BuildFolderTitlesShowTheirNamesVisibly) {
    SweepHome fixture;
    // Holds a right-to-left override and a line break, both legal in a file name on Linux.
    const std::string project = "ev\u202Egnp.exe\nx";
    test::writeSparseFile(fixture.home.root(), "home/Projects/" + project + "/node_modules/x.bin", 20 * MiB);
    const auto report = fixture.scan();
    // The item is found under the raw name. Only the title is marked up; the path keeps its real
    // characters, or it would name no folder on disk.
    const auto* item = itemAt(report, fixture.projects + "/" + project + "/node_modules");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, "ev<U+202E>gnp.exe<U+000A>x/node_modules");
    // Checks each row, not just the odd one, and the subtitle too, since both texts are shown to
    // the user.
    for (const auto& each : report.items) {
        EXPECT_FALSE(DisplayName::needsMarking(each.title)) << each.title;
        EXPECT_FALSE(DisplayName::needsMarking(each.subtitle)) << each.subtitle;
    }
}

// Runs one scan over the full fixture and checks each kind of folder for its text, its default
// choice and its share in the totals. The age of a project decides between stale and active;
// protection overrides both.
TEST(QuickSweepScan, ProjectsDerivedDataAndSacredFoldersGetTheirDefaults) {
    SweepHome fixture;
    const auto report = fixture.scan();
    const std::string& projects = fixture.projects;
    const std::string derivedData = fixture.home.home() + "/Library/Developer/Xcode/DerivedData";
    // Equal sizes in path order; nested, hidden and small build folders are not reported.
    EXPECT_EQ(pathsOf(report), (std::vector<std::string>{derivedData, projects + "/app/node_modules",
                                                         projects + "/py/.venv", projects + "/secret/target",
                                                         projects + "/web/node_modules"}));

    const auto* web = itemAt(report, projects + "/web/node_modules");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->id, "artifact::" + projects + "/web/node_modules");
    EXPECT_EQ(web->title, "web/node_modules");
    EXPECT_EQ(web->subtitle, staleText(20));
    EXPECT_EQ(web->category, QuickSweepCategory::workspaceBuildArtifact);
    // The 20 MiB lie in the nested node_modules, yet they count for the outer one. The nested
    // folder gets no row of its own, so nothing is counted twice.
    EXPECT_EQ(web->estimatedBytes, 20 * MiB);
    EXPECT_TRUE(web->defaultSelected);
    EXPECT_FALSE(web->isActiveProject);
    EXPECT_EQ(web->execution, QuickSweepExecutionKind::moveToTrash(projects + "/web/node_modules"));

    // This project has no package.json, but the expected text speaks of activity: a recently
    // touched project is reported as active before a missing marker matters.
    const auto* app = itemAt(report, projects + "/app/node_modules");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->subtitle, "Active project (touched 3d ago) \u2014 unchecked by default to protect active builds.");
    EXPECT_TRUE(app->isActiveProject);
    EXPECT_FALSE(app->defaultSelected);
    ASSERT_TRUE(app->projectDaysUntouched);
    EXPECT_GE(*app->projectDaysUntouched, 3.0);
    // The upper bound leaves one hour (1/24 of a day) for the time that passes between building
    // the fixture and scanning it.
    EXPECT_LT(*app->projectDaysUntouched, 3.0 + 1.0 / 24);

    const auto* venv = itemAt(report, projects + "/py/.venv");
    ASSERT_NE(venv, nullptr);
    EXPECT_TRUE(venv->defaultSelected);

    const auto* derived = itemAt(report, derivedData);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->title, "Xcode DerivedData");
    EXPECT_EQ(derived->id, "xcode::" + derivedData);
    EXPECT_EQ(derived->category, QuickSweepCategory::xcodeBuildCache);
    EXPECT_EQ(derived->subtitle, "Rebuildable Xcode intermediate build products, module caches, and indexes.");
    EXPECT_TRUE(derived->defaultSelected);

    // Only the project folder was added to the store, so the protection has to reach the target
    // folder below it.
    const auto* secret = itemAt(report, projects + "/secret/target");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->subtitle, "Protected inside Sacred Folder \u2014 unlock in Safety settings before cleaning.");
    EXPECT_TRUE(secret->isSacredProtected);
    EXPECT_FALSE(secret->defaultSelected);
    EXPECT_FALSE(secret->isSelectable());

    // Discovered are all five rows, 100 MiB. Selected are DerivedData, the .venv and web, 60 MiB;
    // the active app and the protected target are left out of the second sum.
    EXPECT_EQ(report.totalDiscoveredBytes, 5 * 20 * MiB);
    EXPECT_EQ(report.defaultSelectedBytes, 3 * 20 * MiB);
    EXPECT_GE(report.elapsedSeconds, 0.0);

    // Depth 0: tool items and DerivedData only.
    EXPECT_EQ(pathsOf(fixture.scan(0)), std::vector<std::string>{derivedData});
}

// Puts each candidate in a project of its own and scans them all at once. A folder name alone is
// not enough to be selected: the marker file has to suit that kind of folder and lie in the right
// place.
TEST(QuickSweepScan, OnlyABuildFolderWithItsToolsMarkerIsSelectedByDefault) {
    IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    struct Case {
        std::string folder;  ///< below the home folder
        std::string marker;  ///< below the home folder; empty for none
        bool selected;
    };
    // The rows come in pairs of right and wrong marker. A package.json does not vouch for a target
    // folder, a Makefile not for .build, and pyvenv.cfg counts inside the .venv but not beside it.
    const std::vector<Case> cases{
        {"Documents/Campaign 2019/target", "", false},
        {"Documents/app/target", "Documents/app/Cargo.toml", true},
        {"Desktop/java/target", "Desktop/java/pom.xml", true},
        {"Desktop/scala/target", "Desktop/scala/build.sbt", true},
        {"Desktop/mixed/target", "Desktop/mixed/package.json", false},
        {"Projects/web/node_modules", "Projects/web/package.json", true},
        {"Projects/loose/node_modules", "", false},
        {"Code/swift/.build", "Code/swift/Package.swift", true},
        {"Code/other/.build", "Code/other/Makefile", false},
        {"Work/py/.venv", "Work/py/.venv/pyvenv.cfg", true},
        {"Work/beside/.venv", "Work/beside/pyvenv.cfg", false},
    };
    for (const Case& c : cases) {
        test::writeSparseFile(home.root(), "home/" + c.folder + "/pictures.bin", 20 * MiB);
        if (!c.marker.empty()) home.root().writeFile("home/" + c.marker);
    }
    // Calls the engine directly, because this test has a home of its own. Seen from twenty days
    // ahead, none of the projects is active, which leaves the marker as the only difference.
    const auto report = sweep::scan(home.home(), std::nullopt, store, SweepHome::twentyDaysLater(), 4, 30, 33'554'432,
                                    16'777'216, sweep::ExecutableOverrides{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto* item = itemAt(report, home.home() + "/" + c.folder);
        // A folder without its marker is still listed and can still be chosen by hand; it merely
        // starts unchecked.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->defaultSelected, c.selected);
        EXPECT_TRUE(item->isSelectable());
        EXPECT_FALSE(item->isActiveProject);
        if (c.selected) {
            EXPECT_EQ(item->subtitle, staleText(20));
        }
    }
    EXPECT_EQ(itemAt(report, home.home() + "/Documents/Campaign 2019/target")->subtitle,
              "Untouched 20d, but no Cargo.toml, pom.xml or build.sbt beside it \u2014 may not be a build folder, so it "
              "is unchecked by default.");
    EXPECT_EQ(itemAt(report, home.home() + "/Work/beside/.venv")->subtitle,
              "Untouched 20d, but no pyvenv.cfg inside it \u2014 may not be a build folder, so it is unchecked by "
              "default.");
    // Six rows of the table expect to be selected, so 120 MiB; the five unmarked folders add
    // nothing.
    EXPECT_EQ(report.defaultSelectedBytes, 6 * 20 * MiB);
}

// Two stores larger than any fixture folder are added, one whose tool is present as a stub and one
// whose tool is not. The first becomes a prune, the second mere advice.
TEST(QuickSweepScan, ToolStoresComeFirstAsPruneOrAdvisoryItems) {
    SweepHome fixture;
    const auto& root = fixture.home.root();
    test::writeSparseFile(root, "home/.cache/uv/wheels/w.bin", 40 * MiB);
    test::writeSparseFile(root, "home/.local/share/pnpm/store/v3/blob", 50 * MiB);
    const auto pnpm = test::writeStubTool(root, "pnpm", "exit 0");
    // Answers with a device list in JSON that holds one simulator marked as unavailable, which is
    // enough for a simulator row.
    const auto xcrun = test::writeStubTool(
        root, "xcrun", "echo '{\"devices\":{\"r\":[{\"udid\":\"A\",\"isAvailable\":false}]}}'");
    const auto report = fixture.scan(4, 30, sweep::ExecutableOverrides{{"pnpm", pnpm}, {"xcrun", xcrun}});
    // The five rows of the plain fixture, the two stores and the simulators. Larger comes first:
    // 50 MiB, 40 MiB, then the folders of 20 MiB.
    ASSERT_EQ(report.items.size(), 8u);

    const auto& store = report.items[0];
    EXPECT_EQ(store.id, "cli::pnpmStorePrune");
    EXPECT_EQ(store.estimatedBytes, 50 * MiB);
    EXPECT_EQ(store.path, fixture.home.home() + "/.local/share/pnpm/store");
    EXPECT_EQ(store.storePaths, std::vector<std::string>{store.path});
    EXPECT_EQ(store.execution, QuickSweepExecutionKind::nativeCLIPrune(pnpm, {"store", "prune"}, "pnpm store prune"));
    EXPECT_EQ(store.category, QuickSweepCategory::managedPackageStore);
    EXPECT_TRUE(store.defaultSelected);

    // No override names uv, so there is nothing to run: the row shows the command for the user to
    // type and cannot be selected.
    const auto& uv = report.items[1];
    EXPECT_EQ(uv.id, "cli::uvCachePrune");
    EXPECT_EQ(uv.estimatedBytes, 40 * MiB);
    EXPECT_EQ(uv.execution, QuickSweepExecutionKind::advisoryOnly("uv cache prune"));
    EXPECT_FALSE(uv.defaultSelected);
    EXPECT_FALSE(uv.isSelectable());

    // The simulators have no folder of their own: the devices folder stands in.
    const auto& simulators = report.items.back();
    EXPECT_EQ(simulators.id, "cli::xcodeUnavailableSimulators");
    EXPECT_EQ(simulators.category, QuickSweepCategory::xcodeBuildCache);
    EXPECT_EQ(simulators.path, fixture.home.home() + "/Library/Developer/CoreSimulator/Devices (unavailable)");
    EXPECT_TRUE(simulators.storePaths.empty());
    EXPECT_TRUE(simulators.defaultSelected);
    // The simulators are selected by default too but add nothing to the sum: 50 MiB of store and
    // three folders make the whole 110 MiB.
    EXPECT_EQ(report.defaultSelectedBytes, 50 * MiB + 3 * 20 * MiB);
    // The stub has recorded no arguments: a scan measures the store and leaves the tool alone.
    EXPECT_EQ(test::stubArguments(pnpm), "");

    // A store inside a Sacred folder is protected and not proposed.
    fixture.store.add(fixture.home.home() + "/.local/share/pnpm");
    const auto locked = fixture.scan(0, 30, sweep::ExecutableOverrides{{"pnpm", pnpm}});
    ASSERT_FALSE(locked.items.empty());
    EXPECT_EQ(locked.items[0].id, "cli::pnpmStorePrune");
    EXPECT_TRUE(locked.items[0].isSacredProtected);
    EXPECT_FALSE(locked.items[0].defaultSelected);
    EXPECT_EQ(locked.items[0].subtitle,
              "Protected inside Sacred Folder \u2014 unlock in Safety settings before cleaning.");
}

// A wall clock that steps back must not stretch the two-second budget: the
// deadline is kept on the monotonic clock.
TEST(QuickSweepScan, AWallClockSteppingBackDoesNotStretchTheBudget) {
    SweepHome fixture;
    // A simulator listing that outlives its share of the budget and ignores
    // SIGTERM: the runner needs 0.3 s to kill it, well past the 0.05 s budget.
    const auto xcrun = test::writeStubTool(fixture.home.root(), "xcrun", "trap '' TERM; sleep 10");
    const sweep::ExecutableOverrides overrides{{"xcrun", xcrun}};
    const std::string derivedData = fixture.home.home() + "/Library/Developer/Xcode/DerivedData";

    const auto generous = fixture.scan(4, 30, overrides);
    EXPECT_NE(itemAt(generous, derivedData), nullptr) << "precondition: a large budget reaches DerivedData";

    // Taken before the clock is armed, or the scan's reference time would itself be hours off.
    const auto reference = SweepHome::twentyDaysLater();
    wallClockStepSeconds = 0;
    wallClockSteppingBack = true;
    // Two armed readings in a row: the later one has to be smaller. If the replacement were not in
    // effect, the test would pass without proving anything.
    const auto earlier = system_clock::now();
    const bool steppingBack = system_clock::now() < earlier;
    // With a deadline on the wall clock each check would see an earlier hour, the time would never
    // run out and DerivedData would be listed as in the generous scan.
    const auto tight = sweep::scan(fixture.home.home(), std::nullopt, fixture.store, reference, 4, 0, 33'554'432,
                                   16'777'216, overrides);
    // Disarmed before the checks, so that the test framework and later tests see the real time
    // again.
    wallClockSteppingBack = false;
    EXPECT_TRUE(steppingBack) << "precondition: the wall clock steps back while armed";
    EXPECT_TRUE(tight.items.empty());
    // The time spent killing the stubborn stub has to show up in the elapsed time; measured on the
    // stepping clock it would come out negative.
    EXPECT_GT(tight.elapsedSeconds, 0.25);
}

// A cancelled sweep scan stops reading and drops its result.
TEST(QuickSweepScan, AStoppedScanEndsEarlyWithNothing) {
    SweepHome fixture;
    const auto xcrun = test::writeStubTool(fixture.home.root(), "xcrun", "echo '{}'");
    std::stop_source stop;
    // Requested before the scan begins, so the outcome does not depend on timing. The xcrun stub
    // must not even be started.
    stop.request_stop();
    const auto report = fixture.scan(4, 30, sweep::ExecutableOverrides{{"xcrun", xcrun}}, stop.get_token());
    EXPECT_TRUE(report.items.empty());
    EXPECT_EQ(report.totalDiscoveredBytes, 0);
    EXPECT_EQ(test::stubArguments(xcrun), "");
}

// Hands one mixed batch to execute(): a free folder, a held one, tools that work, hang or are
// missing, an advisory item and two kinds of protected folder. A failure of one item must not keep
// the others from being handled, and each failure gets its own text.
TEST(QuickSweepExecute, FoldersGoToTheTrashUnlessHeldOpenAndToolsReportInUserWords) {
    SweepHome fixture;
    const std::string& projects = fixture.projects;
    const std::string web = projects + "/web/node_modules";
    const std::string app = projects + "/app/node_modules";
    const auto staleWeb = folderItem("artifact::" + web, "web/node_modules", web, 20 * MiB);
    const auto heldApp = folderItem("artifact::" + app, "app/node_modules", app, 20 * MiB);
    const Holder holder(app + "/x.bin");
    // The fork returns before the child has opened the file and turned into sleep. Waiting for the
    // name, not just for the open file, keeps "sh" out of the expected message.
    ASSERT_TRUE(test::eventually([&] {
        return !SafeFileOperations::findOpenFiles(app, true, 1).empty() &&
               SafeFileOperations::findOpenFiles(app, true, 1)[0].processName == "sleep";
    }));

    const std::string store = fixture.home.home() + "/.local/share/pnpm/store";
    fixture.home.root().writeFileOfSize("home/.local/share/pnpm/store/v3/old.bin", 300000);
    fixture.home.root().writeFileOfSize("home/.local/share/pnpm/store/v3/kept.bin", 100000);
    // Removes only one of the two files, so the space gained differs from the item's estimate of
    // 400,000 bytes and has to be measured.
    const auto pnpm = test::writeStubTool(fixture.home.root(), "pnpm", "rm '" + store + "/v3/old.bin'");
    const QuickSweepItem prune("cli::pnpmStorePrune", QuickSweepCategory::managedPackageStore, "pnpm Package Store",
                               "s", store, 400000, std::nullopt, false, false, true,
                               QuickSweepExecutionKind::nativeCLIPrune(pnpm, {"store", "prune"}, "pnpm store prune"));
    const auto before = DevToolAdvisor::measureStorePathsBytes({store});
    const QuickSweepItem uv("cli::uvCachePrune", QuickSweepCategory::managedPackageStore, "uv Python Package Cache",
                            "s", "uv cache prune", 1, std::nullopt, false, false, false,
                            QuickSweepExecutionKind::advisoryOnly("uv cache prune"));
    const auto slow = test::writeStubTool(fixture.home.root(), "pnpm-slow", "sleep 30");
    const QuickSweepItem slowPrune("cli::slow", QuickSweepCategory::managedPackageStore, "slow", "s", "pnpm store prune",
                                   1, std::nullopt, false, false, true,
                                   QuickSweepExecutionKind::nativeCLIPrune(slow, {"store", "prune"}, "pnpm store prune"));
    const QuickSweepItem missing("cli::missing", QuickSweepCategory::managedPackageStore, "missing", "s", "x", 1,
                                 std::nullopt, false, false, true,
                                 QuickSweepExecutionKind::nativeCLIPrune("/nonexistent/pnpm", {"a"}, "pnpm x"));
    // Flagged protected by the scan, though no folder is protected any more.
    auto unlocked = folderItem("artifact::" + projects + "/py/.venv", "py/.venv", projects + "/py/.venv", 20 * MiB);
    unlocked.isSacredProtected = true;
    // The opposite of the item before: it carries no protection flag, but its project is in the
    // store. Either sign alone has to block the move.
    const auto sacred =
        folderItem("artifact::" + projects + "/secret/target", "secret/target", projects + "/secret/target", 20 * MiB);

    const auto result = sweep::execute({staleWeb, heldApp, prune, uv, slowPrune, missing, unlocked, sacred},
                                       fixture.store, 2.9, true);

    // Tools are reported before folders, although the folder was handed over first.
    EXPECT_EQ(result.succeededIDs, (std::vector<std::string>{"cli::pnpmStorePrune", "artifact::" + web}));
    EXPECT_EQ(result.trashedURLs, std::vector<std::string>{web});
    EXPECT_EQ(result.cliSummaries, std::vector<std::string>{"Completed: pnpm store prune"});
    const auto freed = before - DevToolAdvisor::measureStorePathsBytes({store});
    EXPECT_GT(freed, 0);
    // Two sources add up here: for the tool the measured difference of its store, for the trashed
    // folder the 20 MiB its item stated.
    EXPECT_EQ(result.bytesReclaimed, freed + 20 * MiB);
    // Listed in the order of the batch, tools and folders mixed. The limit of 2.9 seconds is shown
    // as whole seconds, hence "2s".
    const std::vector<std::pair<std::string, std::string>> failures{
        {"app/node_modules", "Skipped: 'sleep' (PID " + std::to_string(holder.pid()) +
                                 ") currently has open files inside 'node_modules'. Close it before moving to Trash."},
        {"uv Python Package Cache",
         "'uv Python Package Cache' is read-only inside Kestrune Dova. Run 'uv cache prune' in Terminal."},
        {"slow", "'pnpm store prune' timed out after 2s."},
        {"missing", "CLI tool is unavailable or non-executable at '/nonexistent/pnpm'."},
        {"py/.venv", "Blocked: 'py/.venv' touches a locked Sacred Folder."},
        {"secret/target", "Blocked: " + projects + "/secret/target touches Sacred Folder '" + projects +
                              "/secret'. Unlock it in the Inspector or Settings -> Safety to modify."},
    };
    EXPECT_EQ(result.failures, failures);

    // The stale folder is in the home Trash with its record; the held one stayed.
    const std::string trash = fixture.home.dataHome() + "/Trash";
    // The Trash keeps the folder under files and a record of the same name under info; both have
    // to exist, and the old place has to be empty.
    struct stat st {};
    EXPECT_EQ(::lstat((trash + "/files/node_modules").c_str(), &st), 0);
    EXPECT_EQ(::lstat((trash + "/info/node_modules.trashinfo").c_str(), &st), 0);
    EXPECT_NE(::lstat(web.c_str(), &st), 0);
    EXPECT_EQ(::lstat((app + "/x.bin").c_str(), &st), 0);
    EXPECT_EQ(::lstat((projects + "/py/.venv").c_str(), &st), 0);
    EXPECT_TRUE(test::processGone(test::stubPID(slow)));

    // Without the open-file check the held folder is moved.
    const auto unchecked = sweep::execute({heldApp}, fixture.store, 30, false);
    // The holder lives until the test ends, so the file was still open during this call; only the
    // check was switched off.
    EXPECT_EQ(unchecked.trashedURLs, std::vector<std::string>{app});
}

TEST(QuickSweepExecute, TheTrashBatchFailsOrSucceedsPerFolder) {
    SweepHome fixture;
    const std::string web = fixture.projects + "/web/node_modules";
    const std::string venv = fixture.projects + "/py/.venv";
    const std::vector<QuickSweepItem> items{folderItem("a", "web/node_modules", web, 20 * MiB),
                                            folderItem("b", "py/.venv", venv, 20 * MiB)};
    // Reports no open files for any folder, so that the handler alone decides the result.
    const auto noProbe = std::optional<sweep::OpenFilesProbe>(
        [](const std::string&) { return std::vector<SafeFileOperations::OpenFileConflict>{}; });

    // An exception from the handler must not leave execute(). Its text becomes the failure of each
    // folder in the batch, and nothing counts as reclaimed.
    const auto thrown = sweep::execute(items, fixture.store, 30, true, noProbe,
                                       sweep::TrashHandler([](const std::vector<std::string>&) -> SafeFileOperations::PartialBatchResult {
                                           throw std::runtime_error("The Trash is not available.");
                                       }));
    EXPECT_TRUE(thrown.trashedURLs.empty());
    EXPECT_TRUE(thrown.succeededIDs.empty());
    EXPECT_EQ(thrown.bytesReclaimed, 0);
    EXPECT_EQ(thrown.failures, (std::vector<std::pair<std::string, std::string>>{
                                   {"web/node_modules", "The Trash is not available."},
                                   {"py/.venv", "The Trash is not available."}}));

    // A partial batch, reported through a path whose parent is spelled through a link.
    ASSERT_EQ(::symlink(fixture.projects.c_str(), (fixture.home.home() + "/P").c_str()), 0);
    std::vector<std::string> asked;
    // The handler claims to have moved only the first folder and names it through the link /P. The
    // engine has to recognise it as the same folder although the strings differ.
    const auto partial = sweep::execute(items, fixture.store, 30, true, noProbe,
                                        sweep::TrashHandler([&](const std::vector<std::string>& urls) {
                                            asked = urls;
                                            return SafeFileOperations::PartialBatchResult{
                                                {fixture.home.home() + "/P/web/node_modules"}, std::nullopt};
                                        }));
    // Both folders arrive in one call, in batch order and under the paths of their items.
    EXPECT_EQ(asked, (std::vector<std::string>{web, venv}));
    EXPECT_EQ(partial.trashedURLs, std::vector<std::string>{web});
    EXPECT_EQ(partial.bytesReclaimed, 20 * MiB);
    // The handler neither returned this folder nor gave a reason, so the engine supplies a general
    // text with the folder's last name.
    EXPECT_EQ(partial.failures,
              (std::vector<std::pair<std::string, std::string>>{{"py/.venv", "Failed to move '.venv' to Trash."}}));

    // No folders: the handler is never called.
    bool called = false;
    const auto empty = sweep::execute({}, fixture.store, 30, true, std::nullopt,
                                      sweep::TrashHandler([&](const std::vector<std::string>&) {
                                          called = true;
                                          return SafeFileOperations::PartialBatchResult{};
                                      }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(empty.failures.empty());
}

// Stops a batch while its first tool is running. Tools not yet started are cancelled with it, but
// the folder is still moved, so a stop does not mean that nothing more happens.
TEST(QuickSweepExecute, AStopEndsTheRunningToolAndFailsTheRemainingToolsButTrashesTheFolders) {
    SweepHome fixture;
    // Starts a child of its own, writes that child's PID beside the script and waits, so the tool
    // is still busy when the stop arrives.
    const auto slow = test::writeStubTool(fixture.home.root(), "pnpm", "sleep 60 & echo $! > \"$0.child\"; wait");
    const auto next = test::writeStubTool(fixture.home.root(), "uv", "exit 0");
    const auto tool = [](const std::string& id, const std::string& path, const std::string& preview) {
        return QuickSweepItem(id, QuickSweepCategory::managedPackageStore, id, "s", preview, 1, std::nullopt, false,
                              false, true, QuickSweepExecutionKind::nativeCLIPrune(path, {"prune"}, preview));
    };
    const std::string web = fixture.projects + "/web/node_modules";
    std::stop_source stop;
    // Waits until the stub has a recorded PID and only then asks for the stop; an earlier request
    // would test a batch that never started its tool.
    std::thread stopper([&] {
        test::eventually([&] { return test::stubPID(slow) > 0; });
        stop.request_stop();
    });
    // The limit of 120 seconds is longer than the stub's 60, so a timeout cannot be what ends it.
    const auto result = sweep::execute({tool("pnpm", slow, "pnpm store prune"), tool("uv", next, "uv cache prune"),
                                        folderItem("web", "web/node_modules", web, 20 * MiB)},
                                       fixture.store, 120, false, std::nullopt, std::nullopt, stop.get_token());
    // Joined before the checks: destroying a thread that is still joinable would end the whole
    // program.
    stopper.join();
    EXPECT_EQ(result.failures, (std::vector<std::pair<std::string, std::string>>{
                                   {"pnpm", "The operation was cancelled."}, {"uv", "The operation was cancelled."}}));
    EXPECT_EQ(result.succeededIDs, std::vector<std::string>{"web"});
    EXPECT_TRUE(test::processGone(test::stubPID(slow)));
    // The second tool fails with the same text as the first, but it was never run.
    EXPECT_EQ(test::stubArguments(next), "");
}
