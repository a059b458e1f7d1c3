/*
 * Checks which files and folders the hygiene scan reports, under which title and category, and
 * whether it calls them rebuildable. Most tests build a tree in memory with HomeTree, whose root
 * bears the path of a temporary home, and compare the findings by title. Folder names, sizes,
 * times and flags come from the nodes; only the tests on links, mounts and installed applications
 * put something on disk as well. Nodes have to be added before the hierarchy is finalised, which
 * HomeTree::scan() does just before the walk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stop_token>

#include "Audit/LeakDetectors.h"
#include "Audit/LeakDetectorsTestSeam.h"
#include "AuditTrees.h"
#include "Platform/AtomicFile.h"
#include "Platform/UnicodeText.h"
#include "PrivateMount.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::test;

namespace {

// The size floor most tests pass. Test data of 6 MiB lies just above it and 1 MiB or 4 MiB below.
constexpr std::int64_t floor5 = 5 * MiB;

/// A tree rooted at a temporary home folder.
struct HomeTree {
    // Declared before the tree, which takes its root path from it. Rules that depend on a place in
    // the home folder therefore match nodes such as Downloads.
    IsolatedHome home;
    MemoryTree tree{home.home()};
    // Normalised names of the applications taken as installed. Empty means that none is, so
    // application data may be reported as left over.
    std::unordered_set<std::string> tokens;

    // Finalises the tree and walks it from the given node, 0 being the root. A test that changes
    // node totals by hand after finalising calls the detector directly, so that its values are not
    // worked on again.
    std::vector<HygieneFinding> scan(std::int64_t floor = floor5, NodeID under = 0) {
        tree.arena.finalizeHierarchy();
        return LeakDetectors::scanHygieneOpportunities(tree.arena, under, floor, std::chrono::system_clock::now(), tokens);
    }
};

// Returns a pointer into the vector, or null when no title is exactly equal. The vector has to
// stay alive and unchanged while the pointer is used.
const HygieneFinding* byTitle(const std::vector<HygieneFinding>& findings, const std::string& title) {
    const auto it = std::find_if(findings.begin(), findings.end(), [&](const HygieneFinding& f) { return f.title == title; });
    return it == findings.end() ? nullptr : &*it;
}

// Keeps the order of the findings. Also printed when a check fails, to show what was reported
// instead.
std::vector<std::string> titles(const std::vector<HygieneFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.title);
    return out;
}

} // namespace

// Varies one condition at a time around an installer that is reported: its size, its age and its
// place.
TEST(HygieneScan, OldInstallersInDownloads) {
    struct Case {
        const char* folder;
        std::int64_t physical;
        double days;
        std::int64_t floor;
        bool reported;
    };
    // The 4 MiB file stays out even with a floor of 1 MiB, so installers have a minimum of their
    // own that a lower floor does not undercut. Ten days is too young, and neither an application
    // bundle inside Downloads nor another folder counts.
    for (const Case c : {Case{"Downloads", 10 * MiB, 20, floor5, true}, Case{"Downloads", 4 * MiB, 20, floor5, false},
                         Case{"Downloads", 4 * MiB, 20, MiB, false}, Case{"Downloads", 10 * MiB, 10, floor5, false},
                         Case{"Downloads/Setup.app/Contents", 10 * MiB, 20, floor5, false},
                         Case{"Documents", 10 * MiB, 20, floor5, false}}) {
        SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.physical) + " " + std::to_string(c.days));
        HomeTree h;
        const NodeID dmg = h.tree.file(h.tree.path(c.folder), "Tool.dmg", c.physical, daysAgo(c.days));
        const auto findings = h.scan(c.floor);
        // The age in the title is in whole days, so a file 20 days old reads "Tool.dmg (20d old)".
        // For the rows that must not be reported the lookup has to give null.
        const HygieneFinding* f = byTitle(findings, "Tool.dmg (" + std::to_string(static_cast<int>(c.days)) + "d old)");
        ASSERT_EQ(f != nullptr, c.reported) << ::testing::PrintToString(titles(findings));
        if (!f) continue;
        EXPECT_EQ(f->category, HygieneCategory::oldInstallers);
        EXPECT_EQ(f->nodeID, dmg);
        EXPECT_EQ(f->fullPath, h.home.home() + "/Downloads/Tool.dmg");
        EXPECT_EQ(f->reclaimableBytes, c.physical);
        EXPECT_EQ(f->fileCount, 1);
        EXPECT_FALSE(f->isSafeRebuildable);
        // The tolerance of 0.01 day, about 14 minutes, covers the time between dating the node and
        // scanning it.
        EXPECT_NEAR(f->projectDaysUntouched.value_or(0), 20.0, 0.01);
        // The identifier joins the category's title and the full path, so it stays the same from
        // one scan to the next as long as the file stays where it is.
        EXPECT_EQ(f->id(), "Old Installers & Dova Images::" + f->fullPath);
    }
}

// Scans the same package under two roots. Once the package is reported as a whole, its content
// must not be reported as well, or the same bytes would be offered twice.
TEST(HygieneScan, AnInstallerPackageEndsTheWalkUnlessItsPathIsProtected) {
    IsolatedHome home;
    struct Case {
        std::string root;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {home.home(), {"Setup.pkg (30d old)"}},
        // Below a system folder the installer is no finding, so the walk goes on inside it.
        {"/usr/local", {"Setup.pkg/node_modules [Untouched 365d]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // The tree exists in memory only, so /usr/local serves as a path for the rules and nothing
        // is created there.
        MemoryTree tree(c.root);
        const NodeID package = tree.dir(tree.path("Downloads"), "Setup.pkg", NodeFlags::isPackage, daysAgo(30));
        // Large enough to be a finding of its own. It appears only when the walk goes on into the
        // package, and without any date it gets the age of 365 days.
        tree.file(tree.dir(package, "node_modules"), "blob", 6 * MiB);
        tree.finalize();
        const auto findings = LeakDetectors::scanHygieneOpportunities(tree.arena, 0, floor5, std::chrono::system_clock::now(),
                                                                      std::unordered_set<std::string>{});
        EXPECT_EQ(titles(findings), c.titles);
    }
}

// A disk image has to reach both limits. At 600 MiB it passes 256 MiB but not a floor of 1 GiB; at
// 200 MiB it passes the 5 MiB floor but not 256 MiB. Exactly 256 MiB is enough.
TEST(HygieneScan, VirtualDisksNeedTheLargerOfTheFloorAnd256MiB) {
    struct Case {
        std::int64_t physical;
        std::int64_t floor;
        bool reported;
    };
    for (const Case c : {Case{100 * 1024 * MiB, floor5, true}, Case{200 * MiB, floor5, false},
                         Case{600 * MiB, 1024 * MiB, false}, Case{256 * MiB, floor5, true}}) {
        SCOPED_TRACE(c.physical);
        HomeTree h;
        h.tree.file(h.tree.path("Library/Containers/com.docker.docker/Data/vms/0/data"), "Docker.raw", c.physical);
        // The container folder's name in its normalised form, so that its application counts as
        // installed.
        h.tokens = {"comdockerdocker"};
        const auto findings = h.scan(c.floor);
        const HygieneFinding* f = byTitle(findings, "Docker.raw");
        ASSERT_EQ(f != nullptr, c.reported) << ::testing::PrintToString(titles(findings));
        if (f) {
            EXPECT_EQ(f->category, HygieneCategory::containersAndVMs);
        }
    }
}

// Gives each folder a tree of its own with one file of 60 MiB and expects exactly one finding.
// That also shows that neither a parent nor a child of the candidate is reported beside it.
TEST(HygieneScan, FolderRulesByNameAndPlace) {
    struct Case {
        const char* folder;  // below the home folder; the last component is the candidate
        NodeFlags flags;
        const char* title;
        HygieneCategory category;
        bool safe;
    };
    // A null title means that nothing may be found: original media is not a cache. The same name
    // can lead to different results, as the two Attachments folders show, and a report folder
    // below Logs is reported as Logs itself. A backup is shown with the first ten characters of
    // its name and an ellipsis.
    const std::vector<Case> cases{
        {".cache/torch", {}, "torch", HygieneCategory::aiModelsAndCaches, false},
        {".cache/kagglehub", {}, "kagglehub", HygieneCategory::aiModelsAndCaches, false},
        {"models/weights", NodeFlags::isAICache, "weights", HygieneCategory::aiModelsAndCaches, false},
        {"OrbStack", {}, "OrbStack", HygieneCategory::containersAndVMs, false},
        {"VMs/Linux.utm", NodeFlags::isPackage, "Linux.utm", HygieneCategory::containersAndVMs, false},
        {"Library/Developer/Xcode/Archives", {}, "Archives", HygieneCategory::xcodeAndSimulators, true},
        {"Movies/Cut.fcpbundle/Render Files", {}, "Cut.fcpbundle/Render Files", HygieneCategory::creativeRenderCaches, true},
        {"Pictures/Cat Smart Previews.lrdata", {}, "Pictures/Cat Smart Previews.lrdata", HygieneCategory::creativeRenderCaches, true},
        {"Movies/Project/Original Media", {}, nullptr, HygieneCategory::creativeRenderCaches, false},
        {"Library/Chromium/Default/GPUCache", {}, "Default/GPUCache", HygieneCategory::browserAndMessagingMedia, true},
        {"Library/Messages/Attachments", {}, "Messages/Attachments", HygieneCategory::browserAndMessagingMedia, false},
        {"Library/Mail/V10/Attachments", {}, "Mail Attachments", HygieneCategory::browserAndMessagingMedia, false},
        {"Documents/Zoom", {}, "Zoom", HygieneCategory::browserAndMessagingMedia, false},
        {"Library/Application Support/MobileSync/Backup/00008110-001A2B3C4D5E",
         {}, "iOS Backup (00008110-0\u2026)", HygieneCategory::deviceBackups, false},
        {"Library/Logs/DiagnosticReports", {}, "Logs", HygieneCategory::systemAndAppLogs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        HomeTree h;
        // The flags go to the last folder of the path only; the folders created on the way get
        // none.
        const NodeID folder = h.tree.path(c.folder, c.flags);
        h.tree.file(folder, "content", 60 * MiB);
        const auto findings = h.scan();
        if (!c.title) {
            EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(titles(findings));
            continue;
        }
        // Stops here when the count is wrong, since the checks below read the first element.
        ASSERT_EQ(findings.size(), 1u) << ::testing::PrintToString(titles(findings));
        EXPECT_EQ(findings[0].title, c.title);
        EXPECT_EQ(findings[0].category, c.category);
        EXPECT_EQ(findings[0].isSafeRebuildable, c.safe);
        EXPECT_EQ(findings[0].reclaimableBytes, 60 * MiB);
        EXPECT_EQ(findings[0].fileCount, 1);
    }
}

// Three recordings of equal size in one folder. The second is too recent at 3 days and the third
// lacks the name of a screen recording, so only the first is left.
TEST(HygieneScan, OldScreenRecordings) {
    HomeTree h;
    h.tree.file(h.tree.path("Desktop"), "Screen Recording 2024-01-01.mov", 60 * MiB, daysAgo(30));
    h.tree.file(h.tree.path("Desktop"), "Screen Recording new.mov", 60 * MiB, daysAgo(3));
    h.tree.file(h.tree.path("Desktop"), "Holiday.mov", 60 * MiB, daysAgo(30));
    const auto findings = h.scan();
    ASSERT_EQ(titles(findings), std::vector<std::string>{"Screen Recording 2024-01-01.mov (30d old)"});
    EXPECT_EQ(findings[0].category, HygieneCategory::creativeRenderCaches);
    // Recordings are the user's own material and cannot be made again, although their category
    // also holds render caches that can.
    EXPECT_FALSE(findings[0].isSafeRebuildable);
}

// The age comes from the files beside the build folder, not from the build folder itself. It
// decides the label, the note and whether the folder counts as rebuildable without a second
// thought.
TEST(HygieneScan, DeveloperBuildFoldersAreAgedByTheirProject) {
    struct Case {
        double newestSourceDays;
        std::string label;
        std::string notePrefix;
        bool safe, active;
    };
    // Three ages, three outcomes: 3 days is active, 20 days is neither active nor marked safe, and
    // 45 days is safe.
    for (const Case& c : {Case{3, "Active (3d)", "Active project (source touched 3d ago)", false, true},
                          Case{20, "Untouched 20d", "Recent project artifact (20d ago)", false, false},
                          Case{45, "Untouched 45d", "Stale project artifact (untouched 45d)", true, false}}) {
        SCOPED_TRACE(c.label);
        HomeTree h;
        const NodeID project = h.tree.path("code/app");
        h.tree.file(project, "package.json", 1000, daysAgo(c.newestSourceDays));
        // Fifty days older than the package file. The newest neighbour has to win, so this one
        // must not change the age.
        h.tree.file(project, "README", 1000, daysAgo(c.newestSourceDays + 50));
        // Neither the repository folder nor another build folder counts as activity.
        h.tree.dir(project, ".git", {}, daysAgo(0.5));
        // Half a day old like .git. Were either one counted, all three cases would be labelled
        // active.
        h.tree.dir(project, "target", {}, daysAgo(0.5));
        h.tree.file(h.tree.dir(project, "node_modules"), "blob", 40 * MiB);
        const auto findings = h.scan();
        const HygieneFinding* f = byTitle(findings, "app/node_modules [" + c.label + "]");
        ASSERT_NE(f, nullptr) << ::testing::PrintToString(titles(findings));
        EXPECT_EQ(f->category, HygieneCategory::devBuildArtifact);
        // Compares only the start of the note, so the advice after it may be reworded.
        EXPECT_EQ(f->safetyNote.rfind(c.notePrefix, 0), 0u) << f->safetyNote;
        EXPECT_EQ(f->isSafeRebuildable, c.safe);
        EXPECT_EQ(f->isActiveProject, c.active);
        // The fallback of -1 lies far from each expected age, so a missing age fails the check and
        // does not pass by chance.
        EXPECT_NEAR(f->projectDaysUntouched.value_or(-1), c.newestSourceDays, 0.01);
        EXPECT_EQ(f->fileCount, 1);
    }
}

// Puts two caches that belong to no single project beside a build folder that does. The caches
// carry no age and are always rebuildable; the build folder needs one.
TEST(HygieneScan, SharedPackageCachesAndUndatedProjects) {
    HomeTree h;
    h.tree.file(h.tree.path("work/deep/.npm"), "blob", 6 * MiB);
    // Lies directly in the home folder, not in a project, and so counts as shared. Its title takes
    // the name of the folder above it, "home".
    h.tree.file(h.tree.path("node_modules"), "blob", 6 * MiB);
    const NodeID undated = h.tree.path("old/proj/venv");
    h.tree.file(undated, "blob", 6 * MiB);
    const auto findings = h.scan();
    for (const char* title : {"deep/.npm", "home/node_modules"}) {
        const HygieneFinding* f = byTitle(findings, title);
        ASSERT_NE(f, nullptr) << title << ::testing::PrintToString(titles(findings));
        EXPECT_TRUE(f->isSafeRebuildable);
        // There is no project whose age could be given, so the field stays empty and is not set to
        // 0, which would read as touched today.
        EXPECT_FALSE(f->projectDaysUntouched.has_value());
        EXPECT_EQ(f->safetyNote, "Shared package cache — re-created on next package install");
    }
    // No sibling and no time of its own: a year.
    const HygieneFinding* f = byTitle(findings, "proj/venv [Untouched 365d]");
    ASSERT_NE(f, nullptr) << ::testing::PrintToString(titles(findings));
    EXPECT_TRUE(f->isSafeRebuildable);
}

// Walks the same tree from two starting points. From the home folder the caches are one finding;
// from inside them each child is judged separately.
TEST(HygieneScan, CachesAreReportedWholeOrByChildWhenWalkedFromInside) {
    HomeTree h;
    const NodeID caches = h.tree.path("Library/Caches");
    h.tree.file(h.tree.path("Library/Caches/com.foo"), "blob", 6 * MiB);
    // Lies below com.foo and matches a rule of its own, but both walks report a folder above it
    // and stop there.
    h.tree.file(h.tree.path("Library/Caches/com.foo/inner/GPUCache"), "blob", 6 * MiB);
    h.tree.file(h.tree.path("Library/Caches/huggingface"), "blob", 6 * MiB);
    h.tree.file(h.tree.path("Library/Caches/small"), "blob", MiB);
    h.tree.file(h.tree.path("Library/Logs/App"), "log", 6 * MiB);

    auto findings = h.scan();
    EXPECT_EQ(titles(findings), (std::vector<std::string>{"Caches", "Logs"}));
    EXPECT_EQ(findings[0].category, HygieneCategory::appCache);
    // All four blobs count, the small one too: 6 + 6 + 6 + 1 = 19 MiB.
    EXPECT_EQ(findings[0].reclaimableBytes, 19 * MiB);
    EXPECT_EQ(findings[1].category, HygieneCategory::systemAndAppLogs);

    // The folder where the walk starts is never a finding itself, so its children come up. The
    // child of 1 MiB is under the floor, and huggingface goes to the category for models although
    // it lies among ordinary caches.
    findings = h.scan(floor5, caches);
    // Sorted by title, because the order of the children is not what is being tested.
    std::sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
    ASSERT_EQ(titles(findings), (std::vector<std::string>{"com.foo", "huggingface"}));
    EXPECT_EQ(findings[0].category, HygieneCategory::appCache);
    EXPECT_EQ(findings[1].category, HygieneCategory::aiModelsAndCaches);
}

// Two nested folders both hold many files. Only the inner one may be reported, as the outer one
// would count the same files again.
TEST(HygieneScan, SmallFileStormIsReportedAtItsDeepestFolder) {
    HomeTree h;
    ScopedEnv locale;
    // The title groups the digits of the count, and the separator depends on the locale; fixed
    // here so that "12,345" is expected on each machine.
    locale.set("LC_ALL", "en_US.UTF-8");
    const NodeID outer = h.tree.path("data/outer");
    const NodeID inner = h.tree.path("data/outer/inner");
    h.tree.file(outer, "blob", 300 * MiB);
    h.tree.file(inner, "blob", 30 * MiB);
    // Finalised first: the totals set by hand below have to come after the ones computed from the
    // nodes.
    FileTreeArena& arena = h.tree.finalize();
    // The scanner's counts, without building fifty thousand nodes.
    auto storm = [&](NodeID id, std::uint32_t files, std::int64_t slack) {
        // The space lost is the allocated size less the logical size, so lowering the logical size
        // by the wanted slack sets it exactly.
        arena.node(id).descendantFileCount = files;
        arena.node(id).logicalSize = arena.node(id).physicalSize - slack;
    };
    storm(outer, 50'000, 200 * MiB);
    storm(inner, 12'345, 25 * MiB);
    const auto findings = LeakDetectors::scanHygieneOpportunities(arena, 0, floor5, std::chrono::system_clock::now(), h.tokens);

    ASSERT_EQ(findings.size(), 1u) << ::testing::PrintToString(titles(findings));
    EXPECT_EQ(findings[0].title, "inner (12,345 files)");
    EXPECT_EQ(findings[0].category, HygieneCategory::smallFileStorm);
    // What can be gained is the slack of 25 MiB, not the 30 MiB the folder takes up.
    EXPECT_EQ(findings[0].reclaimableBytes, 25 * MiB);
    EXPECT_EQ(findings[0].fileCount, 12'345);
}

// Offers 30 broken links and 30 empty folders, 60 candidates for a list that ends at 50.
TEST(HygieneScan, BrokenLinksAndEmptyFoldersShareOneLimit) {
    HomeTree h;
    const NodeID links = h.tree.path("links");
    // The links are made on disk as well as in the tree, because whether a target exists can only
    // be found out there.
    const std::string linkDir = h.home.root().makeDir("home/links");
    for (int i = 0; i < 30; ++i) {
        const std::string name = "dangling" + std::to_string(i);
        ASSERT_EQ(::symlink("/nonexistent/target", (linkDir + "/" + name).c_str()), 0);
        h.tree.file(links, name, 4, 0, -1, NodeFlags::isSymlink);
    }
    // A link whose target does exist. It must not be reported, and a later check looks for its
    // name among the findings.
    h.home.root().writeFile("home/real-target");
    ASSERT_EQ(::symlink((h.home.home() + "/real-target").c_str(), (linkDir + "/alive").c_str()), 0);
    h.tree.file(links, "alive", 4, 0, -1, NodeFlags::isSymlink);
    const NodeID empties = h.tree.path("empties");
    for (int i = 0; i < 30; ++i) h.tree.dir(empties, "empty" + std::to_string(i));
    // Empty, but hidden. If it were reported, its title would not begin with "Empty folder: empty"
    // and the check in the loop would fail.
    h.tree.dir(empties, ".hidden", NodeFlags::isHidden);

    const auto findings = h.scan(MiB);
    ASSERT_EQ(findings.size(), 50u);
    std::size_t linksFound = 0;
    for (const auto& f : findings) {
        EXPECT_EQ(f.category, HygieneCategory::brokenOrEmptyItems);
        EXPECT_EQ(f.reclaimableBytes, 0);
        if (f.title.rfind("Broken symlink: ", 0) == 0) {
            ++linksFound;
            EXPECT_TRUE(f.isSafeRebuildable);
            EXPECT_NE(f.title, "Broken symlink: alive");
        } else {
            EXPECT_EQ(f.title.rfind("Empty folder: empty", 0), 0u) << f.title;
            EXPECT_FALSE(f.isSafeRebuildable);
        }
    }
    // Which of the two kinds is cut short depends on the order of the walk, so the test asks only
    // that some links are among the fifty.
    EXPECT_GT(linksFound, 0u);
    // The summary's cards count the links with what "Stage Safe" stages; the
    // empty folders free nothing and no card counts them.
    EXPECT_EQ(LeakDetectors::computeSafeReclaimSummary(findings, 0, 0, 0, 0, {}, 0, 0),
              (SafeReclaimSummary{.safeCachesCount = static_cast<std::int64_t>(linksFound)}));
}

// A share mounted in the home holds nothing in a scan that stays on its
// volume: it is no empty folder, whichever reader listed it, and stays none
// after a rescan of its folder is put in the tree.
TEST(HygieneScan, AMountPointIsNoEmptyFolder) {
    IsolatedHome home;
    const std::string data = home.root().makeDir("home/data");
    // An ordinary empty folder as a control: it has to be found, or an empty result for the share
    // would prove nothing.
    home.root().makeDir("home/data/gone");
    const test::PrivateMount share("tmpfs", home.root().makeDir("home/data/share"), "tmpfs", "size=16m");
    // Mounting needs rights that not each machine grants. The test is then skipped, not failed.
    if (!share.ok()) GTEST_SKIP() << "this run may not mount a file system";
    home.root().writeFileOfSize("home/data/share/video.bin", 2 * 1024 * 1024);

    struct Case {
        const char* reader;
        bool plain;
        int readAheadWarmWindow;
    };
    // The same expectation is checked for each way of listing folders, since each has to recognise
    // the mount point by itself.
    for (const Case& c : {Case{"bulk", false, ScanReadAhead::defaultWarmWindow}, Case{"plain", true, ScanReadAhead::defaultWarmWindow},
                          Case{"read-ahead listings", false, 0}}) {
        SCOPED_TRACE(c.reader);
        BulkDuviScanner::Options options;
        options.stayOnSingleVolume = true;
        options.preferPosixFallback = c.plain;
        options.readAheadWarmWindow = c.readAheadWarmWindow;
        const auto tree = BulkDuviScanner().scan(home.home(), options);
        const auto hygiene = [&] {
            const std::unordered_set<std::string> noApps;
            // Looks the folder up again on each call, so the function can be used after the graft
            // without relying on a node number from before it.
            return titles(LeakDetectors::scanHygieneOpportunities(*tree, *tree->nodeIDForPath(data), floor5,
                                                                   std::chrono::system_clock::now(), noApps));
        };
        // The share has to be in the tree. Otherwise its absence from the findings would have
        // nothing to do with the rule for mount points.
        ASSERT_TRUE(tree->nodeIDForPath(data + "/share"));
        EXPECT_EQ(hygiene(), std::vector<std::string>{"Empty folder: gone"});

        options.rootAsEntry = true;
        const auto rescan = BulkDuviScanner().scan(data, options);
        // Puts the fresh scan of the folder in place of the old subtree. What marks the share as a
        // mount point has to come along, or it would now look empty.
        ASSERT_TRUE(tree->graftScannedTree(*tree->nodeIDForPath(data), *rescan));
        EXPECT_EQ(hygiene(), std::vector<std::string>{"Empty folder: gone"});
    }
}

TEST(HygieneScan, ATitleQuotesANameThatIsNotUTF8WithItsOwnBytes) {
    HomeTree h;
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the name cannot be decoded as text.
    h.tree.dir(h.tree.path("empties"), "bad\xff\xfe");
    const auto findings = h.scan(MiB);
    // The views and reports mark the bytes ("bad\xFF\xFE"); a replacement mark would name no real file.
    EXPECT_EQ(titles(findings), std::vector<std::string>{"Empty folder: bad\xff\xfe"});
}

TEST(HygieneScan, LinkTargetsAreCheckedWithoutTheTreesLock) {
    HomeTree h;
    h.tree.file(h.tree.path("links"), "dangling", 4, 0, -1, NodeFlags::isSymlink);
    std::vector<std::string> probed;
    std::vector<bool> lockWasFree;
    // Puts the former probe back when the test ends, also after a failed assertion. The
    // replacement refers to the two vectors above, and since this object is declared after them it
    // is destroyed first, so the probe never outlives what it writes to.
    struct Restore {
        LeakDetectors::LinkTargetProbe previous;
        ~Restore() { LeakDetectors::replaceLinkTargetProbeForTesting(std::move(previous)); }
    } restore{LeakDetectors::replaceLinkTargetProbeForTesting([&](const std::string& path) {
        probed.push_back(path);
        // Another thread, as a writer would, tries the tree's lock while the
        // check runs: it gets it only when the scan does not hold it.
        lockWasFree.push_back(std::async(std::launch::async, [&] {
                                  std::unique_lock<duvi::TreeLock> lock(h.tree.arena.mutex(), std::try_to_lock);
                                  return lock.owns_lock();
                              }).get());
        // Makes the link count as broken. No such link exists on disk; the probe's answer alone
        // leads to the finding.
        return true;
    })};
    const auto findings = h.scan(MiB);
    // One link, one question, asked with the full path below the home folder.
    EXPECT_EQ(probed, std::vector<std::string>{h.home.home() + "/links/dangling"});
    EXPECT_EQ(lockWasFree, std::vector<bool>{true});
    EXPECT_EQ(titles(findings), std::vector<std::string>{"Broken symlink: dangling"});
}

// Varies the installed names around one data folder, com.example.SomeTool, and checks when the
// folder counts as left over.
TEST(HygieneScan, LeftoverApplicationDataIsMatchedAgainstInstalledApps) {
    struct Case {
        std::unordered_set<std::string> installed;
        bool orphan;
    };
    // The folder belongs to an installed application if the whole identifier matches, if its last
    // part does, or if an installed name merely goes on after it, as "pro" does here. The short
    // "tool" is only the tail of the name and does not count.
    for (const Case& c : {Case{{}, true}, Case{{"comexamplesometool"}, false}, Case{{"sometool"}, false},
                          Case{{"comexamplesometoolpro"}, false}, Case{{"tool"}, true}}) {
        SCOPED_TRACE(::testing::PrintToString(c.installed));
        HomeTree h;
        h.tokens = c.installed;
        h.tree.file(h.tree.path("Library/Application Support/com.example.SomeTool"), "data", 6 * MiB);
        h.tree.file(h.tree.path("Library/Application Support/com.example.SomeTool/Code Cache"), "js", 6 * MiB);
        // Neither this folder nor the one below it may be reported, whichever names are installed:
        // both fall under the protected names.
        h.tree.file(h.tree.path("Library/Application Support/Google"), "data", 6 * MiB);
        h.tree.file(h.tree.path("Library/Application Support/com.apple.Thing"), "data", 6 * MiB);
        const auto findings = h.scan();
        const HygieneFinding* f = byTitle(findings, "com.example.SomeTool");
        ASSERT_EQ(f != nullptr, c.orphan) << ::testing::PrintToString(titles(findings));
        if (f) {
            EXPECT_EQ(f->category, HygieneCategory::orphanAppResidual);
            // The orphan's size covers everything below it, 6 + 6 MiB, including the Code Cache
            // that also has a finding of its own.
            EXPECT_EQ(f->reclaimableBytes, 12 * MiB);
        }
        EXPECT_EQ(byTitle(findings, "Google"), nullptr);
        EXPECT_EQ(byTitle(findings, "com.apple.Thing"), nullptr);
        // The orphan's folder is still walked.
        EXPECT_NE(byTitle(findings, "com.example.SomeTool/Code Cache"), nullptr);
    }
}

// Covers the edges of the walk: a start inside the tree, a file as the start, a node number far
// beyond the end, and a stop.
TEST(HygieneScan, WalkRootAndCancellation) {
    HomeTree h;
    const NodeID modules = h.tree.path("node_modules");
    h.tree.file(h.tree.path("node_modules/pkg/node_modules"), "blob", 6 * MiB);
    const NodeID loose = h.tree.file(0, "loose.dmg", 6 * MiB);
    for (int i = 0; i < 5000; ++i) h.tree.file(h.tree.path("many"), "f" + std::to_string(i), 1);
    h.tree.finalize();

    const auto now = std::chrono::system_clock::now();
    // The walk's own root is never reported, but its contents are.
    const auto inside = LeakDetectors::scanHygieneOpportunities(h.tree.arena, modules, floor5, now, h.tokens);
    EXPECT_EQ(titles(inside), (std::vector<std::string>{"pkg/node_modules [Untouched 365d]"}));
    // A file has nothing to walk into, so even an installer of sufficient size gives an empty list
    // when it is the start itself.
    EXPECT_TRUE(LeakDetectors::scanHygieneOpportunities(h.tree.arena, loose, floor5, now, h.tokens).empty());
    EXPECT_TRUE(LeakDetectors::scanHygieneOpportunities(h.tree.arena, 999'999, floor5, now, h.tokens).empty());

    std::stop_source stop;
    stop.request_stop();
    // The same call without the stop token does find something, so the empty list on the next line
    // can only come from the stop.
    EXPECT_FALSE(LeakDetectors::scanHygieneOpportunities(h.tree.arena, 0, floor5, now, h.tokens).empty());
    EXPECT_TRUE(LeakDetectors::scanHygieneOpportunities(h.tree.arena, 0, floor5, now, h.tokens, stop.get_token()).empty());
}

// Checks how names are reduced to tokens, and then what tokens an application bundle on disk
// yields. Both sides have to be reduced the same way for the search for left-over data to match
// them.
TEST(HygieneScan, ApplicationTokens) {
    struct Case {
        const char* text;
        const char* token;
        bool protectedToken;
    };
    // A token is in lower case and keeps letters, including those outside ASCII, and digits; dots,
    // spaces and hyphens are dropped. Text made of dots alone leaves an empty token.
    for (const Case c : {Case{"com.apple.Safari", "comapplesafari", true}, Case{"Visual Studio Code", "visualstudiocode", false},
                         Case{"Ünïcode-App 2", "ünïcodeapp2", false}, Case{"Google", "google", true},
                         Case{"AppleMediaServices", "applemediaservices", true}, Case{"Slack Helper", "slackhelper", false},
                         Case{"...", "", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LeakDetectors::normalizeAppToken(c.text), c.token);
        EXPECT_EQ(LeakDetectors::isProtectedAppSupportToken(LeakDetectors::normalizeAppToken(c.text)), c.protectedToken);
    }

    IsolatedHome home;
    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.Example.MyTool.x</string></dict></plist>
)";
    home.root().writeFile("home/Applications/My Tool.app/Contents/Info.plist", plist);
    // Its property list cannot be read, so the bundle has to be known by its file name. It lies
    // one folder below Applications, which is still searched.
    home.root().writeFile("home/Applications/Suite/Editor.app/Contents/Info.plist", "not a property list");
    // One level deeper than Editor.app and therefore not discovered.
    home.root().makeDir("home/Applications/Suite/Deeper/Hidden.app");

    std::unordered_set<std::string> tokens;
    LeakDetectors::collectAppTokens(home.home() + "/Applications/My Tool.app", tokens);
    // The bundle name gives "mytool" and the identifier "comexamplemytoolx". Its last part, the
    // single letter x, gives no token, as it would match far too much.
    EXPECT_EQ(tokens, (std::unordered_set<std::string>{"mytool", "comexamplemytoolx", "example"}));

    // An identifier holding a NUL character (libplist aborts on reading it)
    // leaves the application with its name alone.
    home.root().writeFile("home/Applications/Bad Tool.app/Contents/Info.plist",
                          AtomicFile::readAll(std::string(DUVI_FIXTURES_DIR) +
                                              "/plist/info-bundle-identifier-utf16-nul.bplist"));
    // collectAppTokens adds to the set it is given, so the tokens of the first bundle have to go
    // before the next check.
    tokens.clear();
    LeakDetectors::collectAppTokens(home.home() + "/Applications/Bad Tool.app", tokens);
    EXPECT_EQ(tokens, (std::unordered_set<std::string>{"badtool"}));

    // Searches the places where applications are installed, which may hold others on this machine.
    // So the test asks for single tokens and does not compare the whole set.
    const auto discovered = LeakDetectors::discoverInstalledAppIdentifiers();
    EXPECT_TRUE(discovered.count("comexamplemytoolx"));
    EXPECT_TRUE(discovered.count("editor"));
    EXPECT_FALSE(discovered.count("hidden"));
}

// A FIFO where a bundle's information file belongs is not waited on, and a
// link to an endless device is not read: the application keeps its name.
TEST(HygieneScan, SpecialFileAsInfoPlistIsNotRead) {
    IsolatedHome home;
    const std::string fifoApp = home.root().makeDir("home/Applications/Evil.app/Contents");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
    // does here: a careless read would hang the test.
    ASSERT_EQ(::mkfifo((fifoApp + "/Info.plist").c_str(), 0644), 0);
    const std::string zeroApp = home.root().makeDir("home/Applications/Zero.app/Contents");
    ASSERT_EQ(::symlink("/dev/zero", (zeroApp + "/Info.plist").c_str()), 0);

    for (const char* name : {"Evil", "Zero"}) {
        std::unordered_set<std::string> tokens;
        LeakDetectors::collectAppTokens(home.home() + "/Applications/" + name + ".app", tokens);
        EXPECT_EQ(tokens, (std::unordered_set<std::string>{UnicodeText::lowercased(name)})) << name;
    }
    // The search over the whole folder must get past both bundles as well, not just the direct
    // call for each.
    const auto discovered = LeakDetectors::discoverInstalledAppIdentifiers();
    EXPECT_TRUE(discovered.count("evil"));
    EXPECT_TRUE(discovered.count("zero"));
}

TEST(HygieneScan, CategoryTitlesRoundTrip) {
    // These texts are part of each finding's identifier, so a change of wording here changes the
    // identifiers too.
    EXPECT_EQ(rawValue(HygieneCategory::oldInstallers), "Old Installers & Dova Images");
    EXPECT_EQ(rawValue(HygieneCategory::brokenOrEmptyItems), "Broken Symlinks & Empty Folders");
    // Each category has to come back from its own title, which also shows that no two share one.
    for (const HygieneCategory c : allHygieneCategories) EXPECT_EQ(hygieneCategoryFromRawValue(rawValue(c)), c);
    // The match depends on letter case, and an unknown title gives no category at all.
    EXPECT_FALSE(hygieneCategoryFromRawValue("application caches").has_value());
}
