/*
 * Tests Finder-style tags stored on files and the cloud upload state derived from them. Tags are
 * written and read back through the file itself, and inspect combines them with given upload
 * values and a pin attribute. The result answers two questions: whether an upload is incomplete or
 * failed, and whether the item is both uploaded and not pinned.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "TestSupport.h"

namespace duvi {
namespace {

using SafeFileOperations::finderTags;
using SafeFileOperations::setFinderTags;

TEST(FinderTags, RoundTripInStoredOrderAndRemoval) {
    test::TempDir dir;
    const auto file = dir.writeFile("f.txt", "x");
    EXPECT_TRUE(finderTags(file).empty());
    EXPECT_TRUE(finderTags(dir / "missing").empty());
    // The order is neither sorted nor normalised, so the list comes back exactly as it was given.
    setFinderTags({"Work", "keep downloaded", "Red"}, file);
    EXPECT_EQ(finderTags(file), (std::vector<std::string>{"Work", "keep downloaded", "Red"}));
    // A comma inside a tag is refused with an exception; the list set before is then replaced by
    // an empty one, which removes the tags.
    EXPECT_THROW(setFinderTags({"a,b"}, file), std::system_error);
    setFinderTags({}, file);
    EXPECT_TRUE(finderTags(file).empty());
    setFinderTags({}, file); // removing absent tags is not an error
}

TEST(CloudUploadSafetyState, UploadRule) {
    struct Case {
        CloudUploadSafetyState state;
        bool incomplete;
        bool safe;
    };
    // Knowing nothing about an item does not count as a problem. A false first field, a true
    // second field or a non-empty error text each make the upload incomplete, while an empty error
    // text counts as none. The last row is pinned only: its upload is complete, but
    // isSafeAndUnpinned is still false.
    const Case cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt, false}, false, true},
        {{false, false, std::nullopt, false}, true, false},
        {{true, true, std::nullopt, false}, true, false},
        {{true, false, std::string("quota"), false}, true, false},
        {{true, false, std::string(""), false}, false, true},
        {{true, false, std::nullopt, true}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.hasIncompleteOrFailedUpload(), c.incomplete);
        EXPECT_EQ(c.state.isSafeAndUnpinned(), c.safe);
    }
}

TEST(CloudUploadSafetyState, PinTags) {
    // Case and surrounding white space are ignored, but the whole tag has to match: "pinned items"
    // merely contains the word, and "keep-downloaded" has a hyphen where a space is expected.
    EXPECT_TRUE(CloudUploadSafetyState::containsPinnedFinderTag({"x", "  KEEP DOWNLOADED\n"}));
    EXPECT_TRUE(CloudUploadSafetyState::containsPinnedFinderTag({"Pinned"}));
    EXPECT_FALSE(CloudUploadSafetyState::containsPinnedFinderTag({"keep-downloaded", "pinned items"}));
    EXPECT_FALSE(CloudUploadSafetyState::containsPinnedFinderTag({}));
}

TEST(CloudUploadSafetyState, InspectReadsErrorsTagsAndPinAttribute) {
    test::TempDir dir;
    const auto plain = dir.writeFile("plain", "x");
    EXPECT_EQ(CloudUploadSafetyState::inspect(plain), CloudUploadSafetyState());

    // Error text falls back to the plain description; empty after both is no error.
    UbiquitousValues values;
    // The first text is empty, so the second is used.
    values.uploadingError = UbiquitousValues::UploadError{"", "NSError 512"};
    EXPECT_EQ(CloudUploadSafetyState::inspect(plain, values).uploadingError, "NSError 512");
    values.uploadingError = UbiquitousValues::UploadError{"", ""};
    EXPECT_FALSE(CloudUploadSafetyState::inspect(plain, values).hasIncompleteOrFailedUpload());

    // Given values without tag names still find the item's own tags.
    const auto tagged = dir.writeFile("tagged", "x");
    SafeFileOperations::setFinderTags({"pinned"}, tagged);
    EXPECT_TRUE(CloudUploadSafetyState::inspect(tagged, UbiquitousValues{}).isPinned);
    // Tags handed in by the caller count as well: this file has none of its own and is still
    // reported as pinned.
    EXPECT_TRUE(CloudUploadSafetyState::inspect(plain, std::nullopt, {"Keep Downloaded"}).isPinned);

    // The pin attribute pins whatever its value, even empty.
    const auto attributed = dir.writeFile("attributed", "x");
    // A length of zero stores an attribute with an empty value. It is asserted because the next
    // check would mean nothing if the attribute had not been stored.
    ASSERT_EQ(::setxattr(attributed.c_str(), cloudPinAttributeName, "", 0, 0), 0);
    EXPECT_TRUE(CloudUploadSafetyState::hasPinnedMetadata(attributed));
    EXPECT_FALSE(CloudUploadSafetyState::hasPinnedMetadata(plain));
}

} // namespace
} // namespace duvi
