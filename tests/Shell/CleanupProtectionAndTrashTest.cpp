// The workspace model's Sacred Folders, its measurement of the user Trash and
// the safe-reclaim summary, on real folders in the test's own home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CleanupTestSupport.h"
#include "SafeOps/ProtectedPathsStore.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, not an error, so comparing two results says
// something only while the file exists.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Disk space taken, not file length: st_blocks counts units of 512 bytes. Where the filesystem
// hands out 4096-byte blocks, a 5000-byte file typically takes two, so 16 * 512 = 8192. A failed
// lstat is recorded as a test failure and returns 0, since info starts zeroed.
std::int64_t allocated(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

} // namespace

TEST(CleanupProtection, TogglingLocksAndUnlocksAndReportsEachChange) {
    ScannedFixture fixture;
    const std::string folder = fixture.path("Photos");
    fs::create_directories(folder);
    WorkspaceViewModel& model = *fixture.model;
    const std::string storeFile = fixture.env.protectedPaths->filePath();
    // Later checks are relative to this value, so the test doesn't depend on how many revisions
    // the set-up used.
    const std::int64_t revision = model.arenaRevision();

    model.toggleUserProtectedPath(folder);
    EXPECT_EQ(model.alertBannerMessage(),
              std::optional<std::string>(
                  "Locked Sacred Folder: 'Photos' is now protected from Trash, Delete, Move, Rename & Relocate."));
    EXPECT_EQ(model.protectedUserPaths(), std::vector<std::string>{folder});
    EXPECT_EQ(model.arenaRevision(), revision + 1);
    EXPECT_EQ(readJSON(storeFile).get<std::vector<std::string>>(), std::vector<std::string>{folder});
    struct stat info {};
    // ASSERT rather than EXPECT, because the mode checked next means nothing if stat failed. The
    // 0777 mask drops the file type bits and leaves owner read and write only.
    ASSERT_EQ(::stat(storeFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(model.isExactUserProtectedPath(folder));
    // A path below a locked folder isn't itself an entry, but it still resolves to the locked root
    // that covers it.
    EXPECT_FALSE(model.isExactUserProtectedPath(folder + "/inside"));
    EXPECT_EQ(model.matchingUserProtectedRoot(folder + "/inside"), std::optional<std::string>(folder));

    model.toggleUserProtectedPath(folder);
    EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>("Unlocked Sacred Folder: 'Photos'."));
    EXPECT_TRUE(model.protectedUserPaths().empty());
    EXPECT_EQ(model.arenaRevision(), revision + 2);
    EXPECT_TRUE(readJSON(storeFile).empty());

    // Refused paths change nothing: neither the file nor the revision.
    const std::string before = fileText(storeFile);
    struct Case {
        std::string path;
        std::string banner;
    };
    // The banner quotes the input untrimmed, so the two-space case keeps its spaces. As each
    // banner differs, one left over from the previous round can't satisfy the check.
    for (const Case& c : std::vector<Case>{{"/", "Cannot lock '/' as a Sacred Folder."},
                                           {"", "Cannot lock '' as a Sacred Folder."},
                                           {"  ", "Cannot lock '  ' as a Sacred Folder."}}) {
        SCOPED_TRACE(c.path);
        model.toggleUserProtectedPath(c.path);
        EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>(c.banner));
        EXPECT_EQ(fileText(storeFile), before);
        EXPECT_EQ(model.arenaRevision(), revision + 2);
    }
}

TEST(CleanupProtection, ThePanelLocksEachChosenItemOnceAndCancelChangesNothing) {
    // Empty stands for a cancelled panel. The chooser captures this by reference, so assigning it
    // later changes what the next panel returns. Both locals are declared before the fixture and
    // so outlive it.
    std::optional<std::vector<std::string>> answer;
    std::vector<ItemsChooserRequest> asked;
    ScannedFixture fixture({}, [&](WorkspaceServices& services) {
        services.chooseItems = [&](const ItemsChooserRequest& request) {
            asked.push_back(request);
            return answer;
        };
    });
    WorkspaceViewModel& model = *fixture.model;
    const std::string one = fixture.write("one.txt", 10);
    const std::string two = fixture.path("two");
    fs::create_directories(two);
    const std::int64_t revision = model.arenaRevision();

    model.addUserProtectedPathPanel();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].prompt, "Lock as Sacred Folder");
    EXPECT_EQ(asked[0].message,
              "Kestrune Dova blocks Trash, Delete, Move, Rename, Relocate, and Auto-Dedup on Sacred Folders.");
    EXPECT_EQ(model.arenaRevision(), revision);

    // Locked directly in the store, not through the model, so the next panel meets a path that is
    // already protected.
    ASSERT_TRUE(fixture.env.protectedPaths->add(one));
    // Three choices, one new lock: the first is already in the store, and the third is the second
    // with a trailing slash. The result is two paths and a single revision step for the whole
    // batch.
    answer = std::vector<std::string>{one, two, two + "/"};
    model.addUserProtectedPathPanel();
    EXPECT_EQ(model.protectedUserPaths(), fixture.env.protectedPaths->paths());
    EXPECT_EQ(model.protectedUserPaths().size(), 2u);
    EXPECT_EQ(model.arenaRevision(), revision + 1);
    EXPECT_EQ(model.alertBannerMessage(), std::nullopt);

    model.removeUserProtectedPath(two);
    EXPECT_EQ(model.protectedUserPaths(), std::vector<std::string>{one});
    EXPECT_EQ(model.arenaRevision(), revision + 2);
}

