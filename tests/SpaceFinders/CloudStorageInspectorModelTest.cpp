/*
 * Checks the rules of the cloud storage value types that need neither disk nor platform: the
 * category a file name falls into, the text form of providers, the equality of safety states, and
 * what records fill in when arguments are left out. Each test builds its values directly and
 * shares nothing with the others.
 */
#include <gtest/gtest.h>

#include "SpaceFinders/CloudStorageInspector.h"

namespace duvi {
namespace {

TEST(CloudStorageModel, FileCategoriesByLastExtensionInLowerCase) {
    // Only the last extension of the last path component counts: "movie.mp4.download" is judged by
    // "download", and the ".zip" folder above notes.yml is ignored. A leading dot starts a name
    // and not an extension, so ".pdf" is other, as is "name." with nothing after its dot.
    const std::pair<const char*, CloudFileCategoryKind> cases[] = {
        {"clip.MOV", CloudFileCategoryKind::videoAndMedia},
        {"report.Pdf", CloudFileCategoryKind::documents},
        {"backup.tar.gz", CloudFileCategoryKind::archivesAndImages},
        {"installer.dmg", CloudFileCategoryKind::archivesAndImages},
        {"photo.HEIC", CloudFileCategoryKind::videoAndMedia},
        {"/a/b.zip/notes.yml", CloudFileCategoryKind::documents},
        {"movie.mp4.download", CloudFileCategoryKind::other},
        {"Makefile", CloudFileCategoryKind::other},
        {".pdf", CloudFileCategoryKind::other},
        {"name.", CloudFileCategoryKind::other},
    };
    for (const auto& [name, category] : cases) EXPECT_EQ(classifyCloudFile(name), category) << name;
    EXPECT_EQ(rawValue(CloudFileCategoryKind::videoAndMedia), "Video & Media");
    EXPECT_EQ(rawValue(CloudFileCategoryKind::archivesAndImages), "Archives & DMGs");
    EXPECT_EQ(rawValue(CloudFileCategoryKind::documents), "Documents");
    EXPECT_EQ(rawValue(CloudFileCategoryKind::other), "Other");
}

TEST(CloudStorageModel, ProviderRawValuesRoundTripExactly) {
    for (const CloudProviderKind kind : allCloudProviderKinds) {
        // The text must lead back to the same kind, so two kinds can't share one raw value.
        EXPECT_EQ(cloudProviderKindFromRawValue(rawValue(kind)), kind);
        EXPECT_FALSE(manualEvictionGuidance(kind).empty());
    }
    EXPECT_EQ(cloudProviderKindFromRawValue("Cloud FileProvider"), CloudProviderKind::otherFileProvider);
    // The match is exact: a change of case or one extra space gives no value, not the fallback
    // kind.
    EXPECT_EQ(cloudProviderKindFromRawValue("cloud fileprovider"), std::nullopt);
    EXPECT_EQ(cloudProviderKindFromRawValue("Cloud File Provider"), std::nullopt);
    EXPECT_EQ(manualEvictionGuidance(CloudProviderKind::googleDrive),
              "In Finder, right-click the file in Google Drive and choose \"Offline access -> Online only\" to free "
              "local SSD space.");
}

TEST(CloudStorageModel, OnlySyncedStateIsEvictableAndPayloadsCompare) {
    EXPECT_TRUE(CloudSyncSafetyState::syncedAndEvictable().isEvictable());
    EXPECT_FALSE(CloudSyncSafetyState::unsyncedPendingUpload().isEvictable());
    EXPECT_FALSE(CloudSyncSafetyState::cloudOnlyDataless().isEvictable());
    EXPECT_FALSE(CloudSyncSafetyState::uploadError("").isEvictable());
    EXPECT_FALSE(CloudSyncSafetyState::sacredOrPinned("").isEvictable());
    EXPECT_EQ(CloudSyncSafetyState::uploadError("a"), CloudSyncSafetyState::uploadError("a"));
    // Equality covers both the kind and its message, so the same text under another kind is still
    // different.
    EXPECT_NE(CloudSyncSafetyState::uploadError("a"), CloudSyncSafetyState::uploadError("b"));
    EXPECT_NE(CloudSyncSafetyState::uploadError("a"), CloudSyncSafetyState::sacredOrPinned("a"));
}

TEST(CloudStorageModel, RecordDefaults) {
    // With no logical size given, the local 4096 is used for it. The id, name and relative path
    // are all derived from the full path, and the root stays empty.
    const CloudHydratedFileItem item("/Users/a/Dropbox/report.pdf", CloudProviderKind::dropbox, 4096, std::nullopt, 0,
                                     CloudSyncSafetyState::syncedAndEvictable());
    EXPECT_EQ(item.id, item.fullPath);
    EXPECT_EQ(item.fileName, "report.pdf");
    EXPECT_EQ(item.displayRelativePath, "report.pdf");
    EXPECT_EQ(item.rootPath, "");
    EXPECT_EQ(item.logicalBytes, 4096);
    EXPECT_EQ(item.providerDisplayName, "Dropbox");

    const CloudEvictionFailure failure("/x", CloudProviderKind::googleDrive, "boom");
    EXPECT_EQ(failure.guidance, manualEvictionGuidance(CloudProviderKind::googleDrive));
    EXPECT_EQ(failure.id(), "/x");

    // Without an id the root path takes its place. The protected count is 2, the length of the
    // list, although the same item is in it twice.
    const CloudProviderSummary summary(std::nullopt, CloudProviderKind::box, "Box-Box", "/r", 0, 0, 0, 0, 0, 0,
                                       std::nullopt, {item, item}, {});
    EXPECT_EQ(summary.id, "/r");
    EXPECT_EQ(summary.totalProtectedCount, 2);
}

} // namespace
} // namespace duvi
