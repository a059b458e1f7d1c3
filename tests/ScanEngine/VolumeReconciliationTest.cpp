/*
 * Checks how VolumeReconciliation divides a volume's capacity, from the volume's own figures and
 * four scan totals. A helper builds synthetic volumes, a table drives the ordinary and clamped
 * splits, and two more tests cover purgeable space and extreme counts. Nothing here touches a real
 * disk.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ScanEngine/VolumeReconciliation.h"

using namespace duvi;

namespace {

// Used space is derived as total - free, and the purgeable bytes are added on top of free for the
// larger free figure, so callers state only independent numbers.
VolumeInfo volumeOf(std::int64_t total, std::int64_t free, std::size_t snapshotCount = 0, std::int64_t purgeable = 0) {
    std::vector<APFSSnapshot> snapshots;
    for (std::size_t i = 0; i < snapshotCount; ++i) snapshots.emplace_back("com.apple.s" + std::to_string(i), "/");
    return VolumeInfo("/", "/", "/", 1, "ext4", true, false, true, total, free, free + purgeable, purgeable,
                      total - free, snapshots, false);
}

} // namespace

TEST(VolumeReconciliationTest, SplitsTheVolumeIntoScannedSharedGhostFreeAndOther) {
    struct Case {
        const char* name;
        std::optional<VolumeInfo> volume;
        std::int64_t physical, shared, overhead, ghost;
        std::int64_t total, free, unique, other, snapshots;
    };
    // In the worked example unique is 700 - 50 - 20 = 630, and other is 1000 - 100 - 630 - 50 - 30
    // = 190. Negative results become 0. Without a volume the total comes from the scan, 5000 -
    // 1000 = 4000, and is at least 1.
    const Case cases[] = {
        {"worked example", volumeOf(1000, 100, 2), 700, 50, 20, 30, 1000, 100, 630, 190, 2},
        {"scan larger than the used space", volumeOf(1000, 600), 900, 0, 0, 0, 1000, 600, 900, 0, 0},
        {"overhead beyond the scan", volumeOf(1000, 100), 100, 0, 300, 0, 1000, 100, 0, 900, 0},
        {"shared beyond the scan", volumeOf(1000, 100), 100, 80, 50, 0, 1000, 100, 0, 820, 0},
        {"no volume, empty scan", std::nullopt, 0, 7, 0, 9, 1, 0, 0, 0, 0},
        {"no volume", std::nullopt, 5000, 100, 1000, 10, 4000, 0, 3900, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VolumeReconciliation r(c.volume, c.physical, c.shared, c.overhead, c.ghost);
        EXPECT_EQ(r.totalCapacity, c.total);
        EXPECT_EQ(r.freeCapacity, c.free);
        EXPECT_EQ(r.scannedUniquePhysicalBytes, c.unique);
        EXPECT_EQ(r.scannedSharedCloneBytes, c.shared);
        EXPECT_EQ(r.ghostUnlinkedBytes, c.ghost);
        EXPECT_EQ(r.otherAndSystemBytes, c.other);
        EXPECT_EQ(r.snapshotCount, c.snapshots);
        EXPECT_EQ(r.purgeableBytes, 0);
    }
}

TEST(VolumeReconciliationTest, PurgeableIsCarriedOverWithoutTakingPartInTheRemainder) {
    // Used space is 900 and the scan explains 700, so 200 remains; subtracting the 250 purgeable
    // bytes would have pushed it to 0.
    const VolumeReconciliation r(volumeOf(1000, 100, 0, 250), 700, 0, 0, 0);
    EXPECT_EQ(r.purgeableBytes, 250);
    EXPECT_EQ(r.otherAndSystemBytes, 200);
}

TEST(VolumeReconciliationTest, ExtremeCountsSaturateInsteadOfWrapping) {
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    const VolumeReconciliation r(volumeOf(1000, 100), maximum, maximum, -maximum, maximum);
    EXPECT_EQ(r.otherAndSystemBytes, 0);
    EXPECT_GE(r.scannedUniquePhysicalBytes, 0);
}
