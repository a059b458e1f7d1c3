// What lies in a Trash is never a finding, a duplicate, a cold giant or an
// opportunity, and staging, relocation and offload refuse it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "Advisors/AIModelInspector.h"
#include "Audit/LeakDetectors.h"
#include "ErrorText.h"
#include "PrivateMount.h"
#include "Platform/StandardPath.h"
#include "SafeOps/CleanupBasket.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "SafeOps/TrashFolders.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using ::testing::UnorderedElementsAreArray;

namespace {

constexpr std::size_t bigFile = 6 * 1024 * 1024;
// Files are never older than their creation time, which cannot be set:
// every file of the size counts as cold.
constexpr double coldDays = 0;
const std::unordered_set<std::string> noApps;

std::vector<std::string> pathsOf(const std::vector<HygieneFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.fullPath);
    return out;
}

std::vector<std::string> pathsOf(const std::vector<ColdGiantItem>& giants) {
    std::vector<std::string> out;
    for (const auto& g : giants) out.push_back(g.fullPath);
    return out;
}

class TrashFoldersTest : public testing::Test {
protected:
    test::IsolatedHome home;
    const std::string uid = std::to_string(::getuid());

    /// The same items in every place, each of its own content: a build
    /// folder and a big file.
    void fill(const std::string& folder) {
        home.root().writeFile(folder + "/DerivedData/App/Build/out.o", std::string(bigFile, static_cast<char>(++fills)));
        home.root().writeFile(folder + "/disk.iso", std::string(bigFile, static_cast<char>(++fills)));
    }
    int fills = 0;
};

} // namespace

