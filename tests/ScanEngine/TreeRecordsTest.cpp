/*
 * Checks the scan engine's small value types in memory: flag sets, figures derived from a file
 * record, enum raw values and the byte pool that holds names. In the pool tests, append hands back
 * an offset and a length, and that pair is what later reads the name. Each test builds its own
 * objects, so no test depends on another having run.
 */
#include <gtest/gtest.h>

#include "ScanEngine/CleanupSafetyTier.h"
#include "ScanEngine/FileNode.h"
#include "ScanEngine/SizeMetric.h"
#include "ScanEngine/UTF8StringPool.h"

using namespace duvi;

TEST(NodeFlags, SetAlgebra) {
    NodeFlags f{NodeFlags::isDirectory, NodeFlags::isHidden};
    EXPECT_EQ(f.rawValue, 0x0009);
    // insert tells whether the flag was new and remove hands back what it took out, so a repeated
    // insert gives false and removing an absent flag gives nullopt. From here to the end f holds
    // isDirectory and isPackage; the operators below leave it unchanged.
    EXPECT_TRUE(f.insert(NodeFlags::isPackage));
    EXPECT_FALSE(f.insert(NodeFlags::isPackage));
    EXPECT_EQ(f.remove(NodeFlags::isSymlink), std::nullopt);
    EXPECT_EQ(f.remove(NodeFlags::isHidden), NodeFlags::isHidden);
    EXPECT_TRUE((NodeFlags::isDirectory | NodeFlags::isPackage).isSubset(f));
    EXPECT_TRUE(f.isDisjoint(NodeFlags::isAICache));
    EXPECT_EQ((f ^ NodeFlags::isDirectory).rawValue, NodeFlags::isPackage.rawValue);
    EXPECT_EQ((f - NodeFlags::isPackage).rawValue, NodeFlags::isDirectory.rawValue);
    EXPECT_EQ(NodeFlags::isAICache.rawValue, 0x8000);
}

TEST(FileNode, DerivedValues) {
    FileNode file;
    file.physicalSize = 4096;
    file.logicalSize = 10;
    EXPECT_EQ(file.slackWasteBytes(), 4086);
    // The same 4096 and 10 bytes that gave 4086 must give 0 once any one of these flags is set.
    for (const NodeFlags f : {NodeFlags::isSparse, NodeFlags::isDataless, NodeFlags::isDirectory}) {
        FileNode n = file;
        n.flags = f;
        EXPECT_EQ(n.slackWasteBytes(), 0) << f.rawValue;
    }

    const std::int32_t now = 1'000'000'000;
    FileNode old;
    old.physicalSize = 31'457'280;
    old.modTime = now - 100 * 86400;
    old.crTime = now - 200 * 86400;
    EXPECT_DOUBLE_EQ(old.daysSinceActivity(now), 100.0);
    // The later of the two times counts, hence 100 days and not 200. The score equals 31,457,280
    // bytes times 31.6228, which is 100 to the power 0.75.
    EXPECT_NEAR(old.stalenessScore(now), 994'766'538, 1);

    FileNode zeroTimes = old;
    zeroTimes.modTime = zeroTimes.crTime = 0;
    FileNode future = old;
    future.modTime = now + 10;
    FileNode empty = old;
    empty.physicalSize = 0;
    FileNode deduped = old;
    deduped.flags = NodeFlags::isDedupedHardlink;
    // Each copy differs from old in one respect only, so that change alone takes the score to 0.
    for (const FileNode& n : {zeroTimes, future, empty, deduped}) EXPECT_EQ(n.stalenessScore(now), 0);
}

TEST(ValueEnums, RawValuesAreExact) {
    EXPECT_EQ(sizeMetricFromRawValue("Physical"), SizeMetric::physical);
    EXPECT_EQ(sizeMetricFromRawValue("physical"), std::nullopt);
    EXPECT_EQ(cleanupSafetyTierFromRawValue(7), std::nullopt);
    EXPECT_EQ(cleanupSafetyTierFromRawValue(5), CleanupSafetyTier::sacredProtected);
    EXPECT_LT(CleanupSafetyTier::safeCache, CleanupSafetyTier::systemProtected);
    EXPECT_EQ(label(CleanupSafetyTier::aiAndReview), "Review Required (AI / Active)");
}

TEST(UTF8StringPool, StoresRawBytesAndCapsNames) {
    // The 16 does not limit the pool: the names below are far longer and are still stored.
    UTF8StringPool pool(16);
    const std::string exact(65535, 'a');
    const std::string tooLong(65536, 'b');
    const PooledName a = pool.append(exact);
    const PooledName b = pool.append(tooLong);
    EXPECT_EQ(a.length, 65535);
    EXPECT_EQ(b.length, 65535);
    EXPECT_EQ(b.offset, 65535u);

    // A name cut inside a multi-byte character reads back repaired.
    const std::string cut = std::string(65534, 'x') + "\xC3\xA9";
    // The name has 65534 + 2 = 65536 bytes, so the cap drops the last one and leaves a lone C3,
    // which reads back as U+FFFD.
    const PooledName c = pool.append(cut);
    EXPECT_EQ(pool.string(c.offset, c.length), std::string(65534, 'x') + "\xEF\xBF\xBD");

    // Raw bytes that are not UTF-8 stay as they are; only reading repairs them.
    const PooledName raw = pool.append("bad\xFFname");
    EXPECT_EQ(pool.rawBytes(raw.offset, raw.length), "bad\xFFname");
    EXPECT_EQ(pool.string(raw.offset, raw.length), "bad\xEF\xBF\xBDname");
    EXPECT_EQ(pool.string(raw.offset, 0), "");
    EXPECT_EQ(pool.string(static_cast<std::uint32_t>(pool.size()), 4), "");
}

TEST(UTF8StringPool, RefusesToPassFourGigabytes) {
    UTF8StringPool pool;
    pool.setLogicalSizeForTesting(0xFFFFFFFFull - 3);
    // The pool starts at 0xFFFFFFFC, so three bytes bring it to exactly 0xFFFFFFFF, the last size
    // accepted. One more byte is refused with an empty record, and the size must not move.
    EXPECT_EQ(pool.append("abc"), (PooledName{0xFFFFFFFCu, 3}));
    const std::size_t before = pool.size();
    EXPECT_EQ(pool.append("z"), PooledName{});
    EXPECT_EQ(pool.size(), before);
}

TEST(UTF8StringPool, LowercaseExtension) {
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {{"Archive.TAR.GZ", "gz"}, {"a.b", "b"}, {".a.b", "b"}, {".bashrc", ""}, {"README", ""},
                 {"x.", ""},               {"x", ""},   {"Photo.JPG", "jpg"}, {"File.\xC3\x89XT", "\xC3\x89xt"},
                 // A shared library's version is passed over; other numbers are the extension.
                 {"libz.so", "so"}, {"libz.so.1", "so"}, {"libstdc++.so.6.0.30", "so"}, {"LIBX.SO.2", "so"},
                 {"data.12", "12"}, {".so.1", "1"}, {"libz.so.1.x", "x"}, {"v1.2", "2"}, {"also.1", "1"}};
    // Only ASCII letters are lowered, so the two-byte É keeps its bytes. A leading dot starts no
    // extension, which is why .so.1 gives 1 and not so.
    for (const auto& c : cases) EXPECT_EQ(lowercaseExtensionOfName(c.name), c.ext) << c.name;
}
