/*
 * Checks how volumes are discovered, matched to paths, given snapshots and measured. Most tests
 * feed VolumeInfo through a VolumeProbe whose callbacks answer from a fixed mount table and
 * capacity map, so the expected lists and figures follow from those two tables. Others read the
 * real machine, run small shell scripts in place of the snapshot tool, or build a Trash folder in
 * an isolated home. Tests that need a different answer change their own copy of the probe, so
 * nothing carries over to the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "ScanEngine/VolumeInfo.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::IsolatedHome;
using duvi::test::TempDir;

namespace {

// A machine with the usual pseudo file systems, a root disk, two data disks
// (one external), a network share, a user's tmpfs, mounts of files and
// folders already listed, and mounts that report no usable capacity.
const char* const sampleMountTable =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=123k\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n"
    "40 27 8:1 /sub /media/sub rw - ext4 /dev/sda1 rw\n"
    "41 27 8:1 / /mnt/Data rw,noatime shared:5 master:2 - ext4 /dev/sda1 rw\n"
    "42 27 8:17 / /mnt/Data2 ro,relatime - xfs /dev/sdb1 ro\n"
    "43 27 254:0 /var/lib/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "44 27 254:0 /home /srv/home\\040copy rw - ext4 /dev/vda rw\n"
    "45 27 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
    "46 27 0:60 / /mnt/ram rw - tmpfs tmpfs rw\n"
    "47 27 8:33 / /mnt/empty rw - ext4 /dev/sdc1 rw\n"
    "48 27 8:49 / /mnt/gone rw - ext4 /dev/sdd1 rw\n"
    "garbage line\n";

VolumeProbe sampleProbe() {
    // Being static, the map outlives this function and the capacity callback can use it without a
    // capture, though the probe is returned and called later. The values are total, available, a
    // flag and, where given, free blocks. /dev and /dev/shm have the largest totals on purpose of
    // the sort: if they were not filtered out, they would come right after the root.
    static const std::map<std::string, VolumeProbe::Capacity> capacities = {
        {"/", {1000, 400, false, 450}},       {"/proc", {0, 0, false}},       {"/dev", {9000, 9000, false}},
        {"/dev/shm", {9000, 9000, false}}, {"/media/sub", {3000, 100, false}}, {"/mnt/Data", {3000, 100, false}},
        {"/mnt/Data2", {500, 200, true}},  {"/srv/home copy", {1000, 400, false}}, {"/mnt/nas", {2000, 50, false}},
        {"/mnt/ram", {500, 500, false}},   {"/mnt/empty", {0, 0, false}},   {"/sys", {1, 1, false}},
        {"/sys/fs/cgroup", {1, 1, false}},
    };
    VolumeProbe probe;
    probe.mountTable = [] { return std::string(sampleMountTable); };
    probe.capacity = [](const std::string& mount) -> std::optional<VolumeProbe::Capacity> {
        const auto found = capacities.find(mount);
        // A mount that is not in the map, such as /mnt/gone, reports no capacity at all, while
        // /mnt/empty reports a total of zero. Discovery has to drop both.
        if (found == capacities.end()) return std::nullopt;
        return found->second;
    };
    // /System/Volumes/Data is denied here so that snapshots of "/" keep "/" as their mount path
    // unless a test replaces this callback.
    probe.isDirectory = [](const std::string& path) { return path != "/etc/hosts" && path != "/System/Volumes/Data"; };
    // The path's length serves as a device number that is easy to predict: "/" gives 1.
    probe.deviceID = [](const std::string& path) { return static_cast<std::uint32_t>(path.size()); };
    // 8:17 is the device of /mnt/Data2 in the mount table, which makes that volume the external
    // one.
    probe.isRemovableDevice = [](std::uint32_t major, std::uint32_t minor) { return major == 8 && minor == 17; };
    // No program exists at this path, so a test gets tool output only after it has set a script of
    // its own.
    probe.snapshotToolPath = "/nonexistent/tmutil";
    return probe;
}

std::vector<std::string> idsOf(const std::vector<VolumeInfo>& volumes) {
    std::vector<std::string> ids;
    for (const auto& volume : volumes) ids.push_back(volume.id);
    return ids;
}

/// A stand-in for the Time Machine utility: a shell script with the given body.
std::string writeTool(const TempDir& dir, const std::string& body) {
    const std::string path = dir.writeFile("tmutil", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(VolumeInfoTest, ParsesMountTableLinesWithOptionalFieldsAndEscapes) {
    const auto entries = VolumeInfo::parseMountInfo(sampleMountTable);
    ASSERT_EQ(entries.size(), 15u);  // the garbage line is skipped
    // Index 7 is the line with mount ID 41. It carries two optional fields, shared:5 and master:2,
    // so the type and source come out right only if the parser looks for the lone dash and does
    // not count columns.
    const MountEntry& data = entries[7];
    EXPECT_EQ(data.mountID, 41);
    EXPECT_EQ(data.parentID, 27);
    EXPECT_EQ(data.major, 8u);
    EXPECT_EQ(data.minor, 1u);
    EXPECT_EQ(data.root, "/");
    EXPECT_EQ(data.mountPoint, "/mnt/Data");
    EXPECT_EQ(data.mountOptions, "rw,noatime");
    EXPECT_EQ(data.fileSystemType, "ext4");
    EXPECT_EQ(data.source, "/dev/sda1");
    // The table writes the blank in this path as the octal escape \040, which the parser has to
    // decode.
    EXPECT_EQ(entries[10].mountPoint, "/srv/home copy");
    EXPECT_EQ(entries[10].root, "/home");
}

TEST(VolumeInfoTest, DiscoveryListsRealVolumesOnceWithTheRootFirst) {
    // Device 8:1 is mounted twice. The listed mount is /mnt/Data, which shows the file system from
    // its root, although /media/sub, which shows only /sub, stands earlier in the table.
    const auto volumes = VolumeInfo::discoverVolumes(false, sampleProbe());
    // Root first, then largest first; /mnt/Data2 and /mnt/ram tie and keep the
    // table's order. Pseudo and system tmpfs mounts, the file bind mount, the
    // second mounts of 254:0 and 8:1, and mounts without capacity are gone.
    EXPECT_EQ(idsOf(volumes),
              (std::vector<std::string>{"/", "/mnt/Data", "/mnt/nas", "/mnt/Data2", "/mnt/ram"}));

    const VolumeInfo& root = volumes[0];
    EXPECT_TRUE(root.isRootFileSystem);
    EXPECT_EQ(root.name, "/");
    EXPECT_EQ(root.fileSystemFormat, "ext4");
    // Used is total minus the free blocks: the 50 reserved ones are not used.
    EXPECT_EQ(root.usedBytes, 550);
    EXPECT_EQ(root.reservedBytes, 50);
    EXPECT_EQ(root.freeCapacity, 400);
    EXPECT_EQ(root.availableImportant, 400);
    EXPECT_EQ(root.purgeableBytes, 0);
    EXPECT_EQ(root.deviceID, 1u);  // the probe's device of "/"
    EXPECT_TRUE(root.isInternal);
    // 550 used of a total of 1000. The reserved 50 stay in the total but not in the used part.
    EXPECT_DOUBLE_EQ(root.usedFraction(), 0.55);

    const VolumeInfo& nas = volumes[2];
    EXPECT_TRUE(nas.isNetworkVolume);
    // A network volume does not count as internal, even though the probe calls only 8:17
    // removable.
    EXPECT_FALSE(nas.isInternal);
    EXPECT_EQ(nas.name, "nas");
    EXPECT_EQ(nas.purgeableBytes, 0);

    const VolumeInfo& external = volumes[3];
    EXPECT_FALSE(external.isInternal);
    EXPECT_TRUE(external.isReadOnly);
    EXPECT_FALSE(external.isNetworkVolume);
}

TEST(VolumeInfoTest, DiscoveryOnThisMachineHasRootFirstAndNoPseudoFileSystems) {
    // With no probe passed, this reads the real mounts, so the checks below hold for any Linux
    // machine and name no volume but the root.
    const auto volumes = VolumeInfo::discoverVolumes(true);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().id, "/");
    // Used space as df reports it (others write to the disk meanwhile).
    const double dfUsed = std::stod(duvi::test::captureShell("df -B1 --output=used / | tail -n 1"));
    // The two readings are taken at different moments, so they may differ by one percent of the
    // used space.
    EXPECT_NEAR(static_cast<double>(volumes.front().usedBytes), dfUsed, dfUsed * 0.01);
    EXPECT_TRUE(volumes.front().isRootFileSystem);
    for (const auto& volume : volumes) {
        SCOPED_TRACE(volume.id);
        EXPECT_FALSE(VolumeInfo::isPseudoFileSystemType(volume.fileSystemFormat));
        // rfind with position 0 can match only at the start, so the result is 0 exactly when the
        // id begins with this prefix.
        EXPECT_NE(volume.id.rfind("/proc", 0), 0u);
        EXPECT_NE(volume.id.rfind("/sys", 0), 0u);
        EXPECT_GT(volume.totalCapacity, 0);
        EXPECT_TRUE(volume.snapshots.empty());  // Linux volumes carry no APFS snapshots
    }
}

TEST(VolumeInfoTest, MatchingPicksTheLongestMountThatHoldsThePath) {
    const std::vector<VolumeInfo> volumes = VolumeInfo::discoverVolumes(false, sampleProbe());
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // A mount claims a path only at a component boundary, so /mnt/DataX/y falls to the root. Dot
    // segments are resolved first: /mnt/nas/../Data/./z becomes /mnt/Data/z and belongs to
    // /mnt/Data, not to /mnt/nas.
    const Case cases[] = {
        {"/mnt/Data2/x", "/mnt/Data2"},
        {"/mnt/Data/x", "/mnt/Data"},
        {"/mnt/Data", "/mnt/Data"},
        {"/mnt/DataX/y", "/"},
        {"/mnt/nas/../Data/./z", "/mnt/Data"},
        {"/home/user", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto found = VolumeInfo::matchingVolume(c.path, volumes);
        // A failed ASSERT leaves the test here, before the next line reads through an empty
        // optional.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, *c.expected);
    }

    // Without a root volume a path no mount claims has no volume; and
    // /mnt/Data never claims /mnt/Data2.
    std::vector<VolumeInfo> onlyData;
    std::copy_if(volumes.begin(), volumes.end(), std::back_inserter(onlyData),
                 [](const VolumeInfo& v) { return v.id == "/mnt/Data"; });
    EXPECT_FALSE(VolumeInfo::matchingVolume("/mnt/Data2/x", onlyData).has_value());
    EXPECT_FALSE(VolumeInfo::matchingVolume("/x", {}).has_value());
}

TEST(VolumeInfoTest, MergingCachedSnapshotsFillsOnlyEmptyListsOfKnownVolumes) {
    auto make = [](const std::string& id, std::vector<APFSSnapshot> snapshots, bool network) {
        return VolumeInfo(id, id, id, 0, "ext4", true, false, id == "/", 100, 10, 10, 0, 90, std::move(snapshots),
                          network);
    };
    const APFSSnapshot a1("com.apple.a1", "/"), a2("com.apple.a2", "/"), b1("com.apple.b1", "/b"),
        bOld("com.apple.old", "/b");
    // The three fresh volumes cover the three outcomes: "/" has an empty list and cached
    // snapshots, /b has a list of its own, and /c has nothing on either side.
    const std::vector<VolumeInfo> fresh = {make("/", {}, true), make("/b", {b1}, false), make("/c", {}, false)};
    const std::vector<VolumeInfo> cached = {make("/", {a1}, false), make("/b", {bOld}, false),
                                            make("/", {a2}, false), make("/c", {}, false)};

    const auto merged = VolumeInfo::mergingCachedSnapshots(fresh, cached);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].snapshots, std::vector<APFSSnapshot>{a2});  // the later cached entry wins
    // The fresh "/" was marked as a network volume and both cached ones were not, so filling in
    // the list changes this mark as well.
    EXPECT_FALSE(merged[0].isNetworkVolume);
    EXPECT_EQ(merged[1], fresh[1]);  // its own list is kept
    EXPECT_EQ(merged[2], fresh[2]);  // nothing cached for it
    EXPECT_EQ(VolumeInfo::mergingCachedSnapshots(fresh, {}), fresh);
}

TEST(VolumeInfoTest, NetworkTypesAreOneCaseAndBlankInsensitiveList) {
    for (const char* type : {"nfs", " NFS\n", "SMBFS", "afpfs", "webdav", "cifs", "nfs4", "smb3", "fuse.sshfs",
                             "9p", "ceph", "davfs"}) {
        EXPECT_TRUE(VolumeInfo::isNetworkFileSystemType(type)) << type;
    }
    // Names are compared whole, not by prefix: nfsd is no network type although nfs is, and plain
    // fuse is none although fuse.sshfs is.
    for (const char* type : {"apfs", "ext4", "", "fuse", "nfsd", "tmpfs"}) {
        EXPECT_FALSE(VolumeInfo::isNetworkFileSystemType(type)) << type;
    }
}

TEST(VolumeInfoTest, TypeNameAndNetworkTestReadTheMountHoldingThePath) {
    EXPECT_EQ(VolumeInfo::fileSystemTypeName("/proc/self/status"), "proc");
    TempDir dir;
    // A path that does not exist yet is answered for its nearest existing folder.
    const std::string missing = dir / "not/yet/there";
    EXPECT_EQ(VolumeInfo::fileSystemTypeName(missing), VolumeInfo::fileSystemTypeName(dir.path()));
    // Without this, the comparison above would also pass if both lookups failed and gave an empty
    // name.
    EXPECT_FALSE(VolumeInfo::fileSystemTypeName(missing).empty());
    EXPECT_FALSE(VolumeInfo::isNetworkMount(missing));
}

TEST(VolumeInfoTest, SnapshotsComeFromTheToolWhenTheNativeListingHasNone) {
    TempDir dir;
    VolumeProbe probe = sampleProbe();
    // The script prints five lines, of which two are kept. The heading, the blank line and the
    // com.apple.os.update entry are dropped, and blanks around a name are trimmed. The last line
    // echoes the script's own arguments, which lets the test see how the tool was called.
    probe.snapshotToolPath = writeTool(dir,
                                       "echo 'Snapshots for disk /:'\n"
                                       "echo 'com.apple.TimeMachine.2024-01-02-030405.local'\n"
                                       "echo\n"
                                       "echo '  com.apple.os.update-ABCDEF  '\n"
                                       "echo \"  com.apple.asked.$1.$2  \"");
    const auto snapshots = VolumeInfo::listSnapshots("/mnt/Data", probe);
    const std::vector<APFSSnapshot> expected = {
        APFSSnapshot("com.apple.TimeMachine.2024-01-02-030405.local", "/mnt/Data"),
        APFSSnapshot("com.apple.asked.listlocalsnapshots./mnt/Data", "/mnt/Data"),
    };
    EXPECT_EQ(snapshots, expected);
    EXPECT_EQ(snapshots[0].id, "/mnt/Data::com.apple.TimeMachine.2024-01-02-030405.local");

    // For "/" the records name the data volume when it exists, while the tool
    // is still asked about "/".
    probe.isDirectory = [](const std::string&) { return true; };
    // Here the path asked about and the path recorded differ: the echoed arguments still end in
    // "/", while mountPath names the data volume.
    const auto rootSnapshots = VolumeInfo::listSnapshots("/", probe);
    ASSERT_EQ(rootSnapshots.size(), 2u);
    EXPECT_EQ(rootSnapshots[1].name, "com.apple.asked.listlocalsnapshots./");
    EXPECT_EQ(rootSnapshots[1].mountPath, "/System/Volumes/Data");

    // Discovery hands the list to local volumes only.
    probe = sampleProbe();
    // The script is written under the same name in the same folder, so it takes the place of the
    // earlier one.
    probe.snapshotToolPath = writeTool(dir, "echo com.apple.one");
    for (const auto& volume : VolumeInfo::discoverVolumes(true, probe)) {
        EXPECT_EQ(volume.snapshots.size(), volume.isNetworkVolume ? 0u : 1u) << volume.id;
    }
}

TEST(VolumeInfoTest, AnUnreliableToolAnswerGivesNoSnapshots) {
    // Each script prints at least one line that starts like a snapshot name, so an empty result
    // means the whole answer was thrown away and not just its bad part. The third prints over
    // 1,100,000 bytes, more than the 1,048,576 that are read.
    const char* bodies[] = {
        "echo com.apple.partial; exit 1",                                  // failed
        "printf 'com.apple.bad\\377name\\n'",                              // not UTF-8
        "echo com.apple.first; head -c 1100000 /dev/zero | tr '\\0' a",    // cut off at 1 MiB
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempDir dir;
        VolumeProbe probe = sampleProbe();
        probe.snapshotToolPath = writeTool(dir, body);
        EXPECT_TRUE(VolumeInfo::listSnapshots("/mnt/Data", probe).empty());
    }
    EXPECT_TRUE(VolumeInfo::listSnapshots("/mnt/Data", sampleProbe()).empty());  // tool missing
}

TEST(VolumeInfoTest, TrashMeasureCountsTopLevelItemsAndAllocatedBytesOfFiles) {
    IsolatedHome home;
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(), VolumeInfo::TrashMeasure{});  // no Trash yet

    const TempDir& root = home.root();
    const std::string trash = home.dataHome() + "/Trash/files";
    // Sizes are read back with lstat because the blocks given to a file depend on the file system;
    // st_blocks counts units of 512 bytes. The check is an EXPECT since ASSERT needs a function
    // that returns void.
    auto allocated = [](const std::string& path) {
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    };
    // writeFileOfSize takes paths relative to the temporary root, so the root and its slash are
    // cut off the front.
    const std::string relative = trash.substr(root.path().size() + 1);
    const std::string dsStore = root.writeFileOfSize(relative + "/.DS_Store", 5000);
    // .DS_Store adds its bytes but is not counted as an item.
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(), (VolumeInfo::TrashMeasure{allocated(dsStore), 0}));

    const std::string big = root.writeFileOfSize(relative + "/big.bin", 70000);
    const std::string nested = root.writeFileOfSize(relative + "/folder/deep/.hidden", 9000);
    ASSERT_EQ(::symlink(big.c_str(), (trash + "/link").c_str()), 0);
    const auto measure = VolumeInfo::measureUserTrashBytes();
    EXPECT_EQ(measure.itemCount, 3);  // big.bin, folder, link
    // The symbolic link counts as an item, yet neither it nor its target adds bytes here, so
    // big.bin is summed once. The file in folder/deep adds bytes but no item, because only the top
    // level is counted.
    EXPECT_EQ(measure.bytes, allocated(dsStore) + allocated(big) + allocated(nested));

    // An explicit folder is measured instead of the user's Trash.
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(trash + "/folder"), (VolumeInfo::TrashMeasure{allocated(nested), 1}));
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(root / "absent"), VolumeInfo::TrashMeasure{});

    // Emptying frees a file only with its last link: one whose other link
    // stays in Documents is counted apart, one whose links all lie in the
    // Trash counts once.
    const std::string kept = root.writeFileOfSize(home.home().substr(root.path().size() + 1) + "/Documents/hl", 120000);
    ASSERT_EQ(::link(kept.c_str(), (trash + "/hl").c_str()), 0);
    const std::string pair = root.writeFileOfSize(relative + "/pair", 30000);
    ASSERT_EQ(::link(pair.c_str(), (trash + "/folder/pair-link").c_str()), 0);
    // hl and pair raise the items from three to five. The bytes of pair are added once for its two
    // links, and those of hl go to the third figure alone, since its link in Documents would keep
    // them on disk.
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(),
              (VolumeInfo::TrashMeasure{allocated(dsStore) + allocated(big) + allocated(nested) + allocated(pair), 5,
                                        allocated(kept)}));
    // "Outside" is outside the folder measured.
    EXPECT_EQ(VolumeInfo::measureUserTrashBytes(trash + "/folder"),
              (VolumeInfo::TrashMeasure{allocated(nested), 2, allocated(pair)}));
}

TEST(VolumeInfoTest, SpaceFiguresSplitTheTotalIntoUsedReservedAndAvailable) {
    struct Case {
        const char* name;
        std::int64_t total, available, freeBlocks;
        std::int64_t expectedAvailable, expectedReserved, expectedUsed;
    };
    // Available is first limited to 0 up to the total, then free blocks to available up to the
    // total. Reserved is free minus available, and used is total minus free. With 1000, 400 and
    // 1200 free, free becomes 1000, so 600 are reserved and 0 used; with 300 free, it rises to 400
    // and nothing is reserved.
    const Case cases[] = {
        {"reserved blocks", 1000, 400, 600, 400, 200, 400},
        {"no reserve", 1000, 400, 400, 400, 0, 600},
        {"free blocks below the available ones", 1000, 400, 300, 400, 0, 600},
        {"free blocks beyond the total", 1000, 400, 1200, 400, 600, 0},
        {"available beyond the total", 1000, 1200, 1200, 1000, 0, 0},
        {"negative counts", -5, -1, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VolumeSpaceFigures figures = VolumeSpaceFigures::of({c.total, c.available, false, c.freeBlocks});
        EXPECT_EQ(figures.availableBytes, c.expectedAvailable);
        EXPECT_EQ(figures.reservedBytes, c.expectedReserved);
        EXPECT_EQ(figures.usedBytes, c.expectedUsed);
        // The three parts must add up to the total in every case, also for the total of -5, where
        // all of them are 0.
        EXPECT_EQ(figures.usedBytes + figures.reservedBytes + figures.availableBytes, figures.totalBytes);
    }
    EXPECT_DOUBLE_EQ(VolumeSpaceFigures::fraction(250, 1000), 0.25);
    // A total of zero gives 0 instead of a division by zero, and a part larger than its total is
    // held at 1.
    EXPECT_DOUBLE_EQ(VolumeSpaceFigures::fraction(250, 0), 0.0);
    EXPECT_DOUBLE_EQ(VolumeSpaceFigures::fraction(2000, 1000), 1.0);
}
