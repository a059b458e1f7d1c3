/*
 * Pins the RGBA colour that ColorMapper gives a tree node in its scheme modes. The tests add nodes
 * to a TestTree, set the fields a mode reads, and pass node id and arena to color(). The results
 * go through expectColor, which compares them with literal colours channel by channel. Since the
 * clock value and the growth maximum are constructor arguments, ages and ratios come out the same
 * on every run.
 */
#include <gtest/gtest.h>

#include "TreeFixture.h"
#include "TreeLayout/ColorMapper.h"

using namespace duvi;
using duvi::test::TestTree;

namespace {

// A fixed clock lets a case sit exactly on an age bound. The sums stay within 32 bits: the largest
// offset, 400 * day, is 34,560,000.
constexpr std::int32_t now = 1'700'000'000;
constexpr std::int32_t day = 86'400;

// The tolerance absorbs float rounding in computed channels. EXPECT rather than ASSERT lets one
// failing case report all four channels.
void expectColor(RGBAColor actual, RGBAColor expected, const std::string& what) {
    EXPECT_NEAR(actual.red, expected.red, 1e-5) << what;
    EXPECT_NEAR(actual.green, expected.green, 1e-5) << what;
    EXPECT_NEAR(actual.blue, expected.blue, 1e-5) << what;
    EXPECT_NEAR(actual.alpha, expected.alpha, 1e-5) << what;
}

} // namespace

TEST(ColorMapper, UnknownIdsAreGreyInEveryMode) {
    TestTree t;
    for (const auto mode : allColorSchemeModes) {
        // The tier reader matters here: without one, cleanupSafety gives this same grey even for a
        // valid id, and the check would prove nothing in that mode.
        const ColorMapper mapper(mode, now, 100, [](const FileTreeArena&, NodeID) { return CleanupSafetyTier::safeCache; });
        // Ids count up from the root at 0, so the node count is the first id past the end.
        expectColor(mapper.color(static_cast<NodeID>(t.arena.nodeCount()), t.arena), {0.50f, 0.50f, 0.55f, 1},
                    std::string(rawValue(mode)));
    }
}

TEST(ColorMapper, GrowthScalesLogarithmicallyToTheFullColour) {
    TestTree t;
    const ColorMapper mapper(ColorSchemeMode::growthDelta, now, 1'000'000);
    const auto withDelta = [&](std::int64_t d) {
        const NodeID id = t.file(0, "f", 1);
        t.node(id).deltaBytes = d;
        return mapper.color(id, t.arena);
    };
    expectColor(withDelta(0), {0.34f, 0.38f, 0.44f, 1}, "no change");
    expectColor(withDelta(1'000'000), {0.97f, 0.15f, 0, 1}, "full growth");
    expectColor(withDelta(50'000'000), {0.97f, 0.15f, 0, 1}, "more than full growth");
    expectColor(withDelta(-1'000'000), {0, 0.85f, 0.80f, 1}, "full shrink");
    // The minimum has no positive counterpart in 64 bits, so a plain negation to get its magnitude
    // would overflow.
    expectColor(withDelta(std::numeric_limits<std::int64_t>::min()), {0, 0.85f, 0.80f, 1}, "most negative delta");
    // 1,000 bytes is half way on the logarithmic scale of 1,000,000.
    const float half = static_cast<float>(std::log1p(1000.0) / std::log1p(1'000'000.0));
    // With half near 0.5 this is about (0.71, 0.325, 0.175). At half = 1 it becomes the full
    // growth colour, but at 0 it gives (0.45, 0.5, 0.35), so a delta of zero is a separate case.
    expectColor(withDelta(1000), {0.45f + 0.52f * half, 0.4f + 0.1f * (1 - half) - 0.25f * half, 0.35f * (1 - half), 1}, "partial");

    // A maximum below 1 is raised to 1, as log1p(0) is 0 and cannot serve as the divisor of the
    // scale.
    EXPECT_EQ(ColorMapper(ColorSchemeMode::growthDelta, now, 0).maxDeltaMagnitude(), 1);
    EXPECT_EQ(ColorMapper(ColorSchemeMode::growthDelta, now, -5).maxDeltaMagnitude(), 1);
}

