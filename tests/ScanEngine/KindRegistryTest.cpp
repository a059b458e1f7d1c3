/*
 * Pins down how file kinds are named, classified and coloured, and how byte counts are turned into
 * text. The registry tests build their own KindRegistry, because looking up a kind also registers
 * it and thereby changes what later lookups return. A lookup goes from an extension to an id with
 * kindID, then from the id to the stored record with info. The colour and byte-format tests need
 * no registry, since they call functions that depend on their arguments alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Platform/ByteFormat.h"
#include "ScanEngine/KindRegistry.h"

using namespace duvi;

TEST(KindRegistry, ReservedKindsAndFolders) {
    KindRegistry registry;
    // A new registry already holds four reserved kinds with ids 0 to 3, so the first kind added by
    // a lookup comes after them.
    ASSERT_EQ(registry.kinds().size(), 4u);
    EXPECT_EQ(registry.info(0).key, "__folder__");
    EXPECT_EQ(registry.info(1).displayName, "Free Dova Space");
    EXPECT_EQ(registry.info(3).displayName, "Generic File");
    // An id that was never handed out gives the generic file record instead of an error.
    EXPECT_EQ(registry.info(999).id, KindRegistry::unknownFileKindID);
    // The second argument marks a directory and the third a package. A plain directory ignores its
    // extension, so "app" becomes an application kind only when both are true.
    EXPECT_EQ(registry.kindID("app", true, false), KindRegistry::folderKindID);
    EXPECT_EQ(registry.info(registry.kindID("app", true, true)).displayName, "Application (.app)");
    EXPECT_EQ(registry.kindID("", false, false), KindRegistry::unknownFileKindID);
}

TEST(KindRegistry, ClassifiesExtensions) {
    KindRegistry registry;
    // Digits-only names, names longer than twelve characters and names with a character such as
    // "-" all fall into one shared artifact kind. The boundary is tested from both sides: twelve
    // letters keep a kind of their own, thirteen do not.
    const struct {
        const char* ext;
        const char* name;
        KindCategory category;
    } cases[] = {
        {"mp4", "Video (.mp4)", KindCategory::video},
        {"jpg", "Image (.jpg)", KindCategory::image},
        {"dmg", "Archive / Image (.dmg)", KindCategory::archive},
        {"qcow2", "Database / Dova Image (.qcow2)", KindCategory::database},
        {"xyz", ".XYZ File", KindCategory::other},
        {"2023", "Build / Index Artifact", KindCategory::cacheAndLog},
        {"abcdefghijklm", "Build / Index Artifact", KindCategory::cacheAndLog},
        {"a-b", "Build / Index Artifact", KindCategory::cacheAndLog},
        {"\xD9\xA3\xD9\xA4", "Build / Index Artifact", KindCategory::cacheAndLog}, // Arabic-Indic digits
        {"abcdefghijkl", ".ABCDEFGHIJKL File", KindCategory::other},
        {"so", "Shared Library (.so)", KindCategory::application},
    };
    for (const auto& c : cases) {
        const FileKindInfo& info = registry.info(registry.kindID(c.ext, false, false));
        EXPECT_EQ(info.displayName, c.name) << c.ext;
        EXPECT_EQ(info.category, c.category) << c.ext;
    }
    // Full Unicode lower-casing in the root locale; "JPG" and "jpg" share a kind.
    EXPECT_EQ(registry.kindID("JPG", false, false), registry.kindID("jpg", false, false));
    // The bytes are "ÉTÉ" and must become "été"; lower-casing ASCII letters alone would leave both
    // accented letters as they were.
    EXPECT_EQ(registry.info(registry.kindID("\xC3\x89T\xC3\x89", false, false)).key, "\xC3\xA9t\xC3\xA9");
    // Under Turkish rules "I" would become a dotless letter, so this fails if the user's locale
    // leaks into the key.
    EXPECT_EQ(registry.info(registry.kindID("I", false, false)).key, "i");
    // Thirteen characters counted as characters, not bytes: twelve two-byte letters stay a normal kind.
    EXPECT_EQ(registry.info(registry.kindID("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false, false))
                  .category,
              KindCategory::other);
}

// A package with no extension and a file ending in "pkg" share one key, so whichever comes first
// fixes the display name for both. Each order needs a fresh registry.
TEST(KindRegistry, FirstRegistrationOfAKeyWins) {
    KindRegistry packageFirst;
    const auto pkg = packageFirst.kindID("", true, true);
    EXPECT_EQ(packageFirst.info(pkg).displayName, "Bundle / Package");
    EXPECT_EQ(packageFirst.kindID("pkg", false, false), pkg);

    KindRegistry fileFirst;
    const auto file = fileFirst.kindID("pkg", false, false);
    EXPECT_EQ(fileFirst.info(file).displayName, "Archive / Image (.pkg)");
    EXPECT_EQ(fileFirst.kindID("", true, true), file);
}

TEST(KindRegistry, AKindKeepsItsColourWhateverTheOrderOfRegistration) {
    // A parallel scan meets extensions in a different order every time.
    const std::vector<std::string> extensions{"mp4", "mov", "png", "txt", "zip", "xyz"};
    // With six extensions and ids counting up from 4, the forward position i gets 4 + i and the
    // backward one 9 - i. These never meet, whereas an odd number of extensions would give the
    // middle one the same id twice.
    KindRegistry forward, backward;
    for (const auto& ext : extensions) forward.kindID(ext, false, false);
    for (auto it = extensions.rbegin(); it != extensions.rend(); ++it) backward.kindID(*it, false, false);
    for (const auto& ext : extensions) {
        SCOPED_TRACE(ext);
        // The dereference relies on the loops above having registered every extension.
        const FileKindInfo& a = forward.info(*forward.existingKindID(ext));
        const FileKindInfo& b = backward.info(*backward.existingKindID(ext));
        EXPECT_NE(a.id, b.id);
        EXPECT_EQ(a.color, b.color);
    }
    // Different kinds of one category still get different colours.
    EXPECT_NE(forward.info(*forward.existingKindID("mp4")).color, forward.info(*forward.existingKindID("mov")).color);
}

TEST(KindRegistry, PerceptualColorFollowsTheGoldenRatioStep) {
    // Kind 4 in the video category: hue = frac(4 * 0.618... + 0.96) = 0.4321, s = 0.66, v = 0.88,
    // which lies in the green-to-cyan sector.
    const RGBAColor c = KindRegistry::perceptualColor(4, KindCategory::video);
    // Red is v * (1 - s) = 0.88 * 0.34 = 0.2992 and green is v itself, so neither depends on the
    // exact hue within the sector. Blue does: 0.4321 * 6 leaves a fraction of 0.593, and 0.88 * (1
    // - 0.66 * 0.407) = 0.6435, hence its wider tolerance.
    EXPECT_NEAR(c.red, 0.2992f, 1e-4);
    EXPECT_NEAR(c.green, 0.88f, 1e-4);
    EXPECT_NEAR(c.blue, 0.6435f, 1e-3);
    EXPECT_EQ(c.alpha, 1.0f);
}

TEST(ByteFormat, DecimalFileStyle) {
    const std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
    // Units step by 1000 and values keep at most three significant digits. 999'999 would round to
    // 1000 KB, so it moves up to 1 MB. The minimum has no positive counterpart in 64 bits, so it
    // catches code that simply negates its input. Only positive deltas gain a sign; zero stays
    // bare.
    const struct {
        std::int64_t bytes;
        const char* text;
        const char* delta;
    } cases[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "+999 B"},
        {1000, "1 KB", "+1 KB"},
        {1500, "1.5 KB", "+1.5 KB"},
        {999'999, "1 MB", "+1 MB"},
        {1'000'000, "1 MB", "+1 MB"},
        {12'345'678, "12.3 MB", "+12.3 MB"},
        {1'500'000'000, "1.5 GB", "+1.5 GB"},
        {123'456'789'012, "123 GB", "+123 GB"},
        {-1500, "-1.5 KB", "-1.5 KB"},
        {int64Max, "9.22 EB", "+9.22 EB"},
        {int64Min, "-9.22 EB", "-9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteFormat::string(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(ByteFormat::signedDelta(c.bytes), c.delta) << c.bytes;
    }
}
