// Removing the redundant copies a search found: a copy goes only while a copy
// of its bytes (or, for similar media, the kept picture) stays, each checked
// on disk right before the removal, for the Trash and for a delete that
// cannot be undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "DuplicateTestSupport.h"
#include "SafeOps/FindingPremise.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

using namespace duvi;
using namespace duvi::test;
namespace ops = duvi::SafeFileOperations;

namespace duvi::SafeFileOperations {
// Failures show the refusals' paths and sentences.
void PrintTo(const RefusedItem& item, std::ostream* out) { *out << item.path << ": " << item.reason; }
} // namespace duvi::SafeFileOperations

namespace {

constexpr time_t foundAt = 1'600'000'000;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Rewrites the file in place with `bytes` and puts its modification time
// back, as a tagger's "preserve times" does: only the inode change time
// tells. The pause lets the clock that stamps change times move on.
void rewriteUnderOldTime(const std::string& path, const std::string& bytes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeBytes(path, bytes);
    setTimes(path, foundAt, foundAt);
}

enum class Action { trash, remove };

ops::PartialBatchResult act(Action action, const std::vector<std::string>& paths, const PathPremises& premises,
                            const ProtectedPathsStore& store) {
    return action == Action::trash ? ops::moveToTrashWithPartialResult(paths, premises, store)
                                   : ops::permanentlyDeleteWithPartialResult(paths, premises, store);
}

class RedundantCopyRemovalTest : public testing::Test {
protected:
    IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
};

} // namespace

// Three equal copies, Music's the kept one; the premises come from a real
// search (its stamps) and are checked by the batch as the basket runs it.
TEST_F(RedundantCopyRemovalTest, ACopyGoesOnlyWhileAnUnchangedCopyOfItsBytesStays) {
    const std::string original = patternBytes(8192, 1);
    std::string edited = original;
    edited[4000] ^= 0x5a;
    struct Row {
        const char* name;
        std::vector<std::string> staged; ///< relative to the case folder
        std::function<void(const std::string& folder)> meanwhile;
        /// The premises are made from members the search gave no stamp (only
        /// device, inode, size and whole seconds known).
        bool coarse;
        /// Refusals by staged name, "X" standing for what was not done;
        /// `deleteRefusals` where a permanent delete refuses otherwise.
        std::map<std::string, std::string> refusals;
        std::optional<std::map<std::string, std::string>> deleteRefusals = std::nullopt;
    };
    const std::vector<std::string> redundant{"Downloads/song.flac", "Backup/song.flac"};
    const auto nothing = [](const std::string&) {};
    const Row rows[] = {
        {"unchanged", redundant, nothing, false, {}},
        {"kept copy gone", redundant, [](const std::string& f) { ::unlink((f + "/Music/song.flac").c_str()); }, false,
         {{"Downloads/song.flac", "The kept copy …/Music/song.flac is gone: '…/Downloads/song.flac' was not X."},
          {"Backup/song.flac", "The kept copy …/Music/song.flac is gone: '…/Backup/song.flac' was not X."}}},
        {"kept copy edited under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Music/song.flac", edited); }, false,
         {{"Downloads/song.flac",
           "The kept copy …/Music/song.flac changed since it was found: '…/Downloads/song.flac' was not X."},
          {"Backup/song.flac",
           "The kept copy …/Music/song.flac changed since it was found: '…/Backup/song.flac' was not X."}}},
        {"staged copy rewritten under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Downloads/song.flac", edited); }, false,
         {{"Downloads/song.flac", "'…/Downloads/song.flac' changed since it was found: it was not X."}}},
        // The first member stays; the others go while it is unchanged.
        {"every member staged", {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}, nothing, false,
         {{"Music/song.flac", "'…/Music/song.flac' is the last copy of its bytes left: it was not X."}}},
        {"every member staged, the first one gone meanwhile",
         {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"},
         [](const std::string& f) { ::unlink((f + "/Music/song.flac").c_str()); }, false,
         {{"Music/song.flac", "'…/Music/song.flac' could not be checked again (No such file or directory): it was not X."},
          {"Downloads/song.flac", "The kept copy …/Music/song.flac is gone: '…/Downloads/song.flac' was not X."}}},
        // Only the bytes tell here: the Trash can give the copy back, a delete compares.
        {"coarse baseline, kept copy edited under its old time", redundant,
         [&](const std::string& f) { rewriteUnderOldTime(f + "/Music/song.flac", edited); }, true,
         {},
         std::map<std::string, std::string>{
             {"Downloads/song.flac",
              "'…/Downloads/song.flac' no longer holds the bytes of the kept copy …/Music/song.flac: it was not X."},
             {"Backup/song.flac",
              "'…/Backup/song.flac' no longer holds the bytes of the kept copy …/Music/song.flac: it was not X."}}},
    };
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        const std::string notDone = action == Action::trash ? "moved to the Trash" : "deleted";
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (action == Action::trash ? ", Trash" : ", delete"));
            const std::string folder = home.root().makeDir("home/case" + std::to_string(index++));
            for (const char* name : {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}) {
                ::mkdir((folder + "/" + std::string(name).substr(0, std::string(name).find('/'))).c_str(), 0755);
                writeBytes(folder + "/" + name, original);
                setTimes(folder + "/" + name, foundAt, foundAt);
            }
            const auto tree = scanFolder(folder);
            ASSERT_TRUE(tree);
            std::vector<DuplicateCluster> clusters = findUnder(*tree, folder);
            ASSERT_EQ(clusters.size(), 1u);
            DuplicateCluster& cluster = clusters.front();
            ASSERT_EQ(cluster.members.size(), 3u);
            for (DuplicateFileMember& member : cluster.members) {
                // The search's stamp is the file as it read it.
                EXPECT_EQ(member.stamp, FileStamp::of(statOf(member.fullPath))) << member.fullPath;
                if (row.coarse) member.stamp = FileStamp{};
            }
            std::vector<std::string> paths;
            PathPremises premises;
            for (const std::string& name : row.staged) {
                const std::string path = folder + "/" + name;
                const auto member = std::find_if(cluster.members.begin(), cluster.members.end(),
                                                 [&](const DuplicateFileMember& m) { return m.fullPath == path; });
                ASSERT_NE(member, cluster.members.end()) << path;
                paths.push_back(path);
                premises.emplace(path, DuplicateEngine::removalPremise(cluster, *member));
            }
            row.meanwhile(folder);

            const auto result = act(action, paths, premises, store);
            const std::map<std::string, std::string>& expected =
                action == Action::remove && row.deleteRefusals ? *row.deleteRefusals : row.refusals;
            std::vector<ops::RefusedItem> refused;
            std::vector<std::string> succeeded;
            for (const std::string& name : row.staged) {
                const std::string path = folder + "/" + name;
                const auto refusal = expected.find(name);
                if (refusal == expected.end()) {
                    succeeded.push_back(path);
                    EXPECT_FALSE(exists(path)) << path;
                    continue;
                }
                std::string sentence = refusal->second;
                sentence.replace(sentence.rfind('X'), 1, notDone);
                refused.push_back({path, sentence});
                EXPECT_EQ(exists(path), row.name != std::string("every member staged, the first one gone meanwhile") ||
                                            name != "Music/song.flac")
                    << path;
            }
            EXPECT_EQ(result.refused, refused);
            EXPECT_EQ(result.succeededURLs, succeeded);
            // Whatever went, a copy of the bytes it held stays outside the action.
            if (!succeeded.empty()) {
                bool kept = false;
                for (const char* name : {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}) {
                    if (exists(folder + "/" + name) && fileBytes(folder + "/" + name) == original) kept = true;
                }
                EXPECT_TRUE(kept || (row.coarse && action == Action::trash));
            }
        }
    }
}