TEST(ColorMapper, AgeEfficiencyKindAndSafety) {
    TestTree t;
    struct Case {
        std::string what;
        ColorSchemeMode mode;
        NodeID id;
        RGBAColor expected;
    };
    const NodeID dir = t.dir(0, "dir");
    t.node(dir).logicalSize = 2 * 1'048'576;
    t.node(dir).physicalSize = 4 * 1'048'576;
    const NodeID odd = t.file(0, "odd.jpg", 1);
    // The stored kind id decides the colour, so the .jpg name does not help this node.
    t.node(odd).kindID = 60000;
    // Slack is physical minus logical size: 8192 - 4096 = 4096 stays neutral and 4097 turns red.
    // The last slack case wastes 10,000 bytes, yet that is only about 9% of 110,000, so it stays
    // neutral too.
    const std::vector<Case> cases{
        {"undated", ColorSchemeMode::ageStaleness, t.file(0, "a", 1), {0.22f, 0.82f, 0.52f, 1}},
        {"future", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now + 10}), {0.22f, 0.82f, 0.52f, 1}},
        {"7 days", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now - 7 * day}), {0.24f, 0.72f, 0.68f, 1}},
        {"30 days", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now - 30 * day}), {0.30f, 0.58f, 0.84f, 1}},
        {"180 days", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now - 180 * day}), {0.68f, 0.62f, 0.34f, 1}},
        {"365 days", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now - 365 * day}), {0.84f, 0.46f, 0.24f, 1}},
        {"366 days", ColorSchemeMode::ageStaleness, t.file(0, "a", 1, {.modTime = now - 366 * day}), {0.64f, 0.30f, 0.72f, 1}},
        {"modified long ago, created recently", ColorSchemeMode::ageStaleness,
         t.file(0, "a", 1, {.modTime = now - 400 * day, .crTime = now - 2 * day}), {0.24f, 0.72f, 0.68f, 1}},
        {"dataless sparse", ColorSchemeMode::storageEfficiency,
         t.file(0, "e", 1, {.flags = NodeFlags::isDataless | NodeFlags::isSparse}), {0.55f, 0.78f, 0.96f, 1}},
        {"hard link", ColorSchemeMode::storageEfficiency, t.file(0, "e", 1, {.flags = NodeFlags::isHardlinked}), {0.66f, 0.44f, 0.90f, 1}},
        {"folder slack", ColorSchemeMode::storageEfficiency, dir, {0.86f, 0.32f, 0.34f, 1}},
        {"file slack at the bound", ColorSchemeMode::storageEfficiency,
         t.file(0, "e", 0, {.logicalSize = 4096, .physicalSize = 8192}), {0.42f, 0.50f, 0.60f, 1}},
        {"file slack over the bound", ColorSchemeMode::storageEfficiency,
         t.file(0, "e", 0, {.logicalSize = 4096, .physicalSize = 8193}), {0.86f, 0.32f, 0.34f, 1}},
        {"small fraction of slack", ColorSchemeMode::storageEfficiency,
         t.file(0, "e", 0, {.logicalSize = 100'000, .physicalSize = 110'000}), {0.42f, 0.50f, 0.60f, 1}},
        {"kind beyond the registry", ColorSchemeMode::fileKind, odd,
         t.arena.kindRegistry().info(KindRegistry::unknownFileKindID).color},
        {"folder kind", ColorSchemeMode::fileKind, dir, {0.34f, 0.56f, 0.84f, 1}},
    };
    // The maximum of 1 has no effect, because no case uses growthDelta.
    for (const Case& c : cases) expectColor(ColorMapper(c.mode, now, 1).color(c.id, t.arena), c.expected, c.what);

    const ColorMapper bySafety(ColorSchemeMode::cleanupSafety, now, 1,
                               [&](const FileTreeArena&, NodeID id) { return id == dir ? CleanupSafetyTier::sacredProtected : CleanupSafetyTier::logsAndTemp; });
    expectColor(bySafety.color(dir, t.arena), {0.92f, 0.48f, 0.16f, 1}, "sacred");
    expectColor(bySafety.color(odd, t.arena), {0.88f, 0.72f, 0.24f, 1}, "logs");
    expectColor(ColorMapper(ColorSchemeMode::cleanupSafety, now, 1, nullptr).color(dir, t.arena), {0.50f, 0.50f, 0.55f, 1},
                "no tier reader");
}
