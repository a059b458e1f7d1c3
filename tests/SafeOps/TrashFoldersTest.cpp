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
#include "Platform/StandardPath.h"
#include "SafeOps/CleanupBasket.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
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
        {"home/media/disk/.Trash/" + uid + "/files", true},
        {"home/media/disk/.Trash/4242/files", true},
        {"home/.Trash", true},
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