// Similar pictures hold different bytes: a redundant one goes while the kept
// picture is still there unchanged, and no bytes are compared.
TEST_F(RedundantCopyRemovalTest, ASimilarPictureGoesOnlyWhileTheKeptPictureStaysUnchanged) {
    struct Row {
        const char* name;
        std::function<void(const std::string& kept)> meanwhile;
        std::string refusal; ///< "X" standing for what was not done; empty when the copy goes
    };
    const Row rows[] = {
        {"kept picture unchanged", [](const std::string&) {}, ""},
        {"kept picture gone", [](const std::string& kept) { ::unlink(kept.c_str()); },
         "The kept file sea.jpg is gone: 'sea small.jpg' was not X."},
        {"kept picture edited under its old time", [](const std::string& kept) { rewriteUnderOldTime(kept, "JPEG-EDITED"); },
         "The kept file sea.jpg changed since it was found: 'sea small.jpg' was not X."},
    };
    int index = 0;
    for (const Action action : {Action::trash, Action::remove}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (action == Action::trash ? ", Trash" : ", delete"));
            const std::string folder = home.root().makeDir("home/photos" + std::to_string(index++));
            const std::string kept = folder + "/sea.jpg";
            const std::string copy = folder + "/sea small.jpg";
            writeBytes(kept, "JPEG-LARGE");
            writeBytes(copy, "JPEG-SMALL");
            setTimes(kept, foundAt, foundAt);
            setTimes(copy, foundAt, foundAt);
            MediaSimilarityMember keeper, member;
            keeper.nodeID = 1;
            keeper.fullPath = kept;
            keeper.stamp = FileStamp::of(statOf(kept));
            member.nodeID = 2;
            member.fullPath = copy;
            member.stamp = FileStamp::of(statOf(copy));
            const MediaSimilarityCluster cluster("c", MediaMatchKind::similarPhoto, MediaSimilarityCategory::photo, 0.95,
                                                 1, 10, {keeper, member});
            const auto premise = MediaSimilarityEngine::removalPremise(cluster, member);
            ASSERT_TRUE(premise);
            row.meanwhile(kept);

            const auto result = act(action, {copy}, {{copy, *premise}}, store);
            if (row.refusal.empty()) {
                EXPECT_TRUE(result.refused.empty());
                EXPECT_EQ(result.succeededURLs, std::vector<std::string>{copy});
                EXPECT_FALSE(exists(copy));
            } else {
                std::string sentence = row.refusal;
                sentence.replace(sentence.rfind('X'), 1, action == Action::trash ? "moved to the Trash" : "deleted");
                EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{copy, sentence}}));
                EXPECT_TRUE(result.succeededURLs.empty());
                EXPECT_TRUE(exists(copy));
            }
        }
    }
}