TEST_F(TrashFoldersTest, DetectorsAndFindersSkipEveryTrashAndPreflightRefusesIt) {
    // Where the items are, and whether that place is a Trash.
    struct Place {
        std::string folder;
        bool isTrash;
    };
    const std::vector<Place> places{
        {"home/.local/share/Trash/files", true},
        {"home/.local/share/Trash/expunged", true},
        {"home/media/usb/.Trash-" + uid + "/files", true},
        {"home/.Trash", true},
        // A numbered folder in ".Trash" is a Trash only at a mount's top.
        {"home/media/disk/.Trash/" + uid + "/files", false},
        {"home/Notes/.Trash/2024", false},
        {"home/Library/Developer/Xcode", false},
        {"home/work/.Trash-x/files", false},
        {"home/work/Trash/files", false},
    };
    for (const Place& place : places) fill(place.folder);
    home.root().writeFile("home/tmp/note.txt", "not an empty folder");
    const std::string original = home.root().writeFileOfSize("home/docs/keep.bin", bigFile);
    for (const Place& place : places) {
        std::filesystem::copy_file(original, home.root() / place.folder + "/keep-copy.bin",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    const auto tree = BulkDuviScanner().scan(home.home(), BulkDuviScanner::Options{});
    ASSERT_TRUE(tree);
    const auto hygiene = LeakDetectors::scanHygieneOpportunities(*tree, FileTreeArena::rootID, 5 * 1024 * 1024,
                                                                 std::chrono::system_clock::now(), noApps);
    const auto giants = LeakDetectors::findColdGiants(*tree, FileTreeArena::rootID, 5 * 1024 * 1024, coldDays, 100);
    const auto duplicates = DuplicateEngine::findDuplicates(*tree, FileTreeArena::rootID, 1024, {});

    std::vector<std::string> expectedFindings, expectedGiants{original}, expectedCopies{original};
    for (const Place& place : places) {
        if (place.isTrash) continue;
        const std::string folder = home.root() / place.folder;
        expectedFindings.push_back(folder + "/DerivedData");
        expectedGiants.push_back(folder + "/DerivedData/App/Build/out.o");
        expectedGiants.push_back(folder + "/disk.iso");
        expectedGiants.push_back(folder + "/keep-copy.bin");
        expectedCopies.push_back(folder + "/keep-copy.bin");
    }
    EXPECT_THAT(pathsOf(hygiene), UnorderedElementsAreArray(expectedFindings));
    EXPECT_THAT(pathsOf(giants), UnorderedElementsAreArray(expectedGiants));
    ASSERT_EQ(duplicates.size(), 1u);
    std::vector<std::string> copies;
    for (const auto& member : duplicates.front().members) copies.push_back(member.fullPath);
    EXPECT_THAT(copies, UnorderedElementsAreArray(expectedCopies));

    // Staging, the pre-flight, relocation and offload refuse what lies in a Trash.
    const std::string destination = home.root().makeDir("external");
    CleanupBasket basket;
    for (const Place& place : places) {
        const std::string item = home.root() / place.folder + "/disk.iso";
        SCOPED_TRACE(item);
        const auto id = tree->nodeIDForPath(item);
        ASSERT_TRUE(id);
        EXPECT_EQ(basket.add(*id, *tree), !place.isTrash);
        const auto check = ops::preflightCheck({item}, true);
        EXPECT_EQ(check.blockedTrashPaths, place.isTrash ? std::vector<std::string>{item} : std::vector<std::string>{});
        EXPECT_EQ(check.hasHardBlocks(), place.isTrash);
        if (!place.isTrash) continue;
        const std::string refusal = "'disk.iso' is in the Trash. Restore it from the Trash before you ";
        EXPECT_EQ(test::errorOf([&] { ops::relocateWithSymlink(item, destination, false); }), refusal + "relocate it.");
        AIModelEntry model;
        model.runtime = AIModelRuntime::lmStudio;
        model.modelName = "disk";
        model.modelPath = item;
        EXPECT_EQ(test::errorOf([&] { AIModelInspector::offloadModelsToExternalSSD({model}, destination, false); }),
                  refusal + "offload it.");
        struct stat st {};
        EXPECT_EQ(::lstat(item.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    // The home Trash folder itself, and a scan that starts inside a Trash.
    EXPECT_TRUE(TrashFolders().contains(home.dataHome() + "/Trash"));
    const auto trashTree = BulkDuviScanner().scan(home.dataHome() + "/Trash/files", BulkDuviScanner::Options{});
    ASSERT_TRUE(trashTree);
    EXPECT_TRUE(LeakDetectors::scanHygieneOpportunities(*trashTree, FileTreeArena::rootID, 5 * 1024 * 1024,
                                                        std::chrono::system_clock::now(), noApps)
                    .empty());
    EXPECT_TRUE(LeakDetectors::findColdGiants(*trashTree, FileTreeArena::rootID, 5 * 1024 * 1024, coldDays, 100).empty());
}

namespace {

/// What the detectors and the basket make of a tree: the paths found (hygiene
/// findings and cold giants), and for each item whether the basket takes it.
struct TreeVerdict {
    std::vector<std::string> found;
    std::vector<bool> staged;
};

TreeVerdict verdictOn(const std::string& scanRoot, const std::vector<std::string>& items) {
    TreeVerdict verdict;
    const auto tree = BulkDuviScanner().scan(scanRoot, BulkDuviScanner::Options{});
    EXPECT_TRUE(tree);
    if (!tree) return verdict;
    for (const auto& finding : LeakDetectors::scanHygieneOpportunities(*tree, FileTreeArena::rootID, 5 * 1024 * 1024,
                                                                       std::chrono::system_clock::now(), noApps))
        verdict.found.push_back(finding.fullPath);
    for (const auto& giant : LeakDetectors::findColdGiants(*tree, FileTreeArena::rootID, 5 * 1024 * 1024, coldDays, 100))
        verdict.found.push_back(giant.fullPath);
    std::sort(verdict.found.begin(), verdict.found.end());
    CleanupBasket basket;
    for (const std::string& item : items) {
        const auto id = tree->nodeIDForPath(item);
        EXPECT_TRUE(id) << item;
        verdict.staged.push_back(id && basket.add(*id, *tree));
    }
    return verdict;
}

} // namespace

// The home folder reached another way than HOME spells it: a scan through a
// link to it (HOME is .../srv/home/me, the scan starts at .../x/home/me where
// .../x/home links to .../srv/home) or through a bind mount still knows the
// home Trash, whose items are neither found nor staged.
TEST_F(TrashFoldersTest, ATreeScannedThroughALinkOrABindMountKnowsTheHomeTrash) {
    test::ScopedEnv env;
    const std::string realHome = home.root().makeDir("srv/home/me");
    env.set("HOME", realHome);
    env.set("XDG_DATA_HOME", realHome + "/.local/share");
    fill("srv/home/me/.local/share/Trash/files");
    fill("srv/home/me/work");
    home.root().makeDir("x");
    ASSERT_EQ(::symlink((home.root() / "srv/home").c_str(), (home.root() / "x/home").c_str()), 0);
    const std::string bound = home.root().makeDir("bound");
    const test::PrivateMount bind(home.root() / "srv/home", bound, nullptr, nullptr);

    std::vector<std::string> spellings{home.root() / "x/home/me"};
    if (bind.ok()) spellings.push_back(bound + "/me");
    else std::cerr << "bind mounts are not allowed here: the bind-mount case is skipped\n";
    for (const std::string& scanned : spellings) {
        SCOPED_TRACE(scanned);
        const std::string work = scanned + "/work", trash = scanned + "/.local/share/Trash/files";
        const TreeVerdict verdict = verdictOn(scanned, {work + "/disk.iso", trash + "/disk.iso"});
        EXPECT_EQ(verdict.found, (std::vector<std::string>{work + "/DerivedData", work + "/DerivedData/App/Build/out.o",
                                                           work + "/disk.iso"}));
        EXPECT_EQ(verdict.staged, (std::vector<bool>{true, false}));
        // The path tests agree: the pre-flight refuses the item as spelled.
        EXPECT_EQ(ops::preflightCheck({trash + "/disk.iso"}, true).blockedTrashPaths,
                  std::vector<std::string>{trash + "/disk.iso"});
        EXPECT_TRUE(ops::preflightCheck({work + "/disk.iso"}, true).blockedTrashPaths.empty());
    }
}

// "$topdir/.Trash/$uid" is a Trash at the top of a mount only: there it is
// skipped and refused, while an ordinary "Notes/.Trash/2024" is a folder like
// any other, found, staged, relocated and moved to the Trash.
TEST_F(TrashFoldersTest, ANumberedFolderInDotTrashIsATrashOnlyAtAMountsTop) {
    const std::string disk = home.root().makeDir("home/media/disk");
    const test::PrivateMount volume("tmpfs", disk, "tmpfs", "size=64m");
    if (!volume.ok()) GTEST_SKIP() << "mounting is not allowed here";
    fill("home/media/disk/.Trash/" + uid + "/files");
    fill("home/media/disk/.Trash/4242/files");
    fill("home/media/disk/Notes/.Trash/2024");
    fill("home/Notes/.Trash/2024");

    const std::string onVolume = disk + "/.Trash/" + uid + "/files/disk.iso";
    const std::string otherUser = disk + "/.Trash/4242/files/disk.iso";
    const std::string nested = disk + "/Notes/.Trash/2024/disk.iso";
    const TreeVerdict verdict = verdictOn(disk, {onVolume, otherUser, nested});
    const std::string notes = disk + "/Notes/.Trash/2024";
    EXPECT_EQ(verdict.found, (std::vector<std::string>{notes + "/DerivedData", notes + "/DerivedData/App/Build/out.o",
                                                       notes + "/disk.iso"}));
    EXPECT_EQ(verdict.staged, (std::vector<bool>{false, false, true}));
    for (const std::string& item : {onVolume, otherUser}) {
        EXPECT_EQ(ops::preflightCheck({item}, true).blockedTrashPaths, std::vector<std::string>{item});
        EXPECT_EQ(test::errorOf([&] { ops::relocateWithSymlink(item, home.root().makeDir("external"), false); }),
                  "'disk.iso' is in the Trash. Restore it from the Trash before you relocate it.");
    }

    // In the home folder: found, staged, relocated and trashed like any folder.
    const std::string folder = home.home() + "/Notes/.Trash/2024";
    const TreeVerdict inHome = verdictOn(home.home() + "/Notes", {folder + "/disk.iso"});
    EXPECT_EQ(inHome.found, (std::vector<std::string>{folder + "/DerivedData", folder + "/DerivedData/App/Build/out.o",
                                                      folder + "/disk.iso"}));
    EXPECT_EQ(inHome.staged, std::vector<bool>{true});
    EXPECT_TRUE(ops::preflightCheck({folder + "/disk.iso"}, true).blockedTrashPaths.empty());
    const std::string destination = home.root().makeDir("external");
    ops::relocateWithSymlink(folder + "/disk.iso", destination, false);
    struct stat st {};
    EXPECT_EQ(::lstat((folder + "/disk.iso").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const auto trashed = ops::moveToTrashWithPartialResult({folder + "/DerivedData"});
    EXPECT_EQ(trashed.succeededURLs, std::vector<std::string>{folder + "/DerivedData"});
    EXPECT_EQ(::lstat((home.dataHome() + "/Trash/files/DerivedData").c_str(), &st), 0);
}
