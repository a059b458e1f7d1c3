// Items chosen by a finding are checked again right before they go: an empty
// folder, a broken link or an unchanged duplicate that changed on disk since
// the finding stays in place, refused with a sentence naming it, while the
// rest of the batch goes as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "SafeOps/FindingPremise.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Writes `content` at `path` (its folders made), replacing what is there.
void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void setModTime(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class FindingPremiseTest : public ::testing::Test {
protected:
    test::IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    std::string work = home.root().makeDir("home/work");
    std::string trash = home.dataHome() + "/Trash/files";
};

} // namespace

TEST_F(FindingPremiseTest, EachItemGoesOnlyWhileItsFindingStillHolds) {
    constexpr std::int64_t foundAt = 1'600'000'000;
    struct Case {
        const char* name;
        FindingPremise premise;
        /// Makes the item as the finding saw it; returns its path.
        std::function<std::string(const std::string& folder)> found;
        /// What happens on disk between the finding and the move.
        std::function<void(const std::string& item)> meanwhile;
        /// The refusal's sentence; empty when the item goes.
        std::string refusal;
    };
    const auto emptyFolder = [](const std::string& folder) { return folder + "/Downloads"; };
    const auto makeEmpty = [&](const std::string& folder) {
        ::mkdir(emptyFolder(folder).c_str(), 0755);
        return emptyFolder(folder);
    };
    const auto makeBroken = [](const std::string& folder) {
        ::symlink("missing/target", (folder + "/stale-link").c_str());
        return folder + "/stale-link";
    };
    const auto makeCopy = [&](const std::string& folder) {
        const std::string path = folder + "/copy.bin";
        put(path, "0123456789");
        setModTime(path, foundAt);
        return path;
    };
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"empty folder, still empty", FindingPremise::emptyFolder(), makeEmpty, nothing, ""},
        {"empty folder, two files put in it", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) {
             put(item + "/a.pdf", "a");
             put(item + "/b.pdf", "b");
         },
         "'Downloads' is no longer empty: it was not moved to the Trash."},
        {"empty folder, a hidden entry put in it", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) { ::mkdir((item + "/.partial").c_str(), 0755); },
         "'Downloads' is no longer empty: it was not moved to the Trash."},
        // The link is not followed: a link is no folder, whatever it leads to.
        {"empty folder, replaced by a link to an empty folder", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) {
             ::rmdir(item.c_str());
             ::mkdir((item + "-elsewhere").c_str(), 0755);
             ::symlink((item + "-elsewhere").c_str(), item.c_str());
         },
         "'Downloads' is no longer an empty folder: it was not moved to the Trash."},
        {"broken link, still broken", FindingPremise::brokenLink(), makeBroken, nothing, ""},
        {"broken link, its target made", FindingPremise::brokenLink(), makeBroken,
         [](const std::string& item) { put(item.substr(0, item.rfind('/')) + "/missing/target", "t"); },
         "'stale-link' is no longer a broken link: it was not moved to the Trash."},
        {"broken link, replaced by a file", FindingPremise::brokenLink(), makeBroken,
         [](const std::string& item) {
             ::unlink(item.c_str());
             put(item, "f");
         },
         "'stale-link' is no longer a broken link: it was not moved to the Trash."},
        {"duplicate, unchanged", FindingPremise::unchangedFile(10, foundAt), makeCopy, nothing, ""},
        {"duplicate, grown", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [&](const std::string& item) {
             put(item, "0123456789+");
             setModTime(item, foundAt);
         },
         "'copy.bin' changed since it was found: it was not moved to the Trash."},
        {"duplicate, rewritten at the same size", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [&](const std::string& item) { setModTime(item, foundAt + 60); },
         "'copy.bin' changed since it was found: it was not moved to the Trash."},
        {"duplicate, gone", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [](const std::string& item) { ::unlink(item.c_str()); },
         "'copy.bin' could not be checked again (No such file or directory): it was not moved to the Trash."},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home.root().makeDir("home/work/case" + std::to_string(index++));
        const std::string item = c.found(folder);
        const std::string plain = home.root().writeFile("home/work/plain" + std::to_string(index), "p");
        c.meanwhile(item);

        const auto result = ops::moveToTrashWithPartialResult({item, plain}, {{item, c.premise}}, store);
        if (c.refusal.empty()) {
            EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{item, plain}));
            EXPECT_EQ(result.failedError, std::nullopt);
            EXPECT_TRUE(result.refused.empty());
            EXPECT_FALSE(exists(item));
        } else {
            // The item stays as it is now; the plain item in the same batch goes.
            EXPECT_EQ(result.succeededURLs, std::vector<std::string>{plain});
            EXPECT_EQ(result.failedError, c.refusal);
            EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{item, c.refusal}}));
            EXPECT_EQ(exists(item), c.name != std::string("duplicate, gone"));
        }
        EXPECT_FALSE(exists(plain));
    }
    // Nothing refused reached the Trash: the two files are where they were put.
    EXPECT_TRUE(exists(work + "/case1/Downloads/a.pdf"));
    EXPECT_TRUE(exists(work + "/case1/Downloads/b.pdf"));
    EXPECT_TRUE(exists(work + "/case3/Downloads-elsewhere"));
    EXPECT_FALSE(exists(trash + "/Downloads/a.pdf"));
}

TEST_F(FindingPremiseTest, APermanentDeleteChecksTheSamePremises) {
    const std::string folder = home.root().makeDir("home/work/Empty");
    const std::string link = work + "/dangling";
    ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
    home.root().writeFile("home/work/Empty/new.txt", "n");

    const auto result = ops::permanentlyDeleteWithPartialResult(
        {folder, link}, {{folder, FindingPremise::emptyFolder()}, {link, FindingPremise::brokenLink()}}, store);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{link});
    EXPECT_EQ(result.failedError, std::optional<std::string>("'Empty' is no longer empty: it was not deleted."));
    EXPECT_TRUE(exists(folder + "/new.txt"));
    EXPECT_FALSE(exists(link));
}

// The item's name is shown, not laid out: a line feed in it is written visibly.
TEST_F(FindingPremiseTest, TheRefusalShowsTheNameVisibly) {
    const std::string folder = home.root().makeDir("home/work/two\nlines");
    home.root().writeFile("home/work/two\nlines/x", "x");
    const auto result = ops::moveToTrashWithPartialResult({folder}, {{folder, FindingPremise::emptyFolder()}}, store);
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].reason, "'two<U+000A>lines' is no longer empty: it was not moved to the Trash.");
}