TEST(CleanupUserTrash, TheMeasurementCountsTopLevelItemsAndFeedsTheSummary) {
    RecordedPanels panels;
    ScannedFixture fixture({}, panels.install());
    WorkspaceViewModel& model = *fixture.model;
    // At start-up the missing Trash measures empty.
    ASSERT_TRUE(waitUntil([&] { return model.trashMeasurementsInFlight() == 0; }));
    EXPECT_EQ(model.userTrashBytes(), 0);
    EXPECT_EQ(model.userTrashItemCount(), 0);
    EXPECT_EQ(model.safeReclaimSummary(), SafeReclaimSummary{});

    const std::string a = fixture.write("a.bin", 5000);
    const std::string b = fixture.write("b.bin", 70000);
    // One link of a file whose other link stays in Documents: emptying the
    // Trash does not free it, so it is counted apart.
    const std::string linked = fixture.write("Documents/hl", 120000);
    // A hard link gives the same inode a second name, so c.bin and Documents/hl share their
    // blocks.
    ASSERT_EQ(::link(linked.c_str(), fixture.path("c.bin").c_str()), 0);
    // The scan must follow the creation of all three files, because the node lookups below are
    // dereferenced without a check.
    fixture.scan();
    model.moveNodesToTrash({*model.arena()->nodeIDForPath(a), *model.arena()->nodeIDForPath(b),
                            *model.arena()->nodeIDForPath(fixture.path("c.bin"))});
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    // The temporary stream closes at the end of this statement, so the 3000 bytes are written out
    // before the refresh measures the folder.
    std::ofstream(fixture.trashFiles() + "/.DS_Store") << std::string(3000, 'd');
    model.refreshUserTrashSize();
    ASSERT_TRUE(waitUntil([&] { return model.trashMeasurementsInFlight() == 0; }));

    // c.bin is left out of this sum; its blocks are expected in the linked-outside figure instead.
    const std::int64_t bytes = allocated(fixture.trashFiles() + "/a.bin") + allocated(fixture.trashFiles() + "/b.bin") +
                               allocated(fixture.trashFiles() + "/.DS_Store");
    EXPECT_EQ(model.userTrashBytes(), bytes);
    // Four entries were put in the Trash, counting .DS_Store, yet the expected count is three, so
    // it can't be read as a plain directory listing.
    EXPECT_EQ(model.userTrashItemCount(), 3);
    // Measured through the name that stayed in Documents, which gives the same block count as the
    // trashed link.
    EXPECT_EQ(model.userTrashLinkedOutsideBytes(), allocated(linked));
    EXPECT_EQ(model.safeReclaimSummary().trashBytes, bytes);
    EXPECT_EQ(model.safeReclaimSummary().trashItemCount, 3);
    EXPECT_EQ(model.safeReclaimSummary().trashLinkedOutsideBytes, allocated(linked));
    EXPECT_EQ(WorkspaceViewModel::userTrashFolder(), fixture.trashFiles());

    model.revealUserTrash();
    ASSERT_TRUE(waitUntil([&] { return !panels.reveals().empty(); }));
    EXPECT_EQ(panels.reveals(), std::vector<std::string>{fixture.trashFiles()});

    model.scanUserTrash();
    // The arena from the earlier scan is still around, so waiting for any arena would not be
    // enough: the root path has to change to the Trash and scanning has to end. The null test
    // comes first to guard the dereference.
    ASSERT_TRUE(waitUntil([&] { return model.arena() && model.arena()->rootPath() == fixture.trashFiles() && !model.isScanning(); }));
}
