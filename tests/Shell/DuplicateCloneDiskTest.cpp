// The clone de-duplication of the workspace model on real file systems: on a
// reflink XFS volume the redundant copies come to share the kept copy's
// blocks (paths, inodes, modes and contents unchanged) and a new search
// counts no waste; on ext4, which cannot share blocks, nothing is recorded;
// copies that cannot share (another device, immutable) stay listed.
#include <gtest/gtest.h>

#include "../SpaceFinders/DuplicateTestSupport.h"
#include "Platform/ByteFormat.h"
#include "PrivateMount.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace duvi::test;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// What must survive a clone. The inode shows that the file itself was kept and not replaced by a
// new one under the same name, the mode that its permissions stayed, and the hash that its
// contents did. Equality compares all three; times are not part of it.
struct FileState {
    ino_t inode;
    mode_t mode;
    std::string sha;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
    const struct stat st = statOf(path);
    return {st.st_ino, st.st_mode, sha256Hex(fileBytes(path))};
}

/// Scans `folder` and searches it for duplicates of at least 10,000 bytes.
void scanAndSearch(WorkspaceViewModel& model, const std::string& folder) {
    // The steps must run in this order, since the search works on the tree that the scan leaves. A
    // failed assertion here ends only this helper and not the calling test, so each caller checks
    // the number of groups itself afterwards.
    model.startScan(folder);
    ASSERT_TRUE(waitUntil([&] { return model.arena() && !model.isScanning(); }));
    model.runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates(); }));
}

std::size_t dedupEntries(const WorkspaceViewModel& model) {
    // Counts by kind, so other entries in the ledger do not disturb the result.
    return static_cast<std::size_t>(std::count_if(model.ledgerEntries().begin(), model.ledgerEntries().end(), [](const auto& entry) {
        return entry.kind == SafeOperationKind::duplicateCoWDedup;
    }));
}

class ReflinkWorkspace : public ReflinkVolumeSuite {};

} // namespace

TEST_F(ReflinkWorkspace, BatchCloneSharesBlocksRecordsItAndANewSearchCountsNoWaste) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The second argument of patternBytes separates the groups: equal numbers give equal contents.
    // Two pairs mean one redundant copy in each group, hence "2 duplicates across 2 groups" below.
    const std::vector<std::string> paths = {write("one-a", patternBytes(65'536, 1)), write("one-b", patternBytes(65'536, 1)),
                                            write("two-a", patternBytes(98'304, 2)), write("two-b", patternBytes(98'304, 2))};
    std::vector<FileState> before;
    for (const std::string& path : paths) before.push_back(stateOf(path));

    scanAndSearch(*model, folder_);
    ASSERT_EQ(model->duplicateClusters().size(), 2u);
    model->deduplicateAllDuplicateClusters();
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));

    // The batch is recorded as one entry for both groups, not one per group or file.
    ASSERT_EQ(dedupEntries(*model), 1u);
    const auto entry = std::find_if(model->ledgerEntries().begin(), model->ledgerEntries().end(),
                                    [](const auto& e) { return e.kind == SafeOperationKind::duplicateCoWDedup; });
    EXPECT_EQ(entry->summary, "Batch APFS CoW cloned 2 duplicates across 2 groups");
    EXPECT_GT(entry->bytesReclaimed, 0);
    EXPECT_EQ(model->alertBannerMessage().value_or(""),
              "Batch APFS CoW cloned 2 files, reclaiming " + ByteFormat::string(entry->bytesReclaimed) + ".");
    EXPECT_TRUE(model->duplicateClusters().empty());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(stateOf(paths[i]), before[i]) << paths[i];

    scanAndSearch(*model, folder_);
    // The contents are still equal, so the same two groups are found again. What has changed is
    // the waste: shared blocks cannot be reclaimed twice, so it is 0, and the members now carry a
    // clone number.
    ASSERT_EQ(model->duplicateClusters().size(), 2u);
    for (const DuplicateCluster& cluster : model->duplicateClusters()) {
        EXPECT_EQ(cluster.wastedReclaimableBytes, 0) << cluster.id;
        EXPECT_NE(cluster.members.front().cloneID, 0u);
    }
}

TEST(DuplicateCloneOnExt4, BlocksThatCannotBeSharedRecordNothing) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    TempDir dir;
    // For ext4, stat prints a type that begins with "ext2/ext3", as these file systems share one
    // magic number. The rfind call with position 0 tests for that beginning.
    if (captureShell("stat -f -c %T '" + dir.path() + "'").rfind("ext2/ext3", 0) != 0) {
        GTEST_SKIP() << "the temporary folder is not on ext4";
    }
    writeBytes(dir / "a", patternBytes(65'536, 3));
    writeBytes(dir / "b", patternBytes(65'536, 3));
    scanAndSearch(*model, dir.path());
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    model->deduplicateAllDuplicateClusters();
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    // The text after the colon is the system's message for an operation that the file system does
    // not offer. With nothing cloned there is no ledger entry, and the group stays listed.
    EXPECT_EQ(model->alertBannerMessage().value_or(""), "Batch CoW dedup failed: Operation not supported");
    EXPECT_EQ(dedupEntries(*model), 0u);
    EXPECT_EQ(model->duplicateClusters().size(), 1u);
}

TEST_F(ReflinkWorkspace, CopiesOnAnotherDeviceOrImmutableFailStayListedAndTheOthersClone) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    const std::string bytes = patternBytes(65'536, 4);
    // The kept copy is the newest; "elsewhere/moved" is on a tmpfs volume by
    // the time the copies are cloned (mounted over its folder after the scan).
    ASSERT_EQ(::mkdir((folder_ + "/elsewhere").c_str(), 0755), 0);
    const std::vector<std::string> paths = {write("k", bytes), write("copy-1", bytes), write("copy-2", bytes),
                                            write("locked", bytes), write("elsewhere/moved", bytes)};
    // Dates the copies to 1 to 4 January 2021 in the order of the list and leaves "k" with the
    // time of its writing. That makes "k" the newest and so the kept copy, which is checked after
    // the search.
    for (std::size_t i = 1; i < paths.size(); ++i) {
        ASSERT_EQ(runShell("touch -d '2021-01-0" + std::to_string(i) + " 12:00' '" + paths[i] + "'"), 0);
    }
    scanAndSearch(*model, folder_);
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    ASSERT_EQ(model->duplicateClusters().front().members.front().fullPath, paths[0]);
    // The two sizes are added up before the files are made to fail. The sum is the waste expected
    // at the end, when the other copies share their blocks with "k".
    std::int64_t failingBytes = 0;
    for (const DuplicateFileMember& member : model->duplicateClusters().front().members) {
        if (member.fullPath == paths[3] || member.fullPath == paths[4]) failingBytes += member.physicalSize;
    }

    // The mount hides the scanned file, and the write below puts the same bytes at the same path
    // on another device. The model still lists the path, but blocks cannot be shared across
    // devices.
    PrivateMount tmpfs("tmpfs", folder_ + "/elsewhere", "tmpfs", "size=1m");
    ASSERT_TRUE(tmpfs.ok());
    writeBytes(paths[4], bytes);
    ASSERT_EQ(runShell("chattr +i '" + paths[3] + "'"), 0);
    // Taken after the mount and the flag, so "elsewhere/moved" is compared with the file on tmpfs
    // and not with the hidden one.
    std::vector<FileState> before;
    for (const std::string& path : paths) before.push_back(stateOf(path));

    model->deduplicateAllDuplicateClusters();
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    // The flag is taken off before the checks, because an immutable file can be neither changed
    // nor deleted, and a failed assertion would otherwise leave it behind.
    runShell("chattr -i '" + paths[3] + "'");

    const std::string banner = model->alertBannerMessage().value_or("");
    EXPECT_EQ(banner.rfind("Batch APFS CoW cloned 2 files, reclaiming ", 0), 0u) << banner;
    const std::size_t failed = banner.find(" 2 files failed (");
    ASSERT_NE(failed, std::string::npos) << banner;
    const std::string named = banner.substr(failed + std::string(" 2 files failed (").size());
    // Either of the two failed files may be the one that the banner names, so the test accepts
    // both and does not depend on the order of cloning.
    EXPECT_TRUE(named.rfind(paths[3] + ": ", 0) == 0 || named.rfind(paths[4] + ": ", 0) == 0) << banner;
    EXPECT_EQ(dedupEntries(*model), 1u);
    // The group stays with all its members; only the two failed copies still waste.
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    EXPECT_EQ(model->duplicateClusters().front().members.size(), paths.size());
    EXPECT_EQ(model->duplicateClusters().front().wastedReclaimableBytes, failingBytes);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(stateOf(paths[i]), before[i]) << paths[i];
}

TEST_F(ReflinkWorkspace, OneGroupWithAnImmutableCopyClonesTheOtherAndStaysListedWithIt) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    const std::string bytes = patternBytes(65'536, 5);
    const std::vector<std::string> paths = {write("keep", bytes), write("copy", bytes), write("locked", bytes)};
    for (std::size_t i = 1; i < paths.size(); ++i) {
        ASSERT_EQ(runShell("touch -d '2021-01-0" + std::to_string(i) + " 12:00' '" + paths[i] + "'"), 0);
    }
    scanAndSearch(*model, folder_);
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    // A copy and not a reference, since the model may replace its list of groups while it works on
    // this one.
    const DuplicateCluster cluster = model->duplicateClusters().front();
    ASSERT_EQ(cluster.members.front().fullPath, paths[0]);
    ASSERT_EQ(runShell("chattr +i '" + paths[2] + "'"), 0);
    std::vector<FileState> before;
    for (const std::string& path : paths) before.push_back(stateOf(path));

    // This call handles one group that it is given, unlike the batch above, and has its own banner
    // text. Of the two redundant copies one is immutable, so exactly one is cloned.
    model->deduplicateClusterWithAPFSClone(cluster);
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    runShell("chattr -i '" + paths[2] + "'");

    ASSERT_EQ(dedupEntries(*model), 1u);
    const auto entry = std::find_if(model->ledgerEntries().begin(), model->ledgerEntries().end(),
                                    [](const auto& e) { return e.kind == SafeOperationKind::duplicateCoWDedup; });
    EXPECT_EQ(model->alertBannerMessage().value_or(""),
              "APFS CoW cloned 1 duplicate, reclaiming " + ByteFormat::string(entry->bytesReclaimed) +
                  " with zero broken paths.");
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    const auto& members = model->duplicateClusters().front().members;
    // The copy that could not be cloned still has blocks of its own, so it must remain visible in
    // its group.
    EXPECT_TRUE(std::any_of(members.begin(), members.end(), [&](const auto& member) { return member.fullPath == paths[2]; }));
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(stateOf(paths[i]), before[i]) << paths[i];
}
